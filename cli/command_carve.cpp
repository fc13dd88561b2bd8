// zarorura-cli carve SOURCE --out DIR [--types EXT,...] [--category NAME]
//                    [--max-size N[KB|MB|GB]] [--zip] [--json]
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
#include "cli/json.h"
#include "cli/scan_volume.h"
#include "cli/source.h"
#include "platform/sector_device.h"
#include "platform/win32_error.h"
#include "zediziz/engine/disk_scan.h"
#include "zediziz/engine/save_tree.h"

namespace cli {
namespace {

struct CarveOptions {
  std::string source;
  std::string out;
  std::vector<std::string> types;
  std::string category;
  std::string maxSize;
  std::string catalogue;
  bool zip = false;
  bool json = false;
  bool allowSameDevice = false;
};

std::atomic<uint32_t>* volatile interruptFlag = nullptr;
void OnInterrupt(int signal) {
  NoteInterrupt(signal);
  if (auto* flag = interruptFlag) flag->store(0);
}

// "1", "1KB", "20MB", "2 GB": the number times the unit (bytes without one).
bool ParseMaxSize(const std::string& text, uint64_t& bytes) {
  size_t i = 0;
  uint64_t number = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
    number = number * 10 + static_cast<uint64_t>(text[i] - '0');
    if (number > (1ull << 32)) return false;
    ++i;
  }
  if (i == 0) return false;
  while (i < text.size() && text[i] == ' ') ++i;
  const std::string unit = text.substr(i);
  uint64_t multiplier = 1;
  if (zz::EqualsIgnoreCase(unit, "KB")) multiplier = 1024;
  else if (zz::EqualsIgnoreCase(unit, "MB")) multiplier = 1048576;
  else if (zz::EqualsIgnoreCase(unit, "GB")) multiplier = 1073741824;
  else if (!unit.empty() && !zz::EqualsIgnoreCase(unit, "B")) return false;
  bytes = number * multiplier;
  return bytes >= 1 && bytes <= (1ull << 32);
}

class ProgressPrinter final : public zz::CarveSink {
 public:
  void ScanPosition(uint64_t sector, uint64_t total) override { Show("Scanning", sector, total); }
  void SaveProgress(uint64_t written, uint64_t total) override { Show("Saving", written, total); }
  void Message(const std::string& text, const std::string& title) override {
    EndLine();
    std::fprintf(stderr, "%s%s%s\n", title.c_str(), title.empty() ? "" : ": ", text.c_str());
  }
  void FileSaved(const zz::FoundNode* node, const std::string& path) override { saved[node] = path; }
  void Finish(const char* what) {
    Show(what, 1, 1);
    EndLine();
  }
  std::map<const zz::FoundNode*, std::string> saved;

