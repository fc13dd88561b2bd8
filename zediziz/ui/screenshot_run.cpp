/*
 * Drives the window through a complete scan and save without a user, taking pictures on the way.
 * Each pageChanged signal reaches OnPage, which recognises the page by its type and schedules the
 * step that leads to the next one. Message boxes, links and the saving sheet are answered by
 * hooks, so nothing waits for input. The first found page starts the save and the second ends the
 * program.
 */
#include "zediziz/ui/screenshot_run.h"

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QPointer>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>
#include <functional>

#include "app/message_box.h"
#include "preview/saving_sheet.h"
#include "zediziz/ui/desktop.h"
#include "zediziz/ui/disk_page.h"
#include "zediziz/ui/file_type_page.h"
#include "zediziz/ui/found_page.h"
#include "zediziz/ui/main_window.h"
#include "zediziz/ui/processing_page.h"

namespace zd {

namespace {

struct Run {
  // Allocated on the heap by StartScreenshotRun, because the hooks and timers that hold its
  // pointer run long after that function has returned.
  CZedizizWindow* window;
  QString image, folder;
  QTemporaryDir output;
  QString walkSave = qEnvironmentVariable("ZD_WALK_SAVE");
  int foundPages = 0;

  void Grab(QWidget* widget, const char* name) {
    // Handles pending layout and paint events first, so that the picture shows the finished
    // widget. A failed write is reported on stderr and the run goes on.
    QApplication::processEvents();
    const QString path = QDir(folder).filePath(name);
    if (!widget->grab().save(path)) std::fprintf(stderr, "could not save %s\n", qPrintable(path));
    else std::printf("%s\n", qPrintable(path));
  }
  // The window is the timer's context object: steps still waiting are dropped if it is destroyed.
  void Later(int ms, std::function<void()> step) { QTimer::singleShot(ms, window, std::move(step)); }

  void OnPage(QWidget* page) {
    if (auto* disk = qobject_cast<CZezovezariDeletedFileRecoveryDlg*>(page)) {
      Later(200, [this, disk] {
        if (!disk->AddImage(image)) {
          std::fprintf(stderr, "cannot open %s\n", qPrintable(image));
          QApplication::exit(1);
          return;
        }
        Grab(window, "zediziz-disk.png");
        disk->Next();
      });
    } else if (auto* types = qobject_cast<CZezovezariKnownFileTypes*>(page)) {
      Later(200, [this, types] {
        Grab(window, "zediziz-file-types.png");
        types->Commit();
      });
    } else if (auto* processing = qobject_cast<CZezovezariDFRProcessingDialog*>(page)) {
      // Held at its first report so the picture shows the page at work.
      processing->gate().Pause();
      const bool save = page->objectName() == "SavePage";
      // The page may be gone when the timer fires 400 ms later; the guarded pointer is then null
      // and the step is skipped.
      QPointer<CZezovezariDFRProcessingDialog> held(processing);
      Later(400, [this, held, save] {
        if (!held) return;
        Grab(window, save ? "zediziz-saving.png" : "zediziz-scanning.png");
        held->gate().Resume();
      });
    } else if (auto* found = qobject_cast<CZezovezariDataFoundDialog*>(page)) {
      // The count tells the two visits apart: 1 follows the scan and leads to browsing and saving,
      // 2 follows the save and exits with code 0.
      if (++foundPages > 1) {
        Later(300, [] { QApplication::exit(0); });
        return;
      }
      Later(300, [this, found] { Browse(found); });
    }
  }

  void Browse(CZezovezariDataFoundDialog* found) {
    // Open the first type folder with files, tick it and preview its first file.
    zz::FoundNode* raw = window->session().tree.RawData();
    // The first category is the fallback when none is called "Pictures"; with no categories at all
    // it stays null and the whole tree is ticked below.
    zz::FoundNode* category = raw->firstChild;
    for (zz::FoundNode* c = raw->firstChild; c; c = c->next)
      if (c->name == "Pictures") category = c;  // a picture makes the better preview
    zz::FoundNode* type = category ? category->firstChild : nullptr;
    if (type) {
      QTreeWidgetItem* item = found->ItemOf(type);
      found->tree()->expandAll();
      found->tree()->setCurrentItem(item);
      found->SetTicked(type, true);
    } else {
      found->SetTicked(window->session().tree.Root(), true);
    }
    // The walkthrough saves every find (ZD_WALK_SAVE names the folder), so
    // that the script can check each saved byte against what was hidden.
    if (!walkSave.isEmpty()) found->SetTicked(window->session().tree.Root(), true);
    Grab(window, "zediziz-found.png");
    if (type && type->firstChild) {
      found->Preview(type->firstChild);
      Later(400, [this, found] {
        if (QWidget* preview = found->PreviewWindow()) {
          Grab(preview, "zediziz-preview.png");
          preview->close();
        }
        // Save is scheduled from inside the preview step, so it cannot start before the preview
        // has been photographed and closed.
        Later(200, [found] { found->Save(); });
      });
    } else {
      Later(200, [found] { found->Save(); });
    }
  }
};

}  // namespace

// Call it before the first page is shown: a page announced before the connection at the end is not
// seen, and the chain of steps would not start.
void StartScreenshotRun(CZedizizWindow& window, const QString& image, const QString& folder) {
  auto* run = new Run{&window, image, folder};
  QDir().mkpath(folder);
  app::SetMessageHook([](const app::MessageRequest& request) {
    std::printf("message: %s: %s\n", qPrintable(request.caption), qPrintable(request.text));
    // Answers Yes wherever Yes is offered and OK otherwise, so a confirmation always lets the run
    // continue.
    return (request.buttons & QMessageBox::Yes) ? QMessageBox::Yes : QMessageBox::Ok;
  });
  SetUrlOpener([](const QUrl& url) { std::printf("open: %s\n", qPrintable(url.toString())); });
  SetSavingSheetHook([run](preview::CZezovezariDataSavingSheet& sheet) {
    // Without ZD_WALK_SAVE the data goes to the run's temporary folder.
    sheet.Page()->destinationEdit->setText(run->walkSave.isEmpty() ? run->output.path() : run->walkSave);
    sheet.resize(480, 360);
    sheet.show();
    run->Grab(&sheet, "zediziz-saving-options.png");
    sheet.hide();
    sheet.accept();  // the same-location warning is answered Yes above
  });
  QObject::connect(&window, &CZedizizWindow::pageChanged, &window, [run](QWidget* page) { run->OnPage(page); });
}

}  // namespace zd
