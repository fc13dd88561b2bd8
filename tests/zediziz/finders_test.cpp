// Size finders on real files made by real tools (the carving image) and on
// byte-level cases for the rules' edges and for hostile data.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

#include "engine/byte_order.h"
#include "tests/zediziz/carve_test_util.h"

namespace zz::test {

std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

namespace {

const std::string kImageDir = ZR_FIXTURE_DIR;

struct Embedded {
  uint64_t sector;
  uint64_t size;
};

std::map<std::string, Embedded> Manifest() {
  std::map<std::string, Embedded> out;
  std::ifstream in(kImageDir + "/carve.tsv");
  std::string name;
  Embedded e;
  while (in >> name >> e.sector >> e.size) out[name] = e;
  return out;
}

const FoundNode* FileAt(const FoundTree& tree, uint64_t sector, const std::string& extension) {
  std::vector<const FoundNode*> stack{tree.Root()};
  while (!stack.empty()) {
    const FoundNode* n = stack.back();
    stack.pop_back();
    if (!n->folder && n->extents[0] == sector && n->parent->name == extension) return n;
    for (const FoundNode* c = n->firstChild; c; c = c->next) stack.push_back(c);
  }
  return nullptr;
}

// The whole image scanned with the delivered catalogue's initial ticks:
// every file is found at its sector with the size its finder's rule gives.
TEST(CarveRealFiles, EachFoundWithItsSize) {
  std::list<SignatureRecord> catalogue;
  ASSERT_TRUE(LoadCatalogue(ZR_CATALOGUE, catalogue));
  uint32_t uint32_count = 0;
  auto selected = CommitSelection(catalogue, 0, &uint32_count);
  const auto manifest = Manifest();
  ASSERT_EQ(manifest.size(), 19u) << "fixture image missing";
  auto disk = std::make_unique<CarveDisk>(
      [] { uint32_t e; return zr::OpenSectorDevice(kImageDir + "/carve.img", zr::OpenMode::Buffered, e); }());
  FoundTree tree;
  CarveScanner scanner(*disk, tree);
  ASSERT_EQ(scanner.Scan(selected), 1);

  struct Case {
    const char* file;
    const char* extension;
    int64_t sizeDelta;  // found size minus file size, as the format's rule gives
    bool exact;
  };
  // The compound fixtures' allocation tables map only the header's two
  // sectors: the zeros after them are padding, not the document.
  constexpr int64_t kCompoundPadding = -126 * 512;
  const Case cases[] = {
      {"photo.jpg", "jpg", 0, true},     {"progressive.jpg", "jpg", 0, true}, {"picture.png", "png", 0, true},
      {"picture.gif", "gif", 0, false},  {"picture.bmp", "bmp", 0, false},    {"intel.tif", "tif", 0, true},
      {"motorola.tif", "tif", 0, true},  {"tone.wav", "wav", 0, true},        {"song.mp3", "mp3", 0, true},
      {"clip.mp4", "mp4", 0, true},      {"clip.mov", "mov", 0, true},       {"clip.mpg", "mpg", 0, false},
      {"linear.pdf", "pdf", 0, true},    {"clip.avi", "avi", 0, true},        {"tune.mid", "mid", 0, true},
      {"bundle.zip", "zip", 0, true},    {"letter.doc", "doc", kCompoundPadding, true},
      {"sheet.xls", "xls", kCompoundPadding, true}, {"slides.ppt", "ppt", kCompoundPadding, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const Embedded e = manifest.at(c.file);
    const FoundNode* node = FileAt(tree, e.sector, c.extension);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(static_cast<int64_t>(node->size), static_cast<int64_t>(e.size) + c.sizeDelta);
    EXPECT_EQ(node->exact, c.exact);
  }
  // Nothing but the embedded files: no find inside another.
  EXPECT_EQ(tree.FileCount(), 19u);
}

// MPEG audio frames: MPEG-1 Layer III, 128 kbit/s, 44.1 kHz -> 417 bytes.
std::vector<uint8_t> Mp3Frames(int frames) {
  std::vector<uint8_t> out;
  for (int i = 0; i < frames; ++i) {
    std::vector<uint8_t> frame(417, 0x55);
    zr::put_be32(frame.data(), 0xFFFB9000);
    out.insert(out.end(), frame.begin(), frame.end());
  }
  return out;
}

// Bare frames without a tag or an encoder's information frame need a chain of twelve.
TEST(Mp3Finder, TwelveBareFramesAcceptedElevenRefused) {
  for (int frames : {11, 12}) {
    SCOPED_TRACE(frames);
    MemoryDisk image(200);
    image.Put(0, Mp3Frames(frames));
    auto disk = image.Open();
    SignatureRecord r = Record("mp3", "ID", kFinderMp3);
    const bool found = RunFinderAt(*disk, kFinderMp3, 0, r);
    EXPECT_EQ(found, frames == 12);
    if (found) {
      EXPECT_EQ(r.FoundSize(), 12u * 417);
    }
  }
}

TEST(Mp3Finder, Id3TagAndRiffWrapper) {
  MemoryDisk image(300);
  // ID3v2 tag of 1000 bytes (synchsafe 00 00 07 68), then 50 frames.
  std::vector<uint8_t> tagged = {'I', 'D', '3', 3, 0, 0, 0, 0, 0x07, 0x68};
  tagged.resize(1010, 0);
  auto frames = Mp3Frames(50);
  tagged.insert(tagged.end(), frames.begin(), frames.end());
  image.Put(0, tagged);
  auto disk = image.Open();
  SignatureRecord r = Record("mp3", "ID", kFinderMp3);
  ASSERT_TRUE(RunFinderAt(*disk, kFinderMp3, 0, r));
  EXPECT_EQ(r.FoundSize(), 1010u + 50 * 417);

  // RIFF with format tag 0x55 and a chunk whose size would wrap a 32-bit
  // position back before the start: refused, not looped on.
  MemoryDisk hostile(300);
  std::vector<uint8_t> riff(64, 0);
  std::memcpy(riff.data(), "RIFF\0\0\0\0WAVEfmt ", 16);
  zr::put_le16(riff.data() + 20, 0x55);
  std::memcpy(riff.data() + 12, "fmt ", 4);
  zr::put_le32(riff.data() + 16, 0xFFFFFFF8u);
  hostile.Put(0, riff);
  auto hostileDisk = hostile.Open();
  SignatureRecord w = Record("wav", "WAVEfmt ", kFinderWave, 8, "Audio");
  EXPECT_FALSE(RunFinderAt(*hostileDisk, kFinderWave, 0, w));
}

// A little-endian TIFF with n entries in its first directory, one strip.
std::vector<uint8_t> Tiff(int entries) {
  std::vector<uint8_t> t(4096, 0);
  std::memcpy(t.data(), "II*\0", 4);
  zr::put_le32(t.data() + 4, 8);
  zr::put_le16(t.data() + 8, static_cast<uint16_t>(entries));
  for (int i = 0; i < entries; ++i) {
    uint8_t* e = t.data() + 10 + i * 12;
    uint16_t tag = static_cast<uint16_t>(300 + i);
    uint32_t value = 1;
    if (i == 0) { tag = 273; value = 2000; }  // StripOffsets
    if (i == 1) { tag = 279; value = 1500; }  // StripByteCounts
    zr::put_le16(e, tag);
    zr::put_le16(e + 2, 4);
    zr::put_le32(e + 4, 1);
    zr::put_le32(e + 8, value);
  }
  return t;
}

// Camera directories hold many entries: both byte-order rules take them; a
// count no writer produces ends the walk.
TEST(TiffFinder, ManyEntriesTakenImpossibleCountsRefused) {
  MemoryDisk image(40);
  image.Put(0, Tiff(31));
  auto disk = image.Open();
  for (uint32_t finder : {kFinderTiffLittle, kFinderTiffAny}) {
    SignatureRecord r = Record("tif", "II*", finder);
    ASSERT_TRUE(RunFinderAt(*disk, finder, 0, r));
    EXPECT_EQ(r.FoundSize(), 3500u);
    EXPECT_EQ(r.SizeExact(), 1);
  }
  zr::put_le16(image.At(0, 8), 2000);
  auto damaged = image.Open();
  SignatureRecord r = Record("tif", "II*", kFinderTiffAny);
  EXPECT_FALSE(RunFinderAt(*damaged, kFinderTiffAny, 0, r));
}

TEST(TiffFinder, DirectoryChainThatLoopsEnds) {
  MemoryDisk image(40);
  auto t = Tiff(2);
  zr::put_le32(t.data() + 10 + 2 * 12, 8);  // next directory: itself
  image.Put(0, t);
  auto disk = image.Open();
  SignatureRecord r = Record("tif", "II*", kFinderTiffAny);
  ASSERT_TRUE(RunFinderAt(*disk, kFinderTiffAny, 0, r));
  EXPECT_EQ(r.FoundSize(), 3500u);
}

TEST(PngFinder, DamagedChunkStreamEndsThereExactly) {
  const auto png = ReadFile(kImageDir + "/carve-files/picture.png");
  ASSERT_GT(png.size(), 100u);
  // Find the second chunk after IHDR and break its type.
  const uint32_t firstLength = zr::be32(png.data() + 33);
  const size_t damaged = 33 + firstLength + 12;
  std::vector<uint8_t> broken = png;
  broken[damaged + 4] = '#';
  MemoryDisk image(200);
  image.Put(0, broken);
  auto disk = image.Open();
  SignatureRecord r = Record("png", "\x89PNG", kFinderPng);
  ASSERT_TRUE(RunFinderAt(*disk, kFinderPng, 0, r));
  EXPECT_EQ(r.FoundSize(), damaged);
  EXPECT_EQ(r.SkipSize(), damaged);
  EXPECT_EQ(r.SizeExact(), 1);
}

TEST(CompoundFinder, NamesTheApplicationFromTheDirectory) {
  const struct {
    const char* file;
    const char* extension;
  } cases[] = {{"letter.doc", "doc"}, {"sheet.xls", "xls"}, {"slides.ppt", "ppt"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    MemoryDisk image(200);
    image.Put(0, ReadFile(kImageDir + "/carve-files/" + c.file));
    auto disk = image.Open();
    SignatureRecord r = Record("doc", "\xd0\xcf\x11\xe0", kFinderCompound, 0, "Documents");
    ASSERT_TRUE(RunFinderAt(*disk, kFinderCompound, 0, r));
    EXPECT_EQ(r.Extension(), c.extension);
    EXPECT_EQ(r.FoundSize(), 512u * 3);
    EXPECT_EQ(r.SkipSize(), 512u * 3);
  }
}

// Hostile headers: every finder ends, within the disk, on data built to
// make it loop or read past the end.
TEST(HostileData, FindersEndAndStayInBounds) {
  struct Case {
    const char* name;
    uint32_t typeId;
    std::vector<uint8_t> head;
    bool accepted;
    uint32_t size;
  };
  auto bytes = [](std::initializer_list<int> list) {
    std::vector<uint8_t> v;
    for (int b : list) v.push_back(static_cast<uint8_t>(b));
    return v;
  };
  const Case cases[] = {
      // A file type atom of size 0 or 1 (a 64-bit size follows) is no movie's.
      {"zero-length atom", kFinderAtoms, bytes({0, 0, 0, 0, 'f', 't', 'y', 'p'}), false, 0},
      {"atom smaller than its header", kFinderAtoms, bytes({0, 0, 0, 1, 'f', 't', 'y', 'p'}), false, 0},
      // A 64-bit atom size (size 1, the size after the type) is followed to
      // the movie atom after it.
      {"64-bit atom size", kFinderAtoms,
       bytes({0, 0, 0, 1, 'm', 'd', 'a', 't', 0, 0, 0, 0, 0, 0, 0, 32, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
              0, 0, 0, 16, 'm', 'o', 'o', 'v', 0, 0, 0, 8, 'm', 'v', 'h', 'd'}),
       true, 48},
      // Media data claiming more than the disk holds, and no movie atom.
      {"atom past the disk end", kFinderAtoms, bytes({0x7F, 0, 0, 0, 'm', 'd', 'a', 't'}), false, 0},
      // MIDI whose only track runs past the disk end: nothing to save.
      {"MIDI chunk past the disk end", kFinderMidi,
       bytes({'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 96, 'M', 'T', 'r', 'k', 0x7F, 0, 0, 0}), false, 0},
      // GIF whose blocks run into the zeros at the disk end.
      {"GIF into the disk end", kFinderGif, bytes({'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0, 0x21, 0xF9}),
       true, 40 * 512},
      // JPEG segments that chain to the disk end without a start of scan.
      {"JPEG segments to the disk end", kFinderJpeg, bytes({0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x00}), false, 0},
      // PNG chunk whose length runs past the disk end: ends before it.
      {"PNG chunk past the disk end", kFinderPng,
       bytes({0x89, 'P', 'N', 'G', 13, 10, 26, 10, 0, 0, 0, 13, 'I', 'H', 'D', 'R', 0, 0, 0, 1, 0, 0, 0, 1, 8, 2, 0,
              0, 0, 0, 0, 0, 0, 0x7F, 0, 0, 0, 'I', 'D', 'A', 'T'}),
       true, 33},
      // Compound document with an allocation table too large for the 32-bit size.
      {"compound size overflow", kFinderCompound, [] {
         std::vector<uint8_t> v(0x34, 0);
         zr::put_le32(v.data() + 0x2C, 0x01000000);
         return v;
       }(), false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryDisk image(40);
    image.Put(0, c.head);
    if (c.typeId == kFinderJpeg)  // 0xFFE0 segments of length 0x0100 all the way
      for (uint32_t at = 2; at + 4 <= image.bytes.size(); at += 0x102) {
        image.bytes[at] = 0xFF;
        image.bytes[at + 1] = 0xE0;
        image.bytes[at + 2] = 0x01;
        image.bytes[at + 3] = 0x00;
      }
    auto disk = image.Open();
    SignatureRecord r = Record("x", "x", c.typeId);
    EXPECT_EQ(RunFinderAt(*disk, c.typeId, 0, r), c.accepted);
    if (c.accepted) {
      EXPECT_EQ(r.FoundSize(), c.size);
    }
  }
}

TEST(SimpleFinders, LengthRules) {
  MemoryDisk image(40);
  // Big-endian raster: data at 4 (+8), 100 x 50 samples of 12 bits.
  uint8_t* p = image.At(0);
  std::memcpy(p, "\0MRM", 4);
  zr::put_be32(p + 4, 1000);
  zr::put_be16(p + 24, 100);
  zr::put_be16(p + 26, 50);
  p[32] = 12;
  auto disk = image.Open();
  SignatureRecord r = Record("mrw", std::string("\0MRM", 4), kFinderRasterBigEndian);
  ASSERT_TRUE(RunFinderAt(*disk, kFinderRasterBigEndian, 0, r));
  EXPECT_EQ(r.FoundSize(), 1000u + 7500 + 8);

  MemoryDisk riff(40);
  std::memcpy(riff.At(0), "RIFF\x10\x27\0\0AVI LIST", 16);
  auto riffDisk = riff.Open();
  SignatureRecord avi = Record("avi", "AVI LIST", kFinderLengthField, 8, "Video");
  ASSERT_TRUE(RunFinderAt(*riffDisk, kFinderLengthField, 0, avi));
  EXPECT_EQ(avi.FoundSize(), 10000u + 2048);
}

}  // namespace
}  // namespace zz::test
