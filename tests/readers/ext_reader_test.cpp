// The ext reader on images made by mke2fs -d (ext2 with 1 KiB blocks, ext3,
// ext4 with 128- and 256-byte inodes, inline data, hashed directories, a
// 5 GiB sparse file) with one file deleted by debugfs, on byte-level
// rewrites of them, on the damaged images of the e2fsprogs test suite, and
// its parsers on small buffers.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "engine/byte_order.h"
#include "tests/readers/scanned_volume.h"
#include "engine/content_output.h"
#include "engine/copy_report.h"
#include "engine/disk_controller.h"
#include "engine/message_sink.h"
#include "engine/node_store.h"
#include "engine/partition.h"
#include "readers/ext/ext_controller.h"
#include "readers/ext/ext_file_node.h"
#include "readers/ext/ondisk/block_map.h"
#include "readers/ext/ondisk/directory.h"
#include "readers/ext/ondisk/group_descriptor.h"
#include "readers/ext/ondisk/superblock.h"
#include "platform/sector_device.h"
#include "platform/win32_error.h"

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
  // With the log lines of the scan sent to `sink`.
  Scanned(std::unique_ptr<zr::SectorDevice> device, MessageSink* sink, Mode mode = kNormal)
      : ScannedVolume(std::move(device), 512, {volume_kind::kExt}, Kind(mode), zr::test::MountFirst::No, sink),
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
  EXPECT_EQ(node->GetCondition(node->id), 1);
  EXPECT_TRUE(scan.entries["Root/gone/keeper.txt"].live);
}

