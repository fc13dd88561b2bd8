// zarorura-cli recover SOURCE [--volume INDEX|all] [--scan raw --types EXT,...] --out DIR [--select PATH]...
//                      [--on-clash ask|rename-all|skip-all] [--json] [--hash sha256|md5] [--dfxml FILE]
// zarorura-cli recover --tree-info FILE --out DIR [--select PATH]... [--on-clash ...]
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/dfxml.h"
#include "cli/file_hash.h"
#include "cli/json_records.h"
#include "cli/progress_line.h"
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
  VolumeChoice volume;
  bool json = false;
  HashKind hash = HashKind::None;
  std::string dfxml;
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

// The folder a volume's files go into under --out: "#" is the top record's
// name in the engine, a comment character to a shell.
constexpr const char* kTopFolderName = "recovered";

// What each saved file was: its digests as the bytes went to the writer and
// where they lay on the source. A file counts once the writer finished it.
class RecoverObserver final : public SaveObserver {
 public:
  RecoverObserver(const RecoverOptions& options, const RecordContext& context, std::vector<DfxmlFile>& report)
      : options_(options), context_(context), report_(report) {
    std::string out = options.out;
    while (out.size() > 1 && out.back() == '/') out.pop_back();
    outPrefix_ = out + "/";
  }

  void FileBegins(const CFileNode&) override {
    chosen_ = std::make_unique<FileHash>(options_.hash);
    sha256_ = std::make_unique<FileHash>(!options_.dfxml.empty() && options_.hash != HashKind::Sha256 ? HashKind::Sha256
                                                                                                    : HashKind::None);
  }
  void FileBytes(const uint8_t* data, size_t count) override {
    if (chosen_) chosen_->Update(data, count);
    if (sha256_) sha256_->Update(data, count);
  }
  void FileCopied(const CFileNode& node, const std::string& path, const std::vector<SourceRun>& runs,
                  bool complete) override {
    Pending entry;
    entry.size = node.size;
    entry.mtime = node.times.modification.seconds;
    entry.crtime = node.times.creation.seconds;
    entry.id = node.id;
    entry.live = (node.flags & NodeFlags::kLive) != 0;
    if (chosen_) entry.chosen = chosen_->Hex();
    if (sha256_) entry.sha256 = options_.hash == HashKind::Sha256 ? entry.chosen : sha256_->Hex();
    if (!options_.dfxml.empty()) {
      entry.runs = runs;
      entry.runsComplete = complete;
    }
    pending_[path] = std::move(entry);
  }
  void FileWritten(const std::string& path, bool ok) override {
    auto it = pending_.find(path);
    if (it == pending_.end()) return;
    Pending entry = std::move(it->second);
    pending_.erase(it);
    if (!ok) return;
    const std::string relative = path.compare(0, outPrefix_.size(), outPrefix_) == 0 ? path.substr(outPrefix_.size()) : path;
    if (options_.json) {
      PrintSavedRecord(context_, relative, entry.size, entry.id, entry.live,
                       {options_.hash == HashKind::None ? std::string_view() : std::string_view(HashName(options_.hash)),
                        entry.chosen});
    } else if (options_.hash != HashKind::None) {
      hashLines_.push_back(entry.chosen + "  " + path);
    }
    if (!options_.dfxml.empty()) {
      DfxmlFile file;
      file.filename = relative;
      file.size = entry.size;
      file.mtime = entry.mtime;
      file.crtime = entry.crtime;
      file.runs = std::move(entry.runs);
      file.runsKnown = entry.runsComplete;
      file.sha256 = entry.sha256;
      if (options_.hash == HashKind::Md5) file.md5 = entry.chosen;
      report_.push_back(std::move(file));
    }
  }
  // The text form's digest lines, as sha256sum / md5sum print them.
  void PrintHashLines() const {
    for (const std::string& line : hashLines_) std::printf("%s\n", line.c_str());
  }

 private:
  struct Pending {
    uint64_t size = 0, id = 0;
    int64_t mtime = 0, crtime = 0;
    bool live = true;
    std::string chosen, sha256;
    std::vector<SourceRun> runs;
    bool runsComplete = true;
  };
  const RecoverOptions& options_;
  RecordContext context_;
  std::vector<DfxmlFile>& report_;
  std::string outPrefix_;
  std::unique_ptr<FileHash> chosen_, sha256_;
  std::map<std::string, Pending> pending_;
  std::vector<std::string> hashLines_;
};

// Writes --dfxml FILE; 0, or 1 with a line on stderr.
int WriteReport(const RecoverOptions& options, const std::string& imagePath, const std::vector<DfxmlFile>& report) {
  if (options.dfxml.empty()) return 0;
  // The size of an image file or of a block device alike: where its end is.
  uint64_t imageSize = 0;
  if (const int fd = ::open(imagePath.c_str(), O_RDONLY | O_CLOEXEC); fd >= 0) {
    const off_t end = ::lseek(fd, 0, SEEK_END);
    if (end > 0) imageSize = static_cast<uint64_t>(end);
    ::close(fd);
  }
  if (WriteDfxml(options.dfxml, imagePath, imageSize, report)) return 0;
  std::fprintf(stderr, "zarorura-cli: cannot write %s: %s\n", options.dfxml.c_str(), std::strerror(errno));
  return 1;
}

