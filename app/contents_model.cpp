/*
 * Lists one tree folder as table rows, keeping only record numbers for the whole folder and
 * reading entry details through a bounded cache. ShowFolder fills records_, of which the view sees
 * the first exposed_ rows; fetchMore and RowOfRecord raise that number. Check marks are not stored
 * here: StateAt asks the tree and ToggleRow changes the tree, whose marksChanged signal repaints
 * the boxes. Record numbers outlast a detached store, so RefreshView can read the same rows again
 * later.
 */
#include "app/contents_model.h"

#include <algorithm>
#include <unordered_set>

#include "app/app_texts.h"
#include "app/icons.h"
#include "engine/disk_controller.h"
#include "engine/node_store.h"

ContentsModel::ContentsModel(CDiskController& disk, FolderTreeModel& tree, QObject* parent)
    : QAbstractTableModel(parent), disk_(disk), tree_(tree) {
  connect(&tree_, &FolderTreeModel::marksChanged, this, &ContentsModel::RefreshStates);
  // folder_ is a plain pointer to a tree node, so it must be dropped when the tree is rebuilt.
  connect(&tree_, &QAbstractItemModel::modelReset, this, &ContentsModel::Clear);
}

// Null while the tree is detached as well as when no store exists, so callers test the result
// before each use.
CNodeStore* ContentsModel::Store() const { return tree_.Detached() ? nullptr : disk_.store.get(); }

void ContentsModel::Clear() { ShowFolder(nullptr); }

void ContentsModel::RefreshView() {
  // The map holds iterators into recent_, so the two are always cleared together. records_ stays:
  // the rows are read again, the list of children is not.
  cache_.clear();
  recent_.clear();
  // Without rows, the last row would be -1 and the index invalid.
  if (exposed_ == 0) return;
  emit dataChanged(index(0, 0), index(static_cast<int>(exposed_) - 1, kColumnCount - 1));
}

// A null folder, or no available store, leaves an empty list. Everything changes between
// beginResetModel and endResetModel, so the view never sees half of it.
void ContentsModel::ShowFolder(TreeNode* folder) {
  beginResetModel();
  folder_ = folder;
  records_.clear();
  exposed_ = 0;
  cache_.clear();
  recent_.clear();
  if (folder && Store()) {
    Store()->ReadChildIndices(folder->childBlock, records_);
    // A damaged chain may list a child twice; list it once. Sorting a copy
    // finds out cheaply whether there is anything to drop at all.
    std::vector<uint64_t> sorted(records_);
    std::sort(sorted.begin(), sorted.end());
    if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end()) {
      std::vector<uint64_t> unique;
      unique.reserve(records_.size());
      std::unordered_set<uint64_t> seen;
      seen.reserve(records_.size());
      // Walking the original list keeps the store's order: 7, 3, 7, 5 becomes 7, 3, 5.
      for (uint64_t record : records_)
        if (seen.insert(record).second) unique.push_back(record);
      records_.swap(unique);
    }
    // The tree gets the count without duplicates, the same number that EntryCount returns.
    tree_.MarksOf(folder).entryCount = records_.size();
    exposed_ = std::min(records_.size(), kFetchBatch);
  }
  endResetModel();
}

// The returned reference lasts until the record is evicted or the cache is cleared. A caller that
// goes on to load other records should copy what it needs first.
const ContentsEntry& ContentsModel::Load(uint64_t record) const {
  if (auto it = cache_.find(record); it != cache_.end()) {
    // splice moves the list node without invalidating the iterator stored in the map, so a hit
    // needs no update there.
    recent_.splice(recent_.end(), recent_, it->second.second);
    return it->second.first;
  }
  // A record that cannot be read is cached too, with loaded false, and is not tried again until it
  // is evicted or the view refreshed.
  ContentsEntry entry;
  entry.record = record;
  if (CNodeStore* store = Store()) {
    if (auto node = store->GetfileInfo(record)) {
      entry.loaded = true;
      entry.folder = node->IsFolder();
      entry.live = (node->flags & NodeFlags::kLive) != 0;
      entry.size = entry.folder ? 0 : node->size;
      entry.id = node->id;
      entry.parentId = node->parentId;
      entry.modified = node->times.modification.seconds;
      entry.created = node->times.creation.seconds;
      entry.name = QString::fromStdU16String(NameForDisplay(node->name));
      entry.link = !entry.folder && (node->flags & NodeFlags::kSymlink) != 0;
    }
  }
  // recent_ is ordered from oldest to newest use, so its front is the entry to drop once 8192 are
  // held.
  if (cache_.size() >= kCacheLimit) {
    cache_.erase(recent_.front());
    recent_.pop_front();
  }
  // Appended before the map entry is made, because that entry stores the iterator to this last
  // element.
  recent_.push_back(record);
  auto [it, inserted] = cache_.emplace(record, std::make_pair(std::move(entry), std::prev(recent_.end())));
  return it->second.first;
}

