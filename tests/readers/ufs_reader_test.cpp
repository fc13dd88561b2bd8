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
#include <memory>
#include <random>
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
#include "readers/ufs/ondisk/directory.h"
#include "readers/ufs/ondisk/superblock.h"
#include "readers/ufs/ufs_controller.h"
#include "readers/ufs/ufs_file_node.h"

namespace fs = std::filesystem;
using Bytes = zr::test::Bytes;
using zr::UfsByteOrder;

namespace {

// The images come from this folder and the expected files from its ufs-content subfolder, so
// listings and data are checked against real files on the host, not against constants.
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
  Scanned(Bytes image, MessageSink* sink, Mode mode = kNormal)
      : ScannedVolume(std::move(image), 512, {volume_kind::kUfs, volume_kind::kUfsSwapped}, Kind(mode),
                      zr::test::MountFirst::No, sink),
        ufs(static_cast<CUfsController*>(volume)) {}
  static zr::test::ScanKind Kind(Mode mode) {
    return mode == kDeep ? zr::test::ScanKind::Deep : mode == kTurbo ? zr::test::ScanKind::Turbo : zr::test::ScanKind::Normal;
  }
  CUfsController* ufs;
};

// One fixture image with what the reader must report for it: version is compared with
// formatVersion, and bigEndian selects the swapped volume kind and the byte order used when a test
// patches the image.
struct ImageCase {
  const char* file;
  uint16_t version;
  bool bigEndian;
};
const ImageCase kImages[] = {
    {"ufs1.img", 1, false}, {"ufs1-be.img", 1, true}, {"ufs2.img", 2, false}, {"ufs2-be.img", 2, true}};

class UfsImage : public ::testing::TestWithParam<ImageCase> {
 protected:
  // Reads the file anew on each call, so a test can patch the bytes it gets without affecting
  // another test.
  Bytes Image() { return ReadFile(kFixtures + "/" + GetParam().file); }
};

// The directory entry named `name` in an image: its offset, or 0. Entries
// are 4-byte aligned; the name length is at 7 on the 4.4BSD format.
size_t EntryNamed(const Bytes& image, const std::string& name) {
  // The bound keeps the byte after the name inside the image, because the match also wants a zero
  // there. Together with the length byte this keeps "deep" from matching the start of a longer
  // name. The first match in the image wins.
  for (size_t at = 0; at + 8 + name.size() < image.size(); at += 4)
    if (image[at + 7] == name.size() && std::memcmp(image.data() + at + 8, name.data(), name.size()) == 0 &&
        image[at + 8 + name.size()] == 0)
      return at;
  return 0;
}

// Deletes an entry as the kernel does: its record joins the one before it.
void DeleteEntry(Bytes& image, const std::string& name, UfsByteOrder order) {
  const size_t at = EntryNamed(image, name);
  // A failed ASSERT here leaves just this helper; the calling test goes on with the image
  // unchanged.
  ASSERT_NE(at, 0u) << name;
  // Records do not cross a directory chunk and hold no link back, so the predecessor is found by
  // walking record lengths from the start of the chunk.
  const size_t chunk = at / kUfsDirectoryChunk * kUfsDirectoryChunk;
  // The first record has no predecessor that could absorb it, so this way of deleting does not
  // apply to it.
  ASSERT_NE(at, chunk) << "first entry of its chunk";
  auto length = [&](size_t p) { return zr::UfsRead16(image, p + 4, order); };
  size_t before = chunk;
  while (before + length(before) < at) before += length(before);
  // The walk must land exactly on the entry. If it steps over it, the match was not a live record
  // of this chain, and joining would corrupt the chunk.
  ASSERT_EQ(before + length(before), at);
  // A 16-byte record before a 20-byte victim becomes 36 bytes long. The victim's own bytes, inode
  // number included, stay in the slack, where the scan can find them.
  const uint16_t joined = static_cast<uint16_t>(length(before) + length(at));
  if (order == UfsByteOrder::Swapped) zr::put_be16(image.data() + before + 4, joined);
  else zr::put_le16(image.data() + before + 4, joined);
}

