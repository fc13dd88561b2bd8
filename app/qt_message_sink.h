// The engine's message sink for the desktop program. Each call becomes a
// signal emitted on the user-interface thread. Reports that need no answer
// (log lines, progress, captions, panes, ends) are queued and the worker goes
// on at once; the window takes them in order, a batch at a time with a time
// limit, so a worker that logs a line per entry never holds the window up.
// Progress ticks and search positions are coalesced (only the latest
// matters). Only what needs an answer or the worker's state held still (a
// rename question, a volume just appended to the list) waits for the window,
// after everything queued before it. Calls made on the user-interface thread
// itself are handled at once.
#pragma once

#include <QObject>
#include <QString>
#include <cstdint>
#include <deque>
#include <vector>
#include <functional>
#include <mutex>
#include <condition_variable>

#include "engine/message_sink.h"

class QtMessageSink : public QObject, public MessageSink {
  Q_OBJECT
 public:
  explicit QtMessageSink(QObject* parent = nullptr) : QObject(parent) {}

  void LogLine(const ProcessLogEntry& entry) override;
  void OperationEnded(int resultCode) override;
  void ProgressTick() override;
  void ProgressCaption(const std::string& caption) override;
  void StatusPanes(int pane, int which) override;
  void ClearViews() override;
  RenameAnswer RenameRequest(uint32_t error, CFileNode* node) override;
  void PartitionFound(uint64_t sector, int tag) override;
  void SearchPosition(uint64_t sector, int tag) override;
  void SearchEnded(int result, int tag) override;
  void ExceptionReport(const std::string& text) override;

  // Handles everything queued so far (the user-interface thread; before a
  // blocking round trip, so that it sees what the worker reported first).
  void Drain();
  // Reports queued and not yet handled.
  size_t Pending() const;

  // A worker waits while this many reports are queued (bounded memory).
  static constexpr size_t kQueueLimit = 65536;
  // The longest one batch of queued reports holds the event loop.
  static constexpr int kBatchMilliseconds = 10;
  // The pause between batches, in which the window does its own work
  // (drawing, input, layout of the views the reports changed).
  static constexpr int kPauseMilliseconds = 10;

 signals:
  void logLine(const ProcessLogEntry& entry);
  // Several lines at once, from one batch: the log adds them in one go.
  void logLines(const std::vector<ProcessLogEntry>& entries);
  void operationEnded(int resultCode);
  void progressTick();
  void progressCaption(const QString& caption);
  void statusPanes(int pane, int which);
  void clearViews();
  // The handler fills the answer before returning.
  void renameRequest(uint32_t error, CFileNode* node, RenameAnswer* answer);
  void partitionFound(quint64 sector, int tag);
  void searchPosition(quint64 sector, int tag);
  void searchEnded(int result, int tag);

 private:
  enum class Kind { Line, Tick, Position, Other };
  struct Report {
    Kind kind = Kind::Other;
    ProcessLogEntry line;              // Kind::Line
    uint64_t sector = 0;               // Kind::Position
    int tag = 0;                       // Kind::Position
    std::function<void()> emitter;     // Kind::Other
  };
  // Queues a report from a worker (or handles it at once on the window's
  // thread, after what is queued).
  void Post(Report report);
  void PostOther(std::function<void()> emitter);
  // Waits for the window to run function, after everything queued.
  template <class Function>
  void Ask(Function&& function);
  // Handles queued reports for up to `milliseconds` (-1: all of them).
  void Flush(int milliseconds);

  mutable std::mutex mutex_;
  std::condition_variable roomFreed_;
  std::deque<Report> queue_;
  bool flushPosted_ = false;
  bool tickQueued_ = false;      // a tick waits in the queue
  bool positionQueued_ = false;  // a search position waits in the queue ...
  uint64_t latestPosition_ = 0;  // ... and is handled as the latest one
  int latestPositionTag_ = 0;
  bool flushing_ = false;  // the window's thread only
};
