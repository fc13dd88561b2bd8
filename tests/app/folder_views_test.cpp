// Marking in the folder tree and the contents list, the marked-entries list
// the save walk reads, and lazy loading, on a node store filled in the test.
#include <QtTest>
#include <set>

#include <QHeaderView>
#include <QSettings>
#include <QStandardPaths>
#include <QTreeView>

#include "app/contents_model.h"
#include "app/folder_views.h"
#include "app/startup.h"
#include "app/folder_tree_model.h"
#include "engine/disk_controller.h"
#include "engine/node_store.h"
#include "tests/app/app_test_util.h"

namespace {
constexpr uint64_t kRootId = 128;
constexpr uint64_t W = kWholeFolder;
constexpr uint64_t E = kEndOfFolder;
using List = std::vector<uint64_t>;
}  // namespace

class FolderViewsTest : public QObject {
  Q_OBJECT

  QTemporaryDir folder_;
  std::unique_ptr<CDiskController> disk_;
  std::unique_ptr<FolderTreeModel> tree_;
  std::unique_ptr<ContentsModel> contents_;
  // Record indices of the entries below.
  uint64_t root_ = 1, a_ = 0, a1_ = 0, a2_ = 0, b_ = 0, b1_ = 0, c_ = 0, c1_ = 0, r1_ = 0, lost_ = 2, orphanFolder_ = 0,
           orphan1_ = 0;

  // Entries with odd ids are live, the others deleted.
  uint64_t Add(uint64_t id, uint64_t parent, bool isFolder, const std::u16string& name, uint64_t size = 0) {
    return app::test::AddEntry(*disk_, id, parent, isFolder, name, size, id % 2 != 0);
  }

  TreeNode* Child(TreeNode* node, uint64_t record) { return tree_->ChildByRecord(node, record, true); }

  // Every file below a folder record, read from the store.
  void FilesBelow(uint64_t folder, std::set<uint64_t>& out) {
    std::vector<uint64_t> stack{folder};
    while (!stack.empty()) {
      NodeRecord record;
      const uint64_t index = stack.back();
      stack.pop_back();
      if (!disk_->store->ReadRecord(index, record)) continue;
      if (!(record.flags & NodeFlags::kFolder) && index != node_store::kTopIndex) {
        out.insert(index);
        continue;
      }
      std::vector<uint64_t> children;
      disk_->store->ReadChildIndices(record.childBlock, children);
      stack.insert(stack.end(), children.begin(), children.end());
    }
  }

  // The files the marked list makes the save walk copy.
  std::set<uint64_t> SavedFiles() {
    const List list = tree_->MarkedList();
    std::set<uint64_t> out;
    if (list.size() == 2 && list[0] == node_store::kTopIndex && list[1] == W) {
      FilesBelow(node_store::kTopIndex, out);
      return out;
    }
    for (size_t i = 0; i < list.size(); ++i) {
      if (list[i] == E) continue;
      if (i + 1 < list.size() && list[i + 1] == W) {
        FilesBelow(list[i], out);
        ++i;
        continue;
      }
      NodeRecord record;
      if (disk_->store->ReadRecord(list[i], record) && !(record.flags & NodeFlags::kFolder)) out.insert(list[i]);
    }
    return out;
  }

  // The files both views show ticked, walking every folder through the
  // contents list; each folder's tree state must agree with the files
  // below it. Returns the ticked files of `node`'s subtree.
  std::set<uint64_t> ShownFiles(TreeNode* node) {
    std::set<uint64_t> ticked, all;
    contents_->ShowFolder(node);
    std::vector<std::pair<TreeNode*, int>> folders;
    for (int row = 0; row < int(contents_->EntryCount()); ++row) {
      const uint64_t record = contents_->RecordAt(row);
      contents_->RowOfRecord(record);
      const ContentsEntry& entry = contents_->Entry(row);
      if (entry.folder) {
        TreeNode* child = Child(node, record);
        if (child) folders.emplace_back(child, contents_->StateAt(row));
        continue;
      }
      all.insert(record);
      if (contents_->StateAt(row) == kChecked) ticked.insert(record);
    }
    for (auto [child, listState] : folders) {
      if (listState != child->state) QTest::qFail("a folder's row and its tree item differ", __FILE__, __LINE__);
      std::set<uint64_t> below;
      FilesBelow(child->record, below);
      const std::set<uint64_t> tickedBelow = ShownFiles(child);
      const int want = tickedBelow.empty() ? kUnchecked : tickedBelow == below ? kChecked : kPartly;
      if (!below.empty() && child->state != want)
        QTest::qFail(qPrintable(QString("folder %1 shows %2, its files say %3").arg(child->name).arg(child->state).arg(want)),
                     __FILE__, __LINE__);
      ticked.insert(tickedBelow.begin(), tickedBelow.end());
    }
    return ticked;
  }

