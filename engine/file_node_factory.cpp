// Which node class reads which volume kind, and the id "Root" gets.
#include "engine/disk_controller.h"
#include "engine/node_store.h"
#include "engine/partition.h"
#include "readers/xfs/xfs_controller.h"
#include "readers/xfs/xfs_file_node.h"

std::unique_ptr<CFileNode> CDiskController::CreateFileNode() {
  std::unique_ptr<CFileNode> node;
  if (current && current->VolumeKind == volume_kind::kXfs)
    node = std::make_unique<CXfsFileNode>(static_cast<CXfsController*>(current));
  else
    node = std::make_unique<CFileNode>();  // kinds whose readers have no node class yet
  node->controller = this;
  return node;
}

uint64_t CDiskController::RootIdOfCurrent() const {
  if (!current) return 0;
  switch (current->VolumeKind) {
    case volume_kind::kNtfs: return 5;
    case volume_kind::kFat16: return 1;
    case volume_kind::kFat32: return 2;
    case volume_kind::kXfs: return static_cast<const CXfsController*>(current)->rootInode;
    case volume_kind::kRaw: return 5;
    default: return 2;  // HFS+, ext, UFS
  }
}
