// zarorura-cli list SOURCE --volume INDEX|all [--format text|json|bodyfile] [--hash sha256|md5] [--save-tree FILE]
// zarorura-cli list SOURCE [--volume INDEX] --scan raw [--types EXT,...] [--json]
// zarorura-cli list --tree-info FILE [--json]
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <functional>
#include <memory>
#include <cstdio>
#include <ctime>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "cli/commands.h"
#include "cli/file_hash.h"
#include "cli/json_records.h"
#include "cli/progress_line.h"
#include "cli/scan_volume.h"
#include "cli/source.h"
#include "engine/content_output.h"
#include "engine/copy_report.h"
#include "engine/disk_controller.h"
#include "engine/message_sink.h"
#include "engine/node_store.h"
#include "engine/reader_table.h"
#include "engine/scan_information.h"
#include "cli/log_sink.h"

namespace cli {
namespace {

enum class Format { Text, Json, Bodyfile };

struct ListOptions {
  std::string source;
  VolumeChoice volume;
  bool json = false;
  std::string format;
  HashKind hash = HashKind::None;
  std::string saveTree;
  std::string treeInfo;
  ScanMode scan = ScanMode::Normal;
  uint16_t codePage = 437;
  std::string types;
};

// The target of a symbolic link, read from the source when there is one.
using LinkTargetReader = std::function<bool(uint64_t record, std::string& target)>;

// Entries listed together mostly share their time to the second, so the
// last text is kept.
class DateText {
 public:
  const char* operator()(int64_t seconds) {
    if (!valid_ || seconds != seconds_) {
      const time_t t = static_cast<time_t>(seconds);
      struct tm parts {};
      gmtime_r(&t, &parts);
      std::strftime(text_, sizeof text_, "%Y-%m-%d %H:%M:%S", &parts);
      seconds_ = seconds;
      valid_ = true;
    }
    return text_;
  }

 private:
  int64_t seconds_ = 0;
  bool valid_ = false;
  char text_[32] = {};
};

void AppendNumber(std::string& line, int64_t value) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  line.append(digits, end);
}

// The digest of a file's content, read from the source (false when it
// could not be read whole).
using ContentHasher = std::function<bool(uint64_t record, std::string& hex)>;

// How each entry is printed, and what the listing counted.
struct EntryPrinter {
  Format format = Format::Text;
  RecordContext context;
  HashKind hash = HashKind::None;
  std::string bodyPrefix;  // before every bodyfile path ("" or "/0-xfs")
  LinkTargetReader readTarget;
  ContentHasher hashContent;
  bool perVolume = false;  // --volume all: each volume ends with a "volume_summary"
  DateText date;
  uint64_t entries = 0, deleted = 0, hashed = 0, hashFailed = 0;
  // Of hashFailed, the live files: a deleted file whose data is gone is
  // what its "overwritten" says, a live one that cannot be read is not.
  uint64_t hashFailedLive = 0;

  // One line per entry, assembled by hand: this runs hundreds of thousands
  // of times.
  void Append(std::string& line, const NodeRecord& record, const NodeTimes& times, const std::string& path);

