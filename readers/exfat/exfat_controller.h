// exFAT volume reader.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <unordered_set>
#include <vector>

#include "engine/file_data.h"
#include "engine/partition.h"
#include "readers/exfat/ondisk/boot_sector.h"
#include "readers/exfat/ondisk/entries.h"

struct NodeRecord;

// Ids of the node store. A folder the scan entered is known by its first
// cluster, "Root" by the root cluster; files, and folders that cannot be
// entered, by the place of their stream extension (which holds what their
// data needs: the first cluster, the lengths and whether a FAT chain is
// kept), as entries count from the volume's start.
namespace exfat_ids {
inline constexpr uint64_t kEntryTag = uint64_t(1) << 62;
inline constexpr uint64_t kLostFolders = uint64_t(1) << 61;
inline uint64_t OfEntry(uint64_t entryByteOffset) { return kEntryTag | (entryByteOffset / 32); }
inline bool IsEntry(uint64_t id) { return (id & kEntryTag) != 0; }
inline uint64_t EntryOffset(uint64_t id) { return (id & ~kEntryTag) * 32; }
}  // namespace exfat_ids

class CExfatController : public CPartition {
 public:
  explicit CExfatController(uint32_t kind);
  CExfatController(CDiskController* owner, uint64_t volumeStart, std::span<const uint8_t> bootSector);
  ~CExfatController() override;

  int Mount() override;
  void SavePartition(std::ostream& out) override;
  void LoadPartition(std::istream& in) override;
  int GetAllocationTable(uint8_t** table) override;
  uint32_t GetUnitBitmapBytes() override;
  uint32_t GetUnitCount() override;
  void EnsureUnitBitmap(uint32_t unitLow, uint32_t unitHigh, uint32_t ignored, int skip) override;

  // The layout, checked against the boot region's checksum on first use
  // (the backup region stands in for a damaged main one). False when no
  // usable layout is known.
  bool Layout(zr::ExfatLayout& layout);
  // FAT entry of a cluster (0 when unreadable).
  uint32_t FatEntry(uint32_t cluster);
  // The chain from `first`, at most `limit` clusters. Empty `problem` when
  // it ended on an end mark or reached the limit; else why it stopped (a
  // free, bad or out-of-range entry, a loop).
  void Chain(uint32_t first, uint64_t limit, std::vector<uint32_t>& chain, std::string& problem);
  // Whether a cluster is in use by the allocation bitmap (true for a
  // cluster outside the heap, or when the bitmap is unknown).
  bool IsClusterUsed(uint64_t cluster);
  bool BitmapKnown();
  // The cluster holding a byte of the heap (0 before it).
  uint64_t ClusterAt(uint64_t volumeOffset);
  // The stream extension at a byte offset of the volume.
  bool ReadStream(uint64_t offset, zr::ExfatStream& stream, bool& inUse);
  // The runs of a file's first `size` bytes. Live: its chain (or its
  // consecutive clusters without one), cut at the size; a chain cut short
  // ends the data and `note` says where. Deleted: DeletedFileClusters.
  // Bytes past the valid length are zeros. Never past the heap. `how`, when
  // given, says how a deleted file's clusters were chosen.
  void BuildFileRuns(const zr::ExfatStream& stream, uint64_t size, bool live, std::vector<DataRun>& runs,
                     std::string& note, std::string* how = nullptr);
  // The clusters of a deleted file: consecutive from the first without a
  // FAT chain; with one (freed, and gone from the FAT), the free clusters
  // from the first on when there are enough of them near it (the clusters
  // between went to files written alongside), else consecutive ones. `how`
  // says which, for a file that had a chain.
  void DeletedFileClusters(const zr::ExfatStream& stream, uint64_t size, std::vector<uint32_t>& clusters,
                           std::string& how);

  uint64_t rootId = 0;
  std::u16string label;

 protected:
  // Normal: the live tree. Deep: with the deleted entry sets of its folders
  // and the folders they name. Turbo: that, then the cluster heap searched
  // for entry sets of folders no entry reaches.
  ScanOutcome Walk(ScanMode mode) override;

 private:
  struct Folder {
    uint64_t id;
    zr::ExfatStream stream;  // of the folder's own entry set; the root has none
    bool root;
    bool live;
    uint32_t depth;
  };
  void CheckBootRegion();
  bool ReadWhole(uint8_t* buffer, uint32_t length, uint64_t offset);
  // The bytes of a folder: its chain (or consecutive clusters), capped at
  // 256 MiB; the clusters read are added to `clusters`.
  void ReadFolder(const Folder& folder, std::vector<uint8_t>& bytes, std::vector<uint64_t>& offsets);
  void ReadVolumeEntries();
  void ListFolder(const Folder& folder, bool withDeleted, std::vector<Folder>& pending);
  void AddSet(const zr::ExfatFileSet& set, uint64_t streamOffset, uint64_t id, uint64_t parentId, bool live);
  void SearchHeap();

  zr::ExfatLayout layout_;
  bool layoutOk_ = false;
  bool layoutChecked_ = true;
  std::string bootNote_;
  std::vector<uint8_t> bootSector_;
  // The allocation bitmap, one bit per cluster from cluster 2.
  std::vector<uint8_t> bitmap_;
  bool bitmapRead_ = false;
  bool bitmapOk_ = false;
  std::vector<std::string> volumeNotes_;
  // FAT bytes read last.
  uint64_t fatWindowOffset_ = UINT64_MAX;
  std::vector<uint8_t> fatWindow_;
  // Folders entered in this scan, by first cluster, and the clusters read
  // as folders (the heap search leaves them alone).
  std::unordered_set<uint64_t> entered_;
  std::unordered_set<uint64_t> folderClusters_;
  bool walkMetDamage_ = false;
};
