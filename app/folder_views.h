// The two browsing views: the folder tree on the left and the contents list
// of the shown folder on the right.
#pragma once

#include <QListView>
#include <QStackedWidget>
#include <QTreeView>
#include <functional>

#include "app/contents_model.h"
#include "app/folder_tree_model.h"

class CHMNTFSTreeView : public QTreeView {
  Q_OBJECT
 public:
  CHMNTFSTreeView(FolderTreeModel& model, QWidget* parent = nullptr);
  FolderTreeModel& Model() { return model_; }
  // The current item, or null.
  TreeNode* CurrentNode() const;
  // Selects a folder found by record index and lists it.
  bool SelectFolder(uint64_t recordIndex);
  void SelectNode(TreeNode* node);
  // "Go to Parent Folder".
  bool GoToParent();
  std::function<bool()> isBusy;

 signals:
  void showFolder(TreeNode* node);          // list this folder's contents
  void searchRequested(uint64_t record);     // S&earch
  void propertiesRequested(uint64_t record); // P&roperties
  void tabToList();

 protected:
  void contextMenuEvent(QContextMenuEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  FolderTreeModel& model_;
};

class CHMNTFSListView : public QStackedWidget {
  Q_OBJECT
 public:
  CHMNTFSListView(ContentsModel& model, QWidget* parent = nullptr);
  ContentsModel& Model() { return model_; }
  // 60000 large icons, 60001 small icons, 60002 list, 60003 details.
  void SetViewMode(int mode);
  int ViewMode() const { return mode_; }
  QAbstractItemView* ActiveView() const;
  QTreeView* DetailsView() const { return details_; }
  QList<int> SelectedRows() const;
  // Draws the entry with this record index selected and scrolls to it.
  void Highlight(uint64_t record);
  void RedrawAll();
  // The details columns shown (the name always is). The header's context
  // menu and Options > Columns change them; the choice is kept in the
  // settings.
  bool ColumnShown(int column) const;
  void SetColumnShown(int column, bool shown);
  std::function<bool()> isBusy;
  std::function<bool()> previewOpen;

 signals:
  void openFolder(uint64_t record);          // double-click or Enter on a folder
  void previewRequested(uint64_t record);
  void searchRequested(uint64_t record);
  void propertiesRequested(uint64_t record);
  void tabToTree();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void Activated(const QModelIndex& index);
  void ContextMenu(const QPoint& global);
  void HeaderMenu(const QPoint& global);

  ContentsModel& model_;
  QTreeView* details_;
  QListView* icons_;
  int mode_ = 60003;
};
