// The node store: file layouts, child chains, placeholders and orphans, and
// the read-back operations.
#include "engine/node_store.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <thread>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "engine/byte_order.h"
#include "engine/disk_controller.h"
#include "engine/store_folder.h"

namespace {

// The id of the root folder, as given to OpenStore. It is not the folder's record index, which is
// 1, nor its child block, which is at 256.
constexpr uint64_t kRoot = 128;

std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

class NodeStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = ::testing::TempDir() + "/store-XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    folder = pattern;
    disk.store = std::make_unique<CNodeStore>(&disk);
    ASSERT_TRUE(disk.store->OpenStore(folder, kRoot));
    disk.Running = 1;
  }
  void TearDown() override {
    disk.store->CloseStore();
    disk.ClearDirectoryIndex();
    for (const char* name :
         {node_store::kEntriesFile, node_store::kNamesFile, node_store::kChildrenFile, node_store::kTimesFile})
      unlink((folder + "/" + name).c_str());
    rmdir(folder.c_str());
  }

  // Returns the new record's index, or 0 when the store refuses the entry; 0 is free for this
  // because records 0 to 2 are reserved. The name offset is taken before the call, since the name
  // is appended at the current end of the names. AddEntry fills in r.index.
  uint64_t Add(uint64_t id, uint64_t parent, bool folderEntry, const std::u16string& name, uint64_t size = 0) {
    NodeRecord r;
    r.id = id;
    r.parentId = parent;
    r.size = size;
    r.flags = NodeFlags::kLive | (folderEntry ? NodeFlags::kFolder : 0);
    r.nameOffset = store().namesSize;
    r.nameLength = static_cast<uint16_t>(name.size());
    if (store().AddEntry(r, name) == 0) return 0;
    return r.index;
  }
  // Goes from the record to its first child block, then to the child indices and their records,
  // keeping the list's order. A record that can't be read gives an empty list, just like a folder
  // without children.
  std::vector<std::u16string> ChildNames(uint64_t index) {
    std::unique_ptr<CFileNode> node = store().GetfileInfo(index);
    std::vector<std::u16string> names;
    if (!node) return names;
    std::vector<uint64_t> children;
    store().ReadChildIndices(node->firstChildBlock, children);
    for (uint64_t child : children) names.push_back(store().GetfileInfo(child)->name);
    return names;
  }
  // Block 0 holds the list of the top level, so it can't double as the list of an ordinary folder.
  std::vector<uint64_t> TopLevel() {
    std::vector<uint64_t> top;
    store().ReadChildIndices(0, top);
    return top;
  }
  // Orphans are linked first, because that can still change records and child lists; the flush
  // then brings the result into the files.
  void Finish() {
    disk.LinkOrphanFolders(store().nextIndex);
    store().Flush();
  }
  CNodeStore& store() { return *disk.store; }

  CDiskController disk;
  std::string folder;
};

