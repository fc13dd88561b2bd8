// MPEG audio (MP3 and its Layer I/II relatives): an optional ID3v2 tag
// ("ID3", version, flags, a synchsafe size at 6..9 of seven bits per byte),
// or a RIFF WAVE wrapper with format tag 0x55, then back-to-back frames.
// Frame header, big-endian u32: sync 31..21, version 20..19, layer 18..17,
// protection 16, bitrate 15..12, sample rate 11..10, padding 9.
#include <cstring>

#include "engine/byte_order.h"
#include "carving/format.h"

namespace carving {
namespace {

constexpr uint16_t kBitrates[5][16] = {
    {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0},  // MPEG-1 Layer I
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0},     // MPEG-1 Layer II
    {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0},      // MPEG-1 Layer III
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, 0},     // MPEG-2/2.5 Layer I
    {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},          // MPEG-2/2.5 Layer II, III
};

struct Frame {
  uint32_t version = 0, layer = 0, protection = 0, length = 0;
};

bool ParseFrame(uint32_t h, Frame& f) {
  if (h < 0xFFE00000u) return false;
  f.version = (h >> 19) & 3;
  f.layer = (h >> 17) & 3;
  f.protection = (h >> 16) & 1;
  const uint32_t bitrateIndex = (h >> 12) & 15, rateIndex = (h >> 10) & 3, padding = (h >> 9) & 1;
  if (f.version == 1 || f.layer == 0 || bitrateIndex == 15 || rateIndex == 3) return false;
  const bool mpeg1 = f.version == 3;
  int table;
  if (mpeg1) table = 3 - static_cast<int>(f.layer);  // layer 3 = I -> 0, 2 = II -> 1, 1 = III -> 2
  else table = f.layer == 3 ? 3 : 4;
  const uint32_t bitrate = kBitrates[table][bitrateIndex];
  if (bitrate == 0) return false;  // free format
  static constexpr uint32_t kRates[3] = {44100, 48000, 32000};
  uint32_t rate = kRates[rateIndex];
  if (f.version == 2) rate /= 2;
  if (f.version == 0) rate /= 4;
  if (f.layer == 3) f.length = (12 * bitrate * 1000 / rate + padding) * 4;
  else if (f.layer == 2 || mpeg1) f.length = 144 * bitrate * 1000 / rate + padding;
  else f.length = 72 * bitrate * 1000 / rate + padding;
  return f.length > 0;
}

bool SameStream(const Frame& a, const Frame& b) {
  return a.version == b.version && a.layer == b.layer && a.protection == b.protection;
}

// Walks RIFF chunks from chunkStart to the "data" chunk inside a buffer of
// bufferBytes; returns the payload offset (relative to the buffer) or 0.
uint64_t DataChunkPayload(const uint8_t* buffer, uint64_t bufferBytes, uint64_t chunkStart) {
  uint64_t position = chunkStart;
  for (;;) {
    // A chunk header that does not fit in what was read cannot be followed.
    if (position + 9 > bufferBytes) return 0;
    if (std::memcmp(buffer + position, "data", 4) == 0) return position + 8;
    position += uint64_t{zr::le32(buffer + position + 4)} + 8;
  }
}

}  // namespace

