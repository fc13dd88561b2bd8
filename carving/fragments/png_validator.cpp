// PNG: the signature, then chunks (big-endian length, four letters, data,
// CRC-32 over type and data) up to IEND. A chunk that spans a fragment
// boundary fails its CRC; the next chunk's header must follow it, which
// rejects most candidates before any CRC is computed.
#include <zlib.h>

#include <cstring>
#include <vector>

#include "engine/byte_order.h"
#include "carving/finder.h"
#include "carving/fragments/validator.h"

namespace carving::fragments {
namespace {

bool Letters(const uint8_t* p) {
  for (int i = 0; i < 4; ++i)
    if (!((p[i] >= 'A' && p[i] <= 'Z') || (p[i] >= 'a' && p[i] <= 'z'))) return false;
  return true;
}

// A chunk header that can be one: length below 2^31, four letters.
bool Header(const uint8_t* p) { return (zr::be32(p) & 0x80000000u) == 0 && Letters(p + 4); }

class PngValidator final : public Validator {
 public:
  Verdict Walk(FileView& view, uint64_t, const std::atomic<uint32_t>& run) override {
    Verdict v;
    uint8_t head[16];
    if (checkpoint_ == 8) {
      static constexpr uint8_t kSignature[12] = {0x89, 'P', 'N', 'G', 13, 10, 26, 10, 0, 0, 0, 13};
      if (!view.ReadAll(0, 16, head) || std::memcmp(head, kSignature, 12) != 0 || std::memcmp(head + 12, "IHDR", 4)) {
        v.recognised = false;
        v.what = "no PNG signature and IHDR";
        return v;
      }
    }
    uint64_t at = checkpoint_;
    std::vector<uint8_t> buffer(64 * 1024);
    while (run.load(std::memory_order_relaxed)) {
      v.heldTo = v.progress = pending_ = at;
      if (!view.ReadAll(at, 8, head) || !Header(head)) {
        v.brokenBy = at + 8;
        v.what = "chunk header";
        return v;
      }
      const uint32_t length = zr::be32(head);
      const bool end = std::memcmp(head + 4, "IEND", 4) == 0;
      const uint64_t next = at + 12 + length;
      if (next > view.Size()) {
        v.brokenBy = view.Size();
        v.what = "chunk past the disk end";
        return v;
      }
      if (!end && (!view.ReadAll(next, 8, head + 8) || !Header(head + 8))) {
        v.brokenBy = next + 8;
        v.what = "header after a chunk";
        return v;
      }
      uLong crc = crc32(0, head + 4, 4);
      for (uint64_t done = 0; done < length;) {
        const size_t piece = static_cast<size_t>(std::min<uint64_t>(buffer.size(), length - done));
        if (!view.ReadAll(at + 8 + done, piece, buffer.data())) break;
        crc = crc32(crc, buffer.data(), static_cast<uInt>(piece));
        done += piece;
      }
      uint8_t stored[4];
      if (!view.ReadAll(at + 8 + length, 4, stored) || zr::be32(stored) != static_cast<uint32_t>(crc)) {
        v.brokenBy = next;
        v.what = "chunk CRC";
        return v;
      }
      if (end) {
        v.clean = true;
        v.size = v.progress = next;
        return v;
      }
      at = next;
    }
    v.brokenBy = at;
    v.what = "stopped";
    return v;
  }
  void Keep() override { checkpoint_ = pending_; }

 private:
  uint64_t checkpoint_ = 8;  // a chunk whose predecessors all held
  uint64_t pending_ = 8;
};

std::unique_ptr<Validator> Make() { return std::make_unique<PngValidator>(); }

}  // namespace

extern const ValidatorFormat kPngValidator{kFinderPng, "PNG", Make};

}  // namespace carving::fragments
