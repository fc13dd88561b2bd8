// UFS1/UFS2 volume reader, in either byte order. Derives from the ext reader,
// whose directory walk, recovery of deleted entries, Turbo Scan and file-data
// reading it shares; it supplies the cylinder-group geometry, the inode and
// directory layouts and the block maps. Block numbers count fragments.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "readers/ext/ext_controller.h"
#include "readers/ufs/ondisk/directory.h"
#include "readers/ufs/ondisk/inode.h"
#include "readers/ufs/ondisk/superblock.h"

class CUfsController : public CExtController {
 public:
  explicit CUfsController(uint32_t kind);
  // superblock: the 2,048 bytes read at byte `superblockOffset` of the
  // volume; size in 512-byte sectors is given by the caller.
  CUfsController(CDiskController* owner, uint64_t volumeStart, uint64_t size, uint32_t bytesPerSector,
                 uint64_t superblockOffset, std::span<const uint8_t> superblock, zr::UfsByteOrder order);

  // Volume size in sectors as the superblock describes it: its count of
  // fragments (UFS2 fs_size, 64 bits at 1080; UFS1 fs_old_size at 36) x
  // (fragment size / 512). The last cylinder group is usually short, so the
  // groups' extent (fragments per group x groups) is only the bound the
  // count must keep to, and the size when the count is 0. Returns false when
  // the product overflows.
  static bool SizeFromSuperblock(std::span<const uint8_t> superblock, zr::UfsByteOrder order,
                                 uint64_t& sectors);

  void SavePartition(std::ostream& out) override;
  void LoadPartition(std::istream& in) override;

  bool LoadSuperblock() override;
  bool InodeByteOffset(uint64_t inode, uint64_t& byte) const override;
  std::unique_ptr<CExtFileNode> ReadInode(uint64_t inode) override;
  uint64_t GroupDataStart(uint64_t group) const override;
  uint64_t GroupSpan() const override { return geometry.fragmentsPerGroup; }
  bool DecodeInode(std::span<const uint8_t> bytes, ExtInode& out) const override;
  void ParseDirectoryBlock(std::span<const uint8_t> block, bool skipFirstSlack, std::vector<ExtDirectoryEntry>& out,
                           ExtDirectoryBreak* broken) const override;
  bool HoldsDirectoryChain(std::span<const uint8_t> block, uint64_t& self) const override;
  void MetadataRanges(std::vector<std::pair<uint64_t, uint64_t>>& out) const override;
  // From the cylinder groups' maps; a group whose header is unreadable
  // answers "in use" (nothing is promised intact).
  bool IsBlockUsed(uint64_t fragment) override;
  bool IsInodeUsed(uint64_t inode) override;
  uint64_t FoldersInUse() const override { return 0; }
  uint64_t InodesInUse() const override { return 0; }

  UfsInodeLayout InodeLayout() const { return {geometry.version, geometry.order}; }
  UfsDirectoryFormat DirectoryFormat() const { return {geometry.order, geometry.oldDirectoryFormat, inodesCount}; }

  uint32_t groupOffset = 0;
  uint32_t groupRotationMask = 0;
  uint16_t formatVersion = 0;
  uint64_t superblockOffset = 8192;  // bytes from the volume start
  std::vector<uint8_t> ufsSuperblock;  // as read, in the volume's byte order
  zr::UfsSuperblock geometry;

 private:
  // False, with the check and the value in `why`, when the geometry cannot
  // be used; true with `why` set when a count was cut to what the volume
  // holds (the cylinder groups, the inodes per group).
  bool TakeUfsGeometry(std::string* why = nullptr);
  // The cylinder-group header of group g (fragsize-rounded), cached.
  const std::vector<uint8_t>* GroupHeader(uint64_t group);
  std::unordered_map<uint64_t, std::vector<uint8_t>> groupHeaders_;
  // Inodes of a group that may be in use, from its header's counts.
  uint64_t GroupInodes(std::span<const uint8_t> header) const;
};
