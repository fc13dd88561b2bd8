// LZNT1, the compression of NTFS compressed files: a compression unit holds
// a chain of chunks, each a 2-byte header and up to 4096 bytes of data
// (stored, or compressed with back-references within the chunk).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "readers/ntfs/ondisk/file_record.h"

namespace zr {

// Decompresses the chunk chain in `in` into `out`, chunk n at byte
// n x 4096. Bytes no chunk writes are left as they are (the caller clears
// them). Refused when a chunk is damaged (a header or back-reference that
// points outside its chunk, a chunk past `in` or past `out`), saying which
// chunk and check; what was decoded before stays. `decoded`, when given, is
// set to the bytes of `out` the chunks before a refused one account for
// (all of `out` when nothing is refused).
NtfsCheck Lznt1Decompress(std::span<const uint8_t> in, std::span<uint8_t> out, size_t* decoded = nullptr);

}  // namespace zr
