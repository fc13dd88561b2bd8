// The lost-volume search of the recovery wizard: the method dialog, the
// sector-range dialog and the found-volumes dialog that runs the search on a
// worker and lists the volumes as they turn up.
#pragma once

#include <QDialog>
#include <QString>
#include <cstdint>
#include <thread>

class CMainFrame;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QTreeWidget;

// "&Quick Scan" (0) or "&Thorough Scan" (1).
class CDiskScanMode : public QDialog {
  Q_OBJECT
 public:
  explicit CDiskScanMode(QWidget* parent = nullptr);
  int Method() const;
  void SetMethod(int method);

 private:
  QRadioButton* quick_;
  QRadioButton* thorough_;
};

// The bar that shows the chosen range against the whole disk.
class CScanArea : public QWidget {
  Q_OBJECT
 public:
  explicit CScanArea(QWidget* parent = nullptr);
  void SetRange(uint64_t start, uint64_t end, uint64_t total);
  QSize sizeHint() const override { return {360, 46}; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  uint64_t start_ = 0, end_ = 0, total_ = 0;
};

class CChooseSectorRange : public QDialog {
  Q_OBJECT
 public:
  CChooseSectorRange(uint64_t totalSectors, uint32_t bytesPerSector, QWidget* parent = nullptr);
  uint64_t Start() const;
  uint64_t End() const;
  void SetRange(uint64_t start, uint64_t end);
  QString Problem() const { return problem_; }

 private:
  void Check();
  uint64_t total_;
  uint32_t bytesPerSector_;
  QLineEdit* start_;
  QLineEdit* end_;
  CScanArea* area_;
  QLabel* size_;
  QLabel* message_;
  QPushButton* ok_;
  QString problem_;
};

class CLogicalDrivesFound : public QDialog {
  Q_OBJECT
 public:
  // Searches sectors first .. last (both searched) of the frame's open disk.
  CLogicalDrivesFound(CMainFrame& frame, bool thorough, uint64_t first, uint64_t last, QWidget* parent = nullptr);
  ~CLogicalDrivesFound() override;
  int exec() override;
  int RowCount() const;
  // "Scanning sector %u of %u": the position and the range's last sector.
  QString StatusLine() const;
  bool Completed() const { return completed_; }

  // Worker messages, already on the user-interface thread.
  void OnSectorReached(uint64_t sector);
  void OnVolumeAdded(uint64_t startSector);
  void OnSearchEnded(int finished);
  void Abort();

 protected:
  void reject() override;

 private:
  CMainFrame& frame_;
  bool thorough_;
  uint64_t first_, last_;
  int tag_;
  int percent_ = -1;
  int named_ = 0;
  bool ended_ = false;
  bool asking_ = false;  // the stop question is open
  bool completed_ = false;
  std::thread worker_;
  QTreeWidget* list_;
  QProgressBar* bar_;
  QLabel* percentText_;
  QLabel* status_;
  QPushButton* abort_;
};

// Runs the whole search from the drive page: method, range, found volumes.
// False when the user cancelled before the search ran.
bool RunLostVolumeSearch(CMainFrame& frame, QWidget* parent);
