/*
 * Runs a two-page dialog that opens a drive or image file, finds its volumes and mounts the one
 * the user picks. The sheet owns the drive records and the run-on-startup flag, and both pages
 * reach them and the main frame through it. The drive page's validatePage opens the selection in
 * the frame's disk controller and fills the controller's volume chain. The volume page turns that
 * chain into rows, then maps the chosen row back to a volume. Started at the volume page, the
 * sheet works on the chain the controller already holds.
 */
#include "app/wizard.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <cstdio>

#include "app/app_texts.h"
#include "app/main_frame.h"
#include "app/message_box.h"
#include "app/partition_search.h"
#include "app/volume_rows.h"
#include "app/startup.h"
#include "engine/disk_controller.h"
#include "engine/partition.h"
#include "engine/volume_names.h"

namespace {
// The sheet constructed last, or null. It is not owned here: the sheet's destructor clears it, so
// Active() does not hand out a deleted wizard.
CWizardSheet* gActive = nullptr;

QLabel* Heading(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  QFont font = label->font();
  font.setBold(true);
  label->setFont(font);
  return label;
}

void AddInformationLine(QListWidget* list, const QString& line) {
  // Lines beginning "HDR" are headings, shown without those three letters.
  auto* item = new QListWidgetItem(line.startsWith("HDR") ? line.mid(3) : line, list);
  // "HDRInformation: " is shown as "Information: " in bold on a tinted background; a line without
  // the prefix keeps the list's plain look.
  if (line.startsWith("HDR")) {
    QFont font = item->font();
    font.setBold(true);
    item->setFont(font);
    item->setBackground(QColor(226, 234, 246));
  }
}
}  // namespace

// --- drive page ---

CWizardDriveSelectionPage::CWizardDriveSelectionPage(CWizardSheet& sheet) : sheet_(sheet) {
  setTitle("Step 1: Select Physical Drive");
  auto* layout = new QVBoxLayout(this);
  auto* top = new QHBoxLayout;
  tree_ = new QTreeWidget(this);
  tree_->setHeaderHidden(true);
  tree_->setMinimumWidth(250);
  information_ = new QListWidget(this);
  information_->setSelectionMode(QAbstractItemView::NoSelection);
  information_->setMinimumWidth(300);
  top->addWidget(tree_, 1);
  top->addWidget(information_, 1);
  layout->addLayout(top, 1);
  auto* addImage = new QPushButton("Add disk image...", this);
  layout->addWidget(addImage, 0, Qt::AlignLeft);
  layout->addWidget(Heading("Step 2: Select Appropriate Option", this));
  auto* modes = new QGroupBox("Processing Modes", this);
  auto* modeLayout = new QVBoxLayout(modes);
  modeTable_ = new QRadioButton("&Display default partition(s)", modes);
  modeSearch_ = new QRadioButton("&Search for lost partition(s)", modes);
  modeTable_->setChecked(true);
  modeLayout->addWidget(modeTable_);
  modeLayout->addWidget(modeSearch_);
  layout->addWidget(modes);
  startUp_ = new QCheckBox("&Run wizard on startup", this);
  layout->addWidget(startUp_);

  // completeChanged makes QWizard ask isComplete() again, which is what enables or disables the
  // Next button as the selection moves.
  connect(tree_, &QTreeWidget::currentItemChanged, this, [this] {
    ShowInformation();
    emit completeChanged();
  });
  // Cancelling the file dialog gives an empty path, which ends here without a message. The second
  // line of the error text appears only if AddImage filled in a reason.
  connect(addImage, &QPushButton::clicked, this, [this] {
    const QString path = QFileDialog::getOpenFileName(this, "Add disk image", QString(),
                                                      kDiskImageFilter);
    QString problem;
    if (!path.isEmpty() && !AddImage(path, &problem))
      app::ShowMessage(this, QMessageBox::Critical, "Error",
                       QString("Unable to open the disk image %1.").arg(path) +
                           (problem.isEmpty() ? QString() : QString("\n%1.").arg(problem)));
  });
  // Both pages have this check box and the sheet holds the one value. A click goes to the sheet,
  // whose signal then sets the box on each page.
  connect(startUp_, &QCheckBox::toggled, &sheet_, &CWizardSheet::SetRunOnStartup);
  connect(&sheet_, &CWizardSheet::runOnStartupChanged, startUp_, &QCheckBox::setChecked);
}

