// Finders that read one length from the header and trust it (not exact).
#include "engine/byte_order.h"
#include "carving/format.h"

namespace carving {

// Little-endian length at 4 that does not count a trailer of up to 2048 bytes.
bool FindLengthField(FinderContext& c, Find& r) {
  const uint8_t* p = c.in.At(0, 8);
  r.Estimate(uint64_t{zr::le32(p + 4)} + 2048);
  return true;
}

// BMP file header: "BM", u32 file size at 2, two reserved u16 at 6 and 8
// (zero), u32 offset of the pixels at 10; the information header follows
// at 14 and starts with its own size. Two letters alone match about one
// sector in 65536 of random data, whose size field would then claim up to
// 4 GiB: a header that no writer produces is refused.
bool FindBmp(FinderContext& c, Find& r) {
  const uint8_t* p = c.in.At(0, 18);
  const uint32_t size = zr::le32(p + 2), pixels = zr::le32(p + 10), header = zr::le32(p + 14);
  const bool knownHeader = header == 12 || header == 40 || header == 52 || header == 56 || header == 64 ||
                           header == 108 || header == 124;
  if (zr::le16(p + 6) != 0 || zr::le16(p + 8) != 0 || !knownHeader || size < 14 + header || pixels > size)
    return false;
  r.Estimate(size);
  return true;
}

// Raster with a big-endian header: data offset at 4 (counted from byte 8),
// height and width at 24 and 26, bits per sample at 32. 32-bit arithmetic,
// as the record's sizes are 32-bit.
bool FindRasterBigEndian(FinderContext& c, Find& r) {
  const uint8_t* p = c.in.At(0, 33);
  const uint32_t bits = uint32_t{zr::be16(p + 24)} * zr::be16(p + 26) * p[32];
  r.Estimate(zr::be32(p + 4) + (bits + 7) / 8 + 8);
  return true;
}

// A big-endian length at 4 that counts the whole file.
bool FindBigEndianSize(FinderContext& c, Find& r) {
  r.Estimate(zr::be32(c.in.At(0, 8) + 4));
  return true;
}

// RIFF WAVE: measured as any RIFF file (FindRiff).
// MPEG Layer III inside WAVE (format tag 0x55) is measured by its frames.
bool FindWave(FinderContext& c, Find& r) {
  const uint8_t* p = c.in.At(0, 22);
  if (std::memcmp(p + 8, "WAVE", 4) != 0) return false;
  if (zr::le16(p + 20) == 0x55) return FindMp3(c, r);
  return FindRiff(c, r);
}

}  // namespace carving

namespace carving {
namespace {
using namespace std::string_view_literals;
constexpr Signature BmpSignatures[] = {{"BM"sv, 0}};
constexpr Signature LengthFieldSignatures[] = {{"RIFF"sv, 0}, {"WEBPVP8"sv, 8}, {"AVI LIST"sv, 8}};
constexpr Signature RasterBigEndianSignatures[] = {{"\x00\x4d\x52\x4d"sv, 0}};
constexpr Signature WaveSignatures[] = {{"WAVEfmt "sv, 8}};
}  // namespace
extern const Format kBmpFormat{kFinderBmp, "Windows bitmap", FindBmp, BmpSignatures};
extern const Format kLengthFieldFormat{kFinderLengthField, "RIFF by its length field", FindLengthField, LengthFieldSignatures};
extern const Format kRasterBigEndianFormat{kFinderRasterBigEndian, "Minolta raw image", FindRasterBigEndian, RasterBigEndianSignatures};
extern const Format kBigEndianSizeFormat{kFinderBigEndianSize, "Length at 4 (big-endian)", FindBigEndianSize, {}};
extern const Format kWaveFormat{kFinderWave, "WAVE audio", FindWave, WaveSignatures};
}  // namespace carving
