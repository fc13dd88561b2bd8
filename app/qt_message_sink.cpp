/*
 * Turns the engine's calls into Qt signals, all through Deliver, which picks a direct call or a
 * blocking hand-over depending on the calling thread.
 */
#include "app/qt_message_sink.h"

#include <QThread>

template <class Function>
void QtMessageSink::Deliver(Function&& function) {
  // thread() is the thread this object lives in. The test is needed because a blocking queued call
  // from that same thread would wait for itself forever. For a worker, the user-interface thread
  // must keep processing events, or the worker stays blocked here.
  if (QThread::currentThread() == thread()) {
    function();
  } else {
    // The worker waits here until the user-interface thread has run it, so
    // references into the worker's stack stay valid.
    QMetaObject::invokeMethod(this, std::forward<Function>(function), Qt::BlockingQueuedConnection);
  }
}

void QtMessageSink::LogLine(const ProcessLogEntry& entry) {
  Deliver([&] { emit logLine(entry); });
}
void QtMessageSink::OperationEnded(int resultCode) {
  Deliver([&] { emit operationEnded(resultCode); });
}
void QtMessageSink::ProgressTick() {
  Deliver([&] { emit progressTick(); });
}
void QtMessageSink::ProgressCaption(const std::string& caption) {
  Deliver([&] { emit progressCaption(QString::fromStdString(caption)); });
}
void QtMessageSink::StatusPanes(int pane, int which) {
  Deliver([&] { emit statusPanes(pane, which); });
}
void QtMessageSink::ClearViews() {
  Deliver([&] { emit clearViews(); });
}
RenameAnswer QtMessageSink::RenameRequest(uint32_t error, CFileNode* node) {
  // A local is enough: Deliver returns only after the handler has run, so the pointer in the
  // signal stays valid while it is written.
  RenameAnswer answer;
  Deliver([&] { emit renameRequest(error, node, &answer); });
  return answer;
}
void QtMessageSink::PartitionFound(uint64_t sector, int tag) {
  Deliver([&] { emit partitionFound(sector, tag); });
}
void QtMessageSink::SearchPosition(uint64_t sector, int tag) {
  Deliver([&] { emit searchPosition(sector, tag); });
}
void QtMessageSink::SearchEnded(int result, int tag) {
  Deliver([&] { emit searchEnded(result, tag); });
}
// Exception reports are discarded: no window acts on them.
void QtMessageSink::ExceptionReport(const std::string&) {}
