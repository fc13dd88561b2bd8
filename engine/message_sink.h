// How the engine talks to whoever drives it. The desktop programs turn each
// call into the matching window message, handled on the user-interface thread
// while the worker waits; the command line prints. Every call has a harmless
// default so a sink implements only what it shows.
#pragma once

#include <cstdint>
#include <string>

#include "engine/process_log.h"

class CFileNode;

// Answer to a name clash while saving (the rename request).
struct RenameAnswer {
  enum Choice { Rename, RenameAll, Skip, SkipAll, Cancel } choice = Skip;
  std::string newName;  // with Rename: the name to use
};

class MessageSink {
 public:
  virtual ~MessageSink() = default;

  virtual void LogLine(const ProcessLogEntry& /*entry*/) {}              // 32770
  virtual void OperationEnded(int /*resultCode*/) {}                      // 32774
  virtual void ProgressTick() {}                                          // 32775
  virtual void ProgressCaption(const std::string& /*caption*/) {}        // 32776
  virtual void StatusPanes(int /*pane*/, int /*which*/) {}                // 32777
  virtual void ClearViews() {}                                            // 32782
  virtual RenameAnswer RenameRequest(uint32_t /*error*/, CFileNode* /*node*/) { return {}; }  // 32783
  // The lost-volume search: the sector about to be probed (sent before every
  // probe and once at the end), a volume appended to the list (its start
  // sector), and the end of the search (1 finished, 0 stopped).
  virtual void SearchPosition(uint64_t /*sector*/, int /*tag*/) {}       // 32819
  virtual void PartitionFound(uint64_t /*sector*/, int /*tag*/) {}       // 32820
  virtual void SearchEnded(int /*result*/, int /*tag*/) {}               // 32821
  virtual void ExceptionReport(const std::string& /*text*/) {}           // 32851
  virtual void StatusText(const std::string& /*text*/) {}                // status bar text
};
