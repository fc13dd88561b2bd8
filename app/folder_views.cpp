/*
 * Presents the folder tree and the contents of one folder as two widgets, and turns clicks, keys
 * and menu choices into signals that carry a tree node or a record index. What those signals lead
 * to is left to whoever connects them; only check marks and column visibility are changed from
 * here directly. The contents widget stacks a table and an icon view over one shared model, and
 * its current mode decides which of the two is shown and asked for the selection. Item clicks,
 * item menus, Return and Space do nothing while isBusy returns true, and an unset callback counts
 * as not busy.
 */
#include "app/folder_views.h"

#include <QContextMenuEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QSettings>

#include "app/startup.h"

CHMNTFSTreeView::CHMNTFSTreeView(FolderTreeModel& model, QWidget* parent)
    : QTreeView(parent), model_(model) {
  setModel(&model_);
  setHeaderHidden(true);
  setUniformRowHeights(true);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setExpandsOnDoubleClick(true);
  connect(this, &QTreeView::clicked, this, [this](const QModelIndex& index) {
    if (isBusy && isBusy()) return;
    if (TreeNode* node = model_.NodeOf(index)) emit showFolder(node);
  });
  // Child folders are read lazily, so an item being opened may still have some to load; the model
  // is asked first whether any are left.
  connect(this, &QTreeView::expanded, this, [this](const QModelIndex& index) {
    if (model_.canFetchMore(index)) model_.fetchMore(index);
  });
}

TreeNode* CHMNTFSTreeView::CurrentNode() const { return model_.NodeOf(currentIndex()); }

// Ancestors are expanded before scrolling, because a row under a collapsed parent has no place to
// scroll to. Setting the current index does not raise clicked, so showFolder is emitted here by
// hand.
void CHMNTFSTreeView::SelectNode(TreeNode* node) {
  if (!node) return;
  const QModelIndex index = model_.IndexOf(node);
  for (TreeNode* up = node->parent; up; up = up->parent) expand(model_.IndexOf(up));
  setCurrentIndex(index);
  scrollTo(index);
  emit showFolder(node);
}

bool CHMNTFSTreeView::SelectFolder(uint64_t recordIndex) {
  TreeNode* node = model_.SelectFolder(recordIndex);
  if (!node) return false;
  SelectNode(node);
  return true;
}

// Returns false when nothing is current or the current item is the top one, which has no parent.
bool CHMNTFSTreeView::GoToParent() {
  TreeNode* node = CurrentNode();
  if (!node || !node->parent) return false;
  SelectNode(node->parent);
  return true;
}

void CHMNTFSTreeView::mousePressEvent(QMouseEvent* event) {
  if (isBusy && isBusy()) return;  // no clicks while an operation runs
  QTreeView::mousePressEvent(event);
}

void CHMNTFSTreeView::contextMenuEvent(QContextMenuEvent* event) {
  if (isBusy && isBusy()) return;
  TreeNode* node = model_.NodeOf(indexAt(event->pos()));
  // A right click on empty space falls back to the current folder.
  if (!node) node = CurrentNode();
  if (!node) return;
  // The menu runs its own event loop, so the actions hold the record index by value rather than a
  // node pointer that might not outlive it.
  const uint64_t record = node->record;
  QMenu menu(this);
  menu.addAction("&Preview")->setEnabled(false);
  menu.addAction("S&earch", this, [this, record] { emit searchRequested(record); });
  menu.addAction("P&roperties", this, [this, record] { emit propertiesRequested(record); });
  menu.exec(event->globalPos());
}

void CHMNTFSTreeView::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Tab: emit tabToList(); return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
      // Return and Space end here even when busy or without a current node, so QTreeView's own
      // handling of these keys never runs.
      if (TreeNode* node = CurrentNode(); node && !(isBusy && isBusy())) emit showFolder(node);
      return;
    case Qt::Key_Space:
      if (TreeNode* node = CurrentNode(); node && !(isBusy && isBusy())) model_.Toggle(node);
      return;
    default: QTreeView::keyPressEvent(event);
  }
}

