// Container formats whose structure states or implies their length: RIFF
// (AVI, WebP, WAVE), Ogg pages, Matroska/WebM (EBML), SQLite, 7-Zip, gzip
// (by inflating it), tar, RAR 4 and 5. FLAC states no length: its find keeps
// the default size, not exact.
#include <zlib.h>

#include <cstring>
#include <vector>

#include "engine/byte_order.h"
#include "carving/format.h"

namespace carving {

// RIFF: "RIFF", u32 size of what follows, form type; chunks of four-letter
// id, u32 size, data padded to even. The RIFF size is checked against the
// first chunk (which must fit) and taken; an odd size gains its pad byte
// when the writer put one there. The top-level chunks must fill the size:
// where one leaves it or is no chunk, the find is broken and claims nothing.
bool FindRiff(FinderContext& c, Find& r) {
  const uint8_t* p = c.in.At(0, 24);
  if (std::memcmp(p, "RIFF", 4) != 0) return false;
  const uint64_t size = uint64_t{zr::le32(p + 4)} + 8;
  for (int i = 8; i < 16; ++i)
    if (p[i] < 0x20 || p[i] > 0x7E) return false;
  const uint64_t firstChunk = 20 + uint64_t{zr::le32(p + 16)};
  const uint64_t limit = SearchLimit(c, r, kMaxFoundSize);
  if (size < 12 || firstChunk > size) return false;
  if (size > limit) {
    r.Unknown();  // cut by the disk end or beyond the user's maximum
    return true;
  }
  uint64_t at = 12;
  for (uint32_t chunks = 0; at + 8 <= size && chunks < (1u << 20) && c.Running(); ++chunks) {
    const uint8_t* h = c.in.At(at, 8);
    bool id = true;
    for (int i = 0; i < 4; ++i) id = id && h[i] >= 0x20 && h[i] <= 0x7E;
    const uint64_t chunk = zr::le32(h + 4);
    if (!id || at + 8 + chunk > size + 1) {
      r.Broken(size);
      return true;
    }
    at += 8 + chunk + (chunk & 1);
  }
  SetExact(r, size);
  return true;
}

// Ogg: pages "OggS", version 0, header type (4: last page of a stream),
// granule, serial, sequence, CRC, segment count at 26 and the segment table;
// a page is 27 + segments + the sum of the table. The file ends after the
// last page that follows on; every stream should have ended by then.
bool FindOgg(FinderContext& c, Find& r) {
  const uint64_t limit = SearchLimit(c, r, kMaxFoundSize);
  uint64_t at = 0;
  uint32_t open = 0, pages = 0;
  std::vector<uint32_t> serials;
  while (c.Running() && at + 27 <= limit) {
    const uint8_t* p = c.in.At(at, 27 + 255);
    if (std::memcmp(p, "OggS", 4) != 0 || p[4] != 0) break;
    const uint8_t type = p[5];
    const uint32_t serial = zr::le32(p + 14);
    const uint8_t segments = p[26];
    uint64_t length = 27u + segments;
    for (uint32_t i = 0; i < segments; ++i) length += p[27 + i];
    if (at + length > limit) break;
    if (type & 2) {
      if (serials.size() < 64) serials.push_back(serial);
      ++open;
      // The first stream's first packet names its codec.
      if (pages == 0) {
        const uint8_t* packet = c.in.At(at + 27 + segments, 8);
        if (std::memcmp(packet, "OpusHead", 8) == 0) r.extension = "opus";
        else if (std::memcmp(packet, "Speex   ", 8) == 0) r.extension = "spx";
        else if (std::memcmp(packet, "\x80theora", 7) == 0) r.extension = "ogv";
        else if (std::memcmp(packet, "\x7F" "FLAC", 5) == 0) r.extension = "oga";
      }
    }
    if ((type & 4) && open > 0) --open;
    ++pages;
    at += length;
  }
  if (pages == 0) return false;
  if (open != 0) {
    r.Estimate(at);
    return true;
  }
  SetExact(r, at);
  return true;
}

namespace {
// EBML variable-length integer at p: its length in bytes (0 when invalid)
// and its value; an all-ones value means "unknown size".
uint32_t Vint(const uint8_t* p, uint64_t& value, bool& unknown) {
  uint32_t length = 1;
  uint8_t mask = 0x80;
  while (length <= 8 && !(p[0] & mask)) {
    ++length;
    mask >>= 1;
  }
  if (length > 8) return 0;
  value = p[0] & (mask - 1);
  bool ones = value == static_cast<uint64_t>(mask - 1);
  for (uint32_t i = 1; i < length; ++i) {
    value = value << 8 | p[i];
    ones = ones && p[i] == 0xFF;
  }
  unknown = ones;
  return length;
}
}  // namespace

// Matroska and WebM: the EBML header element (1A 45 DF A3, size, data),
// then the Segment element (18 53 80 67) whose size covers the rest. A
// segment of unknown size (a live recording) cannot be measured.
bool FindMatroska(FinderContext& c, Find& r) {
  const uint64_t limit = SearchLimit(c, r, kMaxFoundSize);
  const uint8_t* p = c.in.At(0, 64);
  if (zr::be32(p) != 0x1A45DFA3) return false;
  uint64_t size = 0;
  bool unknown = false;
  uint32_t n = Vint(p + 4, size, unknown);
  if (n == 0 || unknown || size > 4096) return false;
  const uint64_t segment = 4 + n + size;
  const uint8_t* header = c.in.At(4 + n, static_cast<uint32_t>(size));
  if (memmem(header, size, "webm", 4)) r.extension = "webm";
  const uint8_t* s = c.in.At(segment, 12);
  if (zr::be32(s) != 0x18538067) return false;
  n = Vint(s + 4, size, unknown);
  if (n == 0) return false;
  const uint64_t end = segment + 4 + n + size;
  if (unknown || size > kMaxFoundSize || end > limit) {
    r.Unknown();
    return true;
  }
  SetExact(r, end);
  return true;
}

// SQLite: page size at 16 (big-endian, 1 meaning 65536), the database size
// in pages at 28, valid when the change counter at 24 equals the
// "version-valid-for" number at 92 (older writers leave it stale: then the
// size is not exact).
bool FindSqlite(FinderContext& c, Find& r) {
  const uint8_t* p = c.in.At(0, 100);
  if (std::memcmp(p, "SQLite format 3", 16) != 0) return false;
  uint32_t page = zr::be16(p + 16);
  if (page == 1) page = 65536;
  if (page < 512 || (page & (page - 1)) != 0 || p[21] != 64 || p[22] != 32 || p[23] != 32) return false;
  const uint64_t pages = zr::be32(p + 28);
  const uint64_t size = pages * page;
  const uint64_t limit = SearchLimit(c, r, kMaxFoundSize);
  if (pages == 0 || zr::be32(p + 24) != zr::be32(p + 92) || size > limit) {
    r.Unknown();
    return true;
  }
  SetExact(r, size);
  return true;
}

// 7-Zip: signature, version, CRC of the next 20 bytes, then the offset (from
// byte 32) and size of the closing header. The CRC guards both numbers.
bool FindSevenZip(FinderContext& c, Find& r) {
  const uint8_t* p = c.in.At(0, 32);
  static constexpr uint8_t kSignature[6] = {'7', 'z', 0xBC, 0xAF, 0x27, 0x1C};
  if (std::memcmp(p, kSignature, 6) != 0) return false;
  if (crc32(0, p + 12, 20) != zr::le32(p + 8)) return false;
  const uint64_t offset = zr::le64(p + 12), length = zr::le64(p + 20);
  const uint64_t limit = SearchLimit(c, r, kMaxFoundSize);
  if (offset > kMaxFoundSize || length > kMaxFoundSize || 32 + offset + length > limit) {
    r.Unknown();
    return true;
  }
  SetExact(r, 32 + offset + length);
  return true;
}

// gzip: a member header (1F 8B 08, flags, optional extra, name, comment,
// header CRC), deflate data, and CRC-32 and length. Deflate states no
// length: the data are inflated (and thrown away) to find where they end;
// further members that follow at once belong to the file.
bool FindGzip(FinderContext& c, Find& r) {
  const uint64_t limit = SearchLimit(c, r, kMaxFoundSize);
  uint64_t at = 0;
  uint32_t members = 0;
  std::vector<uint8_t> sink(1 << 16);
  while (c.Running() && at + 18 <= limit && members < 1024) {
    const uint8_t* h = c.in.At(at, 10);
    if (h[0] != 0x1F || h[1] != 0x8B || h[2] != 8 || (h[3] & 0xE0)) break;
    const uint8_t flags = h[3];
    uint64_t data = at + 10;
    if (flags & 4) data += 2 + zr::le16(c.in.At(data, 2));
    for (int field : {8, 16}) {
      if (!(flags & field)) continue;
      const uint64_t end = SearchForward(c, data, std::min(limit, data + 65536), "", 1);
      if (end == kNotFound) break;
      data = end + 1;
    }
    if (flags & 2) data += 2;
    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK) break;
    uint64_t in = data;
    int status = Z_OK;
    const uint32_t chunk = 32 * c.in.SectorSize();
    while (status == Z_OK && in < limit && c.Running()) {
      const uint32_t take = static_cast<uint32_t>(std::min<uint64_t>(chunk, limit - in));
      z.next_in = const_cast<Bytef*>(c.in.At(in, take));
      z.avail_in = take;
      do {
        z.next_out = sink.data();
        z.avail_out = static_cast<uInt>(sink.size());
        status = inflate(&z, Z_NO_FLUSH);
      } while (status == Z_OK && z.avail_in > 0);
      in += take - z.avail_in;
      if (status == Z_BUF_ERROR && z.avail_in == 0) status = Z_OK;
    }
    inflateEnd(&z);
    if (status != Z_STREAM_END) {
      if (members == 0) {
        r.Unknown();
        return true;
      }
      break;
    }
    at = in + 8;
    ++members;
  }
  if (members == 0) return false;
  SetExact(r, at);
  return true;
}