  // What is ticked is exactly what is saved.
  void ExpectShownIsSaved(const std::set<uint64_t>& want) {
    const std::set<uint64_t> saved = SavedFiles();
    QCOMPARE(saved, want);
    QCOMPARE(ShownFiles(tree_->Top()), want);
  }
  int RowOf(uint64_t record) { return contents_->RowOfRecord(record); }

 private slots:
  // Root: A (a1, a2), B (b1, C (c1)), r1; Lost Folders: #999 (o1, o2).
  void init() {
    disk_ = std::make_unique<CDiskController>();
    QVERIFY(app::test::OpenScanStore(*disk_, folder_.path(), kRootId));
    a_ = Add(200, kRootId, true, u"A");
    a1_ = Add(201, 200, false, u"a1", 100);
    a2_ = Add(202, 200, false, u"a2", 50);
    b_ = Add(300, kRootId, true, u"B");
    b1_ = Add(301, 300, false, u"b1", 7);
    c_ = Add(310, 300, true, u"C");
    c1_ = Add(311, 310, false, u"c1", 9);
    r1_ = Add(129, kRootId, false, u"r1", 1000);
    orphan1_ = Add(1001, 999, false, u"o1", 3);
    Add(1003, 999, false, u"o2", 4);
    orphanFolder_ = app::test::FinishScanStore(*disk_);
    tree_ = std::make_unique<FolderTreeModel>(*disk_);
    contents_ = std::make_unique<ContentsModel>(*disk_, *tree_);
    tree_->ShowRoot(node_store::kTopIndex);
  }
  void cleanup() {
    contents_.reset();
    tree_.reset();
    disk_->store->CloseStore();
    disk_.reset();
  }

  void lazyTreeShowsFoldersOnly() {
    TreeNode* top = tree_->Top();
    QCOMPARE(top->name, QString("#"));
    QCOMPARE(tree_->rowCount(tree_->IndexOf(top)), 0);  // nothing read before it is opened
    QVERIFY(tree_->hasChildren(tree_->IndexOf(top)));
    TreeNode* root = Child(top, root_);
    QVERIFY(root);
    QCOMPARE(root->name, QString("Root"));
    QVERIFY(Child(top, lost_));
    TreeNode* a = Child(root, a_);
    QVERIFY(a);
    QCOMPARE(root->children.size(), size_t(2));  // A and B; r1 is left to the contents list
    // A folder holding only files shows no expand button.
    QVERIFY(!tree_->hasChildren(tree_->IndexOf(a)));
    QVERIFY(tree_->hasChildren(tree_->IndexOf(Child(root, b_))));
    QCOMPARE(tree_->SelectFolder(c_), Child(Child(root, b_), c_));
    QCOMPARE(tree_->SelectFolder(987654), nullptr);
  }

