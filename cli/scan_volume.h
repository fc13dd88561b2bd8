// Mounting one volume of a source and scanning it into a node store kept in
// a private temporary folder, shared by `list` and `cat`.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/disk_controller.h"
#include "engine/store_folder.h"

namespace CLI {
class App;
}

class MessageSink;

namespace cli {

// The run's private folder for the node store (mode 0700, locked while the
// run lives, removed at its end; folders of killed runs are swept at start).
using TempStoreFolder = zr::StoreFolder;

// Progress of a scan on stderr (cli/progress_line.h), and the damage lines
// the reader logs while it scans.
std::unique_ptr<MessageSink> MakeStderrProgress(CDiskController& disk);
// The damage lines alone (while files are read after the scan).
std::unique_ptr<MessageSink> MakeStderrDamageLog(CDiskController& disk);

// --volume INDEX, or (for commands that take it) --volume all.
struct VolumeChoice {
  long index = -1;  // -1: none given
  bool all = false;
};
void AddVolumeOption(CLI::App* command, VolumeChoice& choice, bool allowAll);
// The volumes of SOURCE whose reader lists files, in order; each left out
// is one line on stderr. Empty (with a line) when there is none or the
// source cannot be opened.
std::vector<long> ListableVolumes(const std::string& source);
// "<index>-<kind>" ("0-xfs", "3-ntfs"): the name of a volume's own folder
// when every volume is recovered, and of its prefix in a bodyfile.
std::string VolumeFolderName(const std::string& source, long index);

// How a volume is scanned (--scan): the reader's walk, its deep scan (the
// walk with the search for lost entries), its Turbo Scan, or the raw volume.
enum class ScanMode { Normal, Deep, Turbo, Raw };
// Adds `--scan normal|deep|turbo|raw` to a command.
void AddScanOption(CLI::App* command, ScanMode& mode);
// Adds `--types EXT,...`: the file types a raw scan carves (default all).
void AddTypesOption(CLI::App* command, std::string& types);
// Adds `--codepage N`: the DOS code page of FAT 8.3 names (437 by default;
// readers/common/dos_codepages.h), for CDiskController::dosCodePage.
void AddCodePageOption(CLI::App* command, uint16_t& codePage);

// Opens SOURCE, picks volume `index` (as `volumes` prints it), checks that
// its reader lists volumes and has the scan asked for, mounts it and scans it
// into a store in `folder`. A raw scan carves the types named in `types`
// (extensions of the built-in catalogue, comma-separated; empty = all) from
// a raw volume laid over volume `index`, or over the whole source when the
// index is negative. Returns 0, or prints one line to stderr and returns a
// non-zero status (2 for bad input).
int ScanVolume(const std::string& source, long index, CDiskController& disk, const TempStoreFolder& folder,
               ScanMode mode = ScanMode::Normal, const std::string& types = std::string());

// What the scan could not read or reported as damaged ("" when nothing):
// the listing may be missing what those structures held.
std::string ScanDamage(const CDiskController& disk);

// True once SIGINT or SIGTERM arrived; output loops stop on it.
bool Interrupted();
// 128 + the signal that stopped the run (130 for SIGINT, 143 for SIGTERM),
// 0 when none did: the process's exit status once its partial summary is
// out.
int InterruptExitStatus();
// Records a stopping signal (async-signal-safe), for handlers of their own.
void NoteInterrupt(int signal);
// Forgets the controller ScanVolume handed to the signal handler.
void ReleaseInterrupt();
// Makes SIGINT and SIGTERM stop `disk` (may be null: only Interrupted()
// turns true) instead of killing the process, so the temporary node-store
// folder is still removed on the way out.
void StopOnInterrupt(CDiskController* disk);

}  // namespace cli
