/*
 * Decodes the fixed fields of an inode, finds inline data kept in its extended attributes and
 * judges whether its block field still leads to data. ParseExtInode comes first, since
 * ExtInodeMapsData relies on the flags and size it fills in. Each function checks lengths against
 * the raw bytes it is given.
 */
#include "readers/ext/ondisk/inode.h"

#include "engine/byte_order.h"

using zr::le16;
using zr::le32;

bool ExtInode::HasKnownType() const {
  switch (Type()) {
    case 0x1000: case 0x2000: case 0x4000: case 0x6000: case 0x8000: case 0xA000: case 0xC000:
      return true;
    default:
      return false;
  }
}

namespace {

// A base time field and, where the inode's extra fields reach it, its extra
// word (kernel ext4_decode_extra_time: the base is signed, the epoch bits add
// multiples of 2^32 to it).
ExtTime DecodeTime(std::span<const uint8_t> s, size_t base, size_t extra, size_t extraSize) {
  ExtTime t{static_cast<int32_t>(le32(s, base)), 0};
  // The extra size counts from 0x80, so the word at 0x84 needs at least 8 and the one at 0x88 at
  // least 12.
  if (extraSize >= extra - 0x80 + 4 && s.size() >= extra + 4) {
    const uint32_t word = le32(s, extra);
    // With base -2147483648 and epoch bits 1 the sum is 2147483648, the first second past the
    // signed 32-bit range.
    t.seconds += int64_t(word & 3) << 32;
    const uint32_t nanoseconds = word >> 2;
    t.nanoseconds = nanoseconds < 1000000000u ? nanoseconds : 0;  // damaged: the second is kept
  }
  return t;
}

}  // namespace

bool ParseExtInode(std::span<const uint8_t> s, ExtInode& out) {
  if (s.size() < 128) return false;
  out.mode = le16(s, 0x00);
  out.size = le32(s, 0x04);
  out.accessTime = le32(s, 0x08);
  out.changeTime = le32(s, 0x0C);
  out.modificationTime = le32(s, 0x10);
  out.deletionTime = le32(s, 0x14);
  out.linksCount = le16(s, 0x1A);
  out.flags = le32(s, 0x20);
  // Type() reads `mode`, which must therefore be set before this line.
  if (out.Type() == kExtModeRegular) out.size |= uint64_t(le32(s, 0x6C)) << 32;
  const size_t extraSize = s.size() >= 0x82 ? le16(s, 0x80) : 0;
  out.change = DecodeTime(s, 0x0C, 0x84, extraSize);
  out.modification = DecodeTime(s, 0x10, 0x88, extraSize);
  return true;
}

std::span<const uint8_t> ExtInlineDataAttribute(std::span<const uint8_t> s) {
  constexpr uint32_t kMagic = 0xEA020000;
  constexpr uint8_t kSystemIndex = 7;
  if (s.size() < 132) return {};
  const size_t extra = le16(s, 0x80);
  const size_t header = 128 + extra;
  // The attribute area starts right after the extra fields, so a wrong extra size makes the magic
  // check fail.
  if (extra % 4 != 0 || header + 4 > s.size() || le32(s, header) != kMagic) return {};
  const size_t first = header + 4;  // value offsets count from here
  size_t at = first;
  // Entries end with four zero bytes; each is 16 bytes plus its name, padded to 4.
  while (at + 16 <= s.size() && le32(s, at) != 0) {
    const size_t nameLength = s[at];
    const uint8_t index = s[at + 1];
    const size_t valueOffset = le16(s, at + 2);
    const uint32_t valueInode = le32(s, at + 4);
    const size_t valueSize = le32(s, at + 8);
    if (at + 16 + nameLength > s.size()) return {};
    if (index == kSystemIndex && nameLength == 4 && valueInode == 0 && s[at + 16] == 'd' && s[at + 17] == 'a' &&
        s[at + 18] == 't' && s[at + 19] == 'a') {
      // The size is tested first so that the subtraction cannot wrap. In a 256-byte inode with 32
      // extra bytes `first` is 164; a value at offset 60 with 32 bytes ends exactly at 256 and
      // passes.
      if (valueSize > s.size() || first + valueOffset > s.size() - valueSize) return {};
      return s.subspan(first + valueOffset, valueSize);
    }
    at += (16 + nameLength + 3) & ~size_t(3);
  }
  return {};
}

bool ExtInodeMapsData(std::span<const uint8_t> bytes, const ExtInode& inode) {
  if (bytes.size() < kExtBlockField + kExtBlockFieldBytes) return false;
  const uint8_t* field = bytes.data() + kExtBlockField;
  if (inode.flags & kExtInodeFlagInlineData) return inode.size != 0;
  // An extent root that has been emptied may keep its magic, so the entry count has to be non-zero
  // too.
  if (inode.flags & kExtInodeFlagExtents) return zr::le16(field) == 0xF30A && zr::le16(field + 2) != 0;
  // Any non-zero word is enough; whether it names a block inside the volume is not examined here.
  for (size_t i = 0; i < kExtBlockFieldBytes; i += 4)
    if (zr::le32(field + i) != 0) return true;
  return false;
}
