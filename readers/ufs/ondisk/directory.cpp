/*
 * Walks UFS directory blocks chunk by chunk, so a broken record chain costs at most the rest of
 * its own chunk. ParseUfsDirectoryBlock is the tolerant path: it steps by record length, searches
 * the slack behind each record, and falls back to that search when the chain breaks.
 * HoldsUfsDirectoryChain is the strict path and refuses the block at the first bad record. Both
 * pass a record through ChainRecord before its length is used to step on.
 */
#include "readers/ufs/ondisk/directory.h"

#include <algorithm>

using zr::UfsRead16;
using zr::UfsRead32;

namespace {

constexpr uint32_t kMaxName = 255;

// Bytes an entry with this name needs: header, name, NUL, padding.
constexpr uint32_t Needed(uint32_t nameLength) { return (8 + nameLength + 1 + 3) & ~3u; }

struct Raw {
  uint32_t inode;
  uint32_t recordLength;
  uint32_t nameLength;
  uint8_t type;
};

// Needs at + 8 <= chunk.size(), because the last two header bytes are indexed with no bounds
// check. The old format leaves type 0, which passes the type limit in SearchSlack.
Raw ReadRaw(std::span<const uint8_t> chunk, uint32_t at, const UfsDirectoryFormat& f) {
  Raw r{UfsRead32(chunk, at, f.order), UfsRead16(chunk, at + 4, f.order), 0, 0};
  if (f.oldFormat) {
    r.nameLength = UfsRead16(chunk, at + 6, f.order);
  } else {
    r.type = chunk[at + 6];
    r.nameLength = chunk[at + 7];
  }
  return r;
}

// The name fits before `to`, has no NUL or '/' and ends with a NUL.
bool PlausibleName(std::span<const uint8_t> chunk, uint32_t at, uint32_t length, uint32_t to) {
  // The test is >= because the NUL must also lie before `to`: at 0, length 3 and `to` 12 pass,
  // with the NUL at byte 11.
  if (length == 0 || length > kMaxName || at + 8 + length >= to) return false;
  for (uint32_t i = 0; i < length; ++i) {
    const uint8_t c = chunk[at + 8 + i];
    if (c == 0 || c == '/') return false;
  }
  return chunk[at + 8 + length] == 0;
}

void SearchSlack(std::span<const uint8_t> chunk, uint32_t from, uint32_t to, const UfsDirectoryFormat& f,
                 uint32_t chunkOffset, std::vector<ExtDirectoryEntry>& out) {
  uint32_t at = (from + 3) & ~3u;
  while (at + 8 <= to) {
    const Raw r = ReadRaw(chunk, at, f);
    if (r.inode != 0 && r.inode < f.inodeCount && r.type <= 14 && PlausibleName(chunk, at, r.nameLength, to) &&
        r.recordLength % 4 == 0 && r.recordLength >= Needed(r.nameLength) && at + r.recordLength <= chunk.size()) {
      out.push_back({r.inode, chunkOffset + at, static_cast<uint8_t>(r.nameLength), r.type, true});
      // Steps by the bytes the name needs, not by the record length, since a deleted record's
      // length can cover older entries in its own slack.
      at += Needed(r.nameLength);
    } else {
      at += 4;
    }
  }
}

// A record that can stand on the chain: within the chunk, long enough for
// its name (or, for an emptied record, for its header).
bool ChainRecord(const Raw& r, uint32_t at, uint32_t chunkSize) {
  // The minimum of 8 also keeps the walks moving, as a length of 0 would loop forever. Callers
  // ensure at + 8 <= chunkSize, so the subtraction cannot wrap.
  if (r.recordLength < 8 || r.recordLength % 4 != 0 || r.recordLength > chunkSize - at) return false;
  if (r.inode == 0) return true;
  return r.nameLength != 0 && r.nameLength <= kMaxName && Needed(r.nameLength) <= r.recordLength;
}

}  // namespace

void ParseUfsDirectoryBlock(std::span<const uint8_t> block, const UfsDirectoryFormat& f,
                            std::vector<ExtDirectoryEntry>& out, ExtDirectoryBreak* broken) {
  for (size_t base = 0; base < block.size(); base += kUfsDirectoryChunk) {
    const auto chunk = block.subspan(base, std::min<size_t>(kUfsDirectoryChunk, block.size() - base));
    const uint32_t size = static_cast<uint32_t>(chunk.size());
    const uint32_t offset = static_cast<uint32_t>(base);
    uint32_t at = 0;
    while (at + 8 <= size) {
      const Raw r = ReadRaw(chunk, at, f);
      if (!ChainRecord(r, at, size)) {
        const size_t before = out.size();
        // Without a usable length the next record's start is unknown, so the rest of the chunk is
        // searched at 4-byte steps.
        SearchSlack(chunk, at, size, f, offset, out);
        for (size_t i = before; i < out.size(); ++i) out[i].afterBreak = true;
        if (broken && !broken->broken) broken->Break(offset + at, r.recordLength, r.nameLength, size);
        break;
      }
      if (r.inode != 0 && r.inode < f.inodeCount && PlausibleName(chunk, at, r.nameLength, size))
        out.push_back({r.inode, offset + at, static_cast<uint8_t>(r.nameLength), r.type, false});
      else if (r.inode >= f.inodeCount && r.nameLength != 0 && broken)
        broken->Beyond(offset + at, r.inode);
      // An emptied first record keeps its old name: it is no entry (its inode
      // number is gone), but what follows it may be.
      const uint32_t used = r.inode != 0 ? Needed(r.nameLength) : std::min(r.recordLength, Needed(r.nameLength));
      // A 24-byte record with a 3-byte name uses 12 bytes, so bytes 12 to 23 are searched.
      // ChainRecord does not check an emptied record's name length, hence the cap at the record
      // length.
      if (r.recordLength > used) SearchSlack(chunk, at + used, at + r.recordLength, f, offset, out);
      at += r.recordLength;
    }
  }
}

bool HoldsUfsDirectoryChain(std::span<const uint8_t> block, const UfsDirectoryFormat& f, uint64_t& self) {
  self = 0;
  bool any = false;
  for (size_t base = 0; base < block.size(); base += kUfsDirectoryChunk) {
    const auto chunk = block.subspan(base, std::min<size_t>(kUfsDirectoryChunk, block.size() - base));
    // A zero chunk has record length 0 and would fail ChainRecord, so it is passed over before the
    // walk.
    if (std::all_of(chunk.begin(), chunk.end(), [](uint8_t b) { return b == 0; })) continue;
    const uint32_t size = static_cast<uint32_t>(chunk.size());
    uint32_t at = 0;
    while (at < size) {
      if (at + 8 > size) return false;
      const Raw r = ReadRaw(chunk, at, f);
      if (!ChainRecord(r, at, size) || r.inode >= f.inodeCount) return false;
      if (r.inode != 0 && !PlausibleName(chunk, at, r.nameLength, size)) return false;
      at += r.recordLength;
    }
    any = true;
  }
  if (!any) return false;
  // An all-zero first chunk gives inode 0 here, which leaves `self` at 0.
  const Raw first = ReadRaw(block, 0, f);
  if (first.inode != 0 && first.nameLength == 1 && block.size() > 9 && block[8] == '.') self = first.inode;
  return true;
}
