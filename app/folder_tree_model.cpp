/*
 * Shows a volume's folders as a tree with check boxes, filled in as the view asks, and works out
 * which entries are marked for saving. A node first gets its child record numbers in pending;
 * FetchBatch then turns the folders among them into child items. Files do not become child items,
 * so their marks are kept in marks_ under their folder. A change goes down through SetSubtree and
 * up through RecomputeAncestors. VisitMarked walks the result for MarkedList and MarkedPaths, and
 * RestoreMarks applies saved paths to a tree.
 */
#include "app/folder_tree_model.h"

#include <algorithm>

#include <unordered_set>

#include "app/icons.h"
#include "engine/disk_controller.h"
#include "engine/node_store.h"
#include "engine/selection.h"

namespace {
Qt::CheckState ToQt(int state) {
  return state == kChecked ? Qt::Checked : state == kPartly ? Qt::PartiallyChecked : Qt::Unchecked;
}
// Folder nesting deeper than this is treated as a loop in the volume.
constexpr int kMaxDepth = 4096;
// Records read when deciding whether a folder has child folders before it is
// opened; beyond this it is assumed to have some.
constexpr size_t kProbeLimit = 4096;
}  // namespace

FolderTreeModel::FolderTreeModel(CDiskController& disk, QObject* parent)
    : QAbstractItemModel(parent), disk_(disk) {}

FolderTreeModel::~FolderTreeModel() = default;

// Looked up afresh by each method, since the store can go away between calls. Null means detached
// or no store, and then nothing may be read.
CNodeStore* FolderTreeModel::Store() const { return detached_ ? nullptr : disk_.store.get(); }

// marks_ is keyed by node address, so it must be emptied together with the nodes; a new node at an
// old address would otherwise take over foreign marks. The nodes are freed between begin and end
// of the reset, because view indexes point at them.
void FolderTreeModel::Clear() {
  detached_ = false;
  beginResetModel();
  marks_.clear();
  top_.reset();
  endResetModel();
}

// Gives null without a store or when the record cannot be read. The row is not set here;
// FetchBatch fills it in when the item gets its place.
std::unique_ptr<TreeNode> FolderTreeModel::MakeNode(uint64_t record, TreeNode* parent) const {
  CNodeStore* store = Store();
  if (!store) return nullptr;
  auto node = store->GetfileInfo(record);
  if (!node) return nullptr;
  auto item = std::make_unique<TreeNode>();
  item->record = record;
  item->id = node->id;
  item->childBlock = node->firstChildBlock;
  item->name = QString::fromStdU16String(NameForDisplay(node->name));
  item->live = (node->flags & NodeFlags::kLive) != 0;
  item->parent = parent;
  // Takes the parent's inheritState, not its state: a partly marked parent says nothing about one
  // child, while inheritState is what an entry without a mark of its own has.
  if (parent) item->state = item->inheritState = parent->inheritState;
  return item;
}

// Replaces the whole tree and its marks. If the record cannot be read, top_ is null and the model
// is empty.
void FolderTreeModel::ShowRoot(uint64_t recordIndex) {
  beginResetModel();
  marks_.clear();
  top_ = MakeNode(recordIndex, nullptr);
  endResetModel();
}

TreeNode* FolderTreeModel::NodeOf(const QModelIndex& index) const {
  return index.isValid() ? static_cast<TreeNode*>(index.internalPointer()) : nullptr;
}

// Relies on node->row being the node's position in its parent's children, which saves a search;
// code that moves or removes items must renumber them.
QModelIndex FolderTreeModel::IndexOf(const TreeNode* node) const {
  if (!node) return {};
  return createIndex(node->row, 0, const_cast<TreeNode*>(node));
}

// The top item is the only row under the invalid index; below it, rows are positions among the
// children loaded so far.
QModelIndex FolderTreeModel::index(int row, int column, const QModelIndex& parent) const {
  if (column != 0 || row < 0) return {};
  if (!parent.isValid()) return row == 0 && top_ ? createIndex(0, 0, top_.get()) : QModelIndex();
  TreeNode* node = NodeOf(parent);
  if (static_cast<size_t>(row) >= node->children.size()) return {};
  return createIndex(row, 0, node->children[row].get());
}

QModelIndex FolderTreeModel::parent(const QModelIndex& child) const {
  TreeNode* node = NodeOf(child);
  return node && node->parent ? IndexOf(node->parent) : QModelIndex();
}

