/*
 * Shows the found-data tree of the session, lets the user tick files and folders, previews single
 * files and starts the save. The left tree holds folders only, the right list the children of the
 * current folder, and the items of both carry raw pointers to nodes of the session's tree, which
 * is where the ticks live. Clicks, the Space key and the context menu all go through SetTicked,
 * which changes the nodes and then has Refresh recompute marks, totals and the Save button. While
 * the page writes check boxes itself, updating_ is set so that the resulting signals are not taken
 * for clicks. Preview reads a file straight from the searched disk, and Save hands over to the
 * processing page once its options and destination pass the checks.
 */
#include "zediziz/ui/found_page.h"

#include <QDir>
#include <QFile>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QSplitter>
#include <QStorageInfo>
#include <QStyle>
#include <QSettings>
#include <QTimer>
#include <QVBoxLayout>
#include <functional>
#include <memory>
#include <vector>

#include "app/message_box.h"
#include "app/startup.h"
#include "app/source_guard.h"
#include "preview/image_window.h"
#include "preview/picture_test.h"
#include "preview/preview_window.h"
#include "preview/saving_sheet.h"
#include "zediziz/ui/desktop.h"

namespace zd {

namespace {

// Holds the one hook for the whole program, built on first use. While it is empty, RunSavingSheet
// runs the sheet modally.
SavingSheetHook& SheetHook() {
  static SavingSheetHook hook;
  return hook;
}

// Column 0 keeps the node pointer under this role; in the list, column 1 uses the same role number
// for the size in bytes.
constexpr int kNodeRole = Qt::UserRole;
// Applies only to files that are not pictures, because those are held in memory whole. A file of
// exactly this size is still shown.
constexpr uint64_t kPreviewLimit = 31457280;  // 30 MiB
constexpr uint64_t kPiece = 1048576;

// Sorts the size column by number, the name column by text.
class ContentItem : public QTreeWidgetItem {
 public:
  using QTreeWidgetItem::QTreeWidgetItem;
  // As text, "9" would sort after "10", so sizes are compared through the number ShowFolder stores
  // beside the text. An item outside a widget has no sort column and is compared by name.
  bool operator<(const QTreeWidgetItem& other) const override {
    const int column = treeWidget() ? treeWidget()->sortColumn() : 0;
    if (column == 1) return data(1, Qt::UserRole).toULongLong() < other.data(1, Qt::UserRole).toULongLong();
    return QTreeWidgetItem::operator<(other);
  }
};

// Reads a found file's bytes from the disk in 1 MiB pieces (the last one as
// whole sectors) and hands each piece on with its exact length.
bool ReadFoundFile(zz::CarveDisk& disk, const zz::FoundNode* file, const std::function<bool(const char*, qint64)>& put) {
  // Without an extent there is no start sector to read from. An empty file that has one returns
  // true without a call to put.
  if (file->extents.empty()) return false;
  const uint32_t sectorSize = disk.SectorSize();
  std::vector<uint8_t> buffer(kPiece);
  for (uint64_t done = 0; done < file->size;) {
    const uint64_t length = std::min<uint64_t>(kPiece, file->size - done);
    // Rounds up to whole sectors: with 512-byte sectors and 1000 bytes left, (1000 + 511) / 512
    // gives 2 sectors and a buffer of 1024 bytes, of which put is told to use only 1000.
    const uint32_t sectors = static_cast<uint32_t>((length + sectorSize - 1) / sectorSize);
    buffer.resize(uint64_t{sectors} * sectorSize);
    // Before each read, done is a multiple of 1 MiB, so the division leaves no remainder for
    // sector sizes that divide 1 MiB, such as 512 or 4096.
    disk.ReadSectors(file->extents[0] + done / sectorSize, sectors, buffer.data());
    if (!put(reinterpret_cast<const char*>(buffer.data()), static_cast<qint64>(length))) return false;
    done += length;
  }
  return true;
}

// The temporary copy a picture is previewed from: the file's own name in the
// temporary folder, "#<n>" in front while that name is taken (earlier copies
// stay). A slash in a name from the catalogue must not make it a path.
QString TemporaryCopyPath(const QString& fileName) {
  QString name = fileName;
  name.replace('/', '_');
  // These names would lead to the temporary folder itself or its parent instead of a file in it.
  if (name.isEmpty() || name == "." || name == "..") name = "preview";
  const QDir temp(QDir::tempPath());
  QString path = temp.filePath(name);
  // If "a.jpg" is taken, "#0a.jpg" is tried, then "#1a.jpg" and so on. The name is put in last so
  // that a "%1" inside it is not taken for a place marker. After 100000 tries the path may still
  // be taken, and the NewOnly open in Preview then fails instead of overwriting the file.
  for (uint32_t n = 0; QFile::exists(path) && n < 100000; ++n) path = temp.filePath(QString("#%1%2").arg(n).arg(name));
  return path;
}

// The saving-options sheet in Zediziz's build, filled from and read back into
// the session's options. True when its page was confirmed.
bool RunSavingSheet(QWidget* parent, Session& session) {
  zz::SaveOptions& saved = session.saveOptions;
  preview::SavingOptions options;
  options.destination = QString::fromStdString(saved.destination);
  options.programOption = false;  // "&Compress Data" starts unticked every time
  for (const std::string& extension : saved.excludedExtensions)
    options.excludedExtensions << QString::fromStdString(extension);
  // The sheet works on options, and the values are read back from it below, so options must be
  // declared first and outlive the sheet.
  preview::CZezovezariDataSavingSheet sheet(preview::Program::Zediziz, options, session.programOnFixedDrive, parent);
  sheet.SetAsk(MessageBoxAsk());
  QObject::connect(&sheet, &preview::CZezovezariDataSavingSheet::helpRequested, &sheet,
                   [] { OpenHelp(kTopicSaving); });
  AddHelpKey(&sheet, kTopicSaving);
  // The hook stands in for exec(), so it has to finish with the sheet before it returns; the
  // options are read right after.
  if (SheetHook()) SheetHook()(sheet);
  else sheet.exec();
  // The values are copied back whether or not the page was confirmed; after a cancel, Save drops
  // the extension list again.
  saved.destination = options.destination.toStdString();
  // Compression needs both the tick and a program file on a fixed drive, whatever the sheet
  // returns.
  saved.compress = options.programOption && session.programOnFixedDrive;
  saved.exclude = options.exclude;
  saved.excludedExtensions.clear();
  for (const QString& extension : options.excludedExtensions) saved.excludedExtensions.push_back(extension.toStdString());
  return options.confirmed;
}

}  // namespace

// Passing an empty function brings back the modal sheet.
void SetSavingSheetHook(SavingSheetHook hook) { SheetHook() = std::move(hook); }

QString FoundSizeText(uint64_t bytes) {
  if (bytes < 1048576ull) return QString::asprintf("[%-.2f KB]", bytes / 1024.0);
  if (bytes < 1073741824ull) return QString::asprintf("[%-.2f MB]", bytes / 1048576.0);
  return QString::asprintf("[%-.2f GB]", bytes / 1073741824.0);
}

Qt::CheckState MarkOf(const zz::FoundNode* node) {
  if (!node->folder) return node->checked ? Qt::Checked : Qt::Unchecked;
  // Iterative: count the files below and how many are ticked.
  uint64_t files = 0, ticked = 0;
  // Only children of the start node are followed, never its own siblings, so the count stays
  // inside this folder. The explicit stack keeps deep trees from using up the call stack.
  std::vector<const zz::FoundNode*> stack{node};
  while (!stack.empty()) {
    const zz::FoundNode* n = stack.back();
    stack.pop_back();
    if (!n->folder) {
      ++files;
      ticked += n->checked ? 1 : 0;
    }
    for (const zz::FoundNode* c = n->firstChild; c; c = c->next) stack.push_back(c);
  }
  // With no files below, the counts say nothing and the folder's own tick decides; otherwise an
  // empty folder could never show as ticked. Empty subfolders beside files do not affect the mark:
  // with three files below and two ticked, the result is PartiallyChecked.
  if (files == 0) return node->checked ? Qt::Checked : Qt::Unchecked;
  return ticked == 0 ? Qt::Unchecked : ticked == files ? Qt::Checked : Qt::PartiallyChecked;
}

// The order matters: Fill comes last because it writes to the labels and the Save button, and
// relies on the currentItemChanged connection to show the root's contents.
CZezovezariDataFoundDialog::CZezovezariDataFoundDialog(Navigator& navigator, bool afterScan, QWidget* parent)
    : QWidget(parent), navigator_(navigator), found_(navigator.session().tree) {
  setObjectName("FoundPage");
  QVBoxLayout* inner = PageLayout(this, "Found data");

  auto* splitter = new QSplitter(this);
  tree_ = new QTreeWidget(splitter);
  tree_->setHeaderHidden(true);
  list_ = new QTreeWidget(splitter);
  list_->setRootIsDecorated(false);
  list_->setHeaderLabels({"Name", "Size"});
  list_->setSortingEnabled(true);
  // No column sorts at first, so the contents keep the order of the child list until a header is
  // clicked.
  list_->header()->setSortIndicator(-1, Qt::AscendingOrder);
  list_->setColumnWidth(0, 260);
  list_->setContextMenuPolicy(Qt::CustomContextMenu);
  // Lets eventFilter see Space and the Menu key before the list acts on them.
  list_->installEventFilter(this);
  splitter->addWidget(tree_);
  splitter->addWidget(list_);
  splitter->setStretchFactor(1, 2);
  inner->addWidget(splitter, 1);

  auto* totals = new QGridLayout;
  totalFiles_ = new QLabel(this);
  totalFolders_ = new QLabel(this);
  totalData_ = new QLabel(this);
  selectedFiles_ = new QLabel(this);
  selectedFolders_ = new QLabel(this);
  selectedData_ = new QLabel(this);
  totals->addWidget(totalFiles_, 0, 0);
  totals->addWidget(totalFolders_, 1, 0);
  totals->addWidget(totalData_, 2, 0);
  totals->addWidget(selectedFiles_, 0, 1);
  totals->addWidget(selectedFolders_, 1, 1);
  totals->addWidget(selectedData_, 2, 1);
  inner->addLayout(totals);
  endLine_ = new QLabel(navigator_.session().endLine, this);
  endLine_->setObjectName("EndOfWorkLine");
  endLine_->setWordWrap(true);
  endLine_->setVisible(!endLine_->text().isEmpty());
  inner->addWidget(endLine_);

  auto* buttons = new QHBoxLayout;
  auto* help = new QPushButton("Help", this);
  auto* back = new QPushButton("&Back", this);
  save_ = new QPushButton("&Save ", this);
  auto* cancel = new QPushButton("Cancel", this);
  buttons->addWidget(help);
  buttons->addStretch();
  buttons->addWidget(back);
  buttons->addWidget(save_);
  buttons->addWidget(cancel);
  inner->addLayout(buttons);

  connect(tree_, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* item) {
    if (item) ShowFolder(NodeOf(item));
  });
  // Setting a check box from code raises this signal too. Without the updating_ test, Refresh
  // would call SetTicked, which calls Refresh again.
  connect(tree_, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* item, int) {
    if (!updating_) SetTicked(NodeOf(item), item->checkState(0) == Qt::Checked);
  });
  connect(list_, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* item, int column) {
    if (!updating_ && column == 0) SetTicked(NodeOf(item), item->checkState(0) == Qt::Checked);
  });
  // The node is fetched first because making a folder current runs ShowFolder, which clears the
  // list and deletes the item that was clicked.
  connect(list_, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item) {
    zz::FoundNode* node = NodeOf(item);
    if (!node) return;
    if (node->folder) {
      if (QTreeWidgetItem* folderItem = ItemOf(node)) {
        folderItem->setExpanded(true);
        tree_->setCurrentItem(folderItem);
      }
    } else {
      Preview(node);
    }
  });
  connect(list_, &QTreeWidget::customContextMenuRequested, this, &CZezovezariDataFoundDialog::ContextMenu);
  connect(help, &QPushButton::clicked, this, [] { OpenHelp(kTopicFoundData); });
  connect(back, &QPushButton::clicked, this, [this] {
    navigator_.session().Reset();
    navigator_.ShowDiskPage();
  });
  connect(save_, &QPushButton::clicked, this, &CZezovezariDataFoundDialog::Save);
  connect(cancel, &QPushButton::clicked, this, [this] {
    // The found data lives only in this window: leaving loses it.
    const auto answer = app::ShowMessage(this, QMessageBox::Question, "Confirm",
                                         "The found data is lost unless it is saved. Do you want to quit?",
                                         QMessageBox::Yes | QMessageBox::No);
    if (answer == QMessageBox::Yes) navigator_.Leave();
  });
  AddHelpKey(this, kTopicFoundData);

  Fill();
  if (afterScan && QSettings().value(app::kEndBoxesSetting, 0).toInt() != 0) {
    // The box waits until the event loop runs, so the constructor is not held up by a modal box.
    // With this page as context, the call is dropped if the page is gone by then.
    QTimer::singleShot(0, this, [this] {
      app::ShowMessage(this, QMessageBox::Information, "Information",
                       "Check the files/folders that you want\nto recover and click \"Save\" button");
    });
  }
}

