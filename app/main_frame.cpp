/*
 * Ties the folder tree, contents list, log and status bar to one shared disk controller and runs
 * scans and saves on a worker thread, one at a time. A command checks Running() and busy_, sets
 * busy_, and StartWorker starts the thread. The worker reports through the message sink, whose
 * signals arrive in the handlers here, and uses RunOnUi where it must touch the views. The end
 * message reaches OperationEnded, which writes the result line and clears both flags. Scan workers
 * close the source before sending that message, so a later operation has to reopen it first.
 */
#include "app/main_frame.h"

#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QColorDialog>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QDockWidget>
#include <QFile>
#include <QFileInfo>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHostInfo>
#include <QCheckBox>
#include <QMenuBar>
#include <QPalette>
#include <QSettings>
#include <QSignalBlocker>
#include <QSplitter>
#include <QStatusBar>
#include <QStyle>
#include <QStyleFactory>
#include <QTextBrowser>
#include <QThread>
#include <QTimer>
#include <QToolBar>
#include <QUrl>
#include <QVBoxLayout>
#include <cstdio>
#include <ctime>

#include "app/app_texts.h"
#include "app/browse_commands.h"
#include "app/contents_model.h"
#include "app/folder_tree_model.h"
#include "app/folder_views.h"
#include "app/message_box.h"
#include "app/process_log.h"
#include "app/source_guard.h"
#include "app/startup.h"
#include "app/qt_message_sink.h"
#include "app/raw_scan_dialog.h"
#include "app/wizard.h"
#include "app/zediziz_link.h"
#include "readers/common/dos_codepages.h"
#include "engine/partition.h"
#include "engine/reader_table.h"
#include "engine/volume_names.h"
#include "readers/raw/raw_partition.h"
#include "engine/disk_controller.h"
#include "engine/node_store.h"
#include "engine/progress.h"
#include "engine/save_worker.h"
#include "engine/scan_information.h"
#include "platform/data_paths.h"
#include "preview/saving_sheet.h"

namespace {
// The product reads several file systems: its name lists none of them.
constexpr const char* kTitle = "Zezovezari Data Recovery";
constexpr const char* kDashes35 = "-----------------------------------";
constexpr const char* kSaveDeletedSetting = "Saving/SaveDeleted";  // 0/1, default 1

// Switches for the commands handed to engine parts; a command whose part is
// not linked in stays greyed.
constexpr bool kSavingAvailable = true;
constexpr bool kScanInformationAvailable = true;
constexpr bool kFindAvailable = true;

ProcessLogEntry Line(const std::string& name, const std::string& description, uint8_t icon) {
  ProcessLogEntry entry;
  entry.processName = name;
  entry.description = description;
  entry.icon = icon;
  return entry;
}
}  // namespace

// The order matters: the models come before the views that take them, the views before the
// connections, and the actions before the menus that look them up by id. UpdateCommands reads
// models, views and actions alike, so its first run comes near the end.
CMainFrame::CMainFrame(CDiskController& disk, QWidget* parent)
    : QMainWindow(parent), disk_(disk), sink_(new QtMessageSink(this)) {
  setWindowTitle(kTitle);
  setObjectName("CMainFrame");
  disk_.Running = 0;
  disk_.sink = sink_;

  treeModel_ = new FolderTreeModel(disk_, this);
  contentsModel_ = new ContentsModel(disk_, *treeModel_, this);
  // One shared test for both models and both views. Running is on until the work ends or is told
  // to stop; busy_ stays set from the command until OperationEnded, so a stopped worker that is
  // still finishing also counts as busy.
  auto busy = [this] { return Running() || busy_; };
  treeModel_->isBusy = busy;
  contentsModel_->isBusy = busy;
  treeView_ = new CHMNTFSTreeView(*treeModel_);
  treeView_->isBusy = busy;
  listView_ = new CHMNTFSListView(*contentsModel_);
  listView_->isBusy = busy;
  browse_ = new CBrowseCommands(*this);
  listView_->previewOpen = [this] { return browse_->PreviewOpen(); };
  auto* splitter = new QSplitter(Qt::Horizontal, this);
  splitter->addWidget(treeView_);
  splitter->addWidget(listView_);
  splitter->setStretchFactor(0, 1);
  splitter->setStretchFactor(1, 3);
  setCentralWidget(splitter);

  processLog_ = new CHMProcessList;
  logDock_ = new QDockWidget("Process Log", this);
  logDock_->setObjectName("ProcessLogPane61204");
  logDock_->setWidget(processLog_);
  // Leaving out DockWidgetClosable keeps the log pane from being closed; the View menu has no
  // entry that would bring it back.
  logDock_->setFeatures(QDockWidget::DockWidgetMovable | QDockWidget::DockWidgetFloatable);
  addDockWidget(Qt::BottomDockWidgetArea, logDock_);

  zediziz_ = new ZedizizLink(this);
  zediziz_->Listen();
  connect(zediziz_, &ZedizizLink::showMainWindow, this, [this] { showMaximized(); });

  // The engine's reports, handled here while the worker waits.
  connect(sink_, &QtMessageSink::logLine, this, &CMainFrame::AddLogLine);
  connect(sink_, &QtMessageSink::logLines, processLog_, &CHMProcessList::AddLines);
  connect(sink_, &QtMessageSink::operationEnded, this, &CMainFrame::OperationEnded);
  connect(sink_, &QtMessageSink::progressTick, this, &CMainFrame::ProgressTick);
  connect(sink_, &QtMessageSink::progressCaption, this, &CMainFrame::SetProgressCaption);
  connect(sink_, &QtMessageSink::statusPanes, this, &CMainFrame::StatusPanes);
  connect(sink_, &QtMessageSink::clearViews, this, &CMainFrame::ClearViews);
  // The answer goes back through the caller's pointer, which works because the worker waits until
  // the handler has returned.
  connect(sink_, &QtMessageSink::renameRequest, this,
          [this](uint32_t error, CFileNode* node, RenameAnswer* answer) { *answer = browse_->AskRename(error, node); });
  // Find, Properties and Preview from the views' context menus.
  connect(treeView_, &CHMNTFSTreeView::searchRequested, browse_, &CBrowseCommands::StartFind);
  connect(listView_, &CHMNTFSListView::searchRequested, browse_, &CBrowseCommands::StartFind);
  connect(treeView_, &CHMNTFSTreeView::propertiesRequested, browse_, &CBrowseCommands::ShowProperties);
  connect(listView_, &CHMNTFSListView::propertiesRequested, browse_, &CBrowseCommands::ShowProperties);
  connect(listView_, &CHMNTFSListView::previewRequested, browse_, &CBrowseCommands::Preview);

  connect(treeView_, &CHMNTFSTreeView::showFolder, this, [this](TreeNode* node) { contentsModel_->ShowFolder(node); });
  connect(treeModel_, &FolderTreeModel::marksChanged, this, &CMainFrame::RefreshMarkedTotals);
  // The opened folder is looked up as a child of the shown one and selected in the tree, so the
  // tree's current item follows the list. With no folder shown, or no such child, nothing happens.
  connect(listView_, &CHMNTFSListView::openFolder, this, [this](uint64_t record) {
    TreeNode* folder = contentsModel_->Folder();
    TreeNode* child = folder ? treeModel_->ChildByRecord(folder, record, true) : nullptr;
    if (child) treeView_->SelectNode(child);
  });
  connect(treeView_, &CHMNTFSTreeView::tabToList, this, [this] { listView_->ActiveView()->setFocus(); });
  connect(listView_, &CHMNTFSListView::tabToTree, this, [this] { treeView_->setFocus(); });
  connect(processLog_, &CHMProcessList::tabToTree, this, [this] { treeView_->setFocus(); });

  // ConfirmExit calls this through the std::function and leaves out its question when none is set.
  saveTreeInformation = [this] { return SaveScanInformationCommand(true); };

  CreateActions();
  CreateMenus();
  CreateStatusBar();
  SetStatusText("Ready");

  // Much of what the commands depend on changes without a signal to this window, such as Running
  // or the list's selection, so the enabled states are polled four times a second.
  auto* updater = new QTimer(this);
  connect(updater, &QTimer::timeout, this, &CMainFrame::UpdateCommands);
  updater->start(250);
  UpdateCommands();
  resize(1100, 720);
}

