// The ext reader on images made by mke2fs -d (ext2 with 1 KiB blocks, ext3,
// ext4 with 128- and 256-byte inodes, inline data, hashed directories, a
// 5 GiB sparse file) with one file deleted by debugfs, on byte-level
// rewrites of them, on the damaged images of the e2fsprogs test suite, and
// its parsers on small buffers.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "engine/byte_order.h"
#include "tests/readers/scanned_volume.h"
#include "engine/content_output.h"
#include "engine/copy_report.h"
#include "engine/disk_controller.h"
#include "engine/node_store.h"
#include "engine/partition.h"
#include "readers/ext/ext_controller.h"
#include "readers/ext/ext_file_node.h"
#include "readers/ext/ondisk/block_map.h"
#include "readers/ext/ondisk/directory.h"
#include "readers/ext/ondisk/group_descriptor.h"
#include "readers/ext/ondisk/superblock.h"

namespace fs = std::filesystem;
using Bytes = zr::test::Bytes;

namespace {

const std::string kFixtures = ZR_FIXTURE_DIR;

using zr::test::ReadFile;
using Entry = zr::test::ListedEntry;

// A volume image scanned into a node store in a private folder.
class Scanned : public zr::test::ScannedVolume {
 public:
  enum Mode { kNormal, kDeep, kTurbo };
  explicit Scanned(Bytes image, uint32_t sectorSize = 512, Mode mode = kNormal)
      : ScannedVolume(std::move(image), sectorSize, {volume_kind::kExt}, Kind(mode)),
        ext(static_cast<CExtController*>(volume)) {}
  static zr::test::ScanKind Kind(Mode mode) {
    return mode == kDeep ? zr::test::ScanKind::Deep : mode == kTurbo ? zr::test::ScanKind::Turbo : zr::test::ScanKind::Normal;
  }
  CExtController* ext;
};

const char* const kImages[] = {"ext2.img", "ext3.img", "ext4.img", "ext4-i128.img", "ext4-inline.img"};
const std::string kVictim = "Root/gone/victim.bin";

class ExtImage : public ::testing::TestWithParam<const char*> {
 protected:
  Bytes Image() { return ReadFile(kFixtures + "/" + GetParam()); }
};

// --- real images ---

TEST_P(ExtImage, EveryLiveEntryIsListedWithItsSizeAndEveryFileIsByteIdentical) {
  Scanned scan(Image());
  ASSERT_NE(scan.ext, nullptr);
  ASSERT_EQ(scan.scanResult, 1);
  const fs::path content = kFixtures + "/ext-content";
  size_t expected = 0;
  for (const fs::directory_entry& item : fs::recursive_directory_iterator(content)) {
    const std::string path = "Root/" + item.path().lexically_relative(content).native();
    ++expected;
    if (path == kVictim) continue;
    // mke2fs 1.47.0 writes this sparse file short on inline_data volumes
    // (debugfs agrees with the size listed); its volume cannot vouch for it.
    if (path == "Root/islands.bin" && std::string(GetParam()) == "ext4-inline.img") continue;
    // debugfs rm on an inline folder zeroes the entry's inode number: that
    // deleted link is gone for good.
    if (path == "Root/gone-links/old-fast" && std::string(GetParam()) == "ext4-inline.img") {
      --expected;
      continue;
    }
    ASSERT_TRUE(scan.entries.count(path)) << path;
    const Entry& entry = scan.entries[path];
    EXPECT_EQ(entry.live, path.rfind("Root/gone-links/", 0) != 0) << path;
    EXPECT_EQ((entry.flags & NodeFlags::kSymlink) != 0, item.is_symlink()) << path;
    if (item.is_symlink()) {
      // Fast, slow and inline targets alike: the exact bytes, never followed.
      const std::string target = fs::read_symlink(item.path()).native();
      EXPECT_FALSE(entry.folder) << path;
      EXPECT_EQ(entry.size, target.size()) << path;
      const Bytes data = scan.Content(path);
      EXPECT_EQ(std::string(data.begin(), data.end()), target) << path;
      if (path == "Root/links/fast") {
        // Its attribute block counts in the inode's sectors: still a target in the inode.
        std::vector<uint8_t> inode;
        ASSERT_TRUE(scan.ext->ReadInodeBytes(entry.id, inode));
        EXPECT_NE(zr::le32(inode.data() + 0x1C), 0u) << "the fixture's link has no attribute block";
      }
      continue;
    }
    EXPECT_EQ(entry.folder, item.is_directory()) << path;
    if (item.is_directory()) continue;
    EXPECT_EQ(entry.size, item.file_size()) << path;
    int ok = 0;
    EXPECT_TRUE(scan.Content(path, &ok) == ReadFile(item.path())) << path;
    EXPECT_EQ(ok, 1) << path;
  }
  // lost+found, and on ext4.img the big sparse file, besides the content.
  ASSERT_TRUE(scan.entries.count("Root/lost+found"));
  const bool big = std::string(GetParam()) == "ext4.img";
  EXPECT_EQ(scan.entries.size(), expected + 1 + (big ? 1 : 0));
}

TEST_P(ExtImage, DeletedFileIsFoundByNameWithItsData) {
  Scanned scan(Image());
  ASSERT_NE(scan.ext, nullptr);
  ASSERT_TRUE(scan.entries.count(kVictim));
  const Entry& victim = scan.entries[kVictim];
  EXPECT_FALSE(victim.live);
  EXPECT_FALSE(victim.folder);
  // debugfs frees the blocks in the bitmap but leaves the inode's map alone.
  EXPECT_EQ(victim.size, 8192u + 5);
  EXPECT_TRUE(scan.Content(kVictim) == ReadFile(kFixtures + "/ext-content/gone/victim.bin"));
  auto node = scan.Node(kVictim);
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(static_cast<CExtFileNode*>(node.get())->CheckDataClusters(), 1);
  EXPECT_TRUE(scan.entries["Root/gone/keeper.txt"].live);
}

TEST_P(ExtImage, DeepScanListsFoldersAndDeletedEntriesOnly) {
  Scanned scan(Image(), 512, Scanned::kDeep);
  ASSERT_NE(scan.ext, nullptr);
  EXPECT_EQ(scan.scanResult, 1);
  EXPECT_TRUE(scan.entries.count(kVictim));
  EXPECT_TRUE(scan.entries.count("Root/docs/deep/deeper"));
  for (const auto& [path, entry] : scan.entries) EXPECT_TRUE(entry.folder || !entry.live) << path;
}

INSTANTIATE_TEST_SUITE_P(Ext, ExtImage, ::testing::ValuesIn(kImages));

TEST(ExtReader, FileBeyondFourGibibytesKeepsItsSizeAndItsLastBlock) {
  Scanned scan(ReadFile(kFixtures + "/ext4.img"));
  ASSERT_NE(scan.ext, nullptr);
  const uint64_t size = (uint64_t(5) << 30) + 27;
  ASSERT_EQ(scan.entries["Root/huge-sparse.bin"].size, size);
  auto node = scan.Node("Root/huge-sparse.bin");
  auto* ext = static_cast<CExtFileNode*>(node.get());
  ASSERT_EQ(ext->ReloadInode(), 1);
  ASSERT_EQ(ext->BuildMappings(), 1);
  Bytes block(scan.ext->blockSize);
  ASSERT_TRUE(ext->ReadFileBlock(block.data(), (uint64_t(5) << 30) / scan.ext->blockSize));
  EXPECT_EQ(std::string(block.begin(), block.begin() + 27), "end of a five-gigabyte file");
  ASSERT_TRUE(ext->ReadFileBlock(block.data(), 7));  // a hole
  EXPECT_EQ(block, Bytes(block.size(), 0));
}

TEST(ExtReader, VolumeOnA4096ByteSectorSourceReadsTheSame) {
  Scanned scan(ReadFile(kFixtures + "/ext2.img"), 4096);
  ASSERT_NE(scan.ext, nullptr);
  const std::string path = "Root/docs/deep/deeper/double-indirect.bin";
  ASSERT_TRUE(scan.entries.count(path));
  EXPECT_TRUE(scan.Content(path) == ReadFile(kFixtures + "/ext-content/docs/deep/deeper/double-indirect.bin"));
  EXPECT_TRUE(scan.entries.count(kVictim));
}

// Finds the directory entry carrying `name` in an image; null when absent.
uint8_t* EntryNamed(Bytes& image, const std::string& name) {
  for (size_t at = 8; at + name.size() <= image.size(); ++at)
    if (image[at - 2] == name.size() && std::memcmp(image.data() + at, name.data(), name.size()) == 0)
      return image.data() + at - 8;
  return nullptr;
}

TEST(ExtReader, DirectoryEntryNamingAnAncestorEndsTheWalk) {
  Bytes image = ReadFile(kFixtures + "/ext2.img");
  uint32_t docs = 0;
  {
    Scanned scan(image);
    docs = static_cast<uint32_t>(scan.entries["Root/docs"].id);
  }
  // Both a live entry and the deleted one name the folder above them.
  zr::put_le32(EntryNamed(image, "deeper"), docs);
  zr::put_le32(EntryNamed(image, "victim.bin"), 12);
  Scanned scan(image);
  EXPECT_EQ(scan.scanResult, 1);
  EXPECT_TRUE(scan.entries.count("Root/docs/deep/hundred-k.bin"));
  for (const auto& [path, entry] : scan.entries) EXPECT_LT(path.size(), 200u) << path;
}

TEST(ExtReader, TurboScanFindsTheEntriesOfAnUnreachableFolder) {
  Bytes image = ReadFile(kFixtures + "/ext2.img");
  // The entry naming docs/deep loses its inode: the walk cannot reach it.
  zr::put_le32(EntryNamed(image, "deep"), 0);
  {
    Scanned scan(image);
    EXPECT_FALSE(scan.entries.count("Root/docs/deep"));
  }
  Scanned scan(image, 512, Scanned::kTurbo);
  ASSERT_NE(scan.ext, nullptr);
  EXPECT_EQ(scan.scanResult, 1);
  std::string found;
  for (const auto& [path, entry] : scan.entries)
    if (path.ends_with("/hundred-k.bin") && path.starts_with("Lost Folders/")) found = path;
  ASSERT_FALSE(found.empty());
  EXPECT_FALSE(scan.entries[found].live);
  EXPECT_TRUE(scan.Content(found) == ReadFile(kFixtures + "/ext-content/docs/deep/hundred-k.bin"));
  EXPECT_TRUE(scan.entries.count("Root/docs/page.txt"));  // the walk's listing stays
}

TEST(ExtReader, HostileGeometryListsNothingAndDoesNotCrash) {
  const Bytes original = ReadFile(kFixtures + "/ext4.img");
  struct Case {
    const char* what;
    size_t offset;
    uint32_t value;
  };
  // Superblock fields (at byte 1024) and the first group descriptor (at 4096).
  const Case cases[] = {{"inode size 3", 1024 + 0x58, 3},     {"inode size 64 KiB", 1024 + 0x58, 65536 - 1},
                        {"log block size 9", 1024 + 0x18, 9},  {"inode table past the end", 4096 + 8, 0xFFFFFF00},
                        {"inode table 0", 4096 + 8, 0},        {"descriptor size 4096", 1024 + 0xFE, 4096}};
  for (const Case& c : cases) {
    Bytes image = original;
    if (c.offset == 1024 + 0x58 || c.offset == 1024 + 0xFE)
      zr::put_le16(image.data() + c.offset, static_cast<uint16_t>(c.value));
    else
      zr::put_le32(image.data() + c.offset, c.value);
    Scanned scan(image);
    if (!scan.ext) continue;  // refused by the probe
    EXPECT_EQ(scan.scanResult, 1) << c.what;
    EXPECT_FALSE(scan.entries.count("Root/docs")) << c.what;
  }
}

// --- parsers ---

Bytes DirectoryBlock(std::initializer_list<std::tuple<uint32_t, uint32_t, uint16_t, const char*>> entries) {
  Bytes block(1024, 0);
  for (const auto& [at, inode, recordLength, name] : entries) {
    zr::put_le32(block.data() + at, inode);
    zr::put_le16(block.data() + at + 4, recordLength);
    block[at + 6] = static_cast<uint8_t>(std::strlen(name));
    block[at + 7] = 1;
    std::memcpy(block.data() + at + 8, name, std::strlen(name));
  }
  return block;
}

std::string Describe(const Bytes& block, const std::vector<ExtDirectoryEntry>& entries) {
  std::string text;
  for (const ExtDirectoryEntry& e : entries)
    text += std::string(e.Name(block)) + (e.deleted ? "-" : "+") + std::to_string(e.inode) + " ";
  return text;
}

TEST(ExtDirectoryBlock, LiveChainDeletedSlackAndBrokenChains) {
  struct Case {
    const char* what;
    Bytes block;
    bool skipFirstSlack;
    const char* expected;
  };
  const Case cases[] = {
      {"deleted entry in the slack of ..", DirectoryBlock({{0, 2, 12, "."}, {12, 2, 1012, ".."}, {24, 30, 20, "old.txt"}}),
       false, ".+2 ..+2 old.txt-30 "},
      {"hashed directory root: no slack search", DirectoryBlock({{0, 2, 12, "."}, {12, 2, 1012, ".."}, {24, 30, 20, "old.txt"}}),
       true, ".+2 ..+2 "},
      {"two deleted entries back to back", DirectoryBlock({{0, 11, 1024, "a"}, {12, 31, 16, "bb"}, {28, 32, 996, "ccc"}}),
       false, "a+11 bb-31 ccc-32 "},
      {"record length 0 breaks the chain; the rest is searched",
       DirectoryBlock({{0, 11, 12, "a"}, {12, 12, 0, "b"}, {24, 13, 1000, "c"}}), false, "a+11 c-13 "},
      {"record length past the block", DirectoryBlock({{0, 11, 2000, "a"}}), false, ""},
      {"inode above the count", DirectoryBlock({{0, 11, 12, "a"}, {12, 5000, 1012, "b"}}), false, "a+11 "},
      {"name with a slash is no deleted entry", DirectoryBlock({{0, 11, 1024, "a"}, {12, 31, 16, "b/"}}), false, "a+11 "},
  };
  for (const Case& c : cases) {
    std::vector<ExtDirectoryEntry> entries;
    ParseExtDirectoryBlock(c.block, 4096, c.skipFirstSlack, entries);
    EXPECT_EQ(Describe(c.block, entries), c.expected) << c.what;
  }
}

TEST(ExtDirectoryBlock, IndexNodeIsRecognised) {
  Bytes node(4096, 0);
  zr::put_le16(node.data() + 4, 4096);
  zr::put_le16(node.data() + 8, 511);  // limit
  zr::put_le16(node.data() + 10, 3);   // count
  EXPECT_TRUE(IsExtIndexNodeBlock(node));
  node[6] = 4;  // a named record: an emptied leaf, not an index node
  EXPECT_FALSE(IsExtIndexNodeBlock(node));
}

TEST(ExtBlockMap, NumbersBecomeMappingsWithHoles) {
  Bytes numbers(5 * 4);
  const uint32_t values[] = {100, 101, 102, 0, 7};
  for (int i = 0; i < 5; ++i) zr::put_le32(numbers.data() + 4 * i, values[i]);
  std::vector<ExtMapping> out;
  AppendBlockNumbers(numbers, 12, 1000, out);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].logical, 12u);
  EXPECT_EQ(out[0].physical, 100u);
  EXPECT_EQ(out[0].count, 3u);
  EXPECT_EQ(out[1].logical, 16u);  // after the hole, not closing the list
  EXPECT_EQ(out[1].physical, 7u);
  out.clear();
  AppendBlockNumbers(numbers, 0, 101, out);  // 101 and 102 lie beyond the volume
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].count, 1u);
}

