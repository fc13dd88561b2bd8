#include "zediziz/ui/disk_page.h"

#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QSettings>
#include <QSplitter>
#include <QStyle>
#include <QVBoxLayout>

#include "app/drive_discovery.h"
#include "app/message_box.h"
#include "zediziz/ui/desktop.h"

namespace zd {

// Installs the outer layout on page, so page must not have a layout yet. The outer margins are
// zero to let the header band reach the edges; the returned inner layout has the usual margins,
// takes all the remaining height and is where the caller adds its widgets.
QVBoxLayout* PageLayout(QWidget* page, const QString& header) {
  auto* layout = new QVBoxLayout(page);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* band = new QLabel(header, page);
  band->setObjectName("headerBand");
  band->setStyleSheet("QLabel#headerBand { background: qlineargradient(x1:0, y1:0, x2:1, y2:0, stop:0 #18407f, "
                      "stop:1 #3c78c8); color: white; font-size: 15px; font-weight: bold; padding: 12px; }");
  layout->addWidget(band);
  auto* inner = new QVBoxLayout;
  inner->setContentsMargins(9, 9, 9, 9);
  layout->addLayout(inner, 1);
  return inner;
}

namespace {

QString WebLink() {
  QSettings settings;
  const QString address = settings.value("Zediziz/WebSite", "https://www.zezovezari.example/").toString();
  // The one arg call fills both places of %1, the link target and the visible text. Escaping keeps
  // a quote or an ampersand in the configured address from breaking the markup.
  return QString("<hr><p><a href=\"%1\">%1</a></p>").arg(address.toHtmlEscaped());
}

// Leaves its div open; the text functions that start with it must close it at their end.
QString Heading() {
  return "<div style=\"font-family: Tahoma\"><h2 align=\"center\">Zediziz</h2><hr>";
}

QString IntroductionText() {
  return Heading() +
         "<ul>"
         "<li>This is a powerful utility that can be used to <b>recover</b> <b>data in worst case scenarios.</b></li>"
         "<li>The left pane lists all physical disk(s) present on the computer. Select the disk and press Next.</li>"
         "<li>The software performs a rigorous search for the selected file types on the disk and recovers all "
         "the found data.</li>"
         "<li>Press F1 at any instant to get help on the topic.</li>"
         "</ul>" +
         WebLink() + "</div>";
}

// Lists the record's fields as HTML. The values are escaped because a model or serial text may
// hold characters such as < or &, which the browser would otherwise take as markup.
QString DiskText(const DiskRecord& disk) {
  QString text = Heading() + "<ul>";
  const std::pair<const char*, QString> lines[] = {
      {"Model Name:", disk.model},          {"Serial number:", disk.serial},
      {"Interface type:", disk.interfaceType}, {"Media type:", disk.mediaType},
      {"Total cylinders:", disk.totalCylinders}, {"Sector Size:", disk.bytesPerSector},
      {"Total sectors:", disk.totalSectors}};
  for (const auto& [label, value] : lines)
    text += QString("<li><b>%1</b> %2</li>").arg(label, value.toHtmlEscaped());
  return text + "</ul>" + WebLink() + "</div>";
}

}  // namespace

CZezovezariDeletedFileRecoveryDlg::CZezovezariDeletedFileRecoveryDlg(Navigator& navigator, QWidget* parent)
    : QWidget(parent), navigator_(navigator) {
  setObjectName("DiskPage");
  QVBoxLayout* inner = PageLayout(this, "Select physical disk to process");

  auto* body = new QSplitter(this);
  tree_ = new QTreeWidget(body);
  tree_->setHeaderHidden(true);
  information_ = new QTextBrowser(body);
  information_->setOpenLinks(false);
  connect(information_, &QTextBrowser::anchorClicked, this, [](const QUrl& url) { OpenUrl(url); });
  body->addWidget(tree_);
  body->addWidget(information_);
  body->setStretchFactor(1, 2);
  inner->addWidget(body, 1);

  auto* buttons = new QHBoxLayout;
  auto* refresh = new QPushButton("&Refresh Drives", this);
  auto* addImage = new QPushButton("Add disk image...", this);
  auto* help = new QPushButton("Help", this);
  next_ = new QPushButton("&Next", this);
  auto* exit = new QPushButton("Exit (Alt + F4)", this);
  buttons->addWidget(refresh);
  buttons->addWidget(addImage);
  buttons->addStretch();
  buttons->addWidget(help);
  buttons->addWidget(next_);
  buttons->addWidget(exit);
  inner->addLayout(buttons);
  next_->setEnabled(false);
  next_->setDefault(true);

  connect(tree_, &QTreeWidget::currentItemChanged, this, [this] {
    next_->setEnabled(SelectedDisk() != nullptr);
    ShowInformation();
  });
  connect(tree_, &QTreeWidget::itemDoubleClicked, this, [this] { Next(); });
  connect(refresh, &QPushButton::clicked, this, &CZezovezariDeletedFileRecoveryDlg::FillDisks);
  connect(addImage, &QPushButton::clicked, this, [this] {
    const QString path = QFileDialog::getOpenFileName(this, "Add disk image", QString(),
                                                      kDiskImageFilter);
    if (!path.isEmpty() && !AddImage(path))
      app::ShowMessage(this, QMessageBox::Critical, "Error", QString("Unable to open the disk image %1.").arg(path));
  });
  connect(help, &QPushButton::clicked, this, [] { OpenHelp(kTopicDiskPage); });
  connect(next_, &QPushButton::clicked, this, &CZezovezariDeletedFileRecoveryDlg::Next);
  connect(exit, &QPushButton::clicked, this, [this] { navigator_.Leave(); });
  AddHelpKey(this, kTopicDiskPage);
  FillDisks();
}

void CZezovezariDeletedFileRecoveryDlg::FillDisks() {
  disks_ = navigator_.session().listDisks();
  // Added images keep their place after the disks, renumbered.
  for (DiskRecord image : navigator_.session().addedImages) {
    // The loop works on a copy, so the session's record keeps its own name. The number is the
    // index the image is about to get: after two disks the first image becomes "Disk # 2".
    image.name = QString("Disk # %1").arg(disks_.size());
    disks_.push_back(image);
  }
  // Deletes the old items, the old root among them, so root_ has to be set anew before anything
  // uses it.
  tree_->clear();
  root_ = new QTreeWidgetItem(tree_, {"My Computer"});
  root_->setIcon(0, style()->standardIcon(QStyle::SP_ComputerIcon));
  // One child per record in the order of disks_; sorting or skipping rows here would make
  // SelectedDisk return the wrong disk.
  for (const DiskRecord& disk : disks_) {
    auto* item = new QTreeWidgetItem(root_, {disk.name});
    item->setIcon(0, style()->standardIcon(disk.interfaceType == "File" ? QStyle::SP_FileIcon : QStyle::SP_DriveHDIcon));
  }
  root_->setExpanded(true);
  tree_->setCurrentItem(root_);
  // Called directly as well, so that the introduction appears even if setting the current item
  // caused no change signal.
  ShowInformation();
  // Without any disk the page stays open: a disk image can still be added.
  if (disks_.empty())
    app::ShowMessage(this, QMessageBox::Critical, "Error", "Failed to retrieve logical drives");
}

bool CZezovezariDeletedFileRecoveryDlg::AddImage(const QString& path) {
  DiskRecord record;
  // The present count serves as the new record's number, as it will be its index in disks_. On
  // failure nothing has been changed yet, neither the lists nor the tree.
  if (!DescribeImage(path.toStdString(), static_cast<int>(disks_.size()), record)) return false;
  // The session's copy is what lets the image survive Refresh Drives, which rebuilds disks_ from
  // scratch. The entry in disks_ and the tree item below are both added at the end, so their
  // indexes still agree.
  navigator_.session().addedImages.push_back(record);
  disks_.push_back(record);
  auto* item = new QTreeWidgetItem(root_, {record.name});
  item->setIcon(0, style()->standardIcon(QStyle::SP_FileIcon));
  tree_->setCurrentItem(item);
  return true;
}

void CZezovezariDeletedFileRecoveryDlg::SelectDisk(int index) {
  // Any index out of range selects the root, not only -1.
  if (index < 0 || index >= root_->childCount()) tree_->setCurrentItem(root_);
  else tree_->setCurrentItem(root_->child(index));
}

// Returns null for the root or when nothing is current. The pointer leads into disks_, so it must
// not be kept across FillDisks or AddImage, which may move or replace the records.
const DiskRecord* CZezovezariDeletedFileRecoveryDlg::SelectedDisk() const {
  QTreeWidgetItem* item = tree_->currentItem();
  if (!item || item == root_) return nullptr;
  const int index = root_->indexOfChild(item);
  return index >= 0 && index < static_cast<int>(disks_.size()) ? &disks_[index] : nullptr;
}

void CZezovezariDeletedFileRecoveryDlg::ShowInformation() {
  const DiskRecord* disk = SelectedDisk();
  information_->setHtml(disk ? DiskText(*disk) : IntroductionText());
}

void CZezovezariDeletedFileRecoveryDlg::Next() {
  const DiskRecord* disk = SelectedDisk();
  if (!disk) return;
  Session& session = navigator_.session();
  // The previous session state goes before the new disk is opened. A failed open therefore leaves
  // the session reset and this page showing, without the new name and model set.
  session.Reset();
  const uint32_t sectorSize = disk->bytesPerSector.toUInt();
  if (!session.OpenDisk(disk->devicePath, sectorSize)) {
    app::ShowMessage(this, QMessageBox::Critical, "Error", "Please reconnect disk to continue.");
    return;
  }
  session.diskName = disk->name;
  session.diskModel = disk->model;
  navigator_.ShowFileTypePage();
}

}  // namespace zd
