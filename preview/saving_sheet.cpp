#include "preview/saving_sheet.h"

#include <cerrno>
#include <cstring>

#include <QCheckBox>
#include <QDir>
#include <QDialogButtonBox>
#include <QEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include "preview/excluded_list_dialog.h"
#include "preview/saving_texts.h"

namespace preview {

CHMSaveDataToDiscPage::CHMSaveDataToDiscPage(Program program, SavingOptions& options, bool programOptionEnabled,
                                             QWidget* parent)
    : QWidget(parent), program_(program), options_(options) {
  auto* destinationLabel = new QLabel(QStringLiteral("&Provide location to save data:"), this);
  destinationEdit = new QLineEdit(options.destination, this);
  destinationEdit->setMaxLength(kMaxDestinationLength);
  destinationEdit->setPlaceholderText(QString::fromLatin1(kDestinationHint));
  destinationLabel->setBuddy(destinationEdit);
  browseButton = new QPushButton(QStringLiteral("..."), this);
  browseButton->setFixedWidth(32);

  programBox = new QCheckBox(
      program == Program::Zarorura ? QStringLiteral("&Save deleted files") : QStringLiteral("&Compress Data"), this);
  programBox->setChecked(options.programOption);
  programBox->setEnabled(programOptionEnabled);

  ignoreBox = new QCheckBox(QStringLiteral("&Ignore these file types before saving"), this);
  auto* extensionLabel = new QLabel(QStringLiteral("Enter extension e.g. doc"), this);
  extensionEdit = new QLineEdit(this);
  // The filter lets the page notice when this box loses the focus, without a subclass of
  // QLineEdit.
  extensionEdit->installEventFilter(this);
  addButton = new QPushButton(QStringLiteral("&Add to list"), this);
  viewButton = new QPushButton(QStringLiteral("&View List"), this);
  clearButton = new QPushButton(QStringLiteral("&Clear List"), this);
  for (QWidget* w : {static_cast<QWidget*>(extensionEdit), static_cast<QWidget*>(addButton),
                     static_cast<QWidget*>(viewButton), static_cast<QWidget*>(clearButton)})
    w->setEnabled(false);
  // The ignore box starts unticked, so the flag is brought into line with it whatever the caller
  // passed in. Extensions already in the list stay there.
  options.exclude = false;

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(destinationLabel);
  auto* destinationRow = new QHBoxLayout;
  destinationRow->addWidget(destinationEdit);
  destinationRow->addWidget(browseButton);
  layout->addLayout(destinationRow);
  layout->addSpacing(8);
  layout->addWidget(programBox);
  layout->addWidget(ignoreBox);
  auto* grid = new QGridLayout;
  grid->setContentsMargins(20, 0, 0, 0);
  grid->addWidget(extensionLabel, 0, 0);
  grid->addWidget(extensionEdit, 1, 0);
  grid->addWidget(addButton, 1, 1);
  auto* listRow = new QHBoxLayout;
  listRow->addStretch();
  listRow->addWidget(viewButton);
  listRow->addWidget(clearButton);
  grid->addLayout(listRow, 2, 0, 1, 2);
  layout->addLayout(grid);
  layout->addStretch();

  // Emptying the box does not empty options_.destination, which keeps the last text that was
  // present; the signal disables OK meanwhile.
  connect(destinationEdit, &QLineEdit::textChanged, this, [this] {
    if (DestinationPresent()) options_.destination = destinationEdit->text();
    emit destinationPresentChanged(DestinationPresent());
  });
  connect(browseButton, &QPushButton::clicked, this, &CHMSaveDataToDiscPage::Browse);
  connect(programBox, &QCheckBox::toggled, this, [this](bool on) { options_.programOption = on; });
  connect(ignoreBox, &QCheckBox::toggled, this, &CHMSaveDataToDiscPage::IgnoreToggled);
  connect(extensionEdit, &QLineEdit::textEdited, this, &CHMSaveDataToDiscPage::ExtensionEdited);
  connect(addButton, &QPushButton::clicked, this, &CHMSaveDataToDiscPage::AddToList);
  connect(viewButton, &QPushButton::clicked, this, &CHMSaveDataToDiscPage::ShowList);
  connect(clearButton, &QPushButton::clicked, this, [this] { options_.excludedExtensions.clear(); });
}

// Trimming serves this test alone: a box holding only spaces counts as empty, but any other text
// is stored as typed.
bool CHMSaveDataToDiscPage::DestinationPresent() const { return !destinationEdit->text().trimmed().isEmpty(); }

// Withdraws an earlier confirmation and announces the destination's state even though nothing was
// edited, which gives OK its first state.
void CHMSaveDataToDiscPage::Activate() {
  options_.confirmed = false;
  if (DestinationPresent()) options_.destination = destinationEdit->text();
  emit destinationPresentChanged(DestinationPresent());
}

void CHMSaveDataToDiscPage::Browse() {
  const QString folder = QFileDialog::getExistingDirectory(this, QString::fromLatin1(kBrowseTitle),
                                                           destinationEdit->text(), QFileDialog::ShowDirsOnly);
  // A cancelled folder dialog returns an empty string and leaves the box alone. Otherwise setText
  // fires textChanged, which stores the folder.
  if (!folder.isEmpty()) destinationEdit->setText(folder);
}

// Switching the box off discards the whole list, including entries the caller passed in, so
// ticking it again starts with an empty one.
void CHMSaveDataToDiscPage::IgnoreToggled(bool on) {
  for (QWidget* w : {static_cast<QWidget*>(extensionEdit), static_cast<QWidget*>(addButton),
                     static_cast<QWidget*>(viewButton), static_cast<QWidget*>(clearButton)})
    w->setEnabled(on);
  options_.exclude = on;
  if (on) {
    extensionEdit->setFocus();
  } else {
    extensionEdit->clear();
    options_.excludedExtensions.clear();
  }
}

void CHMSaveDataToDiscPage::ExtensionEdited(const QString& text) {
  // With "do*" and the cursor at 3, index 2 is tested. Only the character just before the cursor
  // is seen, so one pasted further left gets through here and is caught by AddToList.
  const int typed = extensionEdit->cursorPosition() - 1;
  if (typed < 0 || typed >= text.size() || !IsRefusedCharacter(program_, text[typed])) return;
  ask(this, QMessageBox::Critical, QStringLiteral("Error"), BadCharacterMessage(program_), QMessageBox::Ok);
  extensionEdit->selectAll();
}

// A text of exactly kMaxExtensionLength characters passes. A longer one is reported and selected,
// not cut.
bool CHMSaveDataToDiscPage::CheckExtensionLength() {
  if (extensionEdit->text().size() <= kMaxExtensionLength) return true;
  ask(this, QMessageBox::Warning, QStringLiteral("Error"), ExtensionLengthMessage(program_), QMessageBox::Ok);
  extensionEdit->selectAll();
  return false;
}

bool CHMSaveDataToDiscPage::eventFilter(QObject* watched, QEvent* event) {
  // The isEnabled test leaves out focus lost while the box is being disabled, when IgnoreToggled
  // discards its text anyway. The event is passed on in either case, so the focus moves even after
  // a failed check.
  if (watched == extensionEdit && event->type() == QEvent::FocusOut && extensionEdit->isEnabled())
    CheckExtensionLength();
  return QWidget::eventFilter(watched, event);
}

void CHMSaveDataToDiscPage::AddToList() {
  const QString text = extensionEdit->text();
  // The list's rules (no space, at most 219 characters, nothing refused) hold
  // whatever path the text took into the box.
  if (!CheckExtensionLength()) return;
  for (QChar c : text) {
    // A space is let through here so that both programs report it with the message below, although
    // Zarorura refuses it as a character.
    if (c != ' ' && IsRefusedCharacter(program_, c)) {
      ask(this, QMessageBox::Critical, QStringLiteral("Error"), BadCharacterMessage(program_), QMessageBox::Ok);
      extensionEdit->selectAll();
      return;
    }
  }
  // Empty text, text with a space and an entry already listed share one message, and the text
  // stays in the box. Case counts, so "doc" and "DOC" can both be listed.
  if (text.isEmpty() || text.contains(' ') || options_.excludedExtensions.contains(text, Qt::CaseSensitive)) {
    ask(this, QMessageBox::Critical, QStringLiteral("Error"), QString::fromLatin1(kDuplicateExtensionMessage),
        QMessageBox::Ok);
    return;
  }
  options_.excludedExtensions.prepend(text);
  extensionEdit->clear();
}

void CHMSaveDataToDiscPage::ShowList() {
  CAvailableListDlg dialog(options_.excludedExtensions, this);
  dialog.exec();
}

CHMSaveDataToDiscPage::Outcome CHMSaveDataToDiscPage::Confirm() {
  options_.confirmed = false;
  const QString destination = destinationEdit->text();
  // The folder is looked at before anything else is asked: a missing one
  // may be made (after the warning, so that No leaves nothing behind); one
  // that is no folder or cannot be entered is said at once.
  const QFileInfo folder(destination);
  const bool missing = !folder.exists() && !folder.isSymLink();
  if (missing) {
    if (ask(this, QMessageBox::Question, QStringLiteral("Confirm"), CreateFolderQuestion(destination),
            QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes)
      return Outcome::StayOpen;
  } else if (program_ == Program::Zarorura && (!folder.isDir() || !folder.isExecutable())) {
    // Entering the folder is what the save walk will do first.
    ask(this, QMessageBox::Critical, QStringLiteral("Error"), QString::fromLatin1(kSavingPathNotFound), QMessageBox::Ok);
    return Outcome::StayOpen;
  }
  if (ask(this, QMessageBox::Question, QStringLiteral("Confirm"), SameLocationWarning(program_),
          QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes)
    return Outcome::Close;
  if (missing) {
    errno = 0;
    if (!QDir().mkpath(destination) || !QFileInfo(destination).isDir()) {
      const int error = errno;
      ask(this, QMessageBox::Critical, QStringLiteral("Error"),
          FolderNotCreatedMessage(destination, QString::fromLocal8Bit(std::strerror(error ? error : EACCES))),
          QMessageBox::Ok);
      return Outcome::StayOpen;
    }
  }
  options_.destination = destination;
  options_.confirmed = true;
  return Outcome::Close;
}

CZezovezariDataSavingSheet::CZezovezariDataSavingSheet(Program program, SavingOptions& options,
                                                       bool programOptionEnabled, QWidget* parent)
    : QDialog(parent) {
  setWindowTitle(program == Program::Zarorura ? QStringLiteral("Save") : QStringLiteral("Saving Options"));
  auto* tabs = new QTabWidget(this);
  page_ = new CHMSaveDataToDiscPage(program, options, programOptionEnabled, tabs);
  tabs->addTab(page_, QStringLiteral("Save data to local drive"));
  QDialogButtonBox::StandardButtons which = QDialogButtonBox::Ok | QDialogButtonBox::Cancel;
  if (program == Program::Zediziz) which |= QDialogButtonBox::Help;
  buttons_ = new QDialogButtonBox(which, this);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(tabs);
  layout->addWidget(buttons_);
  connect(buttons_, &QDialogButtonBox::accepted, this, &CZezovezariDataSavingSheet::accept);
  connect(buttons_, &QDialogButtonBox::rejected, this, &QDialog::reject);
  connect(buttons_, &QDialogButtonBox::helpRequested, this,
          [this] { emit helpRequested(QString::fromLatin1(kSavingHelpTopic)); });
  connect(page_, &CHMSaveDataToDiscPage::destinationPresentChanged, this,
          [this](bool present) { OkButton()->setEnabled(present); });
  // This has to follow the connection above; otherwise the signal would reach nobody and OK would
  // stay enabled with an empty destination.
  page_->Activate();
  resize(430, 300);
}

QPushButton* CZezovezariDataSavingSheet::OkButton() const { return buttons_->button(QDialogButtonBox::Ok); }

// Replaces the way the page puts its questions and errors; the dialog that ShowList opens is not
// given it.
void CZezovezariDataSavingSheet::SetAsk(Ask ask) { page_->ask = std::move(ask); }

void CZezovezariDataSavingSheet::accept() {
  // QDialog::accept also runs after a No, so exec() then returns Accepted and the caller must
  // still test confirmed.
  if (page_->Confirm() == CHMSaveDataToDiscPage::Outcome::Close) QDialog::accept();
}

}  // namespace preview
