// Asks for a new name when a file cannot be created under its own while
// saving. Zarorura's build explains the reason and offers "&Skip",
// "&Skip &All" and "R&ename All"; Zediziz's build only takes a new name.
// The outcome is the save walk's RenameAnswer, so the dialog can answer the
// rename request directly.
#pragma once

#include <QDialog>
#include <cstdint>

#include "engine/message_sink.h"
#include "preview/program.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace preview {

class CInputName : public QDialog {
  Q_OBJECT
 public:
  // reason: the error number that made creation fail (3, 206 too long; 80,
  // 183 exists); Zediziz's build ignores it.
  CInputName(Program program, const QString& currentName, uint32_t reason = 183, QWidget* parent = nullptr);

  // Rename with the new name, RenameAll, Skip or SkipAll; Zediziz's build
  // answers Cancel when closed without OK (the old name stays).
  RenameAnswer Answer() const { return answer_; }

  QLineEdit* nameEdit = nullptr;
  QPushButton* renameButton = nullptr;  // "&Rename", or Zediziz's "OK"
  QPushButton* skipButton = nullptr;
  QPushButton* skipAllButton = nullptr;
  QPushButton* renameAllButton = nullptr;
  Ask ask = AskWithMessageBox;

 private:
  void Edited(const QString& text);
  bool Clean(const QString& text) const;
  void UpdateButton();
  void Finish(RenameAnswer::Choice choice);

  Program program_;
  QString currentName_;
  RenameAnswer answer_;
};

}  // namespace preview
