// The progress of the running operation: a member of the controller that
// runs it (CDiskController::progress), read by the window and the command
// line to show a percentage. Written by the one worker, read by the
// user-interface thread.
#pragma once

#include <atomic>
#include <cstdint>

struct Progress {
  std::atomic<uint64_t> total{0};
  std::atomic<uint64_t> done{0};
};

class CPartition;

// One of the counters of a volume's controller, as the volume's reader counts
// into it (ProgressTotal = n; ProgressDone += k; ++ProgressDone). A volume
// without a controller counts into nothing.
class ProgressCounter {
 public:
  ProgressCounter(const CPartition& volume, bool total) : volume_(volume), total_(total) {}
  ProgressCounter(const ProgressCounter&) = delete;
  ProgressCounter& operator=(const ProgressCounter&) = delete;

  ProgressCounter& operator=(uint64_t value);
  ProgressCounter& operator+=(uint64_t value);
  ProgressCounter& operator++() { return *this += 1; }
  uint64_t load() const;

 private:
  std::atomic<uint64_t>* Target() const;

  const CPartition& volume_;
  bool total_;
};
