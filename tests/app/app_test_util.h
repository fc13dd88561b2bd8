// Helpers for the tests of Zarorura's windows: message boxes answered in
// place, and a node store filled entry by entry the way a scan fills it.
#pragma once

#include <QMessageBox>
#include <QStringList>
#include <cstdint>
#include <memory>
#include <string>

#include "app/message_box.h"
#include "engine/disk_controller.h"
#include "engine/node_store.h"

namespace app::test {

// Stands in for every message box: keeps what each one said and answers it
// with `answer`.
class MessageRecorder {
 public:
  enum class Keep { Text, CaptionAndText };  // "text" or "caption|text"
  explicit MessageRecorder(Keep keep = Keep::Text) : withCaption_(keep == Keep::CaptionAndText) { Reset(); }
  ~MessageRecorder() { app::SetMessageHook({}); }
  MessageRecorder(const MessageRecorder&) = delete;
  MessageRecorder& operator=(const MessageRecorder&) = delete;

  // Forgets what was shown, answers Ok again and puts the hook in place.
  void Reset() {
    shown.clear();
    answer = QMessageBox::Ok;
    app::SetMessageHook([this](const app::MessageRequest& request) {
      shown << (withCaption_ ? request.caption + "|" + request.text : request.text);
      return answer;
    });
  }

  QStringList shown;
  QMessageBox::StandardButton answer = QMessageBox::Ok;

 private:
  bool withCaption_;
};

// Gives `disk` an empty node store in `folder` with "Root" as `rootId`, as
// a scan starts it.
inline bool OpenScanStore(CDiskController& disk, const QString& folder, uint64_t rootId) {
  disk.store = std::make_unique<CNodeStore>(&disk);
  if (!disk.store->OpenStore(folder.toStdString(), rootId)) return false;
  disk.Running = 1;
  return true;
}

// Adds one entry as a reader does; returns its record index.
inline uint64_t AddEntry(CDiskController& disk, uint64_t id, uint64_t parent, bool isFolder,
                         const std::u16string& name, uint64_t size = 0, bool live = true) {
  NodeRecord r;
  r.id = id;
  r.parentId = parent;
  r.size = size;
  r.flags = static_cast<uint16_t>((isFolder ? NodeFlags::kFolder : 0) | (live ? NodeFlags::kLive : 0));
  r.nameOffset = disk.store->namesSize;
  r.nameLength = static_cast<uint16_t>(name.size());
  disk.store->AddEntry(r, name);
  return r.index;
}

// Ends the scan as the worker does: orphans filed under "Lost Folders", the
// index dropped, the files written. Returns the record index the first
// numbered orphan folder got.
inline uint64_t FinishScanStore(CDiskController& disk) {
  const uint64_t firstOrphan = disk.store->nextIndex;
  disk.store->LinkOrphanFolders(firstOrphan);
  disk.ClearDirectoryIndex();
  disk.store->Flush();
  disk.Running = 0;
  return firstOrphan;
}

}  // namespace app::test
