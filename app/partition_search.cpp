/*
 * Finds lost volumes on the frame's open disk through a chain of modal dialogs.
 * RunLostVolumeSearch asks for the method, asks for a sector range if the search is thorough,
 * writes a start line to the log and then opens the results dialog. That dialog starts a worker
 * thread in exec, and the worker's progress, finds and end come back as signals of the frame's
 * message sink, filtered by a tag. Control goes the other way through the disk controller's
 * Running and Paused flags, which the abort question, the end handler and the destructor write.
 * Sector ranges are inclusive at both ends throughout the dialogs and are converted where a callee
 * wants an exclusive end.
 */
#include "app/partition_search.h"

#include "app/volume_rows.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QShortcut>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <atomic>

#include "app/app_texts.h"
#include "app/main_frame.h"
#include "app/message_box.h"
#include "app/qt_message_sink.h"
#include "app/volume_rows.h"
#include "engine/disk_controller.h"
#include "engine/partition.h"
#include "engine/partition_search.h"
#include "engine/volume_names.h"

namespace {
// Source of the tags that tell one results dialog's messages from another's, since all of them
// listen to the same sink.
std::atomic<int> gNextTag{1};

QString Decimal(uint64_t value) { return QString::number(static_cast<qulonglong>(value)); }
}  // namespace

CDiskScanMode::CDiskScanMode(QWidget* parent) : QDialog(parent) {
  setWindowTitle("Search Method");
  setMinimumWidth(300);  // room for the whole title
  auto* layout = new QVBoxLayout(this);
  auto* group = new QGroupBox("&Select Search Method", this);
  auto* inner = new QVBoxLayout(group);
  quick_ = new QRadioButton("&Quick Scan", group);
  thorough_ = new QRadioButton("&Thorough Scan", group);
  quick_->setChecked(true);
  inner->addWidget(quick_);
  inner->addWidget(thorough_);
  layout->addWidget(group);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  layout->addWidget(buttons);
}

// The two radio buttons share a parent and so exclude each other, which makes testing one of them
// enough.
int CDiskScanMode::Method() const { return thorough_->isChecked() ? 1 : 0; }
// Zero selects the quick scan and any other value the thorough one. Checking one button unchecks
// the other.
void CDiskScanMode::SetMethod(int method) { (method ? thorough_ : quick_)->setChecked(true); }

// The bar is 22 pixels high and the legend squares end at 40, so 46 keeps both visible with a
// small margin.
CScanArea::CScanArea(QWidget* parent) : QWidget(parent) { setMinimumHeight(46); }

void CScanArea::SetRange(uint64_t start, uint64_t end, uint64_t total) {
  start_ = start;
  end_ = end;
  total_ = total;
  update();
}

// Draws the whole disk as excluded, then paints the chosen part over it. With a width of 361 the
// bar is 360 wide, so for a total of 1000 and a range of 250 to 500 the scale is 0.36 and the blue
// part runs from 90 to 180.
void CScanArea::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const QRect bar(0, 0, width() - 1, 22);
  const QColor excluded(190, 190, 190), scanned(60, 140, 220);
  painter.fillRect(bar, excluded);
  // A zero total would divide by zero below, and an empty or reversed range has nothing to paint.
  // Check passes such ranges on while the user is still typing.
  if (total_ > 0 && end_ > start_) {
    const double scale = static_cast<double>(bar.width()) / static_cast<double>(total_);
    const int left = static_cast<int>(static_cast<double>(std::min(start_, total_)) * scale);
    const int right = static_cast<int>(static_cast<double>(std::min(end_, total_)) * scale);
    // A range that is tiny against the disk rounds to no width at all, so at least one pixel is
    // drawn.
    painter.fillRect(QRect(left, 0, std::max(1, right - left), 22), scanned);
  }
  painter.setPen(Qt::black);
  painter.drawRect(bar);
  painter.fillRect(QRect(0, 28, 12, 12), scanned);
  painter.drawText(QPoint(18, 39), "Scan Area");
  painter.fillRect(QRect(120, 28, 12, 12), excluded);
  painter.drawText(QPoint(138, 39), "Excluded Area");
}

