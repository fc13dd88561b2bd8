#include "zediziz/ui/file_type_page.h"

#include <QEvent>
#include <algorithm>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QRegularExpressionValidator>
#include <QTimer>
#include <QVBoxLayout>

#include "app/message_box.h"
#include "zediziz/ui/desktop.h"

namespace zd {

namespace {
// Indexed by the entry chosen in the unit box: KB, MB, GB. The order must match the items added
// there.
constexpr uint64_t kUnits[] = {1024, 1048576, 1073741824};
// Digits needed for the largest number allowed in each unit, as 4 GiB is 4194304 KB, 4096 MB or 4
// GB.
constexpr int kDigits[] = {7, 4, 1};
constexpr uint64_t kFourGiB = 4294967296ull;

// The type list shows "No File Types found." while it is empty.
class TypeList : public QTreeWidget {
 public:
  using QTreeWidget::QTreeWidget;

 protected:
  void paintEvent(QPaintEvent* event) override {
    // The base class paints first, so the text lies on top of the empty background. Both it and
    // the painter work on the viewport, which is the area where rows appear.
    QTreeWidget::paintEvent(event);
    if (topLevelItemCount() > 0) return;
    QPainter painter(viewport());
    painter.setPen(palette().color(QPalette::PlaceholderText));
    painter.drawText(viewport()->rect().adjusted(0, 12, 0, 0), Qt::AlignHCenter | Qt::AlignTop,
                     "No File Types found.");
  }
};
}  // namespace

// Returns the size in bytes, or 0 for whatever is not acceptable, so 0 can never be a valid size.
// With the MB unit "4096" gives exactly 4294967296 and passes, while "4097" gives 0.
uint64_t MaxSizeBytes(const QString& text, int unit) {
  // Seven digits at most keep the product far inside 64 bits, even with the GB unit, so the range
  // check below sees the true value.
  if (unit < 0 || unit > 2 || text.isEmpty() || text.size() > 7) return 0;
  for (QChar c : text)
    if (!c.isDigit()) return 0;
  const uint64_t bytes = text.toULongLong() * kUnits[unit];
  return bytes >= 1 && bytes <= kFourGiB ? bytes : 0;
}

CZezovezariKnownFileTypes::CZezovezariKnownFileTypes(Navigator& navigator, QWidget* parent)
    : QWidget(parent), navigator_(navigator), catalogue_(navigator.session().catalogue) {
  setObjectName("FileTypePage");
  QVBoxLayout* inner = PageLayout(this, "Select file types to search");

  list_ = new TypeList(this);
  list_->setRootIsDecorated(false);
  list_->setHeaderLabels({"Name", "Extension", "Category"});
  list_->setSortingEnabled(true);
  list_->header()->setSortIndicator(-1, Qt::AscendingOrder);  // catalogue order until a header is clicked
  list_->header()->setSortIndicatorShown(true);
  for (int c = 0; c < 3; ++c) list_->setColumnWidth(c, 100);
  list_->viewport()->installEventFilter(this);
  // Lets eventFilter see the Space key before the tree handles it.
  list_->installEventFilter(this);
  inner->addWidget(list_, 1);

  auto* controls = new QHBoxLayout;
  auto* categoryGroup = new QGroupBox("Select\\Deselect all files in category", this);
  auto* categoryLayout = new QHBoxLayout(categoryGroup);
  category_ = new QComboBox(categoryGroup);
  category_->setMinimumContentsLength(12);
  auto* selectAll = new QPushButton("&Select All", categoryGroup);
  auto* deselectAll = new QPushButton("&Deselect All", categoryGroup);
  categoryLayout->addWidget(category_);
  categoryLayout->addWidget(selectAll);
  categoryLayout->addWidget(deselectAll);
  controls->addWidget(categoryGroup);

  auto* sizeGroup = new QGroupBox("&Enter max file size to search", this);
  auto* sizeLayout = new QHBoxLayout(sizeGroup);
  // Left empty, every type is carved with its own default size; a value
  // typed here replaces it for every type.
  size_ = new QLineEdit(sizeGroup);
  size_->setPlaceholderText("each type's own");
  size_->setMaxLength(7);
  size_->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]*"), size_));
  size_->installEventFilter(this);
  unit_ = new QComboBox(sizeGroup);
  unit_->addItems({"KB", "MB", "GB"});
  unit_->setCurrentIndex(0);
  sizeLayout->addWidget(size_);
  sizeLayout->addWidget(unit_);
  controls->addWidget(sizeGroup);
  inner->addLayout(controls);

  auto* buttons = new QHBoxLayout;
  auto* help = new QPushButton("Help", this);
  auto* back = new QPushButton("&Back", this);
  next_ = new QPushButton("&Next", this);
  auto* cancel = new QPushButton("Cancel", this);
  buttons->addWidget(help);
  buttons->addStretch();
  buttons->addWidget(back);
  buttons->addWidget(next_);
  buttons->addWidget(cancel);
  inner->addLayout(buttons);
  next_->setEnabled(false);