// Clearing Running asks a worker to end at its next poll. The loop then waits for workerDone_,
// which the thread sets as its last act; a plain join here would deadlock with a worker blocked in
// RunOnUi.
CMainFrame::~CMainFrame() {
  disk_.Running = 0;
  // A worker may still be waiting for this window to handle a message: keep
  // handling them until it has returned.
  while (worker_.joinable() && !workerDone_) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  JoinWorker();
  browse_->EndPreviewRead();
  // The controller can outlive this window and must not keep a pointer to its sink.
  disk_.sink = nullptr;
}

bool CMainFrame::Running() const { return disk_.Running.load(std::memory_order_relaxed) != 0; }

void CMainFrame::SetBusy(bool busy) {
  busy_ = busy;
  UpdateCommands();
}

// The text is kept in statusText_ as well, because RunWizard puts it back after Cancel. The null
// test allows a call before CreateStatusBar has made the panes.
void CMainFrame::SetStatusText(const QString& text) {
  statusText_ = text;
  if (panes_[0]) panes_[0]->setText(text);
}

QString CMainFrame::PaneText(int pane) const { return pane >= 0 && pane < 3 ? panes_[pane]->text() : QString(); }

// Creates an action, registers it in actions_ under its id and connects the handler to triggered.
// That signal comes from the user or from trigger(), not from setChecked, so the initial check
// marks set in CreateActions run no handler. Options that pass an empty handler connect to toggled
// themselves.
QAction* CMainFrame::AddAction(int id, const QString& text, std::function<void()> handler, const QKeySequence& shortcut) {
  auto* action = new QAction(text, this);
  action->setData(id);
  if (!shortcut.isEmpty()) action->setShortcut(shortcut);
  if (handler) connect(action, &QAction::triggered, this, [handler = std::move(handler)] { handler(); });
  actions_.insert(id, action);
  return action;
}

void CMainFrame::CreateActions() {
  using namespace command;
  QStyle* style = this->style();
  AddAction(kWizard, "&Wizard\tCtrl+W", [this] { RunWizard(false); }, QKeySequence("Ctrl+W"))
      ->setIcon(style->standardIcon(QStyle::SP_DriveHDIcon));
  AddAction(kOpenFoundDrive, "Open found &Logical Drive\tCtrl+Shift+O", [this] { RunWizard(true); },
            QKeySequence("Ctrl+Shift+O"))
      ->setIcon(style->standardIcon(QStyle::SP_DirOpenIcon));
  AddAction(kLoadPartitionInfo, "Load &Partition Info", [this] { LoadScanInformationCommand(false); });
  AddAction(kLoadTreeInfo, "Load &Tree Info\tCtrl+O", [this] { LoadScanInformationCommand(true); },
            QKeySequence("Ctrl+O"));
  AddAction(kSavePartitionInfo, "Save &Partition Info", [this] { SaveScanInformationCommand(false); });
  AddAction(kSaveTreeInfo, "Save &Tree Info", [this] { SaveScanInformationCommand(true); });
  AddAction(kExit, "E&xit\tAlt+F4", [this] { close(); }, QKeySequence("Alt+F4"));
  // Find and Find Next run the find worker of the find feature.
  AddAction(kFind, "&Find\tCtrl+F", [this] { browse_->StartFind(0); }, QKeySequence("Ctrl+F"))
      ->setIcon(style->standardIcon(QStyle::SP_FileDialogContentsView));
  AddAction(kFindNext, "Find Next\tF3", [this] { browse_->FindNext(); }, QKeySequence("F3"));
  AddAction(kSaveSelected, "Save Selected\tCtrl+Shift+S", [this] { SaveSelected(); }, QKeySequence("Ctrl+Shift+S"))
      ->setIcon(style->standardIcon(QStyle::SP_DialogSaveButton));
  AddAction(kStop, "Stop Current Process\tF4", [this] { Stop(); }, QKeySequence("F4"))
      ->setIcon(style->standardIcon(QStyle::SP_BrowserStop));
  AddAction(kGoToParent, "&Go to Parent Folder", [this] { GoToParentFolder(); })
      ->setIcon(style->standardIcon(QStyle::SP_FileDialogToParent));
  AddAction(kTurboScan, "Turbo Scan\tCtrl+T", [this] { TurboScan(); }, QKeySequence("Ctrl+T"))
      ->setIcon(style->standardIcon(QStyle::SP_MediaSeekForward));
  AddAction(kDeepScan, "&Deep Scan", [this] {
    // Same steps as TurboScan, but with the argument that makes TurboWorkerBody run the deep scan.
    if (Running() || busy_ || !disk_.ReopenSource()) return;
    busy_ = true;
    keptMarks_ = treeModel_->MarkedPaths();
    panes_[1]->setText(app::kEmptyTotals);
    StartWorker("Scanning", [this] { TurboWorkerBody(true); });
  });
  AddAction(kRawScan, "&Raw Scan...", [this] { RawScan(); });
  QAction* everyKind = AddAction(kNameEveryKind, "List &Every Readable File System", {});
  everyKind->setCheckable(true);
  // The check mark is set before toggled is connected, so reading the setting does not write it
  // back; the engine is therefore told the value directly on the next line.
  everyKind->setChecked(QSettings().value("Options/EveryFileSystem", 1).toInt() != 0);
  zr::SetNameEveryReadableKind(everyKind->isChecked());
  connect(everyKind, &QAction::toggled, this, [](bool on) {
    zr::SetNameEveryReadableKind(on);
    QSettings().setValue("Options/EveryFileSystem", on ? 1 : 0);
  });
  AddOptionToggle(kWizardAtStart, "Open the Recovery &Wizard at Start-up", app::kWizardAtStartSetting, true);
  AddOptionToggle(kEndBoxes, "Show a &Message Box at the End of Each Operation", app::kEndBoxesSetting, false);
  AddAction(kOpenDiskImage, "Open &Disk Image...", [this] { OpenDiskImage(); });
  // Starts at 1 because the name column is always shown. The check marks are filled in later, when
  // the Columns menu opens.
  for (int column = 1; column < ContentsModel::kColumnCount; ++column) {
    QAction* shown = AddAction(kColumnFirst + column, contentsModel_->headerData(column, Qt::Horizontal, Qt::DisplayRole).toString(), {});
    shown->setCheckable(true);
    connect(shown, &QAction::toggled, this, [this, column](bool on) { listView_->SetColumnShown(column, on); });
  }
  AddAction(kZediziz, "&Zediziz", [this] { LaunchZediziz(); })->setIcon(style->standardIcon(QStyle::SP_ComputerIcon));
  AddAction(kClearLog, "Cl&ear Process Log", [this] { processLog_->ClearAll(); });
  AddAction(kSaveLog, "Sa&ve Process Log", [this] { processLog_->SaveWithDialog(); });
  QAction* toolBarToggle = AddAction(kToolBar, "ToolBar", {});
  toolBarToggle->setCheckable(true);
  toolBarToggle->setChecked(true);
  QAction* statusToggle = AddAction(kStatusBar, "&Status Bar", {});
  statusToggle->setCheckable(true);
  statusToggle->setChecked(true);
  connect(statusToggle, &QAction::toggled, this, [this](bool on) { statusBar()->setVisible(on); });
  auto* modes = new QActionGroup(this);
  const char* modeTexts[] = {"&Large Icons", "S&mall Icons", "L&ist", "&Details"};
  for (int i = 0; i < 4; ++i) {
    // The command id doubles as the mode number, so the four ids must stay consecutive and equal
    // to what SetViewMode accepts. i = 3 is the details view, which matches the list view's
    // initial mode.
    QAction* mode = AddAction(kLargeIcons + i, modeTexts[i], [this, i] { listView_->SetViewMode(kLargeIcons + i); });
    mode->setCheckable(true);
    mode->setChecked(i == 3);
    modes->addAction(mode);
  }
  AddAction(kHelpContents, "&Contents\tF1", [this] {
    const QString help = QString::fromStdString(zr::FindDataFile("help/index.htm"));
    if (!QFile::exists(help)) {
      app::ShowMessage(this, QMessageBox::Warning, "Help", "The help file " + help + " was not found.");
      return;
    }
    if (QDesktopServices::openUrl(QUrl::fromLocalFile(help))) return;
    // No browser to hand the page to: show it here.
    auto* window = new QTextBrowser;
    // The window has no parent, so it has to delete itself when closed.
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setWindowTitle("Help");
    // Relative links and pictures in the page are looked up in the page's own folder.
    window->setSearchPaths({QFileInfo(help).path()});
    window->setSource(QUrl::fromLocalFile(help));
    window->resize(760, 560);
    window->show();
  }, QKeySequence("F1"));
  AddAction(kTipOfTheDay, "&Tip of the day", [this] { ShowTipOfTheDay(); });
  AddAction(kAbout, "&About ", [this] {
    QMessageBox::about(this, "About", QString("%1\nversion 2.0.1\n\nRead-only data recovery for XFS, ext2/3/4, UFS, FAT, NTFS and HFS+ volumes.").arg(kTitle));
  });
  AddAction(kSoftwareFeature, "Software Feature", [this] { OpenWebPage("SoftwareFeature"); });
  AddAction(kContactUs, "Contact Us", [this] { OpenWebPage("ContactUs"); });
  AddAction(kFaq, "FAQ", [this] { OpenWebPage("FAQ"); });
  // Preview, Search and Properties go to the active view; their windows come
  // with the preview and find features.
  AddAction(kPreview, "&Preview", [this] {
    // Preview needs exactly one selected row, and it must be a file; SelectedListRow gives -1 for
    // none or several.
    if (const int row = SelectedListRow(); row >= 0 && !contentsModel_->Entry(row).folder)
      browse_->Preview(contentsModel_->Entry(row).record);
  });
  AddAction(kSearch, "S&earch", [this] {
    if (TreeNode* folder = treeView_->CurrentNode()) browse_->StartFind(folder->record);
  });
  AddAction(kProperties, "P&roperties", [this] {
    // A single selected list row wins; otherwise the tree's current folder is used.
    if (const int row = SelectedListRow(); row >= 0)
      browse_->ShowProperties(contentsModel_->Entry(row).record);
    else if (TreeNode* folder = treeView_->CurrentNode())
      browse_->ShowProperties(folder->record);
  });
  AddAction(kProgressColour, "Progress Bar Colour...", [this] {
    // A cancelled dialog returns an invalid colour and changes nothing. A chosen one is kept in
    // progressColour_, because StartWorker builds a new bar for each operation and colours it from
    // there.
    const QColor colour = QColorDialog::getColor(progressColour_.isValid() ? progressColour_ : QColor(0, 120, 215), this);
    if (colour.isValid()) {
      progressColour_ = colour;
      if (progressBar_) {
        QPalette palette = progressBar_->palette();
        palette.setColor(QPalette::Highlight, colour);
        progressBar_->setPalette(palette);
      }
    }
  });
  auto* themes = new QActionGroup(this);
  const char* themeTexts[] = {"Light Theme", "Classic Theme", "Dark Theme", "Blue Theme"};
  // CreateMenus walks the same four consecutive ids, so a theme added here needs the count changed
  // there too. The icon sizes below work the same way.
  for (int i = 0; i < 4; ++i) {
    QAction* theme = AddAction(kThemeFirst + i, themeTexts[i], [this, i] { ApplyTheme(i); });
    theme->setCheckable(true);
    theme->setChecked(i == 0);
    themes->addAction(theme);
  }
  auto* sizes = new QActionGroup(this);
  const char* sizeTexts[] = {"16 x 16 Icons", "24 x 24 Icons", "32 x 32 Icons", "48 x 48 Icons"};
  for (int i = 0; i < 4; ++i) {
    QAction* size = AddAction(kIconSizeFirst + i, sizeTexts[i], [this, i] { ApplyIconSize(i); });
    size->setCheckable(true);
    size->setChecked(i == 1);
    sizes->addAction(size);
  }
}

