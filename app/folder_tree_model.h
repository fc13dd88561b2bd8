// The folder tree: folders only, read from the node store as the user opens
// them, each with a three-state check box. The marks of the contents list
// (files the user ticked one by one) are kept here too, per folder, so that
// the list of marked entries handed to the save walk comes from one place.
#pragma once

#include <QAbstractItemModel>
#include <QIcon>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

class CDiskController;
class CNodeStore;
class MarkedSelection;

// Check states as the views store them: 1 unchecked, 2 checked, 3 partly.
enum MarkState : int { kUnchecked = 1, kChecked = 2, kPartly = 3 };

// Markers of the marked-entries list handed to the save walk.
inline constexpr uint64_t kWholeFolder = 0xFFFFFFFFull;
inline constexpr uint64_t kEndOfFolder = 0xFFFFFFFEull;

struct TreeNode {
  uint64_t record = 0;
  uint64_t id = 0;
  uint32_t childBlock = 0;
  QString name;
  bool live = false;
  int state = kUnchecked;
  // The state of every entry without a state of its own (not a loaded
  // folder item, no mark in the contents list): the state this folder was
  // last given directly (a click on it or on an ancestor).
  int inheritState = kUnchecked;
  TreeNode* parent = nullptr;
  int row = 0;
  std::vector<std::unique_ptr<TreeNode>> children;
  // Loading: child indices read once (each listed once), then turned into
  // folder items in batches as the view asks for them.
  bool indicesRead = false;
  std::vector<uint64_t> pending;
  size_t pendingPosition = 0;
  int hasChildFolders = -1;  // -1 not known yet
  bool FullyLoaded() const { return indicesRead && pendingPosition >= pending.size(); }
};

// Marks the contents list keeps for the entries of one folder: the entries
// the user ticked or unticked one by one (files, and folders that are not
// items of the tree). Every other entry has the folder's inheritState.
struct FolderMarks {
  std::unordered_map<uint64_t, int> explicitStates;  // record index -> state
  uint64_t entryCount = 0;                           // entries listed
};

class FolderTreeModel : public QAbstractItemModel {
  Q_OBJECT
 public:
  explicit FolderTreeModel(CDiskController& disk, QObject* parent = nullptr);
  ~FolderTreeModel() override;

  // Refuses clicks while an operation runs.
  std::function<bool()> isBusy;
  // Called for every folder SelectFolder passes (the progress message).
  std::function<void(uint64_t visited)> onFolderVisited;

  void Clear();
  // While a second scan builds a new store, the views keep their items and
  // marks but read nothing (the store belongs to the scan); attached again
  // they show the tree as it was when the scan did not replace it.
  void SetDetached(bool detached) { detached_ = detached; }
  bool Detached() const { return detached_; }
  // The top record as the one root item, unchecked.
  void ShowRoot(uint64_t recordIndex);
  TreeNode* Top() const { return top_.get(); }
  bool IsEmpty() const { return !top_; }

  TreeNode* NodeOf(const QModelIndex& index) const;
  QModelIndex IndexOf(const TreeNode* node) const;
  // Loads every child folder of node (used before walking it).
  void LoadAll(TreeNode* node);
  TreeNode* ChildByRecord(TreeNode* node, uint64_t record, bool load);

  // The check-box click: checked -> unchecked, anything else -> checked;
  // every loaded descendant takes the same state, then the ancestors are
  // recomputed.
  void Toggle(TreeNode* node);
  // The contents list's click on an entry of `folder` that is not a loaded
  // folder item: the entry takes `state`, then folder and ancestors are
  // recomputed.
  void SetEntryState(TreeNode* folder, uint64_t record, int state);
  // A folder's state always follows from all of its entries, files as well
  // as folders: checked when every one is, unchecked when none is (an empty
  // folder keeps the state it was given), partly otherwise. So what shows
  // ticked is exactly what the marked list saves.
  // Depth-first search for a folder by record index, loading as it goes.
  TreeNode* SelectFolder(uint64_t recordIndex);

  FolderMarks& MarksOf(TreeNode* node) { return marks_[node]; }
  const FolderMarks* FindMarks(TreeNode* node) const;
  // The state an entry of `folder` shows when it has no mark of its own.
  int DefaultEntryState(TreeNode* folder) const;
  int EntryState(TreeNode* folder, uint64_t record) const;

  // Marked entries in the form the save walk reads: a fully marked folder
  // is its index followed by kWholeFolder; a partly marked one its index,
  // its marked children, kEndOfFolder; a marked file its index. The list
  // covers the children of the top item.
  std::vector<uint64_t> MarkedList();
  // Totals of what is marked: bytes and files, and the folders that hold
  // marked files (whole folders through SumSubtree).
  void MarkedTotals(uint64_t& bytes, uint64_t& files, uint64_t& folders);

  // One marked entry by the names that lead to it from the top item, so
  // that marks outlive a scan that builds a new tree (whose record indices
  // are others). An empty chain is the top item itself.
  struct MarkedPath {
    std::vector<std::u16string> names;
    bool folder = false;
  };
  std::vector<MarkedPath> MarkedPaths();
  // Marks, in the tree shown now, every entry a path names (a folder whole,
  // with what is below it). Returns the number of paths that name nothing
  // here any more.
  size_t RestoreMarks(const std::vector<MarkedPath>& paths);

  // QAbstractItemModel
  QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
  QModelIndex parent(const QModelIndex& child) const override;
  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override { return 1; }
  QVariant data(const QModelIndex& index, int role) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role) override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  bool hasChildren(const QModelIndex& parent = {}) const override;
  bool canFetchMore(const QModelIndex& parent) const override;
  void fetchMore(const QModelIndex& parent) override;

  static constexpr size_t kFetchBatch = 2048;
  static constexpr size_t kMaxExaminedPerFetch = 65536;

 signals:
  // A folder's state changed through a click (the contents list re-reads).
  void marksChanged();

 private:
  CNodeStore* Store() const;
  std::unique_ptr<TreeNode> MakeNode(uint64_t record, TreeNode* parent) const;
  void ReadIndices(TreeNode* node) const;
  void FetchBatch(TreeNode* node, size_t count);
  bool ProbeChildFolders(TreeNode* node) const;
  void SetSubtree(TreeNode* node, int state);
  void RecomputeAncestors(TreeNode* from);
  int ComputedState(TreeNode* node);
  void EmitChanged(TreeNode* node);
  // Calls `mark` with the chain of record indices of every marked entry
  // (a folder marked whole is one call, `folder` true; nothing below it).
  void VisitMarked(TreeNode* node, std::vector<uint64_t>& chain, int depth,
                   const std::function<void(const std::vector<uint64_t>& chain, bool folder)>& mark);
  // Child names of folders, read once per RestoreMarks.
  using NamesRead = std::unordered_map<TreeNode*, std::unordered_multimap<std::u16string, uint64_t>>;
  // The entry of `folder` named `name`, of the kind `wantFolder` asks first.
  bool FindChildByName(TreeNode* folder, const std::u16string& name, bool wantFolder, NamesRead& names,
                       uint64_t& record);

  CDiskController& disk_;
  bool detached_ = false;
  std::unique_ptr<TreeNode> top_;
  std::unordered_map<TreeNode*, FolderMarks> marks_;
  QIcon folderIcons_[4];
};
