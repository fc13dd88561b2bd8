// The fragment search on real files made at test time (ImageMagick's
// convert for JPEG and PNG, Python's zipfile for a DOCX) laid on an
// in-memory disk in pieces on cluster boundaries, with gaps of random bytes,
// zeros and other files' bytes between them. Every piece must come back in
// order, byte for byte; a contiguous file must stay one fragment; damage
// with no continuation, a gap beyond the limit and continuations that look
// right but are not must end broken, within the work budget.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "carving/carve_disk.h"
#include "carving/finder.h"
#include "carving/fragments/fragments.h"
#include "carving/fragments/validator.h"
#include "platform/sector_device.h"

namespace {

using Bytes = std::vector<uint8_t>;
using carving::fragments::Fragment;
using carving::fragments::Limits;
using carving::fragments::Reassembly;
constexpr uint32_t kCluster = 4096;

Bytes ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

bool Run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

// The real files, made once per test process.
struct Files {
  Bytes jpeg, png, docx;
  std::string missing;  // the tool that was not there
};

const Files& Made() {
  static const Files files = [] {
    Files f;
    char pattern[] = "/tmp/zr_fragments_XXXXXX";
    const char* dir = mkdtemp(pattern);
    if (!dir) return f;
    const std::string d = dir;
    if (Run("convert -seed 7 -size 1100x800 plasma:fractal -quality 90 " + d + "/photo.jpg"))
      f.jpeg = ReadAll(d + "/photo.jpg");
    else
      f.missing = "ImageMagick convert";
    if (Run("convert -seed 3 -size 320x240 plasma:fractal " + d + "/picture.png")) f.png = ReadAll(d + "/picture.png");
    // A document: the parts Word needs, a long body and a stored picture.
    const std::string script =
        "import zipfile,random\n"
        "random.seed(5)\n"
        "words=['fragment','cluster','carving','recovery','sector','volume','journal','inode']\n"
        "body=''.join('<w:p><w:r><w:t>'+' '.join(random.choice(words) for _ in range(40))+'</w:t></w:r></w:p>' "
        "for _ in range(400))\n"
        "z=zipfile.ZipFile('" + d + "/letter.docx','w',zipfile.ZIP_DEFLATED)\n"
        "z.writestr('[Content_Types].xml','<?xml version=\"1.0\"?><Types/>')\n"
        "z.writestr('_rels/.rels','<?xml version=\"1.0\"?><Relationships/>')\n"
        "z.writestr('word/document.xml','<?xml version=\"1.0\"?><w:document><w:body>'+body+'</w:body></w:document>')\n"
        "for i in range(6):\n"
        "  z.writestr(zipfile.ZipInfo('word/media/image%d.bin'%i),bytes(random.getrandbits(8) for _ in range(10000)),"
        "zipfile.ZIP_STORED)\n"
        "z.close()\n";
    std::ofstream(d + "/make.py") << script;
    if (Run("python3 " + d + "/make.py")) f.docx = ReadAll(d + "/letter.docx");
    else if (f.missing.empty()) f.missing = "python3";
    std::filesystem::remove_all(d);
    return f;
  }();
  return files;
}

enum class Gap { kRandom, kZeros, kOtherFile, kLooksLikeData };

// Bytes that are not the file: random, zeros, another file's bytes, or
// random bytes with no 0xFF at all (they pass the cheap JPEG test and must
// be rejected by decoding).
Bytes GapBytes(Gap kind, uint64_t clusters, uint32_t seed) {
  Bytes b(clusters * kCluster);
  std::mt19937 random(seed);
  switch (kind) {
    case Gap::kZeros: break;
    case Gap::kRandom:
      for (uint8_t& x : b) x = static_cast<uint8_t>(random());
      break;
    case Gap::kOtherFile: {
      const Bytes& other = Made().png;
      for (size_t i = 0; i < b.size(); ++i) b[i] = other.empty() ? 0x55 : other[(4096 + i) % other.size()];
      break;
    }
    case Gap::kLooksLikeData:
      for (uint8_t& x : b) x = static_cast<uint8_t>(random() % 255);
      break;
  }
  return b;
}

// A disk with the file laid out in pieces: pieces[i] clusters of the file,
// then gaps[i]; the last piece takes the rest. Random bytes before the file
// and after it stand for the neighbours.
struct Disk {
  Bytes bytes;
  uint64_t start = 0;
  std::vector<Fragment> truth;
};

Disk Lay(const Bytes& file, const std::vector<uint64_t>& pieces, const std::vector<Bytes>& gaps,
         uint64_t totalClusters = 1024) {
  Disk d;
  d.bytes = GapBytes(Gap::kRandom, totalClusters, 99);
  d.start = 16 * kCluster;
  uint64_t at = d.start, taken = 0;
  for (size_t i = 0; i <= pieces.size(); ++i) {
    const uint64_t length = i < pieces.size() ? pieces[i] * kCluster : file.size() - taken;
    std::memcpy(d.bytes.data() + at, file.data() + taken, length);
    d.truth.push_back({at, length});
    taken += length;
    at += length;
    if (i < pieces.size()) {
      std::memcpy(d.bytes.data() + at, gaps[i].data(), gaps[i].size());
      at += gaps[i].size();
    }
  }
  return d;
}

Reassembly Reassemble(const Disk& d, uint32_t formatId, Limits limits = {}) {
  carving::CarveDisk disk(std::make_unique<zr::MemoryDevice>(d.bytes, 512));
  std::atomic<uint32_t> run{1};
  return carving::fragments::Reassemble(disk, d.start, formatId, limits, run);
}

Bytes Joined(const Disk& d, const Reassembly& r) {
  Bytes out;
  for (const Fragment& f : r.fragments) out.insert(out.end(), d.bytes.begin() + f.offset, d.bytes.begin() + f.offset + f.length);
  return out;
}

// scale: how many clusters a layout's "cluster" is for the format. A unit
// checked as a whole (a PNG chunk, a ZIP entry) that crosses two fragment
// boundaries is out of the search's reach, so the middle pieces of the
// four-piece layout are made longer than the largest unit (ImageMagick
// writes 32 KiB IDAT chunks; the document's entries are under 12 KiB).
struct Format {
  const char* name;
  uint32_t id;
  const Bytes& (*file)();
  uint64_t scale;
};
const Format kFormats[] = {
    {"JPEG", carving::kFinderJpeg, []() -> const Bytes& { return Made().jpeg; }, 1},
    {"PNG", carving::kFinderPng, []() -> const Bytes& { return Made().png; }, 3},
    {"DOCX", carving::kFinderZip, []() -> const Bytes& { return Made().docx; }, 1},
};

bool Usable(const Format& format) {
  return !format.file().empty() && carving::fragments::HasValidator(format.id);
}

struct Layout {
  const char* name;
  std::vector<uint64_t> pieces;  // clusters of each piece but the last
  std::vector<std::pair<Gap, uint64_t>> gaps;
};

TEST(Fragments, EveryLayoutComesBackByteForByte) {
  if (!Made().missing.empty()) GTEST_SKIP() << Made().missing << " is not installed";
  const Layout layouts[] = {
      {"contiguous", {}, {}},
      {"two, random gap", {9}, {{Gap::kRandom, 3}}},
      {"two, zeros", {5}, {{Gap::kZeros, 7}}},
      {"two, another file", {12}, {{Gap::kOtherFile, 2}}},
      {"two, long gap", {4}, {{Gap::kRandom, 300}}},
      {"three, random then zeros", {6, 8}, {{Gap::kRandom, 2}, {Gap::kZeros, 4}}},
      {"three, another file then random", {3, 11}, {{Gap::kOtherFile, 5}, {Gap::kRandom, 1}}},
      {"four", {4, 5, 6}, {{Gap::kRandom, 2}, {Gap::kZeros, 3}, {Gap::kOtherFile, 2}}},
  };
  for (const Format& format : kFormats) {
    if (!carving::fragments::HasValidator(format.id)) {
      std::printf("%s: no validator (built without libjpeg), its layouts are skipped\n", format.name);
      continue;
    }
    if (format.file().empty()) {
      ADD_FAILURE() << format.name << ": the file was not made";
      continue;
    }
    for (const Layout& layout : layouts) {
      SCOPED_TRACE(std::string(format.name) + ", " + layout.name);
      std::vector<Bytes> gaps;
      uint32_t seed = 1;
      for (const auto& [kind, clusters] : layout.gaps) gaps.push_back(GapBytes(kind, clusters, seed++));
      std::vector<uint64_t> pieces = layout.pieces;
      if (pieces.size() > 2)
        for (uint64_t& p : pieces) p *= format.scale;
      const Disk d = Lay(format.file(), pieces, gaps);
      const Reassembly r = Reassemble(d, format.id);
      EXPECT_TRUE(r.clean) << r.note;
      EXPECT_EQ(r.fragments, d.truth);
      EXPECT_TRUE(Joined(d, r) == format.file());
      EXPECT_EQ(r.clusterSize, kCluster);
    }
  }
}

TEST(Fragments, DamageWithoutContinuationEndsBroken) {
  if (!Made().missing.empty()) GTEST_SKIP() << Made().missing << " is not installed";
  for (const Format& format : kFormats) {
    if (!Usable(format)) continue;
    SCOPED_TRACE(format.name);
    const Bytes& file = format.file();
    // The file is cut after 10 clusters and never goes on: random bytes,
    // then the disk's end.
    Bytes cut(file.begin(), file.begin() + 10 * kCluster);
    const Disk d = Lay(cut, {}, {}, 200);
    Limits limits;
    limits.maxWalks = 50000;
    const Reassembly r = Reassemble(d, format.id, limits);
    EXPECT_FALSE(r.clean);
    EXPECT_FALSE(r.note.empty());
    EXPECT_LE(r.walks, 2 * limits.maxWalks);  // one budget per cluster size tried
    // What is kept is the file's own start, one piece.
    ASSERT_EQ(r.fragments.size(), 1u) << r.note;
    EXPECT_EQ(r.fragments[0].offset, d.start);
    EXPECT_LE(r.fragments[0].length, cut.size());
  }
}

TEST(Fragments, GapBeyondTheLimitIsNotSearched) {
  if (!Made().missing.empty()) GTEST_SKIP() << Made().missing << " is not installed";
  for (const Format& format : kFormats) {
    if (!Usable(format)) continue;
    SCOPED_TRACE(format.name);
    const Disk d = Lay(format.file(), {6}, {GapBytes(Gap::kRandom, 40, 3)});
    Limits limits;
    limits.clusterSize = kCluster;
    limits.maxGapBytes = 32 * kCluster;
    const Reassembly far = Reassemble(d, format.id, limits);
    EXPECT_FALSE(far.clean);
    EXPECT_NE(far.note.find("no continuation within 32 clusters"), std::string::npos) << far.note;
    limits.maxGapBytes = 64 * kCluster;
    const Reassembly near = Reassemble(d, format.id, limits);
    EXPECT_TRUE(near.clean) << near.note;
    EXPECT_EQ(near.fragments, d.truth);
  }
}

// Clusters with no 0xFF pass the cheap JPEG test: decoding must reject them,
// both when the true continuation follows them and when it never comes.
TEST(Fragments, JpegContinuationThatOnlyLooksRightIsRejected) {
  if (Made().jpeg.empty()) GTEST_SKIP() << Made().missing << " is not installed";
  if (!carving::fragments::HasValidator(carving::kFinderJpeg)) GTEST_SKIP() << "built without libjpeg";
  const Bytes& file = Made().jpeg;
  const Bytes lookalike = GapBytes(Gap::kLooksLikeData, 6, 8);
  EXPECT_TRUE(carving::fragments::EntropyLike(lookalike.data(), kCluster));
  const Disk d = Lay(file, {7}, {lookalike});
  const Reassembly r = Reassemble(d, carving::kFinderJpeg);
  EXPECT_TRUE(r.clean) << r.note;
  EXPECT_EQ(r.fragments, d.truth);

  Bytes cut(file.begin(), file.begin() + 7 * kCluster);
  Disk lost = Lay(cut, {}, {}, 100);
  const Bytes rest = GapBytes(Gap::kLooksLikeData, 60, 9);
  std::memcpy(lost.bytes.data() + lost.start + cut.size(), rest.data(), rest.size());
  Limits limits;
  limits.clusterSize = kCluster;
  const Reassembly none = Reassemble(lost, carving::kFinderJpeg, limits);
  EXPECT_FALSE(none.clean) << "fragments: " << none.fragments.size();
}

// The cheap test itself: stuffed bytes, restart markers and tables between
// scans are data; any other marker byte or a cluster of one value is not.
TEST(Fragments, EntropyLikeClusters) {
  struct Case {
    Bytes bytes;
    bool entropy;
  };
  Bytes stuffed(512, 0x3C);
  stuffed[10] = 0xFF, stuffed[11] = 0x00, stuffed[40] = 0xFF, stuffed[41] = 0xD3, stuffed[90] = 0xFF, stuffed[91] = 0xC4;
  Bytes marker = stuffed;
  marker[200] = 0xFF, marker[201] = 0x12;
  Bytes slack = stuffed;
  slack[100] = 0xFF, slack[101] = 0xD9, slack[300] = 0xFF, slack[301] = 0x12;  // after the end: not looked at
  const Case cases[] = {{stuffed, true}, {marker, false}, {slack, true}, {Bytes(4096, 0), false}, {Bytes(4096, 0x77), false}};
  for (const Case& c : cases) EXPECT_EQ(carving::fragments::EntropyLike(c.bytes.data(), c.bytes.size()), c.entropy);
}

TEST(Fragments, NotTheFormatOrNoValidator) {
  Disk d;
  d.bytes = GapBytes(Gap::kRandom, 64, 4);
  d.start = 4 * kCluster;
  for (const uint32_t id : {carving::kFinderPng, carving::kFinderZip}) {
    const Reassembly r = Reassemble(d, id);
    EXPECT_TRUE(r.fragments.empty());
    EXPECT_NE(r.note.find("not recognised"), std::string::npos) << r.note;
  }
  EXPECT_FALSE(carving::fragments::HasValidator(carving::kFinderGif));
  EXPECT_EQ(Reassemble(d, carving::kFinderGif).note, "no validator for this format");
}

}  // namespace

