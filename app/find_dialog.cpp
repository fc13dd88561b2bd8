/*
 * Lays out the find dialog at fixed coordinates and turns its fields into search criteria. The
 * size and date conditions lie below the short window's lower edge, so showing them is only a
 * change of height. Signals keep the Search button and the two stored dates in step with the
 * fields. The dialog does not search: Search Now merely accepts it, and the caller then takes the
 * values through FillCriteria.
 */
#include "app/find_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>

namespace {
constexpr int kWidth = 372;
// The size row starts at y = 135, so this height ends exactly above it; the tall one leaves room
// below the date pickers, which end at 212 + 26 = 238. Moving a row means changing these too.
constexpr int kShortHeight = 135;
constexpr int kTallHeight = 260;

// Packs the date into 16 bits. In the usual DOS layout 2019-07-04 is 39 * 512 + 7 * 32 + 4 =
// 20196, so later dates give larger numbers.
uint16_t DosDateOf(const QDate& date) { return DosDate(date.year(), date.month(), date.day()); }
}  // namespace

CHMNTFSFindFile::CHMNTFSFindFile(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("Find files and folders"));
  auto* findLabel = new QLabel(QStringLiteral("&Find What"), this);
  findLabel->setGeometry(10, 13, 70, 20);
  patternEdit = new QLineEdit(this);
  patternEdit->setGeometry(80, 10, 180, 24);
  // A label cannot take the focus itself; with a buddy its shortcut moves to the pattern field.
  findLabel->setBuddy(patternEdit);
  matchCaseBox = new QCheckBox(QStringLiteral("&Match case"), this);
  matchCaseBox->setGeometry(80, 42, 180, 22);
  wholeNameBox = new QCheckBox(QStringLiteral("Match &whole name"), this);
  wholeNameBox->setGeometry(80, 68, 180, 22);
  searchButton = new QPushButton(QStringLiteral("Search &Now"), this);
  searchButton->setGeometry(272, 10, 90, 26);
  searchButton->setDefault(true);
  // The pattern is still empty here; UpdateSearchButton takes over once the fields change.
  searchButton->setEnabled(false);
  cancelButton = new QPushButton(QStringLiteral("Cancel"), this);
  cancelButton->setGeometry(272, 42, 90, 26);
  optionsButton = new QPushButton(QStringLiteral("&Options>>"), this);
  optionsButton->setGeometry(272, 74, 90, 26);

  auto* separator = new QFrame(this);
  separator->setFrameShape(QFrame::HLine);
  separator->setFrameShadow(QFrame::Sunken);
  separator->setGeometry(10, 118, kWidth - 20, 4);

  sizeBox = new QCheckBox(QStringLiteral("&Size"), this);
  sizeBox->setGeometry(10, 137, 65, 22);
  sizeModeList = new QComboBox(this);
  // FillCriteria stores the row number as the mode, so the order of these texts is part of the
  // meaning.
  sizeModeList->addItems({"At least", "At most"});
  sizeModeList->setGeometry(80, 135, 90, 26);
  sizeEdit = new QLineEdit(QStringLiteral("0"), this);
  // Lets digits through and also an empty field, which SizeLimit reads as 0.
  sizeEdit->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]*"), sizeEdit));
  sizeEdit->setMaxLength(SizeEditLength(find_files::kKB));
  sizeEdit->setGeometry(176, 135, 110, 26);
  unitList = new QComboBox(this);
  // The row number is used as the unit, so the order must match the units in find_files; row 0
  // goes with the kKB length set above.
  unitList->addItems({"KB", "MB", "GB"});
  unitList->setGeometry(292, 135, 70, 26);

  dateBox = new QCheckBox(QStringLiteral("&Date"), this);
  dateBox->setGeometry(10, 177, 65, 22);
  dateKindList = new QComboBox(this);
  // The row number becomes dateKind, so this order matters as well.
  dateKindList->addItems({"Modification date", "Creation date"});
  dateKindList->setGeometry(80, 175, 206, 26);
  const QDate today = QDate::currentDate();
  dateFromPicker = new QDateEdit(today, this);
  dateToPicker = new QDateEdit(today, this);
  for (QDateEdit* picker : {dateFromPicker, dateToPicker}) {
    picker->setCalendarPopup(true);
    // The range a DOS date can hold.
    picker->setDateRange(QDate(1980, 1, 1), QDate(2107, 12, 31));
  }
  dateFromPicker->setGeometry(80, 212, 136, 26);
  dateToPicker->setGeometry(226, 212, 136, 26);
  // Set by hand, since the pickers are not connected yet and dateChanged is sent only for a
  // change.
  dateFrom_ = dateTo_ = DosDateOf(today);

  for (QWidget* w : {static_cast<QWidget*>(sizeModeList), static_cast<QWidget*>(sizeEdit),
                     static_cast<QWidget*>(unitList), static_cast<QWidget*>(dateKindList),
                     static_cast<QWidget*>(dateFromPicker), static_cast<QWidget*>(dateToPicker)})
    w->setEnabled(false);
  setFixedSize(kWidth, kShortHeight);

  // The connections come last, so filling the fields above does not run these slots while widgets
  // are missing.
  connect(patternEdit, &QLineEdit::textChanged, this, &CHMNTFSFindFile::UpdateSearchButton);
  connect(sizeEdit, &QLineEdit::textChanged, this, &CHMNTFSFindFile::UpdateSearchButton);
  // Ticking the size condition can change whether a search is allowed, so the button is checked
  // again; the date condition plays no part in that.
  connect(sizeBox, &QCheckBox::toggled, this, [this](bool on) {
    sizeModeList->setEnabled(on);
    sizeEdit->setEnabled(on);
    unitList->setEnabled(on);
    UpdateSearchButton();
  });
  connect(dateBox, &QCheckBox::toggled, this, [this](bool on) {
    dateKindList->setEnabled(on);
    dateFromPicker->setEnabled(on);
    dateToPicker->setEnabled(on);
    if (on) {
      dateFrom_ = DosDateOf(dateFromPicker->date());
      dateTo_ = DosDateOf(dateToPicker->date());
    }
  });
  connect(dateFromPicker, &QDateEdit::dateChanged, this, [this](QDate d) { dateFrom_ = DosDateOf(d); });
  connect(dateToPicker, &QDateEdit::dateChanged, this, [this](QDate d) { dateTo_ = DosDateOf(d); });
  connect(unitList, &QComboBox::currentIndexChanged, this, &CHMNTFSFindFile::UnitChosen);
  connect(optionsButton, &QPushButton::clicked, this, &CHMNTFSFindFile::ToggleOptions);
  connect(searchButton, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancelButton, &QPushButton::clicked, this, &QDialog::reject);
}