// tar: 512-byte headers ("ustar" at 257) with the size in octal at 124 and
// a checksum at 148 (the sum of the header's bytes, the checksum field
// counted as spaces), data rounded up to 512, ended by two zero blocks; the
// archive is padded to whole records of 10240 bytes when the padding is
// there. The headers of the members walked are remembered for the scan, so
// no member is carved again as an archive of its own.
namespace {
bool TarChecksumAgrees(const uint8_t* h) {
  uint64_t stored = 0;
  int digits = 0;
  for (int i = 148; i < 156; ++i) {
    if (h[i] == ' ' && digits == 0) continue;
    if (h[i] < '0' || h[i] > '7') break;
    stored = stored * 8 + static_cast<uint64_t>(h[i] - '0');
    ++digits;
  }
  if (digits == 0) return false;
  uint64_t sum = 0;
  for (int i = 0; i < 512; ++i) sum += (i >= 148 && i < 156) ? ' ' : h[i];
  return sum == stored;
}
}  // namespace

bool FindTar(FinderContext& c, Find& r) {
  const uint32_t sectorSize = c.in.SectorSize();
  const uint64_t start = c.in.StartSector();
  if (c.lists.tarMembers.count(start)) return false;
  const uint64_t limit = SearchLimit(c, r, kMaxFoundSize);
  uint64_t at = 0;
  uint32_t headers = 0;
  while (c.Running() && at + 1024 <= limit) {
    const uint8_t* h = c.in.At(at, 512);
    bool zero = true;
    for (int i = 0; i < 512 && zero; ++i) zero = h[i] == 0;
    if (zero) {
      if (headers == 0) return false;
      // The end is two zero blocks; one is a cut archive.
      const uint8_t* second = c.in.At(at + 512, 512);
      bool zeros = true;
      for (int i = 0; i < 512 && zeros; ++i) zeros = second[i] == 0;
      if (!zeros) break;
      uint64_t end = at + 1024;
      // Record padding: zeros up to the next multiple of 10240.
      const uint64_t padded = (end + 10239) / 10240 * 10240;
      zeros = padded <= limit;
      for (uint64_t z = end; zeros && z < padded; z += 512) {
        const uint8_t* b = c.in.At(z, 512);
        for (int i = 0; i < 512 && zeros; ++i) zeros = b[i] == 0;
      }
      if (zeros) end = padded;
      SetExact(r, end);
      return true;
    }
    if (std::memcmp(h + 257, "ustar", 5) != 0 || !TarChecksumAgrees(h)) {
      if (headers == 0) return false;
      break;
    }
    uint64_t size = 0;
    if (h[124] & 0x80) {  // base-256 for large files
      for (int i = 125; i < 136; ++i) size = size << 8 | h[i];
    } else {
      for (int i = 124; i < 136 && h[i] >= '0' && h[i] <= '7'; ++i) size = size * 8 + (h[i] - '0');
    }
    // Links, folders and devices hold no data whatever the size field says.
    const uint8_t kind = h[156];
    if (kind == '1' || kind == '2' || kind == '3' || kind == '4' || kind == '5' || kind == '6') size = 0;
    if (size > limit) break;
    if (headers > 0 && at % sectorSize == 0 && c.lists.tarMembers.size() < (1u << 22))
      c.lists.tarMembers.insert(start + at / sectorSize);
    at += 512 + (size + 511) / 512 * 512;
    ++headers;
  }
  if (headers == 0) return false;
  r.Broken(std::min(at, limit));
  return true;
}

