/*
 * Shows the properties of one file or folder in a dialog with a single tab. A file's size is known
 * at once, while a folder's contents are counted on a thread that posts running totals and a final
 * result to the user-interface thread. The tab owns the node and the thread. The sheet puts off
 * closing while a count is running: it asks the tab to stop and closes when the tab emits
 * finished.
 */
#include "app/properties_sheet.h"

#include <QCheckBox>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QTabWidget>
#include <QVBoxLayout>

#include "engine/node_store.h"
#include "engine/tree_reader.h"

namespace {

QFrame* Separator(QWidget* parent) {
  auto* line = new QFrame(parent);
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Sunken);
  return line;
}

// The length is passed explicitly, so the name needs no terminating zero. The returned string is a
// copy and does not depend on the node.
QString DisplayName(const CFileNode& node) {
  return QString::fromUtf16(node.name.data(), static_cast<qsizetype>(node.name.size()));
}

}  // namespace

// Takes over the node and builds all the fields first. A folder's count starts last, when the
// labels it reports to exist.
CPropertiesTabCtrl::CPropertiesTabCtrl(TreeReader& tree, std::unique_ptr<CFileNode> node, QWidget* parent)
    : QWidget(parent), tree_(tree), node_(std::move(node)) {
  const bool folder = node_->IsFolder();
  const bool live = (node_->flags & NodeFlags::kLive) != 0;
  auto* layout = new QVBoxLayout(this);

  auto* nameRow = new QHBoxLayout;
  iconLabel = new QLabel(this);
  QIcon icon = style()->standardIcon(folder ? QStyle::SP_DirIcon : QStyle::SP_FileIcon);
  // A node without the live flag gets the greyed form of its icon.
  iconLabel->setPixmap(icon.pixmap(32, 32, live ? QIcon::Normal : QIcon::Disabled));
  nameEdit = new QLineEdit(DisplayName(*node_), this);
  nameEdit->setReadOnly(true);
  nameRow->addWidget(iconLabel);
  nameRow->addWidget(nameEdit);
  layout->addLayout(nameRow);
  layout->addWidget(Separator(this));

  auto* grid = new QGridLayout;
  int row = 0;
  // The label pointer is taken by reference, so that the helper can fill the member itself. The
  // row number moves on only after both cells are placed.
  auto addRow = [&](const char* caption, QLabel*& value) {
    grid->addWidget(new QLabel(QString::fromLatin1(caption), this), row, 0);
    value = new QLabel(this);
    value->setTextInteractionFlags(Qt::TextSelectableByMouse);
    grid->addWidget(value, row++, 1);
  };
  addRow("Type", typeText);
  typeText->setText(folder ? QStringLiteral("Folder") : QStringLiteral("File"));
  addRow("Size", sizeText);
  // This label is created for folders only. ShowTotals writes to it and so must not be called for
  // a file.
  if (folder) addRow("Contains", containsText);
  grid->setColumnStretch(1, 1);
  layout->addLayout(grid);
  layout->addWidget(Separator(this));

  auto* dates = new QGridLayout;
  // The dates have a grid of their own, so the shared row counter starts again.
  row = 0;
  auto addDate = [&](const char* caption, QLabel*& value, int64_t seconds) {
    dates->addWidget(new QLabel(QString::fromLatin1(caption), this), row, 0);
    value = new QLabel(QString::fromStdString(PropertiesDateText(seconds)), this);
    dates->addWidget(value, row++, 1);
  };
  addDate("Created", createdText, node_->times.creation.seconds);
  addDate("Modified", modifiedText, node_->times.modification.seconds);
  dates->setColumnStretch(1, 1);
  layout->addLayout(dates);
  layout->addWidget(Separator(this));

  auto* group = new QGroupBox(QStringLiteral("Attributes"), this);
  auto* boxes = new QGridLayout(group);
  const AttributeBoxes attributes = AttributesOf(node_->flags);
  const struct {
    const char* text;
    bool on;
  } items[6] = {{"&Read Only", attributes.readOnly}, {"&Hidden", attributes.hidden},
                {"&System", attributes.system},      {"&Deleted", attributes.deleted},
                {"&Archive", attributes.archive},    {"&Compressed", attributes.compressed}};
  for (int i = 0; i < 6; ++i) {
    attributeBoxes[i] = new QCheckBox(QString::fromLatin1(items[i].text), group);
    attributeBoxes[i]->setChecked(items[i].on);
    attributeBoxes[i]->setEnabled(false);
    // Fills two columns row by row: item 3, Deleted, lands in row 1, column 1.
    boxes->addWidget(attributeBoxes[i], i / 2, i % 2);
  }
  layout->addWidget(group);
  layout->addStretch();

  // A file needs no counting, so no thread is started and the sheet can close at once.
  if (!folder) {
    sizeText->setText(QString::fromStdString(PropertiesSizeText(node_->size)));
    return;
  }
  node_->size = 0;
  ShowTotals(FolderTotals{}, true);
  // Set before the thread starts, so that a close request from then on goes through the stopping
  // path.
  counting_ = true;
  const CFileNode& start = *node_;
  counter_ = std::thread([this, &start] {
    FolderTotals totals;
    // The callback runs on the counting thread, where widgets must not be touched. It posts a copy
    // of the totals to be shown on the user-interface thread.
    const bool completed = CountFolder(tree_, start, totals, keepGoing_, [this](const FolderTotals& running) {
      QMetaObject::invokeMethod(this, [this, running] { ShowTotals(running, true); }, Qt::QueuedConnection);
    });
    // Posted from the same thread after the last running total, so it is also handled last and the
    // final numbers stay on screen.
    QMetaObject::invokeMethod(this, [this, totals, completed] { CountEnded(totals, completed); },
                              Qt::QueuedConnection);
  });
}