 private:
  std::string Digest(const NodeRecord& record, bool file);
};

std::string EntryPrinter::Digest(const NodeRecord& record, bool file) {
  if (hash == HashKind::None || !file || !hashContent) return {};
  std::string hex;
  if (hashContent(record.index, hex)) {
    ++hashed;
    return hex;
  }
  ++hashFailed;
  if (record.flags & NodeFlags::kLive) ++hashFailedLive;
  return {};
}

// A path as the bodyfile gives it: from the volume root ("Root/a/b" is
// "/a/b"), the other top folders ("Lost Folders/...") beside it.
std::string BodyfilePath(const std::string& prefix, const std::string& path) {
  constexpr std::string_view kRoot = "Root";
  if (path.compare(0, kRoot.size(), kRoot) == 0 && (path.size() == kRoot.size() || path[kRoot.size()] == '/'))
    return prefix + (path.size() == kRoot.size() ? "/" : path.substr(kRoot.size()));
  return prefix + "/" + path;
}

// The bodyfile's fields are separated by '|': one in a name is written as
// TSK does for control characters, as '^'-escaped text would be
// ambiguous; a newline would end the record.
void AppendBodyfileName(std::string& line, const std::string& name) {
  for (char c : name) line += (c == '|' || c == '\n' || c == '\r') ? '?' : c;
}

void EntryPrinter::Append(std::string& line, const NodeRecord& record, const NodeTimes& times, const std::string& path) {
  using namespace std::string_view_literals;
  const bool folder = (record.flags & NodeFlags::kFolder) != 0;
  const bool link = !folder && (record.flags & NodeFlags::kSymlink) != 0;
  const bool live = (record.flags & NodeFlags::kLive) != 0;
  ++entries;
  if (!live) ++deleted;
  std::string target;
  const bool hasTarget = link && readTarget && format != Format::Text && readTarget(record.index, target);
  const std::string digest = Digest(record, !folder && !link);
  char digits[24];
  auto number = [&](uint64_t value) { line.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr); };
  switch (format) {
    case Format::Json: {
      JsonRecord entry(context);
      line += EntryRecordLine(entry, record, times, path, hasTarget ? &target : nullptr,
                              {hash == HashKind::None ? ""sv : std::string_view(HashName(hash)), digest});
      return;
    }
    case Format::Bodyfile: {
      // MD5|name|inode|mode_as_string|UID|GID|size|atime|mtime|ctime|crtime
      // The node store keeps neither permissions nor owners, nor the access
      // and change times: the mode gives the type alone, the rest is 0.
      line += hash == HashKind::Md5 && !digest.empty() ? std::string_view(digest) : "0"sv;
      line += '|';
      AppendBodyfileName(line, BodyfilePath(bodyPrefix, path));
      if (hasTarget) {
        line += " -> "sv;
        AppendBodyfileName(line, target);
      }
      if (!live) line += " (deleted)"sv;
      line += '|';
      number(record.id);
      line += folder ? "|d/d---------|0|0|"sv : link ? "|l/l---------|0|0|"sv : "|r/r---------|0|0|"sv;
      number(record.size);
      line += "|0|"sv;
      AppendNumber(line, times.modification.seconds);
      line += "|0|"sv;
      AppendNumber(line, times.creation.seconds);
      line += '\n';
      return;
    }
    case Format::Text:
      break;
  }
  // The columns of printf("%-4s %14llu  %s  [HASH  ]%s\n").
  line += folder ? "dir  "sv : link ? "link "sv : "file "sv;
  const size_t length = std::to_chars(digits, digits + sizeof digits, record.size).ptr - digits;
  if (length < 14) line.append(14 - length, ' ');
  line.append(digits, length);
  line += "  "sv;
  line += date(times.modification.seconds);
  line += "  "sv;
  if (hash != HashKind::None) {
    if (digest.empty()) line.append(hash == HashKind::Md5 ? 32 : 64, '-'); else line += digest;
    line += "  "sv;
  }
  line += path;
  line += '\n';
}