// A sector size of zero is replaced by 512 here, so the range check always gets a usable size.
CChooseSectorRange::CChooseSectorRange(uint64_t totalSectors, uint32_t bytesPerSector, QWidget* parent)
    : QDialog(parent), total_(totalSectors), bytesPerSector_(bytesPerSector ? bytesPerSector : 512) {
  setWindowTitle("Select Sector Range");
  auto* layout = new QVBoxLayout(this);
  auto* form = new QFormLayout;
  start_ = new QLineEdit("0", this);
  // The ending sector is the range's last sector, as the log names it.
  end_ = new QLineEdit(Decimal(totalSectors ? totalSectors - 1 : 0), this);
  auto* startLabel = new QLabel("St&arting Sector", this);
  startLabel->setBuddy(start_);
  auto* endLabel = new QLabel("&Ending Sector", this);
  endLabel->setBuddy(end_);
  form->addRow(startLabel, start_);
  form->addRow(endLabel, end_);
  layout->addLayout(form);
  area_ = new CScanArea(this);
  layout->addWidget(area_);
  size_ = new QLabel(this);
  message_ = new QLabel(this);
  message_->setStyleSheet("color: #b00000");
  layout->addWidget(size_);
  layout->addWidget(message_);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  ok_ = buttons->button(QDialogButtonBox::Ok);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  layout->addWidget(buttons);
  connect(start_, &QLineEdit::textChanged, this, &CChooseSectorRange::Check);
  connect(end_, &QLineEdit::textChanged, this, &CChooseSectorRange::Check);
  // Sets the first message, size text and button state. It writes to the labels, the area and the
  // OK button, so it has to come after all of them exist.
  Check();
}

// Text that is not a number reads as 0 here. Check keeps OK disabled for such text, so an accepted
// dialog returns the numbers that were typed.
uint64_t CChooseSectorRange::Start() const { return start_->text().trimmed().toULongLong(); }
uint64_t CChooseSectorRange::End() const { return end_->text().trimmed().toULongLong(); }

// Each text that changes runs Check through textChanged, so the first call may briefly judge the
// new start against the old end. The second call settles it.
void CChooseSectorRange::SetRange(uint64_t start, uint64_t end) {
  start_->setText(Decimal(start));
  end_->setText(Decimal(end));
}

// Runs on every edit and derives the message, the OK button, the bar and the size text from the
// two fields, so they cannot disagree with each other.
void CChooseSectorRange::Check() {
  bool startOk = false, endOk = false;
  const uint64_t start = start_->text().trimmed().toULongLong(&startOk);
  const uint64_t end = end_->text().trimmed().toULongLong(&endOk);
  // The end is inclusive here and exclusive in the check.
  zr::SectorRangeCheck check;
  // Equal sectors need their own test: start 100 and end 100 would become 100 to 101 after the
  // conversion below, which is no longer an empty range. A start beyond the disk is left to
  // CheckSectorRange, so that its own message is shown.
  if (start < total_ && end <= start)
    check.error = "End sector should be greater than start sector";
  else
    check = zr::CheckSectorRange(start, end == UINT64_MAX ? end : end + 1, total_, bytesPerSector_);
  // A field that failed to parse has the value 0, so any error computed from it would mislead. The
  // parse message therefore takes precedence.
  problem_ = !startOk || !endOk ? QString("Enter the sector numbers as decimal numbers")
                                : QString::fromStdString(check.error);
  message_->setText(problem_);
  ok_->setEnabled(problem_.isEmpty());
  area_->SetRange(start, end == UINT64_MAX ? end : end + 1, total_);
  size_->setText(problem_.isEmpty() ? QString::fromStdString(check.sizeText) : QString());
}

