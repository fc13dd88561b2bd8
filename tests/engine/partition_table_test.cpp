/*
 * Builds small disk images in memory, lets a controller walk the partition table from sector 0,
 * and compares the volumes it lists with the expected start sectors and kinds. An image must be
 * finished before the walk: table entries first, then superblocks at the starts the probe is to
 * recognise, in places also where nothing may be listed. ReadTable serves the tests that look at
 * volumes alone, while RunTable also gathers the log lines and the damage count. The Apple and BSD
 * tests run tables of cases through small writers that lay out the on-disk fields.
 */
#include "engine/partition_table.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/byte_order.h"
#include "engine/message_sink.h"
#include "engine/partition.h"
#include "tests/test_disk.h"

namespace {

using zr::test::Image;

// Follows the controller's list from head through Next, so comparisons are sensitive to list
// order. An empty list gives an empty vector.
std::vector<std::pair<uint64_t, uint32_t>> Volumes(const CDiskController& disk) {
  std::vector<std::pair<uint64_t, uint32_t>> out;
  for (CPartition* p = disk.head; p; p = p->Next) out.emplace_back(p->volumeStart, p->VolumeKind);
  return out;
}

// The pairs are copied out before the controller is destroyed at return, so the result holds no
// pointer into it.
std::vector<std::pair<uint64_t, uint32_t>> ReadTable(const Image& image) {
  auto disk = zr::test::Attach(image);
  disk->ReadPartitionTable(0);
  return Volumes(*disk);
}

using Expected = std::vector<std::pair<uint64_t, uint32_t>>;
constexpr uint32_t kXfs = volume_kind::kXfs;

TEST(PartitionTable, GptBehindProtectiveMbr) {
  Image image(4096);
  // Arguments are table sector, slot, type, start and sector count. Type 0xEE from sector 1 over
  // 4095 sectors covers the rest of the 4096-sector image and sends the walk to the GPT header in
  // sector 1.
  image.PartitionEntry(0, 0, 0xEE, 1, 4095);
  zr::put_le64(image.At(1, 72), 2);    // entry array LBA
  zr::put_le32(image.At(1, 80), 128);  // entries
  zr::put_le32(image.At(1, 84), 128);  // entry size
  zr::put_le64(image.At(2, 32), 2048); // entry 0: first LBA
  zr::put_le64(image.At(2, 40), 3000);
  image.XfsSuperblock(2048, 200);
  EXPECT_EQ(ReadTable(image), (Expected{{2048, kXfs}}));
}

// Two origins are in play: a logical volume's start counts from the table that holds it, a link's
// start from the extended partition at 1000. The second link therefore leads to 1000 + 1000 =
// 2000; counted from its own table at 1500 it would give 2500, where no table was written.
TEST(PartitionTable, ExtendedChainStartsAreRelativeToTheirTables) {
  Image image(4096);
  image.PartitionEntry(0, 0, 0x83, 63, 900);
  image.PartitionEntry(0, 1, 0x0F, 1000, 3000);
  image.PartitionEntry(1000, 0, 0x83, 63, 400);   // logical at 1063
  image.PartitionEntry(1000, 1, 0x05, 500, 500);  // next EBR at base + 500
  image.PartitionEntry(1500, 0, 0x83, 63, 400);   // logical at 1563
  image.PartitionEntry(1500, 1, 0x05, 1000, 500); // next EBR at base + 1000
  image.PartitionEntry(2000, 0, 0x83, 63, 400);   // logical at 2063
  for (uint64_t start : {63, 1063, 1563, 2063}) image.XfsSuperblock(start, 40);
  EXPECT_EQ(ReadTable(image), (Expected{{63, kXfs}, {1063, kXfs}, {1563, kXfs}, {2063, kXfs}}));
}

TEST(PartitionTable, SameStartNamedTwiceIsListedOnce) {
  Image image(4096);
  image.PartitionEntry(0, 0, 0x83, 2048, 400);
  image.PartitionEntry(0, 1, 0x83, 2048, 400);
  image.XfsSuperblock(2048, 40);
  EXPECT_EQ(ReadTable(image), (Expected{{2048, kXfs}}));
}

TEST(PartitionTable, MissingBootMarkEndsTheWalk) {
  Image image(4096);
  image.PartitionEntry(0, 0, 0x83, 2048, 400);
  image.XfsSuperblock(2048, 40);
  // The sector must end in 0x55 0xAA. Clearing the last byte after everything else is written
  // leaves the entry and its superblock intact, so the missing mark alone explains the empty list.
  image.At(0)[511] = 0;
  auto disk = zr::test::Attach(image);
  EXPECT_EQ(disk->ReadPartitionTable(0), 0);
  EXPECT_EQ(disk->head, nullptr);
}

TEST(PartitionTable, SolarisRootSliceBecomesUfsAndSwapIsSkipped) {
  Image image(4096);
  image.PartitionEntry(0, 0, 0xBF, 100, 3000);
  // The label lies one sector into the slice at 100, hence sector 101.
  uint8_t* vtoc = image.At(101);
  zr::put_le32(vtoc + 12, zr::kVtocSanity);
  // Writes one 12-byte slice record: tag at byte 0, start at 4, size at 8. The start counts from
  // the MBR slice, so the root's 200 means disk sector 300.
  auto slice = [&](int index, uint16_t tag, uint32_t start, uint32_t size) {
    uint8_t* s = vtoc + zr::kVtocSliceOffset + index * 12;
    zr::put_le16(s, tag);
    zr::put_le32(s + 4, start);
    zr::put_le32(s + 8, size);
  };
  slice(0, 2, 200, 1000);   // root
  slice(1, 3, 1200, 500);   // swap
  slice(2, 5, 0, 3000);     // whole disk ("backup")
  // The superblock sits 16 sectors (8192 bytes) after the start of its file system: 100 + 200 + 16
  // = 316 for the volume expected at 300.
  image.UfsSuperblock(100 + 200 + 16, false, 2, 1000);
  image.UfsSuperblock(100 + 1200 + 16, false, 2, 1000);  // a swap slice is never probed
  auto disk = zr::test::Attach(image);
  disk->ReadPartitionTable(0);
  // Must be an ASSERT, because the next check dereferences head, which is null when nothing was
  // listed.
  ASSERT_EQ(Volumes(*disk), (Expected{{300, volume_kind::kUfs}}));
  EXPECT_EQ(disk->head->size, 1000u);
}

// Hostile tables must end, whatever they point at.
TEST(PartitionTable, HostileTablesEnd) {
  {
    SCOPED_TRACE("EBR linking to itself");
    Image image(4096);
    image.PartitionEntry(0, 0, 0x0F, 1000, 3000);
    image.PartitionEntry(1000, 0, 0x83, 63, 400);
    // Following this link leads back to sector 1000, so the walk has to notice a table it has
    // already read. The volume at 1063 is still listed, and just once.
    image.PartitionEntry(1000, 1, 0x05, 0, 3000);  // base + 0 = itself
    image.XfsSuperblock(1063, 40);
    EXPECT_EQ(ReadTable(image), (Expected{{1063, kXfs}}));
  }
  {
    SCOPED_TRACE("two EBRs linking to each other");
    Image image(4096);
    image.PartitionEntry(0, 0, 0x0F, 1000, 3000);
    image.PartitionEntry(1000, 0, 0x83, 63, 400);
    image.PartitionEntry(1000, 1, 0x05, 500, 3000);
    image.PartitionEntry(1500, 0, 0x83, 63, 400);
    // Links count from the base at 1000, so 0 leads from the table at 1500 back to the first. Both
    // tables give their volume before the walk ends.
    image.PartitionEntry(1500, 1, 0x05, 0, 3000);  // back to the first
    image.XfsSuperblock(1063, 40);
    image.XfsSuperblock(1563, 40);
    EXPECT_EQ(ReadTable(image), (Expected{{1063, kXfs}, {1563, kXfs}}));
  }
  {
    SCOPED_TRACE("GPT claiming four billion entries of 4 GB each");
    Image image(4096);
    image.PartitionEntry(0, 0, 0xEE, 1, 4095);
    zr::put_le64(image.At(1, 72), 2);
    // Neither field can be taken at its word. Entry 0 begins at sector 2 whatever entry size is
    // used, so its volume must still be found.
    zr::put_le32(image.At(1, 80), 0xFFFFFFFF);
    zr::put_le32(image.At(1, 84), 0xFFFFFFFF);
    zr::put_le64(image.At(2, 32), 2048);
    image.XfsSuperblock(2048, 40);
    EXPECT_EQ(ReadTable(image), (Expected{{2048, kXfs}}));
  }
  {
    SCOPED_TRACE("partition entries beyond the disk");
    Image image(4096);
    // Start plus size is 0xFFFFFF00 + 400 = 0x100000090. In 32 bits that wraps to 0x90, which
    // would look like an end inside the disk.
    image.PartitionEntry(0, 0, 0x83, 0xFFFFFF00, 400);
    image.PartitionEntry(0, 1, 0x0F, 0xFFFFFF00, 400);
    EXPECT_EQ(ReadTable(image), Expected{});
  }
}

// A size of 0 would put every entry at the same offset, and 200 is not 128 times a power of two. 1
// << 20 is such a multiple and is refused all the same, so there is also an upper limit, somewhere
// above 256.
TEST(PartitionTable, GptEntrySizeFallsBackTo128) {
  EXPECT_EQ(zr::GptEntrySize(128), 128u);
  EXPECT_EQ(zr::GptEntrySize(256), 256u);
  EXPECT_EQ(zr::GptEntrySize(0), 128u);
  EXPECT_EQ(zr::GptEntrySize(200), 128u);
  EXPECT_EQ(zr::GptEntrySize(1u << 20), 128u);
}

// The error lines a table walk logs.
class LineSink : public MessageSink {
 public:
  // The message text travels in processName. It is kept as a string of its own, so it outlives the
  // entry.
  void LogLine(const ProcessLogEntry& entry) override { lines.push_back(entry.processName); }
  std::vector<std::string> lines;
};

// What one walk left behind, held by value so that it stays valid once the controller and the sink
// are gone.
struct TableRun {
  Expected volumes;
  std::vector<std::string> lines;
  uint64_t damage = 0;
};

TableRun RunTable(const Image& image) {
  auto disk = zr::test::Attach(image);
  LineSink sink;
  disk->sink = &sink;
  disk->ReadPartitionTable(0);
  // The sink is declared after the controller and so is destroyed first. Clearing the pointer
  // keeps the controller from holding a dangling sink during its own destruction.
  disk->sink = nullptr;
  return {Volumes(*disk), sink.lines, disk->damageReports.load()};
}

// Used for failure messages, to show all logged lines when their number is wrong.
std::string Joined(const std::vector<std::string>& lines) {
  std::string all;
  for (const std::string& line : lines) all += line + "\n";
  return all;
}

// An Apple partition map written by hand: block 0 the driver descriptor
// (unless blockSize is 0: none, entries in 512-byte blocks), entries from block 1.
struct AppleMap {
  // Held by reference: the writes go straight into the caller's image, which must outlive the map.
  Image& image;
  uint32_t blockSize;
  // Turns a map block into a byte address. With 2048-byte blocks, block 1 is byte 2048, which is
  // disk sector 4.
  uint8_t* Block(uint64_t block) { return image.bytes.data() + block * (blockSize ? blockSize : 512); }
  void Descriptor() {
    if (blockSize == 0) return;
    zr::put_be16(Block(0), zr::kApmDescriptorSignature);
    zr::put_be16(Block(0) + 2, static_cast<uint16_t>(blockSize));
    zr::put_be32(Block(0) + 4, 0xFFFFFFFF);  // sbBlkCount, never trusted
  }
  // Fields are big-endian, and start and blocks count map blocks, not sectors. Each entry repeats
  // the length of the whole map in mapBlocks.
  void Entry(uint64_t index, uint32_t mapBlocks, uint32_t start, uint32_t blocks, const char* type) {
    uint8_t* entry = Block(index);
    zr::put_be16(entry, zr::kApmEntrySignature);
    zr::put_be32(entry + 4, mapBlocks);
    zr::put_be32(entry + 8, start);
    zr::put_be32(entry + 12, blocks);
    std::memcpy(entry + 16, "part", 4);
    // The terminator is not copied, so a shorter type ends at the zero bytes already in the image.
    // The field is 32 bytes wide; a longer type would run into the fields after it.
    std::memcpy(entry + 48, type, std::strlen(type));
  }
};

// Maps made by hand; the volumes are XFS superblocks at the entries' starts
// (the probe decides what each entry holds). Each case names the lines it
// must log, one per damaged entry.
TEST(PartitionTable, AppleMaps) {
  // Superblocks are also planted where nothing may be listed, at 1064 inside the Apple_Free entry
  // and at 100 in the map without a descriptor. An empty result there means the entry was passed
  // over, not that the probe found nothing.
  struct Case {
    const char* what;
    uint32_t blockSize;
    // index, mapBlocks, start, blocks, type
    std::vector<std::tuple<uint64_t, uint32_t, uint32_t, uint32_t, const char*>> entries;
    // Always 512-byte sectors, whatever blockSize is: an entry at block 216 of 2048 bytes needs
    // its superblock at 216 * 4 = 864.
    std::vector<uint64_t> xfsAt;  // sectors
    Expected volumes;
    // Compared as substrings, so a logged line may hold more text. Ranges name their last block:
    // 3000 + 5000 - 1 = 7999.
    std::vector<const char*> lines;  // what each logged line holds, in order
  } cases[] = {
      {"good, 512-byte blocks",
       512,
       {{1, 3, 1, 63, "Apple_partition_map"}, {2, 3, 64, 1000, "Apple_UNIX_SVR2"}, {3, 3, 1064, 3032, "Apple_Free"}},
       {64, 1064},
       {{64, kXfs}},
       {}},
      {"no driver descriptor: no map (block 1 is not even read)",
       0,
       {{1, 2, 1, 63, "Apple_partition_map"}, {2, 2, 100, 1000, "Apple_HFS"}},
       {100},
       {},
       {}},
      {"block size 2048: starts count 2048-byte blocks",
       2048,
       {{1, 3, 1, 3, "Apple_partition_map"}, {2, 3, 16, 200, "Apple_HFS"}, {3, 3, 216, 100, "Apple_HFS"}},
       {16 * 4, 216 * 4},
       {{64, kXfs}, {864, kXfs}},
       {}},
      {"entry beyond the disk",
       512,
       {{1, 3, 1, 63, "Apple_partition_map"}, {2, 3, 70000, 100, "Apple_HFS"}, {3, 3, 200, 100, "Apple_HFS"}},
       {200},
       {{200, kXfs}},
       {"entry 2 (Apple_HFS): starts at block 70000 of 512 bytes, beyond the disk's 4096 blocks"}},
      {"entry reaching past the end, and one overlapping it",
       512,
       {{1, 3, 1, 63, "Apple_partition_map"}, {2, 3, 3000, 5000, "Apple_HFS"}, {3, 3, 3500, 10, "Apple_HFS"}},
       {3000},
       {{3000, kXfs}},
       {"entry 2 (Apple_HFS): blocks 3000..7999 reach past the disk's 4096 blocks",
        "entry 3 (Apple_HFS): blocks 3500..3509 overlap entry 2 (Apple_HFS)"}},
      {"map count absurd: read to the last entry, one line",
       512,
       {{1, 0xFFFFFFFF, 1, 63, "Apple_partition_map"}, {2, 0xFFFFFFFF, 64, 1000, "Apple_HFS"}},
       {64},
       {{64, kXfs}},
       {"4294967295 entries declared (pmMapBlkCnt), where 1..1024 can be"}},
      {"map shorter than declared",
       512,
       {{1, 5, 1, 63, "Apple_partition_map"}, {2, 5, 64, 1000, "Apple_HFS"}},
       {64},
       {{64, kXfs}},
       {"block 3: no entry signature (\"PM\" expected, 0x0000 found) within the 5 entries declared"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Image image(4096);
    AppleMap map{image, c.blockSize};
    map.Descriptor();
    for (const auto& [index, mapBlocks, start, blocks, type] : c.entries) map.Entry(index, mapBlocks, start, blocks, type);
    for (uint64_t sector : c.xfsAt) image.XfsSuperblock(sector, 40);
    const TableRun run = RunTable(image);
    EXPECT_EQ(run.volumes, c.volumes);
    // The loop below indexes run.lines by the expected count, so a mismatch has to end the test
    // here.
    ASSERT_EQ(run.lines.size(), c.lines.size()) << Joined(run.lines);
    for (size_t i = 0; i < c.lines.size(); ++i)
      EXPECT_NE(run.lines[i].find(c.lines[i]), std::string::npos) << run.lines[i];
    EXPECT_EQ(run.damage, c.lines.size());
  }
}

TEST(PartitionTable, AppleEntryAndDescriptorParsers) {
  std::vector<uint8_t> block(512, 0);
  EXPECT_FALSE(zr::ParseApmEntry(block));
  EXPECT_EQ(zr::ApmBlockSize(block), 512u);
  zr::put_be16(block.data(), zr::kApmDescriptorSignature);
  // Pairs of declared and accepted block size. 1000 is no multiple of 512, and 256 is smaller than
  // a sector; both fall back to 512, as 0 does.
  for (const auto& [declared, taken] : std::vector<std::pair<uint16_t, uint32_t>>{
           {512, 512}, {2048, 2048}, {4096, 4096}, {0, 512}, {1000, 512}, {256, 512}})
  {
    zr::put_be16(block.data() + 2, declared);
    EXPECT_EQ(zr::ApmBlockSize(block), taken) << declared;
  }
  // A type filling its 32 bytes has no terminator.
  std::fill(block.begin(), block.end(), 0);
  zr::put_be16(block.data(), zr::kApmEntrySignature);
  std::memset(block.data() + 48, 'T', 32);
  const auto entry = zr::ParseApmEntry(block);
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->type, std::string(32, 'T'));
  EXPECT_EQ(entry->name, "");
  EXPECT_TRUE(zr::ApmTypeHoldsNoVolume("Apple_Driver_ATAPI"));
  EXPECT_FALSE(zr::ApmTypeHoldsNoVolume("Apple_HFS"));
}

// A BSD disklabel in the second sector of its MBR slice.
void Disklabel(Image& image, uint64_t sliceStart, uint16_t declared,
               const std::vector<std::tuple<int, uint32_t, uint32_t, uint8_t>>& partitions) {
  uint8_t* label = image.At(sliceStart + 1);
  zr::put_le32(label, zr::kDisklabelMagic);
  // The magic number stands twice in a label, at byte 0 and again at byte 132.
  zr::put_le32(label + 132, zr::kDisklabelMagic);
  zr::put_le16(label + 138, declared);
  for (const auto& [index, offset, size, fsType] : partitions) {
    // Records are 16 bytes each, and the index gives the letter used in log lines: 0 is 'a', 2 is
    // 'c'. On disk the size comes before the offset, the reverse of the tuple's order.
    uint8_t* p = label + zr::kDisklabelPartitionOffset + index * 16;
    zr::put_le32(p, size);
    zr::put_le32(p + 4, offset);
    p[12] = fsType;
  }
}

// Disklabels made by hand inside an MBR slice at 1000 (3000 sectors).
TEST(PartitionTable, BsdDisklabels) {
  constexpr uint8_t kBsdFfs = 7, kSwap = 1;
  struct Case {
    const char* what;
    uint8_t sliceType;
    uint16_t declared;
    // The good cases differ in where offsets count from. With 'c' at 1000, or at 0 and 4096
    // sectors long in the OpenBSD slice, 1100 is a disk sector; in the FreeBSD case 'c' is at 0
    // with the slice's 3000 sectors, so 100 means 1000 + 100 = 1100.
    std::vector<std::tuple<int, uint32_t, uint32_t, uint8_t>> partitions;  // index, offset, size, type
    std::vector<uint64_t> xfsAt;
    // Overlap is reported but does not drop a volume: 'd' at 1500 lies inside 'a' (1100..1899) and
    // is still listed.
    Expected volumes;
    // Lines come in slot order, not in the order the case lists its partitions. The limit of 22
    // follows from the sector: (512 - 148) / 16, rounded down.
    std::vector<const char*> lines;
  } cases[] = {
      {"absolute offsets; swap, 'c' and unused slots skipped",
       0xA9,
       8,
       {{0, 1100, 800, kBsdFfs}, {1, 1900, 300, kSwap}, {2, 1000, 3000, 0}, {4, 2200, 800, kBsdFfs}},
       {1100, 1900, 2200},
       {{1100, kXfs}, {2200, kXfs}},
       {}},
      {"FreeBSD label counting from its slice ('c' at 0)",
       0xA5,
       8,
       {{0, 100, 800, kBsdFfs}, {2, 0, 3000, 0}, {3, 1200, 800, kBsdFfs}},
       {1100, 2200},
       {{1100, kXfs}, {2200, kXfs}},
       {}},
      {"OpenBSD: 'c' the whole disk at 0, offsets from the disk start",
       0xA6,
       16,
       {{0, 1100, 800, kBsdFfs}, {2, 0, 4096, 0}},
       {1100},
       {{1100, kXfs}},
       {}},
      {"partition beyond the disk, one outside its slice, two overlapping",
       0xA9,
       8,
       {{0, 1100, 800, kBsdFfs}, {1, 90000, 10, kBsdFfs}, {3, 1500, 100, kBsdFfs}, {4, 50, 10, kBsdFfs}, {2, 1000, 3000, 0}},
       {1100, 1500},
       {{1100, kXfs}, {1500, kXfs}},
       {"partition b starts at sector 90000, beyond the disk's 4096 sectors",
        "partition d (sectors 1500..1599) overlaps partition a",
        "partition e (sectors 50..59) lies outside its slice (1000..3999)"}},
      {"partition count absurd",
       0xA9,
       0xFFFF,
       {{0, 1100, 800, kBsdFfs}, {2, 1000, 3000, 0}},
       {1100},
       {{1100, kXfs}},
       {"65535 partitions declared (d_npartitions), beyond the 22 its sector holds"}},
      {"not a BSD slice type: no label is read",
       0x83,
       8,
       {{0, 1100, 800, kBsdFfs}},
       {1100},
       {},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Image image(4096);
    image.PartitionEntry(0, 0, c.sliceType, 1000, 3000);
    // Written for the 0x83 case too, so a well-formed label is present there and only the slice
    // type keeps it from being read.
    Disklabel(image, 1000, c.declared, c.partitions);
    for (uint64_t sector : c.xfsAt) image.XfsSuperblock(sector, 40);
    const TableRun run = RunTable(image);
    EXPECT_EQ(run.volumes, c.volumes);
    ASSERT_EQ(run.lines.size(), c.lines.size()) << Joined(run.lines);
    for (size_t i = 0; i < c.lines.size(); ++i)
      EXPECT_NE(run.lines[i].find(c.lines[i]), std::string::npos) << run.lines[i];
  }
}

}  // namespace