QString CZezovezariDataFoundDialog::EndLine() const { return endLine_->text(); }

zz::FoundNode* CZezovezariDataFoundDialog::NodeOf(const QTreeWidgetItem* item) {
  return item ? reinterpret_cast<zz::FoundNode*>(item->data(0, kNodeRole).value<quintptr>()) : nullptr;
}

// Only folders are in items_, so a file gives nullptr.
QTreeWidgetItem* CZezovezariDataFoundDialog::ItemOf(const zz::FoundNode* folder) const {
  auto it = items_.find(folder);
  return it == items_.end() ? nullptr : it->second;
}

// Starts the page with nothing ticked, even if the tree still carries ticks from an earlier visit.
void CZezovezariDataFoundDialog::Fill() {
  updating_ = true;
  found_.CheckAll(false);
  tree_->clear();
  items_.clear();
  auto* root = new QTreeWidgetItem(tree_, {"Root"});
  root->setData(0, kNodeRole, QVariant::fromValue(reinterpret_cast<quintptr>(found_.Root())));
  root->setFlags(root->flags() | Qt::ItemIsUserCheckable);
  root->setCheckState(0, Qt::Unchecked);
  root->setIcon(0, style()->standardIcon(QStyle::SP_DriveHDIcon));
  items_[found_.Root()] = root;
  AddFolderItems(root, found_.Root());
  root->setExpanded(true);
  updating_ = false;
  // Raises currentItemChanged, which fills the list through ShowFolder.
  tree_->setCurrentItem(root);
  const zz::FoundTotals totals = found_.Totals();
  totalFiles_->setText(QString("Total Files     : [%1]").arg(totals.files));
  totalFolders_->setText(QString("Total Folders: [%1]").arg(totals.folders));
  totalData_->setText("Total Data    : " + FoundSizeText(totals.bytes));
  Refresh();
  // Replaces the "[0.00 KB]" that Refresh writes for an empty selection; the next Refresh
  // overwrites this text.
  selectedData_->setText("Selected Data    : [0.0 KB]");
}

