#include "zediziz/ui/desktop.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QShortcut>
#include <QWidget>

#include "app/message_box.h"
#include "platform/data_paths.h"

namespace zd {

namespace {
UrlOpener& Opener() {
  static UrlOpener opener;
  return opener;
}
}  // namespace

void SetUrlOpener(UrlOpener opener) { Opener() = std::move(opener); }

void OpenUrl(const QUrl& url) {
  if (Opener()) Opener()(url);
  else QDesktopServices::openUrl(url);
}

void OpenHelp(const char* topic) {
  OpenUrl(QUrl::fromLocalFile(QString::fromStdString(zr::FindDataFile(std::string("help/") + topic))));
}

void AddHelpKey(QWidget* page, const char* topic) {
  auto* shortcut = new QShortcut(QKeySequence::HelpContents, page);
  // The key works only while the focus is in page or one of its children, so several pages can
  // each have their own topic.
  shortcut->setContext(Qt::WidgetWithChildrenShortcut);
  // The lambda keeps the bare pointer, so topic must outlive the page, as string constants do.
  QObject::connect(shortcut, &QShortcut::activated, page, [topic] { OpenHelp(topic); });
}

preview::Ask MessageBoxAsk() {
  return [](QWidget* parent, QMessageBox::Icon icon, const QString& caption, const QString& text,
            QMessageBox::StandardButtons buttons) { return app::ShowMessage(parent, icon, caption, text, buttons); };
}

}  // namespace zd
