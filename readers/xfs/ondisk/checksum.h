// CRC32C of V5 metadata: seed 0xFFFFFFFF, complemented result, stored
// little-endian inside the object and computed over the whole object with
// that field taken as zero.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/byte_order.h"

struct XfsChecksum {
  uint32_t stored = 0;
  uint32_t computed = 0;
  bool Ok() const { return stored == computed; }
};

// The checksum field at `offset` of `object` and the value its bytes give;
// both zero when the field does not fit.
XfsChecksum XfsChecksumAt(zr::ByteSpan object, size_t offset);

// The checksum field of a V5 directory block, by its magic: 4 for the data,
// single-block and free-index headers, 12 for leaf and node blocks (after
// the two sibling pointers and the 16-bit magic). 0 when the block carries
// none of the V5 directory magics.
size_t XfsDirectoryChecksumOffset(zr::ByteSpan block);
