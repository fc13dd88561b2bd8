// Opening a source and building its volume list, shared by the commands.
#pragma once

#include <string>

#include "engine/disk_controller.h"

namespace cli {

// Exit status for unreadable or missing input.
inline constexpr int kExitBadInput = 2;
// Exit status of an operation stopped before its end (interrupted).
inline constexpr int kExitAborted = 130;

// Exit status of a run stopped by SIGINT or SIGTERM: 128 + the signal, as
// a shell reports a process the signal killed (130, 143).
inline constexpr int kExitSignalBase = 128;

// True when standard output is a pipe whose reader has gone (`| head`):
// writes to it fail with EPIPE. Output for a reader that left is not a
// failure of the run: the commands end quietly, their status unchanged.
bool StdoutReaderGone();

// Checks that SOURCE is something to read: it exists and is a block device
// or a regular file (an image), never a folder, a character device, a FIFO
// (which would block the open) or a socket. On failure prints one line to
// stderr, the system's own words where there is an errno, and returns false.
bool CheckSourceOrReport(const std::string& path);

// Opens the source read-only. On failure prints one line to stderr and
// returns false.
bool OpenSourceOrReport(CDiskController& disk, const std::string& path);

// Checks a folder to save into before anything is scanned or written:
// OUT must not be an existing non-folder; it must not lie on SOURCE (a file
// system mounted from it; see engine/same_device.h) unless allowSameDevice;
// and it, or the folder it will be made in, must take new entries. Returns
// 0, or prints one line to stderr and returns kExitBadInput.
int CheckOutputOrReport(const std::string& source, const std::string& out, bool allowSameDevice);
// A report file to write (--dfxml FILE): its folder must exist, take new
// files and not lie on SOURCE (a report written there overwrites what is
// still to be recovered) unless allowSameDevice. Returns 0, or prints one
// line to stderr and returns kExitBadInput.
int CheckReportFileOrReport(const std::string& source, const std::string& file, bool allowSameDevice);
// The same-device part alone (for `carve`, whose folder exists already).
int CheckSameDeviceOrReport(const std::string& source, const std::string& out, bool allowSameDevice);

// Reads the partition table; when it lists nothing, probes sector 0 as one
// volume filling the whole source (a partition or bare file-system image).
// Returns true when that fallback was used.
bool BuildVolumeList(CDiskController& disk);

}  // namespace cli