// The inode number is the first four bytes of a directory entry, so the entry's offset is also the
// number's.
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
  // Each host item must be listed, and the final count must equal the number of host items, so an
  // invented extra entry fails the test too.
  size_t expected = 0;
  for (const fs::directory_entry& item : fs::recursive_directory_iterator(kContent)) {
    const std::string path = "Root/" + item.path().lexically_relative(kContent).native();
    ++expected;
    ASSERT_TRUE(scan.entries.count(path)) << path;
    const Entry& entry = scan.entries[path];
    // lstat describes a link itself, not its target, so the size compared below is the length of
    // the target path.
    struct stat st {};
    ASSERT_EQ(lstat(item.path().c_str(), &st), 0);
    EXPECT_TRUE(entry.live) << path;
    EXPECT_EQ(entry.modificationTime, static_cast<uint32_t>(st.st_mtime)) << path;
    // is_directory follows links, so a link to a folder has to be excluded explicitly.
    EXPECT_EQ(entry.folder, item.is_directory() && !item.is_symlink()) << path;
    EXPECT_EQ((entry.flags & NodeFlags::kSymlink) != 0, item.is_symlink()) << path;
    // Folder sizes depend on the file system that holds them, so the host's value says nothing
    // about the image's.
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

// A volume's size is the superblock's count of fragments: the last
// cylinder group is short, so groups x fragments per group overstates it
// (ufs2-groups.img: two groups of 27,360 fragments claim 54,720 sectors of
// a 40,960-sector volume).
TEST(UfsSize, IsTheSuperblocksFragmentCountNotTheGroupsExtent) {
  for (const char* file : {"ufs1.img", "ufs1-be.img", "ufs2.img", "ufs2-be.img", "ufs2-groups.img"}) {
    SCOPED_TRACE(file);
    const Bytes image = ReadFile(kFixtures + "/" + file);
    ASSERT_FALSE(image.empty());
    const size_t at = zr::ProbeUfsSuperblock({image.data() + 8192, 2048}) != UfsByteOrder::None ? 8192 : 65536;
    const std::span<const uint8_t> superblock(image.data() + at, 2048);
    const UfsByteOrder order = zr::ProbeUfsSuperblock(superblock);
    uint64_t sectors = 0;
    ASSERT_TRUE(CUfsController::SizeFromSuperblock(superblock, order, sectors));
    EXPECT_EQ(sectors, image.size() / 512);
  }
  // The groups still read whole: every entry of the tree, none cut away.
  Scanned scan(ReadFile(kFixtures + "/ufs2-groups.img"));
  ASSERT_NE(scan.ufs, nullptr);
  EXPECT_EQ(scan.scanResult, 1);
  EXPECT_EQ(scan.ufs->SizeInBytes(), 40960u * 512);
  size_t expected = 0;
  for ([[maybe_unused]] const fs::directory_entry& item : fs::recursive_directory_iterator(kContent)) ++expected;
  EXPECT_EQ(scan.entries.size(), expected);
  EXPECT_TRUE(scan.Content("Root/docs/deep/indirect.bin") == ReadFile(kContent + "/docs/deep/indirect.bin"));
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
  // The live tree as well: the deep scan adds to it.
  for (const auto& [path, entry] : scan.entries) EXPECT_EQ(deep.entries.count(path), 1u) << path;
  EXPECT_TRUE(deep.entries["Root/gone/keeper.txt"].live);
}

// The condition of a deleted file, from the cylinder group's maps: its
// inode and fragments freed with its name, all still free (good); one of
// its fragments taken by a live file (overwritten in part); its inode still
// in use, its fragments with it (the inode's data is a live file's now).
TEST_P(UfsImage, DeletedFileIsOverwrittenWhenALiveFileHoldsItsFragments) {
  const UfsByteOrder order = GetParam().bigEndian ? UfsByteOrder::Swapped : UfsByteOrder::Native;
  const Bytes original = Image();
  Scanned clean(original);
  ASSERT_NE(clean.ufs, nullptr);
  ASSERT_EQ(clean.ufs->groupCount, 1u);
  const std::string victim = "Root/gone/victim.bin", keeper = "Root/gone/keeper.txt";
  const uint64_t id = clean.Id(victim), keeperId = clean.Id(keeper);
  std::unique_ptr<CExtFileNode> node = clean.ufs->ReadInode(id);
  ASSERT_TRUE(node && node->BuildMappings() && !node->mappings.empty());
  const std::vector<ExtMapping> fragments = node->mappings;
  const zr::UfsSuperblock& g = clean.ufs->geometry;
  const size_t header = size_t(g.GroupStart(0) + g.groupHeaderFragment) * g.fragmentSize;
  const size_t inodeMap = header + zr::UfsRead32(original, header + 92, order);
  const size_t freeMap = header + zr::UfsRead32(original, header + 96, order);
  auto setBit = [](Bytes& image, size_t map, uint64_t bit, bool on) {
    if (on) image[map + bit / 8] |= uint8_t(1u << (bit % 8));
    else image[map + bit / 8] &= uint8_t(~(1u << (bit % 8)));
  };
  auto freed = [&] {
    Bytes image = original;
    DeleteEntry(image, "victim.bin", order);
    setBit(image, inodeMap, id, false);
    for (const ExtMapping& m : fragments)
      for (uint64_t i = 0; i < m.count; ++i) setBit(image, freeMap, m.physical + i, true);
    return image;
  };
  const uint64_t taken = fragments.back().physical + fragments.back().count - 1;
  Bytes retaken = freed();
  {
    // keeper.txt (one fragment) now holds the victim's last fragment.
    uint64_t byte = 0;
    ASSERT_TRUE(clean.ufs->InodeByteOffset(keeperId, byte));
    const UfsInodeLayout layout = clean.ufs->InodeLayout();
    uint8_t* pointer = retaken.data() + byte + layout.PointerField();
    if (layout.version == 2) {
      if (GetParam().bigEndian) zr::put_be64(pointer, taken);
      else zr::put_le64(pointer, taken);
    } else {
      if (GetParam().bigEndian) zr::put_be32(pointer, static_cast<uint32_t>(taken));
      else zr::put_le32(pointer, static_cast<uint32_t>(taken));
    }
    setBit(retaken, freeMap, taken, false);
  }
  Bytes nameOnly = original;
  DeleteEntry(nameOnly, "victim.bin", order);
  const struct {
    const char* what;
    Bytes image;
    uint16_t condition;
  } cases[] = {
      {"inode and fragments freed", freed(), NodeFlags::kConditionGood},
      {"a fragment taken by a live file", retaken, NodeFlags::kConditionPartial},
      {"inode still in use", nameOnly, NodeFlags::kConditionPartial},
  };
  const uint16_t conditions = NodeFlags::kConditionGood | NodeFlags::kConditionPartial | NodeFlags::kConditionUnknown;
  for (const auto& c : cases) {
    for (const Scanned::Mode mode : {Scanned::kNormal, Scanned::kDeep}) {
      Scanned scan(c.image, mode);
      ASSERT_NE(scan.ufs, nullptr) << c.what;
      ASSERT_TRUE(scan.entries.count(victim)) << c.what;
      EXPECT_FALSE(scan.entries[victim].live) << c.what;
      EXPECT_EQ(scan.entries[victim].flags & conditions, c.condition) << c.what << " mode " << mode;
    }
  }
  // What a good condition promises: the data is the file's, byte for byte.
  Scanned scan(freed());
  EXPECT_TRUE(scan.Content(victim) == ReadFile(kContent + "/gone/victim.bin"));
}

TEST_P(UfsImage, TurboScanFindsTheEntriesOfAnUnreachableFolder) {
  Bytes image = Image();
  // Inode 0 marks an entry as unused, so a walk from the root no longer reaches this folder, while
  // its blocks and inodes stay intact.
  PutInode(image, EntryNamed(image, "deep"), 0, GetParam().bigEndian);
  {
    Scanned scan(image);
    ASSERT_NE(scan.ufs, nullptr);
    EXPECT_FALSE(scan.entries.count("Root/docs/deep/indirect.bin"));
  }
  Scanned scan(image, Scanned::kTurbo);
  EXPECT_EQ(scan.scanResult, 1);
  // Matched by the end of the path, because the folder's own name was cut off and the test does
  // not fix where its entries are placed.
  std::string found;
  for (const auto& [path, entry] : scan.entries)
    if (path.ends_with("/indirect.bin")) found = path;
  ASSERT_FALSE(found.empty());
  EXPECT_TRUE(scan.Content(found) == ReadFile(kContent + "/docs/deep/indirect.bin"));
  // Entries that are still reachable must keep their normal path in the same scan.
  EXPECT_TRUE(scan.entries.count("Root/docs/page.txt"));
}

TEST_P(UfsImage, SourceWith4096ByteSectorsReadsTheSame) {
  // The image bytes are unchanged; just the device's sector size differs, so offsets that are
  // multiples of 512 but not of 4096 must still be read correctly.
  Scanned scan(Image(), Scanned::kNormal, 4096);
  ASSERT_NE(scan.ufs, nullptr);
  const std::string path = "Root/docs/deep/indirect.bin";
  EXPECT_TRUE(scan.Content(path) == ReadFile(kContent + "/docs/deep/indirect.bin"));
}

// --- damage said and read past ---

struct ErrorLines : MessageSink {
  std::vector<std::string> whats;
  std::string all;
  void LogLine(const ProcessLogEntry& e) override {
    if (e.icon != kLogError) return;
    whats.push_back(e.processName);
    all += e.processName + "  " + e.description + "\n";
  }
  bool Said(const std::string& what) const { return std::find(whats.begin(), whats.end(), what) != whats.end(); }
};

// Every regular file of the content is listed somewhere (under its name or
// by number) and saved byte for byte.
void EveryFileIsListedAndWhole(Scanned& scan) {
  std::multiset<Bytes> listed;
  for (const auto& [path, entry] : scan.entries) {
    if (entry.folder || (entry.flags & NodeFlags::kSymlink)) continue;
    int ok = 0;
    listed.insert(scan.Content(path, &ok));
    EXPECT_EQ(ok, 1) << path;
  }
  for (const fs::directory_entry& item : fs::recursive_directory_iterator(kContent)) {
    if (!item.is_regular_file() || item.is_symlink()) continue;
    auto found = listed.find(ReadFile(item.path()));
    if (found == listed.end()) ADD_FAILURE() << "not listed: " << item.path();
    else listed.erase(found);
  }
}

// A root whose first block pointer is zero or names a fragment past the
// volume, or whose size is 0: one line, and the walk goes on through the
// inode tables.
TEST_P(UfsImage, RootWithoutItsBlockIsSaidAndItsFilesAreListedByNumber) {
  const Bytes original = Image();
  Scanned clean(original);
  ASSERT_NE(clean.ufs, nullptr);
  uint64_t byte = 0;
  ASSERT_TRUE(clean.ufs->InodeByteOffset(2, byte));
  const UfsInodeLayout layout = clean.ufs->InodeLayout();
  const std::string fragments = std::to_string(clean.ufs->blocksCount);
  const struct {
    uint32_t pointer;
    bool sizeZero;
    std::string line;
  } cases[] = {
      {0, false, "Folder inode 2: 1 of its 1 blocks map nowhere"},
      {0x100000, false, "Inode 2: block 0 at fragment 1048576 lies outside the volume's " + fragments + " fragments"},
      {0xFFFFFFFF, false, "Inode 2: block 0 at fragment 4294967295 lies outside the volume's " + fragments + " fragments"},
      {0, true, "Folder inode 2: size 0"},
  };
  // The size: 64 bits at byte 8 on UFS1 (at 16 on UFS2).
  const size_t sizeField = layout.version == 2 ? 16 : 8;
  for (const auto& c : cases) {
    Bytes image = original;
    if (c.sizeZero) {
      // The block stays where it is.
      std::memset(image.data() + byte + sizeField, 0, 8);
    } else {
      // The pointer's low 32 bits: its first four bytes on a little-endian
      // volume, its last four on a big-endian one.
      uint8_t* field = image.data() + byte + layout.PointerField();
      std::memset(field, 0, layout.PointerBytes());
      if (GetParam().bigEndian) zr::put_be32(field + layout.PointerBytes() - 4, c.pointer);
      else zr::put_le32(field, c.pointer);
    }
    ErrorLines log;
    Scanned scan(image, &log);
    ASSERT_NE(scan.ufs, nullptr);
    EXPECT_EQ(scan.volume->LastScan().kind, ScanOutcome::Kind::Damaged) << c.line;
    EXPECT_EQ(log.whats, std::vector<std::string>{c.line}) << log.all;
    // Its folders keep their place below the root, named by number; its
    // files go under "Lost Folders".
    const std::string docs = "Root/#" + std::to_string(clean.Id("Root/docs"));
    EXPECT_TRUE(scan.entries.count(docs + "/deep/indirect.bin")) << c.line;
    EXPECT_TRUE(scan.entries.count("Lost Folders/#" + std::to_string(clean.Id("Root/tail.bin")))) << c.line;
    EveryFileIsListedAndWhole(scan);
  }
}

// A root whose size runs far past the sectors its inode holds: the size is
// cut to them, said first, and nothing of the other files' fragments that
// a map of that size would name is read as entries. (The fragment's unused
// chunks past the real folder are the one further line.)
TEST_P(UfsImage, FolderSizePastItsSectorsIsCutToThem) {
  Bytes image = Image();
  Scanned clean(image);
  ASSERT_NE(clean.ufs, nullptr);
  uint64_t byte = 0;
  ASSERT_TRUE(clean.ufs->InodeByteOffset(2, byte));
  const bool ufs2 = clean.ufs->InodeLayout().version == 2;
  uint8_t* size = image.data() + byte + (ufs2 ? 16 : 8);
  const uint64_t sectors = ufs2 ? (GetParam().bigEndian ? zr::be64(image.data() + byte + 24) : zr::le64(image.data() + byte + 24))
                                : (GetParam().bigEndian ? zr::be32(image.data() + byte + 104) : zr::le32(image.data() + byte + 104));
  ASSERT_GT(sectors, 0u);
  if (GetParam().bigEndian) zr::put_be64(size, INT64_MAX);
  else zr::put_le64(size, INT64_MAX);
  ErrorLines log;
  Scanned scan(image, &log);
  ASSERT_NE(scan.ufs, nullptr);
  ASSERT_FALSE(log.whats.empty());
  EXPECT_EQ(log.whats.front(), "Folder inode 2: size 9223372036854775807 > the " + std::to_string(sectors * 512) +
                                   " bytes its inode holds")
      << log.all;
  EXPECT_LE(log.whats.size(), 2u) << log.all;
  EXPECT_EQ(scan.entries.size(), clean.entries.size());
  EveryFileIsListedAndWhole(scan);
}

// Superblock counts beyond what the volume holds: one group whose fragments,
// data area and inodes run far past the volume's end. The inodes per group
// are cut to the room the volume has; the groups' own counts of their inodes
// keep the search of the inode tables to the real ones.
TEST_P(UfsImage, InodesPerGroupBeyondTheVolumeAreCutToIt) {
  const Bytes original = Image();
  const size_t superblock =
      zr::ProbeUfsSuperblock(std::span(original).subspan(8192)) != UfsByteOrder::None ? 8192 : 65536;
  Scanned clean(original);
  ASSERT_NE(clean.ufs, nullptr);
  ASSERT_EQ(clean.ufs->groupCount, 1u);
  const zr::UfsSuperblock& g = clean.ufs->geometry;
  const uint64_t room = (original.size() - uint64_t(g.inodeFragment) * g.fragmentSize) / g.InodeSize();
  auto put = [&](Bytes& image, size_t offset, uint32_t value) {
    if (GetParam().bigEndian) zr::put_be32(image.data() + superblock + offset, value);
    else zr::put_le32(image.data() + superblock + offset, value);
  };
  for (const bool rootLost : {false, true}) {
    Bytes image = original;
    put(image, 188, 0xFFFFFFFF);  // fragments per group
    put(image, 20, 0x7FFFFFFF);   // data area's first fragment
    put(image, 184, 0x7FFFFFFF);  // inodes per group
    if (rootLost) {
      uint64_t byte = 0;
      ASSERT_TRUE(clean.ufs->InodeByteOffset(2, byte));
      std::memset(image.data() + byte + clean.ufs->InodeLayout().PointerField(), 0,
                  clean.ufs->InodeLayout().PointerBytes());
    }
    ErrorLines log;
    Scanned scan(image, &log);
    ASSERT_NE(scan.ufs, nullptr);
    EXPECT_EQ(scan.ufs->inodesCount, room);
    EXPECT_EQ(scan.ufs->blocksCount, clean.ufs->blocksCount);
    std::vector<std::string> lines = {"UFS superblock at byte " + std::to_string(superblock) +
                                      ": inodes per group 2147483647 > " + std::to_string(room) +
                                      " that a 4 MiB volume can hold from fragment " + std::to_string(g.inodeFragment)};
    if (rootLost) lines.push_back("Folder inode 2: 1 of its 1 blocks map nowhere");
    EXPECT_EQ(log.whats, lines) << log.all;
    EXPECT_EQ(scan.volume->LastScan().kind, ScanOutcome::Kind::Damaged);
    // Only the real inodes are listed: nothing read from the data area as
    // though it held inodes.
    EXPECT_EQ(scan.entries.size(), clean.entries.size()) << rootLost;
    EveryFileIsListedAndWhole(scan);
  }
}

// A cylinder-group count far beyond the volume: one line, and the groups
// the volume holds are read (the count once sized every table).
TEST_P(UfsImage, GroupCountBeyondTheVolumeIsCutToIt) {
  const Bytes original = Image();
  const size_t superblock =
      zr::ProbeUfsSuperblock(std::span(original).subspan(8192)) != UfsByteOrder::None ? 8192 : 65536;
  for (const uint32_t groups : {0x7FFFFFFFu, 0xFFFFFFFFu, 5000u}) {
    Bytes image = original;
    uint32_t real = 0;
    if (GetParam().bigEndian) {
      real = zr::be32(image.data() + superblock + 44);
      zr::put_be32(image.data() + superblock + 44, groups);
    } else {
      real = zr::le32(image.data() + superblock + 44);
      zr::put_le32(image.data() + superblock + 44, groups);
    }
    ErrorLines log;
    Scanned scan(image, &log, Scanned::kTurbo);
    ASSERT_NE(scan.ufs, nullptr) << groups;
    EXPECT_EQ(scan.ufs->groupCount, real) << groups;
    EXPECT_TRUE(log.Said("UFS superblock at byte " + std::to_string(superblock) + ": cylinder groups " +
                         std::to_string(groups) + " > " + std::to_string(real) + " that a 4 MiB volume can hold"))
        << log.all;
    EXPECT_EQ(log.whats.size(), 1u) << log.all;
    EveryFileIsListedAndWhole(scan);
  }
}

// Test names may hold only letters, digits and underscores, so the index is used instead of the
// file name with its dot and dash.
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
    // Group 1 is compared because a wrong group size would not show in group 0, which starts at 0
    // whatever the size.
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
  // On UFS1 the group bits outside the mask are multiplied by the offset: group 3 gives 3 x 1000 +
  // 16 x 3 = 3048. Group 17 wraps to 1, giving 17000 + 16 = 17016. UFS2 ignores the rotation, so
  // group 3 starts at 3000.
  for (const Case c : {Case{1, 0, 0}, Case{1, 3, 3048}, Case{1, 17, 17016}, Case{2, 3, 3000}}) {
    sb.version = c.version;
    EXPECT_EQ(sb.GroupStart(c.group), c.start) << c.version << "/" << c.group;
  }
  // With all mask bits set no group bits are left over, so the rotation term is zero even on UFS1.
  sb.groupMask = 0xFFFFFFFF;  // as newfs and makefs write today
  sb.version = 1;
  EXPECT_EQ(sb.GroupStart(5), 5000u);
}

