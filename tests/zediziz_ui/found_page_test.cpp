// The found-data page on a known tree: tick propagation, marks, totals,
// the Save button, preview limits and the destination checks.
#include <QBuffer>
#include <QCheckBox>
#include <QImage>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QtTest>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "engine/rename_rules.h"
#include "platform/sector_device.h"
#include "preview/hex_layout.h"
#include "preview/hex_view.h"
#include "preview/image_window.h"
#include "preview/picture_test.h"
#include "preview/preview_window.h"
#include "preview/saving_sheet.h"
#include "preview/saving_texts.h"
#include "tests/zediziz_ui/ui_test_util.h"
#include "zediziz/ui/found_page.h"

using namespace zd;

namespace {

// Root -> Raw Data -> Pictures -> jpg (3 files), Documents -> pdf (1 file).
struct KnownTree {
  // The nodes belong to the tree handed to the constructor, so that tree must outlive this struct.
  // Each name ends in the order of adding, not in the sector: jpg2 starts at sector 20 and shows
  // as "20.jpg".
  zz::FoundNode *jpg1, *jpg2, *jpg3, *pdf1;
  // The order of the calls matters. Newer entries come first at each level, so adding the pdf last
  // puts Documents above Pictures.
  explicit KnownTree(zz::FoundTree& tree) {
    jpg1 = tree.AddFile("Pictures", "jpg", 10, 1024, true);
    jpg2 = tree.AddFile("Pictures", "jpg", 20, 2048, true);
    jpg3 = tree.AddFile("Pictures", "jpg", 30, 4096, true);
    pdf1 = tree.AddFile("Documents", "pdf", 40, 1048576, false);
  }
  // Type and Category climb one and two parents from a file node. Given a folder, they would land
  // on the wrong level.
  static zz::FoundNode* Type(zz::FoundNode* file) { return file->parent; }
  static zz::FoundNode* Category(zz::FoundNode* file) { return file->parent->parent; }
};

// A disk in memory of 64 sectors of 'a' with bytes placed at given offsets.
std::unique_ptr<zz::CarveDisk> MemoryDisk(const std::vector<std::pair<size_t, QByteArray>>& pieces) {
  // The copy below does not grow the vector, so the offset plus the length of a piece must stay
  // within 64 * 512 = 32768 bytes.
  std::vector<uint8_t> bytes(64 * 512, 'a');
  for (const auto& [offset, piece] : pieces) std::copy(piece.begin(), piece.end(), bytes.begin() + offset);
  return std::make_unique<zz::CarveDisk>(std::make_unique<zr::MemoryDevice>(bytes));
}

// The length of the encoded picture depends on the PNG writer, so callers take it from the
// returned array. The 4 by 3 size is what the image window is later asked for.
QByteArray SmallPng() {
  QImage image(4, 3, QImage::Format_RGB32);
  image.fill(Qt::red);
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return png;
}

// Fills a menu without showing it and copies the texts out, since the actions die with the local
// menu. previewEnabled is written only if "&Preview" is present, so callers preset it to the value
// they do not expect.
QStringList MenuTexts(CZezovezariDataFoundDialog& page, zz::FoundNode* node, bool* previewEnabled = nullptr) {
  QMenu menu;
  page.FillContextMenu(menu, node);
  QStringList texts;
  for (QAction* action : menu.actions()) {
    texts << action->text();
    if (action->text() == "&Preview" && previewEnabled) *previewEnabled = action->isEnabled();
  }
  return texts;
}

// The list shows the folder that is current in the tree, so that folder has to be made current
// first. The name must match column 0 in full; without a match the result is null, which callers
// use unchecked.
QTreeWidgetItem* ListRow(CZezovezariDataFoundDialog& page, const QString& name) {
  for (int i = 0; i < page.contents()->topLevelItemCount(); ++i)
    if (page.contents()->topLevelItem(i)->text(0) == name) return page.contents()->topLevelItem(i);
  return nullptr;
}

}  // namespace

