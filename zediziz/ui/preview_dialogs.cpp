/*
 * Builds the modal dialogs and the preview windows behind a few free functions, with the widget
 * classes kept in the unnamed namespace. The saving sheet and the rename dialog run their own
 * event loop and hand back a result when it ends; a hook, if set, replaces the sheet's modal run.
 * The preview functions return at once, and their windows delete themselves and report their end
 * through onClosed. All of this creates widgets, so it must run on the GUI thread.
 */
#include "zediziz/ui/preview_dialogs.h"

#include <QAbstractScrollArea>
#include <QDialog>
#include <QPaintEvent>
#include <algorithm>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFocusEvent>
#include <QFontDatabase>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMainWindow>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QTabWidget>
#include <QVBoxLayout>

#include "app/message_box.h"
#include "zediziz/ui/desktop.h"

namespace zd {

namespace {

SheetHook& Hook() {
  static SheetHook hook;
  return hook;
}

// Callers pass the last character of a text and must rule out an empty text first, since back()
// needs at least one character.
bool IsBadExtensionCharacter(QChar c) { return QString("\\/:*?\"<>|").contains(c); }

const char* const kSameLocationWarning =
    "Please ensure that you are not saving data to\nthe same location from where you are recovering. \n\n"
    "Saving data to the same location would result in\npermanent data loss.\n\nDo you want to continue?";

class ExcludedListDialog : public QDialog {
 public:
  ExcludedListDialog(QWidget* parent, const std::vector<std::string>& list) : QDialog(parent) {
    setWindowTitle("Excluded File Types");
    auto* layout = new QVBoxLayout(this);
    auto* label = new QLabel("&File types to exclude:", this);
    auto* box = new QListWidget(this);
    label->setBuddy(box);
    for (const std::string& extension : list) box->addItem(QString::fromStdString(extension));
    auto* close = new QPushButton("&Close", this);
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    layout->addWidget(label);
    layout->addWidget(box);
    layout->addWidget(close, 0, Qt::AlignRight);
  }
};

// The extension box: a bad last character is refused as it is typed, a text
// that is too long when the box is left.
class ExtensionEdit : public QLineEdit {
 public:
  explicit ExtensionEdit(QWidget* parent) : QLineEdit(parent) {
    connect(this, &QLineEdit::textEdited, this, [this](const QString& text) {
      if (!text.isEmpty() && IsBadExtensionCharacter(text.back())) {
        app::ShowMessage(this, QMessageBox::Critical, "Error",
                         "A file extension cannot contain following characters:\n\\/ : * ? \" < > |");
        selectAll();
      }
    });
  }

 protected:
  // The base class finishes its focus handling before the message box opens and takes the focus. A
  // text of 219 characters passes; 220 brings the warning.
  void focusOutEvent(QFocusEvent* event) override {
    QLineEdit::focusOutEvent(event);
    if (text().size() >= 220) {
      app::ShowMessage(this, QMessageBox::Warning, "Zediziz",
                       "Please enter file extension length less then or equals to 219 characters.");
      selectAll();
    }
  }
};

// Edits the caller's options in place, so they must outlive the sheet. The exclusion switch and
// list change as soon as their controls are used, while destination and compression are written
// only in Confirm; rejecting the sheet leaves those two as they were.
class SavingSheet : public QDialog {
 public:
  SavingSheet(QWidget* parent, zz::SaveOptions& options) : QDialog(parent), options_(options) {
    setObjectName("SavingSheet");
    setWindowTitle("Saving Options");
    auto* outer = new QVBoxLayout(this);
    auto* tabs = new QTabWidget(this);
    auto* page = new QWidget(tabs);
    tabs->addTab(page, "Save data to local drive");
    outer->addWidget(tabs);

    auto* layout = new QVBoxLayout(page);
    auto* label = new QLabel("&Provide location to save data:", page);
    destination_ = new QLineEdit(page);
    destination_->setObjectName("destination");
    destination_->setPlaceholderText("Enter path to save data");
    destination_->setMaxLength(259);
    destination_->setText(QString::fromStdString(options.destination));
    label->setBuddy(destination_);
    auto* browse = new QPushButton("...", page);
    browse->setFixedWidth(32);
    auto* row = new QHBoxLayout;
    row->addWidget(destination_);
    row->addWidget(browse);
    layout->addWidget(label);
    layout->addLayout(row);

    compress_ = new QCheckBox("&Compress Data", page);
    compress_->setObjectName("compress");
    layout->addWidget(compress_);

    ignore_ = new QCheckBox("&Ignore these file types before saving", page);
    ignore_->setObjectName("ignore");
    layout->addWidget(ignore_);
    auto* group = new QGroupBox(page);
    auto* grid = new QGridLayout(group);
    auto* extensionLabel = new QLabel("Enter extension e.g. doc", group);
    extension_ = new ExtensionEdit(group);
    extension_->setObjectName("extension");
    add_ = new QPushButton("&Add to list", group);
    view_ = new QPushButton("&View List", group);
    clear_ = new QPushButton("&Clear List", group);
    grid->addWidget(extensionLabel, 0, 0);
    grid->addWidget(extension_, 0, 1);
    grid->addWidget(add_, 0, 2);
    grid->addWidget(view_, 1, 1, Qt::AlignRight);
    grid->addWidget(clear_, 1, 2);
    layout->addWidget(group);
    layout->addStretch();
    EnableExclusion(false);

    buttons_ = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Help, this);
    outer->addWidget(buttons_);

