// zarorura-cli cat SOURCE --volume INDEX PATH
// zarorura-cli cat SOURCE [--volume INDEX] --scan raw [--types EXT,...] PATH
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/progress_line.h"
#include "cli/scan_volume.h"
#include "cli/source.h"
#include "engine/content_output.h"
#include "engine/copy_report.h"
#include "engine/file_data.h"
#include "engine/message_sink.h"
#include "engine/node_store.h"
#include "engine/reader_table.h"
#include "engine/selection.h"

namespace cli {
namespace {

struct CatOptions {
  std::string source;
  long volume = -1;
  std::string path;
  ScanMode scan = ScanMode::Normal;
  uint16_t codePage = 437;
  std::string types;
};

int RunCat(const CatOptions& options) {
  CDiskController disk;
  TempStoreFolder folder;
  std::unique_ptr<MessageSink> progress = MakeStderrProgress(disk);
  disk.sink = progress.get();
  if (options.volume < 0 && options.scan != ScanMode::Raw) {
    std::fprintf(stderr, "zarorura-cli: cat needs --volume (or --scan raw for the whole source)\n");
    return kExitBadInput;
  }
  disk.dosCodePage = options.codePage;
  int status = ScanVolume(options.source, options.volume, disk, folder, options.scan, options.types);
  if (status == 0) {
    // A file and a folder of one name: the file is what can be written out.
    const std::vector<uint64_t> chain =
        FindEntryPath(*disk.store, options.path, zr::NameFormOf(disk), /*preferFile=*/true);
    std::unique_ptr<CFileNode> node = chain.empty() ? nullptr : disk.store->GetfileInfo(chain.back());
    if (!node) {
      std::fprintf(stderr, "zarorura-cli: no such file on volume %ld: %s\n", options.volume, options.path.c_str());
      status = kExitBadInput;
    } else if (node->IsFolder()) {
      std::fprintf(stderr, "zarorura-cli: %s is a folder\n", options.path.c_str());
      status = kExitBadInput;
    } else {
      // A closed pipe becomes a failed write instead of killing us before
      // the store folder is removed.
      std::signal(SIGPIPE, SIG_IGN);
      FileDescriptorOutput out(STDOUT_FILENO);
      disk.Running = 1;
      // The copy's own report: damage the reader logs while copying (a
      // size or map that cannot be trusted) makes the copy incomplete, as in
      // `recover`, and so does a source that stopped answering.
      CopyReport report;
      const int copied = node->Copy(out, report);
      if (!copied && StdoutReaderGone()) {
        // The reader took what it wanted (`| head -c 10`): nothing failed.
      } else if (!copied && out.LastErrno() != 0) {
        std::fprintf(stderr, "zarorura-cli: cannot write %s to standard output: %s\n", options.path.c_str(),
                     std::strerror(out.LastErrno()));
        status = 1;
      } else if (!copied || report.sourceGivenUp.load() || report.readFailed.load()) {
        std::fprintf(stderr, "zarorura-cli: could not copy %s: %s\n", options.path.c_str(),
                     report.stopped.load()         ? "stopped"
                     : report.sourceGivenUp.load() ? "the source stopped answering"
                                                   : "the data could not be read or written");
        status = 1;
      } else if (const uint64_t lost = report.UnreadableSectors(disk.bytesPerSector); lost != 0) {
        std::fprintf(stderr, "zarorura-cli: %s is damaged: %llu unreadable sector(s) written as zeros\n",
                     options.path.c_str(), static_cast<unsigned long long>(lost));
        status = 1;
      } else if (report.damageLines.load() != 0) {
        std::fprintf(stderr, "zarorura-cli: %s is damaged: its size or map on disk is damaged\n", options.path.c_str());
        status = 1;
      } else if (node->flags & NodeFlags::kConditionPartial) {
        std::fprintf(stderr, "zarorura-cli: %s is damaged: parts of its data are in use by another file\n",
                     options.path.c_str());
        status = 1;
      }
    }
  }
  if (disk.store) disk.store->CloseStore();
  ReleaseInterrupt();
  return status;
}

}  // namespace

void AddCatCommand(CLI::App& app) {
  auto options = std::make_shared<CatOptions>();
  CLI::App* command = app.add_subcommand("cat", "Write one file of a volume to standard output");
  command->add_option("SOURCE", options->source, "Block device or disk-image file")->required();
  command->add_option("--volume", options->volume, "Volume index as printed by `volumes`");
  AddScanOption(command, options->scan);
  AddCodePageOption(command, options->codePage);
  AddTypesOption(command, options->types);
  AddProgressOption(command);
  command->add_option("PATH", options->path, "Path as `list` prints it (Root/...)")->required();
  command->footer(
      "Exit status: 0 when the file was written whole and undamaged, 1 when it could not be copied or is "
      "damaged (unreadable sectors written as zeros, a damaged size or map, data in use by another file), 2 for "
      "bad input, 130/143 when stopped by SIGINT/SIGTERM. A reader that stops reading (| head -c 10) ends the "
      "copy quietly with status 0: what it read is what it asked for.");
  command->callback([options] { exitStatus = RunCat(*options); });
}

}  // namespace cli
