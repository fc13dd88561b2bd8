// The recovery wizard: choose a drive (or a disk image) and how its volumes
// are found, then the volume to scan.
#pragma once

#include <QWizard>
#include <QWizardPage>
#include <map>
#include <string>
#include <vector>

#include "app/drive_discovery.h"

class CMainFrame;
class QCheckBox;
class QListWidget;
class QRadioButton;
class QTreeWidget;
class QTreeWidgetItem;
class CWizardSheet;

class CWizardDriveSelectionPage : public QWizardPage {
  Q_OBJECT
 public:
  explicit CWizardDriveSelectionPage(CWizardSheet& sheet);
  void initializePage() override;
  bool isComplete() const override;
  bool validatePage() override;
  int nextId() const override;

  void FillDrives();
  bool SelectDrive(int index);
  // Adds an image file as a drive and selects it (one listed already is
  // selected again); false when unreadable (problem, when given, then says
  // why where the system's error does not). The image joins the ones the
  // wizard lists the next time it opens.
  bool AddImage(const QString& path, QString* problem = nullptr);
  // Lists an image among the drives without selecting it; the index of its
  // drive, or -1 when it cannot be read.
  int ListImage(const QString& path, QString* problem = nullptr);
  void SetMode(int mode);
  int Mode() const;
  QListWidget* Information() const { return information_; }

 private:
  void ShowInformation();
  const PHYSICALDRIVES* SelectedDrive() const;

  CWizardSheet& sheet_;
  QTreeWidget* tree_;
  QTreeWidgetItem* root_ = nullptr;
  QListWidget* information_;
  QRadioButton* modeTable_;
  QRadioButton* modeSearch_;
  QCheckBox* startUp_;
  // What the image containers among the added images say of themselves, by path.
  std::map<std::string, std::string> containers_;
};

class CWizardPartitionListPage : public QWizardPage {
  Q_OBJECT
 public:
  explicit CWizardPartitionListPage(CWizardSheet& sheet);
  void initializePage() override;
  bool isComplete() const override;
  bool validatePage() override;
  int nextId() const override { return -1; }
  QTreeWidget* List() const { return list_; }
  bool SelectRow(int row);

 private:
  CWizardSheet& sheet_;
  QTreeWidget* list_;
  QCheckBox* startUp_;
  bool empty_ = true;
};

class CWizardSheet : public QWizard {
  Q_OBJECT
 public:
  enum { kDrivePage = 0, kVolumePage = 1 };
  // atVolumePage: "Open found Logical Drive", the second page only.
  CWizardSheet(CMainFrame& frame, bool atVolumePage, QWidget* parent = nullptr);
  ~CWizardSheet() override;

  CMainFrame& Frame() { return frame_; }
  std::vector<PHYSICALDRIVES>& Drives() { return drives_; }
  bool RunOnStartup() const { return runOnStartup_; }
  void SetRunOnStartup(bool on);
  bool Finished() const { return finished_; }
  void SetFinished() { finished_ = true; }
  QString StatusText() const { return statusText_; }
  void SetStatusText(const QString& text) { statusText_ = text; }
  CWizardDriveSelectionPage* DrivePage() const { return drivePage_; }
  CWizardPartitionListPage* VolumePage() const { return volumePage_; }

  // The wizard being shown, if any (the screenshot run drives it).
  static CWizardSheet* Active();

  // The disk images chosen before, newest first, kept in the settings.
  static QStringList RecentImages();
  static void RememberImage(const QString& path);
  static constexpr int kRecentImagesKept = 8;

 signals:
  void runOnStartupChanged(bool on);

 public slots:
  void reject() override;

 private:
  CMainFrame& frame_;
  std::vector<PHYSICALDRIVES> drives_;
  bool runOnStartup_ = false;
  bool finished_ = false;
  QString statusText_;
  CWizardDriveSelectionPage* drivePage_;
  CWizardPartitionListPage* volumePage_;
};
