// Size finders on small real files made by the programs that make them
// (scripts/make-real-files.sh --small, built as a fixture), each alone on a
// disk and followed by random bytes as on a used disk; and hostile headers
// for the container finders.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <set>

#include "engine/byte_order.h"
#include "tests/zediziz/carve_test_util.h"
#include "zediziz/engine/record_finders.h"

namespace zz::test {
namespace {

const std::string kRealFiles = std::string(ZR_FIXTURE_DIR) + "/real-files";

struct Kind {
  const char* type;       // the file name's first word
  uint32_t finder;
  const char* extension;  // the name the finder gives ("" keeps the record's)
  bool sized;             // found size == file size
  bool exact;
};

constexpr Kind kKinds[] = {
    // mpg: a stream without its end code (ffmpeg leaves it out) cannot be
    // told from one cut at a packet's end, so it is measured, not exact.
    {"jpg", kFinderJpeg, "", true, true},         {"png", kFinderPng, "", true, true},
    {"gif", kFinderGif, "", true, false},         {"bmp", kFinderBmp, "", true, false},
    {"tif", kFinderTiffAny, "tif", true, true},   {"nef", kFinderTiffAny, "nef", true, true},
    {"dng", kFinderTiffAny, "dng", true, true},   {"orf", kFinderTiffAny, "orf", true, true},
    {"rw2", kFinderTiffAny, "rw2", true, true},   {"arw", kFinderTiffLittle, "arw", true, true},
    {"mp3", kFinderMp3, "", true, true},          {"wav", kFinderWave, "", true, true},
    {"ogg", kFinderOgg, "", true, true},          {"flac", kFinderFlac, "", true, true},
    {"m4a", kFinderAtoms, "", true, true},        {"mp4", kFinderAtoms, "", true, true},
    {"mov", kFinderAtomsToo, "", true, true},    {"mpg", kFinderMpegProgram, "", true, false},
    {"avi", kFinderRiff, "", true, true},         {"webp", kFinderRiff, "", true, true},
    {"mkv", kFinderMatroska, "mkv", true, true},  {"webm", kFinderMatroska, "webm", true, true},
    {"pdf", kFinderPdf, "", true, true},          {"doc", kFinderCompound, "doc", true, true},
    {"xls", kFinderCompound, "xls", true, true},  {"ppt", kFinderCompound, "ppt", true, true},
    {"docx", kFinderZip, "docx", true, true},     {"xlsx", kFinderZip, "xlsx", true, true},
    {"pptx", kFinderZip, "pptx", true, true},     {"odt", kFinderZip, "odt", true, true},
    {"ods", kFinderZip, "ods", true, true},       {"odp", kFinderZip, "odp", true, true},
    {"epub", kFinderZip, "epub", true, true},     {"jar", kFinderZip, "jar", true, true},
    {"zip", kFinderZip, "zip", true, true},       {"7z", kFinderSevenZip, "", true, true},
    {"gz", kFinderGzip, "", true, true},          {"tar", kFinderTar, "", true, true},
    {"sqlite", kFinderSqlite, "", true, true},    {"mid", kFinderMidi, "", true, true},
    {"xz", kFinderXz, "", true, true},            {"bz2", kFinderBzip2, "", true, true},
    {"ico", kFinderIcon, "", true, true},         {"psd", kFinderPsd, "", true, true},
    {"svg", kFinderXml, "svg", true, true},       {"icns", kFinderIcns, "", true, true},
    {"ttf", kFinderFont, "ttf", true, true},      {"otf", kFinderFont, "otf", true, true},
    {"woff", kFinderWoff, "woff", true, true},    {"ps", kFinderPostScript, "", true, true},
    {"eps", kFinderPostScript, "eps", true, true}, {"flv", kFinderFlv, "", true, true},
    {"wmv", kFinderAsf, "", true, true},          {"au", kFinderAu, "", true, true},
    {"aif", kFinderAiff, "aif", true, true},      {"aifc", kFinderAiff, "aifc", true, true},
    {"xml", kFinderXml, "xml", true, true},       {"html", kFinderHtml, "html", true, true},
    {"rtf", kFinderRtf, "", true, true},          {"elf", kFinderElf, "", true, true},
    {"heic", kFinderAtoms, "heic", true, true},   {"avif", kFinderAtoms, "avif", true, true},
    {"jp2", kFinderJpeg2000, "", true, true},     {"icc", kFinderIcc, "", true, true},
    {"ts", kFinderTransport, "", true, true},     {"zst", kFinderZstd, "", true, true},
    {"lz4", kFinderLz4, "", true, true},          {"a", kFinderAr, "a", true, true},
    {"deb", kFinderAr, "deb", true, true},        {"key", kFinderPem, "key", true, true},
    {"crt", kFinderPem, "crt", true, true},       {"vcf", kFinderVcard, "", true, true},
    {"ics", kFinderIcalendar, "", true, true},    {"ppm", kFinderNetpbm, "", true, true},
    {"pgm", kFinderNetpbm, "", true, true},       {"pbm", kFinderNetpbm, "", true, true},
    {"ras", kFinderSunRaster, "", true, true},    {"sgi", kFinderSgi, "", true, true},
    {"dpx", kFinderDpx, "", true, true},          {"fits", kFinderFits, "", true, true},
    {"mng", kFinderMng, "", true, true},          {"wv", kFinderWavPack, "", true, true},
    {"tta", kFinderTta, "", true, true},          {"ac3", kFinderAc3, "", true, true},
    {"eac3", kFinderAc3, "eac3", true, true},     {"pcx", kFinderPcx, "", true, true},
    {"xwd", kFinderXwd, "", true, true},          {"xpm", kFinderXpm, "", true, true},
    {"dds", kFinderDds, "", true, true},          {"opus", kFinderOgg, "opus", true, true},
    {"spx", kFinderOgg, "spx", true, true},
    {"8svx", kFinderSvx, "", true, true},         {"w64", kFinderWave64, "", true, true},
    {"caf", kFinderCaf, "", true, true},         {"plist", kFinderBinaryPlist, "", true, true},
    {"shp", kFinderShapefile, "", true, true},          {"class", kFinderJavaClass, "", true, true},
};

// Formats whose end is found by searching or decoding (not from lengths
// stated in headers, which a cut file keeps): cut short, they must not
// claim an exact size past the cut.
bool Searched(uint32_t finder) {
  switch (finder) {
    case kFinderZip: case kFinderPdf: case kFinderGzip: case kFinderTar: case kFinderXz: case kFinderJpeg: case kFinderFlac:
    case kFinderBzip2: case kFinderXml: case kFinderHtml: case kFinderPostScript: case kFinderRtf: case kFinderPem:
    case kFinderVcard: case kFinderIcalendar: case kFinderXpm: case kFinderBinaryPlist:
      return true;
    default:
      return false;
  }
}

// Formats whose length is one header field that nothing else confirms: a
// cut file keeps it, so the find claims no span.
bool StatedLength(uint32_t finder) {
  switch (finder) {
    case kFinderNetpbm: case kFinderSunRaster: case kFinderDpx: case kFinderAu: case kFinderCab: case kFinderWoff:
    case kFinderPsd: case kFinderFits: case kFinderSgi: case kFinderXwd: case kFinderDds:  // ImageMagick writes SGI verbatim
      return true;
    default:
      return false;
  }
}

// The bytes on a disk with random data after them.
MemoryDisk OnDisk(const std::vector<uint8_t>& data, uint32_t seed) {
  MemoryDisk image(data.size() / 512 + 256);
  std::mt19937 random(seed);
  for (uint8_t& b : image.bytes) b = static_cast<uint8_t>(random());
  image.Put(0, data);
  return image;
}

TEST(RealFiles, EachFinderMeasuresWhatProgramsWrite) {
  ASSERT_TRUE(std::filesystem::is_directory(kRealFiles)) << "fixture missing: " << kRealFiles;
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(kRealFiles)) files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  std::set<std::string> typesSeen;
  for (const auto& path : files) {
    const std::string name = path.filename().string();
    const std::string type = name.substr(0, name.find('-'));
    const Kind* kind = nullptr;
    for (const Kind& k : kKinds)
      if (type == k.type) kind = &k;
    if (!kind) continue;
    SCOPED_TRACE(name);
    typesSeen.insert(type);
    const std::vector<uint8_t> data = ReadFile(path.string());
    ASSERT_FALSE(data.empty());
    MemoryDisk image = OnDisk(data, static_cast<uint32_t>(data.size()));
    auto disk = image.Open();
    SignatureRecord r = Record(type, "x", kind->finder);
    ASSERT_TRUE(RunFinderAt(*disk, kind->finder, 0, r));
    if (kind->sized) EXPECT_EQ(r.FoundSize(), data.size());
    EXPECT_EQ(r.SizeExact(), kind->exact ? 1 : 0);
    // Only a length the structure confirms lets the scan pass over the file.
    if (kind->exact) EXPECT_EQ(r.SkipSize(), StatedLength(kind->finder) ? 0u : data.size());
    EXPECT_EQ(r.Extension(), *kind->extension ? kind->extension : type);

    if (!Searched(kind->finder) || data.size() < 4096) continue;
    // Cut at two thirds, random bytes after: never the full size, never an
    // exact size past the cut.
    std::vector<uint8_t> cut(data.begin(), data.begin() + static_cast<long>(data.size() * 2 / 3));
    MemoryDisk cutImage = OnDisk(cut, 7);
    auto cutDisk = cutImage.Open();
    SignatureRecord t = Record(type, "x", kind->finder);
    if (RunFinderAt(*cutDisk, kind->finder, 0, t) && t.SizeExact()) {
      EXPECT_LE(t.FoundSize(), cut.size()) << "cut file measured past its end";
    }
  }
  // Every format the generator makes with the tools CI installs.
  EXPECT_GE(typesSeen.size(), 85u);
}

// A Multi-Picture JPEG (as cameras write): the first image's APP2 "MPF"
// index lists a second image after its end; the file ends after that one.
TEST(RealFiles, MultiPictureJpegEndsAfterItsLastImage) {
  const std::vector<uint8_t> picture = ReadFile(kRealFiles + "/jpg-baseline-1.jpg");
  ASSERT_GT(picture.size(), 100u);
  std::vector<uint8_t> mpf = {0xFF, 0xE2, 0, 0, 'M', 'P', 'F', 0, 'I', 'I', '*', 0, 8, 0, 0, 0, 1, 0};
  const size_t tiff = 2 + 8;  // SOI, marker, length, "MPF\0"
  std::vector<uint8_t> entry(12), entries(32, 0), next(4, 0);
  zr::put_le16(entry.data(), 0xB002);
  zr::put_le16(entry.data() + 2, 7);
  zr::put_le32(entry.data() + 4, 32);
  zr::put_le32(entry.data() + 8, 8 + 2 + 12 + 4);
  mpf.insert(mpf.end(), entry.begin(), entry.end());
  mpf.insert(mpf.end(), next.begin(), next.end());
  const size_t entriesAt = mpf.size();
  mpf.insert(mpf.end(), entries.begin(), entries.end());
  zr::put_be16(mpf.data() + 2, static_cast<uint16_t>(mpf.size() - 2));
  std::vector<uint8_t> file = {0xFF, 0xD8};
  file.insert(file.end(), mpf.begin(), mpf.end());
  file.insert(file.end(), picture.begin() + 2, picture.end());
  const size_t second = file.size();
  zr::put_le32(file.data() + 2 + entriesAt + 4, static_cast<uint32_t>(second));
  zr::put_le32(file.data() + 2 + entriesAt + 16 + 4, static_cast<uint32_t>(picture.size()));
  zr::put_le32(file.data() + 2 + entriesAt + 16 + 8, static_cast<uint32_t>(second - tiff));
  file.insert(file.end(), picture.begin(), picture.end());

  MemoryDisk image = OnDisk(file, 3);
  auto disk = image.Open();
  SignatureRecord r = Record("jpg", "x", kFinderJpeg);
  ASSERT_TRUE(RunFinderAt(*disk, kFinderJpeg, 0, r));
  EXPECT_EQ(r.FoundSize(), file.size());
  EXPECT_EQ(r.SizeExact(), 1);
}

// Hostile headers: lengths of zero, lengths that wrap, chains that loop.
// Every finder ends inside the disk and never claims an exact size it did
// not walk.
TEST(RealFiles, HostileContainerHeaders) {
  struct Case {
    const char* name;
    uint32_t finder;
    std::vector<uint8_t> head;
    bool accepted;
    bool exact;
  };
  auto le32 = [](std::vector<uint8_t>& v, size_t at, uint32_t x) { zr::put_le32(v.data() + at, x); };
  std::vector<Case> cases;
  {  // ZIP entry whose ZIP64 size wraps a 64-bit offset.
    std::vector<uint8_t> v(30 + 1 + 20, 0);
    le32(v, 0, 0x04034b50);
    zr::put_le16(v.data() + 4, 45);
    le32(v, 18, 0xFFFFFFFF);
    zr::put_le16(v.data() + 26, 1);
    zr::put_le16(v.data() + 28, 20);
    v[30] = 'a';
    zr::put_le16(v.data() + 31, 1);
    zr::put_le16(v.data() + 33, 16);
    zr::put_le64(v.data() + 35 + 8, UINT64_MAX - 40);
    cases.push_back({"zip64 size that wraps", kFinderZip, v, true, false});
  }
  {  // ZIP entry with a data descriptor that never comes.
    std::vector<uint8_t> v(31, 0);
    le32(v, 0, 0x04034b50);
    zr::put_le16(v.data() + 6, 8);
    zr::put_le16(v.data() + 26, 1);
    v[30] = 'a';
    cases.push_back({"zip descriptor never found", kFinderZip, v, true, false});
  }
  {  // Compound document whose table-list chain points at itself.
    std::vector<uint8_t> v(512, 0xFF);
    std::memcpy(v.data(), "\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1", 8);
    zr::put_le16(v.data() + 0x1C, 0xFFFE);
    zr::put_le16(v.data() + 0x1E, 9);
    le32(v, 0x2C, 200);  // more tables than the header lists: the rest in list sectors
    le32(v, 0x44, 0);
    le32(v, 0x48, 1000);
    for (int i = 0; i < 109; ++i) le32(v, 0x4C + 4 * i, 1);
    cases.push_back({"compound list loop", kFinderCompound, v, false, false});
  }
  {  // Compound document whose tables lie past the disk end.
    std::vector<uint8_t> v(512, 0xFF);
    std::memcpy(v.data(), "\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1", 8);
    zr::put_le16(v.data() + 0x1C, 0xFFFE);
    zr::put_le16(v.data() + 0x1E, 9);
    le32(v, 0x2C, 1);
    le32(v, 0x4C, 0x7FFFFFF0);
    cases.push_back({"compound table past the end", kFinderCompound, v, false, false});
  }
  {  // Matroska segment of unknown size, and one beyond 4 GiB.
    std::vector<uint8_t> v = {0x1A, 0x45, 0xDF, 0xA3, 0x84, 'w', 'e', 'b', 'm', 0x18, 0x53, 0x80, 0x67, 0x01,
                              0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    cases.push_back({"matroska unknown size", kFinderMatroska, v, true, false});
    v[14] = 0x7F;
    cases.push_back({"matroska beyond 4 GiB", kFinderMatroska, v, true, false});
  }
  {  // SQLite whose page count times page size passes 32 bits.
    std::vector<uint8_t> v(100, 0);
    std::memcpy(v.data(), "SQLite format 3", 16);
    zr::put_be16(v.data() + 16, 1);
    v[21] = 64; v[22] = 32; v[23] = 32;
    zr::put_be32(v.data() + 28, 0xFFFFFFFF);
    cases.push_back({"sqlite size that wraps", kFinderSqlite, v, true, false});
  }
  {  // MIDI: a track of length zero, then one past the disk end.
    std::vector<uint8_t> v = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, 0, 2, 0, 96, 'M', 'T', 'r', 'k', 0, 0, 0, 0,
                              'M', 'T', 'r', 'k', 0xFF, 0xFF, 0xFF, 0xF0};
    cases.push_back({"midi track past the end", kFinderMidi, v, true, false});
  }
  {  // Ogg pages with no segments that never end their stream.
    std::vector<uint8_t> v;
    for (int i = 0; i < 50; ++i) {
      std::vector<uint8_t> page(27, 0);
      std::memcpy(page.data(), "OggS", 4);
      page[5] = i == 0 ? 2 : 0;
      v.insert(v.end(), page.begin(), page.end());
    }
    cases.push_back({"ogg stream never ended", kFinderOgg, v, true, false});
  }
  {  // tar header whose base-256 size wraps the offset.
    std::vector<uint8_t> v(512, 0);
    v[0] = 'a';
    std::memcpy(v.data() + 257, "ustar", 5);
    v[124] = 0x80;
    for (int i = 125; i < 136; ++i) v[i] = 0xFF;
    cases.push_back({"tar size that wraps", kFinderTar, v, false, false});
  }
  {  // 7-Zip start header whose CRC does not match.
    std::vector<uint8_t> v = {'7', 'z', 0xBC, 0xAF, 0x27, 0x1C, 0, 4, 1, 2, 3, 4};
    v.resize(32, 0xFF);
    cases.push_back({"7z bad header CRC", kFinderSevenZip, v, false, false});
  }
  {  // A TIFF whose sub-directory points at its own directory.
    std::vector<uint8_t> v(64, 0);
    std::memcpy(v.data(), "II*\0", 4);
    le32(v, 4, 8);
    zr::put_le16(v.data() + 8, 1);
    zr::put_le16(v.data() + 10, 330);
    zr::put_le16(v.data() + 12, 4);
    le32(v, 14, 1);
    le32(v, 18, 8);
    cases.push_back({"tiff sub-directory loop", kFinderTiffAny, v, true, true});
  }
  {  // PDF without "%%EOF".
    std::vector<uint8_t> v(64, ' ');
    std::memcpy(v.data(), "%PDF-1.7\n1 0 obj\n", 17);
    cases.push_back({"pdf without its end", kFinderPdf, v, true, false});
  }
  {  // JPEG whose scan runs into a marker that cannot follow.
    std::vector<uint8_t> v = {0xFF, 0xD8, 0xFF, 0xC2, 0, 11, 8, 0, 1, 0, 1, 1, 1, 0x11, 0,
                              0xFF, 0xDA, 0, 8, 1, 1, 0, 0, 0x3F, 0, 1, 2, 3, 0xFF, 0x01};
    cases.push_back({"jpeg scan into a bad marker", kFinderJpeg, v, true, false});
  }
  {  // Binary property lists: one whole (an empty dictionary), then trailers
     // whose table offset or object count would wrap or whose offsets point
     // outside the file.
    std::vector<uint8_t> v = {'b', 'p', 'l', 'i', 's', 't', '0', '0', 0xD0, 8};
    std::vector<uint8_t> trailer(32, 0);
    trailer[6] = 1;
    trailer[7] = 1;
    zr::put_be64(trailer.data() + 8, 1);
    zr::put_be64(trailer.data() + 24, 9);
    v.insert(v.end(), trailer.begin(), trailer.end());
    cases.push_back({"plist whole", kFinderBinaryPlist, v, true, true});
    std::vector<uint8_t> w = v;
    w[9] = 200;  // the object's offset past the table
    cases.push_back({"plist offset outside", kFinderBinaryPlist, w, true, false});
    w = v;
    zr::put_be64(w.data() + 10 + 8, UINT64_MAX);  // objects x offset size wraps
    cases.push_back({"plist object count wraps", kFinderBinaryPlist, w, true, false});
    w = v;
    zr::put_be64(w.data() + 10 + 24, UINT64_MAX - 1);
    cases.push_back({"plist table offset wraps", kFinderBinaryPlist, w, true, false});
  }
  {  // Shapefile: a stated length past the disk, and records that stop short of it.
    std::vector<uint8_t> v(100 + 8 + 20, 0);
    zr::put_be32(v.data(), 9994);
    zr::put_be32(v.data() + 24, 0x7FFFFFFF);
    zr::put_le32(v.data() + 28, 1000);
    zr::put_le32(v.data() + 32, 1);
    zr::put_be32(v.data() + 100, 1);
    zr::put_be32(v.data() + 104, 10);
    zr::put_le32(v.data() + 108, 1);
    cases.push_back({"shapefile longer than the disk", kFinderShapefile, v, true, false});
    zr::put_be32(v.data() + 24, (128 + 400) / 2);
    cases.push_back({"shapefile records short of its length", kFinderShapefile, v, true, false});
    zr::put_be32(v.data() + 24, 128 / 2);
    cases.push_back({"shapefile one point", kFinderShapefile, v, true, true});
  }
  {  // Java class: a constant pool that runs off the disk, an unknown constant.
    std::vector<uint8_t> v = {0xCA, 0xFE, 0xBA, 0xBE, 0, 0, 0, 61, 0xFF, 0xFF, 1, 0xFF, 0xFF};
    cases.push_back({"class pool past the disk", kFinderJavaClass, v, true, false});
    v = {0xCA, 0xFE, 0xBA, 0xBE, 0, 0, 0, 61, 0, 9, 7, 0, 1, 42};
    cases.push_back({"class unknown constant", kFinderJavaClass, v, true, false});
    v = {0xCA, 0xFE, 0xBA, 0xBE, 0, 0, 0, 2};  // a universal binary's architecture count
    cases.push_back({"class: universal binary", kFinderJavaClass, v, false, false});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryDisk image(64);
    image.Put(0, c.head);
    auto disk = image.Open();
    SignatureRecord r = Record("x", "x", c.finder);
    EXPECT_EQ(RunFinderAt(*disk, c.finder, 0, r), c.accepted);
    if (!c.accepted) continue;
    EXPECT_EQ(r.SizeExact(), c.exact ? 1 : 0);
    EXPECT_LE(r.FoundSize(), image.bytes.size());
  }
}

}  // namespace
}  // namespace zz::test