  void checkPropagatesDownAndUp() {
    TreeNode* top = tree_->Top();
    TreeNode* root = Child(top, root_);
    // Checking a collapsed folder: its child folders come up checked.
    TreeNode* b = Child(root, b_);
    tree_->Toggle(b);
    QCOMPARE(b->state, int(kChecked));
    QCOMPARE(Child(b, c_)->state, int(kChecked));
    QCOMPARE(root->state, int(kPartly));
    QCOMPARE(top->state, int(kPartly));
    // All child folders checked but a file left: the parent is partly
    // checked; with the file too it is checked.
    tree_->Toggle(Child(root, a_));
    QCOMPARE(root->state, int(kPartly));
    contents_->ShowFolder(root);
    contents_->ToggleRow(RowOf(r1_));
    QCOMPARE(root->state, int(kChecked));
    QCOMPARE(top->state, int(kPartly));  // "Lost Folders" is still unchecked
    tree_->Toggle(Child(top, lost_));
    QCOMPARE(top->state, int(kChecked));
    // Unchecking the top clears everything below.
    tree_->Toggle(top);
    QCOMPARE(Child(b, c_)->state, int(kUnchecked));
    QCOMPARE(root->state, int(kUnchecked));
    // A partly checked item is checked by a click.
    tree_->Toggle(Child(b, c_));
    QCOMPARE(b->state, int(kPartly));  // b1 is not
    QCOMPARE(root->state, int(kPartly));
    tree_->Toggle(root);
    QCOMPARE(root->state, int(kChecked));
  }

  void fileMarksInLeafFolder() {
    TreeNode* root = Child(tree_->Top(), root_);
    TreeNode* a = Child(root, a_);
    tree_->Toggle(a);
    contents_->ShowFolder(a);
    QCOMPARE(contents_->rowCount(), 2);
    QCOMPARE(contents_->StateAt(RowOf(a1_)), int(kChecked));
    // Unchecking one file of a checked leaf folder: folder and parent partly.
    contents_->ToggleRow(RowOf(a1_));
    QCOMPARE(contents_->StateAt(RowOf(a1_)), int(kUnchecked));
    QCOMPARE(contents_->StateAt(RowOf(a2_)), int(kChecked));
    QCOMPARE(a->state, int(kPartly));
    QCOMPARE(root->state, int(kPartly));
    QCOMPARE(tree_->MarkedList(), (List{root_, a_, a2_, E, E}));
    // Both unchecked: the folder is unchecked, and so is everything above.
    contents_->ToggleRow(RowOf(a2_));
    QCOMPARE(a->state, int(kUnchecked));
    QCOMPARE(root->state, int(kUnchecked));
    QVERIFY(tree_->MarkedList().empty());
    // One file of an unchecked folder.
    contents_->ToggleRow(RowOf(a1_));
    QCOMPARE(a->state, int(kPartly));
    QCOMPARE(tree_->MarkedList(), (List{root_, a_, a1_, E, E}));
    contents_->ToggleRow(RowOf(a2_));
    QCOMPARE(a->state, int(kChecked));
    QCOMPARE(tree_->MarkedList(), (List{root_, a_, W, E}));
  }

  // Ticking and unticking in both views, in the orders that used to make
  // the views show one set and save another.
  void shownTicksAreWhatIsSaved() {
    TreeNode* top = tree_->Top();
    TreeNode* root = Child(top, root_);
    TreeNode* b = Child(root, b_);
    // A folder inside a folder with files: only that folder's files.
    tree_->Toggle(Child(b, c_));
    ExpectShownIsSaved({c1_});
    QCOMPARE(b->state, int(kPartly));
    contents_->ShowFolder(b);
    QCOMPARE(contents_->StateAt(RowOf(b1_)), int(kUnchecked));
    // And untick it again: nothing is left ticked anywhere.
    tree_->Toggle(Child(b, c_));
    ExpectShownIsSaved({});
    QCOMPARE(root->state, int(kUnchecked));
    // A single file of a folder, then a sibling folder: the file stays the
    // only pick of its folder.
    contents_->ShowFolder(root);
    contents_->ToggleRow(RowOf(r1_));
    tree_->Toggle(Child(root, a_));
    ExpectShownIsSaved({r1_, a1_, a2_});
    // A folder ticked in the list, one of its files unticked there.
    contents_->ShowFolder(root);
    contents_->ToggleRow(RowOf(b_));
    contents_->ShowFolder(b);
    contents_->ToggleRow(RowOf(b1_));
    ExpectShownIsSaved({r1_, a1_, a2_, c1_});
    // Every file picked one by one makes the folder whole; unticking the
    // whole folder unticks them all.
    contents_->ShowFolder(b);
    contents_->ToggleRow(RowOf(b1_));
    QCOMPARE(b->state, int(kChecked));
    QCOMPARE(root->state, int(kChecked));
    ExpectShownIsSaved({r1_, a1_, a2_, b1_, c1_});
    tree_->Toggle(root);
    ExpectShownIsSaved({});
    // Everything, then a file out of a folder that was never opened.
    tree_->Toggle(top);
    TreeNode* lost = Child(top, lost_);
    contents_->ShowFolder(Child(lost, orphanFolder_));
    contents_->ToggleRow(RowOf(orphan1_));
    std::set<uint64_t> rest;
    FilesBelow(node_store::kTopIndex, rest);
    rest.erase(orphan1_);
    ExpectShownIsSaved(rest);
  }

