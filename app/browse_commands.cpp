#include "app/browse_commands.h"

#include <fcntl.h>
#include <unistd.h>

#include <memory>

#include <QDir>
#include <QFileInfo>

#include "app/find_dialog.h"
#include "app/folder_views.h"
#include "app/main_frame.h"
#include "app/message_box.h"
#include "app/properties_sheet.h"
#include "app/qt_message_sink.h"
#include "engine/content_output.h"
#include "engine/copy_report.h"
#include "engine/disk_controller.h"
#include "engine/node_store.h"
#include "engine/tree_reader.h"
#include "preview/image_window.h"
#include "preview/picture_test.h"
#include "preview/preview_window.h"
#include "preview/rename_dialog.h"

namespace {

// Blocking progress messages for every folder would slow the search down to
// the speed of the window; every 64th folder keeps the bar moving.
constexpr uint64_t kFoldersPerTick = 64;
constexpr size_t kPreviewBytes = size_t(30) << 20;

QString EntryName(const CFileNode& node) { return QString::fromStdU16String(NameForDisplay(node.name)); }

// The temporary copy of a picture gets the entry's name, but never a path:
// a name from the volume may hold slashes or be "..".
QString TemporaryCopyPath(const QString& name) {
  QString safe = name;
  safe.replace('/', '_');
  if (safe.isEmpty() || safe == "." || safe == "..") safe = "preview";
  const QByteArray folder = qgetenv("TMPDIR");
  return QDir(folder.isEmpty() ? QStringLiteral("/tmp") : QString::fromLocal8Bit(folder)).filePath(safe);
}

}  // namespace

CBrowseCommands::CBrowseCommands(CMainFrame& frame) : QObject(&frame), frame_(frame) {}

bool CBrowseCommands::StartFind(uint64_t startIndex) {
  if (frame_.Running() || frame_.Busy() || !frame_.Disk().store) return false;
  CHMNTFSFindFile dialog(&frame_);
  const bool ok = runFindDialog ? runFindDialog(dialog) : dialog.exec() == QDialog::Accepted;
  if (!ok) return false;
  dialog.FillCriteria(criteria_);
  criteria_.startIndex = startIndex;
  criteria_.reported.clear();
  criteria_.highlighted = find_files::kNoHighlight;
  hasCriteria_ = true;
  return StartSearch();
}

bool CBrowseCommands::FindNext() {
  if (!hasCriteria_ || frame_.Running() || frame_.Busy() || !frame_.Disk().store) return false;
  return StartSearch();
}

bool CBrowseCommands::StartSearch() { return frame_.StartWorker("Searching", [this] { SearchBody(); }); }

void CBrowseCommands::SearchBody() {
  CDiskController& disk = frame_.Disk();
  NodeStoreTree tree(*disk.store);
  const FindResult result = FindNextMatch(tree, criteria_, disk.Running, [&](uint64_t folders) {
    if (folders % kFoldersPerTick == 0) frame_.Sink().ProgressTick();
  });
  frame_.RunOnUi([this, result] {
    CHMNTFSListView& list = frame_.ListView();
    if (result.outcome == FindResult::kHit) {
      frame_.TreeView().SelectFolder(result.folderIndex);
      list.Highlight(result.hitIndex);
      list.RedrawAll();
      QString name;
      if (auto node = frame_.Disk().store ? frame_.Disk().store->GetfileInfo(result.hitIndex) : nullptr)
        name = QString::fromStdU16String(NameForDisplay(node->name));
      frame_.SetSearchOutcome("Found " + name + " (F3 finds the next one).");
    } else if (result.outcome == FindResult::kNotFound) {
      list.RedrawAll();
      frame_.SetSearchOutcome("Search Item not found.", true);
    }
  });
  frame_.Sink().OperationEnded(2);
}

void CBrowseCommands::ShowProperties(uint64_t recordIndex) {
  CDiskController& disk = frame_.Disk();
  if (frame_.Running() || !disk.store) return;
  std::unique_ptr<CFileNode> node = disk.store->GetfileInfo(recordIndex);
  if (!node) return;
  NodeStoreTree tree(*disk.store);
  CPropertiesSheet sheet(tree, std::move(node), &frame_);
  sheet.exec();
}

void CBrowseCommands::Preview(uint64_t recordIndex) {
  CDiskController& disk = frame_.Disk();
  if (PreviewOpen() || frame_.Running() || frame_.Busy() || !disk.store) return;
  std::unique_ptr<CFileNode> node = disk.store->GetfileInfo(recordIndex);
  if (!node || node->IsFolder()) return;
  const QString name = EntryName(*node);
  frame_.SetBusy(true);
  const bool wasOpen = disk.IsOpen();
  disk.ReopenSource();
  // The node's copy loop stops as soon as Running drops to 0.
  disk.Running = 1;
  CopyReport report;
  if (preview::IsPictureName(name)) {
    const QString path = TemporaryCopyPath(name);
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd >= 0) {
      FileDescriptorOutput output(fd);
      node->Copy(output, report);
      ::close(fd);
      auto* window = new preview::CImageViewWindow(preview::Program::Zarorura, name);
      previewWindow_ = window;
      window->showMaximized();
      window->Load(path);
      QFile::remove(path);
    }
  } else {
    // The window shows at most the first 30 MiB; it keeps the bytes until
    // it closes.
    auto bytes = std::make_shared<BoundedOutput>(kPreviewBytes);
    if (node->size != 0) node->Copy(*bytes, report);
    auto* window = new preview::CPreviewWnd(preview::Program::Zarorura, name, {bytes->bytes.data(), bytes->bytes.size()},
                                            [bytes]() mutable { bytes.reset(); });
    previewWindow_ = window;
    window->showMaximized();
  }
  disk.Running = 0;
  if (!wasOpen) disk.CloseSource();
  frame_.SetBusy(false);
}

RenameAnswer CBrowseCommands::AskRename(uint32_t error, CFileNode* node) {
  const QString name = node ? EntryName(*node) : QString();
  preview::CInputName dialog(preview::Program::Zarorura, name, error, &frame_);
  dialog.ask = app::AppAsk();
  dialog.exec();
  return dialog.Answer();
}