// Builds the menus and the toolbar from the registered actions, so an id listed here must have
// been added by CreateActions before.
void CMainFrame::CreateMenus() {
  using namespace command;
  QMenu* file = menuBar()->addMenu("&File");
  for (int id : {kWizard, kOpenDiskImage, kOpenFoundDrive}) file->addAction(Action(id));
  file->addSeparator();
  for (int id : {kLoadPartitionInfo, kLoadTreeInfo, kSavePartitionInfo, kSaveTreeInfo}) file->addAction(Action(id));
  file->addSeparator();
  for (int id : {kSaveSelected, kPreview, kSearch, kProperties}) file->addAction(Action(id));
  file->addSeparator();
  file->addAction(Action(kExit));
  QMenu* view = menuBar()->addMenu("&View");
  view->addAction(Action(kToolBar));
  view->addAction(Action(kStatusBar));
  view->addSeparator();
  for (int id = kLargeIcons; id <= kDetails; ++id) view->addAction(Action(id));
  view->addSeparator();
  view->addAction(Action(kGoToParent));
  QMenu* options = view->addMenu("Command Bar &Options");
  for (int id = kThemeFirst; id < kThemeFirst + 4; ++id) options->addAction(Action(id));
  options->addSeparator();
  for (int id = kIconSizeFirst; id < kIconSizeFirst + 4; ++id) options->addAction(Action(id));
  options->addSeparator();
  options->addAction(Action(kProgressColour));
  QMenu* optionsMenu = menuBar()->addMenu("&Options");
  for (int id : {kNameEveryKind, kWizardAtStart, kEndBoxes}) optionsMenu->addAction(Action(id));
  {
    // The code page FAT short names without a long name are read in; the
    // next scan uses it.
    QMenu* pages = optionsMenu->addMenu("DOS &Code Page of Short Names");
    auto* group = new QActionGroup(pages);
    disk_.dosCodePage = static_cast<uint16_t>(QSettings().value("Options/DosCodePage", zr::kDefaultDosCodePage).toUInt());
    // A stored number that is not a supported code page falls back to the default, so that one of
    // the choices below gets its check mark.
    if (!zr::IsDosCodePage(disk_.dosCodePage)) disk_.dosCodePage = zr::kDefaultDosCodePage;
    for (uint16_t page : zr::DosCodePages()) {
      QAction* choice = pages->addAction(QString::number(page));
      choice->setCheckable(true);
      choice->setChecked(page == disk_.dosCodePage);
      group->addAction(choice);
      // triggered comes once, for the page chosen; toggled would also come for the page that loses
      // its check mark.
      connect(choice, &QAction::triggered, this, [this, page] {
        disk_.dosCodePage = page;
        QSettings().setValue("Options/DosCodePage", page);
      });
    }
  }
  // The contents list's columns, as its header's menu shows them.
  QMenu* columns = optionsMenu->addMenu("&Columns");
  for (int column = 1; column < ContentsModel::kColumnCount; ++column) columns->addAction(Action(kColumnFirst + column));
  // The list header's own menu can change the columns too, so the check marks are read afresh each
  // time this menu opens.
  connect(columns, &QMenu::aboutToShow, this, [this] {
    for (int column = 1; column < ContentsModel::kColumnCount; ++column) {
      QAction* action = Action(kColumnFirst + column);
      // Without the blocker setChecked would emit toggled and feed the state straight back into
      // SetColumnShown.
      const QSignalBlocker quiet(action);
      action->setChecked(listView_->ColumnShown(column));
    }
  });
  QMenu* tools = menuBar()->addMenu("&Tools");
  for (int id : {kFind, kFindNext, kTurboScan, kDeepScan, kRawScan, kStop}) tools->addAction(Action(id));
  tools->addSeparator();
  tools->addAction(Action(kZediziz));
  tools->addSeparator();
  tools->addAction(Action(kClearLog));
  tools->addAction(Action(kSaveLog));
  QMenu* help = menuBar()->addMenu("&Help");
  help->addAction(Action(kHelpContents));
  help->addAction(Action(kTipOfTheDay));
  help->addSeparator();
  for (int id : {kSoftwareFeature, kContactUs, kFaq}) help->addAction(Action(id));
  help->addSeparator();
  help->addAction(Action(kAbout));
  // Opening a menu refreshes the states at once, so it does not show what the timer saw up to 250
  // ms earlier.
  for (QMenu* menu : {file, view, optionsMenu, tools, help}) connect(menu, &QMenu::aboutToShow, this, &CMainFrame::UpdateCommands);

  toolBar_ = addToolBar("ToolBar");
  toolBar_->setObjectName("ToolBar");
  toolBar_->setIconSize(QSize(24, 24));
  toolBar_->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
  for (int id : {kWizard, kOpenFoundDrive, kSaveSelected, kFind, kTurboScan, kStop, kGoToParent, kZediziz}) {
    // The button is an action of its own, because its text differs from the menu's:
    // "&Wizard\tCtrl+W" is cut at the tab to "&Wizard" and then stripped to "Wizard".
    QAction* action = Action(id);
    // The toolbar shows the text without its accelerator.
    QAction* button = toolBar_->addAction(action->icon(), action->text().section('\t', 0, 0).remove('&'));
    connect(button, &QAction::triggered, action, &QAction::trigger);
    // changed is also emitted when the enabled state moves, which is how UpdateCommands reaches
    // the toolbar buttons.
    connect(action, &QAction::changed, button, [action, button] { button->setEnabled(action->isEnabled()); });
  }
  connect(Action(kToolBar), &QAction::toggled, toolBar_, &QToolBar::setVisible);
}

