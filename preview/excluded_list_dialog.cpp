/*
 * Builds a small dialog that lists the given extensions in the order received and closes through
 * one button.
 */
#include "preview/excluded_list_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

namespace preview {

CAvailableListDlg::CAvailableListDlg(const QStringList& extensions, QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("Excluded File Types"));
  auto* label = new QLabel(QStringLiteral("&File types to exclude:"), this);
  list_ = new QListWidget(this);
  list_->addItems(extensions);
  // The buddy is what lets the label's Alt+F shortcut move the focus to the list.
  label->setBuddy(list_);
  auto* close = new QPushButton(QStringLiteral("&Close"), this);
  connect(close, &QPushButton::clicked, this, &QDialog::accept);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(label);
  layout->addWidget(list_);
  // Created without a parent; addLayout below hands it to the main layout, which then owns it.
  auto* row = new QHBoxLayout;
  row->addStretch();
  row->addWidget(close);
  layout->addLayout(row);
  resize(260, 280);
}

}  // namespace preview
