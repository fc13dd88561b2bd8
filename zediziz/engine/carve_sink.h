// How the carving engine reports to whoever drives it. The desktop pages
// turn each call into their window update (the worker waits); the command
// line prints. Every call has a harmless default.
#pragma once

#include <cstdint>
#include <string>

namespace zz {

struct FoundNode;

class CarveSink {
 public:
  virtual ~CarveSink() = default;
  // Before each 63-sector block is read.
  virtual void ScanPosition(uint64_t /*sector*/, uint64_t /*totalSectors*/) {}
  // An accepted candidate is about to be added (not for alias files).
  virtual void FileFound(uint32_t /*foundCount*/) {}
  // A message box: text and title ("Error", "Information").
  virtual void Message(const std::string& /*text*/, const std::string& /*title*/) {}
  // Saving: the output folder or the archive being written to.
  virtual void SaveDestination(const std::string& /*path*/) {}
  // Saving: items written so far of the selected files.
  virtual void SaveProgress(uint64_t /*written*/, uint64_t /*selectedFiles*/) {}
  // Saving: where a found file went, relative to the destination folder
  // ("Zediziz 0/Raw Data/Pictures/jpg/2048.jpg", or "Zediziz 01.zip/2048.jpg").
  virtual void FileSaved(const FoundNode* /*node*/, const std::string& /*relativePath*/) {}
  // Saving: a name of 220 characters or more that has to go to "Orphan
  // Files"; return a new name, or an empty text to keep it.
  virtual std::string RenameRequest(const std::string& /*name*/) { return {}; }
};

}  // namespace zz