namespace {
uint8_t Crc8(const uint8_t* p, uint32_t n) {
  uint8_t crc = 0;
  for (uint32_t i = 0; i < n; ++i) {
    crc ^= p[i];
    for (int b = 0; b < 8; ++b) crc = static_cast<uint8_t>(crc & 0x80 ? (crc << 1) ^ 0x07 : crc << 1);
  }
  return crc;
}
struct Crc16 {
  uint16_t table[256];
  Crc16() {
    for (uint32_t i = 0; i < 256; ++i) {
      uint16_t c = static_cast<uint16_t>(i << 8);
      for (int b = 0; b < 8; ++b) c = static_cast<uint16_t>(c & 0x8000 ? (c << 1) ^ 0x8005 : c << 1);
      table[i] = c;
    }
  }
  uint16_t Add(uint16_t crc, uint8_t byte) const { return static_cast<uint16_t>((crc << 8) ^ table[(crc >> 8) ^ byte]); }
};

struct FlacFrame {
  uint32_t headerLength = 0;
  uint64_t number = 0;  // frame number (fixed block size) or first sample (variable)
  uint32_t blockSize = 0;
  bool variable = false;
};

// A frame header at p (16 bytes readable): sync, codes, the UTF-8-style
// number, optional sizes, and its CRC-8.
bool FlacHeader(const uint8_t* p, FlacFrame& f) {
  if (p[0] != 0xFF || (p[1] & 0xFE) != 0xF8) return false;
  f.variable = p[1] & 1;
  const uint32_t sizeCode = p[2] >> 4, rateCode = p[2] & 15;
  if (sizeCode == 0 || rateCode == 15 || (p[3] >> 4) > 10 || ((p[3] >> 1) & 7) == 3 || ((p[3] >> 1) & 7) == 7 ||
      (p[3] & 1))
    return false;
  uint32_t i = 4;
  uint32_t extra = 0;
  uint8_t lead = p[i];
  if (lead < 0x80) extra = 0;
  else if ((lead & 0xE0) == 0xC0) extra = 1;
  else if ((lead & 0xF0) == 0xE0) extra = 2;
  else if ((lead & 0xF8) == 0xF0) extra = 3;
  else if ((lead & 0xFC) == 0xF8) extra = 4;
  else if ((lead & 0xFE) == 0xFC) extra = 5;
  else if (lead == 0xFE) extra = 6;
  else return false;
  uint64_t value = extra ? (lead & (0x3F >> extra)) : lead;
  for (uint32_t k = 1; k <= extra; ++k) {
    if ((p[i + k] & 0xC0) != 0x80) return false;
    value = value << 6 | (p[i + k] & 0x3F);
  }
  i += 1 + extra;
  f.number = value;
  if (sizeCode == 1) f.blockSize = 192;
  else if (sizeCode <= 5) f.blockSize = 576u << (sizeCode - 2);
  else if (sizeCode == 6) f.blockSize = p[i++] + 1u;
  else if (sizeCode == 7) { f.blockSize = (uint32_t{p[i]} << 8 | p[i + 1]) + 1u; i += 2; }
  else f.blockSize = 256u << (sizeCode - 8);
  if (rateCode == 12) i += 1;
  else if (rateCode == 13 || rateCode == 14) i += 2;
  if (Crc8(p, i) != p[i]) return false;
  f.headerLength = i + 1;
  return true;
}
}  // namespace