// The deep scan is the live tree and what the search adds to it: nothing
// of the normal listing goes missing.
TEST_P(ExtImage, DeepScanListsTheLiveTreeAndTheDeletedEntries) {
  Scanned normal(Image());
  Scanned scan(Image(), 512, Scanned::kDeep);
  ASSERT_NE(scan.ext, nullptr);
  EXPECT_EQ(scan.scanResult, 1);
  EXPECT_TRUE(scan.entries.count(kVictim));
  EXPECT_FALSE(scan.entries[kVictim].live);
  for (const auto& [path, entry] : normal.entries) {
    ASSERT_TRUE(scan.entries.count(path)) << path;
    EXPECT_EQ(scan.entries[path].live, entry.live) << path;
  }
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
  uint64_t deep = 0;
  std::set<uint64_t> below;  // the inodes of docs/deep and all it holds
  {
    Scanned clean(image);
    deep = clean.entries["Root/docs/deep"].id;
    for (const auto& [path, entry] : clean.entries)
      if (entry.live && (path == "Root/docs/deep" || path.starts_with("Root/docs/deep/"))) below.insert(entry.id);
  }
  // The entry naming docs/deep loses its inode, and its group's counts of
  // folders and of free inodes forget it and all below it: the walk cannot
  // reach them, nor miss them.
  zr::put_le32(EntryNamed(image, "deep"), 0);
  uint8_t* descriptor = image.data() + 2048 + (deep - 1) / 2048 * 32;
  zr::put_le16(descriptor + 0x10, static_cast<uint16_t>(zr::le16(descriptor + 0x10) - 2));
  zr::put_le16(descriptor + 0x0E, static_cast<uint16_t>(zr::le16(descriptor + 0x0E) + below.size()));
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

// --- damage said and read past ---

// The error lines of a scan, as the command line prints them: what, two
// spaces, the description.
struct ErrorLines : MessageSink {
  std::vector<std::string> whats, lines;
  void LogLine(const ProcessLogEntry& e) override {
    if (e.icon != kLogError) return;
    whats.push_back(e.processName);
    lines.push_back(e.processName + "  " + e.description);
  }
  bool Said(const std::string& what) const { return std::find(whats.begin(), whats.end(), what) != whats.end(); }
  std::string All() const {
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
  }
};

// Runs `zarorura-cli WORDS IMAGE REST` over a copy of `image` through the
// shell (REST may redirect); its output in `out`, its exit status returned.
int CliOnImage(const Bytes& image, const std::string& words, const std::string& rest, std::string& out) {
  std::string path = ::testing::TempDir() + "/ext-cli-XXXXXX";
  const int fd = mkstemp(path.data());
  if (fd < 0) return -1;
  const bool written = write(fd, image.data(), image.size()) == static_cast<ssize_t>(image.size());
  close(fd);
  out.clear();
  FILE* pipe =
      written ? popen((std::string(ZR_CLI) + " " + words + " '" + path + "' " + rest).c_str(), "r") : nullptr;
  int status = -1;
  if (pipe) {
    char chunk[65536];
    for (size_t got = 0; (got = fread(chunk, 1, sizeof chunk, pipe)) > 0;) out.append(chunk, got);
    const int raw = pclose(pipe);
    status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  }
  unlink(path.c_str());
  return status;
}

// The command line's `list --json` of an image: its exit status, and its
// standard output in `out`.
int ListThroughCli(const Bytes& image, std::string& out) {
  return CliOnImage(image, "list", "--volume 0 --json 2>/dev/null", out);
}

// The volume block holding file block `logical` of a listed entry ("Root": the root folder).
uint64_t VolumeBlockOf(Scanned& scan, const std::string& path, uint64_t logical) {
  std::unique_ptr<CExtFileNode> ext = scan.ext->ReadInode(path == "Root" ? 2 : scan.Id(path));
  if (!ext || ext->BuildMappings() != 1) return 0;
  for (const ExtMapping& m : ext->mappings)
    if (logical >= m.logical && logical - m.logical < m.count) return m.physical + (logical - m.logical);
  return 0;
}

uint64_t InodeByte(Scanned& scan, const std::string& path) {
  uint64_t byte = 0;
  EXPECT_TRUE(scan.ext->InodeByteOffset(scan.Id(path), byte)) << path;
  return byte;
}

// The distinct inodes of a sound scan's live entries: what the group
// descriptors of a sound volume count in use past the reserved ones.
uint64_t LiveInodes(Scanned& scan) {
  std::set<uint64_t> inodes;
  for (const auto& [path, entry] : scan.entries)
    if (entry.live) inodes.insert(entry.id);
  return inodes.size();
}

// What a damaged volume must still show: where each folder of the content
// tree is listed now ("#<inode>" when its name was lost; "?" when each of
// its files is either in place or under "Lost Folders" by number, "-" when
// nothing of it can be listed), the files whose inode is lost (listed, but
// not saved), and how many files "Lost Folders" holds.
struct Expected {
  std::string line;  // one error line says exactly this
  bool linePrefix = false;  // ... or begins with it (a checksum computed over damaged bytes)
  std::map<std::string, std::string> moved;
  std::set<std::string> unsaved;
  size_t lostFiles = 0;
};

struct DamageCase {
  const char* what;
  const char* image;
  // Damages the image (or fails reads of the device it is read through)
  // and says what the listing then holds; `clean` is the undamaged scan.
  std::function<std::unique_ptr<zr::SectorDevice>(Bytes&, Scanned& clean, Expected&)> damage;
};

std::unique_ptr<zr::SectorDevice> InMemory(const Bytes& image) { return std::make_unique<zr::MemoryDevice>(image); }

std::string Hex(uint32_t value, int digits) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%0*x", digits, value);
  return text;
}