CHMNTFSListView::CHMNTFSListView(ContentsModel& model, QWidget* parent)
    : QStackedWidget(parent), model_(model), details_(new QTreeView(this)), icons_(new QListView(this)) {
  details_->setModel(&model_);
  details_->setRootIsDecorated(false);
  details_->setUniformRowHeights(true);
  details_->setAllColumnsShowFocus(true);
  details_->setSelectionBehavior(QAbstractItemView::SelectRows);
  details_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  details_->setSortingEnabled(true);
  details_->header()->setSortIndicator(-1, Qt::AscendingOrder);
  details_->header()->setSectionsClickable(true);
  // The loop below runs to kColumnCount, so this array needs at least that many entries; a new
  // column needs a width here too, or the read goes past the end.
  const int widths[] = {200, 100, 60, 220, 180, 60, 60};
  for (int column = 0; column < ContentsModel::kColumnCount; ++column) details_->setColumnWidth(column, widths[column]);
  // Spare width goes to the name, not to the last column.
  details_->header()->setStretchLastSection(false);
  details_->header()->setSectionResizeMode(ContentsModel::kName, QHeaderView::Stretch);
  details_->header()->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(details_->header(), &QWidget::customContextMenuRequested, this,
          [this](const QPoint& at) { HeaderMenu(details_->header()->mapToGlobal(at)); });
  for (const QVariant& hidden : QSettings().value(app::kHiddenColumnsSetting).toList()) {
    const int column = hidden.toInt();
    // Stored values are checked against the column range before use, and the name column cannot be
    // hidden through the setting.
    if (column > ContentsModel::kName && column < ContentsModel::kColumnCount) details_->setColumnHidden(column, true);
  }
  // Grid lines through the item rule; a rule for ::item also takes over how
  // selected rows are drawn, so those get their colours here, or the
  // selected row is white text on a near-white row.
  details_->setStyleSheet(
      "QTreeView::item { border-right: 1px solid #d8d8d8; border-bottom: 1px solid #d8d8d8; }"
      "QTreeView::item:selected { background: #3874d8; color: white; }"
      "QTreeView::item:selected:!active { background: #c4d7f2; color: black; }");
  icons_->setModel(&model_);
  icons_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  icons_->setUniformItemSizes(true);
  addWidget(details_);
  addWidget(icons_);
  for (QAbstractItemView* view : {static_cast<QAbstractItemView*>(details_), static_cast<QAbstractItemView*>(icons_)}) {
    // Key presses arrive at the view itself but mouse events at its viewport, so the filter has to
    // sit on both.
    view->installEventFilter(this);
    view->viewport()->installEventFilter(this);
    view->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(view, &QWidget::customContextMenuRequested, this,
            [this, view](const QPoint& at) { ContextMenu(view->viewport()->mapToGlobal(at)); });
    connect(view, &QAbstractItemView::doubleClicked, this, &CHMNTFSListView::Activated);
  }
  // Comes last because the stack can only switch to widgets already added to it.
  SetViewMode(60003);
}

bool CHMNTFSListView::ColumnShown(int column) const { return !details_->isColumnHidden(column); }

// Rewrites the whole list of hidden columns on each change. With column 4 hidden, hiding 2 stores
// 2 and 4; showing 4 again then stores just 2.
void CHMNTFSListView::SetColumnShown(int column, bool shown) {
  if (column <= ContentsModel::kName || column >= ContentsModel::kColumnCount) return;
  details_->setColumnHidden(column, !shown);
  QVariantList hidden;
  for (int c = ContentsModel::kName + 1; c < ContentsModel::kColumnCount; ++c)
    if (details_->isColumnHidden(c)) hidden << c;
  QSettings().setValue(app::kHiddenColumnsSetting, hidden);
}

void CHMNTFSListView::HeaderMenu(const QPoint& global) {
  QMenu menu(this);
  for (int column = ContentsModel::kName + 1; column < ContentsModel::kColumnCount; ++column) {
    QAction* action = menu.addAction(model_.headerData(column, Qt::Horizontal, Qt::DisplayRole).toString());
    action->setCheckable(true);
    action->setChecked(ColumnShown(column));
    // Connected after setChecked, so filling in the initial tick does not write the setting.
    connect(action, &QAction::toggled, this, [this, column](bool on) { SetColumnShown(column, on); });
  }
  menu.exec(global);
}

