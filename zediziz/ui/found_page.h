// The found-data page: the found-data tree's folders on the left, the chosen
// folder's contents on the right, tri-state ticks, totals, preview, and
// saving through the saving-options sheet.
#pragma once

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTreeWidget>
#include <functional>
#include <unordered_map>

#include "zediziz/ui/pages.h"

class QMenu;

namespace preview {
class CZezovezariDataSavingSheet;
}

namespace zd {

// Tests and the screenshot run fill in the saving-options sheet through this
// hook instead of running it modally; the sheet's own OK (accept()) confirms.
using SavingSheetHook = std::function<void(preview::CZezovezariDataSavingSheet& sheet)>;
void SetSavingSheetHook(SavingSheetHook hook);

// "[%-.2f KB]" below 1 MiB, "[%-.2f MB]" below 1 GiB, else "[%-.2f GB]".
QString FoundSizeText(uint64_t bytes);

// The mark a node shows: a file its own tick; a folder fully ticked when
// every node below it is, partly when some are.
Qt::CheckState MarkOf(const zz::FoundNode* node);

class CZezovezariDataFoundDialog : public QWidget {
  Q_OBJECT
 public:
  // What the scan or save before ended with (one line, no box).
  QString EndLine() const;
  CZezovezariDataFoundDialog(Navigator& navigator, bool afterScan, QWidget* parent = nullptr);

  // Ticks or clears a node (what a click on its check box does) and refreshes.
  void SetTicked(zz::FoundNode* node, bool on);
  void ShowFolder(zz::FoundNode* folder);
  // Opens the picture or hex preview of a found file, when PreviewAllowed().
  void Preview(zz::FoundNode* file);
  void Save();
  // The context menu of a list item: "&Preview" for files, then "&Select
  // Item" or "&Deselect Item".
  void FillContextMenu(QMenu& menu, zz::FoundNode* node);

  QTreeWidget* tree() const { return tree_; }
  QTreeWidget* contents() const { return list_; }
  QPushButton* saveButton() const { return save_; }
  QString TotalsText() const;  // every totals line, one per line
  QTreeWidgetItem* ItemOf(const zz::FoundNode* folder) const;
  static zz::FoundNode* NodeOf(const QTreeWidgetItem* item);
  bool PreviewOpen() const { return !previewWindow_.isNull(); }
  QWidget* PreviewWindow() const { return previewWindow_; }
  // One preview window at a time, and none while the program runs from a
  // drive that is not fixed.
  bool PreviewAllowed() const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void Fill();
  void AddFolderItems(QTreeWidgetItem* parent, zz::FoundNode* folder);
  void Refresh();
  void ContextMenu(const QPoint& position);

  Navigator& navigator_;
  zz::FoundTree& found_;
  QTreeWidget* tree_;
  QTreeWidget* list_;
  zz::FoundNode* shown_ = nullptr;
  std::unordered_map<const zz::FoundNode*, QTreeWidgetItem*> items_;
  QLabel *totalFiles_, *totalFolders_, *selectedFiles_, *selectedFolders_, *totalData_, *selectedData_;
  QLabel* endLine_;
  QPushButton* save_;
  QPointer<QWidget> previewWindow_;
  bool updating_ = false;
};

}  // namespace zd