// Counts loaded items only. The view learns of further ones through canFetchMore and fetchMore.
int FolderTreeModel::rowCount(const QModelIndex& parent) const {
  if (!parent.isValid()) return top_ ? 1 : 0;
  if (parent.column() != 0) return 0;
  return static_cast<int>(NodeOf(parent)->children.size());
}

// Fills pending once per node; this is what ComputedState, FetchBatch and the walks over entries
// build on.
void FolderTreeModel::ReadIndices(TreeNode* node) const {
  // Detached (or no store): nothing is read, and nothing is taken as read.
  if (node->indicesRead || !Store()) return;
  // Set before reading and also for a record without a block, so such a node counts as read with
  // no entries.
  node->indicesRead = true;
  if (CNodeStore* store = Store(); store && node->childBlock != 0) store->ReadChildIndices(node->childBlock, node->pending);
  // The top record's block sits at offset 0, which is also "no block" for
  // files: only the top record may use it.
  if (CNodeStore* store = Store(); store && node->childBlock == 0 && node->record == node_store::kTopIndex)
    store->ReadChildIndices(0, node->pending);
  // A damaged chain may list a child twice: keep the first.
  std::unordered_set<uint64_t> seen;
  seen.reserve(node->pending.size());
  // Keeps the order, so 5, 7, 5, 9 becomes 5, 7, 9. ComputedState needs this, as it takes the size
  // of pending as the number of entries.
  std::erase_if(node->pending, [&seen](uint64_t record) { return !seen.insert(record).second; });
}

// Answers whether an expand arrow is needed without creating items. hasChildFolders is negative
// while unknown, then 0 or 1. The search starts at pendingPosition, since the entries before it
// have already been through FetchBatch.
bool FolderTreeModel::ProbeChildFolders(TreeNode* node) const {
  if (node->hasChildFolders >= 0) return node->hasChildFolders == 1;
  CNodeStore* store = Store();
  if (!store) return !node->children.empty() || !node->indicesRead;  // not known now; not remembered
  ReadIndices(node);
  bool found = !node->children.empty();
  for (size_t i = node->pendingPosition; !found && store && i < node->pending.size(); ++i) {
    if (i - node->pendingPosition >= kProbeLimit) {
      // A guess that may be wrong for a folder full of files; FetchBatch corrects it once the
      // folder is fully loaded.
      found = true;
      break;
    }
    NodeRecord record;
    if (store->ReadRecord(node->pending[i], record) && (record.flags & NodeFlags::kFolder)) found = true;
  }
  node->hasChildFolders = found ? 1 : 0;
  return found;
}

// Takes the cheap answers first: loaded children mean yes, a fully loaded node without any means
// no, and only in between are records read.
bool FolderTreeModel::hasChildren(const QModelIndex& parent) const {
  if (!parent.isValid()) return top_ != nullptr;
  TreeNode* node = NodeOf(parent);
  if (!node->children.empty()) return true;
  if (node->FullyLoaded()) return false;
  return ProbeChildFolders(node);
}

bool FolderTreeModel::canFetchMore(const QModelIndex& parent) const {
  TreeNode* node = NodeOf(parent);
  if (!node) return false;
  if (isBusy && isBusy()) return false;  // the store belongs to the running scan
  return !node->FullyLoaded();
}

void FolderTreeModel::fetchMore(const QModelIndex& parent) {
  if (TreeNode* node = NodeOf(parent)) FetchBatch(node, kFetchBatch);
}

