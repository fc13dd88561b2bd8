// The FAT reader on images made by mkfs.vfat and mtools (FAT12 floppy,
// FAT16, FAT16 with 4096-byte sectors, FAT32), on byte-level rewrites of
// those images, and its parsers on small buffers.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "engine/byte_order.h"
#include "tests/readers/scanned_volume.h"
#include "engine/content_output.h"
#include "engine/copy_report.h"
#include "engine/disk_controller.h"
#include "engine/file_data.h"
#include "engine/message_sink.h"
#include "engine/node_store.h"
#include "engine/partition.h"
#include "platform/sector_device.h"
#include "readers/fat/fat_controller.h"
#include "readers/fat/fat_file_node.h"
#include "readers/fat/ondisk/boot_sector.h"
#include "readers/fat/ondisk/directory.h"
#include "readers/fat/ondisk/fat_table.h"
#include "readers/fat/ondisk/fat_time.h"

namespace fs = std::filesystem;
using Bytes = zr::test::Bytes;

namespace {

// ZR_FIXTURE_DIR is set by the build and has to expand to a string literal. Paths below append "/"
// and a name to it, so it should carry no trailing slash of its own.
const std::string kFixtures = ZR_FIXTURE_DIR;

using zr::test::ReadFile;
using Entry = zr::test::ListedEntry;

// A volume image scanned into a node store in a private folder.
class Scanned : public zr::test::ScannedVolume {
 public:
  // The 512 is the device's sector size and stays the same for the image with 4096-byte volume
  // sectors; the volume's own sector size comes from its layout. The kinds listed are the two FAT
  // ones, which is what lets the unchecked cast of `volume` below hold. The image is moved in, so
  // the caller's later edits to its own copy don't reach this scan.
  explicit Scanned(Bytes image, bool turbo = false)
      : ScannedVolume(std::move(image), 512, {volume_kind::kFat16, volume_kind::kFat32},
                      turbo ? zr::test::ScanKind::Turbo : zr::test::ScanKind::Normal),
        fat(static_cast<CFATController*>(volume)) {}
  // The same object as the base's `volume`, not a second owner. When the scan finds no volume the
  // cast keeps the null pointer, so tests assert on it before using it.
  CFATController* fat;
};

// The parameters of the FatImage tests, used as file names under the fixture folder. A name added
// here runs every FatImage test, so its image must hold the same files, deleted files and short
// names as the others.
const char* const kImages[] = {"fat12.img", "fat16.img", "fat16-4k.img", "fat32.img"};

// Each TEST_P below runs once per image name, so its expectations must hold for all entry widths
// and cluster sizes; sizes in clusters are therefore computed from the layout and not written out.
class FatImage : public ::testing::TestWithParam<const char*> {
 protected:
  // Reads the file anew on each call, so a test may overwrite bytes in its copy without touching
  // the fixture.
  Bytes Image() { return ReadFile(kFixtures + "/" + GetParam()); }
};

// The byte offset of a root short entry by its 11-byte name.
size_t RootEntryOffset(Scanned& scan, const Bytes& image, const char* shortName) {
  // 0 stands for every failure: no volume, no layout, no match. It cannot be a real answer,
  // because offset 0 of the image is the boot sector. Callers that patch the entry must check for
  // it first, or they would write into the boot sector.
  zr::FatLayout l;
  if (!scan.fat || !scan.fat->Layout(l)) return 0;
  // On FAT32 the root is an ordinary cluster chain, so its place comes from its first cluster. On
  // FAT12 and FAT16 it is a fixed area given in sectors, hence the multiplication by the sector
  // size.
  const uint64_t start = l.entryBits == 32 ? l.ClusterOffset(l.rootCluster) : l.rootAreaStart * l.bytesPerSector;
  // Looks at 16384 bytes, which is 512 entries of 32 bytes. The bytes are taken as one stretch
  // without following the FAT, so on FAT32 an entry in a root cluster that lies elsewhere is not
  // found. Deleted entries don't match either, as their first name byte is 0xE5.
  for (uint64_t at = start; at + 32 <= image.size() && at < start + 16384; at += 32)
    if (std::memcmp(image.data() + at, shortName, 11) == 0) return at;
  // Reached when no entry in the stretch has all 11 name bytes equal, padding spaces included.
  return 0;
}

// --- real images ---

TEST_P(FatImage, EveryLiveEntryIsListedAndEveryFileIsByteIdentical) {
  Scanned scan(Image());
  ASSERT_NE(scan.fat, nullptr);
  ASSERT_EQ(scan.scanResult, 1);
  std::map<std::string, fs::path> expected;
  // The host trees are the truth the listing is held against: fat-content lies directly in the
  // image's root, fat-frag inside its folder "frag". The map goes from the path in the listing to
  // the host file with the same bytes.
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
  // The iterator yields what is inside a tree but not the tree's own folder, so "frag" is added by
  // hand. Its empty source path is what marks it as a folder in the loop below.
  expected["Root/frag"] = fs::path();
  for (const auto& [path, source] : expected) {
    // The check must come before the lookup by operator[], which would insert an empty entry for a
    // missing path and also spoil the live count at the end.
    ASSERT_TRUE(scan.entries.count(path)) << path;
    const Entry& entry = scan.entries[path];
    EXPECT_TRUE(entry.live) << path;
    // The empty path is tested first, since it names nothing on the host that is_directory could
    // look at.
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
  // Deleted files are in the same map with `live` false, so only live entries are summed. With
  // every expected path already found, an equal count means there is no live entry beyond them.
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
  // The second and third rows show both losses at once: "gone/inner.bin" needs the deleted folder
  // to be entered through its own damaged entry, and then the file inside it, so both names begin
  // with X.
  for (const auto& [path, source] : cases) {
    ASSERT_TRUE(scan.entries.count(path)) << path;
    EXPECT_FALSE(scan.entries[path].live) << path;
    EXPECT_TRUE(scan.Content(path) == ReadFile(deleted / source)) << path;
  }
  // The folder has no host file to compare, so it is checked apart from the loop: it is listed as
  // a folder and, like its files, as not live.
  EXPECT_TRUE(scan.entries["Root/Xone"].folder);
  EXPECT_FALSE(scan.entries["Root/Xone"].live);
}

TEST_P(FatImage, TurboScanFindsAFolderWhoseEntryLostItsCluster) {
  Bytes image = Image();
  size_t entry = 0;
  {
    // This scan serves only to find the entry's offset. It gets a copy of the image, and its block
    // ends before the damage is made.
    Scanned probe(image);
    ASSERT_NE(probe.fat, nullptr);
    entry = RootEntryOffset(probe, image, "NESTED~1   ");
  }
  ASSERT_NE(entry, 0u);
  // A short entry splits its first cluster: the low 16 bits at byte 26, the high 16 at byte 20.
  // Cluster 0x00030005 is stored as 0x0005 and 0x0003. The high half is read for every width here,
  // so on the FAT12 and FAT16 images the expected name below relies on those bytes being zero.
  const uint32_t cluster = zr::le16(image.data() + entry + 26) | uint32_t(zr::le16(image.data() + entry + 20)) << 16;
  // Both halves are cleared, which leaves a folder entry with name and attributes intact but first
  // cluster 0, so nothing leads from it to its contents.
  zr::put_le16(image.data() + entry + 26, 0);
  zr::put_le16(image.data() + entry + 20, 0);

  // The control: a normal scan of the same damaged image must miss the folder's files. Otherwise
  // finding them in the turbo scan would prove nothing about the search for lost folders.
  Scanned plain(image);
  EXPECT_EQ(plain.entries.count("Root/Nested Folder/mid.txt"), 0u);
  Scanned turbo(image, true);
  ASSERT_EQ(turbo.scanResult, 1);
  // Its ".." names the root, which no longer names it: "Lost Folders", by cluster.
  const std::string found = "Lost Folders/#" + std::to_string(cluster);
  ASSERT_TRUE(turbo.entries.count(found + "/mid.txt"));
  // Two levels further down, so the test shows that the found folder is walked like any other and
  // not merely listed with its direct files.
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
  // The high half counts only on FAT32, the same rule the parser follows; on the narrower widths
  // those two bytes are left out.
  const uint32_t start = zr::le16(image.data() + entry + 26) | (l.entryBits == 32 ? uint32_t(zr::le16(image.data() + entry + 20)) << 16 : 0);
  // The size rounded up to whole clusters. With 512-byte clusters 150000 bytes need (150000 + 511)
  // / 512 = 293, with 4096-byte clusters 37. The 150000 is the size of big.bin and must change
  // with that fixture.
  const uint32_t clusters = (150000 + l.ClusterBytes() - 1) / l.ClusterBytes();
  std::vector<uint32_t> chain;
  // The third argument is the most clusters the chain may have. Exactly as many as the file needs
  // is accepted, and one fewer is refused just below, which pins the limit from both sides.
  EXPECT_TRUE(scan.fat->BuildClusterChain(start, 0, clusters, chain));
  EXPECT_EQ(chain.size(), clusters);
  EXPECT_FALSE(scan.fat->BuildClusterChain(start, 0, clusters - 1, chain));  // longer than allowed

  // Rewrite entry `n` of both FAT copies and build the chain again.
  auto patched = [&](uint32_t n, uint32_t value) {
    // Works on a fresh copy, so each case damages the sound image and the cases don't add up.
    Bytes copy = image;
    // Every FAT copy gets the same value. If only one were changed, the result would depend on
    // which copy the reader takes.
    for (uint32_t c = 0; c < l.fatCount; ++c) {
      uint8_t* p = copy.data() + l.FatOffset(c) + zr::FatEntryOffset(l.entryBits, n);
      if (l.entryBits == 32) zr::put_le32(p, value);
      else if (l.entryBits == 16) zr::put_le16(p, static_cast<uint16_t>(value));
      else if (n & 1) zr::put_le16(p, static_cast<uint16_t>((zr::le16(p) & 0x000F) | value << 4));
      else zr::put_le16(p, static_cast<uint16_t>((zr::le16(p) & 0xF000) | value));
    }
    return copy;
  };
  // The mark for a bad cluster in each width, one below the lowest end mark. On FAT32 only 28 bits
  // of an entry count, so the value has seven digits after the leading 0.
  const uint32_t bad = l.entryBits == 12 ? 0xFF7 : l.entryBits == 16 ? 0xFFF7 : 0x0FFFFFF7;
  // The lowest value that ends a chain. Values from here up to the width's maximum are end marks
  // too.
  const uint32_t end = l.entryBits == 12 ? 0xFF8 : l.entryBits == 16 ? 0xFFF8 : 0x0FFFFFF8;
  // One value to write into the table entry of the third cluster, `start + 2`, and what the chain
  // builder should then give. The length 3 rests on big.bin starting in three adjacent clusters:
  // start, start + 1, start + 2.
  struct Case {
    const char* what;
    uint32_t value;
    size_t length;
    // The return value expected from BuildClusterChain. It is false only for the loop back to the
    // start; a cluster that names itself is treated as a break after that cluster, so that chain
    // ends with length 3.
    bool ends;
  } cases[] = {
      {"end mark", end, 3, true},      {"bad mark", bad, 3, true},
      {"free", 0, 3, true},            {"loop to the start", start, 3, false},
      {"self loop", start + 2, 3, true},
  };
  for (const Case& c : cases) {
    Scanned damaged(patched(start + 2, c.value));
    ASSERT_NE(damaged.fat, nullptr);
    // The limit of 1000000 is far above the file's real length, so a short result comes from the
    // damaged entry and not from the limit.
    EXPECT_EQ(damaged.fat->BuildClusterChain(start, 1, 1000000, chain), c.ends) << c.what;
    // The exact length is compared only for chains that end. For the loop the size is compared
    // with itself, and the bound on the next line is the check that applies.
    EXPECT_EQ(chain.size(), c.ends ? c.length : chain.size()) << c.what;
    EXPECT_LE(chain.size(), 1000000u) << c.what;
    std::vector<DataRun> runs;
    bool followed = false;
    std::string note;
    // The size is passed beside the start cluster, so the builder can tell that the chain is too
    // short for it. The text it leaves in `note` is compared word for word, so a change of wording
    // there has to be made here too.
    damaged.fat->BuildFileRuns(start, 150000, true, runs, followed, &note);
    char hex[16];
    // Capital digits without leading zeros, as the message prints them: a free entry reads "0x0",
    // a bad mark on FAT16 "0xFFF7".
    std::snprintf(hex, sizeof hex, "0x%X", c.value);
    const std::string bytes = "saved as the chain's " + std::to_string(3 * l.ClusterBytes()) + " bytes";
    // Two wordings: a proper end mark means the size and the chain disagree, anything else means
    // the chain itself is broken and the value found is named. With 512-byte clusters the first
    // reads "size 150000 needs 293 clusters but the chain ends after 3; saved as the chain's 1536
    // bytes".
    EXPECT_EQ(note, c.value == end ? "size 150000 needs " + std::to_string(clusters) + " clusters but the chain ends after 3; " + bytes
                                   : "the chain breaks after 3 of " + std::to_string(clusters) + " clusters (cluster " +
                                         std::to_string(start + 2) + " holds " + hex + "); " + bytes);
    // The runs must cover the three clusters and no more, also for the loops, where following the
    // table further would map the same clusters again.
    EXPECT_EQ(MappedEnd(runs), 3u * l.ClusterBytes()) << c.what;
    // The file is its chain: never the clusters after where it ends.
    const Bytes big = ReadFile(kFixtures + "/fat-content/big.bin");
    EXPECT_TRUE(damaged.Content("Root/big.bin") == Bytes(big.begin(), big.begin() + 3 * l.ClusterBytes())) << c.what;
  }
}

TEST_P(FatImage, SplitFileFollowsItsChainAndAShortChainEndsTheFile) {
  Bytes image = Image();
  Scanned scan(image);
  ASSERT_NE(scan.fat, nullptr);
  const Bytes split = ReadFile(kFixtures + "/fat-frag/split.bin");
  // Checked before the size is changed: split.bin lies in separate pieces, so reading straight on
  // from its first cluster would give another file's bytes.
  EXPECT_TRUE(scan.Content("Root/frag/split.bin") == split);
  // With its size raised by one cluster the chain no longer fits the size:
  // the file is its chain, never the clusters after it (keeper.bin's).
  zr::FatLayout l;
  ASSERT_TRUE(scan.fat->Layout(l));
  // The node is taken from the store so that its size can be changed in memory. The image and its
  // directory entry stay as they are, and the chain is still the right one for the old size.
  std::unique_ptr<CFileNode> node = scan.disk.store->GetfileInfo(scan.entries["Root/frag/split.bin"].index);
  node->size += l.ClusterBytes();
  MemoryOutput out;
  CopyReport report;
  node->Copy(out, report);
  // What can be saved is the whole chain, the file's size rounded up to full clusters. The output
  // is thus longer than split.bin by the unused end of its last cluster, and shorter than the
  // raised size.
  const uint64_t chainBytes = (split.size() + l.ClusterBytes() - 1) / l.ClusterBytes() * l.ClusterBytes();
  ASSERT_EQ(out.bytes.size(), chainBytes);
  // Only the file's own bytes are compared; what follows them in the last cluster has no expected
  // value. The size assertion before it makes sure the output is long enough for the
  // three-argument form of std::equal.
  EXPECT_TRUE(std::equal(split.begin(), split.end(), out.bytes.begin()));
  // The cut is the copy's damage: one line, charged to its report.
  EXPECT_EQ(report.damageLines.load(), 1u);
  EXPECT_FALSE(report.Clean());
}

TEST_P(FatImage, ScanInformationKeepsTheLayout) {
  Scanned scan(Image());
  ASSERT_NE(scan.fat, nullptr);
  std::stringstream saved;
  scan.fat->SavePartition(saved);
  // A second controller filled from the saved text without a scan of its own. It is attached to
  // the disk and given the sector size, cluster size and volume size before LoadPartition runs, so
  // the layout checks below cover what comes on top of those fields.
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
  // The tree in the store hangs from this id, so a controller loaded from saved information has to
  // come back with the same one.
  EXPECT_EQ(loaded.rootId, scan.fat->rootId);
  EXPECT_EQ(loaded.Mount(), 1);
  // Scan information whose volume runs one sector past the source is
  // refused, not read with counts the source cannot hold.
  CFATController grown(scan.fat->VolumeKind);
  grown.AttachTo(&scan.disk);
  grown.bytesPerSector = scan.fat->bytesPerSector;
  grown.sectorsPerCluster = scan.fat->sectorsPerCluster;
  grown.clusterSize = scan.fat->clusterSize;
  // `size` is in the volume's sectors, so the source's byte count is divided by the sector size.
  // Adding one gives the smallest volume that no longer fits.
  grown.size = scan.fat->SourceBytes() / scan.fat->bytesPerSector + 1;
  // The first load has already read from `saved`. str() returns the whole text whatever the read
  // position, so the new stream starts from the beginning again.
  std::stringstream again2(saved.str());
  grown.LoadPartition(again2);
  EXPECT_EQ(grown.Mount(), 0);
}

// GoogleTest pairs every FatImage test with every image when the tests are registered, so those
// defined further down in the file are included as well.
INSTANTIATE_TEST_SUITE_P(Fat, FatImage, ::testing::ValuesIn(kImages));

TEST(FatReader, EmptyFilesAndZeroClusterEntriesAreAllListed) {
  // One FAT16 image is enough here, since the rule about cluster numbers is the same for each
  // width.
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
    // The offset comes from the scan of the sound image, and the change goes into `image`, of
    // which that scan holds its own copy. Only the second scan, outside the block, sees it.
    const size_t entry = RootEntryOffset(scan, image, "HELLO   TXT");
    ASSERT_NE(entry, 0u);
    zr::put_le16(image.data() + entry + 26, 1);  // a non-empty file at cluster 1 points nowhere
  }
  Scanned scan(image);
  // Data clusters are numbered from 2, so a file with a size but cluster 1 has no place its bytes
  // could come from, and it is left out. The next line shows that its neighbour is not dropped
  // with it.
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
  // RootEntryOffset gives 0 when it finds nothing, and the writes that follow would then land in
  // the boot sector, so the assertion has to stand before them.
  const size_t many = RootEntryOffset(scan, image, "MANY       ");
  ASSERT_NE(many, 0u);
  // Both halves are written because this is FAT32. Afterwards two root entries, "Nested Folder"
  // and "many", start at the same cluster.
  zr::put_le16(image.data() + many + 26, static_cast<uint16_t>(nested));
  zr::put_le16(image.data() + many + 20, static_cast<uint16_t>(nested >> 16));
  Scanned damaged(image);
  ASSERT_EQ(damaged.scanResult, 1);
  // The folder's contents appear under one of the two names only. "many" is still listed as an
  // entry, but the cluster is not walked a second time, which is also what stops a folder that
  // leads back to itself.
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
  // A fixed seed makes every run damage the same bytes, so a failure can be repeated from its
  // round number. The results are reduced with % because the standard fixes the output of mt19937
  // but not that of its distributions.
  std::mt19937 random(20240611);
  // 1 + 18 + 14 + 120 = 153 sectors, so 78336 bytes. The counts fit the layout of this floppy
  // image and need changing with it.
  const size_t areaEnd = 512 * (1 + 2 * 9 + 14 + 120);  // boot, FATs, root, first clusters
  for (int round = 0; round < 300; ++round) {
    Bytes image = pristine;
    const int changes = 1 + static_cast<int>(random() % 16);
    // Places run from 512 to 78335, so the boot sector is never hit. That is why the volume must
    // be found and the scan must succeed in every round. Since C++17 the right side is evaluated
    // first, so the new value is drawn before the place, in the same order with every compiler.
    for (int i = 0; i < changes; ++i) image[512 + random() % (areaEnd - 512)] = static_cast<uint8_t>(random());
    // Every fourth round, 3, 7, 11 and so on up to 299, uses the turbo scan: 75 of the 300.
    Scanned scan(std::move(image), round % 4 == 3);
    ASSERT_NE(scan.fat, nullptr);
    EXPECT_EQ(scan.scanResult, 1) << "round " << round;
    for (const auto& [path, entry] : scan.entries) {
      // A damaged size field can claim up to 4 GiB, so entries above 4 MiB, more than a floppy
      // image holds, are passed over to keep the rounds short.
      if (entry.folder || entry.size > (4u << 20)) continue;
      const Bytes content = scan.ContentOf(entry.index);
      // Less than the size is fine, as a damaged chain may end early. More would mean bytes that
      // don't belong to the entry.
      EXPECT_LE(content.size(), entry.size) << path;
    }
  }
}

// --- damage: the line that says it, what is still listed and saved ---

TEST_P(FatImage, DeepScanListsTheLiveTreeAndTheDeleted) {
  Scanned normal(Image());
  // Uses the base class directly, because Scanned offers only the normal and the turbo scan.
  zr::test::ScannedVolume deep(Image(), 512, {volume_kind::kFat16, volume_kind::kFat32}, zr::test::ScanKind::Deep);
  ASSERT_EQ(deep.scanResult, 1);
  ASSERT_FALSE(normal.entries.empty());
  for (const auto& [path, entry] : normal.entries) {
    ASSERT_TRUE(deep.entries.count(path)) << path;
    EXPECT_EQ(deep.entries[path].live, entry.live) << path;
  }
  // Each path of the normal scan was found above, so equal counts make the two sets the same: the
  // deep scan lists nothing twice and adds nothing.
  EXPECT_EQ(deep.entries.size(), normal.entries.size());
}

struct CliResult {
  // Stays -1 when the command did not end with an exit code of its own, a value no exit code can
  // have, so such an end never passes for an expected status.
  int status = -1;
  std::string out, err;
};

std::string TextOf(const fs::path& path) {
  const Bytes bytes = ReadFile(path);
  return std::string(bytes.begin(), bytes.end());
}

// A private folder for one case's files.
fs::path CaseFolder() {
  // mkdtemp writes the chosen name over the six X's, so the pattern must be a writable string. On
  // failure the path returned is empty. The caller removes the folder when it is done.
  std::string pattern = ::testing::TempDir() + "/fat-damage-XXXXXX";
  return mkdtemp(pattern.data()) ? fs::path(pattern) : fs::path();
}

// The command line, as a user runs it (no paths here hold a quote).
CliResult RunCli(const fs::path& folder, const std::string& arguments) {
  const fs::path out = folder / "stdout", err = folder / "stderr";
  // Single quotes keep the shell from splitting or expanding the paths, and a quote inside one
  // would end it early. Input comes from /dev/null, so a command that asks for something gets end
  // of file and does not wait.
  const std::string command = std::string(ZR_CLI) + " " + arguments + " >'" + out.native() + "' 2>'" +
                              err.native() + "' </dev/null";
  const int raw = std::system(command.c_str());
  CliResult result;
  // std::system returns a wait status and not the exit code. WEXITSTATUS has a meaning only when
  // WIFEXITED is true.
  result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  result.out = TextOf(out);
  result.err = TextOf(err);
  return result;
}

size_t CountLines(const std::string& text, const std::string& line) {
  size_t count = 0;
  std::istringstream lines(text);
  // Counts lines equal to the whole text. A message with anything before or after it does not
  // count, so callers pass the full line with its "[error]" prefix and its ending.
  for (std::string each; std::getline(lines, each);) count += each == line;
  return count;
}

void WriteImage(const fs::path& path, const Bytes& image) {
  // The stream is a temporary that closes at the end of the statement, so the file is complete
  // before a command line is started on it.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(image.data()),
                                              static_cast<std::streamsize>(image.size()));
}

