// The scan's stretch reader: whatever the order of reads and jumps, each
// block holds exactly the disk's bytes (zeros past the end and where a block
// could not be read), and a disk that goes away ends the scan at the block
// that found out, not earlier.
#include <gtest/gtest.h>

#include "engine/byte_order.h"
#include "tests/zediziz/carve_test_util.h"
#include "zediziz/engine/scan_reader.h"

namespace zz::test {
namespace {

constexpr uint32_t kBlock = 63;
constexpr uint32_t kBlocksPerStretch = 4;  // stretches of 264 sectors (33 pages), from a page boundary

// Every sector carries its own number at both ends.
std::vector<uint8_t> NumberedSectors(uint64_t sectors) {
  std::vector<uint8_t> bytes(sectors * 512);
  for (uint64_t s = 0; s < sectors; ++s) {
    zr::put_le32(bytes.data() + s * 512, static_cast<uint32_t>(s) + 1);
    zr::put_le32(bytes.data() + s * 512 + 508, static_cast<uint32_t>(s) + 1);
  }
  return bytes;
}

// The sector numbers a block shows, 0 for a zero sector.
std::vector<uint32_t> Shown(const uint8_t* block) {
  std::vector<uint32_t> out;
  for (uint32_t i = 0; i <= kBlock; ++i) {
    const uint32_t head = zr::le32(block + i * 512), tail = zr::le32(block + i * 512 + 508);
    out.push_back(head == tail ? head : UINT32_MAX);
  }
  return out;
}

std::vector<uint32_t> Expected(uint64_t first, uint64_t total, uint64_t zeroFrom = UINT64_MAX,
                               uint64_t zeroTo = 0) {
  std::vector<uint32_t> out;
  for (uint64_t s = first; s <= first + kBlock; ++s)
    out.push_back(s < total && !(s >= zeroFrom && s < zeroTo) ? static_cast<uint32_t>(s) + 1 : 0);
  return out;
}

TEST(ScanReader, BlocksHoldTheDiskWhateverTheJumps) {
  const uint64_t total = 6000;
  CarveDisk disk(std::make_unique<zr::MemoryDevice>(NumberedSectors(total)));
  ScanReader reader(disk, kBlock, kBlocksPerStretch);
  // In order through a stretch; a jump inside the current stretch, to a
  // sector off the page grid, to where block and spare no longer fit in the
  // stretch, far ahead, backwards, and to the disk end.
  for (uint64_t first : {0, 63, 126, 189, 252, 300, 363, 437, 600, 740, 803, 4000, 4063, 1001, 5990})
    EXPECT_EQ(Shown(reader.Block(first)), Expected(first, total)) << "block at " << first;
}

TEST(ScanReader, ReadErrorsCostTheirBlockAndADisconnectWaitsForItsBlock) {
  const uint64_t total = 2000;
  auto faulty = std::make_unique<zr::FaultInjectingDevice>(std::make_unique<zr::MemoryDevice>(NumberedSectors(total)));
  faulty->FailSector(300, 1117);  // unreadable: the block 252..314 reads as zeros
  faulty->FailSector(700, 21);    // the disk goes away in the block 693..755
  CarveDisk disk(std::move(faulty));
  ScanReader reader(disk, kBlock, kBlocksPerStretch);
  EXPECT_EQ(Shown(reader.Block(0)), Expected(0, total));
  EXPECT_EQ(Shown(reader.Block(189)), Expected(189, total));
  // The stretch from 248 fails whole; read again block by block from 252,
  // only the block holding the bad sector is zeros.
  EXPECT_EQ(Shown(reader.Block(252)), Expected(252, total, 252, 315));
  EXPECT_EQ(Shown(reader.Block(315)), Expected(315, total));
  // The stretch from 624 holds the failing block: the blocks before it are
  // served, the failing one ends the scan.
  EXPECT_EQ(Shown(reader.Block(630)), Expected(630, total, 693, total));
  try {
    reader.Block(693);
    ADD_FAILURE() << "the block where the disk went away was served";
  } catch (const DiskDisconnected& gone) {
    EXPECT_EQ(gone.error, 21u);
  }
}

}  // namespace
}  // namespace zz::test
