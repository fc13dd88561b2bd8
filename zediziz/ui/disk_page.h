// The first page: the physical disks (and added disk images) under "My
// Computer", an information pane, and Next to open the chosen disk.
#pragma once

#include <QPushButton>
#include <QTextBrowser>
#include <QTreeWidget>

#include "zediziz/ui/pages.h"

namespace zd {

class CZezovezariDeletedFileRecoveryDlg : public QWidget {
  Q_OBJECT
 public:
  CZezovezariDeletedFileRecoveryDlg(Navigator& navigator, QWidget* parent = nullptr);

  // Enumerates the disks again (also "&Refresh Drives").
  void FillDisks();
  bool AddImage(const QString& path);
  // Selects the disk item at index (under "My Computer"); -1 selects the root.
  void SelectDisk(int index);
  // "&Next" / double-click: opens the chosen disk and goes on.
  void Next();

  QTreeWidget* tree() const { return tree_; }
  QTextBrowser* information() const { return information_; }
  QPushButton* nextButton() const { return next_; }
  const std::vector<DiskRecord>& disks() const { return disks_; }

 private:
  void ShowInformation();
  const DiskRecord* SelectedDisk() const;

  Navigator& navigator_;
  std::vector<DiskRecord> disks_;
  QTreeWidget* tree_;
  QTreeWidgetItem* root_ = nullptr;
  QTextBrowser* information_;
  QPushButton* next_;
};

}  // namespace zd