// The files of fat-content that are missing or differ under `saved`.
std::vector<std::string> DifferingContent(const fs::path& saved) {
  std::vector<std::string> differing;
  const fs::path root = kFixtures + "/fat-content";
  for (const fs::directory_entry& item : fs::recursive_directory_iterator(root)) {
    // Folders are skipped, so a missing empty folder is not reported. An empty result means that
    // every file of fat-content is there with the same bytes; files beyond those are not looked
    // for.
    if (!item.is_regular_file()) continue;
    const fs::path relative = fs::relative(item.path(), root);
    // The existence check comes first so that only a file that is there gets read.
    if (!fs::is_regular_file(saved / relative) || ReadFile(saved / relative) != ReadFile(item.path()))
      differing.push_back(relative.native());
  }
  return differing;
}

// The first cluster of the first live folder the root names.
uint32_t FirstRootFolder(const Bytes& image, const zr::FatLayout& l) {
  const bool fat32 = l.entryBits == 32;
  const uint64_t start = fat32 ? l.ClusterOffset(l.rootCluster) : l.rootAreaStart * l.bytesPerSector;
  // One parser for the whole walk, because it keeps the long-name parts of earlier entries until
  // the short entry arrives.
  zr::FatDirectoryParser parser;
  zr::FatDirectoryItem item;
  for (uint64_t at = start; at + 32 <= image.size() && at < start + 16384; at += 32) {
    const auto result = parser.Feed(image.data() + at, at, fat32, item);
    if (result == zr::FatDirectoryParser::Result::End) break;
    // Deleted folders are passed over, as their clusters may hold something else by now. The
    // result has to be a folder that still opens with its "." entry, since that is what the layout
    // check looks at.
    if (result == zr::FatDirectoryParser::Result::Item && !item.deleted && item.IsDirectory()) return item.firstCluster;
  }
  // 0 means the root names no live folder. It cannot be mistaken for a cluster, as data clusters
  // begin at 2.
  return 0;
}