TEST(ExtBlockMap, ExtentNodes) {
  Bytes node(60, 0);
  auto header = [&](uint16_t entries, uint16_t maximum, uint16_t depth) {
    zr::put_le16(node.data(), kExtExtentMagic);
    zr::put_le16(node.data() + 2, entries);
    zr::put_le16(node.data() + 4, maximum);
    zr::put_le16(node.data() + 6, depth);
  };
  // A leaf: 8 written blocks at 0x1_0000_0010, then 5 unwritten at 50.
  header(2, 4, 0);
  zr::put_le32(node.data() + 12, 0);
  zr::put_le16(node.data() + 16, 8);
  zr::put_le16(node.data() + 18, 1);
  zr::put_le32(node.data() + 20, 0x10);
  zr::put_le32(node.data() + 24, 8);
  zr::put_le16(node.data() + 28, 32768 + 5);
  zr::put_le32(node.data() + 32, 50);
  ExtExtentNode parsed;
  ASSERT_TRUE(ParseExtExtentNode(node, parsed));
  ASSERT_EQ(parsed.leaves.size(), 2u);
  EXPECT_EQ(parsed.leaves[0].physical, 0x100000010u);
  EXPECT_FALSE(parsed.leaves[0].unwritten);
  EXPECT_EQ(parsed.leaves[1].count, 5u);
  EXPECT_TRUE(parsed.leaves[1].unwritten);
  header(5, 4, 0);  // more entries than the maximum
  EXPECT_FALSE(ParseExtExtentNode(node, parsed));
  header(1, 4, 6);  // deeper than any real tree
  EXPECT_FALSE(ParseExtExtentNode(node, parsed));
  header(5, 5, 0);  // more entries than the span holds
  EXPECT_FALSE(ParseExtExtentNode(std::span(node).first(60), parsed));
}

