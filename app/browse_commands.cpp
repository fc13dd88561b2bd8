/*
 * Runs the find, properties, preview and rename dialogs for the main frame against its node store.
 * A search runs on the frame's worker and hands its result back through RunOnUi, while a preview
 * reads the file on a thread owned by this class and then queues ShowPreview on the user-interface
 * thread. Preview marks the frame busy and sets the disk's Running flag, and ShowPreview undoes
 * both, so the two have to stay paired. When the frame closes, EndPreviewRead must run before the
 * object is destroyed, because the reader thread uses its members.
 */
#include "app/browse_commands.h"

#include <fcntl.h>
#include <unistd.h>

#include <memory>

#include <QCoreApplication>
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

QString EntryName(const CFileNode& node) { return QString::fromStdU16String(NameForDisplay(node.name)); }

// The temporary copy of a picture gets the entry's name, but never a path:
// a name from the volume may hold slashes or be "..".
QString TemporaryCopyPath(const QString& name) {
  QString safe = name;
  // "a/b.jpg" becomes "a_b.jpg", so the copy stays directly inside the temporary folder.
  safe.replace('/', '_');
  if (safe.isEmpty() || safe == "." || safe == "..") safe = "preview";
  // An unset and an empty TMPDIR are treated alike: both fall back to /tmp.
  const QByteArray folder = qgetenv("TMPDIR");
  return QDir(folder.isEmpty() ? QStringLiteral("/tmp") : QString::fromLocal8Bit(folder)).filePath(safe);
}

// Writes the first `limit` bytes to a file and refuses the rest, so that the
// copy of a larger picture ends there.
class CappedFileOutput final : public ContentOutput {
 public:
  CappedFileOutput(int fd, uint64_t limit) : file_(fd), left_(limit) {}
  // With 4 bytes left, a block of 6 writes 4 and returns kDiskFull. A block that fits exactly
  // still succeeds, and the next one that is not empty gets the error. left_ shrinks only after a
  // successful write.
  uint32_t Write(const uint8_t* data, size_t count) override {
    const size_t kept = static_cast<size_t>(std::min<uint64_t>(count, left_));
    if (kept != 0) {
      if (const uint32_t error = file_.Write(data, kept)) return error;
      left_ -= kept;
    }
    return kept == count ? 0 : zr::win32::kDiskFull;
  }
  bool IsPreview() const override { return true; }

 private:
  FileDescriptorOutput file_;
  uint64_t left_;
};

}  // namespace

// What a preview's read hands to the window.
struct CBrowseCommands::PreviewRead {
  // The struct is shared by the reader thread, the queued ShowPreview call and, for the hex view,
  // the window's close callback, so it lives until the last of them lets go.
  std::unique_ptr<CFileNode> node;
  QString name;
  bool picture = false;
  // Whether the disk source was open before the preview; if not, ShowPreview closes it again.
  bool wasOpen = false;
  QString path;  // a picture's temporary copy
  // Set once the temporary file was opened and Copy has returned, whatever Copy reported. A
  // picture cut at the limit is therefore still shown.
  bool copied = false;
  BoundedOutput bytes{kPreviewBytes};
};

CBrowseCommands::CBrowseCommands(CMainFrame& frame) : QObject(&frame), frame_(frame) {}

CBrowseCommands::~CBrowseCommands() {
  if (previewReader_.joinable()) previewReader_.join();  // the frame has ended the read already
}

void CBrowseCommands::EndPreviewRead() {
  // Set before events are handled, because the loop below may run the queued ShowPreview, which
  // must then only clean up.
  closing_ = true;
  while (previewReader_.joinable() && !previewReadDone_) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  if (previewReader_.joinable()) previewReader_.join();
  // The window that would have shown the picture never opens.
  if (!previewPath_.isEmpty()) QFile::remove(previewPath_);
}

// A cancelled dialog leaves criteria_ and hasCriteria_ untouched, so Find Next still continues the
// previous search. An accepted one empties the reported list and the highlight, so the new search
// starts afresh.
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

// Runs on the worker thread. The views are touched only inside RunOnUi, and the result is captured
// by value so that it does not depend on this function's stack.
void CBrowseCommands::SearchBody() {
  CDiskController& disk = frame_.Disk();
  NodeStoreTree tree(*disk.store);
  const FindResult result = FindNextMatch(tree, criteria_, disk.Running, [&](uint64_t folders) {
    if (folders % kFoldersPerTick == 0) frame_.Sink().ProgressTick();
  });
  frame_.RunOnUi([this, result] {
    CHMNTFSListView& list = frame_.ListView();
    if (result.outcome == FindResult::kHit) {
      // The folder is selected before the highlight because the list shows the entries of one
      // folder at a time.
      frame_.TreeView().SelectFolder(result.folderIndex);
      list.Highlight(result.hitIndex);
      list.RedrawAll();
      QString name;
      if (auto node = frame_.Disk().store ? frame_.Disk().store->GetfileInfo(result.hitIndex) : nullptr)
        name = QString::fromStdU16String(NameForDisplay(node->name));
      frame_.SetSearchOutcome("Found " + name + " (F3 finds the next one).");
    } else if (result.outcome == FindResult::kNotFound) {
      // An outcome other than a hit or not found, such as a stopped search, matches neither branch
      // and leaves the views as they were.
      list.RedrawAll();
      frame_.SetSearchOutcome("Search Item not found.", true);
    }
  });
  // Sent for every outcome; 2 is the code for a search that has ended.
  frame_.Sink().OperationEnded(2);
}