// FLAC: "fLaC", metadata blocks (the first, STREAMINFO, gives the block
// sizes, the largest frame and the number of samples), then frames, each
// with a header guarded by a CRC-8 and ending with a CRC-16 of the frame.
// The frames are followed from header to header until the one holding the
// last sample; that frame ends where its CRC-16 matches. Without a sample
// count the length cannot be known: the default size, not exact.
bool FindFlac(FinderContext& c, Find& r) {
  const uint8_t* p = c.in.At(0, 42);
  if (std::memcmp(p, "fLaC", 4) != 0 || (p[4] & 0x7F) != 0 || (zr::be32(p + 4) & 0xFFFFFF) != 34) return false;
  const uint32_t minBlock = zr::be16(p + 8), maxBlock = zr::be16(p + 10);
  const uint32_t maxFrame = uint32_t{p[15]} << 16 | uint32_t{p[16]} << 8 | p[17];
  const uint64_t samples = (uint64_t{p[21] & 15u} << 32) | zr::be32(p + 22);
  const uint64_t limit = SearchLimit(c, r, kMaxFoundSize);
  auto unknown = [&] {
    r.Unknown();
    return true;
  };
  if (samples == 0 || minBlock < 16 || maxBlock < minBlock) return unknown();
  // Metadata blocks.
  uint64_t at = 4;
  for (int n = 0; n < 1024 && c.Running(); ++n) {
    const uint8_t* b = c.in.At(at, 4);
    const bool last = b[0] & 0x80;
    at += 4 + (uint64_t{b[1]} << 16 | uint64_t{b[2]} << 8 | b[3]);
    if (at > limit) return unknown();
    if (last) break;
  }
  static const Crc16 crc16;
  const uint64_t frameLimit = maxFrame ? maxFrame : (1u << 24);
  FlacFrame frame;
  if (!FlacHeader(c.in.At(at, 16), frame)) return unknown();
  while (c.Running()) {
    const uint64_t first = frame.variable ? frame.number : frame.number * minBlock;
    const uint64_t end = std::min(limit, at + frameLimit + 2);
    if (first + frame.blockSize >= samples) {
      // The last frame: it ends where the CRC-16 of everything before matches.
      uint16_t crc = 0;
      const uint8_t* q = nullptr;
      uint64_t qAt = UINT64_MAX;
      const uint32_t window = 32 * c.in.SectorSize();
      for (uint64_t i = at; i + 2 <= end; ++i) {
        if (qAt == UINT64_MAX || i + 2 > qAt + window) {
          q = c.in.At(i, window);
          qAt = i;
        }
        if (i >= at + frame.headerLength + 1 && zr::be16(q + (i - qAt)) == crc) {
          uint64_t size = i + 2;
          if (size + 128 <= limit && std::memcmp(c.in.At(size, 3), "TAG", 3) == 0) size += 128;
          SetExact(r, size);
          return true;
        }
        crc = crc16.Add(crc, q[i - qAt]);
      }
      return unknown();
    }
    // The next frame: a sync with a valid header and the next number.
    const uint64_t expected = frame.variable ? first + frame.blockSize : frame.number + 1;
    uint64_t from = at + frame.headerLength;
    bool found = false;
    while (!found && c.Running()) {
      const uint64_t hit = SearchForward(c, from, end, "\xFF", 1);
      if (hit == kNotFound) return unknown();
      FlacFrame next;
      if (FlacHeader(c.in.At(hit, 16), next) && next.number == expected && next.variable == frame.variable) {
        at = hit;
        frame = next;
        found = true;
      }
      from = hit + 1;
    }
  }
  return unknown();
}

