/*
 * Checks how volume starts are recognised, on small images built in memory. The Recognition tests
 * hand raw bytes to the single format checks, which judge the fields of a boot sector or
 * superblock against each other without knowing the disk. The ProbeVolume tests go through a
 * controller with the image attached, so the size of the disk counts as well and a hit comes back
 * as a partition object that the test must free. The last test covers the base partition's answer
 * when it has no unit bitmap.
 */
#include "readers/common/bpb.h"
#include "readers/ext/ondisk/superblock.h"
#include "readers/fat/ondisk/boot_sector.h"
#include "readers/hfs/ondisk/volume_header.h"
#include "readers/ntfs/ondisk/boot_sector.h"
#include "readers/ufs/ondisk/superblock.h"
#include "readers/xfs/ondisk/superblock.h"

#include <gtest/gtest.h>

#include <vector>

#include "engine/byte_order.h"
#include "engine/partition.h"
#include "readers/ufs/ufs_controller.h"
#include "readers/xfs/xfs_controller.h"
#include "tests/test_disk.h"

namespace {

using zr::test::Image;

// Bytes per sector must be 0 or a power of two such as 512 or 4096: 1536 is a multiple of 512 and
// still fails. Sectors per cluster must be a power of two too, but there 0 is refused.
TEST(Recognition, BpbSectorRule) {
  struct Case {
    uint16_t bytesPerSector;
    uint8_t sectorsPerCluster;
    bool passes;
  } cases[] = {{512, 8, true},   {0, 1, true},     {1024, 2, true},  {2048, 64, true}, {4096, 128, true},
               {1536, 8, false}, {513, 8, false},  {512, 0, false},  {512, 3, false},  {2560, 1, false}};
  for (const Case& c : cases) {
    std::vector<uint8_t> sector(512, 0);
    zr::put_le16(sector.data() + 11, c.bytesPerSector);
    sector[13] = c.sectorsPerCluster;
    EXPECT_EQ(zr::PassesBpbSectorRule(sector), c.passes) << c.bytesPerSector << " / " << int(c.sectorsPerCluster);
  }
}

TEST(Recognition, XfsSuperblockFieldsMustAgreeWithTheirLogs) {
  Image image(8);
  // 1000 blocks are far more than this 8-sector image holds, yet the check passes, because fitting
  // on the disk is left to ProbeVolume.
  image.XfsSuperblock(0, 1000);
  std::span<const uint8_t> sb(image.At(0), 512);
  EXPECT_TRUE(zr::IsXfsSuperblock(sb));
  // Each mutation changes one byte of a fresh copy. In the last, the big-endian block size 00 00
  // 10 00 becomes 00 00 20 00, so 8192 no longer agrees with the block log of 12.
  struct Mutation {
    const char* name;
    size_t offset;
    uint8_t value;
  } mutations[] = {{"magic", 0, 'x'},         {"sector log 13", 121, 13}, {"block log 0", 120, 0},
                   {"inode log 7", 122, 7},   {"dir log too big", 192, 5}, {"block size mismatch", 6, 0x20}};
  for (const Mutation& m : mutations) {
    Image copy = image;
    copy.At(0)[m.offset] = m.value;
    EXPECT_FALSE(zr::IsXfsSuperblock({copy.At(0), 512})) << m.name;
  }
}

TEST(Recognition, UfsMagicInEitherByteOrder) {
  Image image(40);
  image.UfsSuperblock(16, false, 4, 2048);
  // The probe gets 2048 bytes because the UFS magic lies at byte 1372 of the superblock, beyond
  // the first 512.
  EXPECT_EQ(zr::ProbeUfsSuperblock({image.At(16), 2048}), zr::UfsByteOrder::Native);
  Image swapped(40);
  swapped.UfsSuperblock(16, true, 4, 2048);
  EXPECT_EQ(zr::ProbeUfsSuperblock({swapped.At(16), 2048}), zr::UfsByteOrder::Swapped);
  uint64_t sectors = 0;
  ASSERT_TRUE(CUfsController::SizeFromSuperblock({swapped.At(16), 2048}, zr::UfsByteOrder::Swapped, sectors));
  EXPECT_EQ(sectors, 2u * 2048 * 4);  // (1024 / 512) x fragments per group x groups
  EXPECT_EQ(zr::ProbeUfsSuperblock({image.At(0), 2048}), zr::UfsByteOrder::None);
}

TEST(Recognition, ExtSuperblockCountsMustBeConsistent) {
  Image image(8);
  image.ExtSuperblock(0, 8192);
  // The ext superblock starts 1024 bytes into the volume, hence sector 2.
  EXPECT_TRUE(zr::IsExtSuperblock({image.At(2), 512}));
  // Free counts are written back lazily: stale ones are no sign of garbage.
  Image freeAboveTotal = image;
  zr::put_le32(freeAboveTotal.At(2, 0x0C), 9000);
  EXPECT_TRUE(zr::IsExtSuperblock({freeAboveTotal.At(2), 512}));
  Image ragged = image;
  zr::put_le32(ragged.At(2, 0), 1000);  // not a multiple of inodes per group
  EXPECT_FALSE(zr::IsExtSuperblock({ragged.At(2), 512}));
}

// What the probe makes of a volume start, against the size of the disk.
TEST(ProbeVolume, VolumesMustFitOnTheDisk) {
  // A kind of 0 means that no partition may come back. Sizes are in 512-byte sectors on a disk of
  // 4096: 400 XFS blocks of 4096 bytes give 3200 and fit, while 4000 blocks give 32000 and do not.
  // For UFS, 2 groups of 1000 fragments of 1024 bytes give 4000.
  struct Case {
    const char* name;
    void (*build)(Image&);
    uint32_t expectedKind;  // 0: rejected
    uint64_t expectedSize;
  } cases[] = {
      {"ntfs fits", [](Image& i) { i.NtfsBootSector(0, 1000); }, volume_kind::kNtfs, 1000},
      {"ntfs runs past the end", [](Image& i) { i.NtfsBootSector(0, 5000); }, 0, 0},
      {"ntfs mft beyond the end", [](Image& i) { i.NtfsBootSector(0, 1000, 600); }, 0, 0},
      {"ntfs size overflows", [](Image& i) { zr::put_le64(i.At(0, 0x28), ~0ull - 1); i.NtfsBootSector(0, ~0ull - 1); }, 0, 0},
      {"xfs fits", [](Image& i) { i.XfsSuperblock(0, 400, 4096); }, volume_kind::kXfs, 3200},
      {"xfs block count past the end", [](Image& i) { i.XfsSuperblock(0, 4000, 4096); }, 0, 0},
      {"xfs block count overflows", [](Image& i) { i.XfsSuperblock(0, ~0ull / 2, 4096); }, 0, 0},
      {"ext fits", [](Image& i) { i.ExtSuperblock(0, 2000); }, volume_kind::kExt, 4000},
      {"ext past the end", [](Image& i) { i.ExtSuperblock(0, 8000); }, 0, 0},
      {"ufs2 at 128", [](Image& i) { i.UfsSuperblock(128, false, 2, 1000); }, volume_kind::kUfs, 4000},
      {"ufs1 swapped at 16", [](Image& i) { i.UfsSuperblock(16, true, 1, 500); }, volume_kind::kUfsSwapped, 1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Image image(4096);
    c.build(image);
    auto disk = zr::test::Attach(image);
    disk->Running = 1;
    // The probe is handed just sector 0, so it has to read the ext superblock at sector 2 and the
    // UFS ones at 16 and 128 from the disk itself.
    std::unique_ptr<CPartition> found(disk->ProbeVolume({image.At(0), 512}, 0));
    if (c.expectedKind == 0) {
      EXPECT_EQ(found, nullptr);
      continue;
    }
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->VolumeKind, c.expectedKind);
    EXPECT_EQ(found->size, c.expectedSize);
    EXPECT_EQ(found->volumeStart, 0u);
  }
}

TEST(ProbeVolume, XfsReaderTakesItsGeometryFromTheSuperblock) {
  Image image(8192);
  // 800 blocks in 4 groups make 200 per group, and 6400 sectors from sector 64 end at 6464, inside
  // the disk.
  image.XfsSuperblock(64, 800, 4096, 4);
  auto disk = zr::test::Attach(image);
  std::unique_ptr<CPartition> found(disk->ProbeVolume({image.At(64), 512}, 64));
  ASSERT_NE(found, nullptr);
  auto* xfs = dynamic_cast<CXfsController*>(found.get());
  ASSERT_NE(xfs, nullptr);
  EXPECT_EQ(xfs->foundLocation, 64u);
  EXPECT_EQ(xfs->blockSize, 4096u);
  EXPECT_EQ(xfs->groupCount, 4u);
  EXPECT_EQ(xfs->blocksPerGroup, 200u);
  EXPECT_EQ(xfs->rootInode, 128u);
  EXPECT_EQ(xfs->size, 8u * 200 * 4);
  EXPECT_EQ(xfs->bytesPerSector, 512u);
}

TEST(Partition, UnitsWithoutBitmapCountAsUsed) {
  CPartition volume(volume_kind::kRaw);
  // Without a bitmap nothing is known to be free, so even a very high unit number counts as used.
  for (uint32_t unit : {0u, 7u, 1000000u}) EXPECT_EQ(volume.IsUnitUsed(unit, 0, 0), 1);
  EXPECT_EQ(volume.IsUnitUsed(0, 1, 1), 1);
  volume.EnsureUnitBitmap(0, 0, 0, 0);  // the base has no units: no bitmap
  EXPECT_EQ(volume.GetUnitBitmap(), nullptr);
}

}  // namespace
