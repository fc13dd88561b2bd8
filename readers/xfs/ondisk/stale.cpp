/*
 * Searches bytes left by deletions for directory entries and tests whether other leftovers still
 * look like a folder, a tree root or a block of inodes. Both data-block searches go through
 * BlockEntries, which follows the chain of entries and free regions and hands each region to
 * RegionEntries. Short-form searches go through ShortFormScan. Matches are judged by plausibility,
 * so they are candidates rather than proven entries, and their names point into the searched span.
 */
#include "readers/xfs/ondisk/stale.h"

#include <algorithm>

#include "readers/xfs/ondisk/directory.h"

using zr::be16;
using zr::be32;
using zr::be64;

namespace {

// File types 1 (regular) .. 7 (whiteout).
bool PlausibleFileType(uint8_t type) { return type >= 1 && type <= 7; }

// No control characters: loose bytes that pass for a name are rarely all
// printable, names people give files almost always are.
bool PrintableName(std::string_view name) {
  return std::all_of(name.begin(), name.end(), [](char c) {
    // Without the cast, bytes from 0x80 up would be negative where char is signed and fail the
    // test, rejecting UTF-8 names.
    const unsigned char b = static_cast<unsigned char>(c);
    return b >= 0x20 && b != 0x7F;
  });
}

// A data-block entry at `pos` that ends by `limit`; its tag need not match
// (a region merged behind it rewrote it) when the name is printable.
bool StaleDataEntryAt(zr::ByteSpan block, const XfsGeometry& g, size_t pos, size_t limit, XfsStaleEntry& out,
                      size_t& length) {
  // 16 is the shortest possible entry (1 + 11 rounded up to 8), so the fixed fields read below lie
  // inside the limit.
  if (pos + 16 > limit) return false;
  const size_t nameLength = block[pos + 8];
  length = XfsDataEntryLength(nameLength, g.hasFileType);
  if (nameLength == 0 || pos + length > limit) return false;
  const std::string_view name(reinterpret_cast<const char*>(block.data() + pos + 9), nameLength);
  if (!XfsPlausibleName(name)) return false;
  const uint8_t type = g.hasFileType ? block[pos + 9 + nameLength] : 0;
  if (g.hasFileType && !PlausibleFileType(type)) return false;
  if (be16(block, pos + length - 2) != pos && !PrintableName(name)) return false;
  // A freed entry that began its own region has lost its first 4 bytes: FF FF 00 18 00 00 00 83 is
  // a 24-byte region whose entry keeps only the low half, 0x83.
  out.lowHalfOnly = be16(block, pos) == 0xFFFF;
  out.inode = out.lowHalfOnly ? be32(block, pos + 4) : be64(block, pos);
  if (out.inode == 0) return false;
  out.name = name;
  out.fileType = type;
  out.offset = static_cast<uint32_t>(pos);
  return true;
}

void RegionEntries(zr::ByteSpan block, const XfsGeometry& g, size_t start, size_t end,
                   std::vector<XfsStaleEntry>& out) {
  // The first try is at the region's own start, because the freed entry's name still lies behind
  // the region header. A hit skips the whole entry; a miss moves 8 bytes, the alignment of
  // entries. A region merged from a 24-byte and a 40-byte entry is thus tried at offsets 0 and 24.
  for (size_t p = start; p + 16 <= end;) {
    XfsStaleEntry entry;
    size_t length = 0;
    if (StaleDataEntryAt(block, g, p, end, entry, length)) {
      out.push_back(entry);
      p += length;
    } else {
      p += 8;
    }
  }
}

void BlockEntries(zr::ByteSpan block, const XfsGeometry& g, size_t pos, size_t end, bool live,
                  std::vector<XfsStaleEntry>& out) {
  end = std::min(end, block.size());
  while (pos + 4 <= end) {
    if (be16(block, pos) == 0xFFFF) {
      const size_t length = be16(block, pos + 2);
      // A length of 0 would keep the loop in place, and one that is no multiple of 8 would lose
      // the alignment. Unlike in ParseXfsDataBlockEntries, a region may reach exactly to the end,
      // since the last one can hold stale entries too.
      if (length < 8 || length % 8 != 0 || pos + length > end) {
        // A broken chain: what lies beyond is still searched, entry by entry.
        RegionEntries(block, g, pos, end, out);
        return;
      }
      RegionEntries(block, g, pos, pos + length, out);
      pos += length;
      continue;
    }
    if (pos + 9 > end) return;
    const size_t nameLength = block[pos + 8];
    const size_t length = XfsDataEntryLength(nameLength, g.hasFileType);
    if (nameLength == 0 || pos + length > end) {
      RegionEntries(block, g, pos, end, out);
      return;
    }
    if (live) {
      XfsStaleEntry entry;
      size_t ignored = 0;
      // Entries in the chain pass the same plausibility test, which drops "." and "..". The step
      // to the next entry uses the length computed above, whether or not this one is accepted.
      if (StaleDataEntryAt(block, g, pos, end, entry, ignored)) out.push_back(entry);
    }
    pos += length;
  }
}

// A short-form entry at `pos`: name length, offset tag (2), name, file type,
// inode number (4 or 8).
bool ShortFormEntryAt(zr::ByteSpan fork, size_t pos, bool wide, const XfsGeometry& g, XfsStaleEntry& out,
                      size_t& length) {
  if (pos + 3 > fork.size()) return false;
  const size_t nameLength = fork[pos];
  const size_t typeByte = g.hasFileType ? 1 : 0;
  const size_t width = wide ? 8 : 4;
  // A 5-byte name with a type byte and a 4-byte number takes 3 + 5 + 1 + 4 = 13 bytes.
  length = 3 + nameLength + typeByte + width;
  if (nameLength == 0 || pos + length > fork.size()) return false;
  const std::string_view name(reinterpret_cast<const char*>(fork.data() + pos + 3), nameLength);
  // The offset tag is not compared with anything here, so the name must be printable in every
  // case, unlike in a data block where a matching tag can stand in for that.
  if (!XfsPlausibleName(name) || !PrintableName(name)) return false;
  const uint8_t type = typeByte ? fork[pos + 3 + nameLength] : 0;
  if (typeByte && !PlausibleFileType(type)) return false;
  const size_t at = pos + 3 + nameLength + typeByte;
  out.inode = wide ? be64(fork, at) : be32(fork, at);
  if (out.inode == 0) return false;
  out.lowHalfOnly = false;
  out.name = name;
  out.fileType = type;
  out.offset = static_cast<uint32_t>(pos);
  return true;
}

void ShortFormScan(zr::ByteSpan fork, size_t from, bool wide, const XfsGeometry& g, std::vector<XfsStaleEntry>& out) {
  // Short-form entries are packed without alignment, so a miss moves on by a single byte.
  for (size_t p = from; p < fork.size();) {
    XfsStaleEntry entry;
    size_t length = 0;
    if (ShortFormEntryAt(fork, p, wide, g, entry, length)) {
      out.push_back(entry);
      p += length;
    } else {
      ++p;
    }
  }
}

}  // namespace

