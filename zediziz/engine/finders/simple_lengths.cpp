// Finders that read one length from the header and trust it (not exact).
#include "engine/byte_order.h"
#include "zediziz/engine/finders/finders.h"

namespace zz {

bool IsFinderId(uint32_t id) {
  switch (id) {
    case kFinderLengthField: case kFinderAtoms: case kFinderMpegProgram: case kFinderMidi: case kFinderMp3:
    case kFinderAtomsToo: case kFinderWave: case kFinderPdf: case kFinderBmp: case kFinderGif:
    case kFinderJpeg: case kFinderPng: case kFinderTiffAny: case kFinderRasterBigEndian:
    case kFinderTiffLittle: case kFinderCompound: case kFinderZip: case kFinderRiff: case kFinderOgg:
    case kFinderMatroska: case kFinderSqlite: case kFinderSevenZip: case kFinderGzip: case kFinderTar:
    case kFinderFlac: case kFinderRar: case kFinderXz: case kFinderBzip2:
      return true;
    default:
      return false;
  }
}

bool RunFinder(uint32_t id, FinderContext& c, SignatureRecord& r) {
  switch (id) {
    case kFinderLengthField: return FindLengthField(c, r);
    case kFinderAtoms: case kFinderAtomsToo: return FindAtoms(c, r);
    case kFinderMpegProgram: return FindMpegProgram(c, r);
    case kFinderMidi: return FindMidi(c, r);
    case kFinderMp3: return FindMp3(c, r);
    case kFinderWave: return FindWave(c, r);
    case kFinderPdf: return FindPdf(c, r);
    case kFinderBmp: return FindBmp(c, r);
    case kFinderGif: return FindGif(c, r);
    case kFinderJpeg: return FindJpeg(c, r);
    case kFinderPng: return FindPng(c, r);
    case kFinderTiffAny: return FindTiff(c, r, true);
    case kFinderRasterBigEndian: return FindRasterBigEndian(c, r);
    case kFinderTiffLittle: return FindTiff(c, r, false);
    case kFinderCompound: return FindCompound(c, r);
    case kFinderZip: return FindZip(c, r);
    case kFinderRiff: return FindRiff(c, r);
    case kFinderOgg: return FindOgg(c, r);
    case kFinderMatroska: return FindMatroska(c, r);
    case kFinderSqlite: return FindSqlite(c, r);
    case kFinderSevenZip: return FindSevenZip(c, r);
    case kFinderGzip: return FindGzip(c, r);
    case kFinderTar: return FindTar(c, r);
    case kFinderFlac: return FindFlac(c, r);
    case kFinderRar: return FindRar(c, r);
    case kFinderXz: return FindXz(c, r);
    case kFinderBzip2: return FindBzip2(c, r);
    default: return false;
  }
}

// Little-endian length at 4 that does not count a trailer of up to 2048 bytes.
bool FindLengthField(FinderContext& c, SignatureRecord& r) {
  const uint8_t* p = c.in.At(0, 8);
  r.SetFoundSize(Clamp32(uint64_t{zr::le32(p + 4)} + 2048));
  return true;
}

// BMP file header: "BM", u32 file size at 2, two reserved u16 at 6 and 8
// (zero), u32 offset of the pixels at 10; the information header follows
// at 14 and starts with its own size. Two letters alone match about one
// sector in 65536 of random data, whose size field would then claim up to
// 4 GiB: a header that no writer produces is refused.
bool FindBmp(FinderContext& c, SignatureRecord& r) {
  const uint8_t* p = c.in.At(0, 18);
  const uint32_t size = zr::le32(p + 2), pixels = zr::le32(p + 10), header = zr::le32(p + 14);
  const bool knownHeader = header == 12 || header == 40 || header == 52 || header == 56 || header == 64 ||
                           header == 108 || header == 124;
  if (zr::le16(p + 6) != 0 || zr::le16(p + 8) != 0 || !knownHeader || size < 14 + header || pixels > size)
    return false;
  r.SetFoundSize(size);
  return true;
}

// Raster with a big-endian header: data offset at 4 (counted from byte 8),
// height and width at 24 and 26, bits per sample at 32. 32-bit arithmetic,
// as the record's sizes are 32-bit.
bool FindRasterBigEndian(FinderContext& c, SignatureRecord& r) {
  const uint8_t* p = c.in.At(0, 33);
  const uint32_t bits = uint32_t{zr::be16(p + 24)} * zr::be16(p + 26) * p[32];
  r.SetFoundSize(zr::be32(p + 4) + (bits + 7) / 8 + 8);
  return true;
}

// RIFF WAVE: measured as any RIFF file (FindRiff).
// MPEG Layer III inside WAVE (format tag 0x55) is measured by its frames.
bool FindWave(FinderContext& c, SignatureRecord& r) {
  const uint8_t* p = c.in.At(0, 22);
  if (std::memcmp(p + 8, "WAVE", 4) != 0) return false;
  if (zr::le16(p + 20) == 0x55) return FindMp3(c, r);
  return FindRiff(c, r);
}

}  // namespace zz
