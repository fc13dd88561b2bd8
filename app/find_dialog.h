// The find dialog: a pattern (wildcards; any part of a name unless "Match
// &whole name" is ticked), "&Match case", and the optional size
// and date conditions hidden behind "&Options>>".
#pragma once

#include <QDialog>

#include "engine/find_files.h"

class QCheckBox;
class QComboBox;
class QDateEdit;
class QLineEdit;
class QPushButton;

class CHMNTFSFindFile : public QDialog {
  Q_OBJECT
 public:
  explicit CHMNTFSFindFile(QWidget* parent = nullptr);

  // Copies the dialog's values into the criteria (the start index, the
  // reported list and the highlight are the caller's).
  void FillCriteria(FindCriteria& criteria) const;
  bool OptionsShown() const { return optionsShown_; }
  uint64_t SizeLimit() const;

  QLineEdit* patternEdit;
  QCheckBox* matchCaseBox;
  QCheckBox* wholeNameBox;  // off: the pattern may match any part of a name
  QPushButton* searchButton;
  QPushButton* cancelButton;
  QPushButton* optionsButton;
  QCheckBox* sizeBox;
  QComboBox* sizeModeList;
  QLineEdit* sizeEdit;
  QComboBox* unitList;
  QCheckBox* dateBox;
  QComboBox* dateKindList;
  QDateEdit* dateFromPicker;
  QDateEdit* dateToPicker;

 private:
  void ToggleOptions();
  void UnitChosen(int unit);
  void UpdateSearchButton();

  bool optionsShown_ = false;
  uint16_t dateFrom_ = 0;
  uint16_t dateTo_ = 0;
};