// Qt Test runs each private slot as a test of its own, except that a slot ending in _data supplies
// the rows for its namesake. Each test builds its own navigator and page; the saving sheet hook
// and TMPDIR outlast a slot, so the tests that set them put them back.
class FoundPageTest : public QObject {
  Q_OBJECT

 private slots:
  void fillsAndTotals() {
    test::RecordingNavigator navigator;
    KnownTree known(navigator.state.tree);
    test::Messages messages;
    // Set before the page is built, because nothing later tells the page that the text has
    // changed.
    navigator.state.endLine = "Scanning completed: 4 file(s) found.";
    CZezovezariDataFoundDialog page(navigator, true);
    QTreeWidgetItem* root = page.tree()->topLevelItem(0);
    QCOMPARE(root->text(0), QString("Root"));
    QCOMPARE(root->child(0)->text(0), QString("Raw Data"));
    // Newest first at every level; files are not in the tree.
    QCOMPARE(root->child(0)->child(0)->text(0), QString("Documents"));
    QCOMPARE(root->child(0)->child(1)->text(0), QString("Pictures"));
    // One child for three files: files of the same category and extension share a folder, and that
    // folder is the only thing the tree shows.
    QCOMPARE(root->child(0)->child(1)->childCount(), 1);
    // 1024 + 2048 + 4096 + 1048576 = 1055744 bytes, which divided by 1048576 is 1.007 and shows as
    // 1.01 MB. The six folders are Root, Raw Data, Pictures, jpg, Documents and pdf.
    QCOMPARE(page.TotalsText(), QString("Total Files     : [4]\nTotal Folders: [6]\nTotal Data    : [1.01 MB]\n"
                                        "Selected Files     : [0]\nSelected Folders: [0]\n"
                                        "Selected Data    : [0.0 KB]"));
    QVERIFY(!page.saveButton()->isEnabled());
    // The end of the scan is a line on the page; no box waits for a click.
    QCOMPARE(page.EndLine(), QString("Scanning completed: 4 file(s) found."));
    // Lets the event loop run, so that a box opened through a timer or a queued call would have
    // appeared before the list of messages is checked.
    QTest::qWait(20);
    QVERIFY(messages.Texts().isEmpty());

    page.tree()->setCurrentItem(page.ItemOf(KnownTree::Type(known.jpg1)));
    QCOMPARE(page.contents()->topLevelItemCount(), 3);
    // The size column gives plain bytes, unlike the totals, which are scaled to KB or MB.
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
    // Reads the mark shown in the tree, which has three states, while a node's checked flag has
    // two. It works for folders only, as files have no tree item.
    auto mark = [&](zz::FoundNode* n) { return page.ItemOf(n)->checkState(0); };

    // One file ticked in the list: every ancestor partly ticked.
    page.tree()->setCurrentItem(page.ItemOf(jpgFolder));
    // Changing the row's state makes Qt emit itemChanged just as a user's click does. The checks
    // follow with no event loop in between, so the page has to update nodes, marks and totals at
    // once.
    ListRow(page, "20.jpg")->setCheckState(0, Qt::Checked);
    QVERIFY(known.jpg2->checked);
    QCOMPARE(mark(jpgFolder), Qt::PartiallyChecked);
    QCOMPARE(mark(pictures), Qt::PartiallyChecked);
    QCOMPARE(mark(root), Qt::PartiallyChecked);
    // A folder's flag is already set when just one file below it is ticked; only the mark tells
    // partly from fully ticked.
    QVERIFY(root->checked && pictures->checked);
    QVERIFY(page.TotalsText().contains("Selected Files     : [1]"));
    QVERIFY(page.TotalsText().contains("Selected Data    : [2.00 KB]"));
    QVERIFY(page.saveButton()->isEnabled());

    // The folder's tick in the tree goes to everything below it.
    page.ItemOf(pictures)->setCheckState(0, Qt::Checked);
    // The file ticked earlier stays ticked rather than being toggled, and the other category is
    // left alone.
    QVERIFY(known.jpg1->checked && known.jpg2->checked && known.jpg3->checked && !known.pdf1->checked);
    QCOMPARE(mark(jpgFolder), Qt::Checked);
    QCOMPARE(mark(pictures), Qt::Checked);
    QCOMPARE(mark(root), Qt::PartiallyChecked);
    // The list still shows the jpg folder and is not filled again here, so a tick made in the tree
    // must also reach the rows on display.
    QCOMPARE(ListRow(page, "10.jpg")->checkState(0), Qt::Checked);
    QVERIFY(page.TotalsText().contains("Selected Files     : [3]"));
    QVERIFY(page.TotalsText().contains("Selected Folders: [4]"));  // Root, Raw Data, Pictures, jpg
    // 1024 + 2048 + 4096 = 7168 bytes, exactly 7 KB.
    QVERIFY(page.TotalsText().contains("Selected Data    : [7.00 KB]"));

    // The root: everything.
    page.ItemOf(root)->setCheckState(0, Qt::Checked);
    QCOMPARE(mark(KnownTree::Type(known.pdf1)), Qt::Checked);
    QVERIFY(page.TotalsText().contains("Selected Files     : [4]"));
    QVERIFY(page.TotalsText().contains("Selected Folders: [6]"));
    QVERIFY(page.TotalsText().contains("Selected Data    : [1.01 MB]"));

    // Clearing the last ticked file of a folder clears the folder's flag.
    page.ItemOf(pictures)->setCheckState(0, Qt::Unchecked);
    // With Pictures cleared, 40.pdf is the last ticked file. Its folder must become current before
    // the list has a row for it.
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
    // 31457281 is 30 * 1048576 + 1, one byte more than 30 MiB. The disk holds only 32768 bytes, so
    // the size is merely what the node claims.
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
    // The second call is judged by counting visible windows with the file's title: two would mean
    // that it opened a window of its own.
    int windows = 0;
    for (QWidget* top : QApplication::topLevelWidgets())
      if (top->isVisible() && top->windowTitle() == "1.txt") {
        ++windows;
        top->close();
      }
    QCOMPARE(windows, 1);
    // Keeps the event loop running until the condition holds or a timeout passes, since the page
    // may learn of the closing only through later events.
    QTRY_VERIFY(!page.PreviewOpen());
  }

