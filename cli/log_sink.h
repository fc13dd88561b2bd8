// The command line's message sink: process-log lines printed as they come,
// a percentage on a terminal, and name clashes answered by an option or by
// asking on the terminal.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include "cli/progress_line.h"
#include "engine/message_sink.h"

class CDiskController;

namespace cli {

enum class ClashAnswer { Ask, RenameAll, SkipAll };

class PrintingSink : public MessageSink {
 public:
  // Log lines go to `log` (stdout or stderr), error lines always to stderr;
  // progress to stderr as --progress says (cli/progress_line.h).
  PrintingSink(CDiskController& disk, std::FILE* log, ClashAnswer clash = ClashAnswer::Ask);
  ~PrintingSink() override;

  void LogLine(const ProcessLogEntry& entry) override;
  void ProgressTick() override;
  void ProgressCaption(const std::string& caption) override;
  RenameAnswer RenameRequest(uint32_t error, CFileNode* node) override;

  // True when `ask` cannot ask (stdin is no terminal) and clashes are skipped.
  bool AskFallsBackToSkip() const { return clash_ == ClashAnswer::Ask && !interactive_; }

 private:
  void EndProgressLine();

  CDiskController& disk_;
  std::FILE* log_;
  ClashAnswer clash_;
  bool interactive_;
  bool toldSkip_ = false;
  ProgressLine progress_;
};

}  // namespace cli