    connect(destination_, &QLineEdit::textChanged, this, [this] { UpdateOk(); });
    connect(browse, &QPushButton::clicked, this, [this] {
      const QString folder = QFileDialog::getExistingDirectory(this, "Please choose location to save data",
                                                               destination_->text());
      if (!folder.isEmpty()) destination_->setText(folder);
    });
    connect(ignore_, &QCheckBox::toggled, this, [this](bool on) {
      EnableExclusion(on);
      options_.exclude = on;
      if (on) {
        extension_->setFocus();
      } else {
        extension_->clear();
        // Unticking the box drops the whole list, so ticking it again starts from nothing.
        options_.excludedExtensions.clear();
      }
    });
    connect(add_, &QPushButton::clicked, this, [this] { AddExtension(); });
    connect(view_, &QPushButton::clicked, this, [this] { ExcludedListDialog(this, options_.excludedExtensions).exec(); });
    connect(clear_, &QPushButton::clicked, this, [this] { options_.excludedExtensions.clear(); });
    // OK leads to Confirm and not straight to accept(), so the warning is answered before the
    // sheet can close as accepted.
    connect(buttons_, &QDialogButtonBox::accepted, this, [this] { Confirm(); });
    connect(buttons_, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(buttons_, &QDialogButtonBox::helpRequested, this, [] { OpenHelp(kTopicSaving); });
    AddHelpKey(this, kTopicSaving);
    confirmed = false;
    // The destination was filled in before textChanged was connected, so the OK button needs this
    // call to match the starting text.
    UpdateOk();
  }

  bool confirmed = false;

  // One message covers each refusal: empty, containing a space, too long or already listed. The
  // comparison is exact, so case counts. The text is UTF-8 here, so this limit of 219 is in bytes,
  // while the edit box counts characters.
  void AddExtension() {
    const std::string text = extension_->text().toStdString();
    bool known = false;
    for (const std::string& e : options_.excludedExtensions) known = known || e == text;
    if (text.empty() || text.find(' ') != std::string::npos || known || text.size() >= 220) {
      app::ShowMessage(this, QMessageBox::Critical, "Error", "Text box is empty or entered file type already exists");
      return;
    }
    // The newest entry goes first: adding doc and then xls gives xls, doc.
    options_.excludedExtensions.insert(options_.excludedExtensions.begin(), text);
    extension_->clear();
  }