// Prints every entry below the two top folders. Each folder's entries come
// first, then its subfolders in order; only the pending folders are held,
// each as a link to its parent, so memory follows the number of folders.
void PrintTree(CNodeStore& store, EntryPrinter& printer, NameForm form) {
  struct Folder {
    std::string name;
    int64_t parent;  // index into `folders`, -1 for a top folder
    uint32_t childBlock;
  };
  std::vector<Folder> folders;
  std::vector<int64_t> pending;
  std::vector<uint64_t> top;
  NodeRecord record;
  std::u16string name;
  store.ReadChildIndices(0, top);
  for (auto it = top.rbegin(); it != top.rend(); ++it) {
    if (!store.ReadRecord(*it, record) || !store.ReadName(record, name)) continue;
    folders.push_back({NameForLinux(name, form), -1, record.childBlock});
    pending.push_back(static_cast<int64_t>(folders.size() - 1));
  }
  // Hundreds of thousands of short lines into a file or pipe: fewer, larger
  // writes. A terminal keeps its line buffering.
  static char outputBuffer[1 << 18];
  if (!isatty(fileno(stdout))) std::setvbuf(stdout, outputBuffer, _IOFBF, sizeof outputBuffer);
  std::unordered_set<uint32_t> entered;  // child chains already listed
  std::vector<uint64_t> children;
  std::vector<int64_t> found;
  std::string path;
  std::string line;
  // A reader of stdout that went away (| head) ends the listing.
  while (!pending.empty() && !Interrupted() && !std::ferror(stdout)) {
    const int64_t at = pending.back();
    pending.pop_back();
    if (!entered.insert(folders[at].childBlock).second) continue;
    path.clear();
    for (int64_t up = at; up >= 0; up = folders[up].parent) path.insert(0, folders[up].name + "/");
    const size_t folderPath = path.size();
    children.clear();
    store.ReadChildIndices(folders[at].childBlock, children);
    found.clear();
    line.clear();
    for (uint64_t index : children) {
      if (!store.ReadRecord(index, record) || !store.ReadName(record, name)) continue;
      path.resize(folderPath);
      AppendNameForLinux(path, name, form);
      printer.Append(line, record, store.ReadTimes(record), path);
      if (line.size() >= 65536) {
        std::fwrite(line.data(), 1, line.size(), stdout);
        line.clear();
      }
      if (record.flags & NodeFlags::kFolder) {
        folders.push_back({path.substr(folderPath), at, record.childBlock});
        found.push_back(static_cast<int64_t>(folders.size() - 1));
      }
    }
    std::fwrite(line.data(), 1, line.size(), stdout);
    pending.insert(pending.end(), found.rbegin(), found.rend());
  }
}

Format FormatOf(const ListOptions& options) {
  if (options.json || options.format == "json") return Format::Json;
  return options.format == "bodyfile" ? Format::Bodyfile : Format::Text;
}

// The "summary" record of one listed volume (or tree file).
void PrintSummary(const EntryPrinter& printer, const CDiskController& disk, int status) {
  ListCounts counts;
  counts.entries = printer.entries;
  counts.deleted = printer.deleted;
  counts.files = disk.Totals().files;
  counts.folders = disk.Totals().folders;
  counts.bytes = disk.Totals().bytes;
  counts.unreadableSectors = disk.unreadableSectors.load();
  counts.damageReports = disk.damageReports.load();
  counts.hashed = printer.hash != HashKind::None;
  counts.filesHashed = printer.hashed;
  counts.hashFailed = printer.hashFailed;
  PrintListSummary(printer.context, printer.perVolume, counts, status);
}

// Reads a file's content to hash it; false when it could not be read whole.
bool HashContent(CDiskController& disk, HashKind kind, uint64_t index, std::string& hex) {
  std::unique_ptr<CFileNode> node = disk.store->GetfileInfo(index);
  if (!node || node->IsFolder()) return false;
  if (!disk.IsOpen()) disk.ReopenSource(zr::OpenMode::Buffered);
  FileHash hash(kind);
  HashingOutput output(hash, nullptr);
  CopyReport report;
  const uint32_t running = disk.Running.exchange(1);  // the copy stops when it is down
  const bool read = node->Copy(output, report) != 0 && report.Clean();
  disk.Running = running;
  if (Interrupted()) disk.Running = 0;
  hex = hash.Hex();
  return read;
}