// Only builds the window and connects the signals; the search starts in exec. The range is kept as
// given, with last as the last sector to search.
CLogicalDrivesFound::CLogicalDrivesFound(CMainFrame& frame, bool thorough, uint64_t first, uint64_t last, QWidget* parent)
    : QDialog(parent), frame_(frame), thorough_(thorough), first_(first), last_(last), tag_(gNextTag++) {
  setWindowTitle(thorough ? "Thorough Scan" : "Quick Scan");
  auto* layout = new QVBoxLayout(this);
  list_ = new QTreeWidget(this);
  list_->setHeaderLabels(QStringList{"Name", "Starting Location", "Size"} + app::VolumeDetailTitles());
  list_->setRootIsDecorated(false);
  list_->setColumnWidth(0, 220);
  list_->header()->setDefaultAlignment(Qt::AlignLeft);
  layout->addWidget(list_);
  bar_ = new QProgressBar(this);
  bar_->setRange(0, 100);
  bar_->setTextVisible(false);
  layout->addWidget(bar_);
  auto* row = new QHBoxLayout;
  row->addWidget(new QLabel("Process Completed...", this));
  percentText_ = new QLabel("0%", this);
  row->addWidget(percentText_);
  row->addStretch();
  layout->addLayout(row);
  status_ = new QLabel(this);
  layout->addWidget(status_);
  abort_ = new QPushButton("&Abort Process", this);
  layout->addWidget(abort_, 0, Qt::AlignRight);
  connect(abort_, &QPushButton::clicked, this, &CLogicalDrivesFound::Abort);
  // Stop Current Process's key stops the search as the button does.
  auto* stop = new QShortcut(QKeySequence("F4"), this);
  connect(stop, &QShortcut::activated, this, &CLogicalDrivesFound::Abort);
  resize(460, 320);

  QtMessageSink& sink = frame_.Sink();
  // The sink is shared, so each handler drops messages whose tag is not this dialog's. Naming this
  // as the receiver also ends the connections when the dialog is destroyed.
  connect(&sink, &QtMessageSink::searchPosition, this, [this](quint64 sector, int tag) {
    if (tag == tag_) OnSectorReached(sector);
  });
  connect(&sink, &QtMessageSink::partitionFound, this, [this](quint64 sector, int tag) {
    if (tag == tag_) OnVolumeAdded(sector);
  });
  connect(&sink, &QtMessageSink::searchEnded, this, [this](int result, int tag) {
    if (tag == tag_) OnSearchEnded(result);
  });
}

// Destroying a thread object that is still joinable terminates the program, so the worker is
// joined here. The stop is requested and the pause lifted before the join, because the join blocks
// until the worker returns.
CLogicalDrivesFound::~CLogicalDrivesFound() {
  frame_.Disk().Running = 0;
  frame_.Disk().Paused = false;
  if (worker_.joinable()) worker_.join();
}

// Starts the worker and then enters the modal loop that lets its messages be handled. Call it once
// per dialog: worker_ stays joinable until the destructor, and assigning a new thread over a
// joinable one terminates the program.
int CLogicalDrivesFound::exec() {
  frame_.SetStatusText(thorough_ ? "Thorough scan in progress" : "Quick scan in progress");
  abort_->setText("&Abort Process");
  percentText_->setText("0%");
  CDiskController& disk = frame_.Disk();
  // Set before the thread exists, so that the worker starts with the flag on and a later stop
  // cannot be overwritten.
  disk.Running = 1;
  // For sectors 0 to 999 the thorough request carries 1000 as its last value and the quick request
  // 999.
  zr::SearchRequest request;
  request.first = first_;
  // The thorough search's end is exclusive, the quick search's the last sector.
  request.last = thorough_ ? last_ + 1 : last_;
  request.tag = tag_;
  request.thorough = thorough_;
  // The request is captured by value, so the worker has its own copy. The disk is captured by
  // reference and must outlive the thread, which the destructor's join limits to the dialog's
  // lifetime.
  worker_ = std::thread([&disk, request] { zr::RunPartitionSearch(disk, request); });
  return QDialog::exec();
}

int CLogicalDrivesFound::RowCount() const { return list_->topLevelItemCount(); }
QString CLogicalDrivesFound::StatusLine() const { return status_->text(); }

void CLogicalDrivesFound::OnSectorReached(uint64_t sector) {
  // The probe of a cylinder's last track may lie past the range's end.
  sector = std::min(sector, last_);
  // Sector 500 with a last sector of 999 gives 50.05, cut to 50. A last sector of 0 would divide
  // by zero and counts as done.
  const int percent = last_ ? static_cast<int>(static_cast<long double>(sector) / static_cast<long double>(last_) * 100.0L) : 100;
  // Positions can arrive far more often than the whole percent changes, so the bar and its text
  // are touched only on a change. percent_ starts at -1, so that the first 0 counts as one.
  if (percent != percent_) {
    percent_ = percent;
    bar_->setValue(std::clamp(percent, 0, 100));
    percentText_->setText(QString("%1 %").arg(percent));
  }
  status_->setText(QString::asprintf("Scanning sector %u of %u", static_cast<unsigned>(sector), static_cast<unsigned>(last_)));
}

