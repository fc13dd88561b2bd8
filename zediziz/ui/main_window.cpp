/*
 * Swaps pages in one layout slot and decides when the window may really close. Pages call the Show
 * methods through Navigator, and each builds a fresh page that SetPage puts in place of the old
 * one. A close can start from a page, the user or the main program; all of these reach closeEvent,
 * which holds it back while a worker runs. leaving_ then keeps the closing notice from going out
 * twice.
 */
#include "zediziz/ui/main_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QStyle>
#include <QTimer>

#include "zediziz/ui/disk_page.h"
#include "zediziz/ui/file_type_page.h"
#include "zediziz/ui/found_page.h"
#include "zediziz/ui/processing_page.h"

namespace zd {

CZedizizWindow::CZedizizWindow(Session& session, const QString& mainClass, QWidget* parent)
    : QWidget(parent), session_(session), mainClass_(mainClass), receiver_(this) {
  setWindowTitle("Zediziz");
  setWindowIcon(style()->standardIcon(QStyle::SP_DriveHDIcon));
  layout_ = new QVBoxLayout(this);
  layout_->setContentsMargins(0, 0, 0, 0);
  resize(860, 600);
  receiver_.Listen(notice::GenerateClassName("ZedizizDlg"));
  connect(&receiver_, &notice::Receiver::received, this,
          [this](uint32_t code, const QByteArray&, uint32_t* result) { *result = HandleNotice(code); });
}

void CZedizizWindow::SendNotice(uint32_t code, const QByteArray& data) {
  // Nothing is sent when the main program does not listen.
  if (!mainClass_.isEmpty()) notice::Send(mainClass_, code, data, nullptr, 3000);
}

// Every code is answered with 1. The close is only queued, so this answer is returned before the
// window starts to go.
uint32_t CZedizizWindow::HandleNotice(uint32_t code) {
  if (code == notice::kClose) {
    // The main program is exiting: close without telling it again.
    leaving_ = true;
    QTimer::singleShot(0, this, &QWidget::close);
  }
  return 1;
}

void CZedizizWindow::SetPage(QWidget* page) {
  if (page_) {
    page_->hide();
    layout_->removeWidget(page_);
    // The old page may still have a slot running further up the call stack, as when OnWorkerDone
    // asks for the found page, so it is deleted later from the event loop.
    page_->deleteLater();
  }
  page_ = page;
  layout_->addWidget(page);
  page->show();
  emit pageChanged(page);
}

void CZedizizWindow::ShowDiskPage() {
  SetPage(new CZezovezariDeletedFileRecoveryDlg(*this, this));
  // Notice 10: this window's class name, 8-bit, NUL-terminated (length + 2 bytes).
  QByteArray name = ClassName().toLocal8Bit();
  name.append('\0').append('\0');
  QTimer::singleShot(0, this, [this, name] { SendNotice(notice::kZedizizStarted, name); });
}

void CZedizizWindow::ShowFileTypePage() { SetPage(new CZezovezariKnownFileTypes(*this, this)); }

void CZedizizWindow::ShowProcessingPage(ProcessingMode mode) {
  auto* page = new CZezovezariDFRProcessingDialog(*this, mode, this);
  connect(page, &CZezovezariDFRProcessingDialog::finished, this, [this] {
    if (closeWhenDone_) QTimer::singleShot(0, this, &QWidget::close);
  });
  SetPage(page);
  QTimer::singleShot(0, page, &CZezovezariDFRProcessingDialog::Start);
}

void CZedizizWindow::ShowFoundPage(bool afterScan) {
  // The page emits finished before it asks for the found page, so the close is already queued by
  // now.
  if (closeWhenDone_) return;
  SetPage(new CZezovezariDataFoundDialog(*this, afterScan, this));
}

void CZedizizWindow::Leave() {
  if (!leaving_) {
    // Set before close(), so that closeEvent does not send the notice again.
    leaving_ = true;
    SendNotice(notice::kZedizizClosed, QByteArray(2, '\0'));
  }
  close();
}

void CZedizizWindow::closeEvent(QCloseEvent* event) {
  if (auto* processing = qobject_cast<CZezovezariDFRProcessingDialog*>(page_.data());
      processing && processing->WorkerRunning()) {
    // The worker reads the disk and may hold output files: let it end first.
    closeWhenDone_ = true;
    processing->Abort();
    event->ignore();
    return;
  }
  if (!leaving_) {
    leaving_ = true;
    SendNotice(notice::kZedizizClosed, QByteArray(2, '\0'));
  }
  event->accept();
  emit closed();
}

}  // namespace zd