void CZezovezariDataFoundDialog::AddFolderItems(QTreeWidgetItem* parent, zz::FoundNode* folder) {
  // Iterative, in child-list order at every level.
  std::vector<std::pair<QTreeWidgetItem*, zz::FoundNode*>> stack{{parent, folder}};
  while (!stack.empty()) {
    auto [item, node] = stack.back();
    stack.pop_back();
    std::vector<std::pair<QTreeWidgetItem*, zz::FoundNode*>> children;
    for (zz::FoundNode* c = node->firstChild; c; c = c->next) {
      if (!c->folder) continue;
      auto* child = new QTreeWidgetItem(item, {QString::fromStdString(c->name)});
      child->setData(0, kNodeRole, QVariant::fromValue(reinterpret_cast<quintptr>(c)));
      child->setFlags(child->flags() | Qt::ItemIsUserCheckable);
      child->setCheckState(0, Qt::Unchecked);
      child->setIcon(0, style()->standardIcon(QStyle::SP_DirIcon));
      items_[c] = child;
      children.emplace_back(child, c);
    }
    // Pushed backwards so that the first child is popped next. The order of siblings in the widget
    // is already fixed by their creation above.
    for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back(*it);
  }
}

void CZezovezariDataFoundDialog::ShowFolder(zz::FoundNode* folder) {
  if (!folder) return;
  shown_ = folder;
  updating_ = true;
  const bool sorting = list_->isSortingEnabled();
  // With sorting on, items could be moved while their size is not yet stored. Turning it back on
  // below sorts the finished list once by the chosen column.
  list_->setSortingEnabled(false);
  list_->clear();
  for (zz::FoundNode* c = folder->firstChild; c; c = c->next) {
    auto* item = new ContentItem(list_, {QString::fromStdString(c->name), QString::number(c->size)});
    item->setData(0, kNodeRole, QVariant::fromValue(reinterpret_cast<quintptr>(c)));
    item->setData(1, Qt::UserRole, QVariant::fromValue<qulonglong>(c->size));
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    // The list shows two states only: a folder with one of three files ticked appears ticked here
    // and partly ticked in the tree.
    item->setCheckState(0, MarkOf(c) == Qt::Unchecked ? Qt::Unchecked : Qt::Checked);
    item->setIcon(0, style()->standardIcon(c->folder ? QStyle::SP_DirIcon : QStyle::SP_FileIcon));
    if (!c->folder) item->setToolTip(0, "Double click on file to preview");
  }
  list_->setSortingEnabled(sorting);
  updating_ = false;
}

