// Tools > Raw Scan: the file types to carve and where to carve them from
// (the current volume or the whole disk).
#pragma once

#include <QDialog>

#include <vector>

#include "readers/raw/sig.h"

class QListWidget;
class QRadioButton;

class CHMRawScanDialog : public QDialog {
  Q_OBJECT
 public:
  // `volumeText` names the current volume; empty when there is none and
  // only the whole disk can be scanned.
  CHMRawScanDialog(const QString& volumeText, QWidget* parent = nullptr);

  // The catalogue rows of the ticked types, in catalogue order.
  std::vector<Sig> ChosenTypes() const;
  bool WholeDisk() const;
  // For tests and callers that preselect: ticks exactly these extensions.
  void TickOnly(const QStringList& extensions);

  QListWidget* typeList() const { return types_; }

 private:
  QListWidget* types_;
  QRadioButton* volume_;
  QRadioButton* wholeDisk_;
};
