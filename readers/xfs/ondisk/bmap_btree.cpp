/*
 * Decodes the tree that maps file offsets to disk blocks, both as full blocks and as the small
 * root kept in an inode's fork. ParseXfsBmapBlock has to run first, because XfsBmapBlockPointers
 * relies on its record count and capacity for the same span. A wrong magic only clears magicOk and
 * does not fail the parse, so callers must test it.
 */
#include "readers/xfs/ondisk/bmap_btree.h"

#include <algorithm>

using zr::be16;
using zr::be32;
using zr::be64;

bool ParseXfsBmapBlock(zr::ByteSpan s, const XfsGeometry& g, XfsBmapBlock& out) {
  const uint32_t header = g.BmapHeaderSize();
  if (s.size() < header) return false;
  const uint32_t magic = be32(s, 0);
  out.magicOk = magic == (g.v5 ? 0x424D4133u : 0x424D4150u);  // "BMA3" / "BMAP"
  out.level = be16(s, 4);
  out.recordCount = be16(s, 6);
  const uint64_t left = be64(s, 8);
  const uint64_t right = be64(s, 16);
  out.leftSibling = left == kXfsNoSibling ? 0 : left;
  out.rightSibling = right == kXfsNoSibling ? 0 : right;
  out.maxRecords = static_cast<uint32_t>((s.size() - header) / 16);
  return true;
}

void XfsBmapBlockPointers(zr::ByteSpan s, const XfsGeometry& g, const XfsBmapBlock& h,
                          std::vector<uint64_t>& out) {
  const size_t header = g.BmapHeaderSize();
  // Pointers follow room for maxRecords keys, not just the keys in use: a 4096-byte V5 block holds
  // (4096 - 72) / 16 = 251, so they start at 72 + 251 * 8 = 2080.
  const size_t start = header + h.maxRecords * size_t(8);
  const size_t count = std::min<size_t>(h.recordCount, h.maxRecords);
  for (size_t i = 0; i < count && start + 8 * (i + 1) <= s.size(); ++i) out.push_back(be64(s, start + 8 * i));
}

bool ParseXfsBmapRoot(zr::ByteSpan fork, uint16_t& level, std::vector<uint64_t>& pointers) {
  if (fork.size() < 4) return false;
  level = be16(fork, 0);
  const size_t count = be16(fork, 2);
  const size_t maxRecords = (fork.size() - 4) / 16;
  if (count > maxRecords) return false;
  const size_t start = 4 + maxRecords * 8;
  for (size_t i = 0; i < count; ++i) pointers.push_back(be64(fork, start + 8 * i));
  return true;
}
