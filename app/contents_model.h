// The contents list: every entry of the shown folder, read from the node
// store only when a row is drawn. Rows are handed to the view in batches as
// it scrolls, so a folder with millions of entries opens at once.
#pragma once

#include <QAbstractTableModel>
#include <list>
#include <unordered_map>
#include <vector>

#include "app/folder_tree_model.h"

struct ContentsEntry {
  uint64_t record = 0;
  bool loaded = false;
  bool folder = false;
  bool link = false;  // a symbolic link
  bool live = false;
  uint64_t size = 0;
  uint64_t id = 0;
  uint64_t parentId = 0;
  int64_t modified = 0;  // the node's modification time (seconds since 1970, signed)
  int64_t created = 0;
  QString name;
};

class ContentsModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  // The node store keeps two times, the modification and the creation time;
  // the column after Type is the modification time, the one users sort by.
  enum Column { kName, kSize, kType, kModified, kCreated, kFileId, kParentId, kColumnCount };

  ContentsModel(CDiskController& disk, FolderTreeModel& tree, QObject* parent = nullptr);

  // Lists the children of a tree folder (the tree's check state decides the
  // state of entries without a mark of their own).
  void ShowFolder(TreeNode* folder);
  void Clear();
  // Reads the shown rows again (after the views were detached).
  void RefreshView();
  TreeNode* Folder() const { return folder_; }
  uint64_t EntryCount() const { return records_.size(); }
  uint64_t RecordAt(int row) const { return records_[row]; }
  int RowOfRecord(uint64_t record);  // -1 when not listed
  const ContentsEntry& Entry(int row) const;
  int StateAt(int row) const;

  // The check-box click on a row.
  void ToggleRow(int row);
  // Called once a row's folder was toggled in the tree.
  std::function<void(uint64_t record)> onFolderToggled;
  std::function<bool()> isBusy;

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role) override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  bool canFetchMore(const QModelIndex& parent) const override;
  void fetchMore(const QModelIndex& parent) override;
  void sort(int column, Qt::SortOrder order) override;

  static constexpr size_t kFetchBatch = 1000;
  static constexpr size_t kCacheLimit = 8192;

 private:
  CNodeStore* Store() const;
  const ContentsEntry& Load(uint64_t record) const;
  void RefreshStates();

  CDiskController& disk_;
  FolderTreeModel& tree_;
  TreeNode* folder_ = nullptr;
  std::vector<uint64_t> records_;
  size_t exposed_ = 0;
  // Rows read from the store, most recent last; bounded.
  mutable std::unordered_map<uint64_t, std::pair<ContentsEntry, std::list<uint64_t>::iterator>> cache_;
  mutable std::list<uint64_t> recent_;
};
