/*
 * Takes a command from its volume and scan options to a scanned volume: the source is opened, its
 * volumes are listed, one is chosen or overlaid with a raw volume, and the scan fills a node store
 * in the caller's temporary folder. While it runs, a sink turns the controller's counters and
 * error entries into stderr output. SIGINT and SIGTERM do not end the process; the handler sets
 * shared atomics and clears the controller's Running flag, so the scan returns and normal cleanup
 * follows.
 */
#include "cli/scan_volume.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <map>
#include <vector>

#include <CLI/CLI.hpp>

#include "cli/progress_line.h"
#include "cli/source.h"
#include "engine/message_sink.h"
#include "engine/node_store.h"
#include "engine/partition.h"
#include "engine/reader_table.h"
#include "engine/volume_names.h"
#include "readers/raw/raw_partition.h"
#include "readers/common/dos_codepages.h"
#include "readers/raw/raw_types.h"

namespace cli {
namespace {

// Not owned. The handler writes through this pointer, so ReleaseInterrupt must be called before
// the controller is destroyed if the process goes on.
std::atomic<CDiskController*> interruptTarget{nullptr};
std::atomic<bool> interrupted{false};
std::atomic<int> interruptSignal{0};

void StopOnSignal(int signal) {
  // Ends the scan or the output at its next poll, so the store folder is
  // still removed.
  NoteInterrupt(signal);
  if (CDiskController* disk = interruptTarget.load()) disk->Running = 0;
}

// The scan's progress from the controller's counters (engine/progress.h),
// as the reader counts into them; a reader that counts nothing shows the
// files found so far.
class ScanProgress final : public MessageSink {
 public:
  // One class serves both factories: with progress false, ticks are ignored and just the error
  // lines come through. The phase counts items rather than bytes, so the rate is shown per second
  // and not in MiB/s.
  ScanProgress(CDiskController& disk, bool progress) : disk_(disk), progress_(progress) { line_.Phase("scan", false); }
  void ProgressTick() override {
    if (!progress_ || !line_.Active()) return;
    // The two counters are loaded one after the other while a reader may be changing them, so done
    // can come out above total. The min below keeps such a pair from reaching the display.
    const uint64_t total = disk_.progress.total.load(), done = disk_.progress.done.load();
    if (total != 0)
      line_.Update(std::min(done, total), total);
    else
      line_.Update(disk_.Totals().files, 0);
  }
  void LogLine(const ProcessLogEntry& entry) override {
    // The damage lines a reader logs while it scans (its other lines are
    // the desktop's process log).
    if (entry.icon != kLogError) return;
    // The error would otherwise be written onto the end of the progress line. The next tick draws
    // that line again.
    line_.Clear();
    if (entry.description.empty())
      std::fprintf(stderr, "[error] %s\n", entry.processName.c_str());
    else
      std::fprintf(stderr, "[error] %s  %s\n", entry.processName.c_str(), entry.description.c_str());
  }

