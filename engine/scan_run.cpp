// A scan of the current volume as the controller runs it: the store it
// fills, the reader's walk, and what the store needs of the controller while
// it is filled (records counted, orphans linked, conditions asked).
#include <cstdlib>
#include <memory>
#include <string>

#include "engine/content_output.h"
#include "engine/disk_controller.h"
#include "engine/message_sink.h"
#include "engine/node_store.h"
#include "engine/partition.h"
#include "engine/reader_table.h"
#include "engine/store_folder.h"

bool CDiskController::StoreStopRequested() const { return Running.load(std::memory_order_relaxed) == 0; }

void CDiskController::StoreException(const std::string& text) {
  if (sink) sink->ExceptionReport(text);
}

bool CDiskController::StoredVolume(uint64_t& start, uint64_t& size, uint32_t& sectorBytes) const {
  if (!current) return false;
  start = current->volumeStart;
  size = current->size;
  sectorBytes = current->bytesPerSector;
  return true;
}

NameForm CDiskController::StoredNameForm() const { return zr::NameFormOf(*this); }

void CDiskController::LinkOrphanFolders(uint64_t nextIndex, FolderLoops* loops) {
  if (store) store->LinkOrphanFolders(nextIndex, loops);
}

StoreTotals CDiskController::Totals() const { return store ? store->totals : StoreTotals(); }

void CDiskController::ClearDirectoryIndex() {
  if (store) store->ClearIndex();
}

bool CDiskController::WriteOutput(ContentOutput* output, const void* buffer, uint32_t byteCount) {
  if (!output) return false;
  return output->Write(static_cast<const uint8_t*>(buffer), byteCount) == 0;
}

void CDiskController::ClassifyRecord(NodeRecord& record) {
  if (record.flags & NodeFlags::kLive) {
    record.flags |= NodeFlags::kConditionGood;
    return;
  }
  // The node is filled from the record first: its reader's data check
  // walks the entry's own units (size, first unit, id), as it would when
  // the entry is read back from the store.
  std::unique_ptr<CFileNode> node = CreateFileNode();
  if (node) node->TakeRecord(record);
  const int condition = node ? node->GetCondition(record.id) : 0;
  record.flags |= condition == 2   ? NodeFlags::kConditionPartial
                  : condition == 1 ? NodeFlags::kConditionGood
                                   : NodeFlags::kConditionUnknown;
}

namespace {

bool IsScanSubfolder(const std::string& folder) {
  const size_t slash = folder.find_last_of('/');
  return folder.compare(slash == std::string::npos ? 0 : slash + 1, 5, "scan-") == 0;
}

int RunReader(CDiskController& disk, ScanMode kind) {
  try {
    return disk.current->Scan(kind);
  } catch (...) {
    if (disk.sink) disk.sink->StatusText("Application encountered error, you might want to restart the application.");
    return 0;
  }
}

}  // namespace

static int RunScan(CDiskController& disk, ScanMode kind) {
  const bool turbo = kind == ScanMode::Turbo;
  disk.ClearDirectoryIndex();
  if (!disk.current) return 0;
  const std::string folder = disk.EnsureStoreFolder();
  auto cannotOpen = [&] {
    if (disk.sink) disk.sink->StatusText("Supporting Files couldn't be opened");
    return 0;
  };
  if (folder.empty()) return cannotOpen();
  int result = 0;
  if (kind != ScanMode::Normal && disk.store && disk.store->IsOpen()) {
    // A second scan of the volume builds its tree next to the current one,
    // which stays whole until the new one is complete: a scan that stops,
    // fails or is not offered leaves the tree (and its totals) as it was.
    std::string next = folder + "/scan-XXXXXX";
    if (!mkdtemp(next.data())) return cannotOpen();
    disk.store->Flush();
    std::unique_ptr<CNodeStore> previous = std::move(disk.store);
    disk.store = std::make_unique<CNodeStore>(&disk);
    if (disk.store->OpenStore(next, disk.RootIdOfCurrent(), disk.LostFolderIdOfCurrent())) {
      result = RunReader(disk, kind);
      disk.store->Flush();
    }
    disk.ClearDirectoryIndex();
    std::unique_ptr<CNodeStore>& dropped = result ? previous : disk.store;
    const std::string droppedFolder = dropped->folder;
    dropped->CloseStore();
    dropped.reset();
    if (IsScanSubfolder(droppedFolder)) zr::StoreFolder::Remove(droppedFolder);
    if (!result) {
      disk.store = std::move(previous);
    }
    return result;
  }
  if (!disk.store) disk.store = std::make_unique<CNodeStore>(&disk);
  const std::string previousFolder = disk.store->IsOpen() ? disk.store->folder : std::string();
  if (!disk.store->OpenStore(folder, disk.RootIdOfCurrent(), disk.LostFolderIdOfCurrent())) return cannotOpen();
  if (previousFolder != folder && IsScanSubfolder(previousFolder)) zr::StoreFolder::Remove(previousFolder);
  result = RunReader(disk, kind);
  disk.store->Flush();
  disk.ClearDirectoryIndex();
  if (!turbo && disk.sink) {
    disk.sink->StatusText("Populating Directory Structure...");
    disk.sink->StatusText(".................................");
  }
  return result;
}

int CDiskController::ScanCurrentPartition() { return RunScan(*this, ScanMode::Normal); }
int CDiskController::DeepScanCurrentPartition() { return RunScan(*this, ScanMode::Deep); }
int CDiskController::TurboScanCurrentPartition() { return RunScan(*this, ScanMode::Turbo); }