TEST_F(NodeStoreTest, ReservedRecordsAndFileLayouts) {
  const uint64_t file = Add(500, kRoot, false, u"a.txt", 1234);
  Finish();
  EXPECT_EQ(file, 3u);
  const std::vector<uint8_t> entries = ReadFile(folder + "/NSE.HMT");
  const std::vector<uint8_t> names = ReadFile(folder + "/NSN.HMT");
  const std::vector<uint8_t> blocks = ReadFile(folder + "/NST.HMT");
  ASSERT_EQ(entries.size(), 4 * 60u);
  // Names: "#", "Root", "Lost Folders", "a.txt" back to back in UTF-16LE.
  std::u16string all;
  for (size_t i = 0; i + 1 < names.size(); i += 2) all.push_back(char16_t(zr::le16(&names[i])));
  EXPECT_EQ(all, u"#RootLost Foldersa.txt");
  // Record 1 "Root": id, child block 256, name at 2 (4 units), flags 0x0006.
  const uint8_t* root = &entries[60];
  EXPECT_EQ(zr::le64(root + 16), 1u);
  EXPECT_EQ(zr::le64(root + 24), kRoot);
  EXPECT_EQ(zr::le32(root + 40), 256u);
  EXPECT_EQ(zr::le32(root + 44), 2u);
  EXPECT_EQ(zr::le16(root + 48), 4u);
  EXPECT_EQ(zr::le16(root + 50), 0x0006u);
  const uint8_t* lost = &entries[120];
  EXPECT_EQ(zr::le64(lost + 24), 6u);
  EXPECT_EQ(zr::le32(lost + 40), 512u);
  // Record 3: size, id, parent, name offset 34, length 5.
  const uint8_t* record = &entries[180];
  EXPECT_EQ(zr::le64(record + 0), 1234u);
  EXPECT_EQ(zr::le64(record + 16), 3u);
  EXPECT_EQ(zr::le64(record + 32), kRoot);
  EXPECT_EQ(zr::le32(record + 44), 34u);
  EXPECT_EQ(zr::le16(record + 48), 5u);
  // Child blocks: top-level block lists 1 (Lost Folders was cleared, no
  // orphans); Root's block owned by its id lists record 3.
  ASSERT_EQ(blocks.size(), 3 * 256u);
  EXPECT_EQ(zr::le64(&blocks[16]), 1u);
  EXPECT_EQ(zr::le64(&blocks[24]), 0u);
  EXPECT_EQ(zr::le64(&blocks[256]), kRoot);
  EXPECT_EQ(zr::le64(&blocks[256 + 16]), 3u);
  EXPECT_EQ(zr::le64(&blocks[512]), 6u);
  EXPECT_EQ(disk.Totals().files, 1u);
  EXPECT_EQ(disk.Totals().bytes, 1234u);
}

// Times past 32 bits and with nanoseconds come back whole from the times
// file; the record's 32-bit fields hold the clamped seconds. A record whose
// fields no longer agree with its times record, and a store without the
// times file (tree information of an earlier build), give the 32 bits.
TEST_F(NodeStoreTest, WideTimesBesideTheRecord) {
  const NodeTimes future{{-31536000, 7}, {2208988800, 123456789}};  // 1969 and 2040
  NodeRecord r;
  r.id = 500;
  r.parentId = kRoot;
  r.flags = NodeFlags::kLive;
  r.nameOffset = store().namesSize;
  r.nameLength = 1;
  ASSERT_EQ(store().AddEntry(r, u"a", &future), 1);
  EXPECT_EQ(static_cast<int32_t>(r.modificationTime), INT32_MAX);
  EXPECT_EQ(static_cast<int32_t>(r.creationTime), -31536000);
  const uint64_t plain = Add(501, kRoot, false, u"b");  // no times given: the record's 32 bits
  Finish();
  EXPECT_EQ(store().GetfileInfo(r.index)->times, future);
  EXPECT_EQ(store().GetfileInfo(plain)->times, NodeTimes{});
  const std::vector<uint8_t> times = ReadFile(folder + "/" + node_store::kTimesFile);
  ASSERT_EQ(times.size(), 24u * store().RecordCount());
  EXPECT_EQ(static_cast<int64_t>(zr::le64(&times[24 * r.index + 8])), 2208988800);
  EXPECT_EQ(zr::le32(&times[24 * r.index + 20]), 123456789u);

  // An update carries its times the same way.
  const NodeTimes later{{0, 0}, {4354819198, 990000000}};  // 2107
  ASSERT_EQ(store().UpdateEntry(r, &later), 1);
  EXPECT_EQ(store().GetfileInfo(r.index)->times, later);

  // The record changed behind the times file's back: its own fields win.
  NodeRecord stored;
  ASSERT_TRUE(store().ReadRecord(r.index, stored));
  stored.modificationTime = 1000000000;
  store().Flush();
  ASSERT_EQ(pwrite(store().entriesFd, &stored, sizeof stored, 60 * r.index), ssize_t(sizeof stored));
  store().DropReadWindows();
  EXPECT_EQ(store().GetfileInfo(r.index)->times, (NodeTimes{{0, 0}, {1000000000, 0}}));

  // Reopened without the times file.
  store().CloseStore();
  unlink((folder + "/" + node_store::kTimesFile).c_str());
  ASSERT_TRUE(store().ReopenStore(folder));
  EXPECT_EQ(store().timesFd, -1);
  EXPECT_EQ(store().GetfileInfo(r.index)->times, (NodeTimes{{0, 0}, {1000000000, 0}}));
  ASSERT_TRUE(store().ReadRecord(plain, stored));
  EXPECT_EQ(store().ReadTimes(stored), NodeTimes{});
}

