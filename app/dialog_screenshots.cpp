// Grabs the find, properties, preview, saving and rename windows into PNG
// files, offscreen, for docs/screenshots/. Usage: zarorura-dialog-screenshots <folder>
#include <QApplication>
#include <QCheckBox>
#include <QPushButton>
#include <QDir>
#include <QLineEdit>
#include <QPainter>
#include <QTemporaryDir>
#include <cstdio>
#include <vector>

#include "app/find_dialog.h"
#include "app/properties_sheet.h"
#include "engine/node_store.h"
#include "engine/tree_reader.h"
#include "preview/excluded_list_dialog.h"
#include "preview/hex_view.h"
#include "preview/image_window.h"
#include "preview/preview_window.h"
#include "preview/rename_dialog.h"
#include "preview/saving_sheet.h"

namespace {

// Shows the widget and runs a few rounds of events before grabbing, so that layout and painting
// caused by show() are done. Prints the outcome and returns it; main goes on to the next picture
// after a failure.
bool Save(QWidget* widget, const QString& folder, const char* name) {
  widget->show();
  for (int i = 0; i < 5; ++i) QApplication::processEvents();
  const QString path = QDir(folder).filePath(name);
  const bool saved = widget->grab().save(path);
  std::printf("%s %s\n", saved ? "saved" : "FAILED", qPrintable(path));
  return saved;
}

// A small tree for the properties sheet: a folder with files and a subfolder.
class SampleTree : public TreeReader {
 public:
  // children holds positions in entries, so a row's place in the table is its identity.
  struct Entry {
    const char* name;
    uint64_t size;
    uint16_t flags;
    std::vector<uint64_t> children;
  };
  // Positions matter: row 1 lists rows 2, 3 and 4, and row 4 lists 5 and 6. main opens row 1 as
  // the folder and row 5 as the deleted file, so a row inserted in the middle shifts both.
  std::vector<Entry> entries = {
      {"#", 0, 0x0006, {1}},
      {"Photos", 0, 0x0006, {2, 3, 4}},
      {"beach.jpg", 2411520, 0x0004, {}},
      {"notes.txt", 18231, 0x0004, {}},
      {"2019", 0, 0x0002, {5, 6}},
      {"party.png", 734003, 0x0000, {}},
      {"cake.png", 1188904, 0x0000, {}},
  };
  // Builds a new node on each call, which the caller owns; an index past the table gives null.
  std::unique_ptr<CFileNode> GetfileInfo(uint64_t index) override {
    if (index >= entries.size()) return nullptr;
    auto node = std::make_unique<CFileNode>();
    const Entry& e = entries[index];
    // Widening char by char is right for plain ASCII names only.
    for (const char* c = e.name; *c; ++c) node->name.push_back(static_cast<char16_t>(*c));
    node->size = e.size;
    node->flags = e.flags;
    node->id = 100 + index;
    // The row number doubles as the block number, which is how ReadChildIndices finds the row
    // again.
    node->firstChildBlock = static_cast<uint32_t>(index);
    node->creationTime = 1562000000;
    node->modificationTime = 1565000000;
    node->times = {{1562000000, 0}, {1565000000, 0}};
    node->recordIndex = static_cast<uint32_t>(index);
    return node;
  }
  // Appends to out without clearing it; a block outside the table adds nothing.
  void ReadChildIndices(uint32_t block, std::vector<uint64_t>& out) override {
    if (block < entries.size()) out.insert(out.end(), entries[block].children.begin(), entries[block].children.end());
  }
  bool HasChildren(uint64_t index) override { return index < entries.size() && !entries[index].children.empty(); }
};

// Paints the sample in code, so no picture file has to be supplied. A new QImage starts with
// undefined pixels; the sky (rows 0 to 139) and the sand (140 to 199) together cover all 200 rows.
QImage SamplePicture() {
  QImage picture(320, 200, QImage::Format_RGB32);
  QPainter painter(&picture);
  QLinearGradient sky(0, 0, 0, 140);
  sky.setColorAt(0, QColor(70, 130, 200));
  sky.setColorAt(1, QColor(200, 225, 245));
  painter.fillRect(0, 0, 320, 140, sky);
  painter.fillRect(0, 140, 320, 60, QColor(225, 200, 140));
  painter.setBrush(QColor(255, 215, 80));
  painter.setPen(Qt::NoPen);
  painter.drawEllipse(QPoint(250, 50), 26, 26);
  return picture;
}

}  // namespace

