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
  std::string types;
};

// The selected paths as the views would mark them: each path's folders
// partly marked down to the entry itself, which is marked whole.
class Selection {
 public:
  explicit Selection(CNodeStore& store) : store_(store) { marks_.push_back({}); }

  // False (with the path named) when a path names no entry.
  bool Add(const std::string& path) {
    std::vector<std::string> parts;
    for (size_t start = 0; start <= path.size();) {
      size_t slash = path.find('/', start);
      if (slash == std::string::npos) slash = path.size();
      if (slash > start) parts.push_back(path.substr(start, slash - start));
      start = slash + 1;
    }
    if (parts.empty()) return false;
    size_t at = 0;
    uint32_t block = 0;  // the top-level block lists "Root" and "Lost Folders"
    for (const std::string& part : parts) {
      if (marks_[at].whole) return true;  // already inside a whole folder
      std::vector<uint64_t> children;
      store_.ReadChildIndices(block, children);
      std::unique_ptr<CFileNode> found;
      uint64_t foundIndex = 0;
      for (uint64_t index : children) {
        auto node = store_.GetfileInfo(index);
        if (node && NameForLinux(node->name, store_.Names()) == part) {
          found = std::move(node);
          foundIndex = index;
          break;
        }
      }
      if (!found) return false;
      size_t next = 0;
      for (size_t child : marks_[at].children)
        if (marks_[child].index == foundIndex) next = child;
      if (next == 0) {
        marks_.push_back({foundIndex, found->IsFolder(), false, {}});
        next = marks_.size() - 1;
        marks_[at].children.push_back(next);
      }
      at = next;
      block = found->firstChildBlock;
    }
    marks_[at].whole = true;
    marks_[at].children.clear();
    return true;
  }

  MarkedList List() const {
    MarkedList list;
    Emit(0, list);
    return list;
  }

 private:
  struct Mark {
    uint64_t index = 0;
    bool folder = false;
    bool whole = false;
    std::vector<size_t> children;
  };

  void Emit(size_t at, MarkedList& list) const {
    for (size_t child : marks_[at].children) {
      const Mark& mark = marks_[child];
      list.push_back(mark.index);
      if (mark.whole) {
        if (mark.folder) list.push_back(WholeFolder);
      } else {
        Emit(child, list);
        list.push_back(EndOfFolder);
      }
    }
  }

  CNodeStore& store_;
  std::vector<Mark> marks_;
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
    const int status = ScanVolume(options.source, options.volume, *disk, folder, options.scan, options.types);
    if (status != 0) {
      ReleaseInterrupt();
      return status;
    }
  }
  // Sectors the scan could not read may have held entries that are missing
  // from what is saved: the run is not a clean one.
  const std::string scanDamage = ScanDamage(*disk);

  Selection selection(*disk->store);
  std::vector<std::string> select = options.select;
  // Files that no folder names (found in the inode tables, under "Lost
  // Folders") are as much the volume's as those under Root: without a
  // selection both are saved, each in its own folder.
  if (select.empty() && TopFolderHasEntries(*disk->store, "Lost Folders")) {
    select = {"Root", "Lost Folders"};
    std::fprintf(stderr, "zarorura-cli: entries were found without a folder: saving \"#/Root\" and "
                         "\"#/Lost Folders\"\n");
  }
  for (const std::string& path : select) {
    if (!selection.Add(path)) {
      std::fprintf(stderr, "zarorura-cli: no entry %s (paths as `list` prints them, e.g. Root/folder/file)\n",
                   path.c_str());
      ReleaseInterrupt();
      return kExitBadInput;
    }
  }
  MarkedList marked = select.empty() ? MarkedList{node_store::kRootIndex, WholeFolder} : selection.List();
  // Both top folders are saved as folders of "#": a list that began with a
  // whole folder would save only that one, straight into "#"; a leading
  // marker with nothing before it is passed over by the walk.
  if (options.select.empty() && select.size() == 2) marked.insert(marked.begin(), WholeFolder);
  if (marked.size() > 2 && marked[1] == WholeFolder)
    std::fprintf(stderr, "zarorura-cli: the first selection is a whole folder: only it is saved, "
                         "its entries straight into \"#\"\n");

  std::error_code error;
  std::filesystem::create_directories(options.out, error);
  SaveCounters counters;
  // SaveWorker starts by setting Running: a stop that came before it
  // would be lost.
  if (Interrupted()) {
    ReleaseInterrupt();
    return 1;
  }
  const int result = SaveWorker(*disk, options.out, marked, &counters);
  ReleaseInterrupt();
  sink.reset();  // ends a progress line
  std::printf("%s: %llu files (%llu bytes), %llu folders saved to %s; %llu failed, %llu damaged "
              "(%llu unreadable sectors zero-filled), %llu skipped\n",
              result == 1 ? "Completed" : "Aborted", static_cast<unsigned long long>(counters.filesSaved),
              static_cast<unsigned long long>(counters.bytesSaved),
              static_cast<unsigned long long>(counters.foldersCreated), options.out.c_str(),
              static_cast<unsigned long long>(counters.filesFailed + counters.foldersFailed),
              static_cast<unsigned long long>(counters.filesDamaged),
              static_cast<unsigned long long>(counters.sectorsLost),
              static_cast<unsigned long long>(counters.filesSkipped));
  if (!scanDamage.empty()) std::printf("Incomplete: %s; entries they held are missing\n", scanDamage.c_str());
  // A damaged file is saved, but not as it was: a script must not take the
  // run for a clean one.
  return result == 1 && counters.filesFailed == 0 && counters.foldersFailed == 0 && counters.filesDamaged == 0 &&
                 scanDamage.empty()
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
  AddTypesOption(command, options->types);
  command->add_option("--out", options->out, "Folder to save into (created when missing)")->required();
  command->add_option("--select", options->select,
                      "A file or folder to save, by its path as `list` prints it (repeatable); default: Root");
  command->add_option("--on-clash", options->onClash,
                      "When a name exists: ask (on the terminal; skip without one), rename-all, skip-all")
      ->check(CLI::IsMember({"ask", "rename-all", "skip-all"}));
  command->add_option("--tree-info", options->treeInfo,
                      "Recover from tree information saved by `list --save-tree` (reopens its source)");
  command->footer(
      "Exit status: 0 when the walk completed and no file failed or was damaged (saved with unreadable "
      "sectors zero-filled), 1 when a file failed or was damaged, the scan met unreadable or damaged "
      "structures, or the save was stopped (a full "
      "destination stops it), 2 for bad input. Skipped existing names are not failures.");
  command->callback([options] { exitStatus = RunRecover(*options); });
}

}  // namespace cli
