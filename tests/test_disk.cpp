/*
 * Writes hand-built disk structures into an in-memory image, then puts a controller over it for
 * tests. Each Image method finds its sector through At, which checks no bounds, so the image must
 * already be large enough. Only selected fields are stored; other bytes keep their contents, zero
 * in a new image. Attach wraps the image's bytes in a memory device.
 */
#include "tests/test_disk.h"

#include <cstring>

#include "engine/byte_order.h"

namespace zr::test {

void Image::PartitionEntry(uint64_t tableSector, int slot, uint8_t type, uint32_t start, uint32_t count) {
  // Slots run from 0 to 3: slot 3 starts at 494 and ends at 510, right where the boot mark begins.
  uint8_t* entry = At(tableSector, 0x1BE + slot * 16);
  entry[4] = type;
  put_le32(entry + 8, start);
  put_le32(entry + 12, count);
  BootMark(tableSector);
}

void Image::BootMark(uint64_t sector) {
  At(sector)[510] = 0x55;
  At(sector)[511] = 0xAA;
}

void Image::XfsSuperblock(uint64_t sector, uint64_t blocks, uint32_t blockSize, uint32_t agCount) {
  uint8_t* sb = At(sector);
  std::memcpy(sb, "XFSB", 4);
  int blockLog = 0;
  while ((1u << blockLog) < blockSize) ++blockLog;
  put_be32(sb + 4, blockSize);
  put_be64(sb + 8, blocks);
  put_be64(sb + 56, 128);                                      // root inode
  // Rounded up so the groups cover every block: 1001 blocks in 4 groups give 251. agCount must not
  // be zero.
  put_be32(sb + 84, static_cast<uint32_t>((blocks + agCount - 1) / agCount));  // blocks per AG
  put_be32(sb + 88, agCount);
  put_be16(sb + 102, 512);
  put_be16(sb + 104, 512);
  sb[120] = static_cast<uint8_t>(blockLog);
  sb[121] = 9;
  sb[122] = 9;
  // Log2 of sectors per block: 4096-byte blocks give 12 - 9 = 3, so blockSize must be at least
  // 512.
  sb[123] = static_cast<uint8_t>(blockLog - 9);
}

void Image::NtfsBootSector(uint64_t sector, uint64_t totalSectors, uint64_t mftCluster,
                           uint8_t sectorsPerCluster) {
  uint8_t* b = At(sector);
  b[0] = 0xEB;
  b[1] = 0x52;
  b[2] = 0x90;
  std::memcpy(b + 3, "NTFS    ", 8);
  put_le16(b + 11, 512);
  b[13] = sectorsPerCluster;
  b[0x24] = 0x80;
  put_le64(b + 0x28, totalSectors);
  put_le64(b + 0x30, mftCluster);
  put_le64(b + 0x38, 2);
  b[0x40] = 0xF6;  // 1,024-byte records
  b[0x44] = 1;
  put_le64(b + 0x48, 0x1122334455667788ull);
  BootMark(sector);
}

void Image::ExtSuperblock(uint64_t volumeStart, uint32_t blocks, uint32_t logBlockSize) {
  // The superblock sits 1,024 bytes into the volume, hence two sectors on.
  uint8_t* s = At(volumeStart + 2);
  put_le32(s + 0, 1024);        // inodes
  put_le32(s + 0x04, blocks);   // blocks
  put_le32(s + 0x0C, 10);       // free blocks
  put_le32(s + 0x10, 100);      // free inodes
  put_le32(s + 0x18, logBlockSize);
  put_le32(s + 0x20, blocks < 8192 ? blocks : 8192);  // blocks per group
  put_le32(s + 0x28, 1024);     // inodes per group
  put_le16(s + 0x38, 0xEF53);
  put_le32(s + 0x54, 11);       // first inode
  put_le16(s + 0x58, 128);
}

void Image::UfsSuperblock(uint64_t superblockSector, bool bigEndian, uint32_t groups,
                          uint32_t fragmentsPerGroup, uint32_t fragmentSize) {
  uint8_t* s = At(superblockSector);
  // One writer for both byte orders, so the offsets below are listed once.
  auto put = [&](size_t offset, uint32_t value) {
    if (bigEndian)
      put_be32(s + offset, value);
    else
      put_le32(s + offset, value);
  };
  put(44, groups);
  put(48, fragmentSize * 8);
  put(52, fragmentSize);
  put(184, 64);
  put(188, fragmentsPerGroup);
  put(1372, 0x19540119);
}

std::unique_ptr<CDiskController> Attach(const Image& image) {
  auto disk = std::make_unique<CDiskController>();
  disk->AttachDevice(std::make_unique<MemoryDevice>(image.bytes), u"memory", kSector);
  return disk;
}

}  // namespace zr::test