 private:
  void Show(const char* what, uint64_t done, uint64_t total) {
    const unsigned percent = total ? static_cast<unsigned>(std::min<double>(100.0, 100.0 * double(done) / double(total))) : 100;
    if (percent == last_ && what == lastWhat_) return;
    last_ = percent;
    lastWhat_ = what;
    std::fprintf(stderr, "\r%s: %u%%", what, percent);
    std::fflush(stderr);
    open_ = true;
  }
  void EndLine() {
    if (open_) std::fputc('\n', stderr);
    open_ = false;
  }
  unsigned last_ = 101;
  const char* lastWhat_ = nullptr;
  bool open_ = false;
};

std::vector<const zz::FoundNode*> Files(const zz::FoundTree& tree) {
  std::vector<const zz::FoundNode*> files, stack{tree.Root()};
  while (!stack.empty()) {
    const zz::FoundNode* n = stack.back();
    stack.pop_back();
    if (!n->folder) files.push_back(n);
    for (const zz::FoundNode* c = n->firstChild; c; c = c->next) stack.push_back(c);
  }
  std::sort(files.begin(), files.end(), [](const zz::FoundNode* a, const zz::FoundNode* b) {
    if (a->extents[0] != b->extents[0]) return a->extents[0] < b->extents[0];
    return a->name < b->name;
  });
  return files;
}

int RunCarve(const CarveOptions& options) {
  std::list<zz::SignatureRecord> catalogue;
  const std::string cataloguePath = options.catalogue.empty() ? zz::CatalogueBesideProgram() : options.catalogue;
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
    maxSize = zz::MaxSizeField(bytes);
  }
  if (!options.types.empty() || !options.category.empty()) {
    for (const std::string& type : options.types) {
      bool known = false;
      for (const auto& r : catalogue) known = known || zz::EqualsIgnoreCase(r.Extension(), type);
      if (!known) {
        std::fprintf(stderr, "Unknown file type \"%s\": no catalogue record has that extension\n", type.c_str());
        return kExitBadInput;
      }
    }
    for (auto& r : catalogue) {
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
  if (selectedCount == 0) {
    std::fprintf(stderr, "No file types selected\n");
    return kExitBadInput;
  }

  // Saving comes after the whole disk is scanned, which can take hours: a
  // destination that cannot take the finds is reported before the scan.
  std::error_code folderError;
  if (!std::filesystem::is_directory(options.out, folderError)) {
    std::fprintf(stderr, "Invalid path to save data.\n");
    return kExitBadInput;
  }
  if (!CheckSourceOrReport(options.source)) return kExitBadInput;
  if (CheckSameDeviceOrReport(options.source, options.out, options.allowSameDevice) != 0) return kExitBadInput;

  uint32_t error = 0;
  int systemError = 0;
  std::unique_ptr<zr::SectorDevice> device =
      zr::OpenSectorDevice(options.source, zr::OpenMode::Buffered, error, &systemError);
  if (!device) {
    std::fprintf(stderr, "Cannot open %s: %s\n", options.source.c_str(), std::strerror(systemError));
    return kExitBadInput;
  }
  zz::CarveDisk disk(std::move(device));
  zz::FoundTree tree;
  ProgressPrinter printer;
  zz::CarveScanner scanner(disk, tree, &printer);
  interruptFlag = &scanner.Running;
  std::signal(SIGINT, OnInterrupt);
  std::signal(SIGTERM, OnInterrupt);
  std::fprintf(stderr, "Scanning %s for %u file type(s)\n", options.source.c_str(), selectedCount);
  const int scanned = scanner.Scan(std::move(selected));
  if (scanned) printer.Finish("Scanning");
  else std::fprintf(stderr, "\nScanning stopped; saving what was found.\n");

  tree.CheckAll(true);
  zz::FoundSaver saver(disk, tree, &printer);
  interruptFlag = &saver.Running;
  zz::SaveOptions saveOptions;
  saveOptions.destination = options.out;
  saveOptions.compress = options.zip;
  zz::SaveReport report;
  const int saved = tree.FileCount() ? saver.SaveTree(saveOptions, report) : 1;
  interruptFlag = nullptr;
  if (saved && tree.FileCount()) printer.Finish("Saving");

  const std::vector<const zz::FoundNode*> files = Files(tree);
  // Where a find was saved; nothing for one in an archive that a failed
  // save removed again.
  auto savedPath = [&](const zz::FoundNode* f) -> std::string {
    auto it = printer.saved.find(f);
    if (it == printer.saved.end()) return "";
    if (!options.zip) return it->second;
    const std::string archive = "/" + it->second.substr(0, it->second.find('/'));
    for (const std::string& kept : report.archives)
      if (kept.size() >= archive.size() && kept.compare(kept.size() - archive.size(), archive.size(), archive) == 0)
        return it->second;
    return "";
  };
  if (options.json) {
    std::printf("[");
    for (size_t i = 0; i < files.size(); ++i) {
      const zz::FoundNode* f = files[i];
      const zz::FoundNode* type = f->parent;
      // A fragmented find lists its pieces: disk byte offset and length.
      std::string fragments;
      for (const auto& [offset, length] : f->fragments)
        fragments += (fragments.empty() ? "" : ",") + ("[" + std::to_string(offset) + "," + std::to_string(length) + "]");
      if (!fragments.empty()) fragments = ", \"fragments\": [" + fragments + "]";
      std::printf("%s\n  {\"path\": %s, \"start_sector\": %llu, \"size\": %llu, \"extension\": %s, "
                  "\"category\": %s, \"exact\": %s%s}",
                  i ? "," : "", JsonString(savedPath(f)).c_str(),
                  static_cast<unsigned long long>(f->extents[0]), static_cast<unsigned long long>(f->size),
                  JsonString(type->name).c_str(), JsonString(type->parent->name).c_str(),
                  f->exact ? "true" : "false", fragments.c_str());
    }
    std::printf("%s]\n", files.empty() ? "" : "\n");
  } else {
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
  if (!saved) {
    std::fprintf(stderr, "%s\n", report.error.empty() ? "Saving process aborted." : report.error.c_str());
    return 1;
  }
  if (!scanned) return 1;
  return 0;
}

}  // namespace

void AddCarveCommand(CLI::App& app) {
  auto options = std::make_shared<CarveOptions>();
  CLI::App* command = app.add_subcommand("carve", "Search a whole disk for known file types and save them");
  command->add_option("SOURCE", options->source, "Block device or disk-image file")->required();
  command->add_option("--out", options->out, "Existing folder to save into (a new \"Zediziz <n>\" folder is made)")
      ->required();
  command->add_option("--types", options->types, "Extensions to search for (default: the catalogue's ticked types)")
      ->delimiter(',');
  command->add_option("--category", options->category, "Only types of this category (Pictures, Audio ...)");
  command->add_option("--max-size", options->maxSize,
                      "Size of found files whose length is unknown: N[KB|MB|GB], 1 byte to 4 GB "
                      "(default: each type's default size)");
  command->add_option("--catalogue", options->catalogue, "Catalogue file (default: Signature beside the program)");
  command->add_flag("--zip", options->zip, "Save into ZIP archives");
  command->add_flag("--json", options->json, "Print one JSON object per found file");
  command->add_flag("--allow-same-device", options->allowSameDevice,
                    "Save even when DIR lies on the source (a file system mounted from it); "
                    "saving there overwrites what is still to be found");
  command->footer(
      "Exit status: 0 when the scan and the save completed, 1 when either was stopped or the save failed, 2 for bad "
      "input (a missing or unreadable source, DIR not a folder or on the source), 130/143 when stopped by "
      "SIGINT/SIGTERM (after what was found is saved and listed).");
  command->callback([options] { exitStatus = RunCarve(*options); });
}

}  // namespace cli