// Keeps the text of each logged line, in the order logged, so a test can count one exact line. It
// must outlive the scan that logs to it, so tests declare it before the scan.
struct LineSink : MessageSink {
  void LogLine(const ProcessLogEntry& entry) override { lines.push_back(entry.processName); }
  std::vector<std::string> lines;
};

// Boot sectors whose fields disagree with the volume, through the command
// line: one line naming the field, the check and the value, and what is
// used instead; the listing from a sound layout saves every file whole.
TEST(FatDamage, BootSectorsWhoseFieldsDisagreeAreSaidAndAvoided) {
  using Layout = zr::FatLayout;
  // The messages below are built from the sound layout's numbers, not written out, so the cases
  // hold for any fixture with the same fields. Each helper copies `n`, which captures nothing.
  const auto n = [](uint64_t v) { return std::to_string(v); };
  const auto fatsFound = [n](const Layout& f, const std::string& changed = "") {
    // With 1 reserved sector and 9 sectors per FAT this reads "the FATs found at sectors 1 and 10
    // used (reserved sectors 1, sectors per FAT 9)". `changed` adds the other field the search had
    // to correct, if there was one.
    return "the FATs found at sectors " + n(f.reservedSectors) + " and " + n(f.reservedSectors + f.sectorsPerFat) +
           " used (reserved sectors " + n(f.reservedSectors) + ", sectors per FAT " + n(f.sectorsPerFat) + changed +
           ")";
  };
  const auto pastVolume = [n](const Layout& f, uint32_t perFat) {
    // Two FATs of 0xF000 sectors, which is 61440, end 122880 sectors after the reserved ones. The
    // sum is done in 64 bits so that a large FAT32 size cannot wrap.
    return "sectors per FAT " + n(perFat) + ": 2 FAT(s) from sector " + n(f.reservedSectors) + " end at sector " +
           n(f.reservedSectors + 2ull * perFat) + ", past the volume's " + n(f.totalSectors) + " sectors";
  };
  const auto noFat = [n](const Layout& f, uint32_t reserved) {
    // Both places where a FAT should begin are named. With 1 reserved sector changed to 4 and 9
    // sectors per FAT, these are sectors 4 and 13.
    return "reserved sectors " + n(reserved) + ", sectors per FAT " + n(f.sectorsPerFat) + ": no FAT at sector " +
           n(reserved) + " or " + n(reserved + f.sectorsPerFat);
  };
  const auto noFolder = [n](const Layout& f, uint32_t rootEntries, uint32_t perCluster, uint32_t folder) {
    // A wrong number of root entries moves the data area: 2048 entries of 32 bytes take 128
    // sectors of 512, 512 entries take 32, so every cluster is looked for 96 sectors too far on. A
    // folder's first cluster then no longer shows its "." entry, which is how the error is
    // noticed.
    const uint64_t dataStart = f.reservedSectors + 2ull * f.sectorsPerFat + rootEntries * 32ull / f.bytesPerSector;
    return "data area from sector " + n(dataStart) + " (sectors per FAT " + n(f.sectorsPerFat) + ", root entries " +
           n(rootEntries) + ", sectors per cluster " + n(perCluster) + "): folder cluster " + n(folder) +
           " named by the root does not open with \".\"";
  };
  const std::string backup = "the backup boot sector at sector 6 used";
  // `damage` changes the image and gets the sound layout to work out its values. `line` builds the
  // expected message after "Boot sector: ". `lists` says whether a sound layout can still be
  // found, and the exit codes and the listing checks follow from it.
  struct Case {
    const char* what;
    const char* image;
    std::function<void(Bytes&, const Layout&)> damage;
    std::function<std::string(const Layout&, uint32_t firstFolder)> line;
    bool lists;
  };
  const Case cases[] = {
      {"FAT16: FAT size past the volume; the second FAT found by search", "fat16.img",
       [](Bytes& b, const Layout&) { zr::put_le16(b.data() + 22, 0xF000); },
       [&](const Layout& f, uint32_t) { return pastVolume(f, 0xF000) + "; " + fatsFound(f); }, true},
      {"FAT32: FAT size past the volume; the backup boot sector", "fat32.img",
       [](Bytes& b, const Layout&) { zr::put_le32(b.data() + 36, 0xF00000); },
       [&](const Layout& f, uint32_t) { return pastVolume(f, 0xF00000) + "; " + backup; }, true},
      {"FAT32: FAT size past the volume in both boot sectors", "fat32.img",
       [](Bytes& b, const Layout&) {
         // The field is spoiled in the main boot sector and in the copy at sector 6, so the copy
         // is no way out and the FATs have to be found by search.
         zr::put_le32(b.data() + 36, 0xF00000);
         zr::put_le32(b.data() + 6 * 512 + 36, 0xF00000);
       },
       [&](const Layout& f, uint32_t) { return pastVolume(f, 0xF00000) + "; " + fatsFound(f); }, true},
      {"FAT12: reserved sectors", "fat12.img",
       [](Bytes& b, const Layout& f) { zr::put_le16(b.data() + 14, static_cast<uint16_t>(f.reservedSectors + 3)); },
       [&](const Layout& f, uint32_t) { return noFat(f, f.reservedSectors + 3) + "; " + fatsFound(f); }, true},
      {"FAT32: reserved sectors", "fat32.img",
       [](Bytes& b, const Layout& f) { zr::put_le16(b.data() + 14, static_cast<uint16_t>(f.reservedSectors + 3)); },
       [&](const Layout& f, uint32_t) { return noFat(f, f.reservedSectors + 3) + "; " + backup; }, true},
      {"FAT16: FAT size halved, the root then inside the second FAT", "fat16.img",
       [](Bytes& b, const Layout& f) { zr::put_le16(b.data() + 22, static_cast<uint16_t>(f.sectorsPerFat / 2)); },
       [&](const Layout& f, uint32_t) {
         // A half-sized FAT numbers fewer clusters than the volume has. 32 sectors would hold 32 *
         // 512 * 8 / 16 = 8192 entries of 16 bits, less the two at the start that stand for no
         // cluster, so 8190.
         const uint32_t half = f.sectorsPerFat / 2;
         // The clusters the boot sector claims once both FATs are taken as half as long: the space
         // after the reserved sectors, the FATs and the 32 sectors of the root's 512 entries. The
         // division drops an incomplete cluster at the end.
         const uint64_t area = (f.totalSectors - f.reservedSectors - 2ull * half - 32) / f.sectorsPerCluster;
         return "sectors per FAT " + n(half) + " numbers " + n(half * 512ull * 8 / 16 - 2) +
                " clusters, the data area holds " + n(area) + "; " + fatsFound(f);
       },
       true},
      {"FAT16: root entries", "fat16.img", [](Bytes& b, const Layout&) { zr::put_le16(b.data() + 17, 2048); },
       [&](const Layout& f, uint32_t folder) {
         return noFolder(f, 2048, f.sectorsPerCluster, folder) + "; " + fatsFound(f, ", root entries 512");
       },
       true},
      {"FAT12: sectors per cluster", "fat12.img", [](Bytes& b, const Layout&) { b[13] = 2; },
       [&](const Layout& f, uint32_t folder) {
         // With 2 sectors per cluster the data area still starts at the same sector, but every
         // cluster above 2 is looked for at twice its distance from there, so the folder's "."
         // entry is missed.
         return noFolder(f, f.rootEntries, 2, folder) + "; " + fatsFound(f, ", sectors per cluster 1");
       },
       true},
      {"FAT16: FAT size past the volume and no FAT left to find", "fat16.img",
       [](Bytes& b, const Layout& f) {
         zr::put_le16(b.data() + 22, 0xF000);
         // Clears the first sector of each FAT, where its opening entries stand, so the search has
         // no table left to recognise. Without this the case would end like the first one, with
         // the FATs found.
         std::fill_n(b.begin() + f.reservedSectors * 512, 512, 0);
         std::fill_n(b.begin() + (f.reservedSectors + f.sectorsPerFat) * 512, 512, 0);
       },
       [&](const Layout& f, uint32_t) { return pastVolume(f, 0xF000) + "; no sound layout found, nothing listed"; },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes image = ReadFile(kFixtures + "/" + c.image);
    ASSERT_FALSE(image.empty());
    const bool fat32 = std::string(c.image) == "fat32.img";
    Layout clean;
    // The layout and the first folder are both read before the damage is made, as the expected
    // line needs the true numbers.
    ASSERT_TRUE(zr::ParseFatLayout(image, fat32, clean));
    const uint32_t firstFolder = FirstRootFolder(image, clean);
    ASSERT_NE(firstFolder, 0u);
    c.damage(image, clean);
    const fs::path folder = CaseFolder();
    WriteImage(folder / "damaged.img", image);
    const std::string source = "'" + (folder / "damaged.img").native() + "' --volume 0";

    const std::string line = "Boot sector: " + c.line(clean, firstFolder);
    {
      // The scan inside the process gives the exact message and the outcome's kind; the command
      // line further down shows what a user gets from the same image.
      LineSink sink;
      zr::test::ScannedVolume scan(std::make_unique<zr::MemoryDevice>(image, 512), 512,
                                   {volume_kind::kFat16, volume_kind::kFat32}, zr::test::ScanKind::Normal,
                                   zr::test::MountFirst::No, &sink);
      ASSERT_NE(scan.volume, nullptr);
      // Exactly one: the reason is said, and not again for each structure read through the layout.
      EXPECT_EQ(std::count(sink.lines.begin(), sink.lines.end(), line), 1) << line;
      EXPECT_EQ(scan.volume->LastScan().kind, c.lists ? ScanOutcome::Kind::Damaged : ScanOutcome::Kind::Unusable);
    }
    // The command line: a listing from a sound layout says it is damaged
    // (exit 1) and saves every file whole; one from none says nothing was
    // found (exit 2).
    const CliResult recover = RunCli(folder, "recover " + source + " --out '" + (folder / "saved").native() + "'");
    EXPECT_EQ(recover.status, c.lists ? 1 : 2);
    if (c.lists) {
      // The scan's lines go to standard error, the save's to standard output.
      EXPECT_EQ(CountLines(recover.out + recover.err, "[error] " + line + "  FAT boot sector"), 1u)
          << recover.out << recover.err;
      // A layout that was only nearly right would still list names from the root but save wrong
      // bytes, so each file's content is compared.
      EXPECT_EQ(DifferingContent(folder / "saved" / "recovered"), std::vector<std::string>{});
      // With a sound layout every folder is reached from the root, so none should have to be found
      // by searching.
      EXPECT_FALSE(fs::exists(folder / "saved" / "recovered" / "Lost Folders"));
    } else {
      EXPECT_NE(recover.err.find("critical structures of the fat16 volume not found"), std::string::npos)
          << recover.err;
    }
    const CliResult list = RunCli(folder, "list " + source);
    EXPECT_EQ(list.status, c.lists ? 1 : 2);
    EXPECT_EQ(list.out.find("Root/hello.txt") != std::string::npos, c.lists) << list.out;
    fs::remove_all(folder);
  }
}

// A size field far past the file's chain (2^31 for a 700-byte file): the
// file's own chain and a line, never the clusters of the files after it.
TEST(FatDamage, ASizeFarPastTheChainSavesTheChainOnly) {
  for (const char* name : {"fat16.img", "fat32.img"}) {
    SCOPED_TRACE(name);
    Bytes image = ReadFile(kFixtures + "/" + name);
    uint64_t entry = 0;
    zr::FatLayout l;
    {
      Scanned scan(image);
      ASSERT_NE(scan.fat, nullptr);
      ASSERT_TRUE(scan.fat->Layout(l));
      // keeper.bin lies in a subfolder, where RootEntryOffset does not look. Its id in the store
      // carries the place of its short entry instead, which gives the offset to patch.
      const uint64_t id = scan.Id("Root/frag/keeper.bin");
      ASSERT_TRUE(fat_ids::IsEntry(id));
      entry = fat_ids::EntryOffset(id);
    }
    const uint32_t first = zr::le16(image.data() + entry + 26) | uint32_t(zr::le16(image.data() + entry + 20)) << 16;
    // 0x80000000 is 2147483648, the first size that no longer fits a signed 32-bit number, so the
    // message also shows that the size is handled without a sign.
    zr::put_le32(image.data() + entry + 28, 0x80000000u);
    const Bytes keeper = ReadFile(kFixtures + "/fat-frag/keeper.bin");
    const uint64_t unit = l.ClusterBytes();
    // The chain's real length, from the fixture's size rounded up. A file of 700 bytes has two
    // clusters of 512 bytes or one of 2048.
    const uint64_t chain = (keeper.size() + unit - 1) / unit;

    const fs::path folder = CaseFolder();
    WriteImage(folder / "damaged.img", image);
    const std::string source = "'" + (folder / "damaged.img").native() + "' --volume 0";
    const CliResult cat = RunCli(folder, "cat " + source + " Root/frag/keeper.bin");
    // Exit code 1 although bytes were written: the output is usable, but the file is reported as
    // damaged.
    EXPECT_EQ(cat.status, 1);
    ASSERT_EQ(cat.out.size(), chain * unit);
    EXPECT_EQ(cat.out.substr(0, keeper.size()), std::string(keeper.begin(), keeper.end()));
    // The clusters needed come from an exact division, since the cluster size is a power of two:
    // 2147483648 / 512 = 4194304.
    const std::string line = "[error] File at cluster " + std::to_string(first) + ": size 2147483648 needs " +
                             std::to_string((uint64_t(1) << 31) / unit) + " clusters but the chain ends after " +
                             std::to_string(chain) + "; saved as the chain's " + std::to_string(chain * unit) +
                             " bytes  FAT directory entry size";

    const CliResult recover = RunCli(folder, "recover " + source + " --out '" + (folder / "saved").native() + "'");
    EXPECT_EQ(recover.status, 1);
    EXPECT_EQ(CountLines(recover.out + recover.err, line), 1u)
        << "expected: " << line << "\ngot:\n" << recover.out << recover.err;
    // The saved file has the length of its whole chain, neither the claimed size nor the original
    // one.
    EXPECT_EQ(fs::file_size(folder / "saved" / "recovered" / "frag" / "keeper.bin"), chain * unit);
    // The other files must not suffer. keeper.bin belongs to fat-frag, so this comparison does not
    // count its changed length.
    EXPECT_EQ(DifferingContent(folder / "saved" / "recovered"), std::vector<std::string>{});
    fs::remove_all(folder);
  }
}

// One unreadable sector of the root folder: the entries it held are lost,
// the root's other entries are not, and the folder it named is found by its
// "." entry and listed under "Lost Folders" with its files and their data.
TEST(FatDamage, AnUnreadableFolderSectorLosesOnlyItsEntries) {
  // One image with a fixed root area and one whose root is a cluster chain, as the two are read,
  // and reported, in different ways.
  for (const char* name : {"fat16.img", "fat32.img"}) {
    SCOPED_TRACE(name);
    const Bytes image = ReadFile(kFixtures + "/" + name);
    uint64_t nested = 0;
    zr::FatLayout l;
    std::map<std::string, Entry> clean;
    // The root's folders: where their entries lie, and their clusters.
    struct Folder {
      const char* name;
      const char* shortName;
      uint64_t entry = 0, cluster = 0;
    } folders[] = {{"Nested Folder", "NESTED~1   "}, {"many", "MANY       "}, {"frag", "FRAG       "}};
    {
      Scanned scan(image);
      ASSERT_NE(scan.fat, nullptr);
      ASSERT_TRUE(scan.fat->Layout(l));
      nested = RootEntryOffset(scan, image, "NESTED~1   ");
      for (Folder& folder : folders) {
        folder.entry = RootEntryOffset(scan, image, folder.shortName);
        folder.cluster = scan.Id(std::string("Root/") + folder.name);
      }
      // A copy, because the scan and its entries end with this block and the damaged scan is
      // compared with them below.
      clean = scan.entries;
    }
    ASSERT_NE(nested, 0u);
    // The sector to fail is the one with the entry of "Nested Folder", so at least that folder
    // loses its name in the root.
    const uint64_t sector = nested / 512;
    auto faulty = std::make_unique<zr::FaultInjectingDevice>(std::make_unique<zr::MemoryDevice>(image));
    faulty->FailSector(sector, 1117);
    LineSink sink;
    zr::test::ScannedVolume scan(std::move(faulty), 512, {volume_kind::kFat16, volume_kind::kFat32},
                                 zr::test::ScanKind::Normal, zr::test::MountFirst::No, &sink);
    ASSERT_NE(scan.volume, nullptr);
    EXPECT_EQ(scan.volume->LastScan().kind, ScanOutcome::Kind::Damaged);
    const bool fat32 = l.entryBits == 32;
    // The place reported is the start of the piece that was read as a whole: a sector in the fixed
    // root area, a cluster on FAT32. The offset is rounded down from the start of the image, which
    // meets a cluster's start only when the data area begins at a multiple of the cluster size.
    const uint64_t stretch = fat32 ? nested / l.ClusterBytes() * l.ClusterBytes() : sector * 512;
    const std::string line = std::string(fat32 ? "Folder at cluster " + std::to_string(l.rootCluster) : "Root folder area") +
                             ": 1 stretch(es) of entries unreadable (first at byte " + std::to_string(stretch) +
                             "); listed what its other clusters hold";
    EXPECT_EQ(std::count(sink.lines.begin(), sink.lines.end(), line), 1) << line;

    // Entries are known by the place of their short entry: every root file
    // whose entry lies outside the lost sector is still listed (by its short
    // name when its long name began in that sector), with its data.
    std::map<uint64_t, std::string> byId;
    for (const auto& [path, entry] : scan.entries) byId[entry.id] = path;
    size_t kept = 0, lostFiles = 0;
    for (const auto& [path, entry] : clean) {
      // Leaves the files that lie directly in the root. The first test drops paths outside
      // "Root/", the second any path with another slash after those five characters.
      if (path.rfind("Root/", 0) != 0 || path.find('/', 5) != std::string::npos || entry.folder) continue;
      // The id gives the place of the short entry, so dividing by 512 tells whether the entry was
      // in the lost sector. Such a file must be gone under any name, which is why the id is looked
      // up and not the path.
      if (fat_ids::EntryOffset(entry.id) / 512 == sector) {
        EXPECT_FALSE(byId.count(entry.id)) << path;
        ++lostFiles;
        continue;
      }
      ASSERT_TRUE(byId.count(entry.id)) << path;
      ++kept;
      const fs::path source = kFixtures + "/fat-content/" + path.substr(5);
      // Deleted files have no counterpart in fat-content, so for them it is enough that they are
      // still listed.
      if (fs::is_regular_file(source)) {
        EXPECT_TRUE(scan.Content(byId[entry.id]) == ReadFile(source)) << path;
      }
    }
    EXPECT_GT(kept, 0u);
    // True only if at least one file was in the lost sector. Together with the line before, it
    // makes sure that both branches of the loop were taken.
    EXPECT_GT(lostFiles + 1, 1u);
    // Each root folder and what it holds: where it was when its entry is
    // readable, under "Lost Folders" by its cluster when it is not.
    for (const Folder& folder : folders) {
      if (folder.entry == 0) continue;  // in a root cluster RootEntryOffset does not reach
      const std::string was = std::string("Root/") + folder.name;
      const bool lost = folder.entry / 512 == sector;
      // A folder whose entry was lost loses its name too, so it is called by its first cluster. If
      // "many" started at cluster 57, "Root/many/a.txt" would become "Lost Folders/#57/a.txt".
      const std::string now = lost ? "Lost Folders/#" + std::to_string(folder.cluster) : was;
      EXPECT_EQ(scan.entries.count(was), lost ? 0u : 1u) << was;
      size_t files = 0;
      for (const auto& [path, entry] : clean) {
        if (path.rfind(was + "/", 0) != 0 || !entry.live || entry.folder) continue;
        const std::string moved = now + path.substr(was.size());
        ASSERT_TRUE(scan.entries.count(moved)) << moved;
        const fs::path source = kFixtures + "/fat-content/" + path.substr(5);
        if (fs::is_regular_file(source)) {
          EXPECT_TRUE(scan.Content(moved) == ReadFile(source)) << moved;
        }
        ++files;
      }
      // Without this the loop would also pass when the sound listing held no files for the folder.
      EXPECT_GT(files, 0u) << folder.name;
    }
  }
}

// The FAT sector holding a folder's chain unreadable: the other copy stands
// in, silently; unreadable in both, one line, and the walk says it is damaged.
TEST(FatDamage, AnUnreadableFatSectorIsReadFromTheOtherCopy) {
  const Bytes image = ReadFile(kFixtures + "/fat32.img");
  zr::FatLayout l;
  std::map<std::string, Entry> clean;
  uint64_t many = 0;
  {
    Scanned scan(image);
    ASSERT_NE(scan.fat, nullptr);
    ASSERT_TRUE(scan.fat->Layout(l));
    many = scan.Id("Root/many");
    clean = scan.entries;
  }
  // The folder's id is used as a cluster number in what follows, so it is first checked to be one.
  ASSERT_TRUE(l.IsCluster(many));
  // A FAT32 entry takes four bytes, so a sector holds 128 of them. The entry of cluster 300 is at
  // byte 1200, in sector 2 of the table.
  const uint64_t inTable = many * 4 / 512;
  for (const int copies : {1, 2}) {
    SCOPED_TRACE(copies);
    auto faulty = std::make_unique<zr::FaultInjectingDevice>(std::make_unique<zr::MemoryDevice>(image));
    // The first pass fails the sector in the second FAT, and when two are to fail the next pass
    // fails the same sector in the first FAT. `inTable` is counted from the start of each.
    for (int copy = 0; copy < copies; ++copy)
      faulty->FailSector(l.reservedSectors + uint64_t(1 - copy) * l.sectorsPerFat + inTable, 1117);
    LineSink sink;
    zr::test::ScannedVolume scan(std::move(faulty), 512, {volume_kind::kFat32}, zr::test::ScanKind::Normal,
                                 zr::test::MountFirst::No, &sink);
    ASSERT_NE(scan.volume, nullptr);
    // Lost is the 4 KiB piece of the table holding the sector, as far as
    // the table's 64 KiB window (and one entry more) reaches.
    const uint64_t window = (many * 4) / 65536 * 65536;
    const uint64_t windowEnd = window + std::min<uint64_t>(65540, l.sectorsPerFat * 512ull - window);
    const uint64_t piece = inTable * 512 / 4096 * 4096;
    const std::string line = "FAT: bytes " + std::to_string(piece) + ".." +
                             std::to_string(std::min<uint64_t>(piece + 4096, windowEnd)) +
                             " of the table unreadable in every copy; chains through them end there";
    EXPECT_EQ(std::count(sink.lines.begin(), sink.lines.end(), line), copies == 2 ? 1 : 0) << line;
    if (copies == 1) {
      // One good copy is enough, so nothing was lost and the scan must not call the volume
      // damaged. Its listing has to equal the sound one, which the loop and the equal counts show
      // together.
      EXPECT_NE(scan.volume->LastScan().kind, ScanOutcome::Kind::Damaged);
      for (const auto& [path, entry] : clean) EXPECT_TRUE(scan.entries.count(path)) << path;
      EXPECT_EQ(scan.entries.size(), clean.size());
    } else {
      EXPECT_EQ(scan.volume->LastScan().kind, ScanOutcome::Kind::Damaged);
      // Only the chains that pass through the lost piece end early; the root and its files are
      // still listed.
      EXPECT_TRUE(scan.entries.count("Root/hello.txt"));
    }
  }
}

// A deleted file whose clusters another file took since says so; one whose
// clusters are free, and a deleted folder the scan could enter, do not.
TEST(FatDamage, ADeletedFileWhoseClustersAreTakenIsOverwritten) {
  const fs::path folder = CaseFolder();
  // The freed file is the counterpart of the victim in the same image, and the three from
  // fat12.img show that ordinary deleted files and folders aren't marked by mistake.
  const struct {
    const char* image;
    const char* path;
    bool overwritten;
  } cases[] = {
      {"fat-overwritten.img", "Root/the victim.bin", true},
      {"fat-overwritten.img", "Root/the freed one.bin", false},
      {"fat12.img", "Root/deleted-contiguous.bin", false},
      {"fat12.img", "Root/Xone", false},
      {"fat12.img", "Root/Xone/Xnner.txt", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const CliResult list = RunCli(folder, "list '" + kFixtures + "/" + c.image + "' --volume 0 --json");
    EXPECT_EQ(list.status, 0);
    std::istringstream lines(list.out);
    std::string found;
    // Relies on the listing putting each entry on a line of its own. The closing quote is part of
    // the text searched for, so "Root/Xone" does not also match "Root/Xone/Xnner.txt".
    for (std::string line; std::getline(lines, line);)
      if (line.find("\"path\": \"" + std::string(c.path) + "\"") != std::string::npos) found = line;
    ASSERT_FALSE(found.empty()) << list.out;
    EXPECT_NE(found.find(c.overwritten ? "\"overwritten\": true" : "\"overwritten\": false"), std::string::npos)
        << found;
  }
  // Not being marked as overwritten is a promise about the data, so the freed file's bytes are
  // compared with the original.
  const CliResult freed = RunCli(folder, "cat '" + kFixtures + "/fat-overwritten.img' --volume 0 'Root/the freed one.bin'");
  const Bytes expected = ReadFile(kFixtures + "/fat-overwritten/freed.bin");
  EXPECT_EQ(freed.out, std::string(expected.begin(), expected.end()));
  fs::remove_all(folder);
}

// --- parsers on byte arrays ---

// A short entry: 11 name bytes, attributes, case flags, cluster, size.
Bytes ShortEntry(const char* name11, uint8_t attributes = 0x20, uint8_t caseFlags = 0, uint32_t cluster = 5,
                 uint32_t size = 10) {
  Bytes e(32, 0);
  // Copies exactly 11 bytes, so the name must be padded with spaces to that length; a shorter
  // literal would be read past its end.
  std::memcpy(e.data(), name11, 11);
  e[11] = attributes;
  e[12] = caseFlags;
  // The cluster is written in both halves whatever the width. Whether the high one counts is up to
  // the reader, which FirstClusterHighHalfCountsOnlyOnFat32 makes use of.
  zr::put_le16(e.data() + 20, static_cast<uint16_t>(cluster >> 16));
  zr::put_le16(e.data() + 26, static_cast<uint16_t>(cluster));
  zr::put_le32(e.data() + 28, size);
  return e;
}

// The long-name parts for `name` before `shortEntry`, in disk order.
std::vector<Bytes> LongParts(const std::u16string& name, const Bytes& shortEntry, bool deleted = false) {
  // Each part holds 13 units, so the count is rounded up: 40 units give (40 + 12) / 13 = 4 parts,
  // 13 units give one.
  const size_t count = (name.size() + 12) / 13;
  std::vector<Bytes> parts;
  // The last part of a name comes first on disk, so k runs down to 0. The test happens before the
  // decrement, so the unsigned counter ends the loop correctly and an empty name gives no parts.
  for (size_t k = count; k-- > 0;) {
    Bytes e(32, 0);
    // Ordinals count from 1, and the name's last part also carries 0x40. Four parts therefore
    // begin with 0x44, 0x03, 0x02, 0x01. Deleting overwrites this byte, so the order is then known
    // only from the position.
    e[0] = deleted ? 0xE5 : static_cast<uint8_t>((k + 1) | (k + 1 == count ? 0x40 : 0));
    e[11] = 0x0F;
    // The sum is taken over the short entry as given. For a deleted file the caller passes the
    // entry from before the deletion, as the parts on disk keep their old sum.
    e[13] = zr::FatShortNameChecksum(shortEntry.data());
    // The places of the 13 units in an entry. They leave out byte 0, the attribute, type and
    // checksum at bytes 11 to 13, and the cluster field at 26, which stays 0.
    const int offsets[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
    for (int i = 0; i < 13; ++i) {
      const size_t at = k * 13 + i;
      // One 0 ends the name and the rest is filled with 0xFFFF. For 40 units the last part holds
      // one unit, the 0 and eleven fillers. A name that fills its parts exactly never reaches the
      // 0.
      const uint16_t unit = at < name.size() ? name[at] : at == name.size() ? 0 : 0xFFFF;
      zr::put_le16(e.data() + offsets[i], unit);
    }
    parts.push_back(e);
  }
  return parts;
}

// Feeds entries; the names of the items produced.
std::vector<std::u16string> Names(const std::vector<Bytes>& entries, bool fat32 = false) {
  // The parser and the item live across the loop, as a name is put together from several Feed
  // calls. Entries are given offsets 32 apart, as in a real directory.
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
  // Bit 0x08 of the case flags gives a lower-case base name and 0x10 a lower-case extension, so
  // 0x18 gives both. In the byte strings a \x escape runs on over any hex digits, so the character
  // after one must not be 0-9 or A-F.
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
      {"\x05OO     TXT", 0, u"\u03C3OO.TXT"},  // a real 0xE5: sigma in code page 437
      {"A B     C  ", 0, u"A B.C"},
  };
  for (const Case& c : cases) {
    // Each name is read twice, by the function alone and through the parser, which has to fall
    // back on it when no long-name parts came before the entry.
    EXPECT_EQ(zr::FatShortName(ShortEntry(c.bytes, 0x20, c.caseFlags).data()), c.name) << c.bytes;
    EXPECT_EQ(Names({ShortEntry(c.bytes, 0x20, c.caseFlags)}), std::vector<std::u16string>{c.name}) << c.bytes;
  }
}

TEST(FatParsers, LongNamesAreTakenOnlyWhenTheirPartsAgree) {
  const Bytes shortEntry = ShortEntry("LONGNA~1TXT");
  const std::u16string name = u"A long name, with ünïcode, of thirty.txt";
  // Takes the parts by value, so `good` and its damaged variants can be used again after an entry
  // was added.
  auto with = [&](std::vector<Bytes> parts, const Bytes& last) {
    parts.push_back(last);
    return parts;
  };
  const std::vector<Bytes> good = LongParts(name, shortEntry);
  // The name has 40 units. The cases below that remove or alter single parts depend on there being
  // four.
  ASSERT_EQ(good.size(), 4u);

  EXPECT_EQ(Names(with(good, shortEntry)), std::vector<std::u16string>{name});
  // A part lost from the middle, a checksum that names another short name,
  // parts left behind by a name whose short entry is gone.
  std::vector<Bytes> gap = good;
  // Removes the second part on disk, ordinal 3, so 4, 2 and 1 remain. The start and the end look
  // right, and only the order of the ordinals shows the gap.
  gap.erase(gap.begin() + 1);
  EXPECT_EQ(Names(with(gap, shortEntry)), std::vector<std::u16string>{u"LONGNA~1.TXT"});
  std::vector<Bytes> otherSum = good;
  // XOR with a value other than 0 changes every checksum. All parts still agree with one another,
  // so it is the comparison with the short entry that must turn the name down.
  for (Bytes& part : otherSum) part[13] ^= 0x55;
  EXPECT_EQ(Names(with(otherSum, shortEntry)), std::vector<std::u16string>{u"LONGNA~1.TXT"});
  // Two parts of another name come first. The part with the 0x40 mark that follows has to begin a
  // new name, so the leftovers neither join the good name nor spoil it.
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
  // An entry that starts with 0 ends the directory. The valid entry after it would be listed if
  // the parser read on.
  Bytes end(32, 0);
  Bytes after = ShortEntry("AFTER   TXT");
  EXPECT_EQ(Names({label, dot, dotdot, control, highAttributes, readOnlyFolder, end, after}),
            std::vector<std::u16string>{u"FOLDER"});
}

// What a live folder holds that is not an entry, and long names that do
// not agree with their short entry, are counted for the folder's one line;
// labels, dot entries, deleted entries and a good name are not.
TEST(FatParsers, RefusedEntriesAndDroppedNamesAreCounted) {
  // The number of refused entries and dropped names, each with the byte offset of the first one.
  // The comparison is used through EXPECT_TRUE, so a failure says that the counts differ but not
  // which.
  struct Counts {
    uint64_t refused, firstRefused, dropped, firstDropped;
    bool operator==(const Counts&) const = default;
  };
  auto count = [](const std::vector<Bytes>& entries) {
    zr::FatDirectoryParser parser;
    zr::FatDirectoryItem item;
    for (size_t i = 0; i < entries.size(); ++i)
      if (parser.Feed(entries[i].data(), i * 32, false, item) == zr::FatDirectoryParser::Result::End) break;
    return Counts{parser.refused, parser.firstRefused, parser.namesDropped, parser.firstNameDropped};
  };
  Bytes control = ShortEntry("BAD\x01    TXT");
  // The same bad name as in a live entry, but marked deleted. What is left of a deleted entry may
  // be overwritten, so it must not count as damage to the folder.
  Bytes deletedControl = control;
  deletedControl[0] = 0xE5;
  Bytes badPart = LongParts(u"x", ShortEntry("X       TXT"))[0];
  zr::put_le16(badPart.data() + 26, 7);  // a long-name part never names a cluster
  // Three are counted: the control character at index 3, the high attribute bit at 4 and the part
  // with a cluster at 6. The first is at 3 * 32 = 96. The second `control` comes after the zero
  // entry and is never reached.
  EXPECT_TRUE(count({ShortEntry("VOLUME     ", 0x08), ShortEntry(".          ", 0x10),
                     ShortEntry("..         ", 0x10), control, ShortEntry("HIGH    TXT", 0x40), deletedControl,
                     badPart, Bytes(32, 0), control}) == (Counts{3, 96, 0, 0}));

  const Bytes shortEntry = ShortEntry("LONGNA~1TXT");
  std::vector<Bytes> good = LongParts(u"A long name, with ünïcode, of thirty.txt", shortEntry);
  std::vector<Bytes> gap = good;
  gap.erase(gap.begin() + 1);
  gap.push_back(shortEntry);
  // Three parts remain before the short entry, at 0, 32 and 64, so the offset 96 is that of the
  // short entry that lost its long name, not that of a part.
  EXPECT_TRUE(count(gap) == (Counts{0, 0, 1, 96}));
  std::vector<Bytes> orphan = LongParts(u"orphaned parts", ShortEntry("ORPHAN~1   "));
  for (const Bytes& part : good) orphan.push_back(part);
  orphan.push_back(shortEntry);
  // The leftover parts are not counted, because the file that follows still gets its full name.
  EXPECT_TRUE(count(orphan) == (Counts{0, 0, 0, 0}));
  Bytes deletedShort = shortEntry;
  deletedShort[0] = 0xE5;
  std::vector<Bytes> deletedName = LongParts(u"gone", ShortEntry("GONE       "), true);
  deletedName.push_back(deletedShort);
  EXPECT_TRUE(count(deletedName) == (Counts{0, 0, 0, 0}));
}

TEST(FatParsers, FirstClusterHighHalfCountsOnlyOnFat32) {
  zr::FatDirectoryParser parser;
  zr::FatDirectoryItem item;
  // 0x0003 goes into the high half and 0x0005 into the low one. The same bytes are then fed twice,
  // and only the FAT32 flag differs.
  const Bytes e = ShortEntry("FILE    BIN", 0x20, 0, 0x00030005);
  ASSERT_EQ(parser.Feed(e.data(), 0, true, item), zr::FatDirectoryParser::Result::Item);
  EXPECT_EQ(item.firstCluster, 0x00030005u);
  ASSERT_EQ(parser.Feed(e.data(), 0, false, item), zr::FatDirectoryParser::Result::Item);
  EXPECT_EQ(item.firstCluster, 5u);
}

TEST(FatParsers, TableEntriesOfEveryWidth) {
  // Entries 0..3 of a FAT12 table: 0xFF8, 0xFFF, 0x003, 0xABC.
  const Bytes fat12 = {0xF8, 0xFF, 0xFF, 0x03, 0xC0, 0xAB};
  // The entries begin at bytes 0, 1, 3 and 4. Entry 2 reads 0xC003 and keeps the low 12 bits,
  // 0x003; entry 3 reads 0xABC0 and keeps the high 12, 0xABC.
  const uint32_t expected12[] = {0xFF8, 0xFFF, 0x003, 0xABC};
  for (uint32_t n = 0; n < 4; ++n)
    EXPECT_EQ(zr::DecodeFatEntry(std::span<const uint8_t>(fat12).subspan(zr::FatEntryOffset(12, n)), 12, n),
              expected12[n]);
  const Bytes fat16 = {0x34, 0x12};
  // The bytes passed already start at the entry, so the index picks no place here. It matters for
  // FAT12, where odd and even entries are cut out differently.
  EXPECT_EQ(zr::DecodeFatEntry(fat16, 16, 7), 0x1234u);
  const Bytes fat32 = {0xF8, 0xFF, 0xFF, 0xFF};  // the top four bits are not part of the value
  EXPECT_EQ(zr::DecodeFatEntry(fat32, 32, 9), 0x0FFFFFF8u);
  // An entry that does not fit in the bytes given reads as 0, the value of a free cluster, so a
  // cut-off table ends a chain and is not read past its end.
  EXPECT_EQ(zr::DecodeFatEntry(std::span<const uint8_t>(fat32).first(3), 32, 9), 0u);  // too short
}

TEST(FatParsers, DatesAreLocalTimeAndBadDatesAreZero) {
  // 2021-03-04 05:06:08 local.
  const uint16_t date = static_cast<uint16_t>((41 << 9) | (3 << 5) | 4);
  // Seconds are stored in steps of two, so 4 stands for 8 seconds.
  const uint16_t time = static_cast<uint16_t>((5 << 11) | (6 << 5) | 4);
  std::tm local{};
  // tm counts years from 1900 and months from 0, while the FAT date counts years from 1980 and
  // months from 1: 2021 is 121 here and 41 there, March is 2 here and 3 there.
  local.tm_year = 121;
  local.tm_mon = 2;
  local.tm_mday = 4;
  local.tm_hour = 5;
  local.tm_min = 6;
  local.tm_sec = 8;
  // -1 leaves it to mktime whether daylight saving applies on that date, so the test holds in any
  // time zone.
  local.tm_isdst = -1;
  EXPECT_EQ(zr::FatTimeToUnix(date, time), static_cast<uint32_t>(std::mktime(&local)));
  // Date 0 has month 0 and day 0, neither of which exists, so the valid time beside it is not
  // used.
  EXPECT_EQ(zr::FatTimeToUnix(0, time), 0u);
  EXPECT_EQ(zr::FatTimeToUnix(static_cast<uint16_t>((41 << 9) | (13 << 5) | 4), time), 0u);  // month 13
  local.tm_hour = local.tm_min = local.tm_sec = 0;
  // An impossible time does not cost the date: hour 31 is dropped and the result is midnight of
  // the same day.
  EXPECT_EQ(zr::FatTimeToUnix(date, 0xFFFF), static_cast<uint32_t>(std::mktime(&local)));  // hour 31
}

// The zone is read once, not per time: each time must still be what mktime
// makes of it, across the daylight-saving changes of zones that have them
// (the hour a change skips or repeats may come out either way).
TEST(FatParsers, DatesMatchMktimeInZonesWithDaylightSaving) {
  const char* saved = std::getenv("TZ");
  // Copied because setenv may make the pointer from getenv invalid. After this, `saved` is used
  // only to tell whether the variable was set at all.
  const std::string before = saved ? saved : "";
  for (const char* zone : {"UTC0", "Europe/Berlin", "America/New_York", "CET-1CEST,M3.5.0,M10.5.0/3"}) {
    SCOPED_TRACE(zone);
    setenv("TZ", zone, 1);
    // The converter keeps its own copy of the zone, so it has to be told after each change of TZ;
    // mktime looks at the variable itself. Without this call every zone would be checked against
    // the first one.
    zr::ReadLocalTimeZone();
    int checked = 0;
    // Every third year that the 7-bit field can hold, 1980 to 2106. With 12 months, 16 days and 6
    // hours that makes 43 * 12 * 16 * 6 = 49536 times per zone.
    for (int year = 0; year < 128; year += 3) {
      for (int month = 1; month <= 12; ++month) {
        // Goes to 31 in every month on purpose: mktime carries a day such as 31 February over into
        // March, and the converter has to arrive at the same time.
        for (int day = 1; day <= 31; day += 2) {
          // The hours 1, 2 and 3 lie around the change to and from daylight saving, the others
          // well away from it.
          for (int hour : {0, 1, 2, 3, 12, 23}) {
            const uint16_t date = static_cast<uint16_t>(year << 9 | month << 5 | day);
            const uint16_t time = static_cast<uint16_t>(hour << 11 | 30 << 5 | 7);
            std::tm local{};
            local.tm_year = year + 80;
            local.tm_mon = month - 1;
            local.tm_mday = day;
            local.tm_hour = hour;
            local.tm_min = 30;
            local.tm_sec = 14;
            local.tm_isdst = -1;
            // Times from January 2038 on don't fit a signed 32-bit number. They are expected to
            // stop at its largest value and not to wrap around to a date in the past.
            const long long expected = std::clamp<long long>(std::mktime(&local), INT32_MIN, INT32_MAX);
            const uint32_t got = zr::FatTimeToUnix(date, time);
            if (got == static_cast<uint32_t>(static_cast<int32_t>(expected))) {
              ++checked;
              continue;
            }
            const long long difference = static_cast<long long>(static_cast<int32_t>(got)) - expected;
            // Where the two differ, it may only be by the one hour of the change; a difference of
            // any other size fails.
            EXPECT_EQ(std::abs(difference), 3600) << year + 1980 << "-" << month << "-" << day << " " << hour;
          }
        }
      }
    }
    EXPECT_GT(checked, 20000);
  }
  // A variable that was unset is removed again, since an empty TZ is not the same as none. The
  // zone is then read once more, so that later tests in this process convert with the original
  // one.
  if (saved)
    setenv("TZ", before.c_str(), 1);
  else
    unsetenv("TZ");
  zr::ReadLocalTimeZone();
}

}  // namespace
