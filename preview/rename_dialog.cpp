/*
 * Builds the rename dialog and turns the button pressed into a RenameAnswer. Two checks follow the
 * typing: Edited answers a refused character just before the cursor with an error box, while
 * UpdateButton judges the whole text to decide whether the accept button is enabled. Finish
 * records the choice and closes the dialog.
 */
#include "preview/rename_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "engine/rename_rules.h"
#include "preview/saving_texts.h"

namespace preview {

CInputName::CInputName(Program program, const QString& currentName, uint32_t reason, QWidget* parent)
    : QDialog(parent), program_(program), currentName_(currentName) {
  // Escape and the window's close button reject the dialog without passing through Finish, so this
  // answer stands then.
  answer_.choice = program == Program::Zarorura ? RenameAnswer::Skip : RenameAnswer::Cancel;
  setWindowTitle(QStringLiteral("Rename"));
  auto* nameLine = new QLabel(currentName, this);
  nameLine->setTextFormat(Qt::PlainText);
  QString reasonText;
  if (program == Program::Zarorura)
    reasonText = IsNameTooLong(reason) ? QStringLiteral("name too long to save, please provide new name.")
                                       : QStringLiteral("name already exists, please provide new name.");
  else
    reasonText = QStringLiteral("filename too long. Please provide new filename.");
  auto* reasonLine = new QLabel(reasonText, this);
  auto* newNameLabel = new QLabel(QStringLiteral("&New Name"), this);
  nameEdit = new QLineEdit(this);
  nameEdit->setMaxLength(kMaxNewNameLength);
  newNameLabel->setBuddy(nameEdit);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(nameLine);
  layout->addWidget(reasonLine);
  auto* editRow = new QHBoxLayout;
  editRow->addWidget(newNameLabel);
  editRow->addWidget(nameEdit);
  layout->addLayout(editRow);
  auto* buttonRow = new QHBoxLayout;
  buttonRow->addStretch();
  renameButton = new QPushButton(program == Program::Zarorura ? QStringLiteral("&Rename") : QStringLiteral("OK"), this);
  renameButton->setDefault(true);
  renameButton->setEnabled(false);
  buttonRow->addWidget(renameButton);
  connect(renameButton, &QPushButton::clicked, this, [this] { Finish(RenameAnswer::Rename); });
  if (program == Program::Zarorura) {
    skipButton = new QPushButton(QStringLiteral("&Skip"), this);
    skipAllButton = new QPushButton(QStringLiteral("&Skip &All"), this);
    renameAllButton = new QPushButton(QStringLiteral("R&ename All"), this);
    // Push buttons in a dialog are auto-default and would take Enter when focused; switched off,
    // Enter stays with the accept button.
    for (QPushButton* b : {skipButton, skipAllButton, renameAllButton}) {
      b->setAutoDefault(false);
      buttonRow->addWidget(b);
    }
    connect(skipButton, &QPushButton::clicked, this, [this] { Finish(RenameAnswer::Skip); });
    connect(skipAllButton, &QPushButton::clicked, this, [this] { Finish(RenameAnswer::SkipAll); });
    connect(renameAllButton, &QPushButton::clicked, this, [this] { Finish(RenameAnswer::RenameAll); });
  }
  layout->addLayout(buttonRow);
  // textEdited fires for the user's edits only, so the setText call in Edited does not start it
  // again; textChanged covers both.
  connect(nameEdit, &QLineEdit::textEdited, this, &CInputName::Edited);
  connect(nameEdit, &QLineEdit::textChanged, this, &CInputName::UpdateButton);
}

// A refused character pasted into the box (a slash above all) would make the
// new name a path, so the name is taken only without any.
bool CInputName::Clean(const QString& text) const {
  for (QChar c : text)
    if (IsRefusedCharacter(program_, c)) return false;
  return true;
}

void CInputName::Edited(const QString& text) {
  // After typing "a*" the cursor is at 2, so index 1 is tested and refused; Zarorura then keeps
  // "a", while Zediziz leaves the text selected for overtyping.
  const int typed = nameEdit->cursorPosition() - 1;
  const bool refusedTyped = typed >= 0 && typed < text.size() && IsRefusedCharacter(program_, text[typed]);
  if (refusedTyped) {
    renameButton->setEnabled(false);
    ask(this, QMessageBox::Critical, QStringLiteral("Error"), BadCharacterMessage(program_), QMessageBox::Ok);
    if (program_ == Program::Zarorura) {
      QString kept = text;
      kept.remove(typed, 1);
      nameEdit->setText(kept);
    }
    nameEdit->selectAll();
  }
  // A space is not refused for Zediziz, so no message appears; selecting the text lets the next
  // key replace it.
  if (program_ == Program::Zediziz && text.contains(' ')) nameEdit->selectAll();
  UpdateButton();
}

void CInputName::UpdateButton() {
  const QString text = nameEdit->text();
  // Clean already rejects a space for Zarorura; the separate test is needed for Zediziz.
  renameButton->setEnabled(!text.isEmpty() && Clean(text) && !text.contains(' '));
}

// Only Rename carries a name and accepts the dialog. Skip, SkipAll and RenameAll all end in
// reject, so a caller has to read Answer() rather than the result of exec().
void CInputName::Finish(RenameAnswer::Choice choice) {
  answer_.choice = choice;
  answer_.newName.clear();
  if (choice == RenameAnswer::Rename) {
    answer_.newName = RenamedName(nameEdit->text().toStdString(), currentName_.toStdString());
    accept();
  } else {
    reject();
  }
}

}  // namespace preview
