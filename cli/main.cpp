// zarorura-cli: the recovery engine for scripts and headless servers.
#include <cstdio>

#include <CLI/CLI.hpp>

#include "cli/commands.h"
#include "engine/store_folder.h"

int main(int argc, char** argv) {
  CLI::App app{"zarorura-cli: read-only recovery of files from damaged or reformatted disks"};
  app.require_subcommand(1);
  cli::AddVolumesCommand(app);
  cli::AddSearchCommand(app);
  cli::AddCarveCommand(app);
  cli::AddListCommand(app);
  cli::AddCatCommand(app);
  cli::AddRecoverCommand(app);
  // Scratch folders of earlier runs that were killed before they could
  // remove theirs.
  zr::StoreFolder::SweepStale();
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    // Usage errors are bad input: the same exit status as an unreadable source.
    const int status = app.exit(error);
    return status == 0 ? 0 : 2;
  }
  return cli::exitStatus;
}