// From the left come the status text, the end line, which takes the free width, and the Open
// folder button. The two totals panes are permanent widgets on the right, and StartWorker adds its
// progress bar to that group.
void CMainFrame::CreateStatusBar() {
  for (int i = 0; i < 3; ++i) {
    panes_[i] = new QLabel(this);
    panes_[i]->setMinimumWidth(i == 0 ? 160 : 300);
  }
  statusBar()->addWidget(panes_[0], 0);
  endLine_ = new QLabel(this);
  endLine_->setObjectName("EndOfWorkLine");
  endLine_->hide();
  statusBar()->addWidget(endLine_, 1);
  openFolder_ = new QPushButton("Open folder", this);
  openFolder_->setObjectName("OpenSavedFolder");
  openFolder_->setFlat(true);
  openFolder_->hide();
  connect(openFolder_, &QPushButton::clicked, this, [this] {
    if (!lastSaveDestination_.isEmpty()) QDesktopServices::openUrl(QUrl::fromLocalFile(lastSaveDestination_));
  });
  statusBar()->addWidget(openFolder_, 0);
  statusBar()->addPermanentWidget(panes_[1]);
  statusBar()->addPermanentWidget(panes_[2]);
  panes_[1]->setText(app::kEmptyTotals);
}

// Derives the enabled states from the window's state alone, so it can be called as often as wanted
// once the actions exist. The handlers here that start work test Running and busy_ again
// themselves, since things can change between two polls.
void CMainFrame::UpdateCommands() {
  using namespace command;
  const bool idle = !Running() && !busy_;
  const bool hasTree = !treeModel_->IsEmpty();
  TreeNode* top = treeModel_->Top();
  Action(kWizard)->setEnabled(idle);
  Action(kOpenDiskImage)->setEnabled(idle);
  // The wizard's volume page needs volumes to list and a source that can be opened again.
  Action(kOpenFoundDrive)->setEnabled(idle && disk_.head != nullptr && !disk_.deviceDescription.empty());
  Action(kLoadPartitionInfo)->setEnabled(kScanInformationAvailable && idle);
  Action(kLoadTreeInfo)->setEnabled(kScanInformationAvailable && idle);
  Action(kSavePartitionInfo)->setEnabled(kScanInformationAvailable && idle && disk_.head != nullptr);
  Action(kSaveTreeInfo)->setEnabled(kScanInformationAvailable && idle && hasTree);
  // CurrentReaderHas looks the current volume's kind up in the reader table: true asks for a turbo
  // scan, false for a deep scan.
  Action(kTurboScan)->setEnabled(idle && scanFinished_ && hasTree && CurrentReaderHas(true));
  Action(kDeepScan)->setEnabled(idle && scanFinished_ && hasTree && CurrentReaderHas(false));
  Action(kRawScan)->setEnabled(idle);
  Action(kFind)->setEnabled(kFindAvailable && idle && hasTree);
  Action(kFindNext)->setEnabled(kFindAvailable && idle && hasTree && browse_->HasCriteria());
  // The top node's check state serves as the test for marks, which spares a walk over the tree at
  // each poll.
  Action(kSaveSelected)->setEnabled(kSavingAvailable && idle && hasTree && top && top->state != kUnchecked);
  Action(kZediziz)->setEnabled(idle);
  // Follows Running and not busy_: after a confirmed stop the command greys out while the worker
  // is still finishing.
  Action(kStop)->setEnabled(Running());
  Action(kClearLog)->setEnabled(!processLog_->IsEmpty());
  TreeNode* current = treeView_->CurrentNode();
  Action(kGoToParent)->setEnabled(current && current->parent);
  const int row = SelectedListRow();
  Action(kPreview)->setEnabled(idle && row >= 0 && !contentsModel_->Entry(row).folder && !browse_->PreviewOpen());
  Action(kSearch)->setEnabled(kFindAvailable && idle && current);
  Action(kProperties)->setEnabled(idle && (row >= 0 || current));
  UpdateCursor();
}

void CMainFrame::UpdateCursor() {
  // The hourglass over the views and the log while something runs; the
  // command bars and the status bar keep the arrow.
  const bool running = Running();
  // The cast gives the braced list a single element type; a QWidget* beside a QDockWidget* would
  // not compile.
  for (QWidget* widget : {centralWidget(), static_cast<QWidget*>(logDock_)}) {
    if (running)
      widget->setCursor(Qt::WaitCursor);
    else
      widget->unsetCursor();
  }
}

// --- user messages ---

void CMainFrame::AddLogLine(const ProcessLogEntry& entry) { processLog_->AddLine(entry); }

// Queues the line rather than adding it directly, so it is logged when the event loop next runs.
// In Stop that happens while the question box is open. Code 3 means paused, anything else resumed.
void CMainFrame::PostPauseNotice(int code) {
  QMetaObject::invokeMethod(
      this,
      [this, code] {
        AddLogLine(Line("Internal File processing", code == 3 ? "Process Paused" : "Process Resumed", kLogInformation));
      },
      Qt::QueuedConnection);
}

void CMainFrame::SetProgressCaption(const QString& caption) {
  progressCaption_ = caption;
  // -2 equals no percentage ProgressTick can arrive at, so the first tick of the new phase draws
  // the bar even if the phase before ended on the same number.
  progressPercent_ = -2;
  // A new phase (sizing, then saving) is measured from its own start.
  estimate_.Reset();
  progressClock_.start();
  remainingText_.clear();
  ProgressTick();
}

// Redraws the bar from the controller's two counters. ProgressText returns the text and a
// percentage, negative when none can be given; the bar then becomes a marquee. Otherwise it is
// touched only when the percentage or the remaining time has changed: a second tick at 42 with the
// same estimate leaves it alone.
void CMainFrame::ProgressTick() {
  const uint64_t total = disk_.progress.total.load(std::memory_order_relaxed);
  const uint64_t done = disk_.progress.done.load(std::memory_order_relaxed);
  int percent = 0;
  const std::string text = app::ProgressText(progressCaption_.toStdString(), total, done, &percent);
  if (percent < 0) {
    progressText_ = QString::fromStdString(text);
    progressPercent_ = -1;
    if (progressBar_) {
      progressBar_->setRange(0, 0);  // marquee
      progressBar_->setFormat(progressText_);
    }
  } else {
    // The estimate works in seconds: 2500 ms on the clock go in as 2.5. It is fed on each tick
    // that has a percentage, even when nothing is redrawn afterwards.
    estimate_.Sample(static_cast<double>(progressClock_.elapsed()) / 1000.0, done, total);
    const QString remaining = QString::fromStdString(zr::RemainingTimeText(estimate_.SecondsLeft()));
    if (percent != progressPercent_ || remaining != remainingText_) {
      progressPercent_ = percent;
      remainingText_ = remaining;
      progressText_ = QString::fromStdString(text);
      if (progressBar_) {
        progressBar_->setRange(0, 100);
        // QProgressBar ignores a value outside its range, so a percentage above 100 would leave
        // the bar standing at its last position.
        progressBar_->setValue(std::min(percent, 100));
        progressBar_->setFormat(remaining.isEmpty() ? progressText_ : progressText_ + ", " + remaining);
      }
    }
  }
  totals_.bytes = disk_.Totals().bytes;
  totals_.files = static_cast<uint32_t>(disk_.Totals().files);
  totals_.folders = static_cast<uint32_t>(disk_.Totals().folders);
  StatusPanes(1, 0);
}

// Pane 1 shows the totals. Pane 2 shows the marked totals when which is 1 and the sector being
// read otherwise. Pane -1 blanks pane 1, and other numbers do nothing.
void CMainFrame::StatusPanes(int pane, int which) {
  if (pane == 1) {
    panes_[1]->setText(QString::fromStdString(app::TotalsText(totals_.bytes, totals_.files, totals_.folders, false)));
  } else if (pane == 2 && which == 1) {
    panes_[2]->setText(QString::fromStdString(
        app::TotalsText(totals_.markedBytes, totals_.markedFiles, totals_.markedFolders, true)));
  } else if (pane == 2) {
    panes_[2]->setText(QString::asprintf("Reading sector %u of %u",
                                         static_cast<unsigned>(disk_.progress.done.load(std::memory_order_relaxed)),
                                         static_cast<unsigned>(disk_.progress.total.load(std::memory_order_relaxed))));
  } else if (pane == -1) {
    panes_[1]->setText(QString(49, QChar(' ')));
  }
}

