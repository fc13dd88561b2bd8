// ZIP and the formats built on it (Office Open XML, OpenDocument, EPUB,
// JAR). Each local entry (30-byte header, name, extra field, data) is
// checked by its data: stored data by its CRC-32, deflated data by
// inflating it to the stated size and CRC. The central directory must then
// name every entry at the offset where the walk found it, with the same
// name and CRC, and the end record must count them and point back at the
// directory. A unit that spans a fragment boundary fails one of these; the
// record signature that must follow it rejects most candidates before any
// data is inflated.
//
// Entries whose sizes follow their data (flag bit 3) are not walked here:
// their length is not known in front of them.
#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/byte_order.h"
#include "carving/finder.h"
#include "carving/fragments/validator.h"

namespace carving::fragments {
namespace {

constexpr uint32_t kLocal = 0x04034b50, kCentral = 0x02014b50, kEnd = 0x06054b50, kEnd64 = 0x06064b50,
                   kLocator64 = 0x07064b50;
constexpr uint32_t kMaxEntries = 1u << 16;

struct Entry {
  uint64_t offset;
  uint32_t crc;
  std::string name;
};

struct State {
  uint64_t at = 0;
  bool central = false;
  uint64_t directoryStart = 0;
  size_t directoryIndex = 0;
  std::vector<Entry> entries;
};

// Whether the compressed data at dataAt of the view gives size bytes whose CRC is crc.
bool DataHolds(FileView& view, uint64_t dataAt, uint64_t compressed, uint16_t method, uint64_t size, uint32_t crc,
               const std::atomic<uint32_t>& run) {
  std::vector<uint8_t> in(64 * 1024), out(256 * 1024);
  uLong sum = crc32(0, nullptr, 0);
  if (method == 0) {
    if (compressed != size) return false;
    for (uint64_t done = 0; done < size && run.load(std::memory_order_relaxed);) {
      const size_t piece = static_cast<size_t>(std::min<uint64_t>(in.size(), size - done));
      if (!view.ReadAll(dataAt + done, piece, in.data())) return false;
      sum = crc32(sum, in.data(), static_cast<uInt>(piece));
      done += piece;
    }
    return sum == crc;
  }
  if (method != 8) return true;  // other methods: the offsets still check the layout
  z_stream z{};
  if (inflateInit2(&z, -15) != Z_OK) return false;
  uint64_t fed = 0, produced = 0;
  int status = Z_OK;
  while (status == Z_OK && run.load(std::memory_order_relaxed)) {
    if (z.avail_in == 0 && fed < compressed) {
      const size_t piece = static_cast<size_t>(std::min<uint64_t>(in.size(), compressed - fed));
      if (!view.ReadAll(dataAt + fed, piece, in.data())) break;
      fed += piece;
      z.next_in = in.data();
      z.avail_in = static_cast<uInt>(piece);
    }
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    status = inflate(&z, Z_NO_FLUSH);
    const size_t made = out.size() - z.avail_out;
    produced += made;
    if (produced > size) break;
    sum = crc32(sum, out.data(), static_cast<uInt>(made));
    if (status == Z_BUF_ERROR && z.avail_in == 0 && fed >= compressed) break;
    if (status == Z_BUF_ERROR) status = Z_OK;
  }
  const bool ended = status == Z_STREAM_END && z.avail_in == 0 && fed == compressed;
  inflateEnd(&z);
  return ended && produced == size && sum == crc;
}

class ZipValidator final : public Validator {
 public:
  Verdict Walk(FileView& view, uint64_t, const std::atomic<uint32_t>& run) override {
    Verdict v;
    State s = kept_;
    uint8_t h[46];
    if (s.at == 0 && (!view.ReadAll(0, 30, h) || zr::le32(h) != kLocal)) {
      v.recognised = false;
      v.what = "no local entry header";
      return v;
    }
    auto broken = [&](uint64_t by, const char* what) {
      v.heldTo = v.progress = s.at;
      v.brokenBy = by;
      v.what = what;
      pending_ = s;
      return v;
    };
    auto nextIs = [&](uint64_t at, std::initializer_list<uint32_t> signatures) {
      uint8_t p[4];
      if (!view.ReadAll(at, 4, p)) return false;
      for (uint32_t sig : signatures)
        if (zr::le32(p) == sig) return true;
      return false;
    };
    while (!s.central && run.load(std::memory_order_relaxed)) {
      if (!view.ReadAll(s.at, 30, h)) return broken(s.at + 30, "local header past the end");
      const uint32_t signature = zr::le32(h);
      if (signature == kCentral && !s.entries.empty()) {
        s.central = true;
        s.directoryStart = s.at;
        break;
      }
      if (signature != kLocal) return broken(s.at + 4, "record signature");
      if (s.entries.size() >= kMaxEntries) return broken(s.at + 4, "too many entries");
      const uint16_t flags = zr::le16(h + 6), method = zr::le16(h + 8);
      const uint32_t crc = zr::le32(h + 14);
      uint64_t compressed = zr::le32(h + 18), size = zr::le32(h + 22);
      const uint16_t nameLength = zr::le16(h + 26), extraLength = zr::le16(h + 28);
      if (flags & 8) return broken(s.at + 30, "sizes in a data descriptor");
      std::string name(nameLength, '\0');
      std::vector<uint8_t> extra(extraLength);
      if (!view.ReadAll(s.at + 30, nameLength, reinterpret_cast<uint8_t*>(name.data())) ||
          !view.ReadAll(s.at + 30 + nameLength, extraLength, extra.data()))
        return broken(s.at + 30 + nameLength + extraLength, "entry name");
      // ZIP64: the real sizes sit in extra field 1.
      for (uint32_t e = 0; e + 4 <= extraLength;) {
        const uint16_t id = zr::le16(&extra[e]), length = zr::le16(&extra[e + 2]);
        if (id == 1 && length >= 16 && e + 4 + 16 <= extraLength) {
          if (size == 0xFFFFFFFFu) size = zr::le64(&extra[e + 4]);
          if (compressed == 0xFFFFFFFFu) compressed = zr::le64(&extra[e + 12]);
        }
        e += 4u + length;
      }
      const uint64_t dataAt = s.at + 30 + nameLength + extraLength;
      if (compressed > view.Size() - std::min(view.Size(), dataAt)) return broken(view.Size(), "entry past the end");
      const uint64_t end = dataAt + compressed;
      if (!nextIs(end, {kLocal, kCentral})) return broken(end + 4, "record after an entry");
      if (!DataHolds(view, dataAt, compressed, method, size, crc, run)) return broken(end, "entry data CRC");
      s.entries.push_back({s.at, crc, std::move(name)});
      s.at = end;
    }
    while (s.central && run.load(std::memory_order_relaxed)) {
      if (!view.ReadAll(s.at, 4, h)) return broken(s.at + 4, "directory past the end");
      const uint32_t signature = zr::le32(h);
      if (signature == kCentral) {
        if (s.directoryIndex >= s.entries.size()) return broken(s.at + 4, "more directory entries than entries");
        if (!view.ReadAll(s.at, 46, h)) return broken(s.at + 46, "directory entry");
        const uint16_t n = zr::le16(h + 28), m = zr::le16(h + 30), k = zr::le16(h + 32);
        const uint32_t offset = zr::le32(h + 42);
        std::string name(n, '\0');
        if (!view.ReadAll(s.at + 46, n, reinterpret_cast<uint8_t*>(name.data())))
          return broken(s.at + 46 + n, "directory name");
        const Entry& entry = s.entries[s.directoryIndex];
        const uint64_t end = s.at + 46 + n + m + k;
        if (name != entry.name || zr::le32(h + 16) != entry.crc || (offset != 0xFFFFFFFFu && offset != entry.offset))
          return broken(end, "directory entry does not name the entry walked");
        if (!nextIs(end, {kCentral, kEnd, kEnd64})) return broken(end + 4, "record after a directory entry");
        ++s.directoryIndex;
        s.at = end;
      } else if (signature == kEnd64) {
        uint8_t r[12];
        if (!view.ReadAll(s.at, 12, r)) return broken(s.at + 12, "ZIP64 end record");
        const uint64_t length = zr::le64(r + 4);
        if (length > 1 << 20 || !nextIs(s.at + 12 + length, {kLocator64}))
          return broken(s.at + 12 + std::min<uint64_t>(length, 1 << 20) + 4, "ZIP64 end record");
        s.at += 12 + length + 20;  // the locator follows
      } else if (signature == kEnd) {
        if (!view.ReadAll(s.at, 22, h)) return broken(s.at + 22, "end record");
        const uint16_t total = zr::le16(h + 10);
        const uint32_t directorySize = zr::le32(h + 12), directoryOffset = zr::le32(h + 16);
        const bool counts = total == 0xFFFF || total == s.directoryIndex;
        const bool placed = directoryOffset == 0xFFFFFFFFu ||
                            (directoryOffset == s.directoryStart && directorySize <= s.at - s.directoryStart);
        if (!counts || !placed || s.directoryIndex != s.entries.size())
          return broken(s.at + 22, "end record does not match the directory");
        v.clean = true;
        v.size = v.progress = s.at + 22 + zr::le16(h + 20);
        return v;
      } else {
        return broken(s.at + 4, "directory record signature");
      }
    }
    return broken(s.at, "stopped");
  }
  void Keep() override { kept_ = pending_; }

 private:
  State kept_, pending_;
};

std::unique_ptr<Validator> Make() { return std::make_unique<ZipValidator>(); }

}  // namespace

extern const ValidatorFormat kZipValidator{kFinderZip, "ZIP", Make};

}  // namespace carving::fragments
