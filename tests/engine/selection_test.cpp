// The path lookup `cat` and `recover --select` share, and the marked list
// both front ends build, on a node store filled in the test.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "engine/disk_controller.h"
#include "engine/node_store.h"
#include "engine/selection.h"

namespace {

constexpr uint64_t kRoot = 128;
constexpr uint64_t W = WholeFolder;
constexpr uint64_t E = EndOfFolder;
using Chain = std::vector<uint64_t>;

class SelectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = ::testing::TempDir() + "/selection-XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
    disk_.store = std::make_unique<CNodeStore>(&disk_);
    ASSERT_TRUE(disk_.store->OpenStore(folder_, kRoot));
    disk_.Running = 1;
    // Root: a (b), "a/b", c ("d/e"), p (z), "p/q" (r), x ("..", ""),
    // folder t (u) and file t, r1
    // Lost Folders: #999 (o1)
    a_ = Add(200, kRoot, true, u"a");
    ab_ = Add(201, 200, false, u"b");
    aSlashB_ = Add(202, kRoot, false, u"a/b");
    c_ = Add(300, kRoot, true, u"c");
    de_ = Add(301, 300, false, u"d/e");
    p_ = Add(400, kRoot, true, u"p");
    Add(401, 400, false, u"z");
    pq_ = Add(410, kRoot, true, u"p/q");
    pqr_ = Add(411, 410, false, u"r");
    x_ = Add(500, kRoot, true, u"x");
    dots_ = Add(501, 500, false, u"..");
    empty_ = Add(502, 500, false, u"");
    tFolder_ = Add(600, kRoot, true, u"t");
    tu_ = Add(601, 600, false, u"u");
    tFile_ = Add(602, kRoot, false, u"t");
    r1_ = Add(129, kRoot, false, u"r1");
    o1_ = Add(1001, 999, false, u"o1");
    orphanFolder_ = disk_.store->nextIndex;
    disk_.store->LinkOrphanFolders(orphanFolder_);
    disk_.ClearDirectoryIndex();
    disk_.store->Flush();
    disk_.Running = 0;
  }
  void TearDown() override {
    disk_.store->CloseStore();
    for (const char* name : {node_store::kEntriesFile, node_store::kNamesFile, node_store::kChildrenFile,
                             node_store::kTimesFile})
      unlink((folder_ + "/" + name).c_str());
    rmdir(folder_.c_str());
  }
  uint64_t Add(uint64_t id, uint64_t parent, bool folder, const std::u16string& name) {
    NodeRecord r;
    r.id = id;
    r.parentId = parent;
    r.flags = NodeFlags::kLive | (folder ? NodeFlags::kFolder : 0);
    r.nameOffset = disk_.store->namesSize;
    r.nameLength = static_cast<uint16_t>(name.size());
    EXPECT_EQ(disk_.store->AddEntry(r, name), 1);
    return r.index;
  }
  Chain Find(const std::string& path) { return FindEntryPath(*disk_.store, path, NameForm::Bytes); }

  CDiskController disk_;
  std::string folder_;
  uint64_t a_ = 0, ab_ = 0, aSlashB_ = 0, c_ = 0, de_ = 0, p_ = 0, pq_ = 0, pqr_ = 0, x_ = 0, dots_ = 0, empty_ = 0,
           r1_ = 0, o1_ = 0, orphanFolder_ = 0, tFolder_ = 0, tu_ = 0, tFile_ = 0;
};

TEST_F(SelectionTest, PathsAsListPrintsThem) {
  const uint64_t root = node_store::kRootIndex, lost = node_store::kLostIndex;
  struct Case {
    std::string path;
    Chain chain;
  } cases[] = {
      {"Root", {root}},
      {"Root/r1", {root, r1_}},
      {"Root/a/b", {root, a_, ab_}},  // the folder comes first in the listing
      {"Root/c/d/e", {root, c_, de_}},  // a name that holds '/'
      {"Root/p/q/r", {root, pq_, pqr_}},  // "p" holds no "q": "p/q" is tried next
      {"Root/x/..", {root, x_, dots_}},  // a name, never the parent
      {"Root/x/#501", {root, x_, dots_}},  // the name the saver gives it
      {"Root/x/#502", {root, x_, empty_}},
      {"Root//a/b/", {root, a_, ab_}},
      {"c/d/e", {root, c_, de_}},  // below Root
      {"Lost Folders/#999/o1", {lost, orphanFolder_, o1_}},
      {"Root/nothing", {}},
      {"Root/r1/more", {}},  // a file holds nothing
      {"Root/x/#503", {}},
      {"Root/x/#", {}},
      {"", {}},
      {"/", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(Find(c.path), c.chain) << c.path;
}

TEST_F(SelectionTest, AFileAndAFolderOfOneName) {
  const uint64_t root = node_store::kRootIndex;
  struct Case {
    std::string path;
    bool preferFile;
    Chain chain;
  } cases[] = {
      {"Root/t", false, {root, tFolder_}},  // listing order: the folder
      {"Root/t", true, {root, tFile_}},
      {"Root/t/u", true, {root, tFolder_, tu_}},  // only the folder holds more
      {"Root/x", true, {root, x_}},               // no file of the name: the folder
      {"t", true, {root, tFile_}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(FindEntryPath(*disk_.store, c.path, NameForm::Bytes, c.preferFile), c.chain)
        << c.path << (c.preferFile ? " (a file wanted)" : "");
}

TEST_F(SelectionTest, MarkedListForms) {
  const uint64_t root = node_store::kRootIndex, lost = node_store::kLostIndex;
  struct Mark {
    Chain chain;
    bool folder;
  };
  struct Case {
    const char* what;
    std::vector<Mark> marks;
    MarkedList list;
  } cases[] = {
      {"nothing", {}, {}},
      {"everything", {{{}, true}}, {node_store::kTopIndex, W}},
      // Alone, a whole first folder is saved straight into "#".
      {"one whole folder", {{{root}, true}}, {root, W}},
      {"partly marked folders",
       {{{root, c_}, true}, {{root, x_, dots_}, false}, {{root, r1_}, false}},
       {root, c_, W, x_, dots_, E, r1_, E}},
      {"marks of one folder gathered", {{{root, x_, dots_}, false}, {{root, r1_}, false}, {{root, x_, empty_}, false}},
       {root, x_, dots_, empty_, E, r1_, E}},
      {"a whole folder takes what was marked in it", {{{root, x_, dots_}, false}, {{root, x_}, true}},
       {root, x_, W, E}},
      {"inside a whole folder", {{{root, x_}, true}, {{root, x_, dots_}, false}}, {root, x_, W, E}},
      // A whole first folder followed by more is listed child by child, so
      // that the walk goes on to what follows.
      {"whole folder first, then more",
       {{{root}, true}, {{lost, orphanFolder_, o1_}, false}},
       {root, a_, W, aSlashB_, c_, W, p_, W, pq_, W, x_, W, tFolder_, W, tFile_, r1_, E, lost, orphanFolder_, o1_, E, E}},
      {"both top folders whole", {{{root}, true}, {{lost}, true}},
       {root, a_, W, aSlashB_, c_, W, p_, W, pq_, W, x_, W, tFolder_, W, tFile_, r1_, E, lost, W}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MarkedSelection selection;
    for (const Mark& mark : c.marks) selection.Mark(mark.chain, mark.folder);
    EXPECT_EQ(selection.Empty(), c.marks.empty());
    EXPECT_EQ(selection.List(*disk_.store), c.list);
  }
}

}  // namespace
