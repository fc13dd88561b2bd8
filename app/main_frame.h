// The main window: folder tree, contents list, process log, command set,
// status bar and the workers of the long operations.
#pragma once

#include <QColor>
#include <QElapsedTimer>
#include <QHash>
#include <QLabel>
#include <QMainWindow>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QStringList>
#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "engine/process_log.h"
#include "engine/remaining_time.h"
#include "app/folder_tree_model.h"
#include "engine/save_worker.h"

class CBrowseCommands;
class CDiskController;
class CHMProcessList;
class CHMNTFSTreeView;
class CHMNTFSListView;
class ContentsModel;
class QtMessageSink;
class ZedizizLink;
class QDockWidget;
class QToolBar;
struct TreeNode;

// Command ids of the menu bar.
namespace command {
inline constexpr int kWizard = 32771;
inline constexpr int kOpenFoundDrive = 32773;
inline constexpr int kLoadPartitionInfo = 32832;
inline constexpr int kLoadTreeInfo = 32772;
inline constexpr int kExit = 57665;
inline constexpr int kFind = 32774;
inline constexpr int kFindNext = 32775;
inline constexpr int kSaveSelected = 32778;
inline constexpr int kStop = 32780;
inline constexpr int kSavePartitionInfo = 32834;
inline constexpr int kSaveTreeInfo = 32833;
inline constexpr int kGoToParent = 32819;
inline constexpr int kTurboScan = 32781;
inline constexpr int kDeepScan = 32836;       // the reader's scan for lost entries
inline constexpr int kRawScan = 32838;        // carve files by signature from a raw volume
inline constexpr int kNameEveryKind = 32837;  // Options: list every file system with a reader
inline constexpr int kWizardAtStart = 32839;  // Options: open the wizard at start-up
inline constexpr int kEndBoxes = 32840;       // Options: a message box at the end of every operation
inline constexpr int kOpenDiskImage = 32841;  // File: the wizard on a disk image
inline constexpr int kOpenSavedFolder = 32842;  // the status bar's "Open folder" after a save
inline constexpr int kColumnFirst = 32850;    // Options > Columns: one per contents-list column
inline constexpr int kZediziz = 32821;
inline constexpr int kClearLog = 32783;
inline constexpr int kSaveLog = 32784;
inline constexpr int kToolBar = 59392;
inline constexpr int kStatusBar = 59393;
inline constexpr int kLargeIcons = 60000;
inline constexpr int kSmallIcons = 60001;
inline constexpr int kList = 60002;
inline constexpr int kDetails = 60003;
inline constexpr int kHelpContents = 57667;
inline constexpr int kTipOfTheDay = 32791;
inline constexpr int kAbout = 57664;
inline constexpr int kSoftwareFeature = 32792;
inline constexpr int kContactUs = 32793;
inline constexpr int kFaq = 32794;
inline constexpr int kPreview = 32826;
inline constexpr int kSearch = 32828;
inline constexpr int kProperties = 32827;
inline constexpr int kProgressColour = 32820;
inline constexpr int kThemeFirst = 32787;  // .. 32790
inline constexpr int kIconSizeFirst = 32708;  // .. 32711
}  // namespace command

// Result codes of the end-of-operation message.
namespace result_code {
inline constexpr int kSaveAborted = 0;
inline constexpr int kSaveCompleted = 1;
inline constexpr int kSearchFinished = 2;
inline constexpr int kBasicScanDone = 3;
inline constexpr int kTurboAborted = 4;
inline constexpr int kTurboCompleted = 5;
}  // namespace result_code

// Totals shown in the status bar, process-wide.
struct StatusTotals {
  uint64_t bytes = 0;
  uint32_t files = 0;
  uint32_t folders = 0;
  uint64_t markedBytes = 0;
  uint32_t markedFiles = 0;
  uint32_t markedFolders = 0;
};

class CMainFrame : public QMainWindow {
  Q_OBJECT
 public:
  explicit CMainFrame(CDiskController& disk, QWidget* parent = nullptr);
  ~CMainFrame() override;