 private:
  CDiskController& disk_;
  bool progress_;
  ProgressLine line_;
};

}  // namespace

bool Interrupted() { return interrupted.load(); }

void NoteInterrupt(int signal) {
  int none = 0;
  // The exchange succeeds only while the value is still 0, so SIGINT followed by SIGTERM keeps 2
  // and the run reports 130.
  interruptSignal.compare_exchange_strong(none, signal);  // the first one names the status
  interrupted = true;
}

int InterruptExitStatus() {
  const int signal = interruptSignal.load();
  return signal == 0 ? 0 : kExitSignalBase + signal;
}

void ReleaseInterrupt() { interruptTarget = nullptr; }

void StopOnInterrupt(CDiskController* disk) {
  // Set before the handlers are installed, so the first signal they catch already finds the
  // controller. A later call replaces the target. ReleaseInterrupt leaves the handlers in place,
  // and from then on a signal is just recorded.
  interruptTarget = disk;
  signal(SIGINT, StopOnSignal);
  signal(SIGTERM, StopOnSignal);
}

std::unique_ptr<MessageSink> MakeStderrProgress(CDiskController& disk) {
  return std::make_unique<ScanProgress>(disk, true);
}

std::unique_ptr<MessageSink> MakeStderrDamageLog(CDiskController& disk) {
  return std::make_unique<ScanProgress>(disk, false);
}

void AddVolumeOption(CLI::App* command, VolumeChoice& choice, bool allowAll) {
  command
      ->add_option_function<std::string>(
          "--volume",
          [&choice, allowAll](const std::string& word) {
            if (allowAll && word == "all") {
              choice.all = true;
              return;
            }
            char* end = nullptr;
            // strtol sets errno on overflow but does not reset it on success, so an old value
            // would make a good index look bad. The end pointer catches trailing text such as 3x,
            // and also the word all where it is not allowed. Negative numbers are refused, which
            // keeps -1 free to mean that none was given.
            errno = 0;
            const long index = std::strtol(word.c_str(), &end, 10);
            if (word.empty() || *end != '\0' || errno != 0 || index < 0)
              throw CLI::ValidationError("--volume", "expected a volume index" + std::string(allowAll ? " or all" : "") +
                                                         ", found \"" + word + "\"");
            choice.index = index;
          },
          allowAll ? "Volume index as printed by `volumes`, or all (every volume whose reader lists files)"
                   : "Volume index as printed by `volumes`")
      ->type_name(allowAll ? "INDEX|all" : "INDEX");
}

std::vector<long> ListableVolumes(const std::string& source) {
  std::vector<long> indices;
  CDiskController disk;
  if (!OpenSourceOrReport(disk, source)) return indices;
  BuildVolumeList(disk);
  long index = 0;
  // The index advances for volumes that are left out too, so the results fit --volume: if 0 and 2
  // can be listed and 1 cannot, the result is 0, 2.
  for (CPartition* p = disk.head; p; p = p->Next, ++index) {
    const zr::ReaderRow* row = zr::ReaderForKind(p->VolumeKind);
    if (row && row->lists)
      indices.push_back(index);
    else
      std::fprintf(stderr, "zarorura-cli: volume %ld is %s, which no reader lists: left out\n", index,
                   zr::KindWord(p->VolumeKind));
  }
  if (indices.empty()) std::fprintf(stderr, "zarorura-cli: %s has no volume whose files can be listed\n", source.c_str());
  return indices;
}

std::string VolumeFolderName(const std::string& source, long index) {
  CDiskController disk;
  // The fallback kind, kept when the source cannot be opened or the index is out of range: index 3
  // then gives 3-volume.
  std::string kind = "volume";
  if (CheckSourceOrReport(source) && OpenSourceOrReport(disk, source)) {
    BuildVolumeList(disk);
    if (index >= 0 && static_cast<size_t>(index) < disk.PartitionCount())
      kind = zr::KindWord(disk.PartitionAt(static_cast<size_t>(index))->VolumeKind);
  }
  return std::to_string(index) + "-" + kind;
}

void AddScanOption(CLI::App* command, ScanMode& mode) {
  command
      ->add_option_function<std::string>(
          "--scan",
          [&mode](const std::string& word) {
            // The check below admits four words, so the last case stands for normal alone.
            mode = word == "deep" ? ScanMode::Deep : word == "turbo" ? ScanMode::Turbo : word == "raw" ? ScanMode::Raw
                                                                                                  : ScanMode::Normal;
          },
          "How the volume is scanned: normal, deep, turbo or raw (default normal)")
      ->check(CLI::IsMember({"normal", "deep", "turbo", "raw"}));
}

std::string ScanDamage(const CDiskController& disk) {
  std::string text;
  if (const uint64_t lost = disk.unreadableSectors.load(); lost != 0)
    text = std::to_string(lost) + " unreadable sector(s) while reading its structures";
  // Both counts can be present: 3 lost sectors and 2 reports give "3 unreadable sector(s) while
  // reading its structures, 2 damaged structure(s) in the log".
  if (const uint64_t damaged = disk.damageReports.load(); damaged != 0)
    text += (text.empty() ? "" : ", ") + std::to_string(damaged) + " damaged structure(s) in the log";
  return text;
}

void AddCodePageOption(CLI::App* command, uint16_t& codePage) {
  std::string pages;
  for (uint16_t page : zr::DosCodePages()) pages += (pages.empty() ? "" : ", ") + std::to_string(page);
  command
      ->add_option("--codepage", codePage,
                   "DOS code page of FAT short (8.3) names without a long name: " + pages + "; default 437")
      ->check([](const std::string& text) {
        // Stays 0 when stoul throws, so text that is no number goes through the same table lookup
        // instead of letting the exception out of the validator.
        uint16_t page = 0;
        try {
          page = static_cast<uint16_t>(std::stoul(text));
        } catch (...) {
        }
        return zr::IsDosCodePage(page) ? std::string() : "no table for code page " + text;
      });
}

void AddTypesOption(CLI::App* command, std::string& types) {
  command->add_option("--types", types,
                      "File types a raw scan carves, as extensions (jpg,png,pdf,...); default all");
}

namespace {

// Lays a raw volume over volume `index` (or the whole source) and makes it
// the current volume.
int PrepareRawVolume(CDiskController& disk, long index, const std::string& types) {
  std::vector<Sig> wanted;
  std::string unknown;
  // The types are resolved before the volume list is touched, so an unknown extension leaves the
  // controller's volumes as they were.
  if (!raw_types::Select(raw_types::Catalogue(), types, wanted, unknown)) {
    std::string known;
    for (const std::string& name : raw_types::Extensions(raw_types::Catalogue())) known += (known.empty() ? "" : ",") + name;
    std::fprintf(stderr, "zarorura-cli: --types: unknown type %s (known: %s)\n", unknown.c_str(), known.c_str());
    return kExitBadInput;
  }
  // The index is not checked here: ScanVolume has already compared it with the volume count, or
  // passes a negative one for the whole source.
  CRawPartition* raw = CRawPartition::Over(disk, index >= 0 ? disk.PartitionAt(static_cast<size_t>(index)) : nullptr);
  raw->SetWantedTypes(wanted);
  disk.AppendPartition(raw);
  disk.current = raw;
  // The index field is one byte. With 300 volumes the last index, 299, would wrap to 43, so it is
  // held at 255.
  disk.currentIndex = static_cast<uint8_t>(std::min<size_t>(disk.PartitionCount() - 1, UINT8_MAX));
  return 0;
}

int RunRawScan(CDiskController& disk, const TempStoreFolder& folder) {
  disk.storeFolder = folder.path();
  // Running is raised before the handler learns of the disk. In the other order, a signal arriving
  // in between would clear the flag and this line would set it again, losing the stop.
  disk.Running = 1;
  StopOnInterrupt(&disk);
  const int result = disk.ScanCurrentPartition();
  // Checked before the result, so that a store that could not be created is not reported as a
  // stopped scan.
  if (!disk.store || !disk.store->IsOpen()) {
    std::fprintf(stderr, "zarorura-cli: cannot create the node store in %s\n", folder.path().c_str());
    return kExitBadInput;
  }
  if (result == 0 || Interrupted()) {
    std::fprintf(stderr, "zarorura-cli: scan stopped\n");
    return 1;
  }
  return 0;
}

}  // namespace

int ScanVolume(const std::string& source, long index, CDiskController& disk, const TempStoreFolder& folder,
               ScanMode mode, const std::string& types) {
  if (!folder.ok()) {
    std::fprintf(stderr, "zarorura-cli: cannot create a temporary folder for the node store\n");
    return kExitBadInput;
  }
  // Set before any progress is drawn, because JSON records take their source and volume from this
  // global.
  progressContext = {source, index};
  if (!OpenSourceOrReport(disk, source)) return kExitBadInput;
  BuildVolumeList(disk);
  const size_t count = disk.PartitionCount();
  if (mode == ScanMode::Raw && index < 0) {
    // No volume named: the raw volume is the whole source (a disk whose file system is gone).
    const int status = PrepareRawVolume(disk, index, types);
    if (status != 0) return status;
    return RunRawScan(disk, folder);
  }
  // From here on the index is known to be valid, which PartitionAt and the raw overlay below rely
  // on.
  if (index < 0 || static_cast<size_t>(index) >= count) {
    std::fprintf(stderr, "zarorura-cli: no volume %ld on %s (%zu found; see `zarorura-cli volumes`)\n", index,
                 source.c_str(), count);
    return kExitBadInput;
  }
  CPartition* volume = disk.PartitionAt(static_cast<size_t>(index));
  const zr::ReaderRow* row = zr::ReaderForKind(volume->VolumeKind);
  const char* word = zr::KindWord(volume->VolumeKind);
  // Comes ahead of the reader checks, since carving needs neither a reader that lists files nor a
  // successful mount of the volume underneath.
  if (mode == ScanMode::Raw) {
    const int status = PrepareRawVolume(disk, index, types);
    if (status != 0) return status;
    return RunRawScan(disk, folder);
  }
  if (!row || !row->lists) {
    std::fprintf(stderr, "zarorura-cli: volume %ld is %s; its reader cannot list files yet\n", index, word);
    return kExitBadInput;
  }
  if ((mode == ScanMode::Turbo && !row->turboScan) || (mode == ScanMode::Deep && !row->deepScan)) {
    std::fprintf(stderr, "zarorura-cli: volume %ld is %s, whose reader has no %s scan\n", index, word,
                 mode == ScanMode::Turbo ? "Turbo" : "deep");
    return kExitBadInput;
  }
  disk.current = volume;
  disk.currentIndex = static_cast<uint8_t>(index);
  disk.Running = 1;
  if (!volume->Mount()) {
    // A Turbo Scan searches for what the failed mount could not find.
    if (mode != ScanMode::Turbo) {
      std::fprintf(stderr,
                   "zarorura-cli: volume %ld: critical structures of the %s volume not found (try --scan turbo)\n",
                   index, word);
      return kExitBadInput;
    }
  }
  disk.storeFolder = folder.path();
  // Signals are redirected only now, after the mount and once Running is set, so a stop request
  // during the scan is not overwritten.
  StopOnInterrupt(&disk);
  const int result = mode == ScanMode::Turbo  ? disk.TurboScanCurrentPartition()
                     : mode == ScanMode::Deep ? disk.DeepScanCurrentPartition()
                                              : disk.ScanCurrentPartition();
  if (!disk.store || !disk.store->IsOpen()) {
    std::fprintf(stderr, "zarorura-cli: cannot create the node store in %s\n", folder.path().c_str());
    return kExitBadInput;
  }
  if (result == 0) {
    std::fprintf(stderr, "zarorura-cli: scan stopped\n");
    return 1;
  }
  // Damage is a warning: what was found is still usable, and the status stays 0.
  if (const std::string damage = ScanDamage(disk); !damage.empty())
    std::fprintf(stderr, "zarorura-cli: volume %ld: %s: entries they held may be missing\n", index, damage.c_str());
  return 0;
}

}  // namespace cli