bool FindMp3(FinderContext& c, Find& r) {
  const uint64_t start = c.in.StartSector();
  if (c.lists.mpegAudio.count(start)) return false;
  const uint32_t sectorSize = c.in.SectorSize();

  uint64_t position = 0;
  const uint8_t* head = c.in.At(0, sectorSize);
  if (head[0] == 'I' && head[1] == 'D' && head[2] == '3' && !((head[6] | head[7] | head[8] | head[9]) & 0x80)) {
    position = 10 + (uint64_t{head[6]} << 21 | uint64_t{head[7]} << 14 | uint64_t{head[8]} << 7 | head[9]);
    if (head[3] == 4 && (head[5] & 0x10)) position += 10;  // ID3v2.4 footer
  } else if (head[0] == 'I' && head[1] == 'D') {
    return false;
  }
  if (std::memcmp(head, "RIFF", 4) == 0) {
    if (zr::le16(head + 20) != 0x55) return false;
    const uint64_t payload = DataChunkPayload(head, sectorSize, 12);
    if (payload == 0) return false;
    c.lists.mpegAudio.insert(start);
    position = payload;
  }

  // A RIFF wrapper may also follow an ID3 tag.
  {
    const uint64_t bufferStart = position / sectorSize * sectorSize;
    const uint8_t* two = c.in.At(bufferStart, 2 * sectorSize);
    const uint64_t inBuffer = position - bufferStart;
    if (inBuffer + 4 <= 2ull * sectorSize && std::memcmp(two + inBuffer, "RIFF", 4) == 0) {
      if (inBuffer + 22 > 2ull * sectorSize || zr::le16(two + inBuffer + 20) != 0x55) return false;
      if (position % sectorSize == 0) c.lists.mpegAudio.insert(start + position / sectorSize);
      const uint64_t payload = DataChunkPayload(two, 2ull * sectorSize, inBuffer + 12);
      if (payload == 0) return false;
      position = bufferStart + payload;
    }
  }

  const uint64_t limit = SearchLimit(c, r, kMaxFoundSize);
  Frame first, second;
  auto twoFrames = [&](uint64_t at) {
    return at < limit && ParseFrame(zr::be32(c.in.At(at, 4)), first) &&
           ParseFrame(zr::be32(c.in.At(at + first.length, 4)), second) && SameStream(first, second);
  };
  if (!twoFrames(position)) {
    // Taggers leave padding or stray bytes between the tag and the first
    // frame: after a tag, look a little further for two frames in a row.
    if (position == 0) return false;
    const uint64_t end = std::min(limit, position + 65536);
    uint64_t at = position;
    bool found = false;
    while (!found && c.Running()) {
      at = SearchForward(c, at + 1, end, "\xFF", 1);
      if (at == kNotFound) return false;
      found = twoFrames(at);
    }
    if (!found) return false;
    position = at;
  }

  // A tag or an encoder's information frame (Xing, Info, LAME) in front
  // makes two frames enough; bare frames need a longer chain, as frame
  // syncs turn up in any data.
  const uint64_t firstFrame = position;
  bool tagged = position > 0;
  {
    const uint8_t* f = c.in.At(position, 192);
    tagged = tagged || memmem(f, 192, "Xing", 4) || memmem(f, 192, "Info", 4) || memmem(f, 192, "LAME", 4);
  }
  uint64_t frames = 0;
  Frame frame;
  while (c.Running() && position + 4 <= limit && ParseFrame(zr::be32(c.in.At(position, 4)), frame) &&
         SameStream(first, frame) && position + frame.length <= limit) {
    if (position % sectorSize == 0) c.lists.mpegAudio.insert(start + position / sectorSize);
    ++frames;
    position += frame.length;
  }
  (void)firstFrame;
  if (frames < (tagged ? 2u : 12u)) return false;
  // Tags after the frames: APEv2 (footer "APETAGEX", its size counting the
  // items and the footer, plus a 32-byte header when its flags say so),
  // Lyrics3 v2, and the 128-byte ID3v1 "TAG" last.
  if (position + 32 <= limit) {
    const uint8_t* ape = c.in.At(position, 32);
    if (std::memcmp(ape, "APETAGEX", 8) == 0) {
      // Met at its header: the size counts the items and the footer, not the header.
      const uint64_t size = zr::le32(ape + 12) + ((zr::le32(ape + 20) & 0x20000000u) ? 32u : 0u);
      if (size >= 32 && size < (16u << 20) && position + size <= limit) position += size;
    }
  }
  if (position + 15 <= limit) {
    const uint8_t* lyrics = c.in.At(position, 11);
    if (std::memcmp(lyrics, "LYRICSBEGIN", 11) == 0) {
      const uint64_t end = SearchForward(c, position, std::min(limit, position + 65536), "LYRICS200", 9);
      if (end != kNotFound) position = end + 9;
    }
  }
  if (position + 128 <= limit && std::memcmp(c.in.At(position, 3), "TAG", 3) == 0) position += 128;
  SetExact(r, position);
  return true;
}

}  // namespace carving

namespace carving {
namespace {
using namespace std::string_view_literals;
constexpr Signature Mp3Signatures[] = {{"ID"sv, 0}, {"\xff"sv, 0}, {"RIFF"sv, 0}};
}  // namespace
extern const Format kMp3Format{kFinderMp3, "MPEG audio", FindMp3, Mp3Signatures};
}  // namespace carving