  // Answering No ends the whole sheet instead of going back to it. On Yes the options are filled
  // before accept(), because the caller may read them as soon as exec() returns.
  void Confirm() {
    if (app::ShowMessage(this, QMessageBox::Question, "Confirm", kSameLocationWarning,
                         QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes) {
      confirmed = false;
      reject();
      return;
    }
    options_.destination = destination_->text().trimmed().toStdString();
    options_.compress = compress_->isChecked();
    confirmed = true;
    accept();
  }

 private:
  void EnableExclusion(bool on) {
    // The casts give the braced list a single element type; the mixed pointer types would not let
    // the loop deduce one.
    for (QWidget* w : {static_cast<QWidget*>(extension_), static_cast<QWidget*>(add_), static_cast<QWidget*>(view_),
                       static_cast<QWidget*>(clear_)})
      w->setEnabled(on);
  }
  // A path of spaces alone counts as empty, matching the trim in Confirm.
  void UpdateOk() {
    if (buttons_) buttons_->button(QDialogButtonBox::Ok)->setEnabled(!destination_->text().trimmed().isEmpty());
  }

  zz::SaveOptions& options_;
  QLineEdit* destination_ = nullptr;
  QCheckBox* compress_ = nullptr;
  QCheckBox* ignore_ = nullptr;
  QLineEdit* extension_ = nullptr;
  QPushButton *add_ = nullptr, *view_ = nullptr, *clear_ = nullptr;
  QDialogButtonBox* buttons_ = nullptr;
};

// Zediziz's character dump: 32 bytes a line, only the visible lines drawn.
class CharacterDumpView : public QAbstractScrollArea {
 public:
  explicit CharacterDumpView(QByteArray data, QWidget* parent) : QAbstractScrollArea(parent), data_(std::move(data)) {
    QFont font("Courier New", 10);
    font.setStyleHint(QFont::TypeWriter);
    setFont(font);
    viewport()->setAutoFillBackground(true);
    viewport()->setBackgroundRole(QPalette::Base);
    UpdateScroll();
  }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QAbstractScrollArea::resizeEvent(event);
    UpdateScroll();
  }
  void paintEvent(QPaintEvent* event) override {
    QPainter painter(viewport());
    painter.setPen(palette().color(QPalette::Text));
    const QFontMetrics metrics(font());
    const int lineHeight = metrics.height() + metrics.leading();
    const uint64_t lines = LineCount();
    // The scroll value is a line number, not a pixel offset, so row k of the viewport shows line
    // first + k.
    const uint64_t first = static_cast<uint64_t>(verticalScrollBar()->value());
    const int visible = event->rect().bottom() / lineHeight + 2;
    for (int k = 0; k < visible && first + k < lines; ++k)
      painter.drawText(2 - horizontalScrollBar()->value(), k * lineHeight + 2 + metrics.ascent(), HexLine(data_, first + k));
  }

 private:
  // Rounds up so that a partly filled last line counts: 33 bytes give 64 / 32 = 2 lines, 32 bytes
  // give 1 and no data gives 0.
  uint64_t LineCount() const { return (static_cast<uint64_t>(data_.size()) + 31) / 32; }
  void UpdateScroll() {
    const QFontMetrics metrics(font());
    const int lineHeight = metrics.height() + metrics.leading();
    const int page = std::max(1, viewport()->height() / lineHeight);
    // The highest value puts the last line at the bottom: 100 lines with 30 to a page scroll from
    // 0 to 70. The subtraction is signed because 10 lines minus 30 would wrap round to a huge
    // number otherwise.
    verticalScrollBar()->setRange(0, static_cast<int>(std::max<int64_t>(0, static_cast<int64_t>(LineCount()) - page)));
    verticalScrollBar()->setPageStep(page);
    verticalScrollBar()->setSingleStep(1);
    const int width = metrics.horizontalAdvance(QString(15 + 64, 'W')) + 4;
    horizontalScrollBar()->setRange(0, std::max(0, width - viewport()->width()));
    horizontalScrollBar()->setPageStep(viewport()->width());
  }

  QByteArray data_;
};

// Stretches the decoded picture over the whole window; without one it shows
// the status text.
class ImageView : public QWidget {
 public:
  explicit ImageView(QWidget* parent) : QWidget(parent) {
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, Qt::white);
    setPalette(p);
  }
  // Decodes on the calling thread and keeps the picture in memory, so painting does not go back to
  // the file. A failed read leaves image_ null, which is how paintEvent knows to draw the status
  // text.
  void Load(const QString& path) {
    QImageReader reader(path);
    image_ = reader.read();
    status_ = image_.isNull() ? QString("Drawing Failed...") : QString();
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    if (!image_.isNull()) {
      painter.setRenderHint(QPainter::SmoothPixmapTransform);
      // Width and height are scaled separately to fill the window, so the picture's proportions
      // are not kept.
      painter.drawImage(rect(), image_);
      return;
    }
    QFont font("Batang");
    font.setPixelSize(14);
    font.setWeight(QFont::Black);
    font.setUnderline(true);
    painter.setFont(font);
    painter.setPen(Qt::gray);
    painter.drawText(rect(), Qt::AlignCenter, status_);
  }

 private:
  QImage image_;
  QString status_ = "Please Wait. Loading Image file...";
};

// The window has no parent and frees itself on close, so the caller must not delete it after that.
// onClosed runs from the destroyed signal, when only the QObject part is left: the callback must
// not use the window or its contents. An empty callback is allowed.
QMainWindow* PreviewFrame(const QString& title, std::function<void()> onClosed) {
  auto* frame = new QMainWindow;
  frame->setAttribute(Qt::WA_DeleteOnClose);
  frame->setWindowTitle(title);
  QObject::connect(frame, &QObject::destroyed, frame, [onClosed = std::move(onClosed)] {
    if (onClosed) onClosed();
  });
  frame->resize(900, 600);
  return frame;
}

}  // namespace

void SetSavingSheetHook(SheetHook hook) { Hook() = std::move(hook); }