namespace {
// RAR 5 variable-length integer: 7 bits a byte, low first.
uint32_t RarVint(const uint8_t* p, uint32_t available, uint64_t& value) {
  value = 0;
  for (uint32_t i = 0; i < available && i < 10; ++i) {
    value |= uint64_t{p[i] & 0x7Fu} << (7 * i);
    if (!(p[i] & 0x80)) return i + 1;
  }
  return 0;
}
}  // namespace

// RAR: version 4 ("Rar!" 1A 07 00) blocks of CRC u16, type, flags u16,
// header size u16 and, with flag 0x8000, a u32 data size; the end block is
// type 0x7B. Version 5 ("Rar!" 1A 07 01 00) blocks of CRC u32, header size,
// type, flags, then extra and data sizes when flags 1 and 2 say so; the
// end block is type 5.
bool FindRar(FinderContext& c, Find& r) {
  const uint64_t limit = SearchLimit(c, r, kMaxFoundSize);
  const uint8_t* p = c.in.At(0, 8);
  if (std::memcmp(p, "Rar!\x1A\x07", 6) != 0) return false;
  const bool five = p[6] == 1 && p[7] == 0;
  if (!five && p[6] != 0) return false;
  uint64_t at = five ? 8 : 7;
  for (uint32_t blocks = 0; c.Running() && blocks < (1u << 20) && at + 16 <= limit; ++blocks) {
    const uint8_t* b = c.in.At(at, 32);
    if (!five) {
      const uint8_t type = b[2];
      const uint16_t flags = zr::le16(b + 3), headerSize = zr::le16(b + 5);
      if (type < 0x72 || type > 0x7B || headerSize < 7) break;
      uint64_t next = at + headerSize;
      if (flags & 0x8000) next += zr::le32(b + 7);
      if (type == 0x7B) {
        if (next > limit) break;
        SetExact(r, next);
        return true;
      }
      at = next;
    } else {
      uint64_t headerSize = 0, type = 0, flags = 0, extra = 0, data = 0;
      uint32_t n = RarVint(b + 4, 28, headerSize);
      if (n == 0 || headerSize == 0 || headerSize > (1u << 21)) break;
      uint32_t k = 4 + n;
      uint32_t m = RarVint(b + k, 32 - k, type);
      if (m == 0) break;
      k += m;
      m = RarVint(b + k, 32 - k, flags);
      if (m == 0) break;
      k += m;
      if (flags & 1) {
        m = RarVint(b + k, 32 - k, extra);
        if (m == 0) break;
        k += m;
      }
      if (flags & 2) {
        m = RarVint(b + k, 32 - k, data);
        if (m == 0) break;
      }
      if (type == 0 || type > 5 || data > kMaxFoundSize) break;
      const uint64_t next = at + 4 + n + headerSize + data;
      if (type == 5) {
        if (next > limit) break;
        SetExact(r, next);
        return true;
      }
      at = next;
    }
  }
  // Blocks walked but no end block: the archive ends, damaged, after the last.
  if (at > (five ? 8u : 7u)) r.Broken(at);
  else r.Unknown();
  return true;
}

}  // namespace carving

