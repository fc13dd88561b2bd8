// zarorura-cli volumes SOURCE [--json]
#include <cstdio>
#include <string>

#include "cli/commands.h"
#include "cli/source.h"
#include "cli/volume_listing.h"

namespace cli {
namespace {

// The options object outlives AddVolumesCommand, because the parser writes into its fields and the
// callback reads them later.
struct VolumesOptions {
  std::string source;
  bool json = false;
};

int RunVolumes(const VolumesOptions& options) {
  CDiskController disk;
  if (!OpenSourceOrReport(disk, options.source)) return kExitBadInput;
  const bool wholeSource = BuildVolumeList(disk);
  // The notice goes to stderr, so that stdout under --json carries nothing but the array.
  if (wholeSource)
    std::fprintf(stderr, "No partition table entries found; probed the whole source as one volume.\n");
  PrintVolumes(disk, options.json);
  if (!disk.head && !options.json) std::printf("No volumes found.\n");
  return 0;
}

}  // namespace

void AddVolumesCommand(CLI::App& app) {
  // Shared ownership: the callback's copy keeps the fields alive until parsing, which happens
  // after this function has returned.
  auto options = std::make_shared<VolumesOptions>();
  CLI::App* command = app.add_subcommand("volumes", "List the volumes of a disk or disk image");
  command->add_option("SOURCE", options->source, "Block device or disk-image file")->required();
  command->add_flag("--json", options->json, "Print a JSON array");
  command->callback([options] { exitStatus = RunVolumes(*options); });
}

}  // namespace cli
