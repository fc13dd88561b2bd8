// zarorura-cli list SOURCE --volume INDEX [--json] [--save-tree FILE]
// zarorura-cli list SOURCE [--volume INDEX] --scan raw [--types EXT,...] [--json]
// zarorura-cli list --tree-info FILE [--json]
#include <unistd.h>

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
#include "cli/json.h"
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

struct ListOptions {
  std::string source;
  long volume = -1;
  bool json = false;
  std::string saveTree;
  std::string treeInfo;
  ScanMode scan = ScanMode::Normal;
  uint16_t codePage = 437;
  std::string types;
};

// JSON text of raw name bytes: valid UTF-8 stays as it is, any other byte
// becomes the Latin-1 character of its value.
std::string JsonBytes(const std::string& bytes) {
  std::string valid;
  for (size_t i = 0; i < bytes.size();) {
    const unsigned char c = static_cast<unsigned char>(bytes[i]);
    size_t length = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    bool ok = length > 0 && i + length <= bytes.size();
    for (size_t k = 1; ok && k < length; ++k) ok = (static_cast<unsigned char>(bytes[i + k]) & 0xC0) == 0x80;
    if (ok && length == 2) ok = c >= 0xC2;  // no overlong forms
    if (ok) {
      valid.append(bytes, i, length);
      i += length;
    } else {
      valid += static_cast<char>(0xC0 | c >> 6);
      valid += static_cast<char>(0x80 | (c & 0x3F));
      ++i;
    }
  }
  return JsonString(valid);
}

bool ValidUtf8(const std::string& bytes) {
  for (size_t i = 0; i < bytes.size();) {
    const unsigned char c = static_cast<unsigned char>(bytes[i]);
    size_t length = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    bool ok = length > 0 && i + length <= bytes.size();
    for (size_t k = 1; ok && k < length; ++k) ok = (static_cast<unsigned char>(bytes[i + k]) & 0xC0) == 0x80;
    if (ok && length == 2) ok = c >= 0xC2;
    if (!ok) return false;
    i += length;
  }
  return true;
}

// `"key": text`, and for bytes that are not UTF-8 also `"key_hex": "..."`
// with the exact bytes (the text shows each such byte as its Latin-1
// character, which cannot be told from a real one).
void AppendBytesKey(std::string& line, std::string_view key, const std::string& bytes) {
  line += '"';
  line += key;
  line += "\": ";
  line += JsonBytes(bytes);
  if (ValidUtf8(bytes)) return;
  static const char kHex[] = "0123456789abcdef";
  line += ", \"";
  line += key;
  line += "_hex\": \"";
  for (unsigned char c : bytes) {
    line += kHex[c >> 4];
    line += kHex[c & 15];
  }
  line += '"';
}

// The target of a symbolic link, read from the source when there is one.
using LinkTargetReader = std::function<bool(uint64_t record, std::string& target)>;

// Entries listed together mostly share their time to the second, so the
// last text is kept.
class DateText {
 public:
  const char* operator()(uint32_t seconds) {
    if (!valid_ || seconds != seconds_) {
      const time_t t = static_cast<int32_t>(seconds);
      struct tm parts {};
      gmtime_r(&t, &parts);
      std::strftime(text_, sizeof text_, "%Y-%m-%d %H:%M:%S", &parts);
      seconds_ = seconds;
      valid_ = true;
    }
    return text_;
  }

 private:
  uint32_t seconds_ = 0;
  bool valid_ = false;
  char text_[32] = {};
};

void AppendNumber(std::string& line, int64_t value) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  line.append(digits, end);
}

// One line per entry, assembled by hand: this runs hundreds of thousands of
// times.
void AppendEntry(std::string& line, const NodeRecord& record, const std::string& path, bool json, DateText& date,
                 const LinkTargetReader& readTarget) {
  using namespace std::string_view_literals;
  const bool folder = (record.flags & NodeFlags::kFolder) != 0;
  const bool link = !folder && (record.flags & NodeFlags::kSymlink) != 0;
  if (json) {
    line += "{"sv;
    AppendBytesKey(line, "path", path);
    if (link) {
      line += ", \"type\": \"symlink\""sv;
      std::string target;
      if (readTarget && readTarget(record.index, target)) {
        line += ", "sv;
        AppendBytesKey(line, "target", target);
      }
      line += ", \"size\": "sv;
    } else {
      line += folder ? ", \"type\": \"dir\", \"size\": "sv
              : (record.flags & NodeFlags::kStream) ? ", \"type\": \"stream\", \"size\": "sv
                                                    : ", \"type\": \"file\", \"size\": "sv;
    }
    char digits[24];
    line.append(digits, std::to_chars(digits, digits + sizeof digits, record.size).ptr);
    line += ", \"mtime\": "sv;
    AppendNumber(line, static_cast<int32_t>(record.modificationTime));
    line += ", \"ctime\": "sv;
    AppendNumber(line, static_cast<int32_t>(record.creationTime));
    if (record.flags & NodeFlags::kLive) {
      line += ", \"live\": true, \"id\": "sv;
    } else {
      // A deleted entry: whether its size was read or estimated, and whether
      // part of its data now belongs to something else.
      line += ", \"live\": false"sv;
      line += (record.flags & NodeFlags::kSizeEstimated) ? ", \"exact\": false"sv : ", \"exact\": true"sv;
      line += (record.flags & NodeFlags::kConditionPartial) ? ", \"overwritten\": true"sv : ", \"overwritten\": false"sv;
      line += ", \"id\": "sv;
    }
    line.append(digits, std::to_chars(digits, digits + sizeof digits, record.id).ptr);
    line += ", \"record\": "sv;
    AppendNumber(line, static_cast<uint32_t>(record.index));
    line += "}\n"sv;
  } else {
    // The columns of printf("%-4s %14llu  %s  %s\n").
    line += folder ? "dir  "sv : link ? "link "sv : "file "sv;
    char digits[24];
    const size_t length = std::to_chars(digits, digits + sizeof digits, record.size).ptr - digits;
    if (length < 14) line.append(14 - length, ' ');
    line.append(digits, length);
    line += "  "sv;
    line += date(record.modificationTime);
    line += "  "sv;
    line += path;
    line += '\n';
  }
}

