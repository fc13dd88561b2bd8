// ext4 metadata checksums (the metadata_csum feature): CRC32C, started from
// the volume's seed, stored without a final inversion.
//
//  volume seed   s_checksum_seed (0x270) with the csum_seed feature, else
//                crc32c(~0, s_uuid at 0x68)
//  inode seed    crc32c(volume seed, inode number le32, i_generation at 0x64)
//  inode         inode seed over the whole inode with i_checksum_lo (0x7C)
//                and i_checksum_hi (0x82) as zeros; the high half exists
//                when i_extra_isize (0x80) reaches past it, else only the
//                low 16 bits are kept
//  extent block  inode seed over the block up to the tail after eh_max entries
//                (a block without the extent magic is not checked)
//  folder leaf   inode seed over the block up to the 12-byte tail at its end
//                (inode 0, length 12, name length 0, type 0xDE, checksum)
//  index block   inode seed over the block up to the counted entries, then
//                the tail's reserved word and a zero checksum; the tail
//                follows the limit's entries
//  descriptor    low 16 bits of crc32c(volume seed, group le32, descriptor
//                with bg_checksum at 0x1E as zeros); on volumes with group
//                checksums only (uninit_bg), CRC-16 (polynomial 0x8005,
//                reflected, from ~0) over s_uuid, the group le32 and the
//                descriptor without its checksum field
#pragma once

#include <cstdint>
#include <span>

inline constexpr uint32_t kExtIncompatChecksumSeed = 0x2000;

// The stored and the computed value of one structure's checksum.
struct ExtChecksum {
  uint32_t stored = 0;
  uint32_t computed = 0;
  int digits = 8;  // hexadecimal digits the stored value has: 4 for 16-bit ones
  bool Matches() const { return stored == computed; }
};

// From the superblock's first 1,024 bytes.
uint32_t ExtVolumeChecksumSeed(std::span<const uint8_t> superblock);
uint32_t ExtInodeChecksumSeed(uint32_t volumeSeed, uint32_t inode, uint32_t generation);

// Each: false when the structure holds no checksum to check (too short, no
// tail where one belongs): nothing is said of it then.
bool ExtInodeChecksum(std::span<const uint8_t> inode, uint32_t volumeSeed, uint32_t number, ExtChecksum& out);
bool ExtExtentBlockChecksum(std::span<const uint8_t> block, uint32_t inodeSeed, ExtChecksum& out);
bool ExtFolderLeafChecksum(std::span<const uint8_t> block, uint32_t inodeSeed, ExtChecksum& out);
// `root`: the folder's first block, whose index follows "." and "..".
bool ExtFolderIndexChecksum(std::span<const uint8_t> block, bool root, uint32_t inodeSeed, ExtChecksum& out);
bool ExtGroupDescriptorChecksum(std::span<const uint8_t> descriptor, uint32_t volumeSeed, uint32_t group,
                                ExtChecksum& out);
// The CRC-16 form; `uuid` is the superblock's 16 bytes at 0x68.
bool ExtGroupDescriptorCrc16(std::span<const uint8_t> descriptor, std::span<const uint8_t> uuid, uint32_t group,
                             ExtChecksum& out);