// One tick can change the marks of the folders above the node as well, so everything shown is
// refreshed and not just this item.
void CZezovezariDataFoundDialog::SetTicked(zz::FoundNode* node, bool on) {
  if (!node) return;
  zz::FoundTree::SetChecked(node, on);
  Refresh();
}

// Derives all marks from the nodes and none from the widgets, so tree and list cannot disagree.
// Each folder's mark walks everything below it.
void CZezovezariDataFoundDialog::Refresh() {
  updating_ = true;
  for (auto& [node, item] : items_) item->setCheckState(0, MarkOf(node));
  for (int i = 0; i < list_->topLevelItemCount(); ++i) {
    QTreeWidgetItem* item = list_->topLevelItem(i);
    item->setCheckState(0, MarkOf(NodeOf(item)) == Qt::Unchecked ? Qt::Unchecked : Qt::Checked);
  }
  updating_ = false;
  const zz::FoundTotals totals = found_.Totals();
  selectedFiles_->setText(QString("Selected Files     : [%1]").arg(totals.selectedFiles));
  selectedFolders_->setText(QString("Selected Folders: [%1]").arg(totals.selectedFolders));
  selectedData_->setText("Selected Data    : " + FoundSizeText(totals.selectedBytes));
  // Saving needs at least one ticked file; a tick on empty folders alone leaves the button
  // disabled.
  save_->setEnabled(MarkOf(found_.Root()) != Qt::Unchecked && totals.selectedFiles > 0);
}

