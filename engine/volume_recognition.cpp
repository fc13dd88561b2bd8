/*
 * Decides from fixed fields of a boot sector or superblock whether a file system starts there. The
 * tests check the buffer length first, then signatures or typical bytes, then whether sizes and
 * counts make sense, and reject at the first mismatch. The NTFS and FAT tests share
 * PassesBpbSectorRule. The UFS probe returns a byte order instead of a yes or no, and UfsField32
 * takes that order to read further fields.
 */
#include "engine/volume_recognition.h"

#include <cstring>

#include "engine/byte_order.h"

namespace zr {
namespace {
constexpr uint64_t kAllOnes = ~uint64_t{0};
constexpr uint32_t kUfs1Magic = 0x00011954;
constexpr uint32_t kUfs2Magic = 0x19540119;
constexpr size_t kUfsMagicOffset = 1372;
}  // namespace

bool PassesBpbSectorRule(std::span<const uint8_t> s) {
  if (s.size() < 14) return false;
  const uint16_t bytesPerSector = le16(s, 11);
  if (bytesPerSector != 0) {
    if (bytesPerSector % 512 != 0) return false;
    const uint32_t multiple = bytesPerSector / 512;
    // 1536 bytes is three times 512 and fails; 3072 is six times and passes, so a power of two is
    // not required.
    if (multiple != 1 && multiple % 2 != 0) return false;
  }
  const uint8_t sectorsPerCluster = s[13];
  return sectorsPerCluster != 0 && (sectorsPerCluster == 1 || sectorsPerCluster % 2 == 0);
}

bool IsNtfsBootSector(std::span<const uint8_t> s) {
  if (s.size() < 512) return false;
  if (s[0] == 0 || s[1] == 0 || s[2] != 0x90) return false;
  if (le32(s, 0x20) != 0 || s[0x24] != 0x80 || s[0x25] != 0) return false;
  if (!PassesBpbSectorRule(s)) return false;
  if (s[0x40] == 0 || s[0x44] == 0) return false;
  // The start clusters of the MFT (0x30) and its mirror (0x38) and the total sectors (0x28) must
  // be neither zero nor all ones.
  for (size_t offset : {0x30, 0x38, 0x28}) {
    const uint64_t value = le64(s, offset);
    if (value == 0 || value == kAllOnes) return false;
  }
  return true;
}

bool IsFat32BootSector(std::span<const uint8_t> s) {
  if (s.size() < 512) return false;
  if (s[0] == 0 || s[1] == 0 || s[2] != 0x90) return false;
  if (!PassesBpbSectorRule(s)) return false;
  // Matches the usual format layout only: two FATs, root folder at cluster 2, boot sector copy at
  // sector 6, FSInfo at sector 1.
  return s[16] == 2 && le32(s, 44) == 2 && le16(s, 50) == 6 && le16(s, 48) == 1;
}

bool IsFat16BootSector(std::span<const uint8_t> s) {
  if (s.size() < 512) return false;
  if (s[0] == 0 || s[2] != 0x90) return false;
  if (!PassesBpbSectorRule(s)) return false;
  // FAT32 stores 0 root entries at offset 17, so asking for 512 keeps the two tests apart.
  return s[16] == 2 && le16(s, 17) == 512 && le16(s, 14) != 0;
}

bool IsXfsSuperblock(std::span<const uint8_t> s) {
  if (s.size() < 204) return false;
  if (std::memcmp(s.data(), "XFSB", 4) != 0) return false;
  const uint8_t sectorLog = s[121], blockLog = s[120], inodeLog = s[122], dirBlockLog = s[192];
  // Each size is stored as a number and as its log2, and the two must agree: 9 goes with 512. The
  // range check comes first and bounds the shift.
  if (sectorLog < 9 || sectorLog > 12 || be16(s, 102) != (1u << sectorLog)) return false;
  if (blockLog < 1 || blockLog > 16 || be32(s, 4) != (1u << blockLog)) return false;
  if (inodeLog < 8 || inodeLog > 12 || be16(s, 104) != (1u << inodeLog)) return false;
  // A directory block may reach 64 KiB: logs 12 + 4 pass, 12 + 5 fail.
  return blockLog + dirBlockLog <= 16;
}

bool IsHfsPlusHeader(std::span<const uint8_t> h, uint32_t diskBytesPerSector) {
  if (h.size() < 512) return false;
  const uint16_t signature = be16(h, 0);
  if (signature != 0x482B && signature != 0x4858) return false;
  const uint32_t blockSize = be32(h, 40);
  if (blockSize == 0 || be64(h, 272) == 0) return false;
  for (size_t offset : {280, 284, 288, 292, 16, 60, 200, 204, 208, 212, 32, 36, 20, 44})
    if (be32(h, offset) == 0) return false;
  if (be64(h, 192) == 0) return false;
  if (diskBytesPerSector == 0 || blockSize % diskBytesPerSector != 0) return false;
  return blockSize < 32768;
}

bool IsExtSuperblock(std::span<const uint8_t> s) {
  if (s.size() < 0x160) return false;
  if (le16(s, 0x38) != 0xEF53) return false;
  const uint32_t inodeCount = le32(s, 0);
  const uint32_t logBlockSize = le32(s, 0x18);
  const uint32_t blocksPerGroup = le32(s, 0x20);
  const uint32_t inodesPerGroup = le32(s, 0x28);
  const uint16_t inodeSize = le16(s, 0x58);
  // Blocks are 1024 << logBlockSize bytes, so 0 to 2 allow 1, 2 and 4 KiB. Ruling out zero
  // inodesPerGroup here also protects the modulo at the end.
  if (inodeCount == 0 || logBlockSize > 2 || blocksPerGroup == 0 || inodesPerGroup == 0 ||
      le32(s, 0x54) == 0 || inodeSize == 0)
    return false;
  uint64_t blocks = le32(s, 0x04);
  uint64_t freeBlocks = le32(s, 0x0C);
  if (inodeSize == 256) {
    blocks |= static_cast<uint64_t>(le32(s, 0x150)) << 32;
    freeBlocks |= static_cast<uint64_t>(le32(s, 0x158)) << 32;
  }
  if (inodeSize == 128 || inodeSize == 256) {
    if (freeBlocks > blocks || blocksPerGroup > blocks) return false;
  }
  if (le32(s, 0x10) > inodeCount || inodesPerGroup > inodeCount) return false;
  // Inodes must fill whole groups: 24576 with 8192 per group makes 3.
  return inodeCount % inodesPerGroup == 0;
}

UfsByteOrder ProbeUfsSuperblock(std::span<const uint8_t> s) {
  if (s.size() < kUfsMagicOffset + 4) return UfsByteOrder::None;
  // Native means stored little-endian: the UFS2 magic is then 19 01 54 19 on disk, and 19 54 01 19
  // when swapped.
  const uint32_t magic = le32(s, kUfsMagicOffset);
  if (magic == kUfs2Magic || magic == kUfs1Magic) return UfsByteOrder::Native;
  const uint32_t swapped = swap32(magic);
  if (swapped == kUfs2Magic || swapped == kUfs1Magic) return UfsByteOrder::Swapped;
  return UfsByteOrder::None;
}

uint32_t UfsField32(std::span<const uint8_t> s, size_t offset, UfsByteOrder order) {
  if (offset + 4 > s.size()) return 0;
  return order == UfsByteOrder::Swapped ? be32(s, offset) : le32(s, offset);
}

}  // namespace zr
