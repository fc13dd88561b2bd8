#include "cli/log_sink.h"

#include <unistd.h>

#include <algorithm>
#include <iostream>

#include "engine/disk_controller.h"
#include "engine/node_store.h"
#include "engine/progress.h"
#include "engine/rename_rules.h"
#include "platform/win32_error.h"

namespace cli {

PrintingSink::PrintingSink(CDiskController& disk, std::FILE* log, ClashAnswer clash)
    : disk_(disk), log_(log), clash_(clash), interactive_(isatty(0) == 1) {
  progress_.Phase("scan", false);
}

void PrintingSink::ProgressCaption(const std::string& caption) {
  // The save sizes its progress in bytes and says so; before it, the
  // counters are the scan's, in the reader's own unit.
  if (caption == "Saving") progress_.Phase("save", true);
}

PrintingSink::~PrintingSink() { EndProgressLine(); }

void PrintingSink::EndProgressLine() { progress_.Clear(); }

void PrintingSink::LogLine(const ProcessLogEntry& entry) {
  EndProgressLine();
  const char* mark = entry.icon == kLogError ? "[error] " : entry.icon == kLogCompleted ? "[done] " : "";
  // Error lines go to stderr whatever the log's stream: a script reading
  // the log on stdout must not take an error for output.
  std::FILE* stream = entry.icon == kLogError ? stderr : log_;
  if (stream == stderr && log_ != stderr) std::fflush(log_);  // keeps the order on a shared terminal
  if (entry.description.empty())
    std::fprintf(stream, "%s%s\n", mark, entry.processName.c_str());
  else
    std::fprintf(stream, "%s%s  %s\n", mark, entry.processName.c_str(), entry.description.c_str());
  std::fflush(stream);
}

void PrintingSink::ProgressTick() {
  if (!progress_.Active()) return;
  const uint64_t total = disk_.progress.total.load(), done = disk_.progress.done.load();
  if (total != 0)
    progress_.Update(std::min(done, total), total);
  else
    progress_.Update(disk_.Totals().files, 0);
}

RenameAnswer PrintingSink::RenameRequest(uint32_t error, CFileNode* node) {
  RenameAnswer answer;
  switch (clash_) {
    case ClashAnswer::RenameAll:
      answer.choice = RenameAnswer::RenameAll;
      return answer;
    case ClashAnswer::SkipAll:
      answer.choice = RenameAnswer::SkipAll;
      return answer;
    case ClashAnswer::Ask:
      break;
  }
  if (!interactive_) {
    if (!toldSkip_) {
      EndProgressLine();
      std::fprintf(stderr, "zarorura-cli: a name exists and stdin is not a terminal: skipping existing names\n");
      toldSkip_ = true;
    }
    answer.choice = RenameAnswer::SkipAll;
    return answer;
  }
  EndProgressLine();
  const std::string name = node ? NameForLinux(node->name) : std::string();
  // The error number only picks the wording; any other code is presented as a name that is too
  // long.
  const bool exists = error == zr::win32::kFileExists || error == zr::win32::kAlreadyExists;
  for (;;) {
    std::fprintf(stderr, "%s\n%s\n[r]ename, [s]kip, skip [a]ll, rename a[l]l? ", name.c_str(),
                 exists ? "name already exists, please provide new name." : "name too long to save, please provide new name.");
    std::fflush(stderr);
    std::string line;
    // End of input counts as skipping this one name; asking again would loop forever.
    if (!std::getline(std::cin, line)) {
      answer.choice = RenameAnswer::Skip;
      return answer;
    }
    if (line == "s") return answer;
    if (line == "a") {
      answer.choice = RenameAnswer::SkipAll;
      return answer;
    }
    if (line == "l") {
      answer.choice = RenameAnswer::RenameAll;
      return answer;
    }
    if (line == "r") {
      std::fprintf(stderr, "New name: ");
      std::fflush(stderr);
      std::string newName;
      // An empty name leads back to the menu. At end of input the menu's own read then fails and
      // the name is skipped.
      if (!std::getline(std::cin, newName) || newName.empty()) continue;
      // As the rename dialog does: the typed name keeps up to three
      // characters of the old name's extension.
      answer.choice = RenameAnswer::Rename;
      answer.newName = RenamedName(newName, name);
      return answer;
    }
  }
}

}  // namespace cli
