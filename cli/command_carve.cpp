// zarorura-cli carve SOURCE --out DIR [--exact-out] [--types EXT,...] [--category NAME]
//                    [--max-size N[KB|MB|GB]] [--zip] [--json] [--hash sha256|md5] [--dfxml FILE]
// Scans the whole source for the catalogue's file types, prints what was
// found and saves every find into DIR the way Zediziz saves.
#include <csignal>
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
#include "cli/scan_volume.h"
#include "cli/source.h"
#include "platform/sector_device.h"
#include "platform/win32_error.h"
#include "zediziz/engine/disk_scan.h"
#include "zediziz/engine/save_tree.h"

namespace cli {
namespace {

// Scans a disk or image for chosen file types, saves the finds and reports on them.
// AddCarveCommand binds the command line to one options object, and RunCarve works through it in a
// fixed order: settings and destination are checked, the source is scanned into a tree, the tree
// is saved, and saved files are read back for digests. ProgressPrinter serves both scanner and
// saver and records where finds went. Later steps look finds up there by node pointer, so the tree
// must outlive them. A signal clears the run flag of the stage that interruptFlag points at.
struct CarveOptions {
  std::string source;
  std::string out;
  std::vector<std::string> types;
  std::string category;
  // Kept as typed; RunCarve parses it, so a bad value gets its own message and kExitBadInput.
  // Empty means that no limit was given.
  std::string maxSize;
  std::string catalogue;
  bool zip = false;
  bool json = false;
  bool allowSameDevice = false;
  bool exactOut = false;
  HashKind hash = HashKind::None;
  std::string dfxml;
};

// Points at the run flag of the stage in progress, or is null when there is nothing to stop. It is
// volatile because the signal handler reads it while RunCarve changes it.
std::atomic<uint32_t>* volatile interruptFlag = nullptr;
void OnInterrupt(int signal) {
  NoteInterrupt(signal);
  // The pointer is read once into a local, so the null test and the store see the same value even
  // if RunCarve changes it in between.
  if (auto* flag = interruptFlag) flag->store(0);
}

// "1", "1KB", "20MB", "2 GB": the number times the unit (bytes without one).
bool ParseMaxSize(const std::string& text, uint64_t& bytes) {
  size_t i = 0;
  uint64_t number = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
    number = number * 10 + static_cast<uint64_t>(text[i] - '0');
    // Testing after each digit keeps number far below overflow however long the text is, and the
    // largest product, 2^32 times 2^30, still fits in 64 bits.
    if (number > (1ull << 32)) return false;
    ++i;
  }
  // Text without a leading digit, such as "MB" or "-5", is refused here.
  if (i == 0) return false;
  while (i < text.size() && text[i] == ' ') ++i;
  // The unit is the whole rest of the text, so "1.5MB" fails with the unit ".5MB", and a space
  // after the unit fails too. "2 GB" gives 2 * 1073741824 = 2147483648.
  const std::string unit = text.substr(i);
  uint64_t multiplier = 1;
  if (zz::EqualsIgnoreCase(unit, "KB")) multiplier = 1024;
  else if (zz::EqualsIgnoreCase(unit, "MB")) multiplier = 1048576;
  else if (zz::EqualsIgnoreCase(unit, "GB")) multiplier = 1073741824;
  else if (!unit.empty() && !zz::EqualsIgnoreCase(unit, "B")) return false;
  bytes = number * multiplier;
  // Zero is refused, and so is anything above 4294967296: "4GB" just passes, while "5GB" gives
  // 5368709120 and fails.
  return bytes >= 1 && bytes <= (1ull << 32);
}

// Receives the callbacks of both the scanner and the saver. Progress and messages share one
// terminal line, so a message clears that line before it is printed.
class ProgressPrinter final : public zz::CarveSink {
 public:
  explicit ProgressPrinter(uint32_t sectorSize) : sectorSize_(sectorSize) {}
  void ScanPosition(uint64_t sector, uint64_t total) override {
    line_.Phase("scan", true);
    // A position beyond the end is held at total, so the line does not pass 100 percent. Sectors
    // become bytes here because the line counts in bytes, as the save phase does.
    line_.Update(std::min(sector, total) * sectorSize_, total * sectorSize_);
  }
  void SaveProgress(uint64_t written, uint64_t total) override {
    line_.Phase("save", false);
    line_.Update(written, total);
  }
  void Message(const std::string& text, const std::string& title) override {
    line_.Clear();
    std::fprintf(stderr, "%s%s%s\n", title.c_str(), title.empty() ? "" : ": ", text.c_str());
  }
  void FileSaved(const zz::FoundNode* node, const std::string& path) override {
    // Relative to --out; "./" when the finds go into it directly.
    saved[node] = path.compare(0, 2, "./") == 0 ? path.substr(2) : path;
  }
  void Clear() { line_.Clear(); }
  // Filled by FileSaved during the save and read by RunCarve afterwards. A find that has no entry
  // here was not saved.
  std::map<const zz::FoundNode*, std::string> saved;

