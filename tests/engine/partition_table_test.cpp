/*
 * Checks how MBR, extended, GPT and Solaris tables become the controller's list of volumes. The
 * table tests write raw entries into an in-memory image, plant superblocks for the volumes, read
 * the table from sector 0 and compare the list that results. The hostile cases loop, overstate
 * their size or point off the disk; there the read has to return with just the volumes that can be
 * reached.
 */
#include "engine/partition_table.h"

#include <gtest/gtest.h>

#include <vector>

#include "engine/byte_order.h"
#include "engine/partition.h"
#include "tests/test_disk.h"

namespace {

using zr::test::Image;

// Pairs come out in list order, so comparing with an Expected value checks the order of the
// volumes as well as their starts and kinds.
std::vector<std::pair<uint64_t, uint32_t>> Volumes(const CDiskController& disk) {
  std::vector<std::pair<uint64_t, uint32_t>> out;
  for (CPartition* p = disk.head; p; p = p->Next) out.emplace_back(p->volumeStart, p->VolumeKind);
  return out;
}

std::vector<std::pair<uint64_t, uint32_t>> ReadTable(const Image& image) {
  auto disk = zr::test::Attach(image);
  disk->ReadPartitionTable(0);
  return Volumes(*disk);
}

using Expected = std::vector<std::pair<uint64_t, uint32_t>>;
constexpr uint32_t kXfs = volume_kind::kXfs;

TEST(PartitionTable, GptBehindProtectiveMbr) {
  Image image(4096);
  image.PartitionEntry(0, 0, 0xEE, 1, 4095);
  zr::put_le64(image.At(1, 72), 2);    // entry array LBA
  zr::put_le32(image.At(1, 80), 128);  // entries
  zr::put_le32(image.At(1, 84), 128);  // entry size
  zr::put_le64(image.At(2, 32), 2048); // entry 0: first LBA
  zr::put_le64(image.At(2, 40), 3000);
  image.XfsSuperblock(2048, 200);
  EXPECT_EQ(ReadTable(image), (Expected{{2048, kXfs}}));
}

TEST(PartitionTable, ExtendedChainStartsAreRelativeToTheirTables) {
  Image image(4096);
  image.PartitionEntry(0, 0, 0x83, 63, 900);
  image.PartitionEntry(0, 1, 0x0F, 1000, 3000);
  image.PartitionEntry(1000, 0, 0x83, 63, 400);   // logical at 1063
  image.PartitionEntry(1000, 1, 0x05, 500, 500);  // next EBR at base + 500
  image.PartitionEntry(1500, 0, 0x83, 63, 400);   // logical at 1563
  // Links count from the first extended table at 1000, not from the table that holds them: this
  // one leads to 2000. Counted from 1500 it would give 2500, and the logical volume at 2063 would
  // be missed.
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
  // Clears only the last byte of the boot mark. The entry and its superblock stay intact, so the
  // empty list can only come from the mark.
  image.At(0)[511] = 0;
  auto disk = zr::test::Attach(image);
  EXPECT_EQ(disk->ReadPartitionTable(0), 0);
  EXPECT_EQ(disk->head, nullptr);
}

TEST(PartitionTable, SolarisRootSliceBecomesUfsAndSwapIsSkipped) {
  Image image(4096);
  image.PartitionEntry(0, 0, 0xBF, 100, 3000);
  uint8_t* vtoc = image.At(101);
  zr::put_le32(vtoc + 12, zr::kVtocSanity);
  // Slice entries are 12 bytes apart, with the tag at 0, the start at 4 and the size at 8. Starts
  // count from the partition, not the disk: the root slice's 200 in a partition at 100 gives
  // sector 300.
  auto slice = [&](int index, uint16_t tag, uint32_t start, uint32_t size) {
    uint8_t* s = vtoc + zr::kVtocSliceOffset + index * 12;
    zr::put_le16(s, tag);
    zr::put_le32(s + 4, start);
    zr::put_le32(s + 8, size);
  };
  slice(0, 2, 200, 1000);   // root
  slice(1, 3, 1200, 500);   // swap
  slice(2, 5, 0, 3000);     // whole disk ("backup")
  image.UfsSuperblock(100 + 200 + 16, false, 2, 1000);
  image.UfsSuperblock(100 + 1200 + 16, false, 2, 1000);  // a swap slice is never probed
  auto disk = zr::test::Attach(image);
  disk->ReadPartitionTable(0);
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
    // At 128 bytes each, this many entries would fill about 512 GiB, while the image has 4,096
    // sectors, so the claimed count cannot be what ends the loop. Entry 0 begins at sector 2
    // whatever the entry size, so its volume must still be found.
    zr::put_le32(image.At(1, 80), 0xFFFFFFFF);
    zr::put_le32(image.At(1, 84), 0xFFFFFFFF);
    zr::put_le64(image.At(2, 32), 2048);
    image.XfsSuperblock(2048, 40);
    EXPECT_EQ(ReadTable(image), (Expected{{2048, kXfs}}));
  }
  {
    SCOPED_TRACE("partition entries beyond the disk");
    Image image(4096);
    // In 32 bits, 0xFFFFFF00 + 400 wraps to 144, which would look like an end inside the disk.
    image.PartitionEntry(0, 0, 0x83, 0xFFFFFF00, 400);
    image.PartitionEntry(0, 1, 0x0F, 0xFFFFFF00, 400);
    EXPECT_EQ(ReadTable(image), Expected{});
  }
}

// 200 is not 128 times a power of two. 1 << 20 is, yet it is refused too, so the size also has an
// upper limit.
TEST(PartitionTable, GptEntrySizeFallsBackTo128) {
  EXPECT_EQ(zr::GptEntrySize(128), 128u);
  EXPECT_EQ(zr::GptEntrySize(256), 256u);
  EXPECT_EQ(zr::GptEntrySize(0), 128u);
  EXPECT_EQ(zr::GptEntrySize(200), 128u);
  EXPECT_EQ(zr::GptEntrySize(1u << 20), 128u);
}

}  // namespace