TEST(ExtDamage, EachDamageIsOneLineAndTheRestIsListedAndSavedWhole) {
  const DamageCase cases[] = {
      {"inode table of the only group with files zeroed", "ext2.img",
       [](Bytes& image, Scanned&, Expected& e) {
         zr::put_le32(image.data() + 2048 + 8, 0);
         e.line = "Group 0 descriptor: inode table at block 0 lies outside the volume (blocks 2..24064)";
         e.moved = {{"", "-"}};
         return InMemory(image);
       }},
      {"one byte of the root folder: a record length", "ext2.img",
       [](Bytes& image, Scanned& clean, Expected& e) {
         const uint64_t block = VolumeBlockOf(clean, "Root", 0);
         uint8_t* docs = EntryNamed(image, "docs");
         docs[4] = 0xFF;
         e.line = "Folder inode 2 block 0 (volume block " + std::to_string(block) + "): the record at byte " +
                  std::to_string(docs - image.data() - block * 1024) + " has length 255";
         e.moved = {{"docs/", "#" + std::to_string(clean.Id("Root/docs")) + "/"}};
         return InMemory(image);
       }},
      {"a folder's entry names inode 0", "ext2.img",
       [](Bytes& image, Scanned& clean, Expected& e) {
         zr::put_le32(EntryNamed(image, "many"), 0);
         e.line = "The group descriptors count 10 folders in use, the walk reached 9";
         e.moved = {{"many/", "#" + std::to_string(clean.Id("Root/many")) + "/"}};
         return InMemory(image);
       }},
      {"a file's entry names inode 0", "ext2.img",
       [](Bytes& image, Scanned& clean, Expected& e) {
         zr::put_le32(EntryNamed(image, "sixty.bin"), 0);
         e.line = "The group descriptors count " + std::to_string(LiveInodes(clean)) + " inodes in use, the walk reached " +
                  std::to_string(LiveInodes(clean) - 1);
         e.moved = {{"sixty.bin", "?"}};
         e.lostFiles = 1;
         return InMemory(image);
       }},
      {"extent header of a large hashed folder", "ext4.img",
       [](Bytes& image, Scanned& clean, Expected& e) {
         image[InodeByte(clean, "Root/many") + 0x28] ^= 1;
         e.line = "Inode " + std::to_string(clean.Id("Root/many")) + ": extent header in the inode: magic 0xf30b, not 0xf30a";
         e.moved = {{"many/", "?"}};
         e.lostFiles = 300;
         return InMemory(image);
       }},
      {"the root folder's size zeroed", "ext2.img",
       [](Bytes& image, Scanned& clean, Expected& e) {
         uint64_t byte = 0;
         EXPECT_TRUE(clean.ext->InodeByteOffset(2, byte));
         zr::put_le32(image.data() + byte + 4, 0);
         zr::put_le32(image.data() + byte + 108, 0);
         e.line = "Folder inode 2: size 0";
         // Its folders keep their place by number, its files go under "Lost Folders".
         e.moved = {{"", "?"}};
         for (const auto& [path, entry] : clean.entries)
           if (entry.folder && entry.live && path.rfind('/') == 4)
             e.moved[path.substr(5) + "/"] = "#" + std::to_string(entry.id) + "/";
         e.lostFiles = 1;
         return InMemory(image);
       }},
      {"one block of a large folder unreadable", "ext4.img",
       [](Bytes& image, Scanned& clean, Expected& e) {
         auto device = std::make_unique<zr::FaultInjectingDevice>(InMemory(image));
         device->FailSectors(VolumeBlockOf(clean, "Root/many", 1) * 8, 8, zr::win32::kIoDevice);
         e.line = "Directory " + std::to_string(clean.Id("Root/many")) + ": 1 block(s) unreadable";
         e.moved = {{"many/", "?"}};
         e.lostFiles = 1;  // at least
         return std::unique_ptr<zr::SectorDevice>(std::move(device));
       }},
      // ext4.img has metadata_csum: one byte the reading does not depend on
      // fails the checksum of the structure holding it, and nothing else.
      {"a file inode's access time (inode checksum)", "ext4.img",
       [](Bytes& image, Scanned& clean, Expected& e) {
         uint8_t* inode = image.data() + InodeByte(clean, "Root/sixty.bin");
         inode[0x08] ^= 1;
         e.line = "Inode " + std::to_string(clean.Id("Root/sixty.bin")) + ": checksum mismatch (stored " +
                  Hex(zr::le16(inode + 0x7C) | uint32_t(zr::le16(inode + 0x82)) << 16, 8) + ", computed 0x";
         e.linePrefix = true;
         return InMemory(image);
       }},
      {"an unused slot of an extent leaf block (extent block checksum)", "ext4.img",
       [](Bytes& image, Scanned& clean, Expected& e) {
         const uint8_t* root = image.data() + InodeByte(clean, "Root/islands.bin") + 0x28;
         EXPECT_GT(zr::le16(root + 6), 0u);  // a tree of depth 1: its leaf in a block of its own
         const uint64_t leaf = zr::le32(root + 16) | uint64_t(zr::le16(root + 20)) << 32;
         uint8_t* block = image.data() + leaf * 4096;
         const uint16_t entries = zr::le16(block + 2), limit = zr::le16(block + 4);
         EXPECT_LT(entries, limit);
         block[12 + entries * 12 + 1] ^= 0x40;
         e.line = "Extent block " + std::to_string(leaf) + " of inode " + std::to_string(clean.Id("Root/islands.bin")) +
                  ": checksum mismatch (stored " + Hex(zr::le32(block + 12 + limit * 12), 8) + ", computed 0x";
         e.linePrefix = true;
         return InMemory(image);
       }},
      {"the padding after a name in a folder leaf block (leaf checksum)", "ext4.img",
       [](Bytes& image, Scanned& clean, Expected& e) {
         const std::string name = "file-with-a-rather-long-name-0100.dat";
         uint8_t* entry = EntryNamed(image, name);
         const uint64_t physical = (entry - image.data()) / 4096;
         uint64_t logical = 0;
         while (logical < 64 && VolumeBlockOf(clean, "Root/many", logical) != physical) ++logical;
         EXPECT_NE(logical, 0u);
         entry[8 + name.size()] = 0x5A;
         e.line = "Folder inode " + std::to_string(clean.Id("Root/many")) + " block " + std::to_string(logical) +
                  " (volume block " + std::to_string(physical) + "): checksum mismatch (stored " +
                  Hex(zr::le32(image.data() + physical * 4096 + 4096 - 4), 8) + ", computed 0x";
         e.linePrefix = true;
         return InMemory(image);
       }},
      {"the padding of \"..\" in a hashed folder's index root (index checksum)", "ext4.img",
       [](Bytes& image, Scanned& clean, Expected& e) {
         const uint64_t physical = VolumeBlockOf(clean, "Root/many", 0);
         uint8_t* block = image.data() + physical * 4096;
         EXPECT_EQ(block[0x1D], 8);  // the index information after "." and ".."
         block[12 + 8 + 2] = 0x5A;
         const uint32_t limit = zr::le16(block + 0x20);
         e.line = "Folder inode " + std::to_string(clean.Id("Root/many")) + " block 0 (volume block " +
                  std::to_string(physical) + "): checksum mismatch (stored " +
                  Hex(zr::le32(block + 0x20 + limit * 8 + 4), 8) + ", computed 0x";
         e.linePrefix = true;
         return InMemory(image);
       }},
      {"group 0's descriptor checksum (descriptor checksum)", "ext4.img",
       [](Bytes& image, Scanned&, Expected& e) {
         uint8_t* field = image.data() + 4096 + 0x1E;
         const uint16_t sound = zr::le16(field);
         field[0] ^= 0xFF;
         e.line = "Group descriptor 0: checksum mismatch (stored " + Hex(zr::le16(field), 4) + ", computed " +
                  Hex(sound, 4) + ")";
         return InMemory(image);
       }},
      {"one block of an inode table unreadable", "ext4.img",
       [](Bytes& image, Scanned& clean, Expected& e) {
         const std::string file = "Root/many/file-with-a-rather-long-name-0100.dat";
         const uint64_t block = InodeByte(clean, file) / 4096;
         auto device = std::make_unique<zr::FaultInjectingDevice>(InMemory(image));
         device->FailSectors(block * 8, 8, zr::win32::kIoDevice);
         e.line = "Inode " + std::to_string(clean.Id(file)) + " (\"file-with-a-rather-long-name-0100.dat\" in folder " +
                  std::to_string(clean.Id("Root/many")) + ") cannot be read";
         for (const auto& [path, entry] : clean.entries) {
           uint64_t byte = 0;
           if (clean.ext->InodeByteOffset(entry.id, byte) && byte / 4096 == block) e.unsaved.insert(path);
         }
         EXPECT_EQ(e.unsaved.size(), 16u);
         return std::unique_ptr<zr::SectorDevice>(std::move(device));
       }},
  };
  const fs::path content = kFixtures + "/ext-content";
  for (const DamageCase& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes image = ReadFile(kFixtures + "/" + c.image);
    Expected expected;
    std::unique_ptr<zr::SectorDevice> device;
    {
      Scanned clean(image);
      ASSERT_NE(clean.ext, nullptr);
      device = c.damage(image, clean, expected);
    }
    const bool inMemory = dynamic_cast<zr::MemoryDevice*>(device.get()) != nullptr;
    ErrorLines log;
    Scanned scan(std::move(device), &log);
    ASSERT_NE(scan.ext, nullptr);
    EXPECT_EQ(scan.scanResult, 1);
    EXPECT_EQ(scan.volume->LastScan().kind, ScanOutcome::Kind::Damaged);
    const bool said = expected.linePrefix
                          ? std::any_of(log.whats.begin(), log.whats.end(),
                                        [&](const std::string& w) { return w.starts_with(expected.line); })
                          : log.Said(expected.line);
    EXPECT_TRUE(said) << "wanted: " << expected.line << "\n" << log.All();
    // Every line of the reader names a place: no two alike (the source
    // logs each failed read of a sector).
    std::vector<std::string> own;
    for (const std::string& line : log.lines)
      if (!line.starts_with("Unreadable sectors")) own.push_back(line);
    EXPECT_EQ(std::set<std::string>(own.begin(), own.end()).size(), own.size()) << log.All();
    if (inMemory) {
      std::string listing;
      EXPECT_EQ(ListThroughCli(image, listing), 1);
    }

    // The files under "Lost Folders" by number, by content.
    std::multiset<Bytes> lost;
    for (const auto& [path, entry] : scan.entries)
      if (path.starts_with("Lost Folders/#") && !entry.folder && path.find('/', 14) == std::string::npos) {
        int ok = 0;
        lost.insert(scan.Content(path, &ok));
        EXPECT_EQ(ok, 1) << path;
      }
    const size_t lostListed = lost.size();
    size_t expectedTotal = 0;
    for (const fs::directory_entry& item : fs::recursive_directory_iterator(content)) {
      if (!item.is_regular_file() || item.is_symlink()) continue;
      std::string relative = item.path().lexically_relative(content).native();
      if ("Root/" + relative == kVictim) continue;
      std::string rule;
      for (const auto& [from, to] : expected.moved)
        if (relative.starts_with(from)) {
          rule = to;
          if (to != "?" && to != "-") relative = to + relative.substr(from.size());
        }
      if (rule == "-") continue;
      ++expectedTotal;
      const std::string path = "Root/" + relative;
      const Bytes truth = ReadFile(item.path());
      if (scan.entries.count(path)) {
        int ok = 0;
        const Bytes data = scan.Content(path, &ok);
        if (expected.unsaved.count(path)) {
          EXPECT_EQ(ok, 0) << path;
          EXPECT_TRUE(log.Said("Inode " + std::to_string(scan.Id(path)) + " cannot be read")) << path;
          continue;
        }
        EXPECT_EQ(ok, 1) << path;
        EXPECT_TRUE(data == truth) << path;
        continue;
      }
      auto found = lost.find(truth);
      if (rule == "?" && found != lost.end()) {
        lost.erase(found);
        continue;
      }
      ADD_FAILURE() << "neither listed nor under Lost Folders: " << path;
    }
    EXPECT_TRUE(lost.empty()) << lost.size() << " files under Lost Folders that are no content file";
    EXPECT_GE(lostListed, expected.lostFiles);
    if (expected.moved.count("") && expected.moved.at("") == "-") {
      EXPECT_EQ(scan.entries.size(), 0u);
    }
  }
}