  connect(category_, &QComboBox::currentTextChanged, this, &CZezovezariKnownFileTypes::ChooseCategory);
  connect(selectAll, &QPushButton::clicked, this, [this] { SelectAllInCategory(true); });
  connect(deselectAll, &QPushButton::clicked, this, [this] { SelectAllInCategory(false); });
  connect(size_, &QLineEdit::textChanged, this, [this] { UpdateNext(true); });
  connect(unit_, &QComboBox::currentIndexChanged, this, [this](int unit) {
    size_->setMaxLength(kDigits[std::clamp(unit, 0, 2)]);
    // The number 1 is valid in all three units and fits each length limit, so a typed value is
    // reset to it when the unit changes. An empty box stays empty, since that has its own meaning.
    if (!size_->text().isEmpty()) size_->setText("1");
    UpdateNext(false);
  });
  // Setting check states from code emits this signal too. During FillList filling_ is true and the
  // handler does nothing; for ToggleRow it is false, and this handler is what carries the new
  // state into the record.
  connect(list_, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* item, int column) {
    // A click on the check box itself: Qt has already flipped the box; the
    // record follows it.
    if (filling_ || column != 0) return;
    if (zz::SignatureRecord* record = RecordOf(item)) {
      record->SetSelected(item->checkState(0) == Qt::Checked);
      RememberTick(*record);
    }
    UpdateNext(false);
  });
  connect(help, &QPushButton::clicked, this, [] { OpenHelp(kTopicFileTypes); });
  connect(back, &QPushButton::clicked, this, [this] {
    navigator_.session().Reset();
    navigator_.ShowDiskPage();
  });
  connect(next_, &QPushButton::clicked, this, &CZezovezariKnownFileTypes::Commit);
  connect(cancel, &QPushButton::clicked, this, [this] {
    catalogue_.clear();
    navigator_.Leave();
  });
  AddHelpKey(this, kTopicFileTypes);
  // Comes last, as it needs the list, both combo boxes, the size box and the Next button.
  Fill();
}

void CZezovezariKnownFileTypes::Fill() {
  catalogue_.clear();
  const std::string path =
      navigator_.session().cataloguePath.empty() ? zz::FindCatalogue() : navigator_.session().cataloguePath;
  const bool loaded = zz::LoadCatalogue(path, catalogue_);
  // The ticks of an earlier visit come back.
  for (zz::SignatureRecord& record : catalogue_) {
    auto tick = navigator_.session().typeTicks.find({record.TypeName(), record.Extension(), record.Category()});
    if (tick != navigator_.session().typeTicks.end()) record.SetSelected(tick->second);
  }
  category_->blockSignals(true);
  for (const zz::SignatureRecord& record : catalogue_) {
    const QString category = QString::fromStdString(zz::Latin1ToUtf8(record.Category()));
    // The combo box's prefix search: a category that begins an entry already there is not added again.
    if (category_->findText(category, Qt::MatchStartsWith) < 0) category_->addItem(category);
  }
  category_->addItem("All");
  category_->setCurrentIndex(category_->count() - 1);
  category_->blockSignals(false);
  FillList();
  if (!loaded)
    app::ShowMessage(this, QMessageBox::Critical, "Error", "Failed to retrieve signatures");
  UpdateNext(false);
}

// Rebuilds the rows from the records for the chosen category. No tick is lost by clearing the
// list, since the records hold them.
void CZezovezariKnownFileTypes::FillList() {
  // Must stay true until the last check state is set, or the itemChanged handler would treat the
  // new rows as clicks by the user and write them back.
  filling_ = true;
  const bool sorting = list_->isSortingEnabled();
  // With sorting on, rows would be moved while they are being added. Turning it on again
  // afterwards sorts them once by the header's current column, if one has been chosen.
  list_->setSortingEnabled(false);
  list_->clear();
  const QString category = category_->currentText();
  for (const zz::SignatureRecord& record : catalogue_) {
    const QString recordCategory = QString::fromStdString(zz::Latin1ToUtf8(record.Category()));
    if (category != "All" && recordCategory != category) continue;
    auto* item = new QTreeWidgetItem(list_, {QString::fromStdString(zz::Latin1ToUtf8(record.TypeName())),
                                             QString::fromStdString(zz::Latin1ToUtf8(record.Extension())),
                                             recordCategory});
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    item->setCheckState(0, record.Selected() == 1 ? Qt::Checked : Qt::Unchecked);
  }
  list_->setSortingEnabled(sorting);
  list_->resizeColumnToContents(0);
  filling_ = false;
}