// Moves through pending and turns folders into items. They are gathered in found first, because
// beginInsertRows must know the number of new rows before children changes.
void FolderTreeModel::FetchBatch(TreeNode* node, size_t count) {
  ReadIndices(node);
  CNodeStore* store = Store();
  if (!store) return;
  std::vector<std::unique_ptr<TreeNode>> found;
  size_t examined = 0;
  // Examine `count` indices; when none of them was a folder keep looking a
  // while longer, so that a call usually shows something, but never read a
  // folder with millions of files in one go.
  const size_t limit = std::max(count, kMaxExaminedPerFetch);
  while (node->pendingPosition < node->pending.size() &&
         (examined < count || (found.empty() && examined < limit))) {
    // Advances for files and unreadable records too, so no entry is examined twice.
    const uint64_t child = node->pending[node->pendingPosition++];
    ++examined;
    NodeRecord record;
    if (!store->ReadRecord(child, record) || !(record.flags & NodeFlags::kFolder)) continue;
    if (auto item = MakeNode(child, node)) {
      // A folder the contents list marked before it became an item brings
      // its mark along as the state of everything in it.
      if (auto marks = marks_.find(node); marks != marks_.end()) {
        if (auto mark = marks->second.explicitStates.find(child); mark != marks->second.explicitStates.end()) {
          item->state = item->inheritState = mark->second;
          // The mark now lives in the item; left here as well, ComputedState would count the entry
          // twice.
          marks->second.explicitStates.erase(mark);
        }
      }
      found.push_back(std::move(item));
    }
  }
  if (!found.empty()) {
    const int first = static_cast<int>(node->children.size());
    // With three children present and two found, the new rows are 3 to 4; the last row is
    // included, hence the minus 1.
    beginInsertRows(IndexOf(node), first, first + static_cast<int>(found.size()) - 1);
    for (auto& item : found) {
      item->row = static_cast<int>(node->children.size());
      node->children.push_back(std::move(item));
    }
    endInsertRows();
  }
  // With no entries left the answer is certain and replaces what ProbeChildFolders assumed.
  if (node->FullyLoaded()) node->hasChildFolders = node->children.empty() ? 0 : 1;
}

// The plus 1 keeps the count above zero while pending has not been read yet. The first round then
// reads the list and makes a start, and the next takes the rest in one batch.
void FolderTreeModel::LoadAll(TreeNode* node) {
  while (!node->FullyLoaded()) FetchBatch(node, node->pending.size() + 1);
}

// Null means that the record is not a folder item here; without load it may also be a folder that
// has not been fetched yet.
TreeNode* FolderTreeModel::ChildByRecord(TreeNode* node, uint64_t record, bool load) {
  if (load) LoadAll(node);
  for (auto& child : node->children)
    if (child->record == record) return child.get();
  return nullptr;
}

QVariant FolderTreeModel::data(const QModelIndex& index, int role) const {
  TreeNode* node = NodeOf(index);
  if (!node) return {};
  switch (role) {
    case Qt::DisplayRole: return node->name;
    case Qt::DecorationRole: return app::EntryIcon(true, node->live);
    case Qt::CheckStateRole: return ToQt(node->state);
    case Qt::UserRole: return QVariant::fromValue<qulonglong>(node->record);
    default: return {};
  }
}

Qt::ItemFlags FolderTreeModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable;
}

// The value passed in is ignored: Toggle derives the new state from the current one. While a scan
// is running the click is refused.
bool FolderTreeModel::setData(const QModelIndex& index, const QVariant&, int role) {
  TreeNode* node = NodeOf(index);
  if (!node || role != Qt::CheckStateRole) return false;
  if (isBusy && isBusy()) return false;
  Toggle(node);
  return true;
}

void FolderTreeModel::EmitChanged(TreeNode* node) {
  const QModelIndex index = IndexOf(node);
  emit dataChanged(index, index, {Qt::CheckStateRole});
}

// Gives node and the loaded folders below it one state. It neither repaints node itself nor
// updates its ancestors; the callers do that.
void FolderTreeModel::SetSubtree(TreeNode* node, int state) {
  // Iterative: a damaged volume may nest folders very deeply.
  std::vector<TreeNode*> stack{node};
  while (!stack.empty()) {
    TreeNode* current = stack.back();
    stack.pop_back();
    // inheritState carries the change to what has no item: files, and folders fetched later
    // through MakeNode.
    current->state = current->inheritState = state;
    // Marks set one by one in the contents list give way to the new state.
    marks_.erase(current);
    for (auto& child : current->children) stack.push_back(child.get());
  }
  if (!node->children.empty()) {
    // Repaint the loaded part below node.
    std::vector<TreeNode*> parents{node};
    while (!parents.empty()) {
      TreeNode* current = parents.back();
      parents.pop_back();
      if (current->children.empty()) continue;
      // A dataChanged range must lie under one parent, so one signal per folder covers its
      // children from first to last.
      emit dataChanged(IndexOf(current->children.front().get()), IndexOf(current->children.back().get()),
                       {Qt::CheckStateRole});
      for (auto& child : current->children) parents.push_back(child.get());
    }
  }
}

// A partly marked folder becomes checked, as an unchecked one does; only a fully checked one is
// cleared. The subtree is set first, because the ancestors are computed from it.
void FolderTreeModel::Toggle(TreeNode* node) {
  const int state = node->state == kChecked ? kUnchecked : kChecked;
  SetSubtree(node, state);
  EmitChanged(node);
  RecomputeAncestors(node->parent);
  emit marksChanged();
}