// Recovers volume `index` (or the whole source, or a saved tree) into
// options.out/topName; files saved go into `report`.
// `imagePath` becomes the source a saved tree names.
int RecoverVolume(const RecoverOptions& options, long index, const std::string& topName, std::vector<DfxmlFile>& report,
                  std::string& imagePath) {
  ClashAnswer clash = ClashAnswer::Ask;
  if (options.onClash == "rename-all")
    clash = ClashAnswer::RenameAll;
  else if (options.onClash == "skip-all")
    clash = ClashAnswer::SkipAll;

  TempStoreFolder folder;
  auto disk = std::make_unique<CDiskController>();
  // With --json stdout carries the records alone: the process log goes to
  // stderr.
  std::FILE* logStream = options.json ? stderr : stdout;
  auto sink = std::make_unique<PrintingSink>(*disk, logStream, clash);
  disk->sink = sink.get();
  if (options.out.empty()) {
    std::fprintf(stderr, "zarorura-cli: --out names no folder\n");
    return kExitBadInput;
  }

  if (!options.treeInfo.empty()) {
    if (!options.source.empty() || options.volume.index >= 0 || options.volume.all) {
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
    if (CheckOutputOrReport(loaded->DevicePath(), options.out, options.allowSameDevice) != 0 ||
        CheckReportFileOrReport(loaded->DevicePath(), options.dfxml, options.allowSameDevice) != 0)
      return kExitBadInput;
    // The loaded volume holds the saved fields only; mounting reads the rest
    // of its superblock (version and features) from the reopened source.
    if (!loaded->current->Mount()) {
      std::fprintf(stderr, "zarorura-cli: the saved volume does not mount on %s\n", loaded->DevicePath().c_str());
      return kExitBadInput;
    }
    imagePath = loaded->DevicePath();
    auto loadedSink = std::make_unique<PrintingSink>(*loaded, logStream, clash);
    loaded->sink = loadedSink.get();
    disk = std::move(loaded);
    sink = std::move(loadedSink);
    StopOnInterrupt(disk.get());
  } else {
    disk->dosCodePage = options.codePage;
    const int status = ScanVolume(options.source, index, *disk, folder, options.scan, options.types);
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
    std::fprintf(stderr, "zarorura-cli: entries were found without a folder: saving \"%s/Root\" and "
                         "\"%s/Lost Folders\"\n", topName.c_str(), topName.c_str());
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
  const RecordContext context{options.treeInfo.empty() ? options.source : disk->DevicePath(),
                              options.treeInfo.empty() ? index : disk->currentIndex};
  RecoverObserver observer(options, context, report);
  SaveHooks hooks;
  hooks.topFolderName = topName;
  hooks.observer = &observer;
  const int result = SaveWorker(*disk, options.out, marked, &counters, filter, hooks);
  ReleaseInterrupt();
  sink.reset();  // ends a progress line
  observer.PrintHashLines();
  const std::string saveFolder = options.out + "/" + topName;
  std::fprintf(logStream, "%s: %llu files (%llu bytes), %llu folders saved to %s; %llu failed, %llu damaged "
              "(%llu unreadable sectors zero-filled), %llu skipped\n",
              result == 1 ? "Completed" : "Aborted", static_cast<unsigned long long>(counters.filesSaved),
              static_cast<unsigned long long>(counters.bytesSaved),
              static_cast<unsigned long long>(counters.foldersCreated), saveFolder.c_str(),
              static_cast<unsigned long long>(counters.Failed()),
              static_cast<unsigned long long>(counters.filesDamaged),
              static_cast<unsigned long long>(counters.sectorsLost),
              static_cast<unsigned long long>(counters.filesSkipped));
  if (counters.filesLeftOut != 0)
    std::fprintf(logStream, "Left out: %llu file(s) the options leave out (system files without --system-files, "
                            "streams with --no-streams)\n",
                 static_cast<unsigned long long>(counters.filesLeftOut));
  if (!scanDamage.empty()) std::fprintf(logStream, "Incomplete: %s; entries they held are missing\n", scanDamage.c_str());
  // A damaged file is saved, but not as it was: a script must not take the
  // run for a clean one.
  int status = result == 1 && counters.Failed() == 0 && counters.filesDamaged == 0 && scanDamage.empty() ? 0 : 1;
  // One volume: the report is written before the summary, whose status
  // then counts it too (with --volume all, after the last volume).
  if (!options.volume.all && WriteReport(options, imagePath, report) != 0) status = 1;
  if (options.json) {
    RecoverCounts summary;
    summary.out = saveFolder;
    summary.files = counters.filesSaved;
    summary.bytes = counters.bytesSaved;
    summary.folders = counters.foldersCreated;
    summary.failed = counters.Failed();
    summary.damaged = counters.filesDamaged;
    summary.unreadableSectors = counters.sectorsLost;
    summary.skipped = counters.filesSkipped;
    summary.leftOut = counters.filesLeftOut;
    summary.scanUnreadableSectors = disk->unreadableSectors.load();
    summary.scanDamageReports = disk->damageReports.load();
    summary.completed = result == 1;
    PrintRecoverSummary(context, options.volume.all, summary, status);
  }
  return status;
}

int RunRecover(const RecoverOptions& options) {
  if (options.out.empty()) {
    std::fprintf(stderr, "zarorura-cli: --out names no folder\n");
    return kExitBadInput;
  }
  std::vector<long> volumes;
  std::string imagePath = options.source;
  if (options.treeInfo.empty()) {
    if (options.source.empty() || (options.volume.index < 0 && !options.volume.all && options.scan != ScanMode::Raw)) {
      std::fprintf(stderr, "zarorura-cli: recover needs SOURCE and --volume, or --tree-info FILE\n");
      return kExitBadInput;
    }
    // Before the scan, which can take hours: a folder that cannot take
    // the files, or one on the source, is refused before anything is read.
    if (!CheckSourceOrReport(options.source)) return kExitBadInput;
    if (CheckOutputOrReport(options.source, options.out, options.allowSameDevice) != 0) return kExitBadInput;
    if (CheckReportFileOrReport(options.source, options.dfxml, options.allowSameDevice) != 0) return kExitBadInput;
    if (options.volume.all) {
      volumes = ListableVolumes(options.source);
      if (volumes.empty()) return kExitBadInput;
    }
  }
  std::vector<DfxmlFile> report;
  int status = 0;
  if (!options.volume.all) {
    status = RecoverVolume(options, options.volume.index, kTopFolderName, report, imagePath);
    if (status == kExitBadInput) return status;
  } else {
    // One folder per volume, "<index>-<kind>"; every volume is saved
    // whatever an earlier one met, and the status is the worst of theirs.
    uint64_t saved = 0, notClean = 0;
    for (long index : volumes) {
      if (Interrupted()) break;
      const int one = RecoverVolume(options, index, VolumeFolderName(options.source, index), report, imagePath);
      ++saved;
      if (one != 0) ++notClean;
      status = std::max(status, one == kExitBadInput ? 1 : one);
    }
    if (Interrupted()) status = std::max(status, 1);
    if (WriteReport(options, imagePath, report) != 0) status = std::max(status, 1);
    if (options.json) PrintAllVolumesSummary("recover", options.source, saved, notClean, status);
  }
  return status;
}

}  // namespace

void AddRecoverCommand(CLI::App& app) {
  auto options = std::make_shared<RecoverOptions>();
  CLI::App* command = app.add_subcommand(
      "recover", "Scan a volume (or load a saved tree) and save its files into a folder");
  command->add_option("SOURCE", options->source, "Block device or disk-image file");
  AddVolumeOption(command, options->volume, /*allowAll=*/true);
  AddScanOption(command, options->scan);
  AddCodePageOption(command, options->codePage);
  AddTypesOption(command, options->types);
  command
      ->add_option("--out", options->out,
                   "Folder to save into (created when missing); the files go into its folder \"recovered\", or "
                   "with --volume all into one folder per volume, \"<index>-<kind>\" (\"0-xfs\", \"2-ntfs\")")
      ->required();
  command->add_option("--select", options->select,
                      "A file or folder to save, by its path as `list` prints it (repeatable); default: Root");
  command->add_option("--on-clash", options->onClash,
                      "When a name exists: ask (on the terminal; skip without one), rename-all, skip-all")
      ->check(CLI::IsMember({"ask", "rename-all", "skip-all"}));
  command->add_option("--tree-info", options->treeInfo,
                      "Recover from tree information saved by `list --save-tree` (reopens its source)");
  command->add_flag("--json", options->json,
                    "Print JSON lines: one \"saved\" record per file written, then a \"summary\" (the process log "
                    "goes to stderr)");
  AddHashOption(command, options->hash);
  command->add_option("--dfxml", options->dfxml,
                      "Write a DFXML report of the saved files (names, sizes, times, byte runs on the source, "
                      "SHA-256) to FILE")
      ->type_name("FILE");
  AddProgressOption(command);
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
      "Output: the process log and the summary on stdout (with --hash a \"DIGEST  PATH\" line per saved file "
      "before the summary, as sha256sum and md5sum print), error lines on stderr; with --json the records on "
      "stdout, everything else on stderr. A reader of stdout that "
      "goes away (| head) does not stop or fail the save.");
  command->callback([options] {
    if (options->json) BeginJsonRun("recover", options->source.empty() ? options->treeInfo : options->source);
    exitStatus = RunRecover(*options);
  });
}

}  // namespace cli
