// The UFS reader on images made by makefs -t ffs (UFS1 and UFS2, each in
// both byte orders), on byte-level rewrites of them (a deleted entry, an
// unreachable folder, random damage), and its parsers on small buffers.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "engine/byte_order.h"
#include "tests/readers/scanned_volume.h"
#include "engine/content_output.h"
#include "engine/copy_report.h"
#include "engine/disk_controller.h"
#include "engine/node_store.h"
#include "engine/partition.h"
#include "readers/ufs/ondisk/directory.h"
#include "readers/ufs/ondisk/superblock.h"
#include "readers/ufs/ufs_controller.h"

namespace fs = std::filesystem;
using Bytes = zr::test::Bytes;
using zr::UfsByteOrder;

namespace {

const std::string kFixtures = ZR_FIXTURE_DIR;
const std::string kContent = kFixtures + "/ufs-content";

using zr::test::ReadFile;
using Entry = zr::test::ListedEntry;

// A volume image scanned into a node store in a private folder.
class Scanned : public zr::test::ScannedVolume {
 public:
  enum Mode { kNormal, kDeep, kTurbo };
  explicit Scanned(Bytes image, Mode mode = kNormal, uint32_t sectorSize = 512)
      : ScannedVolume(std::move(image), sectorSize, {volume_kind::kUfs, volume_kind::kUfsSwapped}, Kind(mode)),
        ufs(static_cast<CUfsController*>(volume)) {}
  static zr::test::ScanKind Kind(Mode mode) {
    return mode == kDeep ? zr::test::ScanKind::Deep : mode == kTurbo ? zr::test::ScanKind::Turbo : zr::test::ScanKind::Normal;
  }
  CUfsController* ufs;
};

struct ImageCase {
  const char* file;
  uint16_t version;
  bool bigEndian;
};
const ImageCase kImages[] = {
    {"ufs1.img", 1, false}, {"ufs1-be.img", 1, true}, {"ufs2.img", 2, false}, {"ufs2-be.img", 2, true}};

class UfsImage : public ::testing::TestWithParam<ImageCase> {
 protected:
  Bytes Image() { return ReadFile(kFixtures + "/" + GetParam().file); }
};

// The directory entry named `name` in an image: its offset, or 0. Entries
// are 4-byte aligned; the name length is at 7 on the 4.4BSD format.
size_t EntryNamed(const Bytes& image, const std::string& name) {
  for (size_t at = 0; at + 8 + name.size() < image.size(); at += 4)
    if (image[at + 7] == name.size() && std::memcmp(image.data() + at + 8, name.data(), name.size()) == 0 &&
        image[at + 8 + name.size()] == 0)
      return at;
  return 0;
}

// Deletes an entry as the kernel does: its record joins the one before it.
void DeleteEntry(Bytes& image, const std::string& name, UfsByteOrder order) {
  const size_t at = EntryNamed(image, name);
  ASSERT_NE(at, 0u) << name;
  const size_t chunk = at / kUfsDirectoryChunk * kUfsDirectoryChunk;
  ASSERT_NE(at, chunk) << "first entry of its chunk";
  auto length = [&](size_t p) { return zr::UfsRead16(image, p + 4, order); };
  size_t before = chunk;
  while (before + length(before) < at) before += length(before);
  ASSERT_EQ(before + length(before), at);
  const uint16_t joined = static_cast<uint16_t>(length(before) + length(at));
  if (order == UfsByteOrder::Swapped) zr::put_be16(image.data() + before + 4, joined);
  else zr::put_le16(image.data() + before + 4, joined);
}

void PutInode(Bytes& image, size_t entry, uint32_t inode, bool bigEndian) {
  if (bigEndian) zr::put_be32(image.data() + entry, inode);
  else zr::put_le32(image.data() + entry, inode);
}

// --- real images ---

TEST_P(UfsImage, EveryEntryIsListedWithSizeAndTimeAndEveryFileIsByteIdentical) {
  Scanned scan(Image());
  ASSERT_NE(scan.ufs, nullptr);
  ASSERT_EQ(scan.scanResult, 1);
  EXPECT_EQ(scan.ufs->formatVersion, GetParam().version);
  EXPECT_EQ(scan.ufs->VolumeKind, GetParam().bigEndian ? volume_kind::kUfsSwapped : volume_kind::kUfs);
  size_t expected = 0;
  for (const fs::directory_entry& item : fs::recursive_directory_iterator(kContent)) {
    const std::string path = "Root/" + item.path().lexically_relative(kContent).native();
    ++expected;
    ASSERT_TRUE(scan.entries.count(path)) << path;
    const Entry& entry = scan.entries[path];
    struct stat st {};
    ASSERT_EQ(lstat(item.path().c_str(), &st), 0);
    EXPECT_TRUE(entry.live) << path;
    EXPECT_EQ(entry.modificationTime, static_cast<uint32_t>(st.st_mtime)) << path;
    EXPECT_EQ(entry.folder, item.is_directory() && !item.is_symlink()) << path;
    EXPECT_EQ((entry.flags & NodeFlags::kSymlink) != 0, item.is_symlink()) << path;
    if (entry.folder) continue;
    EXPECT_EQ(entry.size, static_cast<uint64_t>(st.st_size)) << path;
    int ok = 0;
    const Bytes data = scan.Content(path, &ok);
    // Targets in the inode and in blocks alike: the exact bytes.
    if (item.is_symlink()) EXPECT_EQ(std::string(data.begin(), data.end()), fs::read_symlink(item.path()).native());
    else EXPECT_TRUE(data == ReadFile(item.path())) << path;
    EXPECT_EQ(ok, 1) << path;
  }
  EXPECT_EQ(scan.entries.size(), expected);
}

TEST_P(UfsImage, DeletedEntryIsFoundInSlackWithItsData) {
  Bytes image = Image();
  DeleteEntry(image, "victim.bin", GetParam().bigEndian ? UfsByteOrder::Swapped : UfsByteOrder::Native);
  Scanned scan(image);
  ASSERT_NE(scan.ufs, nullptr);
  const std::string victim = "Root/gone/victim.bin";
  ASSERT_TRUE(scan.entries.count(victim));
  EXPECT_FALSE(scan.entries[victim].live);
  EXPECT_EQ(scan.entries[victim].size, 9000u);
  EXPECT_TRUE(scan.Content(victim) == ReadFile(kContent + "/gone/victim.bin"));
  EXPECT_TRUE(scan.entries["Root/gone/keeper.txt"].live);

  Scanned deep(image, Scanned::kDeep);
  EXPECT_EQ(deep.scanResult, 1);
  EXPECT_TRUE(deep.entries.count(victim));
  EXPECT_TRUE(deep.entries.count("Root/docs/deep"));
  for (const auto& [path, entry] : deep.entries) EXPECT_TRUE(entry.folder || !entry.live) << path;
}

TEST_P(UfsImage, TurboScanFindsTheEntriesOfAnUnreachableFolder) {
  Bytes image = Image();
  PutInode(image, EntryNamed(image, "deep"), 0, GetParam().bigEndian);
  {
    Scanned scan(image);
    ASSERT_NE(scan.ufs, nullptr);
    EXPECT_FALSE(scan.entries.count("Root/docs/deep/indirect.bin"));
  }
  Scanned scan(image, Scanned::kTurbo);
  EXPECT_EQ(scan.scanResult, 1);
  std::string found;
  for (const auto& [path, entry] : scan.entries)
    if (path.ends_with("/indirect.bin")) found = path;
  ASSERT_FALSE(found.empty());
  EXPECT_TRUE(scan.Content(found) == ReadFile(kContent + "/docs/deep/indirect.bin"));
  EXPECT_TRUE(scan.entries.count("Root/docs/page.txt"));
}

TEST_P(UfsImage, SourceWith4096ByteSectorsReadsTheSame) {
  Scanned scan(Image(), Scanned::kNormal, 4096);
  ASSERT_NE(scan.ufs, nullptr);
  const std::string path = "Root/docs/deep/indirect.bin";
  EXPECT_TRUE(scan.Content(path) == ReadFile(kContent + "/docs/deep/indirect.bin"));
}

INSTANTIATE_TEST_SUITE_P(Ufs, UfsImage, ::testing::ValuesIn(kImages),
                         [](const auto& info) { return std::to_string(info.index); });

TEST(UfsReader, ByteSwappedVolumeHasTheGeometryOfItsNativeTwin) {
  for (const char* pair : {"ufs1", "ufs2"}) {
    Scanned native(ReadFile(kFixtures + "/" + pair + ".img"));
    Scanned swapped(ReadFile(kFixtures + "/" + pair + "-be.img"));
    ASSERT_NE(native.ufs, nullptr);
    ASSERT_NE(swapped.ufs, nullptr);
    EXPECT_EQ(native.ufs->blockSize, swapped.ufs->blockSize) << pair;
    EXPECT_EQ(native.ufs->addressUnitSize, swapped.ufs->addressUnitSize) << pair;
    EXPECT_EQ(native.ufs->inodesCount, swapped.ufs->inodesCount) << pair;
    EXPECT_EQ(native.ufs->blocksCount, swapped.ufs->blocksCount) << pair;
    EXPECT_EQ(native.ufs->GroupDataStart(1), swapped.ufs->GroupDataStart(1)) << pair;
  }
}

// --- parsers ---

TEST(UfsGeometry, GroupStartsRotateOnUfs1Only) {
  zr::UfsSuperblock sb;
  sb.fragmentsPerGroup = 1000;
  sb.groupOffset = 16;
  sb.groupMask = 0xFFFFFFF0;  // rotation over 16 groups
  struct Case {
    uint16_t version;
    uint64_t group;
    uint64_t start;
  };
  for (const Case c : {Case{1, 0, 0}, Case{1, 3, 3048}, Case{1, 17, 17016}, Case{2, 3, 3000}}) {
    sb.version = c.version;
    EXPECT_EQ(sb.GroupStart(c.group), c.start) << c.version << "/" << c.group;
  }
  sb.groupMask = 0xFFFFFFFF;  // as newfs and makefs write today
  sb.version = 1;
  EXPECT_EQ(sb.GroupStart(5), 5000u);
}

TEST(UfsGeometry, SuperblockInEitherByteOrderAndImplausibleOnes) {
  Bytes native(zr::kUfsSuperblockBytes, 0), swapped(zr::kUfsSuperblockBytes, 0);
  const std::pair<size_t, uint32_t> fields[] = {{8, 16},    {12, 24},   {16, 32},  {20, 288},         {44, 4},
                                                {48, 8192}, {52, 1024}, {184, 2048}, {188, 4000}, {1372, 0x00011954}};
  for (const auto& [at, value] : fields) {
    zr::put_le32(native.data() + at, value);
    zr::put_be32(swapped.data() + at, value);
  }
  zr::UfsSuperblock a, b;
  ASSERT_TRUE(zr::ParseUfsSuperblock(native, a));
  ASSERT_TRUE(zr::ParseUfsSuperblock(swapped, b));
  EXPECT_EQ(a.order, UfsByteOrder::Native);
  EXPECT_EQ(b.order, UfsByteOrder::Swapped);
  EXPECT_TRUE(zr::PlausibleUfsSuperblock(a));
  EXPECT_EQ(a.fragmentsPerGroup, b.fragmentsPerGroup);
  EXPECT_EQ(a.inodeFragment, b.inodeFragment);
  EXPECT_TRUE(a.oldDirectoryFormat);  // inode format 0: before 4.4BSD
  struct Case {
    const char* what;
    void (*damage)(zr::UfsSuperblock&);
  };
  const Case cases[] = {
      {"fragment larger than block", [](zr::UfsSuperblock& s) { s.fragmentSize = 16384; }},
      {"16 fragments a block", [](zr::UfsSuperblock& s) { s.fragmentSize = 512; }},
      {"block size not a power of two", [](zr::UfsSuperblock& s) { s.blockSize = 12288; }},
      {"inodes overrun the data", [](zr::UfsSuperblock& s) { s.inodesPerGroup = 4096; }},
      {"data start past the group", [](zr::UfsSuperblock& s) { s.dataFragment = 5000; }},
      {"no groups", [](zr::UfsSuperblock& s) { s.groups = 0; }},
  };
  for (const Case& c : cases) {
    zr::UfsSuperblock damaged = a;
    c.damage(damaged);
    EXPECT_FALSE(zr::PlausibleUfsSuperblock(damaged)) << c.what;
  }
}

struct Record {
  uint32_t at, inode, recordLength;
  const char* name;
};

Bytes Chunk(std::initializer_list<Record> records, const UfsDirectoryFormat& f) {
  Bytes chunk(kUfsDirectoryChunk, 0);
  const bool be = f.order == UfsByteOrder::Swapped;
  for (const Record& r : records) {
    const uint8_t length = static_cast<uint8_t>(std::strlen(r.name));
    be ? zr::put_be32(chunk.data() + r.at, r.inode) : zr::put_le32(chunk.data() + r.at, r.inode);
    be ? zr::put_be16(chunk.data() + r.at + 4, static_cast<uint16_t>(r.recordLength))
       : zr::put_le16(chunk.data() + r.at + 4, static_cast<uint16_t>(r.recordLength));
    if (f.oldFormat) {
      be ? zr::put_be16(chunk.data() + r.at + 6, length) : zr::put_le16(chunk.data() + r.at + 6, length);
    } else {
      chunk[r.at + 6] = 8;
      chunk[r.at + 7] = length;
    }
    std::memcpy(chunk.data() + r.at + 8, r.name, length);
  }
  return chunk;
}

std::string Describe(const Bytes& block, const std::vector<ExtDirectoryEntry>& entries) {
  std::string text;
  for (const ExtDirectoryEntry& e : entries)
    text += std::string(e.Name(block)) + (e.deleted ? "-" : "+") + std::to_string(e.inode) + " ";
  return text;
}

TEST(UfsDirectoryBlock, LiveChainDeletedSlackAndDamage) {
  struct Case {
    const char* what;
    std::initializer_list<Record> records;
    const char* expected;
  };
  // "." and ".." are the parser's to list (the walk drops them). "gone"
  // (inode 9) was merged into "b"'s record; "x" opens a chunk whose
  // first record was emptied; a broken chain has its rest searched.
  const Case cases[] = {
      {"chain", {{0, 2, 12, "."}, {12, 2, 12, ".."}, {24, 5, 488, "a"}}, ".+2 ..+2 a+5 "},
      {"deleted in slack", {{0, 2, 12, "."}, {12, 7, 500, "b"}, {28, 9, 484, "gone"}}, ".+2 b+7 gone-9 "},
      {"emptied first record", {{0, 0, 16, "x"}, {16, 4, 496, "c"}}, "c+4 "},
      {"broken record length", {{0, 3, 12, "d"}, {12, 4, 7, "e"}, {32, 6, 480, "f"}}, "d+3 f-6 "},
      {"inode beyond the count", {{0, 3, 12, "d"}, {12, 99999, 500, "big"}}, "d+3 "},
  };
  for (bool old : {false, true}) {
    for (UfsByteOrder order : {UfsByteOrder::Native, UfsByteOrder::Swapped}) {
      const UfsDirectoryFormat f{order, old, 1000};
      for (const Case& c : cases) {
        const Bytes chunk = Chunk(c.records, f);
        std::vector<ExtDirectoryEntry> out;
        ParseUfsDirectoryBlock(chunk, f, out);
        EXPECT_EQ(Describe(chunk, out), c.expected) << c.what << (old ? " old" : "") << (order == UfsByteOrder::Swapped ? " be" : "");
      }
    }
  }
}

TEST(UfsDirectoryBlock, CarvedBlockMustHoldWholeChainsOrZeros) {
  const UfsDirectoryFormat f{UfsByteOrder::Native, false, 1000};
  Bytes block = Chunk({{0, 40, 12, "."}, {12, 2, 500, ".."}}, f);
  block.resize(4 * kUfsDirectoryChunk, 0);  // the rest of the fragment unused
  uint64_t self = 0;
  EXPECT_TRUE(HoldsUfsDirectoryChain(block, f, self));
  EXPECT_EQ(self, 40u);
  block[kUfsDirectoryChunk + 100] = 1;  // loose bytes in a chunk
  EXPECT_FALSE(HoldsUfsDirectoryChain(block, f, self));
  EXPECT_FALSE(HoldsUfsDirectoryChain(Bytes(2048, 0), f, self));
}

// --- damaged volumes ---

// A few hundred rounds of random byte changes in the metadata of a small
// image (superblock, group header, inodes and the first directory blocks):
// each is scanned (Turbo Scan, which walks too) and every file saved.
TEST(UfsDamaged, RandomByteChangesScanAndSaveWithinBounds) {
  for (const char* file : {"ufs1.img", "ufs2-be.img"}) {
    const Bytes original = ReadFile(kFixtures + "/" + file);
    ASSERT_FALSE(original.empty());
    Scanned sound(original);
    ASSERT_NE(sound.ufs, nullptr);
    // Metadata of group 0 and the directories written just after it.
    const size_t from = 8192;
    const size_t to = std::min<size_t>(original.size(), sound.ufs->GroupDataStart(0) * sound.ufs->addressUnitSize + 65536);
    std::mt19937 random(15015);
    constexpr uint64_t kMaxOutput = uint64_t(16) << 20;
    const auto start = std::chrono::steady_clock::now();
    for (int round = 0; round < 150; ++round) {
      Bytes image = original;
      const int changes = 1 + static_cast<int>(random() % 24);
      for (int i = 0; i < changes; ++i) image[from + random() % (to - from)] = static_cast<uint8_t>(random());
      Scanned scan(image, round % 3 == 0 ? Scanned::kTurbo : Scanned::kNormal);
      if (!scan.ufs) continue;
      EXPECT_EQ(scan.scanResult, 1) << file << " round " << round;
      for (const auto& [path, entry] : scan.entries) {
        if (entry.folder) continue;
        std::unique_ptr<CFileNode> node = scan.disk.store->GetfileInfo(entry.index);
        uint64_t written = 0;
        CallbackOutput out([&](const uint8_t*, size_t count) -> uint32_t {
          written += count;
          return written > kMaxOutput ? 112 : 0;
        });
        CopyReport report;
        node->Copy(out, report);
        EXPECT_LE(written, kMaxOutput + (1 << 20)) << file << " round " << round << ": " << path;
      }
    }
    const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(seconds, 120.0) << file;
  }
}

}  // namespace