// A walk that meets no damage costs nothing and says nothing.
TEST(ExtDamage, SoundVolumesLogNoErrorAndListNothingLost) {
  for (const char* name : kImages) {
    ErrorLines log;
    Scanned scan(InMemory(ReadFile(kFixtures + "/" + name)), &log);
    ASSERT_NE(scan.ext, nullptr) << name;
    EXPECT_TRUE(log.lines.empty()) << name << ":\n" << log.All();
    EXPECT_EQ(scan.volume->LastScan().kind, ScanOutcome::Kind::Complete) << name;
    for (const auto& [path, entry] : scan.entries) EXPECT_FALSE(path.starts_with("Lost Folders")) << name << ": " << path;
  }
}

// Thousands of bad descriptors: a hundred lines, then one that counts the rest.
TEST(ExtDamage, LinesOfOneKindAreBounded) {
  Bytes image = ReadFile(kFixtures + "/ext2.img");
  // A volume of 400 groups of 64 blocks, each descriptor naming block 0.
  Bytes superblock(image.begin() + 1024, image.begin() + 2048);
  zr::put_le32(image.data() + 1024 + 0x20, 64);      // blocks per group
  zr::put_le32(image.data() + 1024 + 0x28, 16);      // inodes per group
  zr::put_le32(image.data() + 1024 + 0x00, 16 * 384);  // inodes: 384 groups
  std::memset(image.data() + 2048, 0, 384 * 32);
  ErrorLines log;
  Scanned scan(InMemory(image), &log);
  ASSERT_NE(scan.ext, nullptr);
  size_t descriptors = 0;
  for (const std::string& what : log.whats) descriptors += what.starts_with("Group ");
  EXPECT_EQ(descriptors, CExtController::kMaxLinesPerKind) << log.All();
  EXPECT_TRUE(log.Said("284 more damaged group descriptors")) << log.All();
  EXPECT_LT(log.lines.size(), 110u);
}