// Does nothing without a bar, so StartWorker and OperationEnded can both call it. The pointer must
// be nulled, because ProgressTick and the colour command test it before they touch the bar.
void CMainFrame::RemoveProgressBar() {
  if (!progressBar_) return;
  statusBar()->removeWidget(progressBar_);
  progressBar_->deleteLater();
  progressBar_ = nullptr;
}

// Both flags are cleared after ShowEndOfWork, not before: its optional message boxes run an event
// loop, and with busy_ still set the commands stay disabled meanwhile. The result line also reads
// members that a new operation would overwrite.
void CMainFrame::OperationEnded(int resultCode) {
  RemoveProgressBar();
  ShowEndOfWork(resultCode);
  // A window hidden by LaunchZediziz stays hidden when the operation ends.
  if (isVisible() && !isMaximized()) showMaximized();
  disk_.Running = 0;
  busy_ = false;
  // The pane showed the operation's progress; the marks it counted before
  // are still there.
  panes_[2]->clear();
  if (totals_.markedFiles != 0 || totals_.markedFolders != 0) StatusPanes(2, 1);
  UpdateCommands();
}

void CMainFrame::ClearViews() {
  // While the wizard runs the views show the parked tree; they are cleared
  // only when the wizard finishes.
  if (viewsParked_) return;
  // The list goes first, because its model refers to a folder node that belongs to the tree.
  contentsModel_->Clear();
  treeModel_->Clear();
  scanFinished_ = false;
  // Belongs to the tree just dropped; with it reset, ConfirmExit asks about the next tree again.
  treeSaved_ = false;
  totals_.markedBytes = totals_.markedFiles = totals_.markedFolders = 0;
}

// --- workers ---

void CMainFrame::JoinWorker() {
  if (worker_.joinable()) worker_.join();
}

// Runs body on the worker thread with a new progress bar. Callers have checked that nothing is
// running and have set busy_. The counters are zeroed before SetProgressCaption, which draws a
// first tick from them, and Running is on before the thread starts, so body does not take its
// first poll for a stop.
bool CMainFrame::StartWorker(const QString& caption, std::function<void()> body) {
  // Assigning a new thread to a std::thread that is still joinable would terminate the program.
  if (worker_.joinable()) {
    // The previous worker has sent its end message; it only has to return.
    JoinWorker();
  }
  disk_.Running = 1;
  RemoveProgressBar();
  // The line of the operation before goes with the next one.
  endLine_->clear();
  endLine_->hide();
  openFolder_->hide();
  progressBar_ = new QProgressBar(this);
  progressBar_->setMaximumWidth(260);
  progressBar_->setTextVisible(true);
  if (progressColour_.isValid()) {
    QPalette palette = progressBar_->palette();
    palette.setColor(QPalette::Highlight, progressColour_);
    progressBar_->setPalette(palette);
  }
  statusBar()->addPermanentWidget(progressBar_);
  disk_.progress.total = 0;
  disk_.progress.done = 0;
  SetProgressCaption(caption);
  UpdateCommands();
  // Cleared before the thread exists; done afterwards, it could wipe out the true set by a very
  // short body and leave the destructor waiting without end.
  workerDone_ = false;
  worker_ = std::thread([this, body = std::move(body)] {
    body();
    workerDone_ = true;
  });
  return true;
}

// Runs function on the window's thread and returns when it has finished, so the reference to it
// stays valid and the worker can go on knowing the views are up to date. On the window's own
// thread it is called directly, because a blocking queued call to the same thread deadlocks.
void CMainFrame::RunOnUi(const std::function<void()>& function) {
  if (QThread::currentThread() == thread()) {
    function();
    return;
  }
  // What the worker reported before is handled first, as it was sent first.
  QMetaObject::invokeMethod(
      this,
      [this, &function] {
        sink_->Drain();
        function();
      },
      Qt::BlockingQueuedConnection);
}

// Expects busy_ to be set already, as WizardFinished does; StartWorker itself sets only Running.
void CMainFrame::StartFileSystemScan() {
  scanFinished_ = false;
  StartWorker("Scanning", [this] { ScanWorkerBody(); });
}

// Worker body of the basic and the raw scan. ShowTreeTop is called after an aborted scan too, so
// what the store holds by then can be browsed; lastScanFinished_ carries the difference to
// ShowEndOfWork.
void CMainFrame::ScanWorkerBody() {
  sink_->LogLine(Line("Processing Internal File System Structure...", kDashes35, kLogInformation));
  const int finished = disk_.ScanCurrentPartition();
  lastScanFinished_ = finished != 0;
  if (finished)
    sink_->LogLine(Line("Completed processing Internal File System Structure", "", kLogCompleted));
  else
    sink_->LogLine(Line("Aborted processing Internal File System Structure", "", kLogError));
  RunOnUi([this] {
    // Means that the scan has ended, not that it ran to completion: after an aborted one the turbo
    // and deep scans can still be offered.
    scanFinished_ = true;
    ShowTreeTop();
    treeView_->setFocus();
  });
  sink_->LogLine(Line("Completed Populating Directory Structure", "", kLogCompleted));
  // The source is closed before the end is reported, so that the next
  // operation the window allows never races this worker for it.
  disk_.CloseSource();
  sink_->OperationEnded(result_code::kBasicScanDone);
}

// Copies the totals and, if the node store is open, puts its top entry into the tree, expanded and
// current, with its contents listed. Without an open store the totals are still refreshed and the
// views stay as they are.
void CMainFrame::ShowTreeTop() {
  totals_.bytes = disk_.Totals().bytes;
  totals_.files = static_cast<uint32_t>(disk_.Totals().files);
  totals_.folders = static_cast<uint32_t>(disk_.Totals().folders);
  if (disk_.store && disk_.store->IsOpen()) {
    treeModel_->ShowRoot(node_store::kTopIndex);
    if (TreeNode* top = treeModel_->Top()) {
      const QModelIndex index = treeModel_->IndexOf(top);
      treeView_->expand(index);
      treeView_->setCurrentIndex(index);
      contentsModel_->ShowFolder(top);
    }
  }
  StatusPanes(1, 0);
  UpdateCommands();
}

// Scans the current volume again while the old tree stays on screen. The marks are kept as paths,
// because a finished scan replaces the nodes they sit on; TurboWorkerBody looks the paths up in
// the new tree.
void CMainFrame::TurboScan() {
  if (Running() || busy_) return;
  // The scan before closed the source at its end. If it cannot be opened again the command ends
  // here, before any state of the window has changed.
  if (!disk_.ReopenSource()) return;
  busy_ = true;
  keptMarks_ = treeModel_->MarkedPaths();
  panes_[1]->setText(app::kEmptyTotals);
  StartWorker("Scanning", [this] { TurboWorkerBody(); });
}

void CMainFrame::RawScan() {
  if (Running() || busy_) return;
  if (disk_.deviceDescription.empty()) {
    app::ShowMessage(this, QMessageBox::Information, "Raw Scan",
                     "Choose a disk in the Recovery Wizard first; the raw scan then searches its volume or the "
                     "whole disk.",
                     QMessageBox::Ok);
    return;
  }
  // A raw volume left by an earlier raw scan is not offered as a base. The dialog then gets no
  // volume text, and Over receives null whichever way its choice falls.
  const CPartition* base = disk_.current && disk_.current->VolumeKind != volume_kind::kRaw ? disk_.current : nullptr;
  QString volumeText;
  if (base) volumeText = QString("The current volume (%1)").arg(zr::KindWord(base->VolumeKind));
  CHMRawScanDialog dialog(volumeText, this);
  if (dialog.exec() != QDialog::Accepted) return;
  const std::vector<Sig> types = dialog.ChosenTypes();
  // Nothing has been changed up to here, so an empty choice or a source that does not open ends
  // the command with the old tree and volume in place.
  if (types.empty() || !disk_.ReopenSource()) return;
  CRawPartition* raw = CRawPartition::Over(disk_, dialog.WholeDisk() ? nullptr : base);
  raw->SetWantedTypes(types);
  disk_.AppendPartition(raw);
  disk_.current = raw;
  // The index is held in one byte: with 300 partitions the last one, 299, is stored as 255 instead
  // of wrapping to 43.
  disk_.currentIndex = static_cast<uint8_t>(std::min<size_t>(disk_.PartitionCount() - 1, 255));
  totals_.markedBytes = totals_.markedFiles = totals_.markedFolders = 0;
  busy_ = true;
  panes_[1]->setText(app::kEmptyTotals);
  scanFinished_ = false;
  StartWorker("Scanning", [this] {
    sink_->ClearViews();
    ScanWorkerBody();
  });
}

