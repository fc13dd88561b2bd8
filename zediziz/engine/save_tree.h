// Saving the ticked found files: into a new numbered output folder
// "Zediziz <n>" under the destination, as plain files in the tree's folders,
// or packed into ZIP archives "Zediziz <n><counter>.zip" beside it. Every
// file's bytes are read straight from the disk.
//
// Everything is created relative to directory handles with exclusive
// create and without following symbolic links, so a name from the disk or
// the catalogue can never leave the destination folder.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "zediziz/engine/carve_disk.h"
#include "zediziz/engine/carve_sink.h"
#include "zediziz/engine/found_tree.h"

namespace zz {

struct SaveOptions {
  std::string destination;
  bool compress = false;                    // ZIP archives instead of plain files
  bool exclude = false;                     // untick the excluded extensions first
  // Into the destination folder itself instead of a new "Zediziz <n>" in
  // it (archives are then named "Zediziz <counter>.zip").
  bool intoDestination = false;
  std::vector<std::string> excludedExtensions;
};

struct SaveReport {
  std::string outputFolder;            // full path of "Zediziz <n>" (the destination with intoDestination)
  std::vector<std::string> archives;   // full paths, ZIP mode
  uint32_t filesWritten = 0;
  uint32_t failures = 0;               // items that could not be created or written
  std::string error;                   // why saving ended early, empty otherwise
};

// Counts archives created since the program started (names "...01.zip", "...02.zip").
inline std::atomic<uint32_t> ArchiveCounter{0};

class FoundSaver {
 public:
  FoundSaver(CarveDisk& disk, FoundTree& tree, CarveSink* sink = nullptr) : disk_(disk), tree_(tree), sink_(sink) {}

  std::atomic<uint32_t> Running{1};
  std::atomic<bool> Paused{false};
  std::atomic<uint64_t> Written{0};  // items written so far
  std::atomic<uint64_t> Total{0};    // selected files

  // Returns 1 when the walk completed, 0 when it was stopped or ended by an
  // error (the disk went away, an output file could not be written, the
  // output folder or an archive could not be created).
  int SaveTree(SaveOptions& options, SaveReport& report);

 private:
  struct Walk;
  void SaveChildren(Walk& walk, FoundNode* folder, int dirFd, const std::string& relative);
  bool SaveFile(Walk& walk, FoundNode* file, int dirFd, const std::string& relative);
  bool WriteContent(Walk& walk, FoundNode* file, int fd);
  // size bytes from sector start on.
  bool WriteRun(Walk& walk, FoundNode* file, int fd, uint64_t start, uint64_t size);
  bool OpenArchive(Walk& walk);
  bool CloseArchive(Walk& walk);
  bool AddToArchive(Walk& walk, FoundNode* file);
  int OrphanFolder(Walk& walk);

  CarveDisk& disk_;
  FoundTree& tree_;
  CarveSink* sink_;
};

// "Error Num :%u".
std::string ErrorNumberText(uint32_t error);

}  // namespace zz
