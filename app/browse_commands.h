// The commands of the main frame that browse the scanned tree without
// changing it: Find and Find Next, Properties, Preview, and the answer to the
// save walk's rename request.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

#include "engine/find_files.h"
#include "engine/message_sink.h"

class CMainFrame;
class CHMNTFSFindFile;

class CBrowseCommands : public QObject {
  Q_OBJECT
 public:
  explicit CBrowseCommands(CMainFrame& frame);
  ~CBrowseCommands() override;

  // Find (32774, start 0) and S&earch (32780, a folder): asks for the
  // criteria and starts the search worker. Returns false when nothing started.
  bool StartFind(uint64_t startIndex);
  // Find Next (F3): the same search again, keeping what was reported.
  bool FindNext();
  // The search worker with the criteria as they stand.
  bool StartSearch();
  FindCriteria& Criteria() { return criteria_; }
  bool HasCriteria() const { return hasCriteria_; }

  // P&roperties (32779).
  void ShowProperties(uint64_t recordIndex);
  // &Preview (32781): a picture window or the hex preview window. The
  // file's bytes are read on a thread of their own while the window goes on
  // handling events (the frame is busy meanwhile; Stop ends the read); the
  // preview window opens when the read ends. At most kPreviewBytes are read
  // for the hex view, kPictureBytes for a picture.
  void Preview(uint64_t recordIndex);
  static constexpr size_t kPreviewBytes = size_t(30) << 20;
  static constexpr size_t kPictureBytes = size_t(64) << 20;
  bool PreviewReading() const { return previewReader_.joinable(); }
  // For the frame's close (Running already 0): handles events until a read
  // under way has returned (its reader may be waiting for this thread to
  // take a log line), then joins it; no window opens after this.
  void EndPreviewRead();
  bool PreviewOpen() const { return !previewWindow_.isNull(); }
  QWidget* PreviewWindow() const { return previewWindow_; }

  // The save walk's rename request (32783), asked on the user-interface thread.
  RenameAnswer AskRename(uint32_t error, CFileNode* node);

  // Tests and the screenshot run fill the find dialog here instead of the user.
  std::function<bool(CHMNTFSFindFile& dialog)> runFindDialog;

 private:
  void SearchBody();
  struct PreviewRead;
  // On the user-interface thread once the read has ended: the window.
  void ShowPreview(std::shared_ptr<PreviewRead> read);

  CMainFrame& frame_;
  FindCriteria criteria_;
  bool hasCriteria_ = false;
  QPointer<QWidget> previewWindow_;
  std::thread previewReader_;
  std::atomic<bool> previewReadDone_{false};
  bool closing_ = false;
  QString previewPath_;  // a picture's temporary copy while its read runs
};
