/*
 * Walks the chain of records in a directory block and digs through the unused bytes behind each
 * record for deleted entries. The chain is followed by record length until the block ends or a
 * length is impossible; from there on the rest is searched like slack. Entries carry offsets, not
 * names, so the same block must be at hand when a name is read.
 */
#include "readers/ext/ondisk/directory.h"

#include "engine/byte_order.h"

using zr::le16;
using zr::le32;

namespace {

// The 8-byte header plus the name, rounded up to 4: a name of 5 bytes needs 16, one of 1 byte
// needs 12.
constexpr uint32_t Needed(uint32_t nameLength) { return (8 + nameLength + 3) & ~3u; }

// Does no bounds check of its own: the caller must have made sure that the whole name lies inside
// the block.
bool PlausibleName(std::span<const uint8_t> block, uint32_t offset, uint32_t length) {
  if (length == 0) return false;
  for (uint32_t i = 0; i < length; ++i) {
    const uint8_t c = block[offset + 8 + i];
    if (c == 0 || c == '/') return false;
  }
  return true;
}

// Deleted entries inside [from, to): each must hold its whole name there
// and carry a record length that could have been its own.
void SearchSlack(std::span<const uint8_t> block, uint32_t from, uint32_t to, uint32_t inodeCount,
                 std::vector<ExtDirectoryEntry>& out) {
  // Records start at multiples of 4, so the search does too.
  from = (from + 3) & ~3u;
  uint32_t at = from;
  while (at + 8 <= to) {
    const uint32_t inode = le32(block.data() + at);
    const uint32_t recordLength = le16(block.data() + at + 4);
    const uint8_t nameLength = block[at + 6];
    const uint8_t fileType = block[at + 7];
    if (inode != 0 && inode <= inodeCount && fileType <= 7 && at + 8 + nameLength <= to &&
        recordLength >= Needed(nameLength) && recordLength % 4 == 0 && at + recordLength <= block.size() &&
        PlausibleName(block, at, nameLength)) {
      out.push_back({inode, at, nameLength, fileType, true});
      // Steps over the entry's own bytes only, not its record length, which may span further
      // deleted entries that would then be missed.
      at += Needed(nameLength);
    } else {
      at += 4;
    }
  }
}

}  // namespace

bool IsExtIndexNodeBlock(std::span<const uint8_t> block) {
  if (block.size() < 16) return false;
  const uint32_t limit = le16(block.data() + 8);
  const uint32_t count = le16(block.data() + 10);
  // A 16-bit field cannot hold 65536, so for blocks of that size the masked comparison expects 0.
  return le32(block.data()) == 0 && le16(block.data() + 4) == (block.size() & 0xFFFF) && block[6] == 0 &&
         limit != 0 && limit <= (block.size() - 8) / 8 && count <= limit;
}

void ParseExtDirectoryBlock(std::span<const uint8_t> block, uint32_t inodeCount, bool skipFirstSlack,
                            std::vector<ExtDirectoryEntry>& out, ExtDirectoryBreak* broken) {
  const uint32_t size = static_cast<uint32_t>(block.size());
  uint32_t at = 0;
  uint32_t record = 0;
  while (at + 8 <= size) {
    const uint32_t inode = le32(block.data() + at);
    uint32_t recordLength = le16(block.data() + at + 4);
    // 65536-byte blocks store their full length as 0 (or 65535 on older kernels).
    if (size == 65536 && (recordLength == 0 || recordLength == 65535) && at == 0) recordLength = 65536;
    const uint8_t nameLength = block[at + 6];
    const uint8_t fileType = block[at + 7];
    // A minimum length of 12 also guarantees that the walk moves forward; a length of 0 would
    // otherwise loop forever.
    if (recordLength < 12 || recordLength % 4 != 0 || recordLength > size - at || Needed(nameLength) > recordLength) {
      const size_t before = out.size();
      SearchSlack(block, at, size, inodeCount, out);  // the chain is broken here
      for (size_t i = before; i < out.size(); ++i) out[i].afterBreak = true;
      if (broken) broken->Break(at, recordLength, nameLength, size);
      return;
    }
    if (inode != 0 && inode <= inodeCount && nameLength != 0)
      out.push_back({inode, at, nameLength, fileType, false});
    else if (inode > inodeCount && nameLength != 0 && broken)
      broken->Beyond(at, inode);
    // An empty record without a name uses just its header. The 12-byte checksum tail leaves 4
    // bytes of slack that way, too few for an entry.
    const uint32_t used = inode != 0 || nameLength != 0 ? Needed(nameLength) : 8;
    if (!(skipFirstSlack && record == 1) && recordLength > used)
      SearchSlack(block, at + used, at + recordLength, inodeCount, out);
    at += recordLength;
    ++record;
  }
}