// The thread uses the node, the tree and the stop flag through this object, so it has to be
// finished before the members go. Clearing the flag first keeps the join from waiting for a full
// count.
CPropertiesTabCtrl::~CPropertiesTabCtrl() {
  keepGoing_ = false;
  if (counter_.joinable()) counter_.join();
}

// Keeps the node's size equal to the total on display. The flag tells the size text whether the
// count is still going on.
void CPropertiesTabCtrl::ShowTotals(const FolderTotals& totals, bool counting) {
  node_->size = totals.bytes;
  sizeText->setText(QString::fromStdString(PropertiesSizeText(totals.bytes, counting)));
  containsText->setText(QString::fromStdString(ContainsText(totals.files, totals.folders)));
}

void CPropertiesTabCtrl::StopCount() { keepGoing_ = false; }

// Posting this call was the thread's last step, so the join hardly waits. counting_ is cleared
// before the signal, so that listeners already see the count as over. The signal's argument is
// true when the count was stopped early.
void CPropertiesTabCtrl::CountEnded(const FolderTotals& totals, bool completed) {
  if (counter_.joinable()) counter_.join();
  counting_ = false;
  ShowTotals(totals, false);
  emit finished(!completed);
}

CPropertiesSheet::CPropertiesSheet(TreeReader& tree, std::unique_ptr<CFileNode> node, QWidget* parent)
    : QDialog(parent) {
  // The name has to be read before the node is moved into the tab, which leaves this pointer
  // empty.
  const QString name = DisplayName(*node);
  setWindowTitle(QStringLiteral("%1 Properties").arg(name));
  auto* tabs = new QTabWidget(this);
  tab_ = new CPropertiesTabCtrl(tree, std::move(node), tabs);
  tabs->addTab(tab_, QStringLiteral("Information"));
  auto* close = new QPushButton(QStringLiteral("&Close"), this);
  connect(close, &QPushButton::clicked, this, &CPropertiesSheet::reject);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(tabs);
  auto* row = new QHBoxLayout;
  row->addStretch();
  row->addWidget(close);
  layout->addLayout(row);
  // Closes only if a close was asked for during the count; a count that ends by itself leaves the
  // sheet open. The qualified call goes straight to the dialog's own closing.
  connect(tab_, &CPropertiesTabCtrl::finished, this, [this](bool) {
    if (closing_) QDialog::reject();
  });
  resize(380, 440);
}

// The Close button, Escape and the window's close box all arrive here. With no count running the
// sheet closes directly.
void CPropertiesSheet::reject() {
  if (!tab_->Counting()) {
    QDialog::reject();
    return;
  }
  // The sheet closes once the counting thread has stopped.
  closing_ = true;
  tab_->StopCount();
}