QString CZezovezariDataFoundDialog::TotalsText() const {
  QStringList lines;
  for (QLabel* label : {totalFiles_, totalFolders_, totalData_, selectedFiles_, selectedFolders_, selectedData_})
    lines << label->text();
  return lines.join('\n');
}

bool CZezovezariDataFoundDialog::eventFilter(QObject* watched, QEvent* event) {
  if (watched == list_ && event->type() == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    QTreeWidgetItem* item = list_->currentItem();
    if (key == Qt::Key_Space && item) {
      zz::FoundNode* node = NodeOf(item);
      // A partly ticked folder counts as ticked, as its box in the list shows, so Space clears it.
      // Returning true keeps the list from toggling the box a second time.
      SetTicked(node, MarkOf(node) == Qt::Unchecked);
      return true;
    }
    if (key == Qt::Key_Menu && item) {
      // The key has no mouse position, so the menu opens at the middle of the current row, in the
      // viewport coordinates that ContextMenu expects.
      ContextMenu(list_->visualItemRect(item).center());
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

// The node must not be null. The state is read once while the menu is built, so the action does
// what its label says.
void CZezovezariDataFoundDialog::FillContextMenu(QMenu& menu, zz::FoundNode* node) {
  if (!node->folder) {
    QAction* preview = menu.addAction("&Preview");
    preview->setEnabled(PreviewAllowed());
    connect(preview, &QAction::triggered, this, [this, node] { Preview(node); });
  }
  const bool ticked = MarkOf(node) != Qt::Unchecked;
  QAction* tick = menu.addAction(ticked ? "&Deselect Item" : "&Select Item");
  connect(tick, &QAction::triggered, this, [this, node, ticked] { SetTicked(node, !ticked); });
}

void CZezovezariDataFoundDialog::ContextMenu(const QPoint& position) {
  zz::FoundNode* node = NodeOf(list_->itemAt(position));
  // A click on the empty area below the rows finds no item, and no menu opens.
  if (!node) return;
  QMenu menu(this);
  FillContextMenu(menu, node);
  menu.exec(list_->viewport()->mapToGlobal(position));
}

bool CZezovezariDataFoundDialog::PreviewAllowed() const {
  // PreviewOpen rests on a QPointer, which turns null when the window is destroyed; that is what
  // allows the next preview.
  return !PreviewOpen() && navigator_.session().programOnFixedDrive;
}

void CZezovezariDataFoundDialog::Preview(zz::FoundNode* file) {
  // A double click comes here without asking PreviewAllowed, so the test is repeated for it.
  if (!file || file->folder || !PreviewAllowed()) return;
  zz::CarveDisk* disk = navigator_.session().disk.get();
  if (!disk) return;
  const QString name = QString::fromStdString(file->name);
  try {
    if (preview::IsPictureName(name)) {
      // Zediziz's build leaves the copy in the temporary folder.
      const QString path = TemporaryCopyPath(name);
      QFile out(path);
      // NewOnly refuses a file that has appeared since the name was chosen, so an existing file is
      // never overwritten.
      if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly)) return;
      ReadFoundFile(*disk, file, [&out](const char* data, qint64 length) { return out.write(data, length) == length; });
      // Closing writes out buffered data before the window loads the copy by its path.
      out.close();
      auto* window = new preview::CImageViewWindow(preview::Program::Zediziz, name);
      previewWindow_ = window;
      preview::PlaceInsideScreen(window, this->window());
      window->show();
      window->Load(path);
    } else if (file->size <= kPreviewLimit) {
      // The unique_ptr frees the buffer if a read throws DiskDisconnected; ownership passes on
      // only after the reads are done.
      auto bytes = std::make_unique<std::vector<uint8_t>>();
      bytes->reserve(file->size);
      ReadFoundFile(*disk, file, [&bytes](const char* data, qint64 length) {
        bytes->insert(bytes->end(), data, data + length);
        return true;
      });
      // The window's view owns the buffer from here and frees it when it goes.
      std::vector<uint8_t>* buffer = bytes.release();
      auto* window = new preview::CPreviewWnd(preview::Program::Zediziz, name, *buffer, [buffer] { delete buffer; });
      previewWindow_ = window;
      preview::PlaceInsideScreen(window, this->window());
      window->show();
    } else {
      app::ShowMessage(this, QMessageBox::Critical, "Error", "File size too large for preview");
    }
  } catch (const zz::DiskDisconnected&) {
    app::ShowMessage(this, QMessageBox::Critical, "Error", zz::kDisconnectedText);
  }
}

// Nothing is written here: each failed check returns to the page with the ticks intact, and the
// processing page starts only after all have passed.
void CZezovezariDataFoundDialog::Save() {
  Session& session = navigator_.session();
  if (!RunSavingSheet(this, session)) {
    session.saveOptions.excludedExtensions.clear();
    return;
  }
  const QString destination = QString::fromStdString(session.saveOptions.destination);
  if (destination.isEmpty() || !QDir(destination).exists()) {
    app::ShowMessage(this, QMessageBox::Critical, "Error", "Invalid path to save data.");
    return;
  }
  const QStorageInfo storage(destination);
  // The full size of the ticked files is compared, without regard to compression or excluded
  // extensions. If the volume cannot be determined, this check is skipped.
  if (storage.isValid() && static_cast<uint64_t>(storage.bytesAvailable()) < found_.Totals().selectedBytes) {
    app::ShowMessage(this, QMessageBox::Critical, "Error", "Insufficient disk space");
    return;
  }
  // The general warning of the sheet cannot tell; this one knows the folder
  // lies on the disk being searched (a file system mounted from it).
  if (!app::ConfirmDestinationOffSource(this, session.diskPath, destination, "found")) return;
  navigator_.ShowProcessingPage(ProcessingMode::Save);
}

}  // namespace zd