namespace {

// Mutation runs: the real files damaged in a fixed, repeatable way (bit
// flips, 32-bit words set to boundary values, cut short) and laid in two
// pieces. Each search only has to return within its budget, with pieces
// inside the disk, in disk order, not overlapping.
TEST(Fragments, DamagedFilesReturn) {
  if (!Made().missing.empty()) GTEST_SKIP() << Made().missing << " is not installed";
  std::mt19937 random(31);
  for (const Format& format : kFormats) {
    if (!Usable(format)) continue;
    for (int round = 0; round < 12; ++round) {
      SCOPED_TRACE(std::string(format.name) + " round " + std::to_string(round));
      Bytes file = format.file();
      const size_t header = std::min<size_t>(file.size(), 2048);
      switch (round % 3) {
        case 0:
          for (int i = 0; i < 8; ++i) file[random() % file.size()] ^= static_cast<uint8_t>(1u << (random() % 8));
          break;
        case 1:
          for (int i = 0; i < 4; ++i) {
            static constexpr uint32_t kValues[] = {0, 1, 0x7FFFFFFF, 0x80000000u, 0xFFFFFFFFu};
            const size_t at = random() % (header - 4);
            const uint32_t value = kValues[random() % 5];
            std::memcpy(file.data() + at, &value, 4);
          }
          break;
        default:
          file.resize(file.size() / 2 + random() % (file.size() / 2));
          break;
      }
      const Disk d = Lay(file, {4}, {GapBytes(Gap::kRandom, 3, round)}, 256);
      Limits limits;
      limits.clusterSize = kCluster;
      limits.maxWalks = 200;
      const Reassembly r = Reassemble(d, format.id, limits);
      EXPECT_LE(r.walks, limits.maxWalks + 1);
      EXPECT_LE(r.fragments.size(), limits.maxFragments);
      for (size_t i = 0; i < r.fragments.size(); ++i) {
        EXPECT_LE(r.fragments[i].offset + r.fragments[i].length, d.bytes.size());
        if (i) EXPECT_GE(r.fragments[i].offset, r.fragments[i - 1].offset + r.fragments[i - 1].length);
      }
    }
  }
}

}  // namespace

namespace {

// A cut copy of a file followed by a whole copy (a file saved twice, the
// first copy overwritten): the whole copy's bytes join the cut one cleanly
// but are the other copy's, at the same offset or further on.
TEST(Fragments, CutCopyIsNotFinishedFromAWholeCopy) {
  if (!Made().missing.empty()) GTEST_SKIP() << Made().missing << " is not installed";
  for (const Format& format : kFormats) {
    if (!Usable(format)) continue;
    SCOPED_TRACE(format.name);
    const Bytes& file = format.file();
    for (const uint64_t between : {0u, 2u, 9u}) {
      Disk d = Lay(Bytes(file.begin(), file.begin() + 5 * kCluster), {}, {}, 512);
      const uint64_t copy = d.start + (5 + between) * kCluster;
      std::memcpy(d.bytes.data() + copy, file.data(), file.size());
      Limits limits;
      limits.clusterSize = kCluster;
      const Reassembly r = Reassemble(d, format.id, limits);
      EXPECT_FALSE(r.clean) << "between " << between << ": " << r.fragments.size() << " pieces";
      Disk whole = d;
      whole.start = copy;
      EXPECT_TRUE(Reassemble(whole, format.id, limits).clean);
    }
  }
}

}  // namespace
