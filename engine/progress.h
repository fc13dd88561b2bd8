// Process-wide counters of the running operation, read by the window to show
// a percentage. Written by the one worker, read by the user-interface thread.
#pragma once

#include <atomic>
#include <cstdint>

inline std::atomic<uint64_t> ProgressTotal{0};
inline std::atomic<uint64_t> ProgressDone{0};
