// Shows the extensions the saving sheet leaves out, in list order.
#pragma once

#include <QDialog>
#include <QStringList>

class QListWidget;

namespace preview {

class CAvailableListDlg : public QDialog {
  Q_OBJECT
 public:
  CAvailableListDlg(const QStringList& extensions, QWidget* parent = nullptr);
  QListWidget* List() const { return list_; }

 private:
  QListWidget* list_;
};

}  // namespace preview