// Prints every entry below the two top folders. Each folder's entries come
// first, then its subfolders in order; only the pending folders are held,
// each as a link to its parent, so memory follows the number of folders.
void PrintTree(CNodeStore& store, bool json, NameForm form, const LinkTargetReader& readTarget = {}) {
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
  DateText date;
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
      AppendEntry(line, record, path, json, date, readTarget);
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
  PrintTree(*loaded->store, options.json, zr::NameFormOf(*loaded));
  std::fflush(stdout);
  std::fprintf(stderr, "Tree of %s: %llu files, %llu folders, %llu bytes\n", loaded->DevicePath().c_str(),
               static_cast<unsigned long long>(loaded->Totals().files),
               static_cast<unsigned long long>(loaded->Totals().folders),
               static_cast<unsigned long long>(loaded->Totals().bytes));
  loaded->store->CloseStore();
  return Interrupted() ? 1 : 0;
}

int RunList(const ListOptions& options) {
  if (!options.treeInfo.empty()) {
    if (!options.source.empty() || options.volume >= 0 || !options.saveTree.empty()) {
      std::fprintf(stderr, "zarorura-cli: --tree-info lists a saved tree; give no SOURCE, --volume or --save-tree\n");
      return kExitBadInput;
    }
    return RunListTreeInfo(options);
  }
  if (options.source.empty() || (options.volume < 0 && options.scan != ScanMode::Raw)) {
    std::fprintf(stderr, "zarorura-cli: list needs SOURCE and --volume, or --tree-info FILE\n");
    return kExitBadInput;
  }
  CDiskController disk;
  TempStoreFolder folder;
  std::unique_ptr<MessageSink> progress = MakeStderrProgress(disk);
  disk.sink = progress.get();
  disk.dosCodePage = options.codePage;
  const int status = ScanVolume(options.source, options.volume, disk, folder, options.scan, options.types);
  if (status != 0) {
    ReleaseInterrupt();
    return status;
  }
  // Structures that could not be read may have held entries: the listing
  // is not the whole volume, and the exit status says so.
  const bool damaged = !ScanDamage(disk).empty();
  PrintTree(*disk.store, options.json, zr::NameFormOf(disk), [&disk](uint64_t index, std::string& target) {
    std::unique_ptr<CFileNode> node = disk.store->GetfileInfo(index);
    if (!node || node->size == 0 || node->size >= 4096) return false;
    if (!disk.IsOpen()) disk.ReopenSource(zr::OpenMode::Buffered);
    MemoryOutput bytes;
    CopyReport report;
    const uint32_t running = disk.Running.exchange(1);  // the copy stops when it is down
    const bool read = node->Copy(bytes, report) != 0 && report.Clean();
    disk.Running = running;
    target.assign(bytes.bytes.begin(), bytes.bytes.end());
    return read;
  });
  std::fflush(stdout);
  if (options.volume < 0)
    std::fprintf(stderr, "Whole source: ");
  else
    std::fprintf(stderr, "Volume %ld: ", options.volume);
  std::fprintf(stderr, "%llu files, %llu folders, %llu bytes\n",
               static_cast<unsigned long long>(disk.Totals().files), static_cast<unsigned long long>(disk.Totals().folders),
               static_cast<unsigned long long>(disk.Totals().bytes));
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
  return Interrupted() || damaged ? 1 : saved;
}

}  // namespace

void AddListCommand(CLI::App& app) {
  auto options = std::make_shared<ListOptions>();
  CLI::App* command = app.add_subcommand("list", "Scan a volume and print every entry of its folder tree");
  command->add_option("SOURCE", options->source, "Block device or disk-image file");
  command->add_option("--volume", options->volume, "Volume index as printed by `volumes`");
  AddScanOption(command, options->scan);
  AddCodePageOption(command, options->codePage);
  AddTypesOption(command, options->types);
  command->add_flag("--json", options->json, "Print one JSON object per line");
  command->add_option("--save-tree", options->saveTree,
                      "After the scan, save the tree information to FILE (\".hmt\" is appended when missing)");
  command->add_option("--tree-info", options->treeInfo, "List saved tree information instead of scanning");
  command->callback([options] { exitStatus = RunList(*options); });
}

}  // namespace cli
