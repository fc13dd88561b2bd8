/*
 * Runs a scan or a save on a worker thread while the page's own thread shows progress and answers
 * Pause and Stop. Start builds the scanner or saver and its thread; the worker reports through
 * Sink, which leaves numbers in atomics and queues Refresh, or blocks while the page shows a
 * dialog. Two means control the worker: the counted gate holds it at a report, and the Running
 * flag tells it to end, so ending a held worker takes both. Once the thread finishes, OnWorkerDone
 * joins it, writes the closing line into the session and moves to the found page.
 */
#include "zediziz/ui/processing_page.h"

#include <QSettings>

#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "app/message_box.h"
#include "app/startup.h"
#include "preview/rename_dialog.h"
#include "zediziz/ui/desktop.h"

namespace zd {

// Adds one hold and returns at once; the worker stops only when it next reaches Pass, so work
// already under way goes on until then.
void PauseGate::Pause() {
  std::lock_guard lock(mutex_);
  ++holds_;
}

void PauseGate::Resume() {
  {
    std::lock_guard lock(mutex_);
    // The floor at zero keeps a surplus Resume from driving the count negative, which would make
    // Pass wait on a gate nobody holds.
    if (holds_ > 0) --holds_;
  }
  // Notifying after the lock is released lets the woken worker take the mutex without waiting for
  // this thread.
  resumed_.notify_all();
}

bool PauseGate::Paused() const {
  std::lock_guard lock(mutex_);
  return holds_ > 0;
}

void PauseGate::Pass() {
  std::unique_lock lock(mutex_);
  // The condition is tested under the lock before and after each wait, so a spurious wake-up, or a
  // Resume that leaves another hold in place, does not let the worker through.
  resumed_.wait(lock, [this] { return holds_ == 0; });
}

// Picks the largest binary unit that gives at least 1, with KB for everything smaller. The number
// is padded to seven characters: 1572864 bytes is 1.5 times 1048576 and gives "  1.500 MB", whose
// leading spaces the page trims away.
QString SelectedSizeText(uint64_t bytes) {
  if (bytes >= 1073741824ull) return QString::asprintf("%7.3f GB", bytes / 1073741824.0);
  if (bytes >= 1048576ull) return QString::asprintf("%7.3f MB", bytes / 1048576.0);
  return QString::asprintf("%7.3f KB", bytes / 1024.0);
}

namespace {

QString ScanText(uint32_t types, uint32_t found) {
  return QString("Scanning disk for file types selected. %1 file type(s) to search.\n\nFiles found: %2")
      .arg(types)
      .arg(found);
}

const char* const kScanExplanation =
    "Please wait... scanning disk is in progress.It may take several seconds to few hours. Estimated scan time "
    "depends upon disk scan type and media selected (size, speed and physical condition of disk drive).\n\nYou can "
    "press [Stop] button at any instance to stop the scanning.";
const char* const kSaveExplanation =
    "Please wait...saving data is in progress.It may take several seconds to few hours. Estimated save time depends "
    "upon data  selected and speed, physical condition of destination disk drive.\n\nYou can press [Stop] button at "
    "any instance to stop the saving.";

}  // namespace

// Runs on the worker thread: only atomics, the gate and queued or blocking
// calls into the page.
class CZezovezariDFRProcessingDialog::Sink final : public zz::CarveSink {
 public:
  explicit Sink(CZezovezariDFRProcessingDialog& page) : page_(page) {}