// Takes the pictures one after another and returns 1 if saving any of them failed. "ok &=" does
// not short-circuit, so later pictures are still taken after a failure.
int main(int argc, char** argv) {
  QApplication application(argc, argv);
  const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("docs/screenshots");
  QDir().mkpath(folder);
  bool ok = true;
  // Answers Ok at once in place of a message box, which would wait for a click nobody makes.
  auto silent = [](QWidget*, QMessageBox::Icon, const QString&, const QString&, QMessageBox::StandardButtons) {
    return QMessageBox::Ok;
  };

  CHMNTFSFindFile find;
  find.patternEdit->setText("*.jpg");
  // Clicking the real button runs the dialog's own toggle, so the window has its tall size when
  // grabbed.
  find.optionsButton->click();
  find.sizeBox->setChecked(true);
  find.sizeEdit->setText("100");
  ok &= Save(&find, folder, "20-find-files.png");

  SampleTree tree;
  CPropertiesSheet folderSheet(tree, tree.GetfileInfo(1));
  // Lets events run until the sheet has finished counting, but for no more than 200 rounds of
  // about 10 ms, some two seconds; the picture is then taken with whatever is shown.
  for (int i = 0; i < 200 && folderSheet.Tab()->Counting(); ++i) {
    QApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  ok &= Save(&folderSheet, folder, "21-properties-folder.png");
  CPropertiesSheet fileSheet(tree, tree.GetfileInfo(5));
  ok &= Save(&fileSheet, folder, "22-properties-deleted-file.png");

  std::vector<uint8_t> bytes(4096);
  const char text[] = "XFSB\x00\x00\x10\x00 Recovered file preview: the quick brown fox jumps over the lazy dog. ";
  // The first 256 bytes run from 0 to 255, so the view has every byte value to show; the text
  // repeats after them. The length comes from sizeof because the text holds zero bytes, where
  // strlen would stop at 4; the minus 1 drops the closing zero.
  for (size_t i = 0; i < bytes.size(); ++i)
    bytes[i] = i < 256 ? static_cast<uint8_t>(i) : static_cast<uint8_t>(text[i % (sizeof text - 1)]);
  preview::CPreviewWnd hexZarorura(preview::Program::Zarorura, "notes.txt", bytes);
  hexZarorura.resize(820, 420);
  ok &= Save(&hexZarorura, folder, "23-hex-preview.png");
  preview::CPreviewWnd hexZediziz(preview::Program::Zediziz, "found0001.dat", bytes);
  hexZediziz.resize(820, 420);
  ok &= Save(&hexZediziz, folder, "24-hex-preview-zediziz.png");

  // Deletes the folder and the pictures in it when main returns, so it must live until both have
  // been loaded.
  QTemporaryDir temporary;
  const QString picturePath = temporary.filePath("beach.png");
  SamplePicture().save(picturePath);
  preview::CImageViewWindow picture(preview::Program::Zediziz, "beach.png");
  picture.resize(640, 400);
  picture.Load(picturePath);
  ok &= Save(&picture, folder, "25-image-preview.png");
  const QString brokenPath = temporary.filePath("broken.jpg");
  QFile broken(brokenPath);
  // Starts with the three bytes of a JPEG file but has no image data after them, so decoding fails
  // and the window shows its failure state.
  if (broken.open(QIODevice::WriteOnly)) broken.write("\xFF\xD8\xFF not a picture");
  // Closing flushes the buffered bytes; Load opens the file by its path and would otherwise find
  // it empty.
  broken.close();
  preview::CImageViewWindow failed(preview::Program::Zediziz, "broken.jpg");
  failed.resize(480, 240);
  failed.Load(brokenPath);
  ok &= Save(&failed, folder, "26-image-preview-failed.png");

  preview::SavingOptions options;
  options.destination = "/srv/recovered";
  options.excludedExtensions = {"tmp", "bak"};
  preview::CZezovezariDataSavingSheet sheet(preview::Program::Zarorura, options);
  sheet.SetAsk(silent);
  sheet.Page()->ignoreBox->setChecked(true);
  sheet.Page()->extensionEdit->setText("log");
  ok &= Save(&sheet, folder, "27-saving-options.png");
  preview::SavingOptions zedizizOptions;
  preview::CZezovezariDataSavingSheet zedizizSheet(preview::Program::Zediziz, zedizizOptions);
  ok &= Save(&zedizizSheet, folder, "28-saving-options-zediziz.png");
  preview::CAvailableListDlg list({"log", "tmp", "bak"});
  ok &= Save(&list, folder, "29-excluded-file-types.png");

  preview::CInputName rename(preview::Program::Zarorura, "IMG_20190704_183512.jpeg", 183);
  rename.nameEdit->setText("beach");
  ok &= Save(&rename, folder, "30-rename.png");
  preview::CInputName renameZediziz(preview::Program::Zediziz, "a-very-long-recovered-file-name.doc");
  ok &= Save(&renameZediziz, folder, "31-rename-zediziz.png");
  return ok ? 0 : 1;
}
