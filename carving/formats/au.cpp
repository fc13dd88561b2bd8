// Sun / NeXT audio (AU, SND): ".snd", the data offset (BE u32 at 4, at least
// 24), the data size (at 8; 0xFFFFFFFF when the writer did not know it), the
// encoding (1-27 at 12), the sample rate and the channel count.
#include <cstring>

#include "engine/byte_order.h"
#include "carving/format.h"

namespace carving {
namespace {

bool FindAu(FinderContext& c, Find& r) {
  const uint8_t* h = c.in.At(0, 24);
  if (std::memcmp(h, ".snd", 4) != 0) return false;
  const uint32_t offset = zr::be32(h + 4), size = zr::be32(h + 8), encoding = zr::be32(h + 12);
  const uint32_t rate = zr::be32(h + 16), channels = zr::be32(h + 20);
  if (offset < 24 || offset > 65536 || encoding == 0 || encoding > 27 || rate == 0 || rate > 1000000 ||
      channels == 0 || channels > 64)
    return false;
  if (size == 0xFFFFFFFFu) {
    r.Unknown();
    return true;
  }
  const uint64_t end = uint64_t{offset} + size;
  if (end > SearchLimit(c, r, kMaxFoundSize)) r.Broken(c.in.BytesToDiskEnd());
  else r.Stated(end);
  return true;
}

using namespace std::string_view_literals;
constexpr Signature kAuSignatures[] = {{".snd"sv, 0}};
}  // namespace

extern const Format kAuFormat{kFinderAu, "Sun audio", FindAu, kAuSignatures};

}  // namespace carving