 private:
  uint32_t sectorSize_;
  ProgressLine line_;
};

// The digest of a saved file, read back from the destination.
bool HashSavedFile(const std::string& path, HashKind kind, std::string& hex) {
  std::FILE* in = std::fopen(path.c_str(), "rb");
  if (!in) return false;
  FileHash hash(kind);
  std::vector<uint8_t> buffer(1 << 20);
  size_t got;
  while ((got = std::fread(buffer.data(), 1, buffer.size(), in)) != 0) hash.Update(buffer.data(), got);
  // fread returns 0 both at the end of the file and on a read error; ferror tells them apart and
  // must be asked before the file is closed.
  const bool ok = !std::ferror(in);
  std::fclose(in);
  hex = hash.Hex();
  return ok;
}

// Walks the tree with an explicit stack instead of recursion and gathers the nodes that are not
// folders. The pointers belong to the tree and are valid as long as its nodes are.
std::vector<const zz::FoundNode*> Files(const zz::FoundTree& tree) {
  std::vector<const zz::FoundNode*> files, stack{tree.Root()};
  while (!stack.empty()) {
    const zz::FoundNode* n = stack.back();
    stack.pop_back();
    if (!n->folder) files.push_back(n);
    for (const zz::FoundNode* c = n->firstChild; c; c = c->next) stack.push_back(c);
  }
  // The stack yields siblings in reverse, so the list is sorted by first sector, then by name for
  // finds that start at the same one. This reads extents[0], so a file node needs at least one
  // extent.
  std::sort(files.begin(), files.end(), [](const zz::FoundNode* a, const zz::FoundNode* b) {
    if (a->extents[0] != b->extents[0]) return a->extents[0] < b->extents[0];
    return a->name < b->name;
  });
  return files;
}

// Returns kExitBadInput for anything refused before the scan starts, otherwise 0 or 1. A stopped
// scan or a failed save does not end it early: what was found is still saved where possible, and
// listed.
int RunCarve(const CarveOptions& options) {
  std::list<zz::SignatureRecord> catalogue;
  const std::string cataloguePath = options.catalogue.empty() ? zz::FindCatalogue() : options.catalogue;
  if (!zz::LoadCatalogue(cataloguePath, catalogue) || catalogue.empty()) {
    std::fprintf(stderr, "Failed to retrieve signatures (%s)\n", cataloguePath.c_str());
    return kExitBadInput;
  }
  uint32_t maxSize = 0;  // without --max-size each type's default size applies
  if (!options.maxSize.empty()) {
    uint64_t bytes = 0;
    if (!ParseMaxSize(options.maxSize, bytes)) {
      std::fprintf(stderr, "Please provide value in range of1KB to 4GB.\n");
      return kExitBadInput;
    }
    // ParseMaxSize lets 4294967296 through, one more than uint32_t holds, so the value goes
    // through MaxSizeField and not a plain cast.
    maxSize = zz::MaxSizeField(bytes);
  }
  // With neither option the catalogue's own ticks stand; with either, the selection of each record
  // is overwritten below.
  if (!options.types.empty() || !options.category.empty()) {
    for (const std::string& type : options.types) {
      // A type must match at least one record, so a misspelt extension ends the run before a long
      // scan instead of being passed over.
      bool known = false;
      for (const auto& r : catalogue) known = known || zz::EqualsIgnoreCase(r.Extension(), type);
      if (!known) {
        std::fprintf(stderr, "Unknown file type \"%s\": no catalogue record has that extension\n", type.c_str());
        return kExitBadInput;
      }
    }
    for (auto& r : catalogue) {
      // Given together, the two options narrow each other: with types jpg and mp3 and category
      // Pictures, an mp3 record filed under Audio is switched off.
      bool on = options.category.empty() || zz::EqualsIgnoreCase(r.Category(), options.category);
      if (!options.types.empty()) {
        bool listed = false;
        for (const std::string& type : options.types) listed = listed || zz::EqualsIgnoreCase(r.Extension(), type);
        on = on && listed;
      }
      r.SetSelected(on);
    }
  }
  uint32_t selectedCount = 0;
  std::list<zz::SignatureRecord> selected = zz::CommitSelection(catalogue, maxSize, &selectedCount);
  // Also catches a category that no record has, and types that lie outside the chosen category,
  // since neither is reported above.
  if (selectedCount == 0) {
    std::fprintf(stderr, "No file types selected\n");
    return kExitBadInput;
  }

  if (options.zip && (options.hash != HashKind::None || !options.dfxml.empty())) {
    std::fprintf(stderr, "zarorura-cli: --hash and --dfxml describe saved files; with --zip they are in archives\n");
    return kExitBadInput;
  }
  // Saving comes after the whole disk is scanned, which can take hours: a
  // destination that cannot take the finds is reported before the scan.
  std::error_code folderError;
  // The overload with an error code does not throw; a path that cannot be examined simply counts
  // as no folder.
  if (!std::filesystem::is_directory(options.out, folderError)) {
    std::fprintf(stderr, "Invalid path to save data.\n");
    return kExitBadInput;
  }
  if (!CheckSourceOrReport(options.source)) return kExitBadInput;
  if (CheckSameDeviceOrReport(options.source, options.out, options.allowSameDevice) != 0) return kExitBadInput;
  if (CheckReportFileOrReport(options.source, options.dfxml, options.allowSameDevice) != 0) return kExitBadInput;

  uint32_t error = 0;
  int systemError = 0;
  std::string reason;
  std::unique_ptr<zr::SectorDevice> device =
      zr::OpenSectorDevice(options.source, zr::OpenMode::Buffered, error, &systemError, &reason);
  if (!device) {
    std::fprintf(stderr, "Cannot open %s: %s\n", options.source.c_str(),
                 reason.empty() ? std::strerror(systemError) : reason.c_str());
    return kExitBadInput;
  }
  progressContext = {options.source, -1};
  // The disk takes over the device, and scanner and saver both read through it, so device is empty
  // from here on.
  zz::CarveDisk disk(std::move(device));
  zz::FoundTree tree;
  ProgressPrinter printer(disk.SectorSize());
  zz::CarveScanner scanner(disk, tree, &printer);
  // The flag is set before the handlers are installed, so a signal caught by OnInterrupt during
  // the scan finds something to clear.
  interruptFlag = &scanner.Running;
  std::signal(SIGINT, OnInterrupt);
  std::signal(SIGTERM, OnInterrupt);
  std::fprintf(stderr, "Scanning %s for %u file type(s)\n", options.source.c_str(), selectedCount);
  const int scanned = scanner.Scan(std::move(selected));
  if (scanned) printer.ScanPosition(disk.TotalSectors(), disk.TotalSectors());  // the last block, whole
  printer.Clear();
  if (!scanned) std::fprintf(stderr, "Scanning stopped; saving what was found.\n");

  tree.CheckAll(true);
  zz::FoundSaver saver(disk, tree, &printer);
  // From here a signal stops the save instead of the scan. The two have separate flags, so
  // interrupting the scan does not by itself cancel saving what it found.
  interruptFlag = &saver.Running;
  zz::SaveOptions saveOptions;
  saveOptions.destination = options.out;
  saveOptions.compress = options.zip;
  saveOptions.intoDestination = options.exactOut;
  zz::SaveReport report;
  // An empty tree counts as saved, so a completed scan that finds nothing still ends with status
  // 0.
  const int saved = tree.FileCount() ? saver.SaveTree(saveOptions, report) : 1;
  // Scanner and saver are locals of this function, so the handler must not keep a pointer into
  // them once it returns. A later signal is still passed to NoteInterrupt.
  interruptFlag = nullptr;
  printer.Clear();

  const std::vector<const zz::FoundNode*> files = Files(tree);
  // Where a find was saved; nothing for one in an archive that a failed
  // save removed again.
  auto savedPath = [&](const zz::FoundNode* f) -> std::string {
    auto it = printer.saved.find(f);
    if (it == printer.saved.end()) return "";
    if (!options.zip) return it->second;
    // The part before the first slash is the archive's name. For "A.zip/x/y.jpg" this gives
    // "/A.zip", which matches a kept "/out/A.zip"; the leading slash stops it from matching
    // "/out/BA.zip".
    const std::string archive = "/" + it->second.substr(0, it->second.find('/'));
    for (const std::string& kept : report.archives)
      if (kept.size() >= archive.size() && kept.compare(kept.size() - archive.size(), archive.size(), archive) == 0)
        return it->second;
    return "";
  };
  // Digests and the DFXML report, from the files as saved.
  const RecordContext context{options.source, -1};
  const bool hashing = options.hash != HashKind::None || !options.dfxml.empty();
  std::map<const zz::FoundNode*, std::pair<std::string, std::string>> digests;  // chosen, sha256
  uint64_t savedFiles = 0, hashFailed = 0;
  std::vector<DfxmlFile> reportFiles;
  for (const zz::FoundNode* f : files) {
    const std::string path = savedPath(f);
    if (path.empty()) continue;
    // Counted before the hashing test, so the summary has the number of saved files even when no
    // digest was asked for.
    ++savedFiles;
    if (!hashing) continue;
    const std::string full = options.out + "/" + path;
    std::string chosen, sha256;
    bool ok = options.hash == HashKind::None || HashSavedFile(full, options.hash, chosen);
    // The DFXML report always gives the SHA-256, read once when that is
    // the digest asked for too.
    if (!options.dfxml.empty()) {
      // In the other branch the call stands to the left of ok, so the SHA-256 is still computed
      // when the chosen digest failed. A file that fails both ways is counted once.
      if (options.hash == HashKind::Sha256)
        sha256 = chosen;
      else
        ok = HashSavedFile(full, HashKind::Sha256, sha256) && ok;
    }
    if (!ok) ++hashFailed;
    digests[f] = {chosen, sha256};
    if (!options.dfxml.empty()) {
      DfxmlFile entry;
      entry.filename = path;
      std::error_code sizeError;
      entry.size = std::filesystem::file_size(full, sizeError);
      // On failure file_size returns the largest value of its type, which would be reported as a
      // huge file. Zero also keeps the branch below from adding a run.
      if (sizeError) entry.size = 0;
      // A find is one stretch of the source from its first sector, or the
      // pieces a fragmented one was put back from, in file order.
      if (!f->fragments.empty()) {
        // The place within the file, which grows by each piece's length: pieces of 8192 and 1000
        // bytes give runs at 0 and 8192, each with its own source offset.
        uint64_t at = 0;
        for (const auto& [offset, length] : f->fragments) {
          entry.runs.push_back({at, offset, length});
          at += length;
        }
      } else if (entry.size != 0) {
        // Extents count sectors while runs count bytes: first sector 100 on a disk with 512-byte
        // sectors becomes offset 51200. The length is that of the saved file.
        entry.runs.push_back({0, f->extents[0] * disk.SectorSize(), entry.size});
      }
      entry.sha256 = sha256;
      if (options.hash == HashKind::Md5) entry.md5 = chosen;
      reportFiles.push_back(std::move(entry));
    }
  }
  int dfxmlStatus = 0;
  if (!options.dfxml.empty() &&
      !WriteDfxml(options.dfxml, options.source, disk.TotalSectors() * disk.SectorSize(), reportFiles)) {
    std::fprintf(stderr, "zarorura-cli: cannot write %s: %s\n", options.dfxml.c_str(), std::strerror(errno));
    // A report that cannot be written does not end the run; the listing and summary still follow,
    // and the status becomes 1.
    dfxmlStatus = 1;
  }
  if (hashFailed != 0)
    std::fprintf(stderr, "zarorura-cli: %llu saved file(s) could not be read back to hash them\n",
                 static_cast<unsigned long long>(hashFailed));
  if (options.json) {
    // Finds that were not saved are listed too, with an empty path and no digest value.
    for (const zz::FoundNode* f : files) {
      // Relies on the shape of the tree: a file's parent is its extension folder, and that
      // folder's parent is the category.
      const zz::FoundNode* type = f->parent;
      DigestKey digest{options.hash == HashKind::None ? std::string_view() : std::string_view(HashName(options.hash)), {}};
      if (auto it = digests.find(f); it != digests.end()) digest.value = it->second.first;
      PrintFindRecord(context, savedPath(f), f->extents[0], f->size, type->name, type->parent->name, f->exact, digest,
                      f->fragments);
    }
  } else {
    // Keyed by category, then extension, so the map's order is also the order of the table. It
    // counts finds whether or not they were saved.
    std::map<std::pair<std::string, std::string>, std::pair<uint64_t, uint64_t>> totals;
    for (const zz::FoundNode* f : files) {
      auto& t = totals[{f->parent->parent->name, f->parent->name}];
      ++t.first;
      t.second += f->size;
    }
    std::printf("%-16s %-10s %8s %16s\n", "category", "extension", "files", "bytes");
    for (const auto& [key, t] : totals)
      std::printf("%-16s %-10s %8llu %16llu\n", key.first.c_str(), key.second.c_str(),
                  static_cast<unsigned long long>(t.first), static_cast<unsigned long long>(t.second));
    if (options.hash != HashKind::None)
      for (const zz::FoundNode* f : files)
        if (auto it = digests.find(f); it != digests.end() && !it->second.first.empty())
          std::printf("%s  %s\n", it->second.first.c_str(), (options.out + "/" + savedPath(f)).c_str());
    const zz::FoundTotals all = tree.Totals();
    std::printf("Total Files     : [%llu]\nTotal Folders: [%llu]\nTotal Data    : %llu bytes\n",
                static_cast<unsigned long long>(all.files), static_cast<unsigned long long>(all.folders),
                static_cast<unsigned long long>(all.bytes));
    // An archive left after a failed save was finished before the failure
    // (a new one is begun every 4 GiB); the one that failed is gone. A
    // folder is named only when everything went into it.
    if (!report.outputFolder.empty()) {
      if (options.zip)
        for (const std::string& archive : report.archives) std::printf("Saved to %s\n", archive.c_str());
      else if (saved)
        std::printf("Saved to %s\n", report.outputFolder.c_str());
      else
        std::printf("Partly saved to %s\n", report.outputFolder.c_str());
    }
  }
  if (!saved) std::fprintf(stderr, "%s\n", report.error.empty() ? "Saving process aborted." : report.error.c_str());
  // Worked out before the summary is printed, because the JSON summary carries the same status
  // that is returned.
  const int status = !saved || !scanned || hashFailed != 0 || dfxmlStatus != 0 ? 1 : 0;
  if (options.json) {
    const zz::FoundTotals all = tree.Totals();
    CarveCounts summary;
    summary.found = all.files;
    summary.bytes = all.bytes;
    // This comes from savedPath, so with --zip, finds whose archive is not among those kept are
    // left out.
    summary.saved = savedFiles;
    summary.failures = report.failures;
    summary.out = report.outputFolder;
    summary.scanCompleted = scanned != 0;
    summary.saveCompleted = saved != 0;
    summary.hashed = options.hash != HashKind::None;
    summary.hashFailed = hashFailed;
    PrintCarveSummary(context, summary, status);
  }
  return status;
}

}  // namespace

