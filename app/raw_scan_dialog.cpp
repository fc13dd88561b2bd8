/*
 * Offers one ticked row per file extension of the signature catalogue and a choice between volume
 * and whole disk. The extension stored in each row is the link back to the catalogue: ChosenTypes
 * and TickOnly work on it, not on the visible text. Each change of a tick recomputes whether OK is
 * enabled.
 */
#include "app/raw_scan_dialog.h"

#include <algorithm>

#include <QDialogButtonBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "readers/raw/raw_types.h"

CHMRawScanDialog::CHMRawScanDialog(const QString& volumeText, QWidget* parent) : QDialog(parent) {
  setWindowTitle("Raw Scan");
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel("Search the sectors for files of the ticked types:"));
  types_ = new QListWidget(this);
  const std::vector<Sig>& catalogue = raw_types::Catalogue();
  for (const std::string& extension : raw_types::Extensions(catalogue)) {
    // The catalogue can hold several signatures with one extension; the first of them supplies the
    // description and category shown for the row.
    const auto row = std::find_if(catalogue.begin(), catalogue.end(),
                                  [&](const Sig& sig) { return sig.Extension == extension; });
    auto* item = new QListWidgetItem(
        QString("%1 (%2) - %3").arg(QString::fromStdString(row->Description), QString::fromStdString(extension),
                                   QString::fromStdString(row->Category)),
        types_);
    // Kept apart from the label, so the wording of the row can change without affecting which
    // signatures are chosen.
    item->setData(Qt::UserRole, QString::fromStdString(extension));
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    item->setCheckState(Qt::Checked);
  }
  layout->addWidget(types_, 1);
  auto* marks = new QHBoxLayout;
  auto* all = new QPushButton("Select &All", this);
  auto* none = new QPushButton("Select &None", this);
  marks->addWidget(all);
  marks->addWidget(none);
  marks->addStretch(1);
  layout->addLayout(marks);
  connect(all, &QPushButton::clicked, this, [this] {
    for (int i = 0; i < types_->count(); ++i) types_->item(i)->setCheckState(Qt::Checked);
  });
  connect(none, &QPushButton::clicked, this, [this] {
    for (int i = 0; i < types_->count(); ++i) types_->item(i)->setCheckState(Qt::Unchecked);
  });

  auto* where = new QGroupBox("Scan", this);
  auto* whereLayout = new QVBoxLayout(where);
  volume_ = new QRadioButton(volumeText.isEmpty() ? QString("The current volume") : volumeText, where);
  wholeDisk_ = new QRadioButton("The whole disk", where);
  // Without a volume name this button is disabled and the whole disk is preselected, so the
  // checked choice is one the user can make.
  volume_->setEnabled(!volumeText.isEmpty());
  (volumeText.isEmpty() ? wholeDisk_ : volume_)->setChecked(true);
  whereLayout->addWidget(volume_);
  whereLayout->addWidget(wholeDisk_);
  layout->addWidget(where);

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  layout->addWidget(buttons);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  // Nothing ticked: nothing to scan for.
  auto update = [this, buttons] { buttons->button(QDialogButtonBox::Ok)->setEnabled(!ChosenTypes().empty()); };
  // Connected after the rows were filled. They all start ticked, so OK can start enabled; Select
  // None then disables it through the same signal.
  connect(types_, &QListWidget::itemChanged, this, update);
  resize(460, 520);
}

std::vector<Sig> CHMRawScanDialog::ChosenTypes() const {
  // First collects the ticked extensions, then walks the catalogue, so the result keeps catalogue
  // order and a ticked extension brings in every signature that carries it. With nothing ticked
  // the result is empty.
  QStringList ticked;
  for (int i = 0; i < types_->count(); ++i)
    if (types_->item(i)->checkState() == Qt::Checked) ticked << types_->item(i)->data(Qt::UserRole).toString();
  std::vector<Sig> chosen;
  for (const Sig& sig : raw_types::Catalogue())
    if (ticked.contains(QString::fromStdString(sig.Extension))) chosen.push_back(sig);
  return chosen;
}

bool CHMRawScanDialog::WholeDisk() const { return wholeDisk_->isChecked(); }

void CHMRawScanDialog::TickOnly(const QStringList& extensions) {
  // Rows not named are unticked, and an extension without a row is ignored. The comparison is
  // case-sensitive.
  for (int i = 0; i < types_->count(); ++i) {
    QListWidgetItem* item = types_->item(i);
    item->setCheckState(extensions.contains(item->data(Qt::UserRole).toString()) ? Qt::Checked : Qt::Unchecked);
  }
}