bool XfsPlausibleName(std::string_view name) {
  if (name.empty() || name.size() > 255 || name == "." || name == "..") return false;
  return name.find('\0') == std::string_view::npos && name.find('/') == std::string_view::npos;
}

void XfsStaleBlockEntries(zr::ByteSpan block, const XfsGeometry& g, size_t start, size_t end,
                          std::vector<XfsStaleEntry>& out) {
  BlockEntries(block, g, start, end, false, out);
}

void XfsAllBlockEntries(zr::ByteSpan block, const XfsGeometry& g, size_t start, size_t end,
                        std::vector<XfsStaleEntry>& out) {
  BlockEntries(block, g, start, end, true, out);
}

void XfsStaleShortFormEntries(zr::ByteSpan fork, size_t used, bool wide, const XfsGeometry& g,
                              std::vector<XfsStaleEntry>& out) {
  if (used >= fork.size()) return;
  ShortFormScan(fork, used, wide, g, out);
}

bool XfsStaleShortFormFolder(zr::ByteSpan fork, const XfsGeometry& g, uint64_t& parent,
                             std::vector<XfsStaleEntry>& out) {
  if (fork.size() < 6) return false;
  const uint8_t count = fork[0];
  const uint8_t wideCount = fork[1];
  // Wide numbers cannot outnumber the entries, except when the first count is 0, a form
  // ParseXfsShortFormDirectory accepts as well.
  if (wideCount > count && count != 0) return false;
  const bool wide = wideCount != 0;
  if (wide && fork.size() < 10) return false;
  parent = wide ? be64(fork, 2) : be32(fork, 2);
  if (parent == 0) return false;
  const size_t first = wide ? 10 : 6;
  // out may already hold entries from earlier calls, so the closing test looks at the first one
  // added here, which must lie at offset 6 or 10. When that test fails, parent and the entries
  // found stay written, so the caller must discard them.
  const size_t before = out.size();
  ShortFormScan(fork, first, wide, g, out);
  // A folder emptied entry by entry keeps count 0 and its stale entries;
  // anything else must start with an entry right after the header.
  return out.size() > before && out[before].offset == first;
}

bool XfsStaleBmapRoot(zr::ByteSpan fork, uint16_t& level, uint16_t& records) {
  // 12 bytes cover the level, the record count and the first 8-byte key.
  if (fork.size() < 12) return false;
  level = be16(fork, 0);
  records = be16(fork, 2);
  return level >= 1 && level <= 4 && records >= 1 && records <= (fork.size() - 4) / 16 && be64(fork, 4) == 0;
}

bool XfsInodeBlockAt(zr::ByteSpan block, const XfsGeometry& g, uint64_t firstInode, zr::ByteSpan uuid) {
  const uint32_t size = g.inodeSize;
  // The core size is at least 100, so this also rules out an inode size of 0, which would never
  // advance the loop, and ensures that at least one slot is checked.
  if (size < g.InodeCoreSize() || block.size() < size) return false;
  for (size_t at = 0, slot = 0; at + size <= block.size(); at += size, ++slot) {
    const zr::ByteSpan inode = block.subspan(at, size);
    if (be16(inode, 0) != 0x494E || inode[5] > 3) return false;  // "IN", fork format
    // With 512-byte inodes and firstInode 128, slot 3 of a V5 block has to carry the number 131.
    if (g.v5 ? (inode[4] != 3 || be64(inode, 152) != firstInode + slot) : (inode[4] != 1 && inode[4] != 2))
      return false;
    // The uuid fills bytes 160 to 175, the last 16 of the V5 core. A span of any length other than
    // 16 skips the comparison.
    if (g.v5 && uuid.size() == 16 && !std::equal(uuid.begin(), uuid.end(), inode.begin() + 160)) return false;
  }
  return true;
}