TEST(UfsGeometry, SuperblockInEitherByteOrderAndImplausibleOnes) {
  Bytes native(zr::kUfsSuperblockBytes, 0), swapped(zr::kUfsSuperblockBytes, 0);
  // Pairs of byte offset and value, ending with the UFS1 magic number. The values fit together
  // exactly: 2048 inodes of 128 bytes fill 256 fragments of 1024 bytes, and from fragment 32 they
  // end at 288, where the data starts.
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
    // Each case starts from a fresh copy of the geometry accepted above, so the one changed field
    // is the reason for the refusal. With 4096 inodes, for example, the table needs 512 fragments
    // and would end at 544, past the data start at 288.
    zr::UfsSuperblock damaged = a;
    c.damage(damaged);
    EXPECT_FALSE(zr::PlausibleUfsSuperblock(damaged)) << c.what;
  }
}

// A record to be placed at byte offset at. The length is written as given and not checked, so a
// case can describe overlapping or broken records.
struct Record {
  uint32_t at, inode, recordLength;
  const char* name;
};

// Lays the records into one zeroed chunk. Names are copied without a terminator; the zero fill
// supplies it. Later records may lie inside an earlier one's length, which is how slack is built.
Bytes Chunk(std::initializer_list<Record> records, const UfsDirectoryFormat& f) {
  Bytes chunk(kUfsDirectoryChunk, 0);
  const bool be = f.order == UfsByteOrder::Swapped;
  for (const Record& r : records) {
    const uint8_t length = static_cast<uint8_t>(std::strlen(r.name));
    be ? zr::put_be32(chunk.data() + r.at, r.inode) : zr::put_le32(chunk.data() + r.at, r.inode);
    be ? zr::put_be16(chunk.data() + r.at + 4, static_cast<uint16_t>(r.recordLength))
       : zr::put_le16(chunk.data() + r.at + 4, static_cast<uint16_t>(r.recordLength));
    // The old format has a 16-bit name length at 6, stored in the volume's byte order. The newer
    // one splits those bytes into a type at 6 and an 8-bit length at 7, so byte order no longer
    // matters there.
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

// Writes each entry as name, + for live or - for deleted, and inode, in parser order, so one
// string comparison covers content, state and order. The block must be the one that was parsed,
// since names are looked up in it.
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
      // The last value is the inode count: 99999 lies beyond it, so "big" is not listed.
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
  // The first chunk is a whole chain (12 + 500 = 512) and the other three are all zeros, which is
  // accepted. The folder's own inode, 40, comes from its "." entry.
  EXPECT_TRUE(HoldsUfsDirectoryChain(block, f, self));
  EXPECT_EQ(self, 40u);
  block[kUfsDirectoryChunk + 100] = 1;  // loose bytes in a chunk
  EXPECT_FALSE(HoldsUfsDirectoryChain(block, f, self));
  // Zeros alone are not a directory: some chunk has to hold a chain.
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