// A "..": only the folder's second record is the link to its parent; one
// anywhere else is an entry like any other.
TEST(ExtDamage, DotDotElsewhereIsListed) {
  Bytes image = ReadFile(kFixtures + "/ext2.img");
  uint8_t* a = nullptr;
  for (size_t at = 8; at + 3 <= image.size() && !a; ++at)
    if (image[at - 2] == 1 && image[at] == 'a' && image[at + 1] == 0 && zr::le16(image.data() + at - 4) > 12 &&
        image[at - 8 - 12 + 8] == '.' && image[at - 8 - 12 + 6] == 2)
      a = image.data() + at - 8;
  ASSERT_NE(a, nullptr) << "tiny/a";
  a[6] = 2;
  a[8] = a[9] = '.';
  Scanned scan(image);
  ASSERT_TRUE(scan.entries.count("Root/tiny/..")) << "the renamed entry";
  EXPECT_FALSE(scan.entries["Root/tiny/.."].folder);
  EXPECT_TRUE(scan.Content("Root/tiny/..") == ReadFile(kFixtures + "/ext-content/tiny/a"));
  EXPECT_EQ(scan.entries.count("Root/tiny/."), 0u);  // the real links stay unlisted
  EXPECT_EQ(scan.entries.size(), Scanned(ReadFile(kFixtures + "/ext2.img")).entries.size());
}

