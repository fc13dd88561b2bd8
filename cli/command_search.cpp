// zarorura-cli search SOURCE [--quick | --thorough] [--first SECTOR] [--last SECTOR] [--json]
#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <string>

#include "cli/commands.h"
#include "cli/json_records.h"
#include "cli/progress_line.h"
#include "cli/scan_volume.h"
#include "cli/source.h"
#include "cli/volume_listing.h"
#include "engine/message_sink.h"
#include "engine/partition_search.h"

namespace cli {
namespace {

// Filled in by CLI11 while it parses, then read once by RunSearch. Only thorough picks the scan
// there, so giving neither flag means the quick one.
struct SearchOptions {
  std::string source;
  bool quick = false;
  bool thorough = false;
  uint64_t first = 0;
  uint64_t last = UINT64_MAX;  // the disk's last sector when not given
  bool json = false;
};

// Progress on stderr (cli/progress_line.h), and what was found as it is
// found.
class ConsoleSink : public MessageSink {
 public:
  ConsoleSink(uint64_t first, uint64_t last, uint32_t bytesPerSector)
      : first_(first), last_(last), bytesPerSector_(bytesPerSector) {
    progress_.Phase("search", true);
  }

  // Progress is counted from first_, not from sector 0, and reported in bytes. With first_ 100,
  // last_ 300 and 512-byte sectors, sector 150 gives done 50 of span 200, so 25600 of 102400
  // bytes. A sector below first_ counts as 0 instead of wrapping, one beyond last_ is capped at
  // the span, and the span is at least 1 so the total isn't zero for a one-sector range.
  void SearchPosition(uint64_t sector, int) override {
    const uint64_t span = last_ > first_ ? last_ - first_ : 1;
    const uint64_t done = std::min(span, sector > first_ ? sector - first_ : 0);
    progress_.Update(done * bytesPerSector_, span * bytesPerSector_);
  }
  void PartitionFound(uint64_t sector, int) override {
    progress_.Clear();
    std::fprintf(stderr, "volume found at sector %llu\n", static_cast<unsigned long long>(sector));
  }
  // A zero result means the search was stopped, and then the position is left where it was.
  void SearchEnded(int result, int) override {
    // The quick scan ends on a cylinder boundary, short of the last sector.
    if (result) SearchPosition(last_, 0);
    progress_.Clear();
  }
  void ExceptionReport(const std::string& text) override {
    progress_.Clear();
    std::fprintf(stderr, "%s\n", text.c_str());
  }

 private:
  uint64_t first_, last_;
  uint32_t bytesPerSector_;
  ProgressLine progress_;
};

// A signal handler receives nothing but the signal number, so the flag of the disk being searched
// is reached through this pointer. It is null except while RunSearch has its handlers installed.
std::atomic<uint32_t>* runningFlag = nullptr;

// Only clears the flag and returns. RunSearch then carries on after the search call, so volumes
// found before the signal are still listed.
extern "C" void StopSearch(int signal) {
  NoteInterrupt(signal);  // the exit status names the signal
  if (runningFlag) runningFlag->store(0);
}

int RunSearch(const SearchOptions& options) {
  CDiskController disk;
  progressContext = {options.source, -1};
  if (!OpenSourceOrReport(disk, options.source)) return kExitBadInput;
  const uint64_t total = disk.diskSizeSectors;
  // A source of 2048 sectors gives 2047 by default, and an empty one gives 0 instead of wrapping.
  // UINT64_MAX cannot come out of this line, so last + 1 below does not overflow.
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

  int result = 0;
  {
  // The sink lives only in this block, while result is declared outside because the report needs
  // it afterwards.
  ConsoleSink sink(request.first, request.last, disk.bytesPerSector);
  disk.sink = &sink;
  runningFlag = &disk.Running;
  std::signal(SIGINT, StopSearch);
  std::signal(SIGTERM, StopSearch);
  disk.Running = 1;
  result = zr::RunPartitionSearch(disk, request);
  // The default handlers come back before the pointer is cleared and before the listing, so a
  // later Ctrl+C ends the process at once.
  std::signal(SIGINT, SIG_DFL);
  std::signal(SIGTERM, SIG_DFL);
  runningFlag = nullptr;
  disk.sink = nullptr;
  }

  const zr::SearchEndReport report = zr::SearchEndedReport(options.thorough, result, disk.head == nullptr);
  std::fprintf(stderr, "%s\n", report.message.c_str());
  const RecordContext context{options.source, -1};
  const int count = PrintVolumes(disk, options.json, context);
  if (!disk.head && !options.json) std::printf("No volumes found.\n");
  const int status = result ? 0 : kExitAborted;
  if (options.json) {
    // The summary gets the inclusive last sector as the user counts it, not request.last, which is
    // one higher for a thorough scan.
    PrintSearchSummary(context, {options.thorough, options.first, last, count, result != 0}, status);
  }
  return status;
}

}  // namespace

// Parsing happens after this function has returned, and CLI11 writes through references to the
// option fields. The callback's copy of the shared pointer keeps them alive until then.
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
  command->add_flag("--json", options->json, "Print JSON lines: one \"volume\" record per volume found, then a \"summary\"");
  AddProgressOption(command);
  command->callback([options] {
    if (options->json) BeginJsonRun("search", options->source);
    exitStatus = RunSearch(*options);
  });
}

}  // namespace cli
