// zarorura-cli: the recovery engine for scripts and headless servers.
#include <csignal>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <CLI/CLI.hpp>

#include "cli/commands.h"
#include "cli/dfxml.h"
#include "cli/json_records.h"
#include "cli/scan_volume.h"
#include "cli/source.h"
#include "engine/store_folder.h"

#ifndef ZR_VERSION
#define ZR_VERSION "unknown"
#endif

namespace {

// What is still buffered for stdout goes out; a failure other than a reader
// that went away is the run's failure.
int FinishStdout(int status) {
  if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return status;
  const int error = errno;
  if (cli::StdoutReaderGone()) return status;
  std::fprintf(stderr, "zarorura-cli: cannot write standard output: %s\n", std::strerror(error));
  return status == 0 ? 1 : status;
}

}  // namespace

int main(int argc, char** argv) {
  cli::commandLine = cli::CommandLineText(argc, argv);
  CLI::App app{"zarorura-cli: read-only recovery of files from damaged or reformatted disks"};
  app.set_version_flag("--version", std::string("zarorura-cli ") + ZR_VERSION, "Print the version and exit");
  app.require_subcommand(1);
  app.footer(
      "Exit status: 0 success, 1 a run that did not complete cleanly, 2 bad input, 130/143 stopped by "
      "SIGINT/SIGTERM. Standard output read by a program that stops reading (| head) ends the output "
      "quietly; that alone does not change the exit status.");
  cli::AddVolumesCommand(app);
  cli::AddSearchCommand(app);
  cli::AddCarveCommand(app);
  cli::AddListCommand(app);
  cli::AddCatCommand(app);
  cli::AddRecoverCommand(app);
  // A reader of stdout that goes away makes writes fail with EPIPE instead
  // of killing the process before its store folder is removed.
  std::signal(SIGPIPE, SIG_IGN);
  // Scratch folders of earlier runs that were killed before they could
  // remove theirs.
  zr::StoreFolder::SweepStale();
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    // Usage errors are bad input: the same exit status as an unreadable source.
    const int status = app.exit(error);
    return FinishStdout(status == 0 ? 0 : 2);
  }
  cli::EndJsonRun(cli::InterruptExitStatus() != 0 ? cli::InterruptExitStatus() : cli::exitStatus);
  const int status = FinishStdout(cli::exitStatus);
  // A run stopped by a signal says so in its status, after its summary.
  if (const int stopped = cli::InterruptExitStatus(); stopped != 0) return stopped;
  return status;
}
