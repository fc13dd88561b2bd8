// zarorura-cli recover SOURCE [--volume INDEX] [--scan raw --types EXT,...] --out DIR [--select PATH]... [--on-clash ask|rename-all|skip-all]
// zarorura-cli recover --tree-info FILE --out DIR [--select PATH]... [--on-clash ...]
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/log_sink.h"
#include "cli/scan_volume.h"
#include "cli/source.h"
#include "engine/node_store.h"
#include "engine/reader_table.h"
#include "engine/partition.h"
#include "engine/save_worker.h"
#include "engine/scan_information.h"
#include "engine/selection.h"

namespace cli {
namespace {

// Whether the top-level folder NAME (beside "Root") exists and holds entries.
bool TopFolderHasEntries(CNodeStore& store, const std::string& name) {
  std::vector<uint64_t> top;
  store.ReadChildIndices(0, top);
  for (uint64_t index : top) {
    auto node = store.GetfileInfo(index);
    if (!node || !node->IsFolder() || NameForLinux(node->name) != name) continue;
    std::vector<uint64_t> children;
    store.ReadChildIndices(node->firstChildBlock, children);
    return !children.empty();
  }
  return false;
}

struct RecoverOptions {
  std::string source;
  long volume = -1;
  std::string out;
  std::vector<std::string> select;
  std::string onClash = "ask";
  std::string treeInfo;
  ScanMode scan = ScanMode::Normal;
  uint16_t codePage = 437;
  std::string types;
  bool allowSameDevice = false;
  bool noStreams = false;
  bool systemFiles = false;
};

int RunRecover(const RecoverOptions& options) {
  ClashAnswer clash = ClashAnswer::Ask;
  if (options.onClash == "rename-all")
    clash = ClashAnswer::RenameAll;
  else if (options.onClash == "skip-all")
    clash = ClashAnswer::SkipAll;

  TempStoreFolder folder;
  auto disk = std::make_unique<CDiskController>();
  auto sink = std::make_unique<PrintingSink>(*disk, stdout, clash);
  disk->sink = sink.get();
  if (options.out.empty()) {
    std::fprintf(stderr, "zarorura-cli: --out names no folder\n");
    return kExitBadInput;
  }

  if (!options.treeInfo.empty()) {
    if (!options.source.empty() || options.volume >= 0) {
      std::fprintf(stderr, "zarorura-cli: --tree-info names the source and volume itself; give neither\n");
      return kExitBadInput;
    }
    if (!folder.ok()) {
      std::fprintf(stderr, "zarorura-cli: cannot create a temporary folder for the node store\n");
      return kExitBadInput;
    }
    disk->storeFolder = folder.path();
    StopOnInterrupt(nullptr);
    auto loaded = LoadScanInformation(*disk, options.treeInfo, true);
    if (!loaded) return kExitBadInput;
    if (CheckOutputOrReport(loaded->DevicePath(), options.out, options.allowSameDevice) != 0) return kExitBadInput;
    // The loaded volume holds the saved fields only; mounting reads the rest
    // of its superblock (version and features) from the reopened source.
    if (!loaded->current->Mount()) {
      std::fprintf(stderr, "zarorura-cli: the saved volume does not mount on %s\n", loaded->DevicePath().c_str());
      return kExitBadInput;
    }
    auto loadedSink = std::make_unique<PrintingSink>(*loaded, stdout, clash);
    loaded->sink = loadedSink.get();
    disk = std::move(loaded);
    sink = std::move(loadedSink);
    StopOnInterrupt(disk.get());
  } else {
    if (options.source.empty() || (options.volume < 0 && options.scan != ScanMode::Raw)) {
      std::fprintf(stderr, "zarorura-cli: recover needs SOURCE and --volume, or --tree-info FILE\n");
      return kExitBadInput;
    }
    // Before the scan, which can take hours: a folder that cannot take
    // the files, or one on the source, is refused before anything is read.
    if (!CheckSourceOrReport(options.source)) return kExitBadInput;
    if (CheckOutputOrReport(options.source, options.out, options.allowSameDevice) != 0) return kExitBadInput;
    disk->dosCodePage = options.codePage;
    const int status = ScanVolume(options.source, options.volume, *disk, folder, options.scan, options.types);
    if (status != 0) {
      ReleaseInterrupt();
      return status;
    }
  }
  // Sectors the scan could not read may have held entries that are missing
  // from what is saved: the run is not a clean one.
  const std::string scanDamage = ScanDamage(*disk);

  std::vector<std::string> select = options.select;
  // Files that no folder names (found in the inode tables, under "Lost
  // Folders") are as much the volume's as those under Root: without a
  // selection both are saved, each in its own folder.
  if (select.empty() && TopFolderHasEntries(*disk->store, "Lost Folders")) {
    select = {"Root", "Lost Folders"};
    std::fprintf(stderr, "zarorura-cli: entries were found without a folder: saving \"#/Root\" and "
                         "\"#/Lost Folders\"\n");
  }
  // Each path as the views would mark it: its folders partly marked down
  // to the entry itself, which is marked whole.
  MarkedSelection selection;
  for (const std::string& path : select) {
    const std::vector<uint64_t> chain = FindEntryPath(*disk->store, path, zr::NameFormOf(*disk));
    NodeRecord record;
    if (chain.empty() || !disk->store->ReadRecord(chain.back(), record)) {
      std::fprintf(stderr, "zarorura-cli: no entry %s (paths as `list` prints them, e.g. Root/folder/file)\n",
                   path.c_str());
      ReleaseInterrupt();
      return kExitBadInput;
    }
    if ((record.flags & NodeFlags::kSystem) && !options.systemFiles)
      std::fprintf(stderr, "zarorura-cli: %s is a system file of the volume: saved only with --system-files\n",
                   path.c_str());
    selection.Mark(chain, (record.flags & NodeFlags::kFolder) != 0);
  }
  const MarkedList marked =
      select.empty() ? MarkedList{node_store::kRootIndex, WholeFolder} : selection.List(*disk->store);

  std::error_code error;
  std::filesystem::create_directories(options.out, error);
  if (error) {
    std::fprintf(stderr, "zarorura-cli: cannot create %s: %s\n", options.out.c_str(), error.message().c_str());
    ReleaseInterrupt();
    return kExitBadInput;
  }
  SaveCounters counters;
  // SaveWorker starts by setting Running: a stop that came before it
  // would be lost.
  if (Interrupted()) {
    ReleaseInterrupt();
    return 1;
  }
  SaveFilter filter;
  filter.saveStreams = !options.noStreams;
  filter.saveSystemFiles = options.systemFiles;
  const int result = SaveWorker(*disk, options.out, marked, &counters, filter);
  ReleaseInterrupt();
  sink.reset();  // ends a progress line
  std::printf("%s: %llu files (%llu bytes), %llu folders saved to %s; %llu failed, %llu damaged "
              "(%llu unreadable sectors zero-filled), %llu skipped\n",
              result == 1 ? "Completed" : "Aborted", static_cast<unsigned long long>(counters.filesSaved),
              static_cast<unsigned long long>(counters.bytesSaved),
              static_cast<unsigned long long>(counters.foldersCreated), options.out.c_str(),
              static_cast<unsigned long long>(counters.Failed()),
              static_cast<unsigned long long>(counters.filesDamaged),
              static_cast<unsigned long long>(counters.sectorsLost),
              static_cast<unsigned long long>(counters.filesSkipped));
  if (!scanDamage.empty()) std::printf("Incomplete: %s; entries they held are missing\n", scanDamage.c_str());
  // A damaged file is saved, but not as it was: a script must not take the
  // run for a clean one.
  return result == 1 && counters.Failed() == 0 && counters.filesDamaged == 0 && scanDamage.empty()
             ? 0
             : 1;
}

}  // namespace

void AddRecoverCommand(CLI::App& app) {
  auto options = std::make_shared<RecoverOptions>();
  CLI::App* command = app.add_subcommand(
      "recover", "Scan a volume (or load a saved tree) and save its files into a folder");
  command->add_option("SOURCE", options->source, "Block device or disk-image file");
  command->add_option("--volume", options->volume, "Volume index as printed by `volumes`");
  AddScanOption(command, options->scan);
  AddCodePageOption(command, options->codePage);
  AddTypesOption(command, options->types);
  command->add_option("--out", options->out, "Folder to save into (created when missing)")->required();
  command->add_option("--select", options->select,
                      "A file or folder to save, by its path as `list` prints it (repeatable); default: Root");
  command->add_option("--on-clash", options->onClash,
                      "When a name exists: ask (on the terminal; skip without one), rename-all, skip-all")
      ->check(CLI::IsMember({"ask", "rename-all", "skip-all"}));
  command->add_option("--tree-info", options->treeInfo,
                      "Recover from tree information saved by `list --save-tree` (reopens its source)");
  command->add_flag("--allow-same-device", options->allowSameDevice,
                    "Save even when DIR lies on the source (a file system mounted from it, or from a loop "
                    "device over the source image); saving there overwrites what is still to be recovered");
  command->add_flag("--no-streams", options->noStreams,
                    "Leave out named streams (NTFS alternate data streams, listed as NAME:STREAM)");
  command->add_flag("--system-files", options->systemFiles,
                    "Save the file system's own files too (NTFS $MFT, $LogFile, ... and $Extend), left out by default");
  command->footer(
      "Exit status: 0 when the walk completed and no file failed or was damaged (saved with unreadable "
      "sectors zero-filled), 1 when a file failed or was damaged, the scan met unreadable or damaged "
      "structures, or the save was stopped (a full destination stops it), 2 for bad input (a missing or "
      "unreadable source, DIR a file, on the source or not writable), 130/143 when stopped by SIGINT/SIGTERM "
      "(after the summary of what was saved). Skipped existing names are not failures.\n"
      "Output: the process log and the summary on stdout, error lines on stderr. A reader of stdout that "
      "goes away (| head) does not stop or fail the save.");
  command->callback([options] { exitStatus = RunRecover(*options); });
}

}  // namespace cli
