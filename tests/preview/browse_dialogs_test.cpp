/*
 * Drives the find dialog and the properties sheet through their widgets, with an in-memory tree in
 * place of a real volume. The find test sets controls and then reads the resulting criteria; the
 * properties tests build a small tree, open a sheet on one entry and compare the displayed texts.
 * Folder totals are counted while the event loop runs, so those tests poll for completion, and one
 * holds the count at a gate to close the sheet in the middle of it.
 */
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>
#include <condition_variable>
#include <mutex>

#include "app/find_dialog.h"
#include "app/properties_sheet.h"
#include "tests/engine/memory_tree.h"

namespace {

// A tree whose folder listing waits until the test lets it go, so a count
// can be caught while it runs.
class GatedTree : public zr::test::MemoryTree {
 public:
  void ReadChildIndices(uint32_t childBlock, std::vector<uint64_t>& indices) override {
    std::unique_lock lock(mutex);
    if (gated) {
      waiting = true;
      changed.notify_all();
      // Waiting releases the mutex, which lets Open() take it and clear gated. The predicate is
      // rechecked on each wake-up, since both sides share one condition variable.
      changed.wait(lock, [this] { return !gated; });
    }
    MemoryTree::ReadChildIndices(childBlock, indices);
  }
  void Open() {
    std::lock_guard lock(mutex);
    gated = false;
    changed.notify_all();
  }
  // Blocks without a timeout until a listing has reached the gate, so gated must be set before the
  // count starts. waiting is never reset, which makes the gate good for one use.
  void WaitUntilWaiting() {
    std::unique_lock lock(mutex);
    changed.wait(lock, [this] { return waiting; });
  }
  std::mutex mutex;
  std::condition_variable changed;
  bool gated = false;
  bool waiting = false;
};

}  // namespace

class BrowseDialogsTest : public QObject {
  Q_OBJECT
 private slots:
  // The steps build on each other: the pattern, unit and size set early on decide later button
  // states and the final criteria.
  void find_dialog_controls() {
    CHMNTFSFindFile dialog;
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Find files and folders"));
    QCOMPARE(dialog.size(), QSize(372, 135));
    QVERIFY(!dialog.searchButton->isEnabled());
    dialog.optionsButton->click();
    QCOMPARE(dialog.size(), QSize(372, 260));
    QCOMPARE(dialog.optionsButton->text(), QStringLiteral("<<&Options"));
    dialog.optionsButton->click();
    QCOMPARE(dialog.optionsButton->text(), QStringLiteral("&Options>>"));

    dialog.patternEdit->setText("*.jpg");
    QVERIFY(dialog.searchButton->isEnabled());
    QVERIFY(!dialog.sizeEdit->isEnabled());
    dialog.sizeBox->setChecked(true);
    QVERIFY(dialog.sizeEdit->isEnabled());
    QVERIFY(!dialog.searchButton->isEnabled());  // a size of 0
    dialog.unitList->setCurrentIndex(2);        // GB
    QCOMPARE(dialog.sizeEdit->maxLength(), 5);
    dialog.sizeEdit->setText("16384");
    // The limit is inclusive: 16384 * 2^30 is 2^44 bytes, and one GB more disables the search.
    QVERIFY(dialog.searchButton->isEnabled());  // 16 TiB exactly
    dialog.sizeEdit->setText("16385");
    QVERIFY(!dialog.searchButton->isEnabled());
    // Changing the unit resets the number to 0, so the size has to be entered after the unit. In
    // MB the same limit is 16777216, which needs the 8 digits allowed here.
    dialog.unitList->setCurrentIndex(1);
    QCOMPARE(dialog.sizeEdit->text(), QStringLiteral("0"));
    QCOMPARE(dialog.sizeEdit->maxLength(), 8);
    dialog.sizeEdit->setText("2");
    dialog.sizeModeList->setCurrentIndex(1);
    dialog.matchCaseBox->setChecked(true);
    dialog.dateBox->setChecked(true);
    dialog.dateFromPicker->setDate(QDate(2001, 9, 9));
    dialog.dateToPicker->setDate(QDate(2002, 1, 31));

    FindCriteria criteria;
    dialog.FillCriteria(criteria);
    QCOMPARE(criteria.pattern, std::string("*.jpg"));
    // The check box and the field have opposite senses: matching case means no folding.
    QVERIFY(!criteria.foldCase);
    QVERIFY(criteria.sizeFilterOn);
    QCOMPARE(criteria.sizeMode, uint8_t(find_files::kAtMost));
    // The criteria hold bytes, so 2 MB arrives as 2 * 2^20 = 2097152.
    QCOMPARE(criteria.sizeLimit, uint64_t(2) << 20);
    QVERIFY(criteria.dateFilterOn);
    QCOMPARE(criteria.dateFrom, DosDate(2001, 9, 9));
    QCOMPARE(criteria.dateTo, DosDate(2002, 1, 31));
  }

