// What became of one copy of a file's data: the saver, `cat` and the preview
// each hand one to the copy and judge the file by it alone. A counter of the
// whole source read before and after the copy would also count what other
// threads and earlier read-ahead lost, and miss what the node's own
// metadata reads lost; so the source charges every loss to the report that
// is current on the thread doing the read (CopyReportScope).
#pragma once

#include <atomic>
#include <cstdint>

struct CopyReport {
  // Bytes of sectors the source could not read for this copy: the file's
  // data, and the node's own structures read while copying (an inode, an
  // extent block). They were written as zeros, or the node could not be
  // mapped as far as it should have.
  std::atomic<uint64_t> unreadableBytes{0};
  // Error lines the reader logged during the copy (a size or map it could
  // not trust, an unreadable structure).
  std::atomic<uint64_t> damageLines{0};
  // Bytes handed to the output.
  std::atomic<uint64_t> bytesWritten{0};
  // A read could not be read through (an error that is not a sector's).
  std::atomic<bool> readFailed{false};
  // The source stopped answering and was given up during the copy, or was
  // given up already when the copy read.
  std::atomic<bool> sourceGivenUp{false};
  // A stop was requested while the copy ran.
  std::atomic<bool> stopped{false};

  // True when the copy lost nothing: every byte read, nothing logged as damage.
  bool Clean() const {
    return unreadableBytes.load() == 0 && damageLines.load() == 0 && !readFailed.load() && !sourceGivenUp.load() &&
           !stopped.load();
  }
  // The unreadable bytes in sectors of `sectorSize` (512 when 0), rounded up.
  uint64_t UnreadableSectors(uint32_t sectorSize) const {
    if (sectorSize == 0) sectorSize = 512;
    return (unreadableBytes.load() + sectorSize - 1) / sectorSize;
  }
};

// Makes `report` the one this thread's reads are charged to until the scope
// ends (the previous one then comes back). A helper thread that reads on a
// copy's behalf opens a scope with the same report. A scope of nullptr
// charges nobody: for read-ahead of a range larger than what was asked,
// whose failed part is read again, and charged, by the one who needs it.
class CopyReportScope {
 public:
  explicit CopyReportScope(CopyReport* report);
  ~CopyReportScope();
  CopyReportScope(const CopyReportScope&) = delete;
  CopyReportScope& operator=(const CopyReportScope&) = delete;

 private:
  CopyReport* previous_;
};

// The report this thread's reads are charged to; nullptr outside a copy.
CopyReport* CurrentCopyReport();

// Sectors found unreadable by the reads of this thread so far (never
// decreases, charged or not): the change around one read is what that read
// lost, whatever other threads read meanwhile.
uint64_t UnreadableSectorsOnThisThread();

// Called by the source (engine/disk_controller.cpp) and the volumes.
namespace copy_report {
void ChargeUnreadable(uint64_t sectors, uint32_t sectorSize);
// A read that returned `error` (not 0): given up, stopped or failed.
void ChargeReadError(uint32_t error);
void ChargeDamageLine();
}  // namespace copy_report