  // --- state the commands read ---
  bool Busy() const { return busy_; }
  void SetBusy(bool busy);
  bool TreeSaved() const { return treeSaved_; }
  void SetTreeSaved(bool saved) { treeSaved_ = saved; }
  bool Running() const;
  QAction* Action(int id) const { return actions_.value(id); }
  void UpdateCommands();

  // --- the user messages ---
  void AddLogLine(const ProcessLogEntry& entry);                  // 32770
  void PostPauseNotice(int code);                                 // 32772 (3 paused, 4 resumed)
  void StartFileSystemScan();                                     // 32773
  void OperationEnded(int resultCode);                            // 32774
  void ProgressTick();                                            // 32775
  void SetProgressCaption(const QString& caption);               // 32776
  void StatusPanes(int pane, int which);                          // 32777
  void ClearViews();                                              // 32782

  // --- commands ---
  void RunWizard(bool atVolumePage = false);                      // 32771 / 32773
  void Stop();                                                    // 32780
  void TurboScan();                                               // 32781
  // Lays a raw volume over the current volume or the whole disk and carves
  // the types ticked in a dialog.
  void RawScan();
  void SaveSelected();                                            // 32778
  // Starts the save worker for marked entries into destination (after the
  // saving options sheet was confirmed), leaving out what the filter names.
  // False when something else runs.
  bool StartSave(const QString& destination, std::vector<uint64_t> marked, SaveFilter filter = {});
  // Scan information files: the file commands ask for a path and call these.
  bool SaveScanInformationTo(const QString& path, bool tree);
  // Loads the file; the loaded controller's state replaces the current one.
  // After tree information the folder tree is shown again.
  bool LoadScanInformationFrom(const QString& path, bool tree);
  bool LaunchZediziz(const QString& programPath = {});            // 32821
  void GoToParentFolder();                                        // 32819
  void ShowTipOfTheDay();                                         // 32769

  // The wizard's Finish: remember the drive number and scan.
  void WizardFinished(const QString& statusText);
  // After a scan or load: the top item and its children, the totals.
  void ShowTreeTop();
  // Marked totals into pane 2.
  void RefreshMarkedTotals();

  // --- parts, for the wizard and tests ---
  CDiskController& Disk() { return disk_; }
  QtMessageSink& Sink() { return *sink_; }
  CHMProcessList& ProcessLog() { return *processLog_; }
  CHMNTFSTreeView& TreeView() { return *treeView_; }
  CHMNTFSListView& ListView() { return *listView_; }
  FolderTreeModel& TreeModel() { return *treeModel_; }
  ContentsModel& Contents() { return *contentsModel_; }
  ZedizizLink& Zediziz() { return *zediziz_; }
  CBrowseCommands& Browse() { return *browse_; }
  QString PaneText(int pane) const;
  QString ProgressText() const { return progressText_; }
  // "about 12 min left" after the progress text while it is known.
  QString RemainingText() const { return remainingText_; }
  bool HasProgressBar() const { return progressBar_ != nullptr; }
  StatusTotals& Totals() { return totals_; }
  int DriveNumber() const { return driveNumber_; }
  QString StatusText() const { return statusText_; }
  void SetStatusText(const QString& text);
  // The end-of-work line in the status bar (and the log): what the last
  // operation did, until the next one starts.
  QString EndLineText() const;
  // Whether the "Open folder" button after a save is shown, and the folder.
  bool OpenFolderOffered() const;
  // Puts a line there that no worker's end brings (the wizard's search).
  void SetEndLine(const QString& text);
  QString SavedFolder() const { return lastSaveDestination_; }
  // What a search found, for its end line (the find worker sets it).
  // boxToo: the first edition said it in a box of its own as well.
  void SetSearchOutcome(const QString& text, bool boxToo = false) {
    searchOutcome_ = text;
    searchOutcomeBox_ = boxToo;
  }
  // Options > Show a Message Box at Each End: the boxes of the first
  // edition instead of (besides) the status-bar line.
  bool EndBoxesWanted() const;
  // The wizard from the drive page with a disk image chosen (File > Open
  // Disk Image); path empty: asks for one.
  void OpenDiskImage(const QString& path = {});
  // The image OpenDiskImage hands the wizard it opens (once).
  QString TakeImageToOpen() { return std::exchange(imageToOpen_, QString()); }
  // Waits for the worker of the last operation to return (tests, exit).
  void JoinWorker();