// What makes a superblock a volume's: the geometry, not the free counts,
// which the kernel writes back lazily and a crash leaves stale.
TEST(ExtSuperblockCheck, GeometryDecidesNotTheFreeCounts) {
  ExtSuperblock sound;
  sound.inodeCount = 2048;
  sound.blockCount = 8192;
  sound.blocksPerGroup = 8192;
  sound.inodesPerGroup = 2048;
  sound.firstInode = 11;
  sound.inodeSize = 256;
  sound.revision = 1;
  const struct {
    const char* what;
    void (*damage)(ExtSuperblock&);
    bool plausible;
  } cases[] = {
      {"sound", [](ExtSuperblock&) {}, true},
      {"more free inodes than inodes", [](ExtSuperblock& sb) { sb.freeInodes = 4073; }, true},
      {"free blocks with a high word", [](ExtSuperblock& sb) { sb.freeBlocks = uint64_t(1) << 32; }, true},
      {"revision 0 without size fields", [](ExtSuperblock& sb) { sb.revision = 0, sb.inodeSize = 0, sb.firstInode = 0; }, true},
      {"no inode size", [](ExtSuperblock& sb) { sb.inodeSize = 0; }, false},
      {"inode size not a power of two", [](ExtSuperblock& sb) { sb.inodeSize = 200; }, false},
      {"inode larger than a block", [](ExtSuperblock& sb) { sb.inodeSize = 2048; }, false},
      {"no first inode", [](ExtSuperblock& sb) { sb.firstInode = 0; }, false},
      {"inode count not whole groups", [](ExtSuperblock& sb) { sb.inodeCount = 2049; }, false},
      {"no blocks", [](ExtSuperblock& sb) { sb.blockCount = 0; }, false},
  };
  for (const auto& c : cases) {
    ExtSuperblock sb = sound;
    c.damage(sb);
    EXPECT_EQ(PlausibleExtSuperblock(sb), c.plausible) << c.what;
  }
}