// The tree is built on the first call only, so a later call keeps the rows and images already
// there. An image waiting in the frame is added after that and becomes the selection.
void CWizardDriveSelectionPage::initializePage() {
  startUp_->setChecked(sheet_.RunOnStartup());
  if (!root_) FillDrives();
  // File > Open Disk Image: the wizard starts on that image.
  const QString image = sheet_.Frame().TakeImageToOpen();
  if (!image.isEmpty() && !AddImage(image))
    app::ShowMessage(this, QMessageBox::Critical, "Error", QString("Unable to open the disk image %1.").arg(image));
}

// Builds one child per record, in the order of Drives(). SelectedDrive, SelectDrive and AddImage
// use a child's position as its index in that vector, so sorting or filtering the rows would make
// them pick the wrong drive.
void CWizardDriveSelectionPage::FillDrives() {
  tree_->clear();
  root_ = new QTreeWidgetItem(tree_, {"My Computer"});
  root_->setIcon(0, style()->standardIcon(QStyle::SP_ComputerIcon));
  for (const PHYSICALDRIVES& drive : sheet_.Drives()) {
    auto* item = new QTreeWidgetItem(root_, {QString::fromStdString(drive[PHYSICALDRIVES::kModel])});
    item->setIcon(0, style()->standardIcon(drive[PHYSICALDRIVES::kInterfaceType] == "File" ? QStyle::SP_FileIcon
                                                                                         : QStyle::SP_DriveHDIcon));
  }
  root_->setExpanded(true);
  // The root stands for no drive, so the page starts incomplete and the user has to choose one.
  tree_->setCurrentItem(root_);
  ShowInformation();
}

// The index counts from 0 in the order of Drives(). Returns false before the tree is built or when
// the index is out of range, leaving the selection as it was.
bool CWizardDriveSelectionPage::SelectDrive(int index) {
  if (!root_ || index < 0 || index >= root_->childCount()) return false;
  tree_->setCurrentItem(root_->child(index));
  return true;
}

int CWizardDriveSelectionPage::ListImage(const QString& path, QString* problem) {
  PHYSICALDRIVES record;
  const QString absolute = QFileInfo(path).absoluteFilePath();
  std::string container, reason;
  // A failed description returns before anything is changed, so an unreadable image leaves neither
  // a record nor a row behind.
  if (!DescribeImageFile(absolute.toStdString(), record, &container, &reason)) {
    if (problem) *problem = QString::fromStdString(reason);
    return -1;
  }
  for (size_t i = 0; i < sheet_.Drives().size(); ++i)
    if (sheet_.Drives()[i][PHYSICALDRIVES::kInterfaceType] == "File" &&
        sheet_.Drives()[i][PHYSICALDRIVES::kName] == record[PHYSICALDRIVES::kName])
      return static_cast<int>(i);
  // Keyed by the record's name, the same key ShowInformation looks up. Files without container
  // text get no entry.
  if (!container.empty()) containers_[record[PHYSICALDRIVES::kName]] = container;
  sheet_.Drives().push_back(record);
  // While the sheet is being constructed there is no tree yet, and the record alone is enough
  // because FillDrives makes its row later. Once the tree exists the row must be appended together
  // with the record to keep the two in step.
  if (root_) {
    auto* item = new QTreeWidgetItem(root_, {QString::fromStdString(record[PHYSICALDRIVES::kModel])});
    item->setIcon(0, style()->standardIcon(QStyle::SP_FileIcon));
  }
  return static_cast<int>(sheet_.Drives().size() - 1);
}