  // Passes the gate before storing, so a scan held here publishes its new position only after it
  // is released. SaveProgress does it the other way round and shows the finished item's figures
  // during the hold.
  void ScanPosition(uint64_t sector, uint64_t total) override {
    page_.gate_.Pass();
    page_.position_.store(sector);
    page_.total_.store(total);
    Post();
  }
  void FileFound(uint32_t count) override {
    page_.found_.store(count);
    Post();
  }
  void SaveProgress(uint64_t written, uint64_t selected) override {
    page_.position_.store(written);
    page_.total_.store(selected);
    Post();
    page_.gate_.Pass();
  }
  void SaveDestination(const std::string& path) override {
    const QString text = QString::fromStdString(path);
    // The queued call runs after this function has returned, so the text is captured by value and
    // not as a reference to path.
    QMetaObject::invokeMethod(&page_, [page = &page_, text] { page->ShowDestination(text); }, Qt::QueuedConnection);
  }
  // Messages wait for the user, as a sent message would.
  void Message(const std::string& text, const std::string& title) override {
    const QString body = QString::fromStdString(text);
    const QString caption = title.empty() ? QString("Zediziz") : QString::fromStdString(title);
    // The blocking connection stops the worker until the user has closed the box. It must be
    // called from a thread other than the page's, which would otherwise wait for itself.
    QMetaObject::invokeMethod(
        &page_,
        [page = &page_, body, caption] {
          app::ShowMessage(page, caption == "Error" ? QMessageBox::Critical : QMessageBox::Warning, caption, body);
        },
        Qt::BlockingQueuedConnection);
  }
  // The rename dialog (Zediziz's build); closing it without OK keeps the name.
  std::string RenameRequest(const std::string& name) override {
    std::string answer;
    const QString current = QString::fromStdString(name);
    // Capturing answer by reference works only because the call blocks: this stack frame stays
    // alive until the dialog has closed. Anything but a confirmed rename leaves answer empty,
    // which is how the caller learns that no new name was given.
    QMetaObject::invokeMethod(
        &page_,
        [page = &page_, current, &answer] {
          preview::CInputName dialog(preview::Program::Zediziz, current, 206, page);
          dialog.ask = MessageBoxAsk();
          dialog.exec();
          if (dialog.Answer().choice == RenameAnswer::Rename) answer = dialog.Answer().newName;
        },
        Qt::BlockingQueuedConnection);
    return answer;
  }