TEST(ExtGroups, BackupSuperblockGroups) {
  for (uint64_t g : {0, 1, 3, 5, 7, 9, 25, 27, 49, 125, 343}) EXPECT_TRUE(ExtGroupHasSuperblock(g, true)) << g;
  for (uint64_t g : {2, 4, 6, 8, 10, 15, 21, 35}) EXPECT_FALSE(ExtGroupHasSuperblock(g, true)) << g;
  EXPECT_TRUE(ExtGroupHasSuperblock(4, false));
}

// --- damaged volumes ---

// A corpus image through its decompressor, up to `limit` bytes.
Bytes Decompressed(const char* tool, const fs::path& file, size_t limit) {
  Bytes image;
  FILE* pipe = popen((std::string(tool) + " -dc '" + file.native() + "'").c_str(), "r");
  if (!pipe) return image;
  char chunk[65536];
  for (size_t got = 0; image.size() < limit && (got = fread(chunk, 1, sizeof chunk, pipe)) > 0;)
    image.insert(image.end(), chunk, chunk + got);
  pclose(pipe);
  return image;
}

// Volumes whose free counts are damaged (more free inodes than inodes; a
// high word in the free block count) and a revision 0 volume are read.
TEST(ExtDamaged, StaleFreeCountsAndRevisionZeroAreRead) {
  const fs::path corpus = fs::path(ZR_CORPUS_DIR) / "ext-damaged";
  if (!fs::is_directory(corpus)) GTEST_SKIP() << "no corpus at " << corpus;
  const struct {
    const char* image;
    const char* path;
  } cases[] = {{"f_uninit_inode_past_unused.img.gz", "Root/foo"},
               {"f_readonly_fsck.img.gz", "Root/lost+found"},
               {"f_lpffile.img.gz", "Root/lost+found"}};
  for (const auto& c : cases) {
    const Bytes image = Decompressed("gzip", corpus / c.image, size_t(256) << 20);
    Scanned scan(image);
    ASSERT_NE(scan.ext, nullptr) << c.image;
    EXPECT_EQ(scan.entries.count(c.path), 1u) << c.image;
  }
}