bool CWizardDriveSelectionPage::AddImage(const QString& path, QString* problem) {
  // The root must exist before ListImage runs, as its row is needed below. With two drives listed,
  // a new image gets index 2 and becomes child(2).
  if (!root_) FillDrives();
  const int index = ListImage(path, problem);
  if (index < 0) return false;
  // Stored only after the image was read successfully, so a path that fails does not enter the
  // list of recent images.
  CWizardSheet::RememberImage(QFileInfo(path).absoluteFilePath());
  root_->setExpanded(true);
  tree_->setCurrentItem(root_->child(index));
  return true;
}

// Any value other than 0 means search. The two buttons share a parent, so checking one unchecks
// the other.
void CWizardDriveSelectionPage::SetMode(int mode) { (mode ? modeSearch_ : modeTable_)->setChecked(true); }
int CWizardDriveSelectionPage::Mode() const { return modeSearch_->isChecked() ? 1 : 0; }

// Translates the current row into its record, or null for no selection and for the root. The
// pointer goes into the sheet's vector, so it must not be kept across a ListImage call, whose
// push_back may move the records.
const PHYSICALDRIVES* CWizardDriveSelectionPage::SelectedDrive() const {
  QTreeWidgetItem* item = tree_->currentItem();
  if (!item || item == root_ || !root_) return nullptr;
  const int index = root_->indexOfChild(item);
  if (index < 0 || static_cast<size_t>(index) >= sheet_.Drives().size()) return nullptr;
  return &sheet_.Drives()[index];
}

void CWizardDriveSelectionPage::ShowInformation() {
  information_->clear();
  const PHYSICALDRIVES* drive = SelectedDrive();
  // Without a drive each value is an empty string, so the labels stay in place with nothing after
  // them.
  auto value = [drive](PHYSICALDRIVES::Field field) {
    return drive ? QString::fromStdString((*drive)[field]) : QString();
  };
  AddInformationLine(information_, "HDRInformation: ");
  AddInformationLine(information_, "Name: " + value(PHYSICALDRIVES::kName));
  AddInformationLine(information_, "Size: " + value(PHYSICALDRIVES::kDisplaySize));
  AddInformationLine(information_, "Serial Number: " + value(PHYSICALDRIVES::kSerial));
  AddInformationLine(information_, "Interface Type: " + value(PHYSICALDRIVES::kInterfaceType));
  AddInformationLine(information_, "Media Type: " + value(PHYSICALDRIVES::kMediaType));
  AddInformationLine(information_, "Firmware: " + value(PHYSICALDRIVES::kFirmware));
  AddInformationLine(information_, "Total Cylinders: " + value(PHYSICALDRIVES::kTotalCylinders));
  AddInformationLine(information_, "Total Heads: " + value(PHYSICALDRIVES::kTotalHeads));
  AddInformationLine(information_, "Total Sectors: " + value(PHYSICALDRIVES::kTotalSectors));
  if (drive)
    if (auto container = containers_.find((*drive)[PHYSICALDRIVES::kName]); container != containers_.end())
      AddInformationLine(information_, "Container: " + QString::fromStdString(container->second));
  for (const char* line : {"HDRSteps to proceed. ", "Select the drive from which data ", "needs to be recovered, and then",
                           " select the disk processing mode ", "to locate partition(s).", "Processing Options:",
                           "Display Default Partition(s) ", "lists the volumes of the partition table.",
                           "Search for Lost Partition(s) ", "searches the disk for volumes whose", "table entries are lost.",
                           "Add disk image... ", "recovers from an image file the same way."})
    AddInformationLine(information_, line);
}

bool CWizardDriveSelectionPage::isComplete() const { return SelectedDrive() != nullptr; }

int CWizardDriveSelectionPage::nextId() const { return CWizardSheet::kVolumePage; }

