#include "engine/file_data.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "engine/content_output.h"
#include "engine/disk_controller.h"
#include "engine/message_sink.h"
#include "engine/node_store.h"
#include "engine/partition.h"
#include "engine/progress.h"
#include "platform/sector_device.h"

namespace {

// Content is read in pieces this large, the next one hinted to the source
// while the current one is handed to the output. Larger requests measured
// slower on virtual disks and leave the writer idle for longer.
constexpr uint64_t kCopyChunkBytes = 1 << 20;
constexpr uint64_t kTrustedTrailingHole = uint64_t(64) << 20;

// The run holding file byte `at`, or the first run after it; runs.size()
// when none follows.
size_t RunAtOrAfter(std::span<const DataRun> runs, uint64_t at) {
  const auto found = std::upper_bound(runs.begin(), runs.end(), at,
                                      [](uint64_t a, const DataRun& r) { return a < r.fileOffset + r.length; });
  return static_cast<size_t>(found - runs.begin());
}

class RunCopier {
 public:
  RunCopier(CPartition& volume, std::span<const DataRun> runs) : volume_(volume), runs_(runs) {}

  // Fills buffer with file bytes [offset, offset + length); false when the
  // source could not be read through (no source, a stop, an error other
  // than unreadable sectors, a source given up).
  bool Read(uint8_t* buffer, uint64_t offset, uint64_t length) {
    uint64_t done = 0;
    size_t i = RunAtOrAfter(runs_, offset);
    while (done < length) {
      const uint64_t at = offset + done;
      if (i >= runs_.size() || runs_[i].fileOffset >= at + (length - done)) {
        // A hole up to the next run or the end of the request.
        const uint64_t to = i < runs_.size() ? std::min(runs_[i].fileOffset, offset + length) : offset + length;
        std::memset(buffer + done, 0, to - at);
        done += to - at;
        continue;
      }
      const DataRun& run = runs_[i];
      if (run.fileOffset > at) {
        std::memset(buffer + done, 0, run.fileOffset - at);
        done += run.fileOffset - at;
        continue;
      }
      const uint64_t inRun = at - run.fileOffset;
      const uint64_t n = std::min(run.length - inRun, length - done);
      if (run.zeros) {
        std::memset(buffer + done, 0, n);
      } else {
        for (uint64_t part = 0; part < n;) {
          const uint32_t piece = static_cast<uint32_t>(std::min<uint64_t>(n - part, uint64_t(1) << 30));
          // Sectors it loses are charged by the source to the copy's report.
          if (volume_.ReadBytes(buffer + done + part, piece, run.volumeOffset + inRun + part) != 0) return false;
          part += piece;
        }
      }
      done += n;
      ++i;
    }
    return true;
  }

  // The source is asked for the next piece when it lies in one data run.
  void Hint(uint64_t offset, uint64_t length) {
    const size_t i = RunAtOrAfter(runs_, offset);
    if (i >= runs_.size()) return;
    const DataRun& run = runs_[i];
    if (run.zeros || run.fileOffset > offset || offset + length > run.fileOffset + run.length) return;
    volume_.PrefetchBytes(run.volumeOffset + (offset - run.fileOffset), length);
  }

 private:
  CPartition& volume_;
  std::span<const DataRun> runs_;
};

}  // namespace

uint64_t MappedEnd(std::span<const DataRun> runs) {
  uint64_t end = 0;
  for (const DataRun& run : runs) end = std::max(end, run.fileOffset + run.length);
  return end;
}

uint64_t TrustedFileSize(uint64_t size, std::span<const DataRun> runs, std::string& note) {
  const uint64_t mapped = MappedEnd(runs);
  if (size <= mapped) return size;
  const uint64_t hole = size - mapped;
  // A size field read as signed and negative is damage, whatever it maps.
  if (static_cast<int64_t>(size) >= 0 && hole <= std::max(mapped, kTrustedTrailingHole)) return size;
  char text[160];
  std::snprintf(text, sizeof text, "size %" PRIu64 " is far beyond the mapped data (%" PRIu64 " bytes); saved to the mapped data",
                size, mapped);
  note = text;
  return mapped;
}

namespace {
thread_local SourceRunRecorder* currentRecorder = nullptr;
}  // namespace

SourceRunRecorder::SourceRunRecorder() : previous_(currentRecorder) { currentRecorder = this; }
SourceRunRecorder::~SourceRunRecorder() { currentRecorder = previous_; }

void SourceRunRecorder::Record(const CPartition& volume, std::span<const DataRun> list, uint64_t size) {
  SourceRunRecorder* recorder = currentRecorder;
  if (!recorder) return;
  const uint64_t start = volume.StartByte();
  for (const DataRun& run : list) {
    if (run.zeros || run.length == 0 || run.fileOffset >= size) continue;
    const uint64_t length = std::min(run.length, size - run.fileOffset);
    uint64_t at = 0;
    if (__builtin_add_overflow(start, run.volumeOffset, &at)) {
      recorder->complete = false;  // a run no source holds
      continue;
    }
    if (recorder->runs.size() >= kMaxRuns) {
      recorder->complete = false;
      return;
    }
    // One stretch that goes on where the last one ended is one run.
    if (!recorder->runs.empty()) {
      SourceRun& last = recorder->runs.back();
      if (last.fileOffset + last.length == run.fileOffset && last.sourceOffset + last.length == at) {
        last.length += length;
        continue;
      }
    }
    recorder->runs.push_back({run.fileOffset, at, length});
  }
}

int WriteFileRuns(CFileNode& node, CPartition& volume, std::span<const DataRun> runs, uint64_t size, uint32_t unit,
                  ContentOutput& output) {
  CDiskController* controller = node.controller;
  if (!controller) return 0;
  SourceRunRecorder::Record(volume, runs, size);
  if (unit == 0) unit = 512;
  RunCopier copier(volume, runs);
  const uint64_t chunk = std::max<uint64_t>(unit, kCopyChunkBytes / unit * unit);
  const bool progress = size / unit > 512 && !output.IsPreview() && controller->sink;
  if (progress) controller->sink->ProgressTick();
  zr::AlignedBytes own;
  uint64_t ticked = 0;
  for (uint64_t o = 0; o < size;) {
    // A stop (or a pause while its question is open) is honoured inside a
    // large file too: stopped, the copy is not complete.
    if (!controller->WaitWhilePaused()) return 0;
    const uint64_t left = size - o;
    // Whole units, but never past what a size near 2^64 can count.
    const uint64_t length = std::min(chunk, left > UINT64_MAX - unit ? left : (left + unit - 1) / unit * unit);
    const uint64_t written = std::min(length, left);
    uint8_t* buffer = output.Reserve(static_cast<size_t>(length));
    const bool lent = buffer != nullptr;
    if (!lent) {
      if (!own) own = zr::AllocateAligned(static_cast<size_t>(chunk));
      if (!own) return 0;
      buffer = own.get();
    }
    if (written < left) copier.Hint(o + length, std::min(chunk, left - length));
    if (!copier.Read(buffer, o, length)) return 0;
    if ((lent ? output.Commit(static_cast<size_t>(written)) : output.Write(buffer, static_cast<size_t>(written))) != 0)
      return 0;
    if (!output.IsPreview()) controller->progress.done += written;
    o += written;
    if (progress && o / unit / 512 != ticked) {
      ticked = o / unit / 512;
      controller->sink->ProgressTick();
    }
  }
  if (progress) controller->sink->ProgressTick();
  return 1;
}
