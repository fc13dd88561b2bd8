// Volume lists of disks partitioned by sfdisk and formatted by the file
// systems' own tools (tests/fixtures/images.d/10-partition-tables.sh).
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "engine/disk_controller.h"
#include "engine/partition.h"

namespace {

using Volume = std::tuple<uint64_t, uint32_t, uint64_t>;  // start, kind, sectors

// Opens an image, has its partition table read and copies each volume of the controller's list
// into a tuple, because disk is gone on return. List order is kept, so the tests also fix the
// order.
std::vector<Volume> ListVolumes(const std::string& name) {
  CDiskController disk;
  // EXPECT, since gtest's ASSERT macros return without a value and cannot be used in a function
  // that has a result.
  EXPECT_TRUE(disk.OpenSource(std::string(ZR_FIXTURE_DIR) + "/" + name)) << name;
  disk.Running = 1;
  disk.ReadPartitionTable(0);
  std::vector<Volume> out;
  for (CPartition* p = disk.head; p; p = p->Next) out.emplace_back(p->volumeStart, p->VolumeKind, p->size);
  return out;
}

// The NTFS volume shows 32767, not 32768: NTFS leaves its backup boot sector out of the sector
// count.
TEST(RealImages, MbrWithExtendedChain) {
  EXPECT_EQ(ListVolumes("mbr-disk.img"), (std::vector<Volume>{
                                             {2048, volume_kind::kXfs, 131072},
                                             {133120, volume_kind::kExt, 32768},
                                             {165888, volume_kind::kFat16, 32768},
                                             {200704, volume_kind::kNtfs, 32767},
                                             {235520, volume_kind::kFat32, 81920},
                                             {319488, volume_kind::kUfs, 16384},
                                         }));
}

TEST(RealImages, Gpt) {
  EXPECT_EQ(ListVolumes("gpt-disk.img"), (std::vector<Volume>{{2048, volume_kind::kXfs, 131072},
                                                             {133120, volume_kind::kExt, 32768}}));
}

TEST(RealImages, SolarisVtocRootSliceOnly) {
  EXPECT_EQ(ListVolumes("sun-disk.img"), (std::vector<Volume>{{5120, volume_kind::kUfsSwapped, 16384}}));
}

// A failed open could give an empty list too; the EXPECT in ListVolumes tells the two apart.
TEST(RealImages, BareVolumeHasNoTable) { EXPECT_TRUE(ListVolumes("bare-xfs.img").empty()); }

}  // namespace
