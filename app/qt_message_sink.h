// The engine's message sink for the desktop program. Each call is turned into
// a signal emitted on the user-interface thread; a worker thread blocks until
// the window has handled it, as a sent window message would. Calls made on the
// user-interface thread itself are handled at once.
#pragma once

#include <QObject>
#include <QString>
#include <cstdint>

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

 signals:
  void logLine(const ProcessLogEntry& entry);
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
  template <class Function>
  void Deliver(Function&& function);
};