// The images of the e2fsprogs test suite, each damaged in its own way.
TEST(ExtDamaged, EveryImageScansAndSavesWithinBounds) {
  const fs::path corpus = fs::path(ZR_CORPUS_DIR) / "ext-damaged";
  if (!fs::is_directory(corpus)) GTEST_SKIP() << "no corpus at " << corpus;
  constexpr size_t kMaxImage = size_t(256) << 20;
  constexpr uint64_t kMaxOutput = uint64_t(64) << 20;
  size_t scanned = 0;
  for (const fs::directory_entry& item : fs::directory_iterator(corpus)) {
    const std::string name = item.path().filename();
    const char* tool = name.ends_with(".gz") ? "gzip" : name.ends_with(".bz2") ? "bzip2" : nullptr;
    if (!tool) continue;
    const Bytes image = Decompressed(tool, item.path(), kMaxImage);
    if (image.size() < 2048) continue;
    const auto start = std::chrono::steady_clock::now();
    for (Scanned::Mode mode : {Scanned::kTurbo, Scanned::kDeep}) {
      Scanned scan(image, 512, mode);
      if (!scan.ext) break;
      ++scanned;
      EXPECT_EQ(scan.scanResult, 1) << name;
      if (mode == Scanned::kDeep) break;
      for (const auto& [path, entry] : scan.entries) {
        if (entry.folder) continue;
        std::unique_ptr<CFileNode> node = scan.disk.store->GetfileInfo(entry.index);
        // Counted, not kept: a damaged size may describe a sparse file of
        // terabytes, which the output refuses beyond the cap.
        uint64_t written = 0;
        CallbackOutput out([&](const uint8_t*, size_t count) -> uint32_t {
          written += count;
          return written > kMaxOutput ? 112 : 0;
        });
        CopyReport report;
        node->Copy(out, report);
        EXPECT_LE(written, std::max<uint64_t>(kMaxOutput + (1 << 20), node->size)) << name << ": " << path;
      }
    }
    const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(seconds, 20.0) << name;
  }
  EXPECT_GT(scanned, 100u);
}

}  // namespace
