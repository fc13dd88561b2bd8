// The FAT reader on images made by mkfs.vfat and mtools (FAT12 floppy,
// FAT16, FAT16 with 4096-byte sectors, FAT32), on byte-level rewrites of
// those images, and its parsers on small buffers.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "engine/byte_order.h"
#include "tests/readers/scanned_volume.h"
#include "engine/content_output.h"
#include "engine/disk_controller.h"
#include "engine/node_store.h"
#include "platform/sector_device.h"
#include "readers/fat/fat_controller.h"
#include "readers/fat/fat_file_node.h"
#include "readers/fat/ondisk/directory.h"
#include "readers/fat/ondisk/fat_table.h"
#include "readers/fat/ondisk/fat_time.h"

namespace fs = std::filesystem;
using Bytes = zr::test::Bytes;

namespace {

const std::string kFixtures = ZR_FIXTURE_DIR;

using zr::test::ReadFile;
using Entry = zr::test::ListedEntry;

// A volume image scanned into a node store in a private folder.
class Scanned : public zr::test::ScannedVolume {
 public:
  explicit Scanned(Bytes image, bool turbo = false)
      : ScannedVolume(std::move(image), 512, {volume_kind::kFat16, volume_kind::kFat32},
                      turbo ? zr::test::ScanKind::Turbo : zr::test::ScanKind::Normal),
        fat(static_cast<CFATController*>(volume)) {}
  CFATController* fat;
};

const char* const kImages[] = {"fat12.img", "fat16.img", "fat16-4k.img", "fat32.img"};

class FatImage : public ::testing::TestWithParam<const char*> {
 protected:
  Bytes Image() { return ReadFile(kFixtures + "/" + GetParam()); }
};

// The byte offset of a root short entry by its 11-byte name.
size_t RootEntryOffset(Scanned& scan, const Bytes& image, const char* shortName) {
  zr::FatLayout l;
  if (!scan.fat || !scan.fat->Layout(l)) return 0;
  const uint64_t start = l.entryBits == 32 ? l.ClusterOffset(l.rootCluster) : l.rootAreaStart * l.bytesPerSector;
  for (uint64_t at = start; at + 32 <= image.size() && at < start + 16384; at += 32)
    if (std::memcmp(image.data() + at, shortName, 11) == 0) return at;
  return 0;
}

// --- real images ---

TEST_P(FatImage, EveryLiveEntryIsListedAndEveryFileIsByteIdentical) {
  Scanned scan(Image());
  ASSERT_NE(scan.fat, nullptr);
  ASSERT_EQ(scan.scanResult, 1);
  std::map<std::string, fs::path> expected;
  for (const char* tree : {"fat-content", "fat-frag"}) {
    const fs::path root = kFixtures + "/" + tree;
    for (const fs::directory_entry& item : fs::recursive_directory_iterator(root)) {
      std::string path = "Root/" + fs::relative(item.path(), root).native();
      if (std::string(tree) == "fat-frag") {
        if (item.path().filename() == "spacer.bin") continue;  // deleted before split.bin took its clusters
        path = "Root/frag/" + fs::relative(item.path(), root).native();
      }
      // The store hands back names whose units are all below 0x100 byte for byte.
      expected[NameForLinux(WidenUtf8(path))] = item.path();
    }
  }
  expected["Root/frag"] = fs::path();
  for (const auto& [path, source] : expected) {
    ASSERT_TRUE(scan.entries.count(path)) << path;
    const Entry& entry = scan.entries[path];
    EXPECT_TRUE(entry.live) << path;
    if (source.empty() || fs::is_directory(source)) {
      EXPECT_TRUE(entry.folder) << path;
      continue;
    }
    EXPECT_FALSE(entry.folder) << path;
    EXPECT_EQ(entry.size, fs::file_size(source)) << path;
    int ok = 0;
    EXPECT_TRUE(scan.Content(path, &ok) == ReadFile(source)) << path;
    EXPECT_EQ(ok, 1) << path;
  }
  size_t live = 0;
  for (const auto& [path, entry] : scan.entries) live += entry.live;
  EXPECT_EQ(live, expected.size());  // nothing invented
}

TEST_P(FatImage, DeletedFilesAreFoundWithTheirData) {
  Scanned scan(Image());
  ASSERT_NE(scan.fat, nullptr);
  const fs::path deleted = kFixtures + "/fat-deleted";
  // Names that fit 8.3 have no long name: their lost first byte shows as X.
  const std::pair<const char*, const char*> cases[] = {
      {"Root/deleted-contiguous.bin", "deleted-contiguous.bin"},
      {"Root/XHORTDEL.TXT", "SHORTDEL.TXT"},
      {"Root/Xone/Xnner.bin", "gone/inner.bin"},
      {"Root/Xone/Xnner.txt", "gone/inner.txt"},
  };
  for (const auto& [path, source] : cases) {
    ASSERT_TRUE(scan.entries.count(path)) << path;
    EXPECT_FALSE(scan.entries[path].live) << path;
    EXPECT_TRUE(scan.Content(path) == ReadFile(deleted / source)) << path;
  }
  EXPECT_TRUE(scan.entries["Root/Xone"].folder);
  EXPECT_FALSE(scan.entries["Root/Xone"].live);
}

TEST_P(FatImage, TurboScanFindsAFolderWhoseEntryLostItsCluster) {
  Bytes image = Image();
  size_t entry = 0;
  {
    Scanned probe(image);
    ASSERT_NE(probe.fat, nullptr);
    entry = RootEntryOffset(probe, image, "NESTED~1   ");
  }
  ASSERT_NE(entry, 0u);
  const uint32_t cluster = zr::le16(image.data() + entry + 26) | uint32_t(zr::le16(image.data() + entry + 20)) << 16;
  zr::put_le16(image.data() + entry + 26, 0);
  zr::put_le16(image.data() + entry + 20, 0);

  Scanned plain(image);
  EXPECT_EQ(plain.entries.count("Root/Nested Folder/mid.txt"), 0u);
  Scanned turbo(image, true);
  ASSERT_EQ(turbo.scanResult, 1);
  // Its ".." names the root, which no longer names it: "Lost Folders", by cluster.
  const std::string found = "Lost Folders/#" + std::to_string(cluster);
  ASSERT_TRUE(turbo.entries.count(found + "/mid.txt"));
  const std::string deep = found + "/level two/level three/deep file.bin";
  ASSERT_TRUE(turbo.entries.count(deep));
  EXPECT_TRUE(turbo.Content(deep) ==
              ReadFile(kFixtures + "/fat-content/Nested Folder/level two/level three/deep file.bin"));
  EXPECT_TRUE(turbo.entries.count("Root/hello.txt"));  // the tree is still walked
}

TEST_P(FatImage, ChainsEndAtMarksLoopsAndTheirLength) {
  Bytes image = Image();
  Scanned scan(image);
  ASSERT_NE(scan.fat, nullptr);
  zr::FatLayout l;
  ASSERT_TRUE(scan.fat->Layout(l));
  const size_t entry = RootEntryOffset(scan, image, "BIG     BIN");
  ASSERT_NE(entry, 0u);
  const uint32_t start = zr::le16(image.data() + entry + 26) | (l.entryBits == 32 ? uint32_t(zr::le16(image.data() + entry + 20)) << 16 : 0);
  const uint32_t clusters = (150000 + l.ClusterBytes() - 1) / l.ClusterBytes();
  std::vector<uint32_t> chain;
  EXPECT_TRUE(scan.fat->BuildClusterChain(start, 0, clusters, chain));
  EXPECT_EQ(chain.size(), clusters);
  EXPECT_FALSE(scan.fat->BuildClusterChain(start, 0, clusters - 1, chain));  // longer than allowed

  // Rewrite entry `n` of both FAT copies and build the chain again.
  auto patched = [&](uint32_t n, uint32_t value) {
    Bytes copy = image;
    for (uint32_t c = 0; c < l.fatCount; ++c) {
      uint8_t* p = copy.data() + l.FatOffset(c) + zr::FatEntryOffset(l.entryBits, n);
      if (l.entryBits == 32) zr::put_le32(p, value);
      else if (l.entryBits == 16) zr::put_le16(p, static_cast<uint16_t>(value));
      else if (n & 1) zr::put_le16(p, static_cast<uint16_t>((zr::le16(p) & 0x000F) | value << 4));
      else zr::put_le16(p, static_cast<uint16_t>((zr::le16(p) & 0xF000) | value));
    }
    return copy;
  };
  const uint32_t bad = l.entryBits == 12 ? 0xFF7 : l.entryBits == 16 ? 0xFFF7 : 0x0FFFFFF7;
  const uint32_t end = l.entryBits == 12 ? 0xFF8 : l.entryBits == 16 ? 0xFFF8 : 0x0FFFFFF8;
  struct Case {
    const char* what;
    uint32_t value;
    size_t length;
    bool ends;
  } cases[] = {
      {"end mark", end, 3, true},      {"bad mark", bad, 3, true},
      {"free", 0, 3, true},            {"loop to the start", start, 3, false},
      {"self loop", start + 2, 3, true},
  };
  for (const Case& c : cases) {
    Scanned damaged(patched(start + 2, c.value));
    ASSERT_NE(damaged.fat, nullptr);
    EXPECT_EQ(damaged.fat->BuildClusterChain(start, 1, 1000000, chain), c.ends) << c.what;
    EXPECT_EQ(chain.size(), c.ends ? c.length : chain.size()) << c.what;
    EXPECT_LE(chain.size(), 1000000u) << c.what;
    // An end mark ends the file (its size field is what is wrong); a chain
    // that breaks goes on with the clusters after the last one it reached.
    const Bytes big = ReadFile(kFixtures + "/fat-content/big.bin");
    const Bytes content = damaged.Content("Root/big.bin");
    if (c.value == end)
      EXPECT_TRUE(content == Bytes(big.begin(), big.begin() + 3 * l.ClusterBytes())) << c.what;
    else
      EXPECT_TRUE(content == big) << c.what;
  }
}

TEST_P(FatImage, SplitFileFollowsItsChainAndAShortChainEndsTheFile) {
  Bytes image = Image();
  Scanned scan(image);
  ASSERT_NE(scan.fat, nullptr);
  const Bytes split = ReadFile(kFixtures + "/fat-frag/split.bin");
  EXPECT_TRUE(scan.Content("Root/frag/split.bin") == split);
  // With its size raised by one cluster the chain no longer fits the size:
  // the file is its chain, never the clusters after it (keeper.bin's).
  zr::FatLayout l;
  ASSERT_TRUE(scan.fat->Layout(l));
  std::unique_ptr<CFileNode> node = scan.disk.store->GetfileInfo(scan.entries["Root/frag/split.bin"].index);
  node->size += l.ClusterBytes();
  MemoryOutput out;
  node->output = &out;
  node->WriteContent();
  const uint64_t chainBytes = (split.size() + l.ClusterBytes() - 1) / l.ClusterBytes() * l.ClusterBytes();
  ASSERT_EQ(out.bytes.size(), chainBytes);
  EXPECT_TRUE(std::equal(split.begin(), split.end(), out.bytes.begin()));
}

TEST_P(FatImage, ScanInformationKeepsTheLayout) {
  Scanned scan(Image());
  ASSERT_NE(scan.fat, nullptr);
  std::stringstream saved;
  scan.fat->SavePartition(saved);
  CFATController loaded(scan.fat->VolumeKind);
  loaded.AttachTo(&scan.disk);
  loaded.bytesPerSector = scan.fat->bytesPerSector;
  loaded.sectorsPerCluster = scan.fat->sectorsPerCluster;
  loaded.clusterSize = scan.fat->clusterSize;
  loaded.size = scan.fat->size;
  loaded.LoadPartition(saved);
  zr::FatLayout original, again;
  ASSERT_TRUE(scan.fat->Layout(original));
  ASSERT_TRUE(loaded.Layout(again));
  EXPECT_EQ(again.clusterAreaStart, original.clusterAreaStart);
  EXPECT_EQ(again.clusterCount, original.clusterCount);
  EXPECT_EQ(again.entryBits, original.entryBits);
  EXPECT_EQ(loaded.rootId, scan.fat->rootId);
}

INSTANTIATE_TEST_SUITE_P(Fat, FatImage, ::testing::ValuesIn(kImages));

TEST(FatReader, EmptyFilesAndZeroClusterEntriesAreAllListed) {
  Bytes image = ReadFile(kFixtures + "/fat16.img");
  {
    Scanned scan(image);
    ASSERT_NE(scan.fat, nullptr);
    // Both empty files have cluster 0; each keeps its own entry.
    EXPECT_EQ(scan.entries.count("Root/empty.txt"), 1u);
    EXPECT_EQ(scan.entries.count("Root/another empty file.dat"), 1u);
    int ok = 0;
    EXPECT_TRUE(scan.Content("Root/empty.txt", &ok).empty());
    EXPECT_EQ(ok, 1);
    const size_t entry = RootEntryOffset(scan, image, "HELLO   TXT");
    ASSERT_NE(entry, 0u);
    zr::put_le16(image.data() + entry + 26, 1);  // a non-empty file at cluster 1 points nowhere
  }
  Scanned scan(image);
  EXPECT_EQ(scan.entries.count("Root/hello.txt"), 0u);
  EXPECT_EQ(scan.entries.count("Root/readme.txt"), 1u);
}

TEST(FatReader, FolderNamingAnAncestorIsListedOnceWithoutLooping) {
  Bytes image = ReadFile(kFixtures + "/fat32.img");
  size_t entry = 0;
  uint32_t nested = 0;
  {
    Scanned scan(image);
    ASSERT_NE(scan.fat, nullptr);
    entry = RootEntryOffset(scan, image, "NESTED~1   ");
    ASSERT_NE(entry, 0u);
    nested = zr::le16(image.data() + entry + 26) | uint32_t(zr::le16(image.data() + entry + 20)) << 16;
  }
  // "many" now names the folder "Nested Folder" too, and "Nested Folder"
  // names the root (cluster 2) as a subfolder.
  Scanned scan(image);
  const size_t many = RootEntryOffset(scan, image, "MANY       ");
  ASSERT_NE(many, 0u);
  zr::put_le16(image.data() + many + 26, static_cast<uint16_t>(nested));
  zr::put_le16(image.data() + many + 20, static_cast<uint16_t>(nested >> 16));
  Scanned damaged(image);
  ASSERT_EQ(damaged.scanResult, 1);
  EXPECT_TRUE(damaged.entries.count("Root/Nested Folder/mid.txt"));
  EXPECT_TRUE(damaged.entries.count("Root/many"));
  EXPECT_FALSE(damaged.entries.count("Root/many/mid.txt"));
}

// A few hundred random byte changes in the FATs, the root and the first
// directories of a small image: every scan ends, and every file listed can
// be saved.
TEST(FatReader, DamagedTablesAndDirectoriesNeverCrashOrHang) {
  const Bytes pristine = ReadFile(kFixtures + "/fat12.img");
  ASSERT_FALSE(pristine.empty());
  std::mt19937 random(20240611);
  const size_t areaEnd = 512 * (1 + 2 * 9 + 14 + 120);  // boot, FATs, root, first clusters
  for (int round = 0; round < 300; ++round) {
    Bytes image = pristine;
    const int changes = 1 + static_cast<int>(random() % 16);
    for (int i = 0; i < changes; ++i) image[512 + random() % (areaEnd - 512)] = static_cast<uint8_t>(random());
    Scanned scan(std::move(image), round % 4 == 3);
    ASSERT_NE(scan.fat, nullptr);
    EXPECT_EQ(scan.scanResult, 1) << "round " << round;
    for (const auto& [path, entry] : scan.entries) {
      if (entry.folder || entry.size > (4u << 20)) continue;
      const Bytes content = scan.ContentOf(entry.index);
      EXPECT_LE(content.size(), entry.size) << path;
    }
  }
}

// --- parsers on byte arrays ---

// A short entry: 11 name bytes, attributes, case flags, cluster, size.
Bytes ShortEntry(const char* name11, uint8_t attributes = 0x20, uint8_t caseFlags = 0, uint32_t cluster = 5,
                 uint32_t size = 10) {
  Bytes e(32, 0);
  std::memcpy(e.data(), name11, 11);
  e[11] = attributes;
  e[12] = caseFlags;
  zr::put_le16(e.data() + 20, static_cast<uint16_t>(cluster >> 16));
  zr::put_le16(e.data() + 26, static_cast<uint16_t>(cluster));
  zr::put_le32(e.data() + 28, size);
  return e;
}

// The long-name parts for `name` before `shortEntry`, in disk order.
std::vector<Bytes> LongParts(const std::u16string& name, const Bytes& shortEntry, bool deleted = false) {
  const size_t count = (name.size() + 12) / 13;
  std::vector<Bytes> parts;
  for (size_t k = count; k-- > 0;) {
    Bytes e(32, 0);
    e[0] = deleted ? 0xE5 : static_cast<uint8_t>((k + 1) | (k + 1 == count ? 0x40 : 0));
    e[11] = 0x0F;
    e[13] = zr::FatShortNameChecksum(shortEntry.data());
    const int offsets[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
    for (int i = 0; i < 13; ++i) {
      const size_t at = k * 13 + i;
      const uint16_t unit = at < name.size() ? name[at] : at == name.size() ? 0 : 0xFFFF;
      zr::put_le16(e.data() + offsets[i], unit);
    }
    parts.push_back(e);
  }
  return parts;
}

// Feeds entries; the names of the items produced.
std::vector<std::u16string> Names(const std::vector<Bytes>& entries, bool fat32 = false) {
  zr::FatDirectoryParser parser;
  zr::FatDirectoryItem item;
  std::vector<std::u16string> names;
  for (size_t i = 0; i < entries.size(); ++i) {
    const auto result = parser.Feed(entries[i].data(), i * 32, fat32, item);
    if (result == zr::FatDirectoryParser::Result::End) break;
    if (result == zr::FatDirectoryParser::Result::Item) names.push_back(item.name);
  }
  return names;
}

TEST(FatParsers, ShortNames) {
  struct Case {
    const char* bytes;
    uint8_t caseFlags;
    std::u16string name;
  } cases[] = {
      {"HELLO   TXT", 0, u"HELLO.TXT"},
      {"HELLO   TXT", 0x18, u"hello.txt"},
      {"HELLO   TXT", 0x08, u"hello.TXT"},
      {"README     ", 0, u"README"},
      {"\xE5OO     TXT", 0, u"XOO.TXT"},        // deleted, no long name
      {"\xE5OO     TXT", 0x18, u"Xoo.txt"},
      {"\x05OO     TXT", 0, u"\u00E5OO.TXT"},  // a real 0xE5, widened as a byte
      {"A B     C  ", 0, u"A B.C"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(zr::FatShortName(ShortEntry(c.bytes, 0x20, c.caseFlags).data()), c.name) << c.bytes;
    EXPECT_EQ(Names({ShortEntry(c.bytes, 0x20, c.caseFlags)}), std::vector<std::u16string>{c.name}) << c.bytes;
  }
}

TEST(FatParsers, LongNamesAreTakenOnlyWhenTheirPartsAgree) {
  const Bytes shortEntry = ShortEntry("LONGNA~1TXT");
  const std::u16string name = u"A long name, with ünïcode, of thirty.txt";
  auto with = [&](std::vector<Bytes> parts, const Bytes& last) {
    parts.push_back(last);
    return parts;
  };
  const std::vector<Bytes> good = LongParts(name, shortEntry);
  ASSERT_EQ(good.size(), 4u);

  EXPECT_EQ(Names(with(good, shortEntry)), std::vector<std::u16string>{name});
  // A part lost from the middle, a checksum that names another short name,
  // parts left behind by a name whose short entry is gone.
  std::vector<Bytes> gap = good;
  gap.erase(gap.begin() + 1);
  EXPECT_EQ(Names(with(gap, shortEntry)), std::vector<std::u16string>{u"LONGNA~1.TXT"});
  std::vector<Bytes> otherSum = good;
  for (Bytes& part : otherSum) part[13] ^= 0x55;
  EXPECT_EQ(Names(with(otherSum, shortEntry)), std::vector<std::u16string>{u"LONGNA~1.TXT"});
  std::vector<Bytes> orphan = LongParts(u"orphaned parts", ShortEntry("ORPHAN~1   "));
  for (const Bytes& part : good) orphan.push_back(part);
  EXPECT_EQ(Names(with(orphan, shortEntry)), std::vector<std::u16string>{name});
  // A deleted name: ordinals and the first short byte are gone, the
  // checksum still ties the parts to the entry.
  Bytes deletedShort = shortEntry;
  deletedShort[0] = 0xE5;
  EXPECT_EQ(Names(with(LongParts(name, shortEntry, true), deletedShort)), std::vector<std::u16string>{name});
  // Exactly 13 units: no terminator.
  const std::u16string thirteen = u"thirteen.char";
  EXPECT_EQ(Names(with(LongParts(thirteen, shortEntry), shortEntry)), std::vector<std::u16string>{thirteen});
}

TEST(FatParsers, EntriesThatAreNotFilesAreSkippedAndZeroEndsTheDirectory) {
  Bytes label = ShortEntry("VOLUME     ", 0x08);
  Bytes dot = ShortEntry(".          ", 0x10);
  Bytes dotdot = ShortEntry("..         ", 0x10);
  Bytes control = ShortEntry("BAD\x01    TXT");
  Bytes highAttributes = ShortEntry("HIGH    TXT", 0x40);
  Bytes readOnlyFolder = ShortEntry("FOLDER     ", 0x31);  // archive + folder + read-only: still a folder
  Bytes end(32, 0);
  Bytes after = ShortEntry("AFTER   TXT");
  EXPECT_EQ(Names({label, dot, dotdot, control, highAttributes, readOnlyFolder, end, after}),
            std::vector<std::u16string>{u"FOLDER"});
}

TEST(FatParsers, FirstClusterHighHalfCountsOnlyOnFat32) {
  zr::FatDirectoryParser parser;
  zr::FatDirectoryItem item;
  const Bytes e = ShortEntry("FILE    BIN", 0x20, 0, 0x00030005);
  ASSERT_EQ(parser.Feed(e.data(), 0, true, item), zr::FatDirectoryParser::Result::Item);
  EXPECT_EQ(item.firstCluster, 0x00030005u);
  ASSERT_EQ(parser.Feed(e.data(), 0, false, item), zr::FatDirectoryParser::Result::Item);
  EXPECT_EQ(item.firstCluster, 5u);
}

TEST(FatParsers, TableEntriesOfEveryWidth) {
  // Entries 0..3 of a FAT12 table: 0xFF8, 0xFFF, 0x003, 0xABC.
  const Bytes fat12 = {0xF8, 0xFF, 0xFF, 0x03, 0xC0, 0xAB};
  const uint32_t expected12[] = {0xFF8, 0xFFF, 0x003, 0xABC};
  for (uint32_t n = 0; n < 4; ++n)
    EXPECT_EQ(zr::DecodeFatEntry(std::span<const uint8_t>(fat12).subspan(zr::FatEntryOffset(12, n)), 12, n),
              expected12[n]);
  const Bytes fat16 = {0x34, 0x12};
  EXPECT_EQ(zr::DecodeFatEntry(fat16, 16, 7), 0x1234u);
  const Bytes fat32 = {0xF8, 0xFF, 0xFF, 0xFF};  // the top four bits are not part of the value
  EXPECT_EQ(zr::DecodeFatEntry(fat32, 32, 9), 0x0FFFFFF8u);
  EXPECT_EQ(zr::DecodeFatEntry(std::span<const uint8_t>(fat32).first(3), 32, 9), 0u);  // too short
}

TEST(FatParsers, DatesAreLocalTimeAndBadDatesAreZero) {
  // 2021-03-04 05:06:08 local.
  const uint16_t date = static_cast<uint16_t>((41 << 9) | (3 << 5) | 4);
  const uint16_t time = static_cast<uint16_t>((5 << 11) | (6 << 5) | 4);
  std::tm local{};
  local.tm_year = 121;
  local.tm_mon = 2;
  local.tm_mday = 4;
  local.tm_hour = 5;
  local.tm_min = 6;
  local.tm_sec = 8;
  local.tm_isdst = -1;
  EXPECT_EQ(zr::FatTimeToUnix(date, time), static_cast<uint32_t>(std::mktime(&local)));
  EXPECT_EQ(zr::FatTimeToUnix(0, time), 0u);
  EXPECT_EQ(zr::FatTimeToUnix(static_cast<uint16_t>((41 << 9) | (13 << 5) | 4), time), 0u);  // month 13
  local.tm_hour = local.tm_min = local.tm_sec = 0;
  EXPECT_EQ(zr::FatTimeToUnix(date, 0xFFFF), static_cast<uint32_t>(std::mktime(&local)));  // hour 31
}

}  // namespace