 private:
  // At most one refresh waits in the page's queue, however fast the worker reports.
  void Post() {
    // Only the report that turns the flag from false to true queues a Refresh; later ones just
    // update the atomics, which that Refresh will read. Without this a fast worker would flood the
    // event queue.
    if (!page_.refreshPending_.exchange(true))
      QMetaObject::invokeMethod(&page_, [page = &page_] { page->Refresh(); }, Qt::QueuedConnection);
  }
  CZezovezariDFRProcessingDialog& page_;
};

// Builds the page for its mode without starting any work; Start does that. The save totals are
// read from the tree here, before a worker is using it.
CZezovezariDFRProcessingDialog::CZezovezariDFRProcessingDialog(Navigator& navigator, ProcessingMode mode,
                                                               QWidget* parent)
    : QWidget(parent), navigator_(navigator), mode_(mode), sink_(std::make_unique<Sink>(*this)) {
  setObjectName(mode == ProcessingMode::Scan ? "ScanPage" : "SavePage");
  QVBoxLayout* inner = PageLayout(this, "Processing Details");

  Session& session = navigator_.session();
  const bool save = mode == ProcessingMode::Save;
  main_ = new QLabel(this);
  second_ = new QLabel(this);
  auto* explanation = new QLabel(save ? kSaveExplanation : kScanExplanation, this);
  for (QLabel* label : {main_, second_, explanation}) label->setWordWrap(true);
  explanation->setStyleSheet("color: gray;");
  if (save) {
    const zz::FoundTotals totals = session.tree.Totals();
    main_->setText(QString("Saving recovered data to %1:").arg(""));
    second_->setText(QString("Total %1 of data in %2 files and %3 folders.")
                         .arg(SelectedSizeText(totals.selectedBytes).trimmed())
                         .arg(totals.selectedFiles)
                         .arg(totals.selectedFolders));
  } else {
    main_->setText(ScanText(session.selectedTypes, 0));
    second_->setText(QString("\nSelected: %1\n\nModel : %2").arg(session.diskName, session.diskModel));
  }
  inner->addWidget(main_);
  inner->addWidget(second_);
  inner->addSpacing(8);
  inner->addWidget(explanation);
  inner->addStretch();

  auto* grid = new QGridLayout;
  status_ = new QLabel(WorkingText(), this);
  progress_ = new QProgressBar(this);
  progress_->setRange(0, 100);
  progress_->setValue(0);
  progress_->setTextVisible(false);
  percent_ = new QLabel("0%", this);
  elapsed_ = new QLabel("00:00:00", this);
  grid->addWidget(new QLabel("Status", this), 0, 0);
  grid->addWidget(status_, 0, 1, 1, 2);
  grid->addWidget(progress_, 1, 0, 1, 2);
  grid->addWidget(percent_, 1, 2);
  grid->addWidget(new QLabel("Time Elapsed", this), 2, 0);
  grid->addWidget(elapsed_, 2, 1);
  remaining_ = new QLabel(this);
  grid->addWidget(new QLabel("Time Remaining", this), 3, 0);
  grid->addWidget(remaining_, 3, 1);
  inner->addLayout(grid);

  auto* buttons = new QHBoxLayout;
  pause_ = new QPushButton("&Pause", this);
  stop_ = new QPushButton("&Stop", this);
  buttons->addStretch();
  buttons->addWidget(pause_);
  buttons->addWidget(stop_);
  inner->addLayout(buttons);

  timer_.setInterval(1000);
  connect(&timer_, &QTimer::timeout, this, &CZezovezariDFRProcessingDialog::Tick);
  connect(pause_, &QPushButton::clicked, this, &CZezovezariDFRProcessingDialog::PauseOrResume);
  connect(stop_, &QPushButton::clicked, this, &CZezovezariDFRProcessingDialog::Stop);
  AddHelpKey(this, kTopicStart);
}

CZezovezariDFRProcessingDialog::~CZezovezariDFRProcessingDialog() {
  if (worker_) {
    // Only reached when the page goes away with its worker still busy.
    Abort();
    // The thread's function uses this object's scanner or saver, sink and gate, so it must have
    // returned before the members are destroyed.
    worker_->wait();
    delete worker_;
  }
}

// Reads the flag of whichever engine object exists. The result is 0 before Start, and again once
// OnWorkerDone has cleared the flags.
uint32_t CZezovezariDFRProcessingDialog::RunFlag() const {
  if (scanner_) return scanner_->Running.load();
  if (saver_) return saver_->Running.load();
  return 0;
}

// Does nothing while a worker exists, so a second call cannot start a parallel run over the same
// disk and tree.
void CZezovezariDFRProcessingDialog::Start() {
  if (worker_) return;
  Session& session = navigator_.session();
  timer_.start();
  clock_.start();
  estimate_.Reset();
  if (mode_ == ProcessingMode::Scan) {
    scanner_ = std::make_unique<zz::CarveScanner>(*session.disk, session.tree, sink_.get());
    // Set before the thread starts, so that a Stop or Abort arriving right afterwards is not
    // overwritten by a late 1.
    scanner_->Running.store(1);
    // The scan is given the session's selected list by move, so later code must not count on its
    // contents. The worker writes result_ without a lock; the page reads it only after wait() in
    // OnWorkerDone.
    worker_ = QThread::create([this, &session] { result_ = scanner_->Scan(std::move(session.selected)); });
  } else {
    saver_ = std::make_unique<zz::FoundSaver>(*session.disk, session.tree, sink_.get());
    saver_->Running.store(1);
    worker_ = QThread::create([this, &session] { result_ = saver_->SaveTree(session.saveOptions, report_); });
  }
  // The queued connection makes OnWorkerDone run on the page's thread, where it may touch widgets
  // and delete the thread object.
  connect(worker_, &QThread::finished, this, &CZezovezariDFRProcessingDialog::OnWorkerDone, Qt::QueuedConnection);
  worker_->start();
}

void CZezovezariDFRProcessingDialog::Refresh() {
  // Cleared before the atomics are read: a report arriving during the reading then queues another
  // Refresh. Clearing it at the end could lose the last update.
  refreshPending_.store(false);
  const uint64_t total = total_.load();
  // A total of 0 means nothing has been reported yet, and skipping it avoids a division by zero.
  if (total) {
    double percent = static_cast<double>(position_.load()) / static_cast<double>(total) * 100.0;
    // The fraction is cut off, not rounded: 999 of 1000 is 99.9 and shows 99%. A position beyond
    // the total, such as 2100 of 2000, is held at 100.
    const unsigned shown = percent > 100.0 ? 100u : static_cast<unsigned>(percent);
    // The widgets are touched only when the whole percentage changes. shownPercent_ starts at 101,
    // a value never shown, so the first report is drawn even at 0%.
    if (shown != shownPercent_) {
      shownPercent_ = shown;
      progress_->setValue(static_cast<int>(shown));
      percent_->setText(QString("%1%").arg(shown));
    }
  }
  if (mode_ == ProcessingMode::Scan) main_->setText(ScanText(navigator_.session().selectedTypes, found_.load()));
}

void CZezovezariDFRProcessingDialog::ShowDestination(const QString& path) {
  main_->setText(QString("Saving recovered data to %1:").arg(path));
}

// Counts timer ticks and carries them like a clock, so 00:59:59 becomes 01:00:00. The timer is
// stopped during a pause or the stop question, which keeps that time out of the elapsed display.
void CZezovezariDFRProcessingDialog::Tick() {
  if (++seconds_ == 60) {
    seconds_ = 0;
    if (++minutes_ == 60) {
      minutes_ = 0;
      ++hours_;
    }
  }
  elapsed_->setText(QString::asprintf("%02u:%02u:%02u", unsigned(hours_), unsigned(minutes_), unsigned(seconds_)));
  if (clock_.isValid()) {
    estimate_.Sample(static_cast<double>(clock_.elapsed()) / 1000.0, position_.load(), total_.load());
    remaining_->setText(QString::fromStdString(zr::RemainingTimeText(estimate_.SecondsLeft())));
  }
}

QString CZezovezariDFRProcessingDialog::WorkingText() const {
  if (mode_ == ProcessingMode::Scan) return "Scanning is in progress";
  return navigator_.session().saveOptions.compress ? "Saving Compressed data is in Progress.."
                                                   : "Saving is in progress.";
}

// The user's pause owns exactly one hold, and userPaused_ records it. Code that releases that hold
// must clear the flag too, as Stop and Abort do.
void CZezovezariDFRProcessingDialog::PauseOrResume() {
  if (!worker_) return;
  userPaused_ = !userPaused_;
  // Stop stays available while paused: it ends the work, keeping what was
  // found.
  if (userPaused_) {
    timer_.stop();
    gate_.Pause();
    pause_->setText("&Resume");
    status_->setText(mode_ == ProcessingMode::Scan ? "Scanning is paused" : "Saving is paused");
  } else {
    timer_.start();
    gate_.Resume();
    pause_->setText("&Pause");
    status_->setText(WorkingText());
  }
}

void CZezovezariDFRProcessingDialog::Stop() {
  std::atomic<uint32_t>* running = scanner_ ? &scanner_->Running : saver_ ? &saver_->Running : nullptr;
  if (!worker_) {
    if (running) running->store(0);
    return;
  }
  timer_.stop();
  // This hold belongs to the question and comes on top of a pause's own. With the page paused the
  // count is 2: No releases one and the pause stands, Yes releases both. Otherwise it goes from 1
  // to 0 with either answer.
  gate_.Pause();
  const QString word = mode_ == ProcessingMode::Scan ? "scanning" : "saving";
  // The worker may end while the question is open (it was past its last
  // report): the page then finishes once the question is answered.
  asking_ = true;
  const auto answer = app::ShowMessage(this, QMessageBox::Question, "Confirm",
                                       QString("Do you want to stop %1 process?").arg(word),
                                       QMessageBox::Yes | QMessageBox::No);
  if (answer == QMessageBox::Yes) {
    // The flag is cleared while the worker is still held, so it already reads 0 when the gate lets
    // it go on.
    if (running) running->store(0);
    if (userPaused_) {
      // The pause's hold goes too, or the worker would never see the flag.
      userPaused_ = false;
      gate_.Resume();
      pause_->setText("&Pause");
      pause_->setEnabled(false);
      status_->setText(WorkingText());
    }
  } else if (worker_ && !userPaused_) {
    timer_.start();
  }
  gate_.Resume();
  asking_ = false;
  // Must come last, because OnWorkerDone leads to the found page and this page may be closed by
  // then.
  if (doneWhileAsking_) {
    doneWhileAsking_ = false;
    OnWorkerDone();
  }
}

// Clears the flag before releasing the pause, in the same order as Stop. It does not wait for the
// thread; the destructor or OnWorkerDone does.
void CZezovezariDFRProcessingDialog::Abort() {
  if (scanner_) scanner_->Running.store(0);
  if (saver_) saver_->Running.store(0);
  if (userPaused_) {
    userPaused_ = false;
    gate_.Resume();
  }
}

void CZezovezariDFRProcessingDialog::OnWorkerDone() {
  // A null worker means the end has already been handled, so a repeated call is harmless.
  if (!worker_) return;
  if (asking_) {
    doneWhileAsking_ = true;
    return;
  }
  // Joining makes the worker's writes to result_ and report_ visible here and lets the thread
  // object be deleted.
  worker_->wait();
  delete worker_;
  worker_ = nullptr;
  timer_.stop();
  pause_->setEnabled(false);
  stop_->setEnabled(false);
  // Called directly so that the last reported numbers are on the page before the closing texts are
  // built.
  Refresh();
  auto complete = [this] {
    progress_->setValue(100);
    percent_->setText("100%");
  };
  // An end that asks nothing is one line on the found page; the setting
  // of the desktop program's Options brings the boxes back.
  const bool boxes = QSettings().value(app::kEndBoxesSetting, 0).toInt() != 0;
  Session& session = navigator_.session();
  if (mode_ == ProcessingMode::Scan) {
    // A result of 1 is a run that reached its end; any other value is treated as stopped, and the
    // bar then stays where it was.
    if (result_ == 1) {
      status_->setText("Progress Completed");
      complete();
      const uint64_t files = session.tree.FileCount();
      session.endLine = QString("Scanning completed: %1 file(s) found. Tick the files and folders to recover and click Save.")
                            .arg(files);
      if (boxes) app::ShowMessage(this, QMessageBox::Information, "Information", "Scanning Completed.");
    } else {
      session.endLine = QString("Scanning stopped: %1 file(s) found before the stop.").arg(session.tree.FileCount());
    }
  } else {
    // The output folder, or in ZIP mode the folder holding the archives.
    QString folder = QString::fromStdString(report_.outputFolder);
    // Drops the last path component in ZIP mode: "/mnt/out/Recovered" becomes "/mnt/out".
    if (session.saveOptions.compress) folder = QFileInfo(folder).absolutePath();
    if (result_ == 1) {
      status_->setText("Saving Completed");
      complete();
      session.endLine = (session.saveOptions.compress ? QString("Saving completed into %1 (ZIP archives: an unzip tool opens them).")
                                                      : QString("Saving completed into %1."))
                            .arg(folder);
      if (boxes)
        app::ShowMessage(this, QMessageBox::Information, "Information",
                         session.saveOptions.compress
                             ? "Saving operation completed successfully.\nYou need unzip tool to decompress\n"
                               "recovered archive(s)."
                             : "Saving process completed successfully.");
    } else {
      session.endLine = QString("Saving aborted: what was saved is in %1.").arg(folder);
      if (boxes) app::ShowMessage(this, QMessageBox::Critical, "Error", "Saving process aborted.");
    }
    // The folder is opened after an aborted save too, since part of the data may be there.
    if (!folder.isEmpty()) OpenUrl(QUrl::fromLocalFile(folder));
    session.tree.Root()->checked = 0;
  }
  if (scanner_) scanner_->Running.store(0);
  if (saver_) saver_->Running.store(0);
  emit finished(result_);
  // Comes after endLine is set, because the found page shows that line, and stays the last
  // statement because moving on closes this page.
  navigator_.ShowFoundPage(mode_ == ProcessingMode::Scan);
}

}  // namespace zd