  // A folder the tree has not opened yet, marked in the contents list,
  // keeps that mark once the tree opens it.
  void listMarkOnAFolderNotYetInTheTree() {
    TreeNode* root = Child(tree_->Top(), root_);
    tree_->Toggle(root);
    tree_->Toggle(root);
    contents_->ShowFolder(root);
    contents_->ToggleRow(RowOf(b_));
    QCOMPARE(tree_->MarkedList(), (List{root_, b_, W, E}));
    ExpectShownIsSaved({b1_, c1_});
  }

  void markedListForms() {
    TreeNode* top = tree_->Top();
    TreeNode* root = Child(top, root_);
    // Everything: the top record saved whole.
    tree_->Toggle(top);
    QCOMPARE(tree_->MarkedList(), (List{node_store::kTopIndex, W}));
    tree_->Toggle(top);
    QVERIFY(tree_->MarkedList().empty());
    // A folder deep down, and a single file of the root folder.
    tree_->Toggle(Child(Child(root, b_), c_));
    contents_->ShowFolder(root);
    contents_->ToggleRow(RowOf(r1_));
    QCOMPARE(tree_->MarkedList(), (List{root_, b_, c_, W, E, r1_, E}));
    uint64_t bytes = 0, files = 0, folders = 0;
    tree_->MarkedTotals(bytes, files, folders);
    QCOMPARE(bytes, uint64_t(9 + 1000));
    QCOMPARE(files, uint64_t(2));
    QCOMPARE(folders, uint64_t(2));  // the folders holding marked files: Root and C, not B
    // A whole first folder followed by more marks is listed child by child,
    // so the walk does not stop after it.
    tree_->Toggle(root);
    TreeNode* lost = Child(top, lost_);
    TreeNode* orphanFolder = Child(lost, orphanFolder_);
    QVERIFY(orphanFolder);
    contents_->ShowFolder(orphanFolder);
    contents_->ToggleRow(RowOf(orphan1_));
    QCOMPARE(tree_->MarkedList(), (List{root_, a_, W, b_, W, r1_, E, lost_, orphanFolder_, orphan1_, E, E}));
  }

  // The marked totals count the folders that hold marked files, whether
  // they are marked whole or file by file.
  void markedTotalsCountFoldersHoldingFiles() {
    TreeNode* top = tree_->Top();
    TreeNode* root = Child(top, root_);
    uint64_t bytes = 0, files = 0, folders = 0;
    tree_->Toggle(root);
    tree_->MarkedTotals(bytes, files, folders);
    QCOMPARE(bytes, uint64_t(100 + 50 + 7 + 9 + 1000));
    QCOMPARE(files, uint64_t(5));
    QCOMPARE(folders, uint64_t(4));  // Root (r1), A, B, C
    // One file of A and C whole: A and C.
    tree_->Toggle(root);
    contents_->ShowFolder(Child(root, a_));
    contents_->ToggleRow(RowOf(a2_));
    tree_->Toggle(Child(Child(root, b_), c_));
    tree_->MarkedTotals(bytes, files, folders);
    QCOMPARE(bytes, uint64_t(50 + 9));
    QCOMPARE(files, uint64_t(2));
    QCOMPARE(folders, uint64_t(2));
    // Everything, the orphans under "Lost Folders" too.
    tree_->Toggle(top);
    if (top->state != kChecked) tree_->Toggle(top);
    tree_->MarkedTotals(bytes, files, folders);
    QCOMPARE(files, uint64_t(7));
    QCOMPARE(folders, uint64_t(5));  // Root, A, B, C and the orphans' folder
  }