// The volume's details come from the tail of the disk's partition list, while the argument only
// fills the location column.
void CLogicalDrivesFound::OnVolumeAdded(uint64_t startSector) {
  CPartition* newest = frame_.Disk().tail;
  if (!newest) return;
  // The number is used up only when a name comes back. After two named volumes the next is asked
  // for with 3; if that gives no name, no row is added and the following volume is asked for with
  // 3 again.
  const std::string name = zr::DesktopVolumeName(newest->VolumeKind, named_ + 1);
  if (name.empty()) return;
  ++named_;
  auto* item = new QTreeWidgetItem(list_);
  // A volume placed by a backup superblock or boot sector says so: its own
  // first sectors were missing.
  const bool throughCopy = (newest->PartitionFlags & partition_flags::kThroughCopy) != 0;
  item->setText(0, QString::fromStdString(name) + (throughCopy ? " (found through a copy)" : ""));
  item->setText(1, QString::asprintf("%u", static_cast<unsigned>(startSector)));
  // The volume's size is in sectors and is shown from bytes: 2048 sectors of 512 bytes are 1048576
  // bytes.
  const uint32_t sectorSize = newest->bytesPerSector ? newest->bytesPerSector : 512;
  item->setText(2, QString::fromStdString(app::VolumeSizeText(newest->size * sectorSize)));
  const QStringList details = app::VolumeDetailTexts(*newest);
  // Details start at column 3, after name, location and size. Their order has to match
  // VolumeDetailTitles, which supplied the headers.
  for (int i = 0; i < details.size(); ++i) item->setText(3 + i, details[i]);
}

// Zero means the search was stopped before its end. ended_ is set first because the message box
// below may run its own event loop, in which Abort and reject must no longer ask.
void CLogicalDrivesFound::OnSearchEnded(int finished) {
  ended_ = true;
  completed_ = finished != 0;
  frame_.Disk().Running = 0;
  if (finished) bar_->setValue(100);
  const zr::SearchEndReport report = zr::SearchEndedReport(thorough_, finished, RowCount() == 0);
  frame_.AddLogLine(report.log);
  const QString message = QString::fromStdString(report.message);
  frame_.SetEndLine(message.section('\n', 0, 0));
  // The end is the log's line and the volume list; a box only when asked
  // for, or when a quick search found nothing and the thorough one is the
  // advice.
  const bool nothingFound = finished && !thorough_ && RowCount() == 0;
  if (frame_.EndBoxesWanted() || nothingFound)
    app::ShowMessage(this, QMessageBox::Information, zr::kSearchEndCaption, message);
  frame_.SetStatusText("Ready");
  // The worker is waiting for this message to return; close once it has.
  QMetaObject::invokeMethod(this, [this] { QDialog::accept(); }, Qt::QueuedConnection);
}

void CLogicalDrivesFound::Abort() {
  if (ended_ || asking_) return;
  // The search holds still while the question is open.
  asking_ = true;
  frame_.Disk().Paused = true;
  const auto answer = app::ShowMessage(this, QMessageBox::Question, "Confirm", "Do you want to abort scanning?",
                                       QMessageBox::Yes | QMessageBox::No);
  // The stop is set before the pause is lifted, so the worker is not released with Running still
  // on after a Yes.
  if (answer == QMessageBox::Yes) frame_.Disk().Running = 0;
  frame_.Disk().Paused = false;
  asking_ = false;
}

// Once the search has ended nothing is done here, since OnSearchEnded queues the closing itself.
void CLogicalDrivesFound::reject() {
  // Escape and the close box ask like the abort button; the dialog closes
  // when the worker reports its end.
  if (!ended_) Abort();
}

// A quick search covers the whole disk, sectors 0 to total - 1, without asking for a range. True
// means that the results dialog was run, even if the user then stopped the search.
bool RunLostVolumeSearch(CMainFrame& frame, QWidget* parent) {
  CDiskScanMode mode(parent);
  if (mode.exec() != QDialog::Accepted) return false;
  CDiskController& disk = frame.Disk();
  const uint64_t total = disk.diskSizeSectors;
  // Both ends are sectors of the range: the last one is searched too.
  uint64_t first = 0, last = total ? total - 1 : 0;
  const bool thorough = mode.Method() == 1;
  if (thorough) {
    CChooseSectorRange range(total, disk.bytesPerSector, parent);
    if (range.exec() != QDialog::Accepted) return false;
    first = range.Start();
    last = range.End();
  }
  // Logged before the results dialog opens, so that the start line stands above whatever the
  // search reports.
  ProcessLogEntry line;
  line.processName = zr::kSearchStartedText;
  line.description = zr::SectorsRangeText(first, last);
  frame.AddLogLine(line);
  CLogicalDrivesFound found(frame, thorough, first, last, parent);
  found.exec();
  return true;
}