  // The found page opens the shared hex window in Zediziz's build, on the
  // file's exact bytes read from its sector.
  void characterDump() {
    test::RecordingNavigator navigator;
    // 40 bytes make one full line of 32 and a second of 8. The first two are a byte above ASCII
    // and a line break, to show how each is drawn.
    QByteArray data(40, 'x');
    data[0] = char(0xFF);
    data[1] = '\n';
    // Sector 3 starts at byte 1536. Around the piece the disk is filled with 'a', so a read from
    // the wrong place or of the wrong length would show.
    navigator.state.disk = MemoryDisk({{3 * 512, data}});
    zz::FoundNode* file = navigator.state.tree.AddFile("Documents", "txt", 3, 40, false);
    CZezovezariDataFoundDialog page(navigator, false);
    page.Preview(file);
    // The cast gives null for any other kind of window, so this also checks that a .txt file opens
    // in the hex window.
    auto* window = qobject_cast<preview::CPreviewWnd*>(page.PreviewWindow());
    QVERIFY(window);
    QCOMPARE(window->windowTitle(), QString("3.txt"));
    QVERIFY(!window->Header());
    // The window opens inside the screen, whatever its own size.
    QVERIFY2(window->screen()->availableGeometry().contains(window->frameGeometry()),
             qPrintable(QString("window at %1,%2 %3x%4").arg(window->frameGeometry().x()).arg(window->frameGeometry().y())
                            .arg(window->frameGeometry().width()).arg(window->frameGeometry().height())));
    // A span does not own its bytes, so all comparisons that use it come before the window is
    // closed.
    const std::span<const uint8_t> shown = window->View()->Data();
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(shown.data()), qsizetype(shown.size())), data);
    QCOMPARE(window->View()->LineCount(), uint64_t(2));
    auto line = [&](uint64_t i) { return QString::fromStdString(preview::HexLineText(preview::Program::Zediziz, shown, i)); };
    // The prefix is 18 characters long: "Line ", eight digits, a colon and four spaces. Each byte
    // then takes two, so the first fills positions 18 and 19 and the second starts at 20, where
    // the line break is drawn as a dot.
    QCOMPARE(line(0).left(20), QString("Line 00000000:    ") + QChar(0xFF) + ' ');
    QCOMPARE(line(0).mid(20, 2), QString(". "));
    // The number counts lines, not bytes: the second line is 1 although it starts at byte 32. Its
    // 8 bytes are followed by 24 blank cells, so a short line is as wide as a full one.
    QCOMPARE(line(1), QString("Line 00000001:    ") + QString("x ").repeated(8) + QString("  ").repeated(24));
    window->close();
    QTRY_VERIFY(!page.PreviewOpen());
    // The new name takes over the old one's extension, cut to three characters, so ".jpeg" becomes
    // ".jpe". A name without a dot adds nothing.
    QCOMPARE(RenamedName("photo", "12345.jpeg"), std::string("photo.jpe"));
    QCOMPARE(RenamedName("photo", "readme"), std::string("photo"));
    // The extension is compared without regard to case. A name with a second dot is not taken for
    // a picture, even if it ends in ".png".
    QVERIFY(preview::IsPictureName("100.PNG"));
    QVERIFY(!preview::IsPictureName("a.b.png"));
  }

  // A picture is copied to the temporary folder under its own name (taken
  // names get "#0", "#1" ...), the copy stays there, and the shared image
  // window shows it.
  void picturePreview() {
    QTemporaryDir temp;
    const QByteArray oldTemp = qgetenv("TMPDIR");
    // Must come before the first preview, so that the copies land in an empty folder and their
    // names can be foretold. The environment belongs to the whole process, hence the old value is
    // put back at the end.
    qputenv("TMPDIR", temp.path().toLocal8Bit());
    test::RecordingNavigator navigator;
    const QByteArray png = SmallPng();
    navigator.state.disk = MemoryDisk({{5 * 512, png}});
    zz::FoundNode* file = navigator.state.tree.AddFile("Pictures", "png", 5, png.size(), false);
    CZezovezariDataFoundDialog page(navigator, false);
    // The first round finds the name free. The second meets the copy left by the first and has to
    // use "#0" in front of the name.
    for (const QString expected : {"5.png", "#05.png"}) {
      page.Preview(file);
      auto* window = qobject_cast<preview::CImageViewWindow*>(page.PreviewWindow());
      QVERIFY(window);
      // The title stays the found file's name in both rounds, even when the copy on disk is called
      // "#05.png".
      QCOMPARE(window->windowTitle(), QString("5.png"));
      QVERIFY(window->HasPicture());
      QVERIFY(window->screen()->availableGeometry().contains(window->frameGeometry()));
      QCOMPARE(window->PictureSize(), QSize(4, 3));
      QCOMPARE(window->Path(), QDir(temp.path()).filePath(expected));
      window->close();
      QTRY_VERIFY(!page.PreviewOpen());
      // Read after the window has closed, which shows that closing does not remove the copy and
      // that it holds the file's exact bytes.
      QFile copy(QDir(temp.path()).filePath(expected));
      QVERIFY(copy.open(QIODevice::ReadOnly));
      QCOMPARE(copy.readAll(), png);
    }
    qputenv("TMPDIR", oldTemp);
  }

  // Cancel asks first: the found data lives only in this window.
  void cancelAsksBeforeTheResultsGo() {
    test::RecordingNavigator navigator;
    KnownTree known(navigator.state.tree);
    test::Messages messages;
    CZezovezariDataFoundDialog page(navigator, false);
    QPushButton* cancel = nullptr;
    // The button is looked up by its label, so changing the label makes the check below fail.
    for (QPushButton* button : page.findChildren<QPushButton*>())
      if (button->text() == "Cancel") cancel = button;
    QVERIFY(cancel);
    messages.answer = QMessageBox::No;
    cancel->click();
    QCOMPARE(messages.Texts(), QStringList{"The found data is lost unless it is saved. Do you want to quit?"});
    QVERIFY(navigator.calls.isEmpty());
    messages.answer = QMessageBox::Yes;
    cancel->click();
    QCOMPARE(navigator.calls, QStringList{"leave"});
  }

  void saveChecks() {
    test::RecordingNavigator navigator;
    KnownTree known(navigator.state.tree);
    test::Messages messages;
    CZezovezariDataFoundDialog page(navigator, false);
    // Something has to be ticked, or there would be nothing to save.
    page.ItemOf(navigator.state.tree.Root())->setCheckState(0, Qt::Checked);

    // Not confirmed: nothing happens and the exclusion list is emptied.
    navigator.state.saveOptions.excludedExtensions = {"jpg"};
    // The hook is handed the sheet and plays the user's part, here looking at the texts and then
    // cancelling.
    SetSavingSheetHook([](preview::CZezovezariDataSavingSheet& sheet) {
      QCOMPARE(sheet.windowTitle(), QString("Saving Options"));
      QCOMPARE(sheet.Page()->programBox->text(), QString("&Compress Data"));
      sheet.reject();
    });
    page.Save();
    QVERIFY(navigator.state.saveOptions.excludedExtensions.empty());
    QVERIFY(navigator.calls.isEmpty());

    // The sheet's own OK asks the same-location question; Yes confirms.
    // (A file where the folder should be: the sheet of Zediziz leaves that
    // to the page, whose check refuses it.)
    QTemporaryDir scratch;
    QFile notFolder(scratch.filePath("not-a-folder"));
    QVERIFY(notFolder.open(QIODevice::WriteOnly));
    notFolder.close();
    QString destination = notFolder.fileName();
    // destination is captured by reference, so assigning a new path later redirects this same hook
    // without installing it again.
    SetSavingSheetHook([&](preview::CZezovezariDataSavingSheet& sheet) {
      sheet.Page()->destinationEdit->setText(destination);
      sheet.accept();
    });
    page.Save();
    // The order counts: the question about the location comes first, and only after its Yes does
    // the page check the path and refuse it.
    QCOMPARE(messages.Texts(), (QStringList{preview::SameLocationWarning(preview::Program::Zediziz),
                                            "Invalid path to save data."}));
    QCOMPARE(messages.shown[0].caption, QString("Confirm"));
    QVERIFY(navigator.calls.isEmpty());

    // No: the sheet closes and nothing is saved.
    QTemporaryDir folder;
    destination = folder.path();
    messages.answer = QMessageBox::No;
    page.Save();
    QVERIFY(navigator.calls.isEmpty());
    messages.answer = QMessageBox::Yes;

    // The options reach the save: destination, compression, excluded extensions.
    SetSavingSheetHook([&](preview::CZezovezariDataSavingSheet& sheet) {
      preview::CHMSaveDataToDiscPage* sheetPage = sheet.Page();
      QVERIFY(!sheetPage->programBox->isChecked());
      sheetPage->destinationEdit->setText(destination);
      sheetPage->programBox->setChecked(true);
      sheetPage->ignoreBox->setChecked(true);
      sheetPage->extensionEdit->setText("jpg");
      sheetPage->addButton->click();
      sheet.accept();
    });
    page.Save();
    // Exactly one entry: none of the earlier attempts, cancelled, refused or answered No, reached
    // the save.
    QCOMPARE(navigator.calls, QStringList{"save"});
    const zz::SaveOptions& options = navigator.state.saveOptions;
    QCOMPARE(QString::fromStdString(options.destination), folder.path());
    QVERIFY(options.compress && options.exclude);
    QCOMPARE(options.excludedExtensions, std::vector<std::string>{"jpg"});
    // The hook refers to a local variable of this test, so it must be gone before the test
    // returns.
    SetSavingSheetHook({});
  }

  // From a drive that is not fixed Zediziz offers neither preview (menu and
  // double-click) nor "&Compress Data"; the rest of the menu stays.
  // A folder on a file system mounted from the disk being searched (an
  // image on a loop device here) gets a second question naming why; No
  // saves nothing, Yes saves there. Beside the image there is no question.
  void saveOntoTheSourceAsks() {
    if (::geteuid() != 0 ||
        std::system("command -v losetup > /dev/null && command -v mkfs.ext4 > /dev/null") != 0)
      QSKIP("needs root, losetup and mkfs.ext4 to mount an image");
    // Declared before the guard below and therefore destroyed after it: the image is unmounted and
    // its loop device released before the folder is deleted.
    QTemporaryDir work;
    const QString image = work.filePath("disk.img"), mounted = work.filePath("mnt");
    QVERIFY(QDir().mkpath(mounted));
    const std::string quotedImage = "'" + image.toStdString() + "'";
    // truncate makes a 16 MiB file without writing data. mkfs.ext4 needs -F because the target is
    // a plain file and not a block device.
    if (std::system(("truncate -s 16M " + quotedImage + " && mkfs.ext4 -q -F " + quotedImage).c_str()) != 0)
      QSKIP("mkfs.ext4 failed");
    std::string loop;
    // losetup picks a free loop device, attaches the image and prints the device's path. The line
    // break that fgets keeps must be stripped before the path goes into further commands.
    if (FILE* attach = ::popen(("losetup -f --show " + quotedImage + " 2> /dev/null").c_str(), "r")) {
      char line[256] = {};
      if (std::fgets(line, sizeof line, attach)) loop = line;
      ::pclose(attach);
    }
    while (!loop.empty() && loop.back() == '\n') loop.pop_back();
    if (loop.empty()) QSKIP("no free loop device");
    // Undoes the setup on every way out, as a skip or a failed comparison returns from the
    // function. Unmounting comes first because a mounted device is still in use. The guard exists
    // before the mount is tried, so a failed mount still releases the device.
    struct Detach {
      std::string loop, mounted;
      ~Detach() {
        std::system(("umount '" + mounted + "' 2> /dev/null").c_str());
        std::system(("losetup -d " + loop).c_str());
      }
    } detach{loop, mounted.toStdString()};
    if (std::system(("mount " + loop + " '" + mounted.toStdString() + "' 2> /dev/null").c_str()) != 0)
      QSKIP("the image does not mount");

    test::RecordingNavigator navigator;
    KnownTree known(navigator.state.tree);
    test::Messages messages;
    CZezovezariDataFoundDialog page(navigator, false);
    page.ItemOf(navigator.state.tree.Root())->setCheckState(0, Qt::Checked);
    // The source is given as the image file while the folder is mounted from the loop device, so
    // the two match only if the page follows the device back to its backing file.
    navigator.state.diskPath = image.toStdString();
    QString destination = mounted;
    SetSavingSheetHook([&](preview::CZezovezariDataSavingSheet& sheet) {
      sheet.Page()->destinationEdit->setText(destination);
      sheet.accept();
    });
    // The two boxes need different answers in one save. The location question does not carry the
    // warning icon and gets Yes; the one about the source does and gets No.
    messages.onShow = [&](const app::MessageRequest& request) {
      messages.answer = request.icon == QMessageBox::Warning ? QMessageBox::No : QMessageBox::Yes;
    };
    page.Save();
    QCOMPARE(messages.Texts().size(), 2);
    // Only the first line of the message is compared; it names the folder, the device and the
    // image.
    QCOMPARE(messages.Texts()[1].section('\n', 0, 0),
             "The folder is on the source: " + mounted + " is on a file system mounted from " +
                 QString::fromStdString(loop) + ", whose backing file is " + image + ".");
    QVERIFY(navigator.calls.isEmpty());

    // Without the callback the fixed answer holds for both questions, so the same folder is now
    // accepted.
    messages.onShow = {};
    messages.answer = QMessageBox::Yes;
    page.Save();
    QCOMPARE(navigator.calls, QStringList{"save"});

    messages.shown.clear();
    navigator.calls.clear();
    // This folder holds the image but is not on the file system inside it, so the usual location
    // question is the only one.
    destination = work.path();
    page.Save();
    QCOMPARE(messages.Texts(), QStringList{preview::SameLocationWarning(preview::Program::Zediziz)});
    QCOMPARE(navigator.calls, QStringList{"save"});
    SetSavingSheetHook({});
  }

  // Each row runs the test below once, with its value fetched by column name.
  void notFixedDriveRules_data() {
    QTest::addColumn<bool>("fixed");
    QTest::newRow("fixed drive") << true;
    QTest::newRow("removable drive") << false;
  }
  void notFixedDriveRules() {
    QFETCH(bool, fixed);
    test::RecordingNavigator navigator;
    navigator.state.programOnFixedDrive = fixed;
    navigator.state.disk = MemoryDisk({});
    zz::FoundNode* file = navigator.state.tree.AddFile("Documents", "txt", 1, 40, false);
    test::Messages messages;
    CZezovezariDataFoundDialog page(navigator, false);

    // Starts as the opposite of what is expected, so the comparison fails if the menu never sets
    // it.
    bool previewEnabled = !fixed;
    // The entry is listed on both kinds of drive; only its enabled state differs.
    QCOMPARE(MenuTexts(page, file, &previewEnabled), (QStringList{"&Preview", "&Select Item"}));
    QCOMPARE(previewEnabled, fixed);
    QCOMPARE(MenuTexts(page, file->parent), QStringList{"&Select Item"});  // no preview for folders

    page.tree()->setCurrentItem(page.ItemOf(file->parent));
    // Emitting the signal directly stands for a double-click and needs no mouse position.
    emit page.contents()->itemDoubleClicked(ListRow(page, "1.txt"), 0);
    QCOMPARE(page.PreviewOpen(), fixed);
    if (fixed) {
      // While a preview is open, another is not offered.
      QCOMPARE(MenuTexts(page, file, &previewEnabled), (QStringList{"&Preview", "&Select Item"}));
      QVERIFY(!previewEnabled);
      page.PreviewWindow()->close();
      QTRY_VERIFY(!page.PreviewOpen());
    }
    // The tick turns the menu entry into its opposite and also gives the save further down a file
    // to work on.
    page.SetTicked(file, true);
    QCOMPARE(MenuTexts(page, file).last(), QString("&Deselect Item"));

    bool compressEnabled = !fixed;
    SetSavingSheetHook([&](preview::CZezovezariDataSavingSheet& sheet) {
      compressEnabled = sheet.Page()->programBox->isEnabled();
      sheet.reject();
    });
    page.Save();
    SetSavingSheetHook({});
    QCOMPARE(compressEnabled, fixed);
    // On a drive that is not fixed the double-click is ignored silently, and a cancelled sheet
    // raises no question either.
    QVERIFY(messages.shown.isEmpty());
  }
};

// Supplies main with the application object that widgets need. The .moc file is included because
// the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(FoundPageTest)
#include "found_page_test.moc"
