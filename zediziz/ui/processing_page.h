// The processing page: runs the scan or the save on one worker thread and
// shows its progress. The worker never touches a widget: it leaves its
// progress in atomics and asks the page (queued) to look at them; Pause
// holds it at its next report in a gate until Resume.
#pragma once

#include <QElapsedTimer>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QThread>
#include <QTimer>

#include "engine/remaining_time.h"
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "zediziz/engine/carve_sink.h"
#include "zediziz/engine/disk_scan.h"
#include "zediziz/engine/save_tree.h"
#include "zediziz/ui/pages.h"

namespace zd {

// Holds the worker while the user pauses or answers the stop question. The
// worker passes it between units of work (each scanned block, each saved
// item). Holds are counted, so a question asked while paused does not
// release the pause.
class PauseGate {
 public:
  void Pause();
  void Resume();
  bool Paused() const;
  // Blocks while any hold is in place.
  void Pass();

 private:
  mutable std::mutex mutex_;
  std::condition_variable resumed_;
  int holds_ = 0;
};

// "Do you want to stop %1 process?" and the other texts that depend on the mode.
QString SelectedSizeText(uint64_t bytes);  // "%7.3f GB" / MB / KB

class CZezovezariDFRProcessingDialog : public QWidget {
  Q_OBJECT
 public:
  CZezovezariDFRProcessingDialog(Navigator& navigator, ProcessingMode mode, QWidget* parent = nullptr);
  ~CZezovezariDFRProcessingDialog() override;

  // Starts the worker (what the page does right after it opens).
  void Start();
  void PauseOrResume();
  // "&Stop": asks the stop question while the worker is held.
  void Stop();
  // Ends the worker without a question (the main program asked Zediziz to close).
  void Abort();
  bool UserPaused() const { return userPaused_; }
  bool WorkerRunning() const { return worker_ != nullptr; }

  // 1 while work may go on.
  uint32_t RunFlag() const;
  PauseGate& gate() { return gate_; }

  QPushButton* pauseButton() const { return pause_; }
  QPushButton* stopButton() const { return stop_; }
  QLabel* mainText() const { return main_; }
  QLabel* statusText() const { return status_; }
  QLabel* percentText() const { return percent_; }
  QLabel* elapsedText() const { return elapsed_; }
  // "about 12 min left" from the rate so far; empty while unknown.
  QLabel* remainingText() const { return remaining_; }
  bool TimerRunning() const { return timer_.isActive(); }

 signals:
  // The worker has finished and the completion messages have been shown.
  void finished(int result);

 private:
  class Sink;
  // The status line while the work goes on.
  QString WorkingText() const;
  void Refresh();
  void OnWorkerDone();
  void ShowDestination(const QString& path);
  void Tick();

  Navigator& navigator_;
  ProcessingMode mode_;
  PauseGate gate_;
  std::unique_ptr<Sink> sink_;
  std::unique_ptr<zz::CarveScanner> scanner_;
  std::unique_ptr<zz::FoundSaver> saver_;
  zz::SaveReport report_;
  QThread* worker_ = nullptr;
  int result_ = 0;
  bool asking_ = false, doneWhileAsking_ = false;
  bool userPaused_ = false;

  std::atomic<uint64_t> position_{0}, total_{0};
  std::atomic<uint32_t> found_{0};
  std::atomic<bool> refreshPending_{false};
  unsigned shownPercent_ = 101;
  uint8_t seconds_ = 0, minutes_ = 0, hours_ = 0;

  QLabel *main_, *second_, *status_, *percent_, *elapsed_, *remaining_;
  zr::RemainingTime estimate_;
  QElapsedTimer clock_;
  QProgressBar* progress_;
  QPushButton *pause_, *stop_;
  QTimer timer_;
};

}  // namespace zd
