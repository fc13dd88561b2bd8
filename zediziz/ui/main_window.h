// Zediziz's window: shows one page at a time, talks to the main program
// (notices 10 and 20 out, the close request in) and closes on its request.
#pragma once

#include <QPointer>
#include <QVBoxLayout>
#include <QWidget>

#include "preview/notice_channel.h"
#include "zediziz/ui/pages.h"

namespace zd {

class CZezovezariDFRProcessingDialog;

class CZedizizWindow : public QWidget, public Navigator {
  Q_OBJECT
 public:
  // mainClass: the main program's window class name from the command line.
  CZedizizWindow(Session& session, const QString& mainClass, QWidget* parent = nullptr);

  Session& session() override { return session_; }
  void ShowDiskPage() override;
  void ShowFileTypePage() override;
  void ShowProcessingPage(ProcessingMode mode) override;
  void ShowFoundPage(bool afterScan) override;
  void Leave() override;

  QWidget* currentPage() const { return page_; }
  // The class name this window listens under (sent with notice 10).
  QString ClassName() const { return receiver_.Name(); }
  // Handles a notice from the main program; returns the answer.
  uint32_t HandleNotice(uint32_t code);

 signals:
  void pageChanged(QWidget* page);
  // The window has closed: Zediziz ends, preview windows included.
  void closed();

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void SetPage(QWidget* page);
  void SendNotice(uint32_t code, const QByteArray& data);

  Session& session_;
  QString mainClass_;
  notice::Receiver receiver_;
  QVBoxLayout* layout_;
  QPointer<QWidget> page_;
  bool leaving_ = false;       // closing: notice 20 already sent or not wanted
  bool closeWhenDone_ = false; // close once the worker has stopped
};

}  // namespace zd
