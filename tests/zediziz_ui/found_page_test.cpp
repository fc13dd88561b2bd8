// The found-data page on a known tree: tick propagation, marks, totals,
// the Save button, preview limits and the destination checks.
#include <QtTest>

#include "platform/sector_device.h"
#include "tests/zediziz_ui/ui_test_util.h"
#include "zediziz/ui/found_page.h"
#include "zediziz/ui/preview_dialogs.h"

using namespace zd;

namespace {

// Root -> Raw Data -> Pictures -> jpg (3 files), Documents -> pdf (1 file).
struct KnownTree {
  zz::FoundNode *jpg1, *jpg2, *jpg3, *pdf1;
  explicit KnownTree(zz::FoundTree& tree) {
    jpg1 = tree.AddFile("Pictures", "jpg", 10, 1024, true);
    jpg2 = tree.AddFile("Pictures", "jpg", 20, 2048, true);
    jpg3 = tree.AddFile("Pictures", "jpg", 30, 4096, true);
    pdf1 = tree.AddFile("Documents", "pdf", 40, 1048576, false);
  }
  static zz::FoundNode* Type(zz::FoundNode* file) { return file->parent; }
  static zz::FoundNode* Category(zz::FoundNode* file) { return file->parent->parent; }
};

QTreeWidgetItem* ListRow(CZezovezariDataFoundDialog& page, const QString& name) {
  for (int i = 0; i < page.contents()->topLevelItemCount(); ++i)
    if (page.contents()->topLevelItem(i)->text(0) == name) return page.contents()->topLevelItem(i);
  return nullptr;
}

}  // namespace

class FoundPageTest : public QObject {
  Q_OBJECT

 private slots:
  void fillsAndTotals() {
    test::RecordingNavigator navigator;
    KnownTree known(navigator.state.tree);
    test::Messages messages;
    CZezovezariDataFoundDialog page(navigator, true);
    QTreeWidgetItem* root = page.tree()->topLevelItem(0);
    QCOMPARE(root->text(0), QString("Root"));
    QCOMPARE(root->child(0)->text(0), QString("Raw Data"));
    // Newest first at every level; files are not in the tree.
    QCOMPARE(root->child(0)->child(0)->text(0), QString("Documents"));
    QCOMPARE(root->child(0)->child(1)->text(0), QString("Pictures"));
    QCOMPARE(root->child(0)->child(1)->childCount(), 1);
    QCOMPARE(page.TotalsText(), QString("Total Files     : [4]\nTotal Folders: [6]\nTotal Data    : [1.01 MB]\n"
                                        "Selected Files     : [0]\nSelected Folders: [0]\n"
                                        "Selected Data    : [0.0 KB]"));
    QVERIFY(!page.saveButton()->isEnabled());
    QTRY_COMPARE(messages.Texts(),
                 QStringList{"Check the files/folders that you want\nto recover and click \"Save\" button"});

    page.tree()->setCurrentItem(page.ItemOf(KnownTree::Type(known.jpg1)));
    QCOMPARE(page.contents()->topLevelItemCount(), 3);
    QCOMPARE(ListRow(page, "30.jpg")->text(1), QString("4096"));
    QCOMPARE(ListRow(page, "30.jpg")->toolTip(0), QString("Double click on file to preview"));
  }

  void tickPropagation() {
    test::RecordingNavigator navigator;
    KnownTree known(navigator.state.tree);
    CZezovezariDataFoundDialog page(navigator, false);
    zz::FoundNode* root = navigator.state.tree.Root();
    zz::FoundNode* jpgFolder = KnownTree::Type(known.jpg1);
    zz::FoundNode* pictures = KnownTree::Category(known.jpg1);
    auto mark = [&](zz::FoundNode* n) { return page.ItemOf(n)->checkState(0); };

    // One file ticked in the list: every ancestor partly ticked.
    page.tree()->setCurrentItem(page.ItemOf(jpgFolder));
    ListRow(page, "20.jpg")->setCheckState(0, Qt::Checked);
    QVERIFY(known.jpg2->checked);
    QCOMPARE(mark(jpgFolder), Qt::PartiallyChecked);
    QCOMPARE(mark(pictures), Qt::PartiallyChecked);
    QCOMPARE(mark(root), Qt::PartiallyChecked);
    QVERIFY(root->checked && pictures->checked);
    QVERIFY(page.TotalsText().contains("Selected Files     : [1]"));
    QVERIFY(page.TotalsText().contains("Selected Data    : [2.00 KB]"));
    QVERIFY(page.saveButton()->isEnabled());

    // The folder's tick in the tree goes to everything below it.
    page.ItemOf(pictures)->setCheckState(0, Qt::Checked);
    QVERIFY(known.jpg1->checked && known.jpg2->checked && known.jpg3->checked && !known.pdf1->checked);
    QCOMPARE(mark(jpgFolder), Qt::Checked);
    QCOMPARE(mark(pictures), Qt::Checked);
    QCOMPARE(mark(root), Qt::PartiallyChecked);
    QCOMPARE(ListRow(page, "10.jpg")->checkState(0), Qt::Checked);
    QVERIFY(page.TotalsText().contains("Selected Files     : [3]"));
    QVERIFY(page.TotalsText().contains("Selected Folders: [4]"));  // Root, Raw Data, Pictures, jpg
    QVERIFY(page.TotalsText().contains("Selected Data    : [7.00 KB]"));

    // The root: everything.
    page.ItemOf(root)->setCheckState(0, Qt::Checked);
    QCOMPARE(mark(KnownTree::Type(known.pdf1)), Qt::Checked);
    QVERIFY(page.TotalsText().contains("Selected Files     : [4]"));
    QVERIFY(page.TotalsText().contains("Selected Folders: [6]"));
    QVERIFY(page.TotalsText().contains("Selected Data    : [1.01 MB]"));

    // Clearing the last ticked file of a folder clears the folder's flag.
    page.ItemOf(pictures)->setCheckState(0, Qt::Unchecked);
    page.tree()->setCurrentItem(page.ItemOf(KnownTree::Type(known.pdf1)));
    ListRow(page, "40.pdf")->setCheckState(0, Qt::Unchecked);
    QCOMPARE(mark(root), Qt::Unchecked);
    QVERIFY(!root->checked && !pictures->checked);
    QVERIFY(page.TotalsText().contains("Selected Files     : [0]"));
    QVERIFY(!page.saveButton()->isEnabled());
  }