  // Writes the tree information (the scan-information files); true when
  // saved. Exit offers saving only when it is set.
  std::function<bool()> saveTreeInformation;

  // Runs body on a worker thread as one long operation: Running := 1, a
  // progress bar with the caption, and body on the worker.
  bool StartWorker(const QString& caption, std::function<void()> body);
  // Runs a function on the user-interface thread and waits for it (for
  // workers that update the views).
  void RunOnUi(const std::function<void()>& function);

 signals:
  void closeRequested();

 protected:
  void closeEvent(QCloseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void CreateActions();
  // The one selected row of the contents list, or -1.
  int SelectedListRow() const;
  void CreateMenus();
  void CreateStatusBar();
  QAction* AddAction(int id, const QString& text, std::function<void()> handler,
                     const QKeySequence& shortcut = {});
  void RemoveProgressBar();
  void UpdateCursor();
  void OpenWebPage(const char* key);
  void ApplyTheme(int index);
  void ApplyIconSize(int index);
  void ScanWorkerBody();
  void TurboWorkerBody(bool deep = false);
  // The current volume's name in the volume list, for the log.
  std::string CurrentVolumeName() const;
  // Whether the current volume's reader has a Turbo Scan / a deep scan.
  bool CurrentReaderHas(bool turbo) const;
  bool ConfirmExit();
  void ShowEndOfWork(int resultCode);
  // An Options entry kept in the settings under key.
  QAction* AddOptionToggle(int id, const QString& text, const char* key, bool byDefault,
                           std::function<void(bool)> onToggled = {});
  void ApplyHiddenColumns();
  bool SaveScanInformationCommand(bool tree);
  void LoadScanInformationCommand(bool tree);

  CDiskController& disk_;
  QtMessageSink* sink_;
  FolderTreeModel* treeModel_;
  ContentsModel* contentsModel_;
  CHMNTFSTreeView* treeView_;
  CHMNTFSListView* listView_;
  CHMProcessList* processLog_;
  QDockWidget* logDock_;
  QToolBar* toolBar_;
  ZedizizLink* zediziz_;
  CBrowseCommands* browse_;
  QLabel* panes_[3];
  QProgressBar* progressBar_ = nullptr;
  QString progressCaption_;
  QString progressText_;
  int progressPercent_ = -2;
  zr::RemainingTime estimate_;
  QElapsedTimer progressClock_;
  QString remainingText_;
  QColor progressColour_;
  QHash<int, QAction*> actions_;
  QString statusText_;
  ProcessLogEntry mainStatus_;
  StatusTotals totals_;
  bool busy_ = false;
  bool treeSaved_ = false;
  bool scanFinished_ = false;
  // The marks of the tree a deep or Turbo Scan replaces, found again by
  // their names in the new tree.
  std::vector<FolderTreeModel::MarkedPath> keptMarks_;
  bool viewsParked_ = false;  // the wizard runs; the views keep the tree it may replace
  int driveNumber_ = 0;
  std::thread worker_;
  std::atomic<bool> workerDone_{true};
  QStringList excludedExtensions_;  // kept between saving sheets
  // The end-of-work line and what it needs from the operation that ended.
  QLabel* endLine_ = nullptr;
  QPushButton* openFolder_ = nullptr;
  QString lastSaveDestination_;
  SaveCounters lastSaveCounters_;  // written by the save worker before it reports the end
  bool lastScanFinished_ = true;
  bool lastScanDeep_ = false;
  QString searchOutcome_;
  bool searchOutcomeBox_ = false;
  QString imageToOpen_;  // OpenDiskImage: the wizard starts with this image
};