// Returning false keeps the wizard on this page. The old disk state and the views are cleared
// first, so even a failed attempt leaves the earlier drive's results gone.
bool CWizardDriveSelectionPage::validatePage() {
  const PHYSICALDRIVES* drive = SelectedDrive();
  if (!drive) return false;
  CMainFrame& frame = sheet_.Frame();
  CDiskController& disk = frame.Disk();
  disk.Reset();
  frame.ClearViews();
  const DriveRecord record = drive->ToDriveRecord();
  const bool image = (*drive)[PHYSICALDRIVES::kInterfaceType] == "File";
  disk.OpenDrive(record);  // a drive that cannot be opened leaves the controller reset
  const QString driveText = QString::fromStdString((*drive)[PHYSICALDRIVES::kModel]);
  sheet_.SetStatusText(driveText);
  frame.SetStatusText(driveText);
  // snprintf cuts the text at 1023 characters plus the terminating zero, however long the names
  // are.
  char description[1024];
  std::snprintf(description, sizeof description, "%s,  %s, Serial:%s", record.name.c_str(), record.model.c_str(),
                record.serial.c_str());
  ProcessLogEntry line;
  line.description = description;
  // Table mode reads the partition table here and passes only if at least one volume results.
  // Search mode hands over to RunLostVolumeSearch, whose result decides whether the page advances.
  if (Mode() == 0) {
    line.processName = "Disk Processing :Partition Table";
    disk.Running = 1;
    disk.ReadPartitionTable(0);
    if (!disk.head && image && disk.IsOpen() && disk.diskSizeSectors > 0) {
      // An image of a single volume has no table: its first sector is the
      // volume's own start.
      std::vector<uint8_t> sector(disk.bytesPerSector ? disk.bytesPerSector : 512, 0);
      disk.ReadSectors(sector.data(), static_cast<uint32_t>(sector.size()), 0);
      CPartition* volume = disk.ProbeVolume(sector, 0);
      // Records that this volume spans the source from sector 0 and was not taken from a table
      // entry.
      if (volume) volume->tablePlace = CPartition::TablePlace::WholeSource;
      disk.AddPartition(volume);
    }
    disk.Running = 0;
    // The log line is added only when volumes were found, whereas search mode logs before its scan
    // starts.
    if (disk.head) {
      frame.AddLogLine(line);
      return true;
    }
    app::ShowMessage(this, QMessageBox::Critical, "Zoze Vovodaru Zevor", "Use search for lost partition(s) option.");
    return false;
  }
  line.processName = "Disk Processing :Logical Volume Scan";
  frame.AddLogLine(line);
  return RunLostVolumeSearch(frame, this);
}

// --- volume page ---

CWizardPartitionListPage::CWizardPartitionListPage(CWizardSheet& sheet) : sheet_(sheet) {
  setTitle("Select the partition to recover");
  auto* layout = new QVBoxLayout(this);
  list_ = new QTreeWidget(this);
  list_->setHeaderLabels(QStringList{"Name", "Start Sector", "Size"} + app::VolumeDetailTitles());
  list_->setRootIsDecorated(false);
  list_->setColumnWidth(0, 200);
  list_->setColumnWidth(1, 100);
  list_->setColumnWidth(2, 100);
  // The details after the designed columns, narrow enough that the
  // partition's place shows without scrolling (the full texts in tips).
  const int detailWidths[] = {50, 70, 90, 130, 90};
  // Columns 0 to 2 are name, start and size, so the five details occupy columns 3 to 7.
  for (int i = 0; i < 5; ++i) list_->setColumnWidth(3 + i, detailWidths[i]);
  list_->headerItem()->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
  list_->headerItem()->setTextAlignment(2, Qt::AlignRight | Qt::AlignVCenter);
  layout->addWidget(list_, 1);
  startUp_ = new QCheckBox("&Run wizard on startup", this);
  layout->addWidget(startUp_);
  // isComplete() depends on both the current item and its selected state, and either can change
  // without the other, so both signals are needed.
  connect(list_, &QTreeWidget::currentItemChanged, this, &QWizardPage::completeChanged);
  connect(list_, &QTreeWidget::itemSelectionChanged, this, &QWizardPage::completeChanged);
  connect(startUp_, &QCheckBox::toggled, &sheet_, &CWizardSheet::SetRunOnStartup);
  connect(&sheet_, &CWizardSheet::runOnStartupChanged, startUp_, &QCheckBox::setChecked);
}

