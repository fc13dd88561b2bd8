// The second page: the catalogue's file types with check boxes, a category
// filter, and the maximum file size to search for.
#pragma once

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>

#include "zediziz/ui/pages.h"

namespace zd {

// The size box's value in bytes, 0 when the text is not a whole number from
// 1 byte to 4 GiB (the unit is KB, MB or GB: 0, 1, 2).
uint64_t MaxSizeBytes(const QString& text, int unit);

class CZezovezariKnownFileTypes : public QWidget {
  Q_OBJECT
 public:
  CZezovezariKnownFileTypes(Navigator& navigator, QWidget* parent = nullptr);

  // Toggles the tick of a row of the list (what a click on its check box does).
  void ToggleRow(QTreeWidgetItem* item);
  void SelectAllInCategory(bool on);
  void ChooseCategory(const QString& category);
  // "&Next": commits the selection and starts the scan.
  void Commit();

  QTreeWidget* list() const { return list_; }
  QComboBox* categories() const { return category_; }
  QComboBox* units() const { return unit_; }
  QLineEdit* sizeBox() const { return size_; }
  QPushButton* nextButton() const { return next_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void Fill();
  void FillList();
  void UpdateNext(bool report);
  bool AnySelected() const;
  zz::SignatureRecord* RecordOf(const QTreeWidgetItem* item);
  // Keeps the record's tick in the session for later visits.
  void RememberTick(const zz::SignatureRecord& record);

  Navigator& navigator_;
  std::list<zz::SignatureRecord>& catalogue_;
  QTreeWidget* list_;
  QComboBox* category_;
  QComboBox* unit_;
  QLineEdit* size_;
  QPushButton* next_;
  bool filling_ = false;
};

}  // namespace zd
