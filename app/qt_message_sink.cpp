#include "app/qt_message_sink.h"

#include <QElapsedTimer>
#include <QThread>
#include <QTimer>

void QtMessageSink::Post(Report report) {
  if (QThread::currentThread() == thread()) {
    // After what a worker queued before; then at once.
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(std::move(report));
    }
    Drain();
    return;
  }
  bool post = false;
  {
    std::unique_lock lock(mutex_);
    roomFreed_.wait(lock, [this] { return queue_.size() < kQueueLimit; });
    // Only the latest tick or search position matters (the window reads
    // the counters when it handles it): one queued already stands for the
    // next, wherever it is in the queue.
    if (report.kind == Kind::Tick) {
      if (tickQueued_) return;
      tickQueued_ = true;
      queue_.push_back(std::move(report));
    } else if (report.kind == Kind::Position && positionQueued_) {
      latestPosition_ = report.sector;
      latestPositionTag_ = report.tag;
      return;
    } else {
      if (report.kind == Kind::Position) {
        positionQueued_ = true;
        latestPosition_ = report.sector;
        latestPositionTag_ = report.tag;
      }
      queue_.push_back(std::move(report));
    }
    if (!flushPosted_) flushPosted_ = post = true;
  }
  if (post) QMetaObject::invokeMethod(this, [this] { Flush(kBatchMilliseconds); }, Qt::QueuedConnection);
}

void QtMessageSink::Flush(int milliseconds) {
  if (flushing_) {
    // A handler opened a nested event loop (a message box): what follows
    // waits until the handler has returned, so the order is kept.
    if (milliseconds >= 0) QTimer::singleShot(10, this, [this] { Flush(kBatchMilliseconds); });
    return;
  }
  flushing_ = true;
  struct Reset {
    bool& flag;
    ~Reset() { flag = false; }
  } reset{flushing_};
  QElapsedTimer clock;
  clock.start();
  std::vector<ProcessLogEntry> lines;
  auto emitLines = [&] {
    if (lines.empty()) return;
    if (lines.size() == 1)
      emit logLine(lines.front());
    else
      emit logLines(lines);
    lines.clear();
  };
  for (;;) {
    std::deque<Report> batch;
    {
      std::lock_guard lock(mutex_);
      // A bounded bite: the clock is looked at between bites.
      const size_t take = std::min<size_t>(queue_.size(), 256);
      for (size_t i = 0; i < take; ++i) {
        Report& front = queue_.front();
        if (front.kind == Kind::Tick) tickQueued_ = false;
        if (front.kind == Kind::Position) {
          positionQueued_ = false;
          front.sector = latestPosition_;
          front.tag = latestPositionTag_;
        }
        batch.push_back(std::move(front));
        queue_.pop_front();
      }
      if (batch.empty()) {
        flushPosted_ = false;
        break;
      }
    }
    roomFreed_.notify_all();
    for (Report& report : batch) {
      if (report.kind == Kind::Line) {
        lines.push_back(std::move(report.line));
        continue;
      }
      emitLines();
      if (report.kind == Kind::Tick)
        emit progressTick();
      else if (report.kind == Kind::Position)
        emit searchPosition(report.sector, report.tag);
      else if (report.emitter)
        report.emitter();
    }
    emitLines();
    if (milliseconds >= 0 && clock.elapsed() >= milliseconds) {
      // The rest in the next turn of the event loop, after what waits there.
      QTimer::singleShot(kPauseMilliseconds, this, [this] { Flush(kBatchMilliseconds); });
      return;
    }
  }
}

void QtMessageSink::Drain() { Flush(-1); }

size_t QtMessageSink::Pending() const {
  std::lock_guard lock(mutex_);
  return queue_.size();
}

template <class Function>
void QtMessageSink::Ask(Function&& function) {
  if (QThread::currentThread() == thread()) {
    Drain();
    function();
  } else {
    // The worker waits here until the user-interface thread has run it, so
    // references into the worker's stack stay valid.
    QMetaObject::invokeMethod(
        this,
        [this, &function] {
          Drain();
          function();
        },
        Qt::BlockingQueuedConnection);
  }
}

void QtMessageSink::PostOther(std::function<void()> emitter) {
  Report report;
  report.emitter = std::move(emitter);
  Post(std::move(report));
}

void QtMessageSink::LogLine(const ProcessLogEntry& entry) {
  Report report;
  report.kind = Kind::Line;
  report.line = entry;
  Post(std::move(report));
}
void QtMessageSink::OperationEnded(int resultCode) {
  PostOther([this, resultCode] { emit operationEnded(resultCode); });
}
void QtMessageSink::ProgressTick() {
  Report report;
  report.kind = Kind::Tick;
  Post(std::move(report));
}
void QtMessageSink::ProgressCaption(const std::string& caption) {
  PostOther([this, text = QString::fromStdString(caption)] { emit progressCaption(text); });
}
void QtMessageSink::StatusPanes(int pane, int which) {
  PostOther([this, pane, which] { emit statusPanes(pane, which); });
}
void QtMessageSink::ClearViews() {
  PostOther([this] { emit clearViews(); });
}
RenameAnswer QtMessageSink::RenameRequest(uint32_t error, CFileNode* node) {
  RenameAnswer answer;
  Ask([&] { emit renameRequest(error, node, &answer); });
  return answer;
}
// The window reads the newest volume of the list: the search holds still
// until it has.
void QtMessageSink::PartitionFound(uint64_t sector, int tag) {
  Ask([&] { emit partitionFound(sector, tag); });
}
void QtMessageSink::SearchPosition(uint64_t sector, int tag) {
  Report report;
  report.kind = Kind::Position;
  report.sector = sector;
  report.tag = tag;
  Post(std::move(report));
}
void QtMessageSink::SearchEnded(int result, int tag) {
  Ask([&] { emit searchEnded(result, tag); });
}
// Exception reports are discarded: no window acts on them.
void QtMessageSink::ExceptionReport(const std::string&) {}