// Searches by text because sorting and the category filter make a row's position useless as an
// index. The texts are compared after conversion to UTF-8, the form in which FillList put them
// into the row. The pointer is valid until the catalogue is cleared or loaded again.
zz::SignatureRecord* CZezovezariKnownFileTypes::RecordOf(const QTreeWidgetItem* item) {
  // A row stands for the first record with its three texts: rows of records
  // that repeat all three texts change that first record only.
  for (zz::SignatureRecord& record : catalogue_)
    if (QString::fromStdString(zz::Latin1ToUtf8(record.TypeName())) == item->text(0) &&
        QString::fromStdString(zz::Latin1ToUtf8(record.Extension())) == item->text(1) &&
        QString::fromStdString(zz::Latin1ToUtf8(record.Category())) == item->text(2))
      return &record;
  return nullptr;
}

void CZezovezariKnownFileTypes::ToggleRow(QTreeWidgetItem* item) {
  if (!item) return;
  // Only the box is changed here; the itemChanged handler then updates the record, the remembered
  // tick and the Next button.
  item->setCheckState(0, item->checkState(0) == Qt::Checked ? Qt::Unchecked : Qt::Checked);
}

bool CZezovezariKnownFileTypes::eventFilter(QObject* watched, QEvent* event) {
  if (watched == size_ && event->type() == QEvent::FocusIn) {
    // Delayed until the event loop runs again, because a mouse press that gave the box its focus
    // is handled after this event and would drop the selection.
    QTimer::singleShot(0, size_, &QLineEdit::selectAll);
  } else if (watched == list_ && event->type() == QEvent::KeyPress &&
             static_cast<QKeyEvent*>(event)->key() == Qt::Key_Space) {
    ToggleRow(list_->currentItem());
    // Ends the handling of the key; if the tree saw it as well, it could flip the same box back.
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

void CZezovezariKnownFileTypes::ChooseCategory(const QString&) { FillList(); }

void CZezovezariKnownFileTypes::RememberTick(const zz::SignatureRecord& record) {
  // The key must be built from the same three raw texts as the lookup in Fill. Records that share
  // all three share one entry, and the last one written counts.
  navigator_.session().typeTicks[{record.TypeName(), record.Extension(), record.Category()}] = record.Selected() == 1;
}

// Works on the records rather than the rows, so records with repeated texts are each changed.
// Rebuilding the list does not run the itemChanged handler's work, which is why the Next button is
// updated here.
void CZezovezariKnownFileTypes::SelectAllInCategory(bool on) {
  const QString category = category_->currentText();
  for (zz::SignatureRecord& record : catalogue_)
    if (category == "All" || QString::fromStdString(zz::Latin1ToUtf8(record.Category())) == category) {
      record.SetSelected(on);
      RememberTick(record);
    }
  FillList();
  UpdateNext(false);
}

// Looks at the whole catalogue, including types hidden by the chosen category, so Next can be
// enabled while no visible row is ticked.
bool CZezovezariKnownFileTypes::AnySelected() const {
  for (const zz::SignatureRecord& record : catalogue_)
    if (record.Selected() == 1) return true;
  return false;
}

// Only edits of the size text pass report as true; ticks and unit changes update the button
// without a message. Typing 5 with the GB unit exceeds 4 GiB, so it shows the message, selects the
// text for retyping and disables Next.
void CZezovezariKnownFileTypes::UpdateNext(bool report) {
  // An empty box asks for each type's own size.
  const bool valid = size_->text().isEmpty() || MaxSizeBytes(size_->text(), unit_->currentIndex()) != 0;
  if (!valid && report) {
    app::ShowMessage(this, QMessageBox::Critical, "Error", "Please provide value in range of1KB to 4GB.");
    size_->selectAll();
  }
  next_->setEnabled(valid && AnySelected());
}

void CZezovezariKnownFileTypes::Commit() {
  // An empty box and an unacceptable number both end up as zero bytes, so the two cases are told
  // apart here: the first goes on, the second returns below.
  const bool ownSizes = size_->text().isEmpty();
  const uint64_t bytes = ownSizes ? 0 : MaxSizeBytes(size_->text(), unit_->currentIndex());
  if ((!ownSizes && bytes == 0) || !AnySelected()) return;
  Session& session = navigator_.session();
  // MaxSize 0: the scan falls back to the type's DefaultSize.
  session.selected = zz::CommitSelection(catalogue_, ownSizes ? 0 : zz::MaxSizeField(bytes), &session.selectedTypes);
  // Possible only now, because CommitSelection has put copies of the chosen records into the
  // session. The remembered ticks are kept apart from the catalogue and are not cleared here.
  catalogue_.clear();
  navigator_.ShowProcessingPage(ProcessingMode::Scan);
}

}  // namespace zd
