// Copying a file's data from its run list: the one routine every reader's
// node calls from WriteContent. A reader describes where the file's bytes lie
// on its volume; this routine reads them (with read-ahead), fills holes and
// unwritten runs with zeros, writes to the copy's output,
// reports progress and polls the stop flag.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

class CFileNode;
class ContentOutput;
class CPartition;

// A stretch of a file's bytes. Runs are given in file order and do not
// overlap; what no run covers is a hole and reads as zeros.
struct DataRun {
  uint64_t fileOffset = 0;    // bytes from the start of the file
  uint64_t volumeOffset = 0;  // bytes from the start of the volume
  uint64_t length = 0;        // bytes
  bool zeros = false;         // allocated but never written: reads as zeros
};

// Where a stretch of a copied file lay on the source: byte offsets from the
// start of the source (the image), for reports of what was saved (DFXML).
struct SourceRun {
  uint64_t fileOffset = 0;
  uint64_t sourceOffset = 0;
  uint64_t length = 0;
};

// While one lives, the runs WriteFileRuns copies on this thread (the parts
// within the size copied, holes and unwritten runs left out) are added to
// `runs`, at most kMaxRuns of them (`complete` turns false beyond). A file
// whose reader copies from no run list (inline data, a resident attribute)
// adds none. Recorders nest; the innermost one records.
class SourceRunRecorder {
 public:
  static constexpr size_t kMaxRuns = 1 << 20;
  SourceRunRecorder();
  ~SourceRunRecorder();
  SourceRunRecorder(const SourceRunRecorder&) = delete;
  SourceRunRecorder& operator=(const SourceRunRecorder&) = delete;
  // Called by WriteFileRuns: the runs of one copy on `volume`.
  static void Record(const CPartition& volume, std::span<const DataRun> runs, uint64_t size);

  std::vector<SourceRun> runs;
  bool complete = true;

 private:
  SourceRunRecorder* previous_;
};

// Where the mapped data of a list ends (the last run's end).
uint64_t MappedEnd(std::span<const DataRun> runs);

// The size to save for a file whose size field says `size`: a size far
// beyond what the runs map (a damaged size field) is cut to the mapped data,
// and `note` says why. A trailing hole of a sparse file is kept when it is
// not larger than the data in front of it or 64 MiB.
uint64_t TrustedFileSize(uint64_t size, std::span<const DataRun> runs, std::string& note);

// Writes the first `size` bytes of the file that `runs` describe to
// `output`. `unit` is the reader's allocation unit (reads are whole units;
// 512 when in doubt). Unreadable sectors are written as zeros (the file is
// saved with what could be read), logged by the source and charged to the
// copy's report (CFileNode::Copy). Returns 1 when the whole size was written
// (the report says whether all of it could be read); 0 when the output
// refused data, a stop was requested or the source could not be read
// through (what was written before stays). Waits while the controller is
// paused.
int WriteFileRuns(CFileNode& node, CPartition& volume, std::span<const DataRun> runs, uint64_t size, uint32_t unit,
                  ContentOutput& output);
