// Recognising a volume from the sector where it starts, and making an empty
// reader of a given kind: both by the reader table, in its order.
#include "engine/disk_controller.h"
#include "engine/partition.h"
#include "engine/reader_table.h"

CPartition* CDiskController::ProbeVolume(std::span<const uint8_t> content, uint64_t s) {
  zr::ProbeInput input(*this, content, s);
  for (const zr::ReaderRow& row : zr::ReaderRows()) {
    if (!row.probe) continue;
    CPartition* found = row.probe(input);
    if (!found) continue;
    if (found->FindDuplicate(head)) {
      delete found;
      return nullptr;
    }
    return found;
  }
  return nullptr;
}

CPartition* CDiskController::CreatePartition(uint32_t kind) {
  const zr::ReaderRow* row = zr::ReaderForKind(kind);
  return row && row->create ? row->create(kind) : nullptr;
}
