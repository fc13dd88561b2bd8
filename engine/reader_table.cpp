/*
 * Gives file-system probes bounds-checked access to a candidate volume's bytes and finds reader
 * rows by volume kind. BytesAt asks Fits first, then serves the range from the caller's content,
 * an earlier read or a new one. NameFormOf builds on ReaderForKind.
 */
#include "engine/reader_table.h"

#include "engine/disk_controller.h"
#include "engine/node_store.h"
#include "engine/partition.h"

#include <algorithm>

#include "engine/byte_order.h"
#include "engine/disk_controller.h"

namespace zr {

ProbeInput::ProbeInput(CDiskController& disk_, std::span<const uint8_t> content_, uint64_t sector_)
    : disk(disk_),
      content(content_),
      sector(sector_),
      diskSectors(disk_.diskSizeSectors),
      sectorSize(disk_.bytesPerSector ? disk_.bytesPerSector : 512) {}

bool ProbeInput::Fits(uint64_t bytes) const {
  uint64_t start = 0, end = 0, limit = 0;
  // A volume ending exactly at the source's end fits; an overflowing product or sum does not.
  return !MulOverflows(sector, sectorSize, start) && !AddOverflows(start, bytes, end) &&
         !MulOverflows(diskSectors, sectorSize, limit) && end <= limit;
}

std::span<const uint8_t> ProbeInput::BytesAt(uint64_t offset, size_t length) {
  uint64_t end = 0;
  if (AddOverflows(offset, length, end) || !Fits(end)) return {};
  if (end <= content.size()) return content.subspan(static_cast<size_t>(offset), length);
  // Each probe asks for the same few places (the header at byte 1024, the
  // UFS superblocks); each is read once.
  for (const std::vector<uint8_t>& read : reads_)
    if (read.size() == length + 8 && le64(read.data() + length) == offset) return {read.data(), length};
  // The 8 extra bytes hold the offset, so length and offset together identify a stored read.
  // Growing reads_ moves the inner vectors but not their buffers, which keeps earlier spans valid.
  std::vector<uint8_t> bytes(length + 8, 0);
  disk.ReadBytes(bytes.data(), static_cast<uint32_t>(length), sector * sectorSize + offset);
  put_le64(bytes.data() + length, offset);
  reads_.push_back(std::move(bytes));
  return {reads_.back().data(), length};
}

const ReaderRow* ReaderForKind(uint32_t kind) {
  // Unused aliases are 0, so kind 0 would match the first row with a free alias.
  if (kind == 0) return nullptr;
  for (const ReaderRow& row : ReaderRows())
    if (row.kind == kind || row.aliases[0] == kind || row.aliases[1] == kind) return &row;
  return nullptr;
}

NameForm NameFormOf(const CDiskController& disk) {
  const ReaderRow* row = disk.current ? ReaderForKind(disk.current->VolumeKind) : nullptr;
  return row && row->unicodeNames ? NameForm::Unicode : NameForm::Bytes;
}

}  // namespace zr