  void properties_of_a_file() {
    zr::test::MemoryTree tree;
    const uint64_t root = tree.AddFolder(0, "Root");
    // 5000000000 / 2^30 is 4.6566, shown as 4.657. The creation time 1000000000, in Unix seconds,
    // falls on 9 September 2001 UTC; the modification time 0 is shown as not available.
    const uint64_t file = tree.AddFile(root, "big.iso", 5000000000ull, 1000000000, 0);
    tree.entries[file].flags = 0;  // deleted
    CPropertiesSheet sheet(tree, tree.GetfileInfo(file));
    QCOMPARE(sheet.windowTitle(), QStringLiteral("big.iso Properties"));
    auto* tab = sheet.Tab();
    QCOMPARE(tab->typeText->text(), QStringLiteral("File"));
    QCOMPARE(tab->sizeText->text(), QStringLiteral("(4.657   GB) 5000000000 bytes"));
    // This label exists only for folders, so the pointer must be null for a file.
    QVERIFY(!tab->containsText);
    QCOMPARE(tab->createdText->text(), QStringLiteral("Sunday, September 09, 2001"));
    QCOMPARE(tab->modifiedText->text(), QStringLiteral("N\\A"));
    QVERIFY(tab->attributeBoxes[3]->isChecked());  // "&Deleted"
    QVERIFY(!tab->attributeBoxes[3]->isEnabled());
  }

  void folder_totals_are_counted() {
    zr::test::MemoryTree tree;
    const uint64_t root = tree.AddFolder(0, "Root");
    tree.AddFile(root, "a", 1048576);
    const uint64_t sub = tree.AddFolder(root, "sub");
    tree.AddFile(sub, "b", 1024);
    CPropertiesSheet sheet(tree, tree.GetfileInfo(root));
    auto* tab = sheet.Tab();
    // Polls while running the event loop; the totals are compared only once counting has ended.
    QTRY_VERIFY(!tab->Counting());
    QCOMPARE(tab->typeText->text(), QStringLiteral("Folder"));
    // The file in the subfolder is included: 1048576 + 1024 = 1049600 bytes, or 1.00098 MB,
    // rounded to 1.001. The opened folder itself is not among the counted folders.
    QCOMPARE(tab->sizeText->text(), QStringLiteral("(1.001   MB) 1049600 bytes"));
    QCOMPARE(tab->containsText->text(), QStringLiteral("2 Files, 1 Folders"));
  }

  void closing_while_counting_stops_the_count() {
    GatedTree tree;
    const uint64_t root = tree.AddFolder(0, "Root");
    tree.AddFile(root, "a", 10);
    // Set before the sheet exists, so no counting thread can slip past the gate. The sheet is
    // declared after the tree and is therefore destroyed first.
    tree.gated = true;
    CPropertiesSheet sheet(tree, tree.GetfileInfo(root));
    sheet.show();
    tree.WaitUntilWaiting();
    QVERIFY(sheet.Tab()->Counting());
    sheet.reject();
    QVERIFY(sheet.isVisible());  // waits for the thread
    tree.Open();
    // Hiding happens after reject() has returned, once the released count ends, so the event loop
    // must run here. The rejected result has to survive that delay.
    QTRY_VERIFY(!sheet.isVisible());
    QCOMPARE(sheet.result(), int(QDialog::Rejected));
  }
};

// Generates main() with an application object, which widgets require. The moc output is included
// below because the Q_OBJECT class is defined in this source file.
QTEST_MAIN(BrowseDialogsTest)
#include "browse_dialogs_test.moc"