// Gives false when there is no current volume or the table has no row for its kind, which keeps
// both rescans greyed.
bool CMainFrame::CurrentReaderHas(bool turbo) const {
  const zr::ReaderRow* row = disk_.current ? zr::ReaderForKind(disk_.current->VolumeKind) : nullptr;
  return row && (turbo ? row->turboScan : row->deepScan);
}

std::string CMainFrame::CurrentVolumeName() const {
  // The volume list numbers the volumes it names, in list order.
  int named = 0, number = 0;
  // Counts like the volume list. If the second of three volumes has no desktop name, named runs 1,
  // 1, 2 and the third volume gets number 2. For the second volume itself the name comes back
  // empty, and the last line falls back to the display name with currentIndex + 1.
  for (const CPartition* volume = disk_.head; volume; volume = volume->Next) {
    if (!zr::DesktopVolumeName(volume->VolumeKind, named + 1).empty()) ++named;
    if (volume == disk_.current) {
      number = named;
      break;
    }
  }
  if (!disk_.current) return "logical drive";
  const std::string name = zr::DesktopVolumeName(disk_.current->VolumeKind, number);
  return name.empty() ? zr::VolumeDisplayName(disk_.current->VolumeKind, disk_.currentIndex + 1) : name;
}

// Worker body of both rescans. The tree model is detached for as long as the scan runs. The second
// RunOnUi call attaches it again in either case, then swaps in the new tree with its marks, or
// refreshes the old one after an abort.
void CMainFrame::TurboWorkerBody(bool deep) {
  // The volume as the volume list names it ("SGI (XFS) logical drive 1").
  const std::string volume = CurrentVolumeName();
  const char* what = deep ? "deep scan" : "turbo scan";
  char text[160];
  // snprintf cuts the text off at 159 characters, so a long volume name cannot run past the
  // buffer.
  std::snprintf(text, sizeof text, "Started %s of %s", what, volume.c_str());
  sink_->LogLine(Line(text, kDashes35, kLogInformation));
  // The scan builds a new tree beside the shown one; until it is complete
  // the views keep theirs (and the marks) without reading the store.
  RunOnUi([this] { treeModel_->SetDetached(true); });
  lastScanDeep_ = deep;
  const int finished = deep ? disk_.DeepScanCurrentPartition() : disk_.TurboScanCurrentPartition();
  int code = result_code::kTurboAborted;
  if (finished) {
    std::snprintf(text, sizeof text, "Completed %s of %s", what, volume.c_str());
    sink_->LogLine(Line(text, "", kLogCompleted));
    // One of one draws a full bar, whatever counts the scan ended on.
    disk_.progress.total = 1;
    disk_.progress.done = 1;
    sink_->ProgressTick();
    code = result_code::kTurboCompleted;
  } else {
    std::snprintf(text, sizeof text, "Aborted %s of %s", what, volume.c_str());
    sink_->LogLine(Line(text, "", kLogError));
  }
  RunOnUi([this, finished] {
    treeModel_->SetDetached(false);
    if (finished) {
      // A new tree: the old items go; the marks are found again by their
      // names, and what the new tree lacks is said.
      ClearViews();
      scanFinished_ = true;
      ShowTreeTop();
      if (!keptMarks_.empty()) {
        // Returns how many paths were not found: with 3 of 10 missing the log names the 3 as lost,
        // and the other 7 are marked again.
        const size_t missing = treeModel_->RestoreMarks(keptMarks_);
        if (missing != 0)
          sink_->LogLine(Line("Marks kept after the scan",
                              std::to_string(missing) + " of " + std::to_string(keptMarks_.size()) +
                                  " marked entries are not in the new tree and are no longer marked",
                              kLogError));
      }
    } else {
      // The tree as it was, with its totals and marks.
      totals_.bytes = disk_.Totals().bytes;
      totals_.files = static_cast<uint32_t>(disk_.Totals().files);
      totals_.folders = static_cast<uint32_t>(disk_.Totals().folders);
      StatusPanes(1, 0);
      contentsModel_->RefreshView();
    }
    // Dropped in both cases: after an abort the old tree still carries its marks itself.
    keptMarks_.clear();
  });
  // Comes before the end message, because that message lets the window start an operation that
  // reopens the source.
  disk_.CloseSource();
  sink_->OperationEnded(code);
}

// --- commands ---

void CMainFrame::RunWizard(bool atVolumePage) {
  // The wizard replaces or reuses what the controller holds, which must not happen under a running
  // worker.
  if (Running() || busy_) return;
  if (atVolumePage && !disk_.ReopenSource()) return;  // ends without a dialog
  // From the drive page on, the wizard opens a drive into the controller.
  // What was there (source, volumes, tree, marks, totals) is parked until
  // Finish; Cancel brings it back as it was.
  std::unique_ptr<CDiskController> parked;
  // Copied now so that Cancel can put both back.
  const QString statusText = statusText_;
  const int driveNumber = driveNumber_;
  // At the volume page the wizard works on the volumes already in the controller, so nothing is
  // parked for it.
  if (!atVolumePage) {
    parked = std::make_unique<CDiskController>();
    parked->storeFolder = disk_.storeFolder;
    // Pending writes go out before the store changes hands.
    if (disk_.store) disk_.store->Flush();
    parked->TakeOver(disk_);
    treeModel_->SetDetached(true);
    // From here ClearViews returns without doing anything, so a reset of the controller inside the
    // wizard leaves the shown tree alone.
    viewsParked_ = true;
  }
  bool finished = false;
  {
    CWizardSheet wizard(*this, atVolumePage);
    const int result = wizard.exec();
    finished = result == QDialog::Accepted && wizard.Finished();
    if (parked) {
      // Has to come first: with the flag still set the ClearViews below would return at once and
      // the old tree would stay.
      viewsParked_ = false;
      if (finished) {
        ClearViews();
        parked.reset();  // its store files are free for the new scan
        totals_ = StatusTotals{};
        StatusPanes(1, 0);
        StatusPanes(2, 1);
      } else {
        disk_.Running = 0;
        // The parked contents move back before the tree model is attached again, so that its nodes
        // meet the store they were built from.
        disk_.TakeOver(*parked);
        parked.reset();
        treeModel_->SetDetached(false);
        contentsModel_->RefreshView();
        SetStatusText(statusText);
        driveNumber_ = driveNumber;
      }
    }
    // Stays inside the block because the sheet that supplies the text is destroyed at its end. By
    // now the parked data has been dropped, so the scan can start.
    if (finished) WizardFinished(wizard.StatusText());
  }
  UpdateCommands();
}

void CMainFrame::WizardFinished(const QString& statusText) {
  busy_ = true;
  // The drive number is the last character of the drive text.
  driveNumber_ = 0;
  // A digit is taken as it is and a letter is counted from a: a text ending in 2 gives 2, one
  // ending in "sdb" gives 1. An empty text or another last character leaves 0.
  if (!statusText.isEmpty()) {
    const QChar last = statusText.back();
    if (last.isDigit())
      driveNumber_ = last.digitValue();
    else if (last.isLetter())
      driveNumber_ = last.toLower().unicode() - 'a';
  }
  StartFileSystemScan();
}

void CMainFrame::Stop() {
  PostPauseNotice(3);
  if (Running()) {
    // The question's box runs its own event loop: without the pause a save
    // would go on meanwhile and could finish its file, or the whole run,
    // before the answer is in.
    disk_.Paused = true;
    const auto answer = app::ShowMessage(this, QMessageBox::Question, "Confirm", "Do you want to stop process?",
                                         QMessageBox::Yes | QMessageBox::No);
    if (answer == QMessageBox::Yes) disk_.Running = 0;  // the worker ends at its next poll
    // Released after Running has been cleared, so a paused worker that wakes up finds the stop and
    // does not begin another stretch of work. A confirmed stop then skips the resumed line.
    disk_.Paused = false;
    if (answer == QMessageBox::Yes) return;
  }
  PostPauseNotice(4);
}