  // The column after Type is the modification time; the header's menu
  // hides and shows columns, and the choice is kept.
  void columnsShownAndKept() {
    QStandardPaths::setTestModeEnabled(true);
    QSettings().remove(app::kHiddenColumnsSetting);
    QCOMPARE(contents_->headerData(ContentsModel::kModified, Qt::Horizontal, Qt::DisplayRole).toString(),
             QString("Date Modified"));
    {
      CHMNTFSListView list(*contents_);
      for (int column = 0; column < ContentsModel::kColumnCount; ++column) QVERIFY(list.ColumnShown(column));
      list.SetColumnShown(ContentsModel::kFileId, false);
      list.SetColumnShown(ContentsModel::kParentId, false);
      list.SetColumnShown(ContentsModel::kName, false);  // the name always stays
      QVERIFY(list.ColumnShown(ContentsModel::kName));
      QVERIFY(list.DetailsView()->isColumnHidden(ContentsModel::kFileId));
      list.SetColumnShown(ContentsModel::kParentId, true);
    }
    CHMNTFSListView again(*contents_);
    QVERIFY(!again.ColumnShown(ContentsModel::kFileId));
    QVERIFY(again.ColumnShown(ContentsModel::kParentId));
    QVERIFY(again.ColumnShown(ContentsModel::kModified));
    QCOMPARE(again.DetailsView()->header()->contextMenuPolicy(), Qt::CustomContextMenu);
    QSettings().remove(app::kHiddenColumnsSetting);
  }

  void contentsTexts() {
    TreeNode* root = Child(tree_->Top(), root_);
    contents_->ShowFolder(root);
    const int row = RowOf(r1_);
    auto text = [&](int column) { return contents_->data(contents_->index(row, column), Qt::DisplayRole).toString(); };
    QCOMPARE(text(ContentsModel::kName), QString("r1"));
    QCOMPARE(text(ContentsModel::kSize), QString("1000"));
    QCOMPARE(text(ContentsModel::kType), QString("File"));
    QCOMPARE(text(ContentsModel::kModified), QString());
    QCOMPARE(text(ContentsModel::kFileId), QString("129"));
    QCOMPARE(text(ContentsModel::kParentId), QString("128"));
    const int folderRow = RowOf(a_);
    QCOMPARE(contents_->data(contents_->index(folderRow, ContentsModel::kType), Qt::DisplayRole).toString(),
             QString("Folder"));
    QCOMPARE(contents_->data(contents_->index(folderRow, ContentsModel::kSize), Qt::DisplayRole).toString(),
             QString("0"));
    // Sorting by size, descending: r1 (1000) before the folders (0).
    contents_->sort(ContentsModel::kSize, Qt::DescendingOrder);
    QCOMPARE(contents_->RecordAt(0), r1_);
    contents_->sort(ContentsModel::kName, Qt::AscendingOrder);
    QCOMPARE(contents_->RecordAt(0), a_);
  }

