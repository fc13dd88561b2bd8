// Which node class reads which volume kind, and the ids "Root" and "Lost
// Folders" get: from the reader table.
#include "engine/disk_controller.h"
#include "engine/node_store.h"
#include "engine/partition.h"
#include "engine/reader_table.h"

std::unique_ptr<CFileNode> CDiskController::CreateFileNode() {
  std::unique_ptr<CFileNode> node;
  const zr::ReaderRow* row = current ? zr::ReaderForKind(current->VolumeKind) : nullptr;
  if (row && row->createNode) node = row->createNode(*current);
  if (!node) node = std::make_unique<CFileNode>();  // kinds whose readers have no node class yet
  node->controller = this;
  return node;
}

uint64_t CDiskController::RootIdOfCurrent() const {
  const zr::ReaderRow* row = current ? zr::ReaderForKind(current->VolumeKind) : nullptr;
  if (!row) return current ? 2 : 0;
  return row->rootIdOf ? row->rootIdOf(*current) : row->rootId;
}

uint64_t CDiskController::LostFolderIdOfCurrent() const {
  const zr::ReaderRow* row = current ? zr::ReaderForKind(current->VolumeKind) : nullptr;
  return row ? row->lostFolderId : 6;
}
