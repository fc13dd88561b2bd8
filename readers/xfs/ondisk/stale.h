// What a deletion leaves behind in XFS structures, read without I/O.
//
// Directory data blocks: removing an entry turns it into a free region. Its
// first 4 bytes become 0xFFFF + region length (the high half of the inode
// number is lost), but the low half, the name length, the name and the
// file-type byte stay until the space is reused. When the region merges with
// a free region before it, only its last 2 bytes (the tag) change.
//
// Short-form folders: later entries shift down over the removed one, and a
// stale copy of the shifted tail stays past the folder's size; an entry
// removed from the end stays there whole.
//
// Freed inodes: the core is cleared (mode 0, size 0, extent count 0, format
// extents, fork offset 0) but the data fork bytes stay: the extent records,
// or the B+tree root, of the file the inode held, followed by whatever an
// earlier occupant left.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "engine/byte_order.h"
#include "readers/xfs/ondisk/extent.h"
#include "readers/xfs/ondisk/geometry.h"

struct XfsStaleEntry {
  uint64_t inode = 0;     // the whole number, or only its low 32 bits (lowHalfOnly)
  bool lowHalfOnly = false;
  std::string_view name;  // inside the parsed span
  uint8_t fileType = 0;   // 0 when the volume has no file-type bytes
  uint32_t offset = 0;    // where it lies in the block or fork
};

// A name that XFS could have written: 1..255 bytes, no NUL, no '/', not "."
// or "..".
bool XfsPlausibleName(std::string_view name);

// Every stale entry inside the free regions of one data block's entry area
// [start, end). Live entries are stepped over; a broken region chain ends
// the search where it breaks.
void XfsStaleBlockEntries(zr::ByteSpan block, const XfsGeometry& geometry, size_t start, size_t end,
                          std::vector<XfsStaleEntry>& out);

// Every entry of a data block's entry area, live or inside free regions:
// for the blocks of a deleted folder, whose entries were all removed.
void XfsAllBlockEntries(zr::ByteSpan block, const XfsGeometry& geometry, size_t start, size_t end,
                        std::vector<XfsStaleEntry>& out);

// Stale entries of a short-form folder past its live part: `used` is the
// folder's size (the bytes the live entries take), `wide` whether its inode
// numbers are 8 bytes. Entries equal to a live one (same name and number)
// are the shifted copies and are left out by the caller.
void XfsStaleShortFormEntries(zr::ByteSpan fork, size_t used, bool wide, const XfsGeometry& geometry,
                              std::vector<XfsStaleEntry>& out);

// The entries a short-form folder's fork held, read from a freed inode whose
// header no longer says so: count, 8-byte count, parent, then entries. False
// when the bytes do not hold together as one.
bool XfsStaleShortFormFolder(zr::ByteSpan fork, const XfsGeometry& geometry, uint64_t& parent,
                             std::vector<XfsStaleEntry>& out);

// The chain of extent records at the start of a freed inode's fork: from
// file offset 0, in increasing, non-overlapping file order, each mapping
// blocks that `blockOk` accepts. The chain ends at the first record that
// breaks it (an earlier occupant's leftovers or zeros).
template <typename BlockOk>
void XfsStaleExtentChain(zr::ByteSpan fork, BlockOk blockOk, std::vector<XfsExtent>& out) {
  uint64_t nextOffset = 0;
  for (size_t at = 0; at + 16 <= fork.size(); at += 16) {
    const XfsExtent e = DecodeXfsExtent(fork.data() + at);
    if (e.blockCount == 0 || (out.empty() ? e.startOffset != 0 : e.startOffset < nextOffset)) break;
    if (!blockOk(e.startBlock, e.blockCount)) break;
    out.push_back(e);
    nextOffset = e.startOffset + e.blockCount;
  }
}

// A stale B+tree root at the start of a freed inode's fork: level 1..4,
// at least one record and a first key at file offset 0. Where its pointers
// lie depends on the fork size the file had, which the cleared core no
// longer tells: the caller tries each size and checks the block pointed to.
bool XfsStaleBmapRoot(zr::ByteSpan fork, uint16_t& level, uint16_t& records);

// One block of an inode chunk found by its position instead of through the
// inode B+tree (a chunk freed whole leaves the tree, its blocks become free
// space, and its inodes stay as they were last written): every inode slot
// starts "IN" with a version the volume writes (3 on V5, 1 or 2 on V4) and
// a data fork format XFS knows, and on V5 each names itself with the number
// of its slot, `firstInode` + slot, and carries the volume's `uuid` (16
// bytes; an empty span skips that test). False for anything else, a block
// of zeros or one a file took since (an image of another volume inside a
// deleted file among them) included.
bool XfsInodeBlockAt(zr::ByteSpan block, const XfsGeometry& geometry, uint64_t firstInode, zr::ByteSpan uuid = {});