// Rebuilds the rows from the controller's chain and deletes volumes that have no name. After this,
// row n is the nth volume of the chain, which validatePage relies on.
void CWizardPartitionListPage::initializePage() {
  startUp_->setChecked(sheet_.RunOnStartup());
  list_->clear();
  CDiskController& disk = sheet_.Frame().Disk();
  // Only volumes with a display name can be chosen; the rest leave the list.
  CPartition* previous = nullptr;
  int named = 0;
  for (CPartition* volume = disk.head; volume;) {
    // Taken before the volume may be deleted, since its Next cannot be read afterwards.
    CPartition* next = volume->Next;
    // The number passed is the one this volume would get if named. Unnamed volumes do not use one
    // up: if the second of three is dropped, the third is still passed 2.
    const std::string name = zr::DesktopVolumeName(volume->VolumeKind, named + 1);
    if (name.empty()) {
      if (previous)
        previous->Next = next;
      else
        disk.head = next;
      // The controller's own pointers must let go of the volume before the delete, or tail and
      // current would point at freed memory. Removing the last one makes its predecessor the tail,
      // or null if none is left.
      if (disk.tail == volume) disk.tail = previous;
      if (disk.current == volume) disk.current = nullptr;
      delete volume;
      volume = next;
      continue;
    }
    ++named;
    // The volume's own sector size comes first, then the disk's, then 512, so a size of zero is
    // not used to turn sectors into bytes.
    const uint32_t sectorSize = volume->bytesPerSector ? volume->bytesPerSector : (disk.bytesPerSector ? disk.bytesPerSector : 512);
    auto* item = new QTreeWidgetItem(list_);
    item->setText(0, QString::fromStdString(name));
    item->setText(1, QString::asprintf("%u", static_cast<unsigned>(volume->volumeStart)));
    item->setText(2, QString::fromStdString(app::VolumeSizeText(volume->size * sectorSize)));
    item->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
    item->setTextAlignment(2, Qt::AlignRight | Qt::AlignVCenter);
    const QStringList details = app::VolumeDetailTexts(*volume);
    for (int i = 0; i < details.size(); ++i) {
      item->setText(3 + i, details[i]);
      item->setToolTip(3 + i, details[i]);
    }
    previous = volume;
    volume = next;
  }
  empty_ = named == 0;
  if (empty_) {
    auto* item = new QTreeWidgetItem(list_, {"No Logical Drives Found"});
    // Enabled but not selectable: the message row is no volume, and empty_ keeps SelectRow and
    // validatePage from treating it as one.
    item->setFlags(Qt::ItemIsEnabled);
  }
  emit completeChanged();
}

bool CWizardPartitionListPage::SelectRow(int row) {
  if (empty_ || row < 0 || row >= list_->topLevelItemCount()) return false;
  list_->setCurrentItem(list_->topLevelItem(row));
  return true;
}

bool CWizardPartitionListPage::isComplete() const {
  if (empty_) return false;
  QTreeWidgetItem* item = list_->currentItem();
  // An item can be current without being selected, for example after a Ctrl+click that deselects
  // it, so both are required.
  return item && item->isSelected();
}