// With a hook set, the sheet is built but not executed, and the hook's own answer is returned.
// Otherwise the result is confirmed, which only a Yes in Confirm sets.
bool RunSavingSheet(QWidget* parent, zz::SaveOptions& options) {
  SavingSheet sheet(parent, options);
  if (Hook()) return Hook()(&sheet, options);
  sheet.exec();
  return sheet.confirmed;
}

// Splits at the last dot and cuts the extension to three characters: typing "a" for "photo.jpeg"
// gives "a.jpe". A current name without a dot adds nothing.
QString RenamedName(const QString& typed, const QString& currentName) {
  const int dot = currentName.lastIndexOf('.');
  if (dot < 0) return typed;
  return typed + "." + currentName.mid(dot + 1, 3);
}

// OK starts disabled and is set again after each edit: a space anywhere or an empty text disables
// it without a message. The 40-character limit applies to the typed part; RenamedName adds the
// extension afterwards.
QString AskNewName(QWidget* parent, const QString& currentName) {
  QDialog dialog(parent);
  dialog.setWindowTitle("Rename");
  auto* layout = new QVBoxLayout(&dialog);
  layout->addWidget(new QLabel(currentName, &dialog));
  layout->addWidget(new QLabel("filename too long. Please provide new filename.", &dialog));
  auto* label = new QLabel("&New Name", &dialog);
  auto* edit = new QLineEdit(&dialog);
  edit->setMaxLength(40);
  label->setBuddy(edit);
  layout->addWidget(label);
  layout->addWidget(edit);
  auto* ok = new QPushButton("OK", &dialog);
  ok->setEnabled(false);
  ok->setDefault(true);
  layout->addWidget(ok, 0, Qt::AlignRight);
  QObject::connect(edit, &QLineEdit::textEdited, &dialog, [&dialog, edit, ok](const QString& text) {
    if (!text.isEmpty() && IsBadExtensionCharacter(text.back())) {
      app::ShowMessage(&dialog, QMessageBox::Critical, "Error",
                       "A file extension cannot contain following characters:\n\\/ : * ? \" < > |");
      edit->selectAll();
      ok->setEnabled(false);
      return;
    }
    if (text.contains(' ')) {
      edit->selectAll();
      ok->setEnabled(false);
      return;
    }
    ok->setEnabled(!text.isEmpty());
  });
  QObject::connect(ok, &QPushButton::clicked, &dialog, &QDialog::accept);
  if (dialog.exec() != QDialog::Accepted) return currentName;
  return RenamedName(edit->text(), currentName);
}

// Judges by the name alone, without opening the file. Since the first dot counts, "a.b.jpg" is
// compared as "b.jpg" and gives false. Case does not matter.
bool IsPicture(const QString& fileName) {
  const int dot = fileName.indexOf('.');
  if (dot < 0) return false;
  const QByteArray extension = fileName.mid(dot + 1).toLower().toLatin1();
  const auto formats = QImageReader::supportedImageFormats();
  for (auto it = formats.crbegin(); it != formats.crend(); ++it)
    if (it->toLower() == extension) return true;
  return false;
}

QString HexLine(const QByteArray& data, uint64_t line) {
  QString text = QString::asprintf("Line %08llu:    ", static_cast<unsigned long long>(line));
  const uint64_t first = line * 32;
  for (uint64_t i = first; i < first + 32; ++i) {
    if (i < static_cast<uint64_t>(data.size())) {
      // Made unsigned before the tests below: where char is signed, bytes from 128 up would be
      // negative, count as less than 32 and turn into dots.
      const uint8_t byte = static_cast<uint8_t>(data[static_cast<qsizetype>(i)]);
      // Control characters would move the pen or draw nothing: a dot keeps the columns.
      text += (byte < 32 || byte == 127) ? QChar('.') : QChar(byte);
    } else {
      text += ' ';
    }
    text += ' ';
  }
  return text;
}

// The bytes are moved into the view, so the preview does not depend on the caller's buffer. The
// returned pointer is valid only until the window closes.
QWidget* OpenHexPreview(const QString& title, QByteArray data, std::function<void()> onClosed) {
  QMainWindow* frame = PreviewFrame(title, std::move(onClosed));
  frame->setCentralWidget(new CharacterDumpView(std::move(data), frame));
  frame->show();
  return frame;
}

QWidget* OpenImagePreview(const QString& title, const QString& path, std::function<void()> onClosed) {
  QMainWindow* frame = PreviewFrame(title, std::move(onClosed));
  auto* view = new ImageView(frame);
  frame->setCentralWidget(view);
  frame->show();
  view->Load(path);
  return frame;
}

}  // namespace zd