// Entry point for the contents list. An entry with an item of its own keeps its state there and
// goes through Toggle; other entries get a mark in marks_.
void FolderTreeModel::SetEntryState(TreeNode* folder, uint64_t record, int state) {
  if (!folder) return;
  if (TreeNode* item = ChildByRecord(folder, record, false)) {
    if (item->state != state) Toggle(item);
    return;
  }
  FolderMarks& marks = marks_[folder];
  // Only differences are stored: unticking a file in a checked folder adds a mark, ticking it
  // again removes it. Large folders thus need few marks.
  if (state == folder->inheritState)
    marks.explicitStates.erase(record);
  else
    marks.explicitStates[record] = state;
  RecomputeAncestors(folder);
  emit marksChanged();
}

int FolderTreeModel::DefaultEntryState(TreeNode* folder) const { return folder->inheritState; }

// Looks at marks and the folder's default only. A folder that is already an item has its own
// state, so VisitMarked asks here just for entries without one.
int FolderTreeModel::EntryState(TreeNode* folder, uint64_t record) const {
  if (const FolderMarks* marks = FindMarks(folder)) {
    auto it = marks->explicitStates.find(record);
    if (it != marks->explicitStates.end()) return it->second;
  }
  return DefaultEntryState(folder);
}

const FolderMarks* FolderTreeModel::FindMarks(TreeNode* node) const {
  auto it = marks_.find(node);
  return it == marks_.end() ? nullptr : &it->second;
}

int FolderTreeModel::ComputedState(TreeNode* node) {
  // Entries are the loaded folder items (their own state), the entries the
  // contents list marked, and the rest, which have the folder's inheritState.
  ReadIndices(node);
  const uint64_t entries = node->pending.size();
  // An empty folder has nothing to combine and keeps the state it was given.
  if (entries == 0) return node->inheritState;
  bool anyChecked = false, anyUnchecked = false;
  auto count = [&](int state) {
    // A partly marked child passes both tests, so one such child is enough to make the folder
    // partly marked.
    if (state != kUnchecked) anyChecked = true;
    if (state != kChecked) anyUnchecked = true;
  };
  uint64_t own = 0;
  for (auto& child : node->children) {
    count(child->state);
    ++own;
  }
  if (const FolderMarks* marks = FindMarks(node)) {
    for (const auto& [record, state] : marks->explicitStates) {
      count(state);
      ++own;
    }
  }
  // Entries without an item or a mark share inheritState, so counting it once stands for all of
  // them. With 10 entries, 2 folder items and 1 marked file, own is 3 and the other 7 are covered
  // by this call.
  if (own < entries) count(node->inheritState);
  if (anyChecked && anyUnchecked) return kPartly;
  return anyChecked ? kChecked : kUnchecked;
}

// Changes state but not inheritState, so unmarked entries keep their default when the folder turns
// partly marked. The first node is repainted even if unchanged, as its caller may have altered it
// already.
void FolderTreeModel::RecomputeAncestors(TreeNode* from) {
  for (TreeNode* node = from; node; node = node->parent) {
    const int state = ComputedState(node);
    if (state == node->state && node != from) break;  // nothing changes further up
    node->state = state;
    EmitChanged(node);
  }
}

// Searches depth first and loads each folder it enters, so a record deep in the volume can cost
// many reads. Gives null when the record is not found among the folders.
TreeNode* FolderTreeModel::SelectFolder(uint64_t recordIndex) {
  if (!top_) return nullptr;
  std::unordered_set<uint64_t> entered;
  std::vector<TreeNode*> stack{top_.get()};
  uint64_t visited = 0;
  while (!stack.empty()) {
    TreeNode* node = stack.back();
    stack.pop_back();
    if (node->record == recordIndex) return node;
    if (!entered.insert(node->record).second) continue;  // reached twice: loop in the volume
    if (onFolderVisited) onFolderVisited(++visited);
    LoadAll(node);
    // Pushed in reverse, so the first child is taken from the stack first and the search follows
    // the order of the tree.
    for (auto it = node->children.rbegin(); it != node->children.rend(); ++it) stack.push_back(it->get());
  }
  return nullptr;
}

