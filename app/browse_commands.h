// The commands of the main frame that browse the scanned tree without
// changing it: Find and Find Next, Properties, Preview, and the answer to the
// save walk's rename request.
#pragma once

#include <QObject>
#include <QPointer>
#include <cstdint>
#include <functional>

#include "engine/find_files.h"
#include "engine/message_sink.h"

class CMainFrame;
class CHMNTFSFindFile;

class CBrowseCommands : public QObject {
  Q_OBJECT
 public:
  explicit CBrowseCommands(CMainFrame& frame);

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
  // &Preview (32781): a picture window or the hex preview window.
  void Preview(uint64_t recordIndex);
  bool PreviewOpen() const { return !previewWindow_.isNull(); }
  QWidget* PreviewWindow() const { return previewWindow_; }

  // The save walk's rename request (32783), asked on the user-interface thread.
  RenameAnswer AskRename(uint32_t error, CFileNode* node);

  // Tests and the screenshot run fill the find dialog here instead of the user.
  std::function<bool(CHMNTFSFindFile& dialog)> runFindDialog;

 private:
  void SearchBody();

  CMainFrame& frame_;
  FindCriteria criteria_;
  bool hasCriteria_ = false;
  QPointer<QWidget> previewWindow_;
};