const ContentsEntry& ContentsModel::Entry(int row) const { return Load(records_[row]); }

// Searches the hidden rows as well and exposes everything up to the hit: with 1000 rows shown, a
// match at row 2400 inserts rows 1000 to 2400 and leaves 2401 exposed.
int ContentsModel::RowOfRecord(uint64_t record) {
  auto it = std::find(records_.begin(), records_.end(), record);
  if (it == records_.end()) return -1;
  const size_t row = static_cast<size_t>(it - records_.begin());
  if (row >= exposed_) {
    beginInsertRows({}, static_cast<int>(exposed_), static_cast<int>(row));
    exposed_ = row + 1;
    endInsertRows();
  }
  return static_cast<int>(row);
}

int ContentsModel::StateAt(int row) const {
  if (!folder_) return kUnchecked;
  const ContentsEntry& entry = Entry(row);
  if (entry.folder) {
    // Folders shown in the tree take their tree item's state.
    for (auto& child : folder_->children)
      if (child->record == entry.record) return child->state;
  }
  // Files, and folders without an item in the tree, get their state from the marks of the shown
  // folder.
  return tree_.EntryState(folder_, entry.record);
}

int ContentsModel::rowCount(const QModelIndex& parent) const {
  // A table row has no children, so a valid parent has no rows; columnCount follows the same rule.
  return parent.isValid() ? 0 : static_cast<int>(exposed_);
}

int ContentsModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : kColumnCount; }

bool ContentsModel::canFetchMore(const QModelIndex& parent) const {
  return !parent.isValid() && exposed_ < records_.size();
}

void ContentsModel::fetchMore(const QModelIndex& parent) {
  if (parent.isValid()) return;
  // The last batch may be short: 2500 records are exposed as 1000, 2000 and then 2500.
  // beginInsertRows takes the last row inclusively, hence the -1 below.
  const size_t more = std::min(kFetchBatch, records_.size() - exposed_);
  if (more == 0) return;
  beginInsertRows({}, static_cast<int>(exposed_), static_cast<int>(exposed_ + more - 1));
  exposed_ += more;
  endInsertRows();
}

QVariant ContentsModel::data(const QModelIndex& index, int role) const {
  // Rows not yet exposed count as absent, even though their records are known.
  if (!index.isValid() || static_cast<size_t>(index.row()) >= exposed_) return {};
  const ContentsEntry& entry = Entry(index.row());
  const int column = index.column();
  if (role == Qt::DisplayRole) {
    switch (column) {
      case kName: return entry.name;
      case kSize: return QString::number(entry.size);
      case kType:
        return entry.folder ? QStringLiteral("Folder") : entry.link ? QStringLiteral("Link") : QStringLiteral("File");
      case kModified: return QString::fromStdString(app::DateCellText(entry.modified));
      case kCreated: return QString::fromStdString(app::DateCellText(entry.created));
      case kFileId: return QString::fromStdString(app::IdCellText(entry.id));
      case kParentId: return QString::fromStdString(app::IdCellText(entry.parentId));
      default: return {};
    }
  }
  if (role == Qt::DecorationRole && column == kName) return app::EntryIcon(entry.folder, entry.live);
  if (role == Qt::CheckStateRole && column == kName) {
    const int state = StateAt(index.row());
    return state == kChecked ? Qt::Checked : state == kPartly ? Qt::PartiallyChecked : Qt::Unchecked;
  }
  if (role == Qt::TextAlignmentRole)
    return QVariant::fromValue(Qt::AlignVCenter | (column == kName || column == kType ? Qt::AlignLeft : Qt::AlignRight));
  // Gives the record number for any column, so a view can identify a row from whichever cell it
  // holds.
  if (role == Qt::UserRole) return QVariant::fromValue<qulonglong>(entry.record);
  return {};
}