// Gives the marked entries as the flat list that MarkedTotals reads; empty when nothing is marked
// or there is no store.
std::vector<uint64_t> FolderTreeModel::MarkedList() {
  CNodeStore* store = Store();
  if (!top_ || top_->state == kUnchecked || !store) return {};
  // The walk starts inside the top record: a checked top saves it whole,
  // a partly marked one lists its marked children.
  MarkedSelection selection(top_->record);
  std::vector<uint64_t> chain;
  VisitMarked(top_.get(), chain, 0,
              [&selection](const std::vector<uint64_t>& marked, bool folder) { selection.Mark(marked, folder); });
  return selection.List(*store);
}

// Reports each marked entry by the record numbers leading to it from below the top. A checked
// folder is reported whole and not entered, a partly marked one is entered, an unchecked one is
// passed over. With folder 5 partly marked and file 9 in it checked, mark gets {5, 9} and false; a
// checked top gives an empty chain and true. chain is reused throughout, so mark must copy what it
// wants to keep.
void FolderTreeModel::VisitMarked(TreeNode* node, std::vector<uint64_t>& chain, int depth,
                                  const std::function<void(const std::vector<uint64_t>&, bool)>& mark) {
  CNodeStore* store = Store();
  if (!store) return;
  if (node->state == kChecked) {
    mark(chain, true);
    return;
  }
  if (node->state != kPartly || depth > kMaxDepth) return;
  ReadIndices(node);
  std::unordered_map<uint64_t, TreeNode*> loaded;
  // Lets the walk below follow the order of pending and still find the item belonging to a record
  // quickly.
  for (auto& child : node->children) loaded.emplace(child->record, child.get());
  std::unordered_set<uint64_t> seen;
  for (uint64_t child : node->pending) {
    if (!seen.insert(child).second) continue;
    chain.push_back(child);
    if (auto it = loaded.find(child); it != loaded.end()) {
      VisitMarked(it->second, chain, depth + 1, mark);
    } else if (NodeRecord record; store->ReadRecord(child, record) && EntryState(node, child) == kChecked) {
      // A folder that is not an item of the tree is saved whole or not.
      mark(chain, (record.flags & NodeFlags::kFolder) != 0);
    }
    // Undoes the push for this child, so the next one starts again from the folder's own chain.
    chain.pop_back();
  }
}

// Describes the marks by name instead of record number, so RestoreMarks can find them in a tree
// where the numbers differ. A checked top gives one path without names.
std::vector<FolderTreeModel::MarkedPath> FolderTreeModel::MarkedPaths() {
  std::vector<MarkedPath> paths;
  CNodeStore* store = Store();
  if (!top_ || top_->state == kUnchecked || !store) return paths;
  std::vector<uint64_t> chain;
  VisitMarked(top_.get(), chain, 0, [&](const std::vector<uint64_t>& marked, bool folder) {
    MarkedPath path;
    path.folder = folder;
    for (uint64_t index : marked) {
      NodeRecord record;
      std::u16string name;
      // Leaves only the callback: a path with an unreadable name is dropped, the others are still
      // listed.
      if (!store->ReadRecord(index, record) || !store->ReadName(record, name)) return;
      path.names.push_back(std::move(name));
    }
    paths.push_back(std::move(path));
  });
  return paths;
}

// Finds an entry by name, with names as a cache: the first question about a folder reads the names
// of its entries, later ones reuse them. This keeps many marks in one large folder from reading it
// again for each. record is written only when something is found.
bool FolderTreeModel::FindChildByName(TreeNode* folder, const std::u16string& name, bool wantFolder,
                                      NamesRead& names, uint64_t& record) {
  CNodeStore* store = Store();
  if (!store) return false;
  auto [it, fresh] = names.try_emplace(folder);
  if (fresh) {
    ReadIndices(folder);
    for (uint64_t child : folder->pending) {
      NodeRecord entry;
      std::u16string childName;
      if (store->ReadRecord(child, entry) && store->ReadName(entry, childName)) it->second.emplace(childName, child);
    }
  }
  // A file and a folder may share a name: the kind that was marked first.
  bool found = false;
  for (auto [at, end] = it->second.equal_range(name); at != end; ++at) {
    NodeRecord entry;
    if (!store->ReadRecord(at->second, entry)) continue;
    const bool isFolder = (entry.flags & NodeFlags::kFolder) != 0;
    // The first entry of that name is kept as a stopgap, and one of the wanted kind replaces it
    // and ends the search. If the file "a" comes before the folder "a" and a folder is wanted, the
    // folder wins.
    if (!found || isFolder == wantFolder) {
      record = at->second;
      found = true;
      if (isFolder == wantFolder) break;
    }
  }
  return found;
}