  void preview() {
    test::RecordingNavigator navigator;
    std::vector<uint8_t> bytes(64 * 512, 'a');
    navigator.state.disk = std::make_unique<zz::CarveDisk>(std::make_unique<zr::MemoryDevice>(bytes));
    zz::FoundNode* large = navigator.state.tree.AddFile("Documents", "bin", 0, 31457281, false);
    zz::FoundNode* small = navigator.state.tree.AddFile("Documents", "txt", 1, 40, false);
    test::Messages messages;
    CZezovezariDataFoundDialog page(navigator, false);
    page.Preview(large);
    QCOMPARE(messages.Texts(), QStringList{"File size too large for preview"});
    page.Preview(small);
    QVERIFY(page.PreviewOpen());
    QWidget* window = QApplication::activeWindow() ? QApplication::activeWindow() : nullptr;
    Q_UNUSED(window);
    page.Preview(small);  // a second preview waits for the first to close
    int windows = 0;
    for (QWidget* top : QApplication::topLevelWidgets())
      if (top->isVisible() && top->windowTitle() == "1.txt") {
        ++windows;
        top->close();
      }
    QCOMPARE(windows, 1);
    QTRY_VERIFY(!page.PreviewOpen());
  }

  void characterDump() {
    QByteArray data(40, 'x');
    data[0] = char(0xFF);
    data[1] = '\n';
    QCOMPARE(HexLine(data, 0).left(20), QString("Line 00000000:    ") + QChar(0xFF) + ' ');
    QCOMPARE(HexLine(data, 0).mid(20, 2), QString(". "));
    QCOMPARE(HexLine(data, 1), QString("Line 00000001:    ") + QString("x ").repeated(8) + QString("  ").repeated(24));
    QCOMPARE(RenamedName("photo", "12345.jpeg"), QString("photo.jpe"));
    QCOMPARE(RenamedName("photo", "readme"), QString("photo"));
    QVERIFY(IsPicture("100.PNG"));
    QVERIFY(!IsPicture("a.b.png"));
  }

  void saveChecks() {
    test::RecordingNavigator navigator;
    KnownTree known(navigator.state.tree);
    test::Messages messages;
    CZezovezariDataFoundDialog page(navigator, false);
    page.ItemOf(navigator.state.tree.Root())->setCheckState(0, Qt::Checked);

    // Not confirmed: nothing happens and the exclusion list is emptied.
    navigator.state.saveOptions.excludedExtensions = {"jpg"};
    SetSavingSheetHook([](QWidget*, zz::SaveOptions&) { return false; });
    page.Save();
    QVERIFY(navigator.state.saveOptions.excludedExtensions.empty());
    QVERIFY(navigator.calls.isEmpty());

    QString destination = "/nonexistent/folder";
    SetSavingSheetHook([&](QWidget*, zz::SaveOptions& options) {
      options.destination = destination.toStdString();
      return true;
    });
    page.Save();
    QCOMPARE(messages.Texts(), QStringList{"Invalid path to save data."});
    QVERIFY(navigator.calls.isEmpty());

    QTemporaryDir folder;
    destination = folder.path();
    page.Save();
    QCOMPARE(navigator.calls, QStringList{"save"});
    SetSavingSheetHook({});
  }
};

QTEST_MAIN(FoundPageTest)
#include "found_page_test.moc"