// Mode 60003 is the table; the others share the icon view. That view keeps its properties between
// modes, so each branch sets icon size, grid, flow and wrapping anew. The two views have separate
// selections, and switching does not carry one over to the other.
void CHMNTFSListView::SetViewMode(int mode) {
  mode_ = mode;
  if (mode == 60003) {
    setCurrentWidget(details_);
    return;
  }
  setCurrentWidget(icons_);
  if (mode == 60000) {
    icons_->setViewMode(QListView::IconMode);
    icons_->setIconSize(QSize(32, 32));
    icons_->setGridSize(QSize(96, 64));
    icons_->setFlow(QListView::LeftToRight);
    icons_->setWrapping(true);
  } else {
    icons_->setViewMode(QListView::ListMode);
    icons_->setIconSize(QSize(16, 16));
    // An empty size turns the grid off, so items take their own size; mode 60001 uses fixed cells
    // 160 wide, filled left to right.
    icons_->setGridSize(mode == 60001 ? QSize(160, 20) : QSize());
    icons_->setFlow(mode == 60001 ? QListView::LeftToRight : QListView::TopToBottom);
    icons_->setWrapping(true);
  }
  icons_->setResizeMode(QListView::Adjust);
}

QAbstractItemView* CHMNTFSListView::ActiveView() const {
  return mode_ == 60003 ? static_cast<QAbstractItemView*>(details_) : icons_;
}

QList<int> CHMNTFSListView::SelectedRows() const {
  QList<int> rows;
  // The table selects whole rows, giving one index per column; counting column 0 alone lists each
  // row once. With three columns, two selected rows give six indexes but two results.
  for (const QModelIndex& index : ActiveView()->selectionModel()->selectedIndexes())
    if (index.column() == 0) rows.push_back(index.row());
  return rows;
}

// A record that is not listed leaves the selection as it is.
void CHMNTFSListView::Highlight(uint64_t record) {
  const int row = model_.RowOfRecord(record);
  if (row < 0) return;
  QAbstractItemView* view = ActiveView();
  const QModelIndex index = model_.index(row, 0);
  view->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  view->scrollTo(index);
}

void CHMNTFSListView::RedrawAll() { ActiveView()->viewport()->update(); }

// Reached by double click and by Return, where the current index may be invalid. A file asks for a
// preview only if none is open.
void CHMNTFSListView::Activated(const QModelIndex& index) {
  if (!index.isValid() || (isBusy && isBusy())) return;
  const ContentsEntry& entry = model_.Entry(index.row());
  if (entry.folder)
    emit openFolder(entry.record);
  else if (!(previewOpen && previewOpen()))
    emit previewRequested(entry.record);  // a file opens in the preview
}

void CHMNTFSListView::ContextMenu(const QPoint& global) {
  if (isBusy && isBusy()) return;
  const QList<int> rows = SelectedRows();
  QMenu menu(this);
  QAction* preview = menu.addAction("&Preview");
  QAction* search = menu.addAction("S&earch");
  QAction* properties = menu.addAction("P&roperties");
  const bool single = rows.size() == 1;
  // Stays null unless exactly one row is selected, which disables all three actions, so the
  // fallback record 0 below is not sent.
  const ContentsEntry* entry = single ? &model_.Entry(rows.front()) : nullptr;
  preview->setEnabled(entry && !entry->folder && !(previewOpen && previewOpen()));
  search->setEnabled(entry && entry->folder);
  properties->setEnabled(entry != nullptr);
  const uint64_t record = entry ? entry->record : 0;
  connect(preview, &QAction::triggered, this, [this, record] { emit previewRequested(record); });
  connect(search, &QAction::triggered, this, [this, record] { emit searchRequested(record); });
  connect(properties, &QAction::triggered, this, [this, record] { emit propertiesRequested(record); });
  menu.exec(global);
}

// Runs before the views see the event; returning true swallows it. Tab therefore emits tabToTree
// instead of moving the focus the usual way. While busy, presses and double clicks are dropped,
// but other events, such as the wheel, still pass.
bool CHMNTFSListView::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() == Qt::Key_Tab) {
      emit tabToTree();
      return true;
    }
    if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
      Activated(ActiveView()->currentIndex());
      return true;
    }
  }
  if ((event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick) && isBusy &&
      isBusy())
    return true;
  return QStackedWidget::eventFilter(watched, event);
}