// A 256-byte block has 16 bytes of header, which leaves 240 / 8 = 30 slots. Child 31 therefore
// needs another block, at 768, right behind the three reserved ones.
TEST_F(NodeStoreTest, ThirtyFirstChildStartsASecondBlock) {
  for (uint64_t i = 0; i < 31; ++i) Add(1000 + i, kRoot, false, u"f" + std::u16string(1, char16_t(u'A' + i)));
  Finish();
  std::vector<uint64_t> children;
  store().ReadChildIndices(node_store::kRootBlock, children);
  ASSERT_EQ(children.size(), 31u);
  for (uint64_t i = 0; i < 31; ++i) EXPECT_EQ(children[i], 3 + i);
  const std::vector<uint8_t> blocks = ReadFile(folder + "/NST.HMT");
  ASSERT_EQ(blocks.size(), 4 * 256u);
  EXPECT_EQ(zr::le64(&blocks[256 + 8]), 768u);  // next link of Root's first block
  EXPECT_EQ(zr::le64(&blocks[768]), kRoot);      // the new block's owner
  EXPECT_EQ(zr::le64(&blocks[768 + 16]), 33u);   // the 31st child in its first slot
}

// The child list for id 600 is started before the folder has a record. When the folder arrives it
// must take over that list; a fresh one would lose early.txt.
TEST_F(NodeStoreTest, ChildBeforeItsParentIsFiledThroughThePlaceholder) {
  Add(700, 600, false, u"early.txt");  // parent 600 not seen yet
  Add(600, kRoot, true, u"late-folder");
  Finish();
  EXPECT_EQ(ChildNames(node_store::kRootIndex), std::vector<std::u16string>{u"late-folder"});
  std::vector<uint64_t> rootChildren;
  store().ReadChildIndices(node_store::kRootBlock, rootChildren);
  EXPECT_EQ(ChildNames(rootChildren.at(0)), std::vector<std::u16string>{u"early.txt"});
  EXPECT_EQ(TopLevel(), std::vector<uint64_t>{node_store::kRootIndex});  // no "Lost Folders"
}

// Both entries name the same unknown parent, so they share one made-up folder, while z has a known
// parent and stays under Root. The id is below 4294967296, so its low 32 bits are the whole
// number.
TEST_F(NodeStoreTest, MissingParentBecomesANumberedFolderUnderLostFolders) {
  Add(701, 4000000123, false, u"x");
  Add(702, 4000000123, true, u"y");
  Add(703, kRoot, false, u"z");
  Finish();
  EXPECT_EQ(TopLevel(), (std::vector<uint64_t>{node_store::kRootIndex, node_store::kLostIndex}));
  // The name uses the low 32 bits of the id.
  EXPECT_EQ(ChildNames(node_store::kLostIndex), std::vector<std::u16string>{u"#4000000123"});
  std::vector<uint64_t> lost;
  store().ReadChildIndices(node_store::kLostBlock, lost);
  EXPECT_EQ(ChildNames(lost.at(0)), (std::vector<std::u16string>{u"x", u"y"}));
  std::unique_ptr<CFileNode> orphan = store().GetfileInfo(lost.at(0));
  EXPECT_EQ(orphan->flags, NodeFlags::kFolder);
  EXPECT_EQ(orphan->parentId, 0u);
}

// An id may have one record per parent. Both records lead to the same child list, so a child added
// once under id 12 shows up in both folders.
TEST_F(NodeStoreTest, FolderReachedFromTwoParentsShowsTheSameChildren) {
  Add(10, kRoot, true, u"A");
  Add(11, kRoot, true, u"B");
  const uint64_t underA = Add(12, 10, true, u"shared");
  const uint64_t underB = Add(12, 11, true, u"shared");
  Add(13, 12, false, u"inside");
  const uint64_t repeat = Add(12, 10, true, u"shared");  // same parent again: not written
  Finish();
  ASSERT_NE(underA, 0u);
  ASSERT_NE(underB, 0u);
  EXPECT_NE(underA, underB);
  EXPECT_EQ(repeat, 0u);
  EXPECT_EQ(ChildNames(underA), std::vector<std::u16string>{u"inside"});
  EXPECT_EQ(ChildNames(underB), std::vector<std::u16string>{u"inside"});
  EXPECT_EQ(store().RecordCount(), 8u);  // 3 reserved + A, B, shared x2, inside
}