void CBrowseCommands::ShowProperties(uint64_t recordIndex) {
  CDiskController& disk = frame_.Disk();
  if (frame_.Running() || !disk.store) return;
  std::unique_ptr<CFileNode> node = disk.store->GetfileInfo(recordIndex);
  if (!node) return;
  // Declared before the sheet, so it is destroyed after the sheet that is built on it.
  NodeStoreTree tree(*disk.store);
  CPropertiesSheet sheet(tree, std::move(node), &frame_);
  sheet.exec();
}

void CBrowseCommands::Preview(uint64_t recordIndex) {
  CDiskController& disk = frame_.Disk();
  // One preview at a time: assigning a new thread to previewReader_ while it is still joinable
  // would terminate the program.
  if (PreviewOpen() || PreviewReading() || frame_.Running() || frame_.Busy() || !disk.store) return;
  std::unique_ptr<CFileNode> node = disk.store->GetfileInfo(recordIndex);
  if (!node || node->IsFolder()) return;
  auto read = std::make_shared<PreviewRead>();
  read->name = EntryName(*node);
  read->picture = preview::IsPictureName(read->name);
  read->node = std::move(node);
  frame_.SetBusy(true);
  // Has to be read before ReopenSource, which would hide the earlier state.
  read->wasOpen = disk.IsOpen();
  disk.ReopenSource();
  // The node's copy loop stops as soon as Running drops to 0 (Stop, or the
  // frame closing).
  disk.Running = 1;
  if (read->picture) read->path = TemporaryCopyPath(read->name);
  previewPath_ = read->path;
  // Reset before the thread starts; afterwards it could overwrite the reader's own true.
  previewReadDone_ = false;
  previewReader_ = std::thread([this, read] {
    CopyReport report;
    if (read->picture) {
      const int fd =
          ::open(QFile::encodeName(read->path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      // If the file cannot be opened, copied stays false and ShowPreview restores the frame
      // without opening a window.
      if (fd >= 0) {
        CappedFileOutput output(fd, kPictureBytes);
        read->node->Copy(output, report);
        ::close(fd);
        read->copied = true;
      }
    } else if (read->node->size != 0) {
      read->node->Copy(read->bytes, report);
    }
    // Dropped by Qt when the commands are gone (the frame closed meanwhile).
    QMetaObject::invokeMethod(this, [this, read] { ShowPreview(read); }, Qt::QueuedConnection);
    // Set after the call is queued. ShowPreview joins the thread first, so this write cannot land
    // in the middle of a later preview.
    previewReadDone_ = true;
  });
}

void CBrowseCommands::ShowPreview(std::shared_ptr<PreviewRead> read) {
  if (previewReader_.joinable()) previewReader_.join();
  CDiskController& disk = frame_.Disk();
  disk.Running = 0;
  // A source that was open before the preview stays open for its other users.
  if (!read->wasOpen) disk.CloseSource();
  previewPath_.clear();
  if (closing_) {
    if (read->copied) QFile::remove(read->path);
    return;
  }
  frame_.SetBusy(false);
  if (read->picture) {
    if (!read->copied) return;
    auto* window = new preview::CImageViewWindow(preview::Program::Zarorura, read->name);
    // A QPointer turns null when the window is destroyed, which makes PreviewOpen false and allows
    // the next preview.
    previewWindow_ = window;
    window->showMaximized();
    window->Load(read->path);
    // The temporary copy exists only until Load returns.
    QFile::remove(read->path);
  } else {
    // The window keeps the bytes until it closes.
    auto* window = new preview::CPreviewWnd(preview::Program::Zarorura, read->name,
                                            {read->bytes.bytes.data(), read->bytes.bytes.size()},
                                            [read]() mutable { read.reset(); });
    previewWindow_ = window;
    window->showMaximized();
  }
  frame_.UpdateCommands();
}

// A null node gives the dialog an empty name. The result of exec is not used; the dialog's Answer
// carries the user's choice.
RenameAnswer CBrowseCommands::AskRename(uint32_t error, CFileNode* node) {
  const QString name = node ? EntryName(*node) : QString();
  preview::CInputName dialog(preview::Program::Zarorura, name, error, &frame_);
  dialog.ask = app::AppAsk();
  dialog.exec();
  return dialog.Answer();
}