void AddCarveCommand(CLI::App& app) {
  // The options are bound to these fields now but filled when the command line is parsed, after
  // this function has returned. The callback's copy of the shared pointer keeps them alive until
  // then.
  auto options = std::make_shared<CarveOptions>();
  CLI::App* command = app.add_subcommand("carve", "Search a whole disk for known file types and save them");
  command->add_option("SOURCE", options->source, "Block device or disk-image file")->required();
  command->add_option("--out", options->out, "Existing folder to save into (a new \"Zediziz <n>\" folder is made in it)")
      ->required();
  command->add_flag("--exact-out", options->exactOut,
                    "Save into the --out folder itself, not into a new \"Zediziz <n>\" folder in it");
  // The delimiter splits one argument, so "jpg,png" arrives as two types.
  command->add_option("--types", options->types, "Extensions to search for (default: the catalogue's ticked types)")
      ->delimiter(',');
  command->add_option("--category", options->category, "Only types of this category (Pictures, Audio ...)");
  command->add_option("--max-size", options->maxSize,
                      "Size of found files whose length is unknown: N[KB|MB|GB], 1 byte to 4 GB "
                      "(default: each type's default size)");
  command->add_option("--catalogue", options->catalogue,
                      "Catalogue file (default: Signature beside the program, else in ../share/zarorura)");
  command->add_flag("--zip", options->zip, "Save into ZIP archives");
  command->add_flag("--json", options->json, "Print JSON lines: one \"find\" record per found file, then a \"summary\"");
  AddHashOption(command, options->hash);
  command->add_option("--dfxml", options->dfxml,
                      "Write a DFXML report of the saved files (names, sizes, byte runs on the source, SHA-256) to FILE")
      ->type_name("FILE");
  AddProgressOption(command);
  command->add_flag("--allow-same-device", options->allowSameDevice,
                    "Save even when DIR lies on the source (a file system mounted from it); "
                    "saving there overwrites what is still to be found");
  command->footer(
      "Exit status: 0 when the scan and the save completed, 1 when either was stopped or the save failed, 2 for bad "
      "input (a missing or unreadable source, DIR not a folder or on the source), 130/143 when stopped by "
      "SIGINT/SIGTERM (after what was found is saved and listed).");
  command->callback([options] {
    // Called ahead of RunCarve, so it has already happened when a bad option or source makes
    // RunCarve return early.
    if (options->json) BeginJsonRun("carve", options->source);
    exitStatus = RunCarve(*options);
  });
}

}  // namespace cli