void CMainFrame::SaveSelected() {
  if (Running() || busy_ || !kSavingAvailable) return;
  // Taken before the sheet opens; with nothing marked the user is not asked anything.
  std::vector<uint64_t> marked = treeModel_->MarkedList();
  if (marked.empty()) return;
  preview::SavingOptions options;
  options.excludedExtensions = excludedExtensions_;
  // "&Save deleted files" starts from the program's setting and changes it.
  QSettings settings;
  options.programOption = settings.value(kSaveDeletedSetting, 1).toInt() != 0;
  // The sheet writes the user's choices back into options, which is read again after exec.
  preview::CZezovezariDataSavingSheet sheet(preview::Program::Zarorura, options, true, this);
  sheet.setWindowTitle("Save");
  sheet.SetAsk(app::AppAsk());
  const bool confirmed = sheet.exec() == QDialog::Accepted && options.confirmed;
  // Kept after Cancel too, so an edited extension list and the choice about deleted files come up
  // again next time.
  excludedExtensions_ = options.excludedExtensions;
  settings.setValue(kSaveDeletedSetting, options.programOption ? 1 : 0);
  // Cancelled: the marked entries handed to the save are dropped.
  if (!confirmed || options.destination.isEmpty()) return;
  // The general warning above cannot tell; this one knows the folder lies
  // on the source (a file system mounted from it) and asks again.
  if (!app::ConfirmDestinationOffSource(this, disk_.DevicePath(), options.destination, "recovered")) return;
  SaveFilter filter;
  filter.saveDeleted = options.programOption;
  // The list stays with the program; it applies while its check box is ticked.
  if (options.exclude)
    for (const QString& extension : options.excludedExtensions) filter.excludedExtensions.push_back(extension.toStdString());
  StartSave(options.destination, std::move(marked), std::move(filter));
}

// Returns false when something is running or the list is empty. The counters are reset here and
// filled by the worker through the pointer; ShowEndOfWork reads them once the end message is in.
bool CMainFrame::StartSave(const QString& destination, std::vector<uint64_t> marked, SaveFilter filter) {
  if (Running() || busy_ || marked.empty()) return false;
  busy_ = true;
  lastSaveDestination_ = destination;
  lastSaveCounters_ = SaveCounters{};
  // The thread gets its own copies, because this function's arguments are gone once it returns.
  StartWorker("Calculating Size ...", [this, destination = destination.toStdString(), marked = std::move(marked),
                                       filter = std::move(filter)] {
    // The worker reopens the source for content reads, reports the end
    // (32774 with 1 or 0) and clears the clash switches itself.
    SaveWorker(disk_, destination, marked, &lastSaveCounters_, filter);
  });
  return true;
}

// --- scan information files ---

bool CMainFrame::SaveScanInformationTo(const QString& path, bool tree) {
  if (Running()) return false;
  const std::string file = ScanInformationPath(path.toStdString(), tree);
  const bool saved = SaveScanInformation(disk_, file, tree);
  // Only a saved tree silences the question in ConfirmExit; saved partition information does not.
  if (saved && tree) treeSaved_ = true;
  return saved;
}

// False covers a busy window, a cancelled dialog and a failed write alike; ConfirmExit then keeps
// the window open.
bool CMainFrame::SaveScanInformationCommand(bool tree) {
  if (Running() || busy_) return false;
  const std::time_t now = std::time(nullptr);
  std::tm date{};
  localtime_r(&now, &date);
  const QString proposed = QString::fromStdString(ProposedScanInformationName(tree, date));
  const QString filter = tree ? "Scan Info File (*.hmt)" : "Scan Info File (*.hmd)";
  const QString chosen = QFileDialog::getSaveFileName(this, "Scan Info File", proposed, filter);
  if (chosen.isEmpty()) return false;
  return SaveScanInformationTo(chosen, tree);
}

bool CMainFrame::LoadScanInformationFrom(const QString& path, bool tree) {
  if (Running() || busy_) return false;
  // The load resets the controller and clears the views first; a failure
  // leaves them that way with the reason in the log.
  std::unique_ptr<CDiskController> loaded = LoadScanInformation(disk_, path.toStdString(), tree);
  if (!loaded) {
    UpdateCommands();
    return false;
  }
  // The file was read into a separate controller, so its contents are moved into the one that the
  // models and the engine refer to.
  disk_.TakeOver(*loaded);
  loaded.reset();
  if (tree) {
    // Both flags are set after the load, because the ClearViews it causes resets them.
    scanFinished_ = true;
    treeSaved_ = true;  // the tree came from this file
    ShowTreeTop();
  }
  UpdateCommands();
  return true;
}

void CMainFrame::LoadScanInformationCommand(bool tree) {
  if (Running() || busy_) return;
  const QString filter = tree ? "Scan Info File (*.hmt)" : "Scan Info File (*.hmd)";
  const QString path = QFileDialog::getOpenFileName(this, "Scan Info File", QString(), filter);
  if (path.isEmpty()) return;
  // Partition information continues at the wizard's volume list.
  if (LoadScanInformationFrom(path, tree) && !tree) RunWizard(true);
}

// Starts the given program, or zediziz from this program's own folder when the path is empty. The
// window hides only after a successful launch, so a failed one leaves it on screen; the
// showMainWindow signal brings it back.
bool CMainFrame::LaunchZediziz(const QString& programPath) {
  const QString path = programPath.isEmpty() ? QCoreApplication::applicationDirPath() + "/zediziz" : programPath;
  if (!zediziz_->Launch(path)) return false;
  hide();
  return true;
}

void CMainFrame::GoToParentFolder() { treeView_->GoToParent(); }

// Counts the marks again when the tree model reports a change and keeps the sums in totals_, from
// which OperationEnded redraws pane 2 after progress has used it.
void CMainFrame::RefreshMarkedTotals() {
  uint64_t bytes = 0, files = 0, folders = 0;
  treeModel_->MarkedTotals(bytes, files, folders);
  totals_.markedBytes = bytes;
  totals_.markedFiles = static_cast<uint32_t>(files);
  totals_.markedFolders = static_cast<uint32_t>(folders);
  StatusPanes(2, 1);
  UpdateCommands();
}

// --- the end of an operation ---

bool CMainFrame::EndBoxesWanted() const { return QSettings().value(app::kEndBoxesSetting, 0).toInt() != 0; }

QString CMainFrame::EndLineText() const { return endLine_ ? endLine_->text() : QString(); }

// An empty text hides the line. The Open folder button goes as well, since it belongs to the
// result line of a completed save.
void CMainFrame::SetEndLine(const QString& text) {
  endLine_->setText(text);
  endLine_->setToolTip(text);
  endLine_->setVisible(!text.isEmpty());
  openFolder_->hide();
}

bool CMainFrame::OpenFolderOffered() const { return openFolder_ && !openFolder_->isHidden(); }

// Gathers what the operation left in members (scan flags, save counters, search outcome), has the
// result line worded from it and shows that line in the status bar, in the log and, if the option
// is on, in a box. Codes outside 0 to 5 give no line.
void CMainFrame::ShowEndOfWork(int resultCode) {
  if (resultCode < 0 || resultCode > 5) return;
  app::WorkEnd end;
  end.code = resultCode;
  end.finished = lastScanFinished_;
  end.deep = lastScanDeep_;
  end.files = disk_.Totals().files;
  end.folders = disk_.Totals().folders;
  const bool save = resultCode == result_code::kSaveAborted || resultCode == result_code::kSaveCompleted;
  if (save) {
    end.saveCounts = SummaryCounts(lastSaveCounters_);
    end.destination = lastSaveDestination_.toStdString();
  }
  if (resultCode == result_code::kBasicScanDone && disk_.current && disk_.current->VolumeKind == volume_kind::kRaw) {
    end.rawScan = true;
    // The cast relies on volumes of kind kRaw being CRawPartition objects.
    const auto* raw = static_cast<const CRawPartition*>(disk_.current);
    // On a disk of 1000 sectors, start 0 with size 1000 counts as the whole disk; start 63 with
    // size 937 does not.
    end.wholeDisk = raw->volumeStart == 0 && raw->size >= disk_.diskSizeSectors;
  }
  // The search outcome is used once: it is copied and then cleared, so a later operation does not
  // report it again.
  end.searchText = searchOutcome_.toStdString();
  const bool searchBox = searchOutcomeBox_;
  searchOutcome_.clear();
  searchOutcomeBox_ = false;
  const QString line = QString::fromStdString(app::EndOfWorkLine(end));
  // One line that asks nothing: the status bar keeps it until the next
  // operation, the log keeps it for good.
  endLine_->setText(line);
  endLine_->setToolTip(line);
  endLine_->show();
  openFolder_->setVisible(resultCode == result_code::kSaveCompleted && !lastSaveDestination_.isEmpty());
  const bool failed = resultCode == result_code::kSaveAborted || resultCode == result_code::kTurboAborted ||
                      (resultCode == result_code::kBasicScanDone && !end.finished);
  AddLogLine(Line("End of operation", line.toStdString(), failed ? kLogError : kLogCompleted));
  if (EndBoxesWanted()) {
    // The first edition's boxes, for those who want to be told in one.
    if (searchBox)
      app::ShowMessage(this, QMessageBox::Information, "Information", QString::fromStdString(end.searchText));
    app::ShowMessage(this, QMessageBox::Information, "Information", QString::fromStdString(app::EndOfWorkBoxText(end)));
  }
}

