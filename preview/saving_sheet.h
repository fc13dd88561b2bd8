// The saving-options sheet both programs show before saving: destination
// folder, one program-specific check box ("&Save deleted files" in Zarorura,
// "&Compress Data" in Zediziz) and a list of extensions to leave out.
#pragma once

#include <QDialog>
#include <QStringList>

#include "preview/program.h"

class QCheckBox;
class QDialogButtonBox;
class QLineEdit;
class QPushButton;

namespace preview {

struct SavingOptions {
  bool confirmed = false;  // the caller saves only when set
  QString destination;
  bool programOption = false;
  bool exclude = false;
  QStringList excludedExtensions;  // without the dot; new ones at the head
};

class CHMSaveDataToDiscPage : public QWidget {
  Q_OBJECT
 public:
  // options is read and changed in place; the extension list belongs to the
  // caller and outlives the page.
  CHMSaveDataToDiscPage(Program program, SavingOptions& options, bool programOptionEnabled, QWidget* parent);

  enum class Outcome { Close, StayOpen };
  // The sheet's OK: the same-location warning, then (Zarorura) the check
  // that the folder can be entered.
  Outcome Confirm();
  void Activate();
  bool DestinationPresent() const;

  QLineEdit* destinationEdit = nullptr;
  QPushButton* browseButton = nullptr;
  QCheckBox* programBox = nullptr;
  QCheckBox* ignoreBox = nullptr;
  QLineEdit* extensionEdit = nullptr;
  QPushButton* addButton = nullptr;
  QPushButton* viewButton = nullptr;
  QPushButton* clearButton = nullptr;
  Ask ask = AskWithMessageBox;

 signals:
  void destinationPresentChanged(bool present);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void Browse();
  void IgnoreToggled(bool on);
  void ExtensionEdited(const QString& text);
  void AddToList();
  void ShowList();
  bool CheckExtensionLength();

  Program program_;
  SavingOptions& options_;
};

class CZezovezariDataSavingSheet : public QDialog {
  Q_OBJECT
 public:
  CZezovezariDataSavingSheet(Program program, SavingOptions& options, bool programOptionEnabled = true,
                             QWidget* parent = nullptr);
  CHMSaveDataToDiscPage* Page() const { return page_; }
  QPushButton* OkButton() const;
  void SetAsk(Ask ask);

 signals:
  void helpRequested(const QString& topic);

 public slots:
  void accept() override;

 private:
  CHMSaveDataToDiscPage* page_;
  QDialogButtonBox* buttons_;
};

}  // namespace preview