namespace carving {

// xz: a stream header (magic, two flag bytes, their CRC-32), blocks, an
// index, and a 12-byte footer (CRC-32, backward size, the same flags, "YZ")
// that ends on a multiple of four bytes. The footer is searched for and
// believed when its CRC, its flags and the index it points back to agree.
bool FindXz(FinderContext& c, Find& r) {
  static constexpr uint8_t kMagic[6] = {0xFD, '7', 'z', 'X', 'Z', 0};
  const uint8_t* h = c.in.At(0, 12);
  if (std::memcmp(h, kMagic, 6) != 0 || crc32(0, h + 6, 2) != zr::le32(h + 8)) return false;
  const uint8_t flags[2] = {h[6], h[7]};
  const uint64_t limit = SearchLimit(c, r, 1ull << 30);
  for (uint64_t from = 12; c.Running();) {
    const uint64_t hit = SearchForward(c, from, limit, "YZ", 2);
    if (hit == kNotFound) break;
    from = hit + 1;
    if ((hit + 2) % 4 != 0 || hit < 22) continue;
    const uint8_t* f = c.in.At(hit - 10, 12);
    if (f[8] != flags[0] || f[9] != flags[1] || crc32(0, f + 4, 6) != zr::le32(f)) continue;
    const uint64_t index = uint64_t{zr::le32(f + 4)} * 4 + 4;
    if (index > hit - 10 - 12 || *c.in.At(hit - 10 - index, 1) != 0) continue;
    SetExact(r, hit + 2);
    return true;
  }
  r.Unknown();
  return true;
}

}  // namespace carving