// Hiding the conditions does not untick them: FillCriteria still passes on a ticked size or date
// when the window is short.
void CHMNTFSFindFile::ToggleOptions() {
  optionsShown_ = !optionsShown_;
  optionsButton->setText(optionsShown_ ? QStringLiteral("<<&Options") : QStringLiteral("&Options>>"));
  setFixedSize(kWidth, optionsShown_ ? kTallHeight : kShortHeight);
}

// The number starts again at 0, because the old one would mean another size and may exceed the new
// length. The explicit update covers a field that already held "0", where setText sends no signal.
void CHMNTFSFindFile::UnitChosen(int unit) {
  sizeEdit->setMaxLength(SizeEditLength(static_cast<uint8_t>(unit)));
  sizeEdit->setText(QStringLiteral("0"));
  UpdateSearchButton();
}

// Gives the limit in bytes; an empty field or a number beyond 64 bits fails to parse and counts as
// 0.
uint64_t CHMNTFSFindFile::SizeLimit() const {
  bool ok = false;
  const uint64_t number = sizeEdit->text().toULongLong(&ok);
  return ok ? SizeLimitBytes(number, static_cast<uint8_t>(unitList->currentIndex())) : 0;
}

void CHMNTFSFindFile::UpdateSearchButton() {
  searchButton->setEnabled(SearchAllowed(patternEdit->text().toStdString(), sizeBox->isChecked(), SizeLimit()));
}

// Fills the size and date values even when their boxes are off; sizeFilterOn and dateFilterOn tell
// whether they count. foldCase is the opposite of the Match case box.
void CHMNTFSFindFile::FillCriteria(FindCriteria& criteria) const {
  criteria.pattern = patternEdit->text().toStdString();
  criteria.foldCase = !matchCaseBox->isChecked();
  criteria.wholeName = wholeNameBox->isChecked();
  criteria.sizeFilterOn = sizeBox->isChecked();
  criteria.sizeMode = static_cast<uint8_t>(sizeModeList->currentIndex());
  criteria.sizeLimit = SizeLimit();
  criteria.dateFilterOn = dateBox->isChecked();
  criteria.dateKind = static_cast<uint8_t>(dateKindList->currentIndex());
  criteria.dateFrom = dateFrom_;
  criteria.dateTo = dateTo_;
}