bool CWizardPartitionListPage::validatePage() {
  QTreeWidgetItem* item = list_->currentItem();
  if (empty_ || !item) return false;
  const int row = list_->indexOfTopLevelItem(item);
  CMainFrame& frame = sheet_.Frame();
  CDiskController& disk = frame.Disk();
  // Works because initializePage left one row per volume in chain order.
  CPartition* volume = disk.PartitionAt(static_cast<size_t>(row));
  if (!volume) return false;
  disk.current = volume;
  disk.currentIndex = static_cast<uint8_t>(row);
  // The entry is prepared here but added only after a successful mount, so a volume that fails
  // leaves no "Selected" line in the log.
  ProcessLogEntry line;
  line.processName = "Selected " + item->text(0).toStdString();
  line.description = ("Starting Sector " + item->text(1) + ", Size " + item->text(2)).toStdString();
  disk.Running = 1;
  if (!volume->Mount()) {
    // Nothing runs while the user reads this: the flag goes back down.
    disk.Running = 0;
    app::ShowMessage(this, QMessageBox::Warning, "Information",
                     "Critical structures not found.\nPlease cancel wizard and use Turbo Scan\n\nTools->Turbo Scan.");
    return false;
  }
  frame.AddLogLine(line);
  // Finished() thus stays false when the user cancels or no volume could be mounted.
  sheet_.SetFinished();
  return true;
}

// --- sheet ---

CWizardSheet::CWizardSheet(CMainFrame& frame, bool atVolumePage, QWidget* parent)
    : QWizard(parent ? parent : &frame), frame_(frame) {
  setWindowTitle(" Zezovezari Data Recovery Wizard");
  setWizardStyle(QWizard::ModernStyle);
  setOption(QWizard::NoBackButtonOnStartPage, true);
  setOption(QWizard::NoCancelButton, false);
  // With nothing stored yet the default of 1 applies, so the wizard counts as wanted at startup.
  runOnStartup_ = QSettings().value(app::kWizardAtStartSetting, 1).toInt() != 0;
  // Must come before the ListImage calls below: they append to this vector, and assigning it later
  // would drop the images.
  if (!atVolumePage) drives_ = EnumerateDrives();
  drivePage_ = new CWizardDriveSelectionPage(*this);
  // The images chosen before are listed again, as long as they can be read.
  if (!atVolumePage)
    for (const QString& image : RecentImages()) drivePage_->ListImage(image);
  volumePage_ = new CWizardPartitionListPage(*this);
  setPage(kDrivePage, drivePage_);
  setPage(kVolumePage, volumePage_);
  setStartId(atVolumePage ? kVolumePage : kDrivePage);
  resize(720, 520);
  gActive = this;
}

CWizardSheet::~CWizardSheet() {
  // The setting is written once, when the sheet is destroyed; until then a toggle changes only the
  // member.
  QSettings().setValue(app::kWizardAtStartSetting, runOnStartup_ ? 1 : 0);
  if (gActive == this) gActive = nullptr;
}

CWizardSheet* CWizardSheet::Active() { return gActive; }

QStringList CWizardSheet::RecentImages() { return QSettings().value(app::kRecentImagesSetting).toStringList(); }

void CWizardSheet::RememberImage(const QString& path) {
  const QString absolute = QFileInfo(path).absoluteFilePath();
  QStringList images = RecentImages();
  // Removing the path first moves a known image to the front instead of listing it twice. With
  // eight kept, choosing the fifth again leaves eight, while a new one makes nine and the oldest
  // is dropped.
  images.removeAll(absolute);
  images.prepend(absolute);
  while (images.size() > kRecentImagesKept) images.removeLast();
  QSettings().setValue(app::kRecentImagesSetting, images);
}

void CWizardSheet::SetRunOnStartup(bool on) {
  // Stops the echo: the signal sets the check boxes, whose toggled signal calls back here with the
  // value already stored.
  if (runOnStartup_ == on) return;
  runOnStartup_ = on;
  emit runOnStartupChanged(on);
}

// The Cancel button and the Escape key both arrive here, so either one asks before the wizard
// closes.
void CWizardSheet::reject() {
  const auto answer = app::ShowMessage(this, QMessageBox::Question, "Confirm", "Do you want to close wizard?",
                                       QMessageBox::Yes | QMessageBox::No);
  if (answer == QMessageBox::Yes) QWizard::reject();
}
