/*
 * Shows the process log as a three-column list and writes it to a text file. The rows themselves
 * are the only store: adding turns entries into items, and Lines turns the items back into entries
 * when the log is saved. Additions all pass through AddLines, which stamps the time, moves the
 * highlight and scrolls to the newest row.
 */
#include "app/process_log.h"

#include <QContextMenuEvent>
#include <QFileDialog>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QStyle>
#include <cstdio>
#include <ctime>

#include "app/app_texts.h"
#include "app/message_box.h"

// 0x599FFF as a Windows colour is blue 0x59, green 0x9F, red 0xFF.
const QColor CHMProcessList::kHighlight = QColor(0xFF, 0x9F, 0x59);

namespace {
// Any value other than error or completed gets the information icon, so an unknown one still shows
// something.
QIcon IconFor(QStyle* style, uint8_t icon) {
  switch (icon) {
    case kLogError: return style->standardIcon(QStyle::SP_MessageBoxCritical);
    case kLogCompleted: return style->standardIcon(QStyle::SP_DialogApplyButton);
    default: return style->standardIcon(QStyle::SP_MessageBoxInformation);
  }
}
}  // namespace

CHMProcessList::CHMProcessList(QWidget* parent) : QTreeWidget(parent) {
  setColumnCount(3);
  setHeaderLabels({"Process Name", "Description", "Log Time"});
  setColumnWidth(0, 265);
  setColumnWidth(1, 299);
  setColumnWidth(2, 576);
  setRootIsDecorated(false);
  // Lets the view measure one row instead of all of them, which matters in a long log. It requires
  // that all rows stay equally high.
  setUniformRowHeights(true);
  setIconSize(QSize(16, 16));
  setSelectionMode(QAbstractItemView::SingleSelection);
  header()->setStretchLastSection(true);
}

namespace {
// Builds an item without a parent, so that the caller can insert a whole batch at once. The time
// comes from the caller, and the entry's own timeText is not used.
QTreeWidgetItem* ItemFor(const ProcessLogEntry& entry, QStyle* style, const QString& time) {
  auto* item = new QTreeWidgetItem;
  item->setText(0, QString::fromStdString(entry.processName));
  item->setText(1, QString::fromStdString(entry.description));
  item->setText(2, time);
  item->setIcon(0, IconFor(style, entry.icon));
  // The icon's number is kept beside its picture because Lines cannot recover the number from a
  // picture.
  item->setData(0, Qt::UserRole, entry.icon);
  return item;
}
}  // namespace

void CHMProcessList::AddLine(const ProcessLogEntry& entry) { AddLines({entry}); }

// An empty batch returns at once, since the scrolling at the end needs a last item. The clock is
// read once, so all lines of a batch carry the same time.
void CHMProcessList::AddLines(const std::vector<ProcessLogEntry>& entries) {
  if (entries.empty()) return;
  const QString time = QString::fromStdString(app::LogTimeText(std::time(nullptr)));
  QList<QTreeWidgetItem*> items;
  items.reserve(static_cast<qsizetype>(entries.size()));
  for (const ProcessLogEntry& entry : entries) items.push_back(ItemFor(entry, style(), time));
  // The line that was the newest loses its highlight.
  if (const int count = topLevelItemCount(); count > 0)
    for (int column = 0; column < 3; ++column) topLevelItem(count - 1)->setBackground(column, QBrush(Qt::white));
  // The tree takes ownership of the items here. Highlight has to follow, because it finds the
  // newest line by its row.
  addTopLevelItems(items);
  Highlight();
  scrollToItem(items.back());
}

// Repaints only the last two rows: with 5 rows, row 3 turns white and row 4 is highlighted, and
// with a single row the start is held at 0. A batch of several lines pushes the former newest row
// out of this pair, which is why AddLines whitens that row itself.
void CHMProcessList::Highlight() {
  const int count = topLevelItemCount();
  for (int row = std::max(0, count - 2); row < count; ++row) {
    QTreeWidgetItem* item = topLevelItem(row);
    const QBrush brush = row == count - 1 ? QBrush(kHighlight) : QBrush(Qt::white);
    for (int column = 0; column < 3; ++column) item->setBackground(column, brush);
  }
}

void CHMProcessList::ClearAll() { clear(); }

// Rebuilds the entries from the cell texts and the stored icon number, oldest first. The time is
// returned as the text that was shown.
std::vector<ProcessLogEntry> CHMProcessList::Lines() const {
  std::vector<ProcessLogEntry> lines;
  for (int row = 0; row < topLevelItemCount(); ++row) {
    const QTreeWidgetItem* item = topLevelItem(row);
    ProcessLogEntry entry;
    entry.processName = item->text(0).toStdString();
    entry.description = item->text(1).toStdString();
    entry.timeText = item->text(2).toStdString();
    entry.icon = static_cast<uint8_t>(item->data(0, Qt::UserRole).toUInt());
    lines.push_back(std::move(entry));
  }
  return lines;
}

// Replaces an existing file of that name. The result is true only when the text was written in
// full and the file closed without error.
bool CHMProcessList::SaveToFile(const QString& path) const {
  // Text mode as designed: on Linux that writes the bytes unchanged.
  std::FILE* file = std::fopen(path.toLocal8Bit().constData(), "w");
  if (!file) return false;
  const std::string text = app::ProcessLogFileText(Lines());
  const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  // The close comes first in the expression, so the file is closed even after a short write. Its
  // result counts too, because buffered text may fail to reach the disk only at this point.
  return std::fclose(file) == 0 && written;
}

// Cancelling leaves without writing or reporting anything. A name typed without an extension gets
// txt.
void CHMProcessList::SaveWithDialog() {
  QFileDialog dialog(this, QString(), QString::fromLatin1(app::kProcessLogFileName),
                     "Text File (*.txt)");
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setDefaultSuffix("txt");
  dialog.selectFile(QString::fromLatin1(app::kProcessLogFileName));
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
  if (!SaveToFile(dialog.selectedFiles().first()))
    app::ShowMessage(this, QMessageBox::Critical, "Error", "Error creating log file");
}

void CHMProcessList::contextMenuEvent(QContextMenuEvent* event) {
  QMenu menu(this);
  menu.addAction("&Save Selected");  // no action, as in the log's own menu
  menu.addAction("&Clear All", this, &CHMProcessList::ClearAll);
  menu.addAction("&Highlight Recent Process");
  menu.exec(event->globalPos());
}

// A Tab that arrives here becomes the tabToTree signal and goes no further; other keys keep the
// tree widget's own handling.
void CHMProcessList::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Tab) {
    emit tabToTree();
    return;
  }
  QTreeWidget::keyPressEvent(event);
}