  // Marks outlive a scan that builds a new tree: found again by their
  // names, whatever record indices the new tree gave them; a folder marked
  // whole takes what is new below it; a file and a folder of one name keep
  // the kind that was marked; what the new tree lacks is counted.
  void marksOutliveANewTree() {
    TreeNode* top = tree_->Top();
    TreeNode* root = Child(top, root_);
    tree_->Toggle(Child(Child(root, b_), c_));
    contents_->ShowFolder(root);
    contents_->ToggleRow(RowOf(r1_));
    contents_->ShowFolder(Child(Child(top, lost_), orphanFolder_));
    contents_->ToggleRow(RowOf(orphan1_));
    const std::vector<FolderTreeModel::MarkedPath> paths = tree_->MarkedPaths();
    QCOMPARE(paths.size(), size_t(3));
    QCOMPARE(paths[0].names, (std::vector<std::u16string>{u"Root", u"B", u"C"}));
    QVERIFY(paths[0].folder);
    QCOMPARE(paths[1].names, (std::vector<std::u16string>{u"Root", u"r1"}));
    QVERIFY(!paths[1].folder);

    // The new tree: other ids and order, C with a file more, a folder named
    // r1 beside the file r1, and no Lost Folders.
    cleanup();
    const QString second = folder_.path() + "/second";
    QVERIFY(QDir().mkpath(second));
    disk_ = std::make_unique<CDiskController>();
    QVERIFY(app::test::OpenScanStore(*disk_, second, kRootId));
    const uint64_t folderR1 = Add(401, kRootId, true, u"r1");
    Add(403, 401, false, u"inside", 5);
    const uint64_t b = Add(405, kRootId, true, u"B");
    Add(407, 405, false, u"b1", 7);
    const uint64_t c = Add(409, 405, true, u"C");
    const uint64_t c2 = Add(411, 409, false, u"c2", 11);
    const uint64_t c1 = Add(413, 409, false, u"c1", 9);
    const uint64_t r1 = Add(415, kRootId, false, u"r1", 1000);
    app::test::FinishScanStore(*disk_);
    tree_ = std::make_unique<FolderTreeModel>(*disk_);
    contents_ = std::make_unique<ContentsModel>(*disk_, *tree_);
    tree_->ShowRoot(node_store::kTopIndex);
    QCOMPARE(tree_->RestoreMarks(paths), size_t(1));  // o1 is gone
    ExpectShownIsSaved({c1, c2, r1});
    TreeNode* newRoot = Child(tree_->Top(), root_);
    QCOMPARE(Child(Child(newRoot, b), c)->state, int(kChecked));
    QCOMPARE(Child(newRoot, folderR1)->state, int(kUnchecked));
    QCOMPARE(newRoot->state, int(kPartly));
    // Everything marked: the top item comes back checked.
    tree_->Toggle(tree_->Top());
    const std::vector<FolderTreeModel::MarkedPath> all = tree_->MarkedPaths();
    QCOMPARE(all.size(), size_t(1));
    QVERIFY(all[0].names.empty());
    tree_->Toggle(tree_->Top());
    QCOMPARE(tree_->RestoreMarks(all), size_t(0));
    QCOMPARE(tree_->MarkedList(), (List{node_store::kTopIndex, W}));
  }

  // A folder with many entries opens with one batch of rows; more are
  // handed out as the view asks.
  void largeFolderIsFetchedInBatches() {
    cleanup();
    disk_ = std::make_unique<CDiskController>();
    QVERIFY(app::test::OpenScanStore(*disk_, folder_.path(), kRootId));
    Add(200, kRootId, true, u"big");
    // ZR_LARGE_FOLDER_COUNT=1000000 reproduces the figure in docs/PERFORMANCE.md.
    const uint64_t count = qEnvironmentVariableIsSet("ZR_LARGE_FOLDER_COUNT")
                               ? qEnvironmentVariable("ZR_LARGE_FOLDER_COUNT").toULongLong()
                               : 20000;
    for (uint64_t i = 0; i < count; ++i) Add(1000 + 2 * i, 200, false, u"f");
    app::test::FinishScanStore(*disk_);
    tree_ = std::make_unique<FolderTreeModel>(*disk_);
    contents_ = std::make_unique<ContentsModel>(*disk_, *tree_);
    tree_->ShowRoot(node_store::kTopIndex);
    TreeNode* big = tree_->SelectFolder(3);
    QVERIFY(big);
    QElapsedTimer timer;
    timer.start();
    contents_->ShowFolder(big);
    for (int column = 0; column < ContentsModel::kColumnCount; ++column)
      contents_->data(contents_->index(0, column), Qt::DisplayRole);  // what the first paint asks
    qInfo("opening a folder of %llu entries took %lld ms", static_cast<unsigned long long>(count),
          static_cast<long long>(timer.elapsed()));
    QCOMPARE(contents_->EntryCount(), count);
    QCOMPARE(contents_->rowCount(), int(ContentsModel::kFetchBatch));
    QVERIFY(contents_->canFetchMore({}));
    contents_->fetchMore({});
    QCOMPARE(contents_->rowCount(), int(2 * ContentsModel::kFetchBatch));
    // Checking the folder marks every entry without touching them one by one.
    tree_->Toggle(big);
    QCOMPARE(contents_->StateAt(static_cast<int>(count - 1)), int(kChecked));
  }
};

QTEST_MAIN(FolderViewsTest)
#include "folder_views_test.moc"