void CMainFrame::OpenDiskImage(const QString& path) {
  if (Running() || busy_) return;
  QString image = path;
  if (image.isEmpty()) {
    image = QFileDialog::getOpenFileName(this, "Open Disk Image", QString(),
                                         "Disk images (*.img *.dd *.raw *.bin *.iso);;All files (*)");
    if (image.isEmpty()) return;
  }
  // Hands the path to the wizard run. RunWizard returns after the sheet has closed, so the
  // clearing that follows keeps a later ordinary run from seeing this image.
  imageToOpen_ = image;
  RunWizard(false);
  imageToOpen_.clear();
}

// Adds a check mark kept in the settings as 0 or 1. It is set before toggled is connected, so
// start-up neither writes the setting nor calls onToggled. The lambda holds its own copy of the
// key and does not depend on the caller's pointer.
QAction* CMainFrame::AddOptionToggle(int id, const QString& text, const char* key, bool byDefault,
                                     std::function<void(bool)> onToggled) {
  QAction* action = AddAction(id, text, {});
  action->setCheckable(true);
  action->setChecked(QSettings().value(key, byDefault ? 1 : 0).toInt() != 0);
  connect(action, &QAction::toggled, this, [key = QString::fromLatin1(key), onToggled = std::move(onToggled)](bool on) {
    QSettings().setValue(key, on ? 1 : 0);
    if (onToggled) onToggled(on);
  });
  return action;
}

void CMainFrame::ShowTipOfTheDay() {
  QFile file(QString::fromStdString(zr::FindDataFile("stips.txt")));
  QStringList tips;
  if (file.open(QIODevice::ReadOnly | QIODevice::Text)) {
    // One line is one tip; blank lines and lines starting with # are left out.
    for (const QString& line : QString::fromUtf8(file.readAll()).split('\n'))
      if (!line.trimmed().isEmpty() && !line.startsWith('#')) tips << line.trimmed();
  }
  // With no file or no tips there is no dialog, and the stored tip number stays as it is.
  if (tips.isEmpty()) return;
  QSettings settings;
  int next = settings.value("Tip/Next", 0).toInt();
  QDialog dialog(this);
  dialog.setWindowTitle("Tip of the Day");
  auto* layout = new QVBoxLayout(&dialog);
  auto* heading = new QLabel("<b>Did you know...</b>", &dialog);
  auto* text = new QTextBrowser(&dialog);
  text->setMinimumSize(420, 140);
  auto* show = new QCheckBox("&Show tips on startup", &dialog);
  show->setChecked(settings.value("Tip/StartUp", 1).toInt() != 0);
  auto* buttons = new QDialogButtonBox(&dialog);
  QPushButton* nextButton = buttons->addButton("&Next Tip", QDialogButtonBox::ActionRole);
  buttons->addButton(QDialogButtonBox::Close);
  layout->addWidget(heading);
  layout->addWidget(text);
  auto* bottom = new QHBoxLayout;
  bottom->addWidget(show);
  bottom->addWidget(buttons);
  layout->addLayout(bottom);
  auto showTip = [&] {
    // Wraps any number into the list: with 5 tips, 5 becomes 0, and -1 becomes 4, since % alone
    // would leave it negative.
    next = ((next % tips.size()) + tips.size()) % tips.size();
    text->setPlainText(tips[next]);
  };
  showTip();
  // Capturing locals by reference works because exec below returns before they go out of scope.
  connect(nextButton, &QPushButton::clicked, &dialog, [&] {
    ++next;
    showTip();
  });
  connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
  dialog.exec();
  // Stores the number after the tip last shown; one past the end is wrapped when it is next read.
  settings.setValue("Tip/Next", next + 1);
  settings.setValue("Tip/StartUp", show->isChecked() ? 1 : 0);
}

void CMainFrame::OpenWebPage(const char* key) {
  // The address comes from the settings, for example under Web/FAQ; without an entry the command
  // does nothing.
  const QString address = QSettings().value(QString("Web/%1").arg(key)).toString();
  if (!address.isEmpty()) QDesktopServices::openUrl(QUrl(address));
}

void CMainFrame::ApplyTheme(int index) {
  // Taken at the first call, before a palette is set here, so that going from dark back to light
  // starts from the original colours and not from the dark ones.
  static const QPalette original = QApplication::palette();
  QPalette palette = original;
  QApplication::setStyle(QStyleFactory::create(index == 1 ? "Windows" : "Fusion"));
  if (index == 2) {
    palette.setColor(QPalette::Window, QColor(53, 53, 53));
    palette.setColor(QPalette::WindowText, Qt::white);
    palette.setColor(QPalette::Base, QColor(35, 35, 35));
    palette.setColor(QPalette::Text, Qt::white);
    palette.setColor(QPalette::Button, QColor(53, 53, 53));
    palette.setColor(QPalette::ButtonText, Qt::white);
  } else if (index == 3) {
    palette.setColor(QPalette::Window, QColor(214, 227, 242));
    palette.setColor(QPalette::Button, QColor(196, 214, 236));
  }
  QApplication::setPalette(palette);
}

// index must be 0 to 3, as the icon size actions pass it.
void CMainFrame::ApplyIconSize(int index) {
  static const int kSizes[] = {16, 24, 32, 48};
  toolBar_->setIconSize(QSize(kSizes[index], kSizes[index]));
}

// --- exit ---

bool CMainFrame::ConfirmExit() {
  // Running and busy_ get separate messages: a running process can be stopped by the user, while
  // busy_ alone has to be waited out.
  if (Running()) {
    app::ShowMessage(this, QMessageBox::Warning, "Warning", "Please stop running process");
    return false;
  }
  if (busy_) {
    app::ShowMessage(this, QMessageBox::Warning, "Warning", "Please wait...");
    return false;
  }
  // Offered only where the tree information can actually be written:
  // answering Yes must not end the program with nothing saved.
  if (!treeModel_->IsEmpty() && !treeSaved_ && saveTreeInformation) {
    const auto answer = app::ShowMessage(this, QMessageBox::Question, "Confirm", "Do you want to save scan information?",
                                         QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
    if (answer == QMessageBox::Cancel) return false;
    if (answer == QMessageBox::Yes) {
      if (!saveTreeInformation()) return false;  // not saved: stay open
      treeSaved_ = true;
    }
  }
  return true;
}

void CMainFrame::closeEvent(QCloseEvent* event) {
  if (!ConfirmExit()) {
    event->ignore();
    return;
  }
  // ConfirmExit has ruled out a running operation, so this waits only for a thread that has
  // already reported its end.
  JoinWorker();
  // The views let go of the tree before the controller and the store behind it are emptied.
  ClearViews();
  disk_.Reset();
  if (disk_.store) disk_.store->CloseStore();
  zediziz_->CloseZediziz();
  event->accept();
}

void CMainFrame::keyPressEvent(QKeyEvent* event) {
  // Escape redraws the list and is not passed on; other keys take the normal route.
  if (event->key() == Qt::Key_Escape) {
    listView_->RedrawAll();
    return;
  }
  QMainWindow::keyPressEvent(event);
}

// Returns the row when exactly one is selected, otherwise -1. The count test keeps callers from
// indexing Entry past its end: row 4 of 10 entries gives 4, while row 12 of 10 gives -1.
int CMainFrame::SelectedListRow() const {
  const QList<int> rows = listView_->SelectedRows();
  return rows.size() == 1 && rows.front() < static_cast<int>(contentsModel_->EntryCount()) ? rows.front() : -1;
}