// Lists a saved tree without reading any disk.
int RunListTreeInfo(const ListOptions& options) {
  TempStoreFolder folder;
  if (!folder.ok()) return kExitBadInput;
  CDiskController disk;
  PrintingSink log(disk, stderr);
  disk.sink = &log;
  disk.storeFolder = folder.path();
  StopOnInterrupt(nullptr);  // the listing polls Interrupted()
  auto loaded = LoadScanInformation(disk, options.treeInfo, true, /*openSource=*/false);
  if (!loaded) return kExitBadInput;
  if (Interrupted()) return 1;
  EntryPrinter printer;
  printer.format = FormatOf(options);
  printer.context = {loaded->DevicePath(), loaded->currentIndex};
  PrintTree(*loaded->store, printer, zr::NameFormOf(*loaded));
  std::fflush(stdout);
  std::fprintf(stderr, "Tree of %s: %llu files, %llu folders, %llu bytes\n", loaded->DevicePath().c_str(),
               static_cast<unsigned long long>(loaded->Totals().files),
               static_cast<unsigned long long>(loaded->Totals().folders),
               static_cast<unsigned long long>(loaded->Totals().bytes));
  const int status = Interrupted() ? 1 : 0;
  if (printer.format == Format::Json) PrintSummary(printer, *loaded, status);
  loaded->store->CloseStore();
  return status;
}

// Scans and lists one volume (index -1: the whole source, raw).
int ListVolume(const ListOptions& options, long index, const std::string& bodyPrefix) {
  CDiskController disk;
  TempStoreFolder folder;
  std::unique_ptr<MessageSink> progress = MakeStderrProgress(disk);
  disk.sink = progress.get();
  disk.dosCodePage = options.codePage;
  const int status = ScanVolume(options.source, index, disk, folder, options.scan, options.types);
  progress = MakeStderrDamageLog(disk);  // ends the progress line
  disk.sink = progress.get();
  if (status != 0) {
    ReleaseInterrupt();
    return status;
  }
  // Structures that could not be read may have held entries: the listing
  // is not the whole volume, and the exit status says so.
  const bool damaged = !ScanDamage(disk).empty();
  EntryPrinter printer;
  printer.format = FormatOf(options);
  printer.context = {options.source, index};
  printer.hash = options.hash;
  printer.bodyPrefix = bodyPrefix;
  printer.perVolume = options.volume.all;
  printer.readTarget = [&disk](uint64_t record, std::string& target) {
    std::unique_ptr<CFileNode> node = disk.store->GetfileInfo(record);
    if (!node || node->size == 0 || node->size >= 4096) return false;
    if (!disk.IsOpen()) disk.ReopenSource(zr::OpenMode::Buffered);
    MemoryOutput bytes;
    CopyReport report;
    const uint32_t running = disk.Running.exchange(1);  // the copy stops when it is down
    const bool read = node->Copy(bytes, report) != 0 && report.Clean();
    disk.Running = running;
    target.assign(bytes.bytes.begin(), bytes.bytes.end());
    return read;
  };
  if (options.hash != HashKind::None)
    printer.hashContent = [&disk, &options](uint64_t record, std::string& hex) {
      return HashContent(disk, options.hash, record, hex);
    };
  PrintTree(*disk.store, printer, zr::NameFormOf(disk));
  std::fflush(stdout);
  if (index < 0)
    std::fprintf(stderr, "Whole source: ");
  else
    std::fprintf(stderr, "Volume %ld: ", index);
  std::fprintf(stderr, "%llu files, %llu folders, %llu bytes\n",
               static_cast<unsigned long long>(disk.Totals().files), static_cast<unsigned long long>(disk.Totals().folders),
               static_cast<unsigned long long>(disk.Totals().bytes));
  if (printer.hashFailed != 0)
    std::fprintf(stderr, "zarorura-cli: %llu file(s) (%llu of them live) could not be read whole to hash them\n",
                 static_cast<unsigned long long>(printer.hashFailed),
                 static_cast<unsigned long long>(printer.hashFailedLive));
  int saved = 0;
  if (!options.saveTree.empty() && !Interrupted()) {
    PrintingSink log(disk, stderr);
    disk.sink = &log;
    const std::string path = ScanInformationPath(options.saveTree, true);
    saved = SaveScanInformation(disk, path, true) ? 0 : 1;
    disk.sink = progress.get();
  }
  disk.store->CloseStore();
  ReleaseInterrupt();
  const int result = Interrupted() || damaged || printer.hashFailedLive != 0 ? 1 : saved;
  if (printer.format == Format::Json) PrintSummary(printer, disk, result);
  return result;
}