// Folders filed below their own subfolders are reached from nowhere: the
// folder where the loop closes (the first met by id) is moved to "Lost
// Folders" with what it holds, its old parent no longer lists it, and the
// loop is counted.
TEST_F(NodeStoreTest, FoldersInsideThemselvesAreMovedToLostFoldersOnce) {
  struct Folder {
    uint64_t id, parent;
    const char16_t* name;
  };
  using Names = std::vector<std::u16string>;
  struct Case {
    const char* what;
    std::vector<Folder> folders;
    Names lost;                                     // under "Lost Folders"
    std::vector<std::pair<uint64_t, Names>> lists;  // a folder's id, what it lists
    uint64_t loops, firstId;
  };
  const Case cases[] = {
      {"two folders in each other", {{10, 11, u"A"}, {11, 10, u"B"}}, {u"A"}, {{10, {u"B", u"f"}}, {11, {}}}, 1, 10},
      {"a loop of three, a folder hanging below it",
       {{10, 12, u"A"}, {11, 10, u"B"}, {12, 11, u"C"}, {13, 11, u"D"}},
       {u"A"},
       {{10, {u"B", u"f"}}, {11, {u"C", u"D"}}, {12, {}}},
       1,
       10},
      {"two loops and a missing parent",
       {{10, 11, u"A"}, {11, 10, u"B"}, {30, 31, u"P"}, {31, 30, u"Q"}, {40, 999, u"R"}},
       {u"A", u"P", u"#999"},
       {{30, {u"Q"}}, {31, {}}},
       2,
       10},
      {"a chain up to Root", {{20, kRoot, u"X"}, {21, 20, u"Y"}, {10, 21, u"A"}}, {}, {{20, {u"Y"}}}, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    std::map<uint64_t, uint64_t> indexOf;
    for (const Folder& f : c.folders) indexOf[f.id] = Add(f.id, f.parent, true, f.name);
    Add(500, 10, false, u"f");
    FolderLoops loops;
    store().LinkOrphanFolders(store().nextIndex, &loops);
    store().Flush();
    EXPECT_EQ(loops.count, c.loops);
    EXPECT_EQ(loops.firstId, c.firstId);
    EXPECT_EQ(TopLevel().size(), c.lost.empty() ? 1u : 2u);
    if (!c.lost.empty()) EXPECT_EQ(ChildNames(node_store::kLostIndex), c.lost);
    for (const auto& [id, names] : c.lists) EXPECT_EQ(ChildNames(indexOf.at(id)), names) << id;
  }
}

// Neither entry leaves a trace: AddEntry returns 0 and only the three reserved records exist. A
// folder that is its own parent would put a loop into the tree.
TEST_F(NodeStoreTest, FolderWithIdZeroAndSelfParentedFolderAreIgnored) {
  NodeRecord zero;
  zero.flags = NodeFlags::kFolder;
  zero.parentId = kRoot;
  EXPECT_EQ(store().AddEntry(zero, u"zero"), 0);
  EXPECT_EQ(Add(55, 55, true, u"loop"), 0u);
  Finish();
  EXPECT_EQ(store().RecordCount(), 3u);
  EXPECT_TRUE(ChildNames(node_store::kRootIndex).empty());
}

// Records are numbered in the order added: docs 3, a 4, b 5, empty 6, top 7. The checks use these
// numbers directly, so another Add placed between them would shift the numbers.
TEST_F(NodeStoreTest, ReadBackOperations) {
  Add(20, kRoot, true, u"docs");
  Add(21, 20, false, u"a", 100);
  Add(22, 20, false, u"b", 50);
  Add(23, 20, true, u"empty");
  Add(24, kRoot, false, u"top", 7);
  Finish();
  uint64_t files = 0;
  EXPECT_EQ(store().SumSubtree(node_store::kRootIndex, &files), 157u);
  EXPECT_EQ(files, 3u);
  EXPECT_TRUE(store().HasChildren(3));
  EXPECT_FALSE(store().HasChildren(6));

  std::unique_ptr<CFileNode> docs = store().GetfileInfo(3);
  uint64_t bytes = 0, fileCount = 0, folderCount = 0;
  // The chain belongs to the caller, so the names are copied out before DeleteNodeChain frees it.
  CFileNode* chain = store().CollectChildren(docs->firstChildBlock, bytes, fileCount, folderCount, true);
  std::vector<std::u16string> order;
  for (CFileNode* n = chain; n; n = n->next) order.push_back(n->name);
  DeleteNodeChain(chain);
  EXPECT_EQ(order, (std::vector<std::u16string>{u"a", u"b", u"empty"}));  // files first, then folders
  EXPECT_EQ(bytes, 150u);
  EXPECT_EQ(fileCount, 2u);
  EXPECT_EQ(folderCount, 1u);

  // UpdateEntry turns a file into a folder and merges its size.
  NodeRecord update;
  update.index = 7;
  update.id = 24;
  update.parentId = kRoot;
  update.size = 9;
  update.flags = NodeFlags::kFolder;
  EXPECT_EQ(store().UpdateEntry(update), 1);
  std::unique_ptr<CFileNode> top = store().GetfileInfo(7);
  EXPECT_TRUE(top->IsFolder());
  EXPECT_EQ(top->size, 9u);
  // The new folder needs a list of its own for later children; 0 would lead to the top level's
  // list.
  EXPECT_NE(top->firstChildBlock, 0u);
}

// The scan totals and the sums of a subtree count the files' bytes only: a
// folder's own size (a directory's blocks) is never shown as part of them.
TEST_F(NodeStoreTest, TotalsCountFileBytesOnly) {
  Add(40, kRoot, true, u"dir", 4096);
  Add(41, 40, false, u"f", 10);
  Add(42, 40, true, u"inner", 8192);
  Add(43, 42, false, u"g", 5);
  Add(44, kRoot, false, u"later-a-folder", 70);
  EXPECT_EQ(disk.Totals().bytes, 85u);
  EXPECT_EQ(disk.Totals().files, 3u);
  EXPECT_EQ(disk.Totals().folders, 2u);  // dir, inner
  NodeRecord update;
  update.index = 7;
  update.id = 44;
  update.parentId = kRoot;
  update.size = 4096;
  update.flags = NodeFlags::kFolder;
  EXPECT_EQ(store().UpdateEntry(update), 1);
  EXPECT_EQ(disk.Totals().bytes, 15u);
  EXPECT_EQ(disk.Totals().files, 2u);
  Finish();
  uint64_t files = 0, holding = 0;
  EXPECT_EQ(store().SumSubtree(node_store::kRootIndex, &files, &holding), 15u);
  EXPECT_EQ(files, 2u);
  EXPECT_EQ(holding, 2u);  // dir and inner hold files; Root and the emptied folder do not
  std::unique_ptr<CFileNode> dir = store().GetfileInfo(3);
  uint64_t bytes = 0, fileCount = 0, folderCount = 0;
  DeleteNodeChain(store().CollectChildren(dir->firstChildBlock, bytes, fileCount, folderCount, false));
  EXPECT_EQ(bytes, 10u);
  EXPECT_EQ(folderCount, 1u);
}

// outer holds nothing but inner-empty, so it becomes empty only when that folder is gone. Both
// must disappear in the one call, which means the pruning has to treat children before their
// parent.
TEST_F(NodeStoreTest, PruneEmptyFoldersRemovesFoldersLeftEmpty) {
  Add(30, kRoot, true, u"outer");
  Add(31, 30, true, u"inner-empty");
  Add(32, kRoot, true, u"kept");
  Add(33, 32, false, u"file");
  store().PruneEmptyFolders(node_store::kRootIndex);  // while the index exists
  Finish();
  EXPECT_EQ(ChildNames(node_store::kRootIndex), std::vector<std::u16string>{u"kept"});
}

TEST_F(NodeStoreTest, IndexStaysBalancedForAscendingAndDescendingIds) {
  std::vector<uint64_t> ids;
  for (uint64_t i = 0; i < 4000; ++i) ids.push_back(1000 + i);
  for (uint64_t i = 0; i < 4000; ++i) ids.push_back(900000 - i);
  for (uint64_t id : ids) Add(id, kRoot, true, u"d");
  for (uint64_t id : ids) ASSERT_NE(FindDirIndex(disk.store->directoryIndex, id), nullptr) << id;
  // Height of an AVL tree with n nodes stays below 1.45 log2(n + 2).
  size_t height = 0;
  std::vector<std::pair<CDirIndexNode*, size_t>> pending{{disk.store->directoryIndex, 1}};
  while (!pending.empty()) {
    auto [node, depth] = pending.back();
    pending.pop_back();
    height = std::max(height, depth);
    if (node->left) pending.push_back({node->left, depth + 1});
    if (node->right) pending.push_back({node->right, depth + 1});
  }
  EXPECT_LE(height, static_cast<size_t>(1.45 * std::log2(ids.size() + 4)));
  Finish();
  EXPECT_EQ(ChildNames(node_store::kRootIndex).size(), ids.size());
}

// Checks links, order and every balance factor below `node`; returns the height.
int CheckAvlSubtree(const CDirIndexNode* node, const CDirIndexNode* parent, std::vector<uint64_t>& inOrder) {
  if (!node) return 0;
  EXPECT_EQ(node->parent, parent) << "id " << node->id;
  const int left = CheckAvlSubtree(node->left, node, inOrder);
  inOrder.push_back(node->id);
  const int right = CheckAvlSubtree(node->right, node, inOrder);
  // The factor is right height minus left height, with 0 for an empty side: heights 1 on the left
  // and 2 on the right must be stored as +1.
  EXPECT_EQ(node->balance, right - left) << "id " << node->id;
  EXPECT_LE(std::abs(right - left), 1) << "id " << node->id;
  return 1 + std::max(left, right);
}

TEST(DirIndex, EveryRotationKeepsOrderLinksAndBalance) {
  auto sequence = [](uint64_t count, auto at) {
    std::vector<uint64_t> ids;
    for (uint64_t i = 0; i < count; ++i) ids.push_back(at(i, count));
    return ids;
  };
  // Zig-zag from both ends runs 1, 64, 2, 63 and from the middle 32, 33, 31, 34. The short lists
  // each end with the insertion that forces a double rotation. After 50, 25, 75, 10, 30, adding 27
  // makes 50 too heavy on the left: 30 moves to the top, 25 keeps 10 and 27 (balance 0) and 50
  // keeps only 75 (balance +1). With 35 instead of 27, 25 ends at -1 and 50 at 0.
  const struct {
    const char* name;
    std::vector<uint64_t> ids;
  } cases[] = {
      {"ascending", sequence(64, [](uint64_t i, uint64_t) { return i + 1; })},
      {"descending", sequence(64, [](uint64_t i, uint64_t n) { return n - i; })},
      {"zig-zag from both ends", sequence(64, [](uint64_t i, uint64_t n) { return i % 2 ? n - i / 2 : i / 2 + 1; })},
      {"zig-zag from the middle", sequence(64, [](uint64_t i, uint64_t n) { return i % 2 ? n / 2 + (i + 1) / 2 : n / 2 - i / 2; })},
      {"scattered", sequence(101, [](uint64_t i, uint64_t n) { return i * 37 % n + 1; })},
      {"left-right at the root", {30, 10, 20}},
      {"right-left at the root", {10, 30, 20}},
      {"left-right, inner child leaning left", {50, 25, 75, 10, 30, 27}},
      {"left-right, inner child leaning right", {50, 25, 75, 10, 30, 35}},
      {"right-left, inner child leaning left", {50, 25, 75, 70, 80, 65}},
      {"right-left, inner child leaning right", {50, 25, 75, 70, 80, 72}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CDirIndexNode* root = nullptr;
    std::vector<uint64_t> inserted;
    for (uint64_t id : c.ids) {
      auto* node = new CDirIndexNode;
      node->id = id;
      // The call updates root, since a rotation can put another node on top. The node belongs to
      // the tree from here until ClearDirIndex.
      InsertDirIndex(root, node);
      inserted.insert(std::upper_bound(inserted.begin(), inserted.end(), id), id);
      std::vector<uint64_t> inOrder;
      CheckAvlSubtree(root, nullptr, inOrder);
      ASSERT_EQ(inOrder, inserted) << "after inserting " << id;
    }
    for (uint64_t id : c.ids) {
      const CDirIndexNode* found = FindDirIndex(root, id);
      EXPECT_TRUE(found && found->id == id) << id;
    }
    ClearDirIndex(root);
  }
}

TEST_F(NodeStoreTest, LargeTreeReadsBackInAnyOrderBeforeAndAfterFlush) {
  // A folder is created while its parent's list is being filled, as a walk
  // does; over 1 MiB of child blocks, so buffered blocks reach the file
  // part-way. Read back forwards, backwards and scattered, first through
  // the buffers, then from the files alone.
  constexpr uint64_t kFolders = 2500;
  constexpr uint64_t kFiles = 31;  // two child blocks per folder
  auto text = [](const char* prefix, uint64_t a, uint64_t b) {
    std::u16string name;
    for (const char c : prefix + std::to_string(a) + "-" + std::to_string(b)) name.push_back(char16_t(c));
    return name;
  };
  std::vector<uint64_t> folders{Add(10000, kRoot, true, text("d", 0, 0))};
  for (uint64_t f = 0; f < kFolders; ++f) {
    if (f + 1 < kFolders) folders.push_back(Add(10001 + f, kRoot, true, text("d", f + 1, 0)));
    // k stays below 31, so f * 100 + k differs for each file and a mixed-up record shows in its
    // size as well as its name.
    for (uint64_t k = 0; k < kFiles; ++k) Add(100000 + f * kFiles + k, 10000 + f, false, text("f", f, k), f * 100 + k);
  }
  auto check = [&](const char* when) {
    SCOPED_TRACE(when);
    for (const char* order : {"forwards", "backwards", "scattered"}) {
      SCOPED_TRACE(order);
      for (uint64_t i = 0; i < kFolders; ++i) {
        // 7919 shares no factor with 2500, so the scattered order reaches each folder once: 0,
        // 419, 838 and so on.
        const uint64_t f = order[0] == 'f' ? i : order[0] == 'b' ? kFolders - 1 - i : i * 7919 % kFolders;
        std::unique_ptr<CFileNode> folder = store().GetfileInfo(folders[f]);
        ASSERT_TRUE(folder);
        ASSERT_EQ(folder->name, text("d", f, 0));
        std::vector<uint64_t> children;
        store().ReadChildIndices(folder->firstChildBlock, children);
        ASSERT_EQ(children.size(), kFiles) << f;
        for (uint64_t k = 0; k < kFiles; ++k) {
          std::unique_ptr<CFileNode> file = store().GetfileInfo(children[k]);
          ASSERT_TRUE(file);
          ASSERT_EQ(file->name, text("f", f, k));
          ASSERT_EQ(file->size, f * 100 + k);
        }
      }
    }
  };
  check("buffered");
  Finish();
  // Drops what earlier reads left in memory, so that the second pass has to fetch its data from
  // the files.
  store().DropReadWindows();
  check("from the files");
  // 2500 folders with two 256-byte blocks each come to 1280000 bytes, above the 1048576 this test
  // depends on. Smaller counts could keep all blocks in the buffers.
  EXPECT_GT(ReadFile(folder + "/NST.HMT").size(), size_t(1) << 20);
}

// A file has no child list of its own, and block 0 is the top level's. Taking that 0 as the place
// for the child would put it beside Root, so it has to go into a made-up folder for id 40.
TEST_F(NodeStoreTest, ChildOfAnIndexedFileIsNotFiledAtTheTopLevel) {
  const uint64_t file = Add(40, kRoot, false, u"file");
  NodeRecord indexed;
  indexed.id = 40;
  indexed.parentId = kRoot;
  indexed.index = file;
  store().IndexEntry(indexed);
  Add(41, 40, false, u"child");
  Finish();
  EXPECT_EQ(TopLevel(), (std::vector<uint64_t>{node_store::kRootIndex, node_store::kLostIndex}));
  EXPECT_EQ(ChildNames(node_store::kLostIndex), std::vector<std::u16string>{u"#40"});
}

TEST(NodeStoreOpen, FailsWhenTheFolderCannotHoldTheFiles) {
  CDiskController disk;
  disk.store = std::make_unique<CNodeStore>(&disk);
  // The files can't be created in a folder that doesn't exist; the open reports this by returning
  // false and leaves the store closed.
  EXPECT_FALSE(disk.store->OpenStore("/nonexistent-folder/for/sure", 2));
  EXPECT_FALSE(disk.store->IsOpen());
}

TEST(NodeNames, LinuxNamesKeepOriginalBytes) {
  // Without a form argument, a name whose units all fit in one byte is written one byte per unit:
  // U+00E9 becomes e9, not the c3 a9 of UTF-8.
  EXPECT_EQ(NameForLinux(u"caf\u00e9"), std::string("caf\xe9"));          // widened byte
  EXPECT_EQ(NameForLinux(u"\u00c3\u009c"), std::string("\xc3\x9c"));     // widened UTF-8 bytes of "Ü"
  EXPECT_EQ(NameForLinux(u"\u4e2d"), std::string("\xe4\xb8\xad"));       // beyond 0xFF: UTF-8
}

// Names a reader keeps as UTF-16 (NTFS, FAT, HFS+) are UTF-8 on Linux even
// when every character is below U+0100.
TEST(NodeNames, UnicodeNamesBecomeUtf8) {
  // The same string as in the test above gives other bytes here. The text alone can't tell which
  // is right, so the caller has to pass the form.
  EXPECT_EQ(NameForLinux(u"caf\u00e9", NameForm::Unicode), std::string("caf\xc3\xa9"));
  EXPECT_EQ(NameForLinux(u"\u03a9mega", NameForm::Unicode), std::string("\xce\xa9mega"));
  EXPECT_EQ(NameForLinux(u"plain", NameForm::Unicode), std::string("plain"));
}

// What the desktop programs show: widened bytes that form UTF-8 decoded,
// anything else as it is.
TEST(NodeNames, DisplayDecodesWidenedUtf8Only) {
  // In the first row the bytes c3 a9 decode as (0x03 << 6) | 0x29 = 0xe9. A single e9 with no
  // continuation bytes after it isn't UTF-8, so that name stays unchanged, as does one with a unit
  // above 0xff.
  const struct {
    std::u16string stored, shown;
  } cases[] = {
      {u"caf\u00c3\u00a9.txt", u"caf\u00e9.txt"},                     // widened UTF-8 of "café"
      {u"\u00ce\u00a9mega.bin", u"\u03a9mega.bin"},                     // "Ωmega"
      {u"\u00e6\u0097\u00a5\u00e6\u009c\u00ac", u"\u65e5\u672c"},  // "日本"
      {u"caf\u00e9-latin1", u"caf\u00e9-latin1"},                       // a lone Latin-1 byte
      {u"\u00c0\u00af", u"\u00c0\u00af"},                               // overlong "/": not UTF-8
      {u"caf\u00e9 \u4e2d", u"caf\u00e9 \u4e2d"},                       // real UTF-16
      {u"plain", u"plain"},
  };
  for (const auto& c : cases) EXPECT_EQ(NameForDisplay(c.stored), c.shown);
}

}  // namespace

namespace fs = std::filesystem;

// Runs started together (a batch over many images) sweep the store folders
// of runs that ended without cleaning up as they start: never the folder of
// a run that is still making its own.
TEST(StoreFolder, RunsStartedTogetherNeverSweepEachOthersFolders) {
  const fs::path base = fs::path(::testing::TempDir()) / "store-sweep";
  fs::remove_all(base);
  fs::create_directories(base);
  ASSERT_EQ(setenv("TMPDIR", base.c_str(), 1), 0);
  std::atomic<bool> done{false};
  std::thread sweeper([&] {
    while (!done.load()) zr::StoreFolder::SweepStale(base.native());
  });
  int lost = 0;
  for (int i = 0; i < 3000; ++i) {
    zr::StoreFolder folder;
    if (!folder.ok() || !fs::exists(fs::path(folder.path()) / "run.lock")) ++lost;
  }
  done = true;
  sweeper.join();
  unsetenv("TMPDIR");
  EXPECT_EQ(lost, 0);
  fs::remove_all(base);
}