// A deleted file whose blocks another file now holds is overwritten; one
// whose blocks are all free is not.
TEST(ExtDamage, DeletedFileWhoseBlockIsInUseAgainIsOverwritten) {
  Bytes image = ReadFile(kFixtures + "/ext2.img");
  std::string listing;
  ASSERT_EQ(ListThroughCli(image, listing), 0);
  auto victimLine = [&listing]() {
    const size_t at = listing.find("\"path\": \"" + kVictim + "\"");
    const size_t start = listing.rfind('\n', at) + 1;
    return at == std::string::npos ? std::string() : listing.substr(start, listing.find('\n', at) - start);
  };
  EXPECT_NE(victimLine().find("\"overwritten\": false"), std::string::npos) << victimLine();
  {
    Scanned clean(image);
    EXPECT_EQ(clean.entries[kVictim].flags & NodeFlags::kConditionGood, NodeFlags::kConditionGood);
    // keeper.txt takes the victim's first block, as a new file would.
    const uint64_t block = VolumeBlockOf(clean, kVictim, 0);
    ASSERT_NE(block, 0u);
    zr::put_le32(image.data() + InodeByte(clean, "Root/gone/keeper.txt") + 0x28, static_cast<uint32_t>(block));
    ExtGroupDescriptor d;
    ASSERT_TRUE(ParseExtGroupDescriptor(std::span(image).subspan(2048, 1024), 32, (block - 1) / 8192, d));
    image[d.blockBitmap * 1024 + (block - 1) % 8192 / 8] |= uint8_t(1 << ((block - 1) % 8));
  }
  ASSERT_EQ(ListThroughCli(image, listing), 0);
  EXPECT_NE(victimLine().find("\"overwritten\": true"), std::string::npos) << victimLine();
  Scanned scan(image);
  EXPECT_EQ(scan.entries[kVictim].flags & NodeFlags::kConditionPartial, NodeFlags::kConditionPartial);
  // Its copy holds keeper.txt's bytes in that block: never handed over as
  // whole, by `cat` or by `recover`.
  std::string said;
  EXPECT_EQ(CliOnImage(image, "cat", "--volume 0 '" + kVictim + "' 2>&1 > /dev/null", said), 1);
  EXPECT_NE(said.find(kVictim + " is damaged: parts of its data are in use by another file"), std::string::npos)
      << said;
  const std::string out = ::testing::TempDir() + "/ext-overwritten-saved";
  fs::remove_all(out);
  EXPECT_EQ(CliOnImage(image, "recover", "--volume 0 --out '" + out + "' 2>&1", said), 1);
  EXPECT_NE(said.find("file saved damaged: parts of its data are in use by another file"), std::string::npos)
      << said;
  EXPECT_NE(said.find(", 1 damaged"), std::string::npos) << said;
  EXPECT_TRUE(fs::exists(out + "/recovered/gone/victim.bin"));
  fs::remove_all(out);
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

// Images whose only damage is a metadata checksum: the scan says so, in
// one line naming the structure, and lists the files as read.
TEST(ExtDamaged, ChecksumMismatchesAreDamage) {
  const fs::path corpus = fs::path(ZR_CORPUS_DIR) / "ext-damaged";
  if (!fs::is_directory(corpus)) GTEST_SKIP() << "no corpus at " << corpus;
  const struct {
    const char* image;
    const char* line;
    const char* path;
  } cases[] = {
      {"f_extent_leaf_bad_csum.img.gz",
       "Extent block 1604 of inode 12: checksum mismatch (stored 0xffffffff, computed 0xf4cae38c)  "
       "ext4 metadata checksum; the block is used as read",
       "Root/a"},
      {"i_bad_csum.img.gz",
       "Inode 12: checksum mismatch (stored 0x59690000, computed 0x59692f06)  "
       "ext4 metadata checksum; the inode is used as read",
       "Root/moo"},
      // uninit_bg without metadata_csum: the descriptors' CRC-16 (e2fsck: "is 0xbbaa, should be 0xff0b").
      {"f_uninit_checksum_bad.img.gz",
       "Group descriptor 1: checksum mismatch (stored 0xbbaa, computed 0xff0b)  "
       "ext group checksum; the descriptor is used as read",
       "Root/lost+found"},
  };
  for (const auto& c : cases) {
    const Bytes image = Decompressed("gzip", corpus / c.image, size_t(256) << 20);
    ErrorLines log;
    Scanned scan(InMemory(image), &log);
    ASSERT_NE(scan.ext, nullptr) << c.image;
    EXPECT_EQ(scan.volume->LastScan().kind, ScanOutcome::Kind::Damaged) << c.image;
    EXPECT_EQ(log.lines, std::vector<std::string>{c.line}) << c.image;
    EXPECT_EQ(scan.entries.count(c.path), 1u) << c.image;
    std::string listing;
    EXPECT_EQ(ListThroughCli(image, listing), 1) << c.image;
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

namespace {

// The information lines of a scan, what and description.
struct InformationLines : MessageSink {
  std::vector<std::string> lines;
  void LogLine(const ProcessLogEntry& e) override {
    if (e.icon == kLogInformation) lines.push_back(e.processName + "  " + e.description);
  }
};

// A group the file system marks BLOCK_UNINIT was never written to while the
// kernel alone kept the volume; e2fsck marks emptied groups so too, and those
// may hold deleted files: the Turbo Scan leaves groups out only on a volume
// never checked since it was made.
TEST(ExtReader, TurboScanLeavesOutNeverUsedGroupsOnlyWhereTheMarkCanBeTrusted) {
  struct Case {
    const char* image;
    std::vector<bool> neverUsed;  // groups 0..15
  } cases[] = {
      {"ext4-uninit.img", {false, false, false, false, false, false, false, false, false, true, true, true, true,
                           true, true, false}},
      {"ext4-uninit-checked.img", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.image);
    InformationLines log;
    Scanned scan(std::make_unique<zr::MemoryDevice>(ReadFile(kFixtures + "/" + c.image)), &log, Scanned::kTurbo);
    ASSERT_NE(scan.ext, nullptr);
    ASSERT_EQ(scan.ext->groupCount, 16u);
    EXPECT_EQ(scan.ext->NeverUsedGroups(), c.neverUsed);
    const bool said = std::any_of(log.lines.begin(), log.lines.end(), [](const std::string& line) {
      return line.starts_with("6 of 16 block groups not searched");
    });
    EXPECT_EQ(said, !c.neverUsed.empty());
    if (c.neverUsed.empty()) {
      // The removed folder's block lies in a group e2fsck marked: searched.
      EXPECT_TRUE(scan.entries.count("Root/late/l1.txt") || std::any_of(scan.entries.begin(), scan.entries.end(),
                                                                        [](const auto& e) { return e.first.ends_with("/l1.txt"); }));
    }
  }
  // A descriptor whose checksum fails is not trusted for its mark.
  Bytes image = ReadFile(kFixtures + "/ext4-uninit.img");
  // Group descriptors of 64 bytes start at block 2 (1 KiB blocks); 0x1E is the checksum.
  image[2048 + 10 * 64 + 0x1E] ^= 0xFF;
  Scanned scan(image, 512, Scanned::kTurbo);
  ASSERT_NE(scan.ext, nullptr);
  const std::vector<bool> groups = scan.ext->NeverUsedGroups();
  ASSERT_EQ(groups.size(), 16u);
  EXPECT_FALSE(groups[10]);
  EXPECT_TRUE(groups[9]);
}

}  // namespace
