/*
 * Decodes an allocation group's header and the blocks of the inode tree it points to. After
 * ParseXfsInodeTreeBlock has read a block's header, the level decides what follows:
 * XfsInodeTreeRecords yields chunks from level 0 and XfsInodeTreePointers yields children from
 * higher levels, each adding nothing for the other kind. A wrong tree magic is only recorded in
 * magicOk.
 */
#include "readers/xfs/ondisk/inode_btree.h"

#include <algorithm>

using zr::be16;
using zr::be32;
using zr::be64;

bool ParseXfsAgi(zr::ByteSpan s, XfsAgi& out) {
  if (s.size() < 28 || be32(s, 0) != 0x58414749) return false;  // "XAGI"
  out.groupNumber = be32(s, 8);
  out.groupLength = be32(s, 12);
  out.inodeTreeRoot = be32(s, 20);
  out.inodeTreeLevels = be32(s, 24);
  return true;
}

bool ParseXfsInodeTreeBlock(zr::ByteSpan s, const XfsGeometry& g, XfsInodeTreeBlock& out) {
  const uint32_t header = g.InodeTreeHeaderSize();
  if (s.size() < header) return false;
  out.magicOk = be32(s, 0) == (g.v5 ? 0x49414233u : 0x49414254u);  // "IAB3" / "IABT"
  out.level = be16(s, 4);
  out.recordCount = be16(s, 6);
  // Leaf records are 16 bytes; node entries a 4-byte key and a 4-byte pointer.
  out.maxRecords = static_cast<uint32_t>((s.size() - header) / (out.level == 0 ? 16 : 8));
  return true;
}

void XfsInodeTreeRecords(zr::ByteSpan s, const XfsGeometry& g, const XfsInodeTreeBlock& h,
                         std::vector<XfsInodeChunk>& out) {
  if (h.level != 0) return;
  const size_t header = g.InodeTreeHeaderSize();
  const size_t count = std::min<size_t>(h.recordCount, h.maxRecords);
  for (size_t i = 0; i < count && header + 16 * (i + 1) <= s.size(); ++i) {
    const size_t at = header + 16 * i;
    XfsInodeChunk chunk;
    chunk.firstInode = be32(s, at);
    // Without sparse inodes these bytes belong to a 4-byte free count, so the mask is set to 0,
    // meaning no holes.
    chunk.holeMask = g.sparseInodes ? be16(s, at + 4) : 0;
    chunk.freeMask = be64(s, at + 8);
    out.push_back(chunk);
  }
}

void XfsInodeTreePointers(zr::ByteSpan s, const XfsGeometry& g, const XfsInodeTreeBlock& h,
                          std::vector<uint32_t>& out) {
  if (h.level == 0) return;
  const size_t header = g.InodeTreeHeaderSize();
  // Pointers start after room for a full set of keys: a 4096-byte V5 node holds (4096 - 56) / 8 =
  // 505, which puts them at 56 + 505 * 4 = 2076.
  const size_t start = header + size_t(h.maxRecords) * 4;
  const size_t count = std::min<size_t>(h.recordCount, h.maxRecords);
  for (size_t i = 0; i < count && start + 4 * (i + 1) <= s.size(); ++i) out.push_back(be32(s, start + 4 * i));
}