// Adds the marks to those already set and returns how many paths were not found; without a tree or
// store that is the full number.
size_t FolderTreeModel::RestoreMarks(const std::vector<MarkedPath>& paths) {
  if (!top_ || !Store()) return paths.size();
  size_t missing = 0;
  std::unordered_set<TreeNode*> touched;
  NamesRead names;
  for (const MarkedPath& path : paths) {
    TreeNode* folder = top_.get();
    bool found = true;
    // Walks through the folders before the last name. For "Photos", "2019", "cake.png" it enters
    // the first two and leaves the third to be marked below. Writing i + 1 on the left keeps an
    // empty path from wrapping below zero.
    for (size_t i = 0; found && i + 1 < path.names.size(); ++i) {
      uint64_t record = 0;
      found = FindChildByName(folder, path.names[i], true, names, record);
      folder = found ? ChildByRecord(folder, record, true) : nullptr;
      found = folder != nullptr;
    }
    if (!found) {
      ++missing;
      continue;
    }
    // No names means the top itself was checked when the paths were taken, so the whole tree is
    // marked.
    if (path.names.empty()) {
      SetSubtree(top_.get(), kChecked);
      touched.insert(top_.get());
      continue;
    }
    uint64_t record = 0;
    if (!FindChildByName(folder, path.names.back(), path.folder, names, record)) {
      ++missing;
      continue;
    }
    // Loading the folder completely first means that a marked subfolder has its item; a null
    // result then stands for an entry kept in marks_.
    if (TreeNode* item = ChildByRecord(folder, record, true)) {
      SetSubtree(item, kChecked);
      touched.insert(item);
    } else if (folder->inheritState != kChecked) {
      marks_[folder].explicitStates[record] = kChecked;
      touched.insert(folder);
    }
  }
  // Each touched folder's state, and then its ancestors', once: deepest first.
  std::vector<std::pair<int, TreeNode*>> order;
  for (TreeNode* node : touched) {
    int depth = 0;
    for (TreeNode* up = node; up->parent; up = up->parent) ++depth;
    order.emplace_back(depth, node);
  }
  // A folder's state depends on its children's, so a node at depth 3 has to be settled before one
  // at depth 1.
  std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  for (auto& [depth, node] : order) {
    EmitChanged(node);
    RecomputeAncestors(node == top_.get() || node->state == kChecked ? node->parent : node);
  }
  emit marksChanged();
  return missing;
}

// Adds up the list from MarkedList. In 5, kWholeFolder, 7, 9, kEndOfFolder, with 7 a folder and 9
// a file, folder 5 is summed with its subtree, 7 is opened, 9 is counted in it and 7 counts as one
// folder.
void FolderTreeModel::MarkedTotals(uint64_t& bytes, uint64_t& files, uint64_t& folders) {
  bytes = files = folders = 0;
  CNodeStore* store = Store();
  if (!store) return;
  const std::vector<uint64_t> list = MarkedList();
  // SumSubtree stops when the run flag is down; between operations the
  // window raises it for the duration of the count.
  const bool raised = disk_.Running.exchange(1) == 0;
  // The folders counted are the ones that hold marked files: a whole folder
  // brings every folder below it with a file in it, a partly marked one
  // counts once when one of its own files is marked.
  struct Open {
    uint64_t record;
    bool counted;
  };
  std::vector<Open> open;
  bool topCounted = false;
  for (size_t i = 0; i < list.size(); ++i) {
    const uint64_t item = list[i];
    // Already taken into account with the item before it, which looks one place ahead.
    if (item == kWholeFolder) continue;
    if (item == kEndOfFolder) {
      if (!open.empty()) open.pop_back();
      continue;
    }
    NodeRecord record;
    if (!store->ReadRecord(item, record)) continue;
    const bool whole = i + 1 < list.size() && list[i + 1] == kWholeFolder;
    if (record.flags & NodeFlags::kFolder || whole) {
      if (whole) {
        uint64_t count = 0, holding = 0;
        bytes += store->SumSubtree(item, &count, &holding);
        files += count;
        folders += holding;
      } else {
        open.push_back({item, false});
      }
    } else {
      ++files;
      bytes += record.size;
      // Files outside any opened folder lie directly in the top, which has its own flag and so
      // also counts once.
      bool& counted = open.empty() ? topCounted : open.back().counted;
      if (!counted) {
        counted = true;
        ++folders;
      }
    }
  }
  // Lowered only if this call raised it, so the flag of an operation already running stays up.
  if (raised) disk_.Running = 0;
}
