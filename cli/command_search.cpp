// zarorura-cli search SOURCE [--quick | --thorough] [--first SECTOR] [--last SECTOR] [--json]
#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <string>

#include "cli/commands.h"
#include "cli/scan_volume.h"
#include "cli/source.h"
#include "cli/volume_listing.h"
#include "engine/message_sink.h"
#include "engine/partition_search.h"

namespace cli {
namespace {

struct SearchOptions {
  std::string source;
  bool quick = false;
  bool thorough = false;
  uint64_t first = 0;
  uint64_t last = UINT64_MAX;  // the disk's last sector when not given
  bool json = false;
};

// Progress as a percentage on stderr, and what was found as it is found.
class ConsoleSink : public MessageSink {
 public:
  ConsoleSink(uint64_t first, uint64_t last) : first_(first), last_(last) {}

  void SearchPosition(uint64_t sector, int) override {
    const uint64_t span = last_ > first_ ? last_ - first_ : 1;
    const uint64_t done = sector > first_ ? sector - first_ : 0;
    const int percent = static_cast<int>(std::min<uint64_t>(100, done * 100 / span));
    if (percent == percent_) return;
    percent_ = percent;
    std::fprintf(stderr, "\r%3d%%", percent);
    std::fflush(stderr);
  }
  void PartitionFound(uint64_t sector, int) override {
    std::fprintf(stderr, "\rvolume found at sector %llu\n", static_cast<unsigned long long>(sector));
    percent_ = -1;
  }
  void SearchEnded(int result, int) override {
    // The quick scan ends on a cylinder boundary, short of the last sector.
    if (result) std::fprintf(stderr, "\r100%%\n");
  }
  void ExceptionReport(const std::string& text) override { std::fprintf(stderr, "\n%s\n", text.c_str()); }

 private:
  uint64_t first_, last_;
  int percent_ = -1;
};

std::atomic<uint32_t>* runningFlag = nullptr;

extern "C" void StopSearch(int signal) {
  NoteInterrupt(signal);  // the exit status names the signal
  if (runningFlag) runningFlag->store(0);
}

int RunSearch(const SearchOptions& options) {
  CDiskController disk;
  if (!OpenSourceOrReport(disk, options.source)) return kExitBadInput;
  const uint64_t total = disk.diskSizeSectors;
  const uint64_t last = options.last == UINT64_MAX ? (total ? total - 1 : 0) : options.last;
  const zr::SectorRangeCheck check = zr::CheckSectorRange(options.first, last + 1, total, disk.bytesPerSector);
  if (!check.valid) {
    std::fprintf(stderr, "zarorura-cli: %s (the source has %llu sectors)\n", check.error.c_str(),
                 static_cast<unsigned long long>(total));
    return kExitBadInput;
  }

  zr::SearchRequest request;
  request.thorough = options.thorough;
  request.first = options.first;
  // The thorough scan covers first .. last - 1, the quick scan first .. last.
  request.last = options.thorough ? last + 1 : last;
  std::fprintf(stderr, "%s: %s (%s)\n", zr::kSearchStartedText, zr::SectorsRangeText(options.first, last).c_str(),
               check.sizeText.c_str());

  ConsoleSink sink(request.first, request.last);
  disk.sink = &sink;
  runningFlag = &disk.Running;
  std::signal(SIGINT, StopSearch);
  std::signal(SIGTERM, StopSearch);
  disk.Running = 1;
  const int result = zr::RunPartitionSearch(disk, request);
  std::signal(SIGINT, SIG_DFL);
  std::signal(SIGTERM, SIG_DFL);
  runningFlag = nullptr;
  disk.sink = nullptr;

  const zr::SearchEndReport report = zr::SearchEndedReport(options.thorough, result, disk.head == nullptr);
  std::fprintf(stderr, "\r%s\n", report.message.c_str());
  PrintVolumes(disk, options.json);
  if (!disk.head && !options.json) std::printf("No volumes found.\n");
  return result ? 0 : kExitAborted;
}

}  // namespace

void AddSearchCommand(CLI::App& app) {
  auto options = std::make_shared<SearchOptions>();
  CLI::App* command = app.add_subcommand("search", "Search a disk for volumes its partition table no longer lists");
  command->add_option("SOURCE", options->source, "Block device or disk-image file")->required();
  auto* quick = command->add_flag("--quick", options->quick,
                                  "Probe the first 4,096 sectors, then two sectors per cylinder, every 1 MiB boundary and the "
                                  "sectors after each volume found (default)");
  auto* thorough = command->add_flag("--thorough", options->thorough,
                                     "Probe every sector and rebuild NTFS volumes from their $MFT records");
  quick->excludes(thorough);
  command->add_option("--first", options->first, "First sector to search (default 0)");
  command->add_option("--last", options->last, "Last sector to search (default: the last of the source)");
  command->add_flag("--json", options->json, "Print a JSON array");
  command->callback([options] { exitStatus = RunSearch(*options); });
}

}  // namespace cli