namespace carving {

// bzip2: "BZh" and the block size digit, blocks of Huffman-coded bits, and
// the 48-bit end-of-stream marker 0x177245385090 with the stream's CRC-32,
// at any bit position; the stream is padded to a whole byte after it. The
// marker is searched for bit by bit (a false match in compressed data is
// one in 2^48); a stream that another "BZh" stream follows at once (as
// parallel compressors write) continues with it.
bool FindBzip2(FinderContext& c, Find& r) {
  const uint8_t* h = c.in.At(0, 10);
  if (h[0] != 'B' || h[1] != 'Z' || h[2] != 'h' || h[3] < '1' || h[3] > '9') return false;
  if (zr::be32(h + 4) != 0x31415926 || zr::be16(h + 8) != 0x5359) return false;
  const uint64_t limit = SearchLimit(c, r, 1ull << 30);
  constexpr uint64_t kMarker = 0x177245385090ull;
  const uint32_t window = 32 * c.in.SectorSize();
  uint64_t at = 4;
  for (int streams = 0; streams < 4096 && c.Running(); ++streams) {
    uint64_t found = kNotFound;
    for (uint64_t base = at; found == kNotFound && base + 8 <= limit && c.Running(); base += window - 8) {
      const uint8_t* p = c.in.At(base, window);
      const uint64_t reach = std::min<uint64_t>(window, limit - base);
      for (uint64_t i = 0; i + 8 <= reach; ++i) {
        const uint64_t w = zr::be64(p + i);
        for (uint32_t s = 0; s < 8; ++s)
          if (((w >> (16 - s)) & 0xFFFFFFFFFFFFull) == kMarker) {
            found = (base + i) * 8 + s;  // bit position of the marker
            break;
          }
        if (found != kNotFound) break;
      }
      if (reach < window) break;
    }
    if (found == kNotFound) break;
    const uint64_t end = (found + 80 + 7) / 8;
    if (end > limit) break;
    const uint8_t* next = c.in.At(end, 10);
    if (next[0] == 'B' && next[1] == 'Z' && next[2] == 'h' && zr::be32(next + 4) == 0x31415926) {
      at = end + 4;
      continue;
    }
    SetExact(r, end);
    return true;
  }
  r.Unknown();
  return true;
}

}  // namespace carving

namespace carving {
namespace {
using namespace std::string_view_literals;
constexpr Signature RiffSignatures[] = {{"RIFF"sv, 0}, {"WEBPVP8"sv, 8}, {"AVI LIST"sv, 8}};
constexpr Signature OggSignatures[] = {{"OggS"sv, 0}};
constexpr Signature MatroskaSignatures[] = {{"\x1a\x45\xdf\xa3"sv, 0}};
constexpr Signature SqliteSignatures[] = {{"\x53\x51\x4c\x69\x74\x65\x20\x66\x6f\x72\x6d\x61\x74\x20\x33\x00"sv, 0}};
constexpr Signature SevenZipSignatures[] = {{"\x37\x7a\xbc\xaf\x27\x1c"sv, 0}};
constexpr Signature GzipSignatures[] = {{"\x1f\x8b\x08"sv, 0}};
constexpr Signature TarSignatures[] = {{"ustar"sv, 257}};
constexpr Signature FlacSignatures[] = {{"fLaC"sv, 0}};
constexpr Signature RarSignatures[] = {{"\x52\x61\x72\x21\x1a\x07"sv, 0}};
constexpr Signature XzSignatures[] = {{"\xfd\x37\x7a\x58\x5a\x00"sv, 0}};
constexpr Signature Bzip2Signatures[] = {{"BZh"sv, 0}};
}  // namespace
extern const Format kRiffFormat{kFinderRiff, "RIFF container", FindRiff, RiffSignatures};
extern const Format kOggFormat{kFinderOgg, "Ogg stream", FindOgg, OggSignatures};
extern const Format kMatroskaFormat{kFinderMatroska, "Matroska / WebM", FindMatroska, MatroskaSignatures};
extern const Format kSqliteFormat{kFinderSqlite, "SQLite database", FindSqlite, SqliteSignatures};
extern const Format kSevenZipFormat{kFinderSevenZip, "7-Zip archive", FindSevenZip, SevenZipSignatures};
extern const Format kGzipFormat{kFinderGzip, "gzip archive", FindGzip, GzipSignatures};
extern const Format kTarFormat{kFinderTar, "tar archive", FindTar, TarSignatures};
extern const Format kFlacFormat{kFinderFlac, "FLAC audio", FindFlac, FlacSignatures};
extern const Format kRarFormat{kFinderRar, "RAR archive", FindRar, RarSignatures};
extern const Format kXzFormat{kFinderXz, "xz archive", FindXz, XzSignatures};
extern const Format kBzip2Format{kFinderBzip2, "bzip2 archive", FindBzip2, Bzip2Signatures};
}  // namespace carving