int RunList(const ListOptions& options) {
  if (!options.treeInfo.empty()) {
    if (!options.source.empty() || options.volume.index >= 0 || options.volume.all || !options.saveTree.empty() ||
        options.hash != HashKind::None) {
      std::fprintf(stderr,
                   "zarorura-cli: --tree-info lists a saved tree; give no SOURCE, --volume, --save-tree or --hash\n");
      return kExitBadInput;
    }
    return RunListTreeInfo(options);
  }
  if (options.source.empty() || (options.volume.index < 0 && !options.volume.all && options.scan != ScanMode::Raw)) {
    std::fprintf(stderr, "zarorura-cli: list needs SOURCE and --volume, or --tree-info FILE\n");
    return kExitBadInput;
  }
  if (options.json && !options.format.empty() && options.format != "json") {
    std::fprintf(stderr, "zarorura-cli: --json and --format %s ask for two forms\n", options.format.c_str());
    return kExitBadInput;
  }
  if (!options.volume.all) return ListVolume(options, options.volume.index, "");
  if (!options.saveTree.empty()) {
    std::fprintf(stderr, "zarorura-cli: --save-tree saves one volume's tree; give --volume INDEX\n");
    return kExitBadInput;
  }
  if (!CheckSourceOrReport(options.source)) return kExitBadInput;
  const std::vector<long> volumes = ListableVolumes(options.source);
  if (volumes.empty()) return kExitBadInput;
  // Every volume is listed, whatever an earlier one met; the status is the
  // worst of theirs.
  int worst = 0;
  uint64_t listed = 0, notClean = 0;
  for (long index : volumes) {
    if (Interrupted()) break;
    const int status = ListVolume(options, index, "/" + VolumeFolderName(options.source, index));
    ++listed;
    if (status != 0) ++notClean;
    worst = std::max(worst, status == kExitBadInput ? 1 : status);
  }
  if (Interrupted()) worst = 1;
  if (FormatOf(options) == Format::Json) PrintAllVolumesSummary("list", options.source, listed, notClean, worst);
  return worst;
}

}  // namespace

void AddListCommand(CLI::App& app) {
  auto options = std::make_shared<ListOptions>();
  CLI::App* command = app.add_subcommand("list", "Scan a volume and print every entry of its folder tree");
  command->add_option("SOURCE", options->source, "Block device or disk-image file");
  AddVolumeOption(command, options->volume, /*allowAll=*/true);
  AddScanOption(command, options->scan);
  AddCodePageOption(command, options->codePage);
  AddTypesOption(command, options->types);
  command->add_flag("--json", options->json, "Print JSON lines (the same as --format json)");
  command
      ->add_option("--format", options->format,
                   "text (default), json (one \"file\"/\"dir\"/\"symlink\"/\"stream\" record per entry, then a "
                   "\"summary\") or bodyfile (TSK 3 bodyfile for mactime)")
      ->check(CLI::IsMember({"text", "json", "bodyfile"}));
  AddHashOption(command, options->hash);
  AddProgressOption(command);
  command->add_option("--save-tree", options->saveTree,
                      "After the scan, save the tree information to FILE (\".hmt\" is appended when missing)");
  command->add_option("--tree-info", options->treeInfo, "List saved tree information instead of scanning");
  command->footer(
      "Exit status: 0 when the volume was listed whole, 1 when its scan met unreadable or damaged structures, a "
      "live file could not be read to hash it, or the listing was stopped, 2 for bad input, 130/143 when stopped by "
      "SIGINT/SIGTERM. With --volume all every volume a reader lists is listed in turn (in a bodyfile under "
      "\"/<index>-<kind>\"); the status is the worst of theirs.");
  command->callback([options] {
    if ((options->json || options->format == "json")) BeginJsonRun("list", options->source.empty() ? options->treeInfo : options->source);
    exitStatus = RunList(*options);
  });
}

}  // namespace cli
