// XFS directory formats read by the walk.
//
// Short form (in the data fork): entry count (1), count of 8-byte inode
// numbers (1), parent inode (4, or 8 when that count is non-zero), then per
// entry: name length (1), offset tag (2), name, file-type byte (when the
// volume has them), inode number (4 or 8). The AltShortForm layout keeps the
// parent at offset 4 and puts 5 extra bytes between name and inode number
// and 3 after it.
//
// Data blocks ("XD2B"/"XD2D" on V4, "XDB3"/"XDD3" on V5): entries start after
// the header (16 or 64 bytes). An entry is inode number (8), name length (1),
// name, file-type byte (when present), padding, tag (2); its length is
// name length + 11 (+1 with file types) rounded up to 8. A free region is
// 0xFFFF, length (2), ..., and its own start offset in its last two bytes.
// A single-block directory ends with leaf count (4) and stale count (4),
// preceded by leaf count x 8 bytes of hash entries.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/byte_order.h"
#include "readers/xfs/ondisk/geometry.h"

struct XfsDirectoryEntry {
  uint64_t inode = 0;
  std::string_view name;  // the bytes as stored, inside the parsed span
  uint8_t fileType = 0;
};

// Parses a short-form directory. `isRoot` enables the AltShortForm test
// (a zero parent at offset 2 with a non-zero one at offset 4 sets it to 3).
// Entries running past the fork end the list. Returns false when the
// directory is unusable (the root with no parent number anywhere).
bool ParseXfsShortFormDirectory(zr::ByteSpan fork, const XfsGeometry& geometry, bool isRoot,
                                uint32_t& altShortForm, std::vector<XfsDirectoryEntry>& entries);

enum class XfsDataBlockKind { None, Single, Data };

// Which kind of directory data block this is, by the magic of the volume's
// version.
XfsDataBlockKind XfsDataBlockKindOf(zr::ByteSpan block, const XfsGeometry& geometry);

// Where the entry area of a block ends (before the leaf tail of a single-
// block directory).
size_t XfsDataBlockEntriesEnd(zr::ByteSpan block, XfsDataBlockKind kind);

// Parses the entries in [start, end). A bad free region or an entry that
// does not fit ends the block. Returns the position where parsing stopped.
size_t ParseXfsDataBlockEntries(zr::ByteSpan block, const XfsGeometry& geometry, size_t start, size_t end,
                                std::vector<XfsDirectoryEntry>& entries);

// Length of a data-block entry with an n-byte name.
inline size_t XfsDataEntryLength(size_t nameLength, bool hasFileType) {
  return (nameLength + 11 + (hasFileType ? 1 : 0) + 7) & ~size_t(7);
}