QVariant ContentsModel::headerData(int section, Qt::Orientation orientation, int role) const {
  // The order must match the Column enum, which indexes this array.
  static const char* const kTitles[] = {"File Name", "Size in Bytes", "Type", "Date Modified",
                                        "Date Created", "File ID", "Parent ID"};
  if (orientation != Qt::Horizontal || section < 0 || section >= kColumnCount) return {};
  if (role == Qt::DisplayRole) return QString::fromLatin1(kTitles[section]);
  if (role == Qt::TextAlignmentRole)
    return QVariant::fromValue(Qt::AlignVCenter |
                               (section == kName || section == kType ? Qt::AlignLeft : Qt::AlignRight));
  return {};
}

Qt::ItemFlags ContentsModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
  // Only the name column can be checked, matching data(), which returns a check state only there.
  if (index.column() == kName) flags |= Qt::ItemIsUserCheckable;
  return flags;
}

// The value passed in is ignored: ToggleRow works out the new state from the current one. While
// isBusy reports true, the click is refused and nothing changes.
bool ContentsModel::setData(const QModelIndex& index, const QVariant&, int role) {
  if (role != Qt::CheckStateRole || !index.isValid()) return false;
  if (isBusy && isBusy()) return false;
  ToggleRow(index.row());
  return true;
}

void ContentsModel::ToggleRow(int row) {
  if (!folder_ || row < 0 || static_cast<size_t>(row) >= records_.size()) return;
  const ContentsEntry& entry = Entry(row);
  // Copied out of the cached entry because the toggling below can load other records or call back
  // into code that does.
  const uint64_t record = entry.record;
  const bool folder = entry.folder;
  if (folder) {
    // The tree applies its own rule to a folder it shows.
    if (TreeNode* child = tree_.ChildByRecord(folder_, record, true)) {
      tree_.Toggle(child);
      if (onFolderToggled) onFolderToggled(record);
      RefreshStates();
      return;
    }
  }
  // A partly checked entry becomes checked; only a fully checked one is cleared. Folders that the
  // tree does not show end up here too.
  tree_.SetEntryState(folder_, record, StateAt(row) == kChecked ? kUnchecked : kChecked);
  if (folder && onFolderToggled) onFolderToggled(record);
  RefreshStates();
}

void ContentsModel::RefreshStates() {
  if (exposed_ == 0) return;
  // Repaints every exposed row, since one toggle may alter the state of others.
  emit dataChanged(index(0, kName), index(static_cast<int>(exposed_) - 1, kName), {Qt::CheckStateRole});
}

void ContentsModel::sort(int column, Qt::SortOrder order) {
  if (records_.empty() || column < 0 || column >= kColumnCount) return;
  emit layoutAboutToBeChanged();
  struct Key {
    uint64_t record;
    QString text;
    uint64_t number;
  };
  std::vector<Key> keys;
  keys.reserve(records_.size());
  for (uint64_t record : records_) {
    // A copy, since loading later records may evict this one. In folders above the cache limit,
    // sorting reads entries that are soon dropped again, so the keys carry all that the comparison
    // needs.
    const ContentsEntry entry = Load(record);
    Key key{record, {}, 0};
    switch (column) {
      case kName: key.text = entry.name; break;
      case kSize: key.number = entry.size; break;
      // Links share the value 1 with files, so only folders are set apart.
      case kType: key.number = entry.folder ? 0 : 1; break;
      // Signed seconds in unsigned order: 1969 sorts before 1970.
      case kModified: key.number = static_cast<uint64_t>(entry.modified) ^ (uint64_t(1) << 63); break;
      // Flipping the top bit maps -1 to 0x7FFFFFFFFFFFFFFF and 0 to 0x8000000000000000, which
      // keeps the signed order.
      case kCreated: key.number = static_cast<uint64_t>(entry.created) ^ (uint64_t(1) << 63); break;
      case kFileId: key.number = entry.id; break;
      case kParentId: key.number = entry.parentId; break;
    }
    keys.push_back(std::move(key));
  }
  const bool ascending = order == Qt::AscendingOrder;
  // Stable, so rows with equal keys keep their earlier order: sorting by name and then by type
  // leaves the names ordered within each type. Descending order swaps the comparison and does not
  // negate it, since equal keys must compare false both ways.
  std::stable_sort(keys.begin(), keys.end(), [&](const Key& a, const Key& b) {
    if (column == kName) {
      const int compared = QString::compare(a.text, b.text, Qt::CaseInsensitive);
      return ascending ? compared < 0 : compared > 0;
    }
    return ascending ? a.number < b.number : a.number > b.number;
  });
  // The whole folder is reordered, hidden rows included, while exposed_ stays the same; the
  // visible rows are then the first ones of the new order.
  for (size_t i = 0; i < keys.size(); ++i) records_[i] = keys[i].record;
  emit layoutChanged();
}
