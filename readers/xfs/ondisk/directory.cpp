/*
 * Turns directory bytes, either a short list inside a fork or a data block, into entries. For a
 * block, XfsDataBlockKindOf names the kind, XfsDataBlockEntriesEnd uses it to find the limit, and
 * ParseXfsDataBlockEntries walks up to that limit. Entries are appended, and those read before a
 * malformed one are kept. Names are views into the parsed span, so its buffer must outlive them.
 */
#include "readers/xfs/ondisk/directory.h"

#include <algorithm>

using zr::be16;
using zr::be32;
using zr::be64;

bool ParseXfsShortFormDirectory(zr::ByteSpan fork, const XfsGeometry& g, bool isRoot, uint32_t& alt,
                                std::vector<XfsDirectoryEntry>& entries) {
  if (fork.size() < 2) return !isRoot;
  const uint8_t count = fork[0];
  const uint8_t wideCount = fork[1];
  if (count == 0 && wideCount == 0) return true;
  // With a zero first count, the 8-byte count serves as the number of entries.
  const size_t entryCount = count != 0 ? count : wideCount;
  const size_t width = wideCount != 0 ? 8 : 4;
  auto number = [&](size_t at) -> uint64_t { return width == 8 ? be64(fork, at) : be32(fork, at); };

  // alt is read as well as written: once the root sets it to 3, passing the same variable for
  // other directories applies the shifted layout to them, so the root has to be parsed first.
  if (isRoot && fork.size() >= 2 + width && number(2) == 0) {
    if (fork.size() < 4 + width || number(4) == 0) return false;
    alt = 3;
  }
  size_t pos = (alt == 3 ? 4 : 2) + width;
  const size_t extraBefore = alt == 3 ? 5 : 0;
  const size_t extraAfter = alt == 3 ? 3 : 0;
  const size_t typeByte = g.hasFileType ? 1 : 0;
  for (size_t i = 0; i < entryCount; ++i) {
    if (pos + 3 > fork.size()) break;
    const size_t nameLength = fork[pos];
    const size_t nameAt = pos + 3;
    // In the normal layout with file types and 4-byte numbers, a 3-byte name at pos 6 starts at 9,
    // its type byte is at 12, its inode number at 13, and the next entry at 17.
    const size_t inodeAt = nameAt + nameLength + typeByte + extraBefore;
    const size_t next = inodeAt + width + extraAfter;
    if (nameLength == 0 || next > fork.size()) break;  // runs past the fork
    XfsDirectoryEntry entry;
    entry.name = std::string_view(reinterpret_cast<const char*>(fork.data() + nameAt), nameLength);
    entry.fileType = typeByte ? fork[nameAt + nameLength] : 0;
    entry.inode = number(inodeAt);
    entries.push_back(std::move(entry));
    pos = next;
  }
  return true;
}

XfsDataBlockKind XfsDataBlockKindOf(zr::ByteSpan block, const XfsGeometry& g) {
  if (block.size() < g.DirectoryHeaderSize()) return XfsDataBlockKind::None;
  const uint32_t magic = be32(block, 0);
  if (magic == (g.v5 ? 0x58444233u : 0x58443242u)) return XfsDataBlockKind::Single;  // XDB3 / XD2B
  if (magic == (g.v5 ? 0x58444433u : 0x58443244u)) return XfsDataBlockKind::Data;    // XDD3 / XD2D
  return XfsDataBlockKind::None;
}

size_t XfsDataBlockEntriesEnd(zr::ByteSpan block, XfsDataBlockKind kind) {
  const size_t size = block.size();
  if (kind != XfsDataBlockKind::Single || size < 8) return size;
  // The product is taken in 64 bits so that a huge count cannot wrap. In a 4096-byte block, 10
  // leaf entries give 4096 - 8 - 80 = 4008.
  const uint64_t leafBytes = uint64_t(be32(block, size - 8)) * 8;
  // A leaf count too large for the block leaves only the tail to take off.
  return leafBytes < size - 8 ? size - 8 - leafBytes : size - 8;
}

size_t ParseXfsDataBlockEntries(zr::ByteSpan block, const XfsGeometry& g, size_t pos, size_t end,
                                std::vector<XfsDirectoryEntry>& entries) {
  end = std::min(end, block.size());
  while (pos + 2 <= end) {
    if (be16(block, pos) == 0xFFFF) {
      if (pos + 4 > end) break;
      const size_t length = be16(block, pos + 2);
      // A free region reaching exactly to the end also stops the walk, so the returned position is
      // then the start of that region.
      if (length < 8 || length % 8 != 0 || pos + length >= end) break;
      if (be16(block, pos + length - 2) != pos) break;
      pos += length;
      continue;
    }
    if (pos + 9 > end) break;
    const size_t nameLength = block[pos + 8];
    const size_t length = XfsDataEntryLength(nameLength, g.hasFileType);
    if (nameLength == 0 || pos + length > end) break;
    XfsDirectoryEntry entry;
    entry.inode = be64(block, pos);
    entry.name = std::string_view(reinterpret_cast<const char*>(block.data() + pos + 9), nameLength);
    entry.fileType = g.hasFileType ? block[pos + 9 + nameLength] : 0;
    entries.push_back(std::move(entry));
    pos += length;
  }
  return pos;
}
