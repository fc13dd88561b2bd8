// zarorura-cli volumes SOURCE [--json] [--save-partitions FILE [--volume INDEX]]
// zarorura-cli volumes --partition-info FILE [--json]
#include <cstdio>
#include <string>

#include "cli/commands.h"
#include "cli/json_records.h"
#include "cli/log_sink.h"
#include "cli/source.h"
#include "cli/volume_listing.h"
#include "engine/partition.h"
#include "engine/scan_information.h"

namespace cli {
namespace {

struct VolumesOptions {
  std::string source;
  bool json = false;
  std::string savePartitions;
  std::string partitionInfo;
  long current = 0;
};

int RunPartitionInfo(const VolumesOptions& options) {
  CDiskController disk;
  PrintingSink log(disk, stderr);
  disk.sink = &log;
  auto loaded = LoadScanInformation(disk, options.partitionInfo, false, /*openSource=*/false);
  if (!loaded) return kExitBadInput;
  const RecordContext context{loaded->DevicePath(), -1};
  const int count = PrintVolumes(*loaded, options.json, context);
  if (!loaded->head && !options.json) std::printf("No volumes found.\n");
  std::fprintf(stderr, "Source %s, current volume %u\n", loaded->DevicePath().c_str(), loaded->currentIndex);
  if (options.json) {
    JsonRecord summary = SummaryRecord("volumes", context);
    summary.Number("volumes", count).Number("current", loaded->currentIndex);
    FinishSummary(summary, 0);
  }
  return 0;
}

int RunVolumes(const VolumesOptions& options) {
  if (!options.partitionInfo.empty()) {
    if (!options.source.empty() || !options.savePartitions.empty()) {
      std::fprintf(stderr, "zarorura-cli: --partition-info lists a saved file; give no SOURCE or --save-partitions\n");
      return kExitBadInput;
    }
    return RunPartitionInfo(options);
  }
  if (options.source.empty()) {
    std::fprintf(stderr, "zarorura-cli: volumes needs SOURCE or --partition-info FILE\n");
    return kExitBadInput;
  }
  CDiskController disk;
  if (!OpenSourceOrReport(disk, options.source)) return kExitBadInput;
  const bool wholeSource = BuildVolumeList(disk);
  if (wholeSource)
    std::fprintf(stderr, "No partition table entries found; probed the whole source as one volume.\n");
  const RecordContext context{options.source, -1};
  const int count = PrintVolumes(disk, options.json, context);
  if (!disk.head && !options.json) std::printf("No volumes found.\n");
  int status = 0;
  if (!options.savePartitions.empty()) {
    if (options.current < 0 || (disk.head && static_cast<size_t>(options.current) >= disk.PartitionCount()) ||
        options.current > 255) {
      std::fprintf(stderr, "zarorura-cli: no volume %ld to make current\n", options.current);
      status = kExitBadInput;
    }
  }
  if (!options.savePartitions.empty() && status == 0) {
    disk.current = disk.PartitionAt(static_cast<size_t>(options.current));
    disk.currentIndex = static_cast<uint8_t>(options.current);
    PrintingSink log(disk, stderr);
    disk.sink = &log;
    if (!SaveScanInformation(disk, ScanInformationPath(options.savePartitions, false), false)) status = 1;
  }
  if (options.json) {
    JsonRecord summary = SummaryRecord("volumes", context);
    summary.Number("volumes", count).Bool("whole_source", wholeSource);
    FinishSummary(summary, status);
  }
  return status;
}

}  // namespace

void AddVolumesCommand(CLI::App& app) {
  auto options = std::make_shared<VolumesOptions>();
  CLI::App* command = app.add_subcommand("volumes", "List the volumes of a disk or disk image");
  command->add_option("SOURCE", options->source, "Block device or disk-image file");
  command->add_flag("--json", options->json, "Print JSON lines: one \"volume\" record per volume, then a \"summary\"");
  command->add_option("--save-partitions", options->savePartitions,
                      "Save the volume list as partition information (\".hmd\" is appended when missing)");
  command->add_option("--volume", options->current, "With --save-partitions: the current volume (default 0)");
  command->add_option("--partition-info", options->partitionInfo, "List saved partition information");
  command->callback([options] { exitStatus = RunVolumes(*options); });
}

}  // namespace cli
