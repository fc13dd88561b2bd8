// FAT12/16/32 volume reader.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <unordered_set>
#include <vector>

#include "engine/file_data.h"
#include "engine/partition.h"
#include "readers/fat/ondisk/boot_sector.h"
#include "readers/fat/ondisk/directory.h"

struct NodeRecord;

// Ids of the node store. A folder is known by its first cluster (its
// children name it by that cluster in "..", and parents by their entries),
// "Root" by 1 on FAT12/16 (whose root has no cluster) and by its cluster on
// FAT32. Files, and folders that cannot be entered, are known by the place
// of their short entry: many share a first cluster (every empty file has
// cluster 0; a deleted file's cluster may belong to a live one).
namespace fat_ids {
inline constexpr uint64_t kEntryTag = uint64_t(1) << 62;
// "Lost Folders": beyond every cluster number (6 would be a real folder).
inline constexpr uint64_t kLostFolders = uint64_t(1) << 61;
inline uint64_t OfEntry(uint64_t entryByteOffset) { return kEntryTag | (entryByteOffset / 32); }
inline bool IsEntry(uint64_t id) { return (id & kEntryTag) != 0; }
inline uint64_t EntryOffset(uint64_t id) { return (id & ~kEntryTag) * 32; }
}  // namespace fat_ids

class CFATController : public CPartition {
 public:
  explicit CFATController(uint32_t kind);
  // From a boot sector at volumeStart; kind is kFat16 or kFat32.
  CFATController(CDiskController* owner, uint64_t volumeStart, uint32_t kind,
                 std::span<const uint8_t> bootSector);
  ~CFATController() override;

  // Reads the boot sector again and checks that its layout can be used.
  int Mount() override;
  void SavePartition(std::ostream& out) override;
  void LoadPartition(std::istream& in) override;
  int GetAllocationTable(uint8_t** table) override;
  uint32_t GetUnitBitmapBytes() override;
  uint32_t GetUnitCount() override;
  void EnsureUnitBitmap(uint32_t unitLow, uint32_t unitHigh, uint32_t ignored, int skip) override;

  // The layout, read from the boot sector on first use. False when no
  // usable layout is known.
  bool Layout(zr::FatLayout& layout);
  // The chain of `first` in FAT copy `copy`, at most `limit` clusters; a
  // value outside the cluster range, a cluster met twice or the limit ends
  // it. False when it ended on the limit or a loop (the chain is damaged or
  // longer than wanted).
  bool BuildClusterChain(uint32_t first, uint32_t copy, size_t limit, std::vector<uint32_t>& chain);
  // FAT entry n of copy `copy` (0 when unreadable; then `lost`, when given,
  // is set: no copy could be read there).
  uint32_t FatEntry(uint32_t copy, uint32_t n, bool* lost = nullptr);
  // The one FAT a FAT32 volume keeps when its mirroring is off; -1 when
  // every copy is kept (then `copy` in FatEntry chooses).
  int ActiveFat(const zr::FatLayout& l) const;
  // The runs of a file of `size` bytes starting at cluster `first`. A live
  // file is its own chain, cut at the size; a chain that ends or breaks
  // (free, bad, out of range, a loop) before the size ends the data there,
  // and `note` says which. A deleted file's chain is cleared: consecutive
  // clusters. Never past the data area.
  void BuildFileRuns(uint32_t first, uint64_t size, bool live, std::vector<DataRun>& runs, bool& followedChain,
                     std::string* note = nullptr);
  // The first cluster named by the short entry at a byte offset of the
  // volume, and whether the entry is marked deleted; false when there is no
  // plausible short entry.
  bool ReadEntryCluster(uint64_t entryOffset, uint32_t& firstCluster, bool* deleted = nullptr);
  bool IsClusterUsed(uint32_t cluster);

  // As the scan information keeps them (sectors of the volume).
  uint64_t totalSectors = 0;
  uint64_t firstFatStart = 0;
  uint64_t secondFatStart = 0;
  uint64_t dataStart = 0;  // after the FATs: the FAT12/16 root area
  uint64_t unitCount = 0;
  uint32_t sectorsPerFat = 0;
  uint32_t rootId = 0;

 protected:
  // Normal and Deep: the walk from the root, live and deleted entries.
  // Turbo: the walk, then every cluster searched for folders no entry names;
  // a walk that met damage searches too, for the folders it lost.
  ScanOutcome Walk(ScanMode mode) override;

 private:
  struct PendingDirectory {
    uint32_t cluster;
    uint64_t parentId;
    bool deleted;   // entered as a deleted directory: its entries are lost too
  };
  struct DeletedDirectory {
    zr::FatDirectoryItem item;
    uint64_t parentId;
    uint64_t entryOffset;
  };
  bool ReadLayout();
  // Checks the probed boot sector's layout against the volume (a FAT where
  // it says, the FAT32 root cluster in use); where it fails, the FAT32
  // backup boot sector or FATs found by searching for them stand in, and
  // layoutNote_ says what was wrong and what is used.
  void CheckLayout();
  // What is wrong with a layout as the volume shows it (no FAT where it
  // says, the FAT32 root cluster free, root folders that do not open where
  // it puts them); empty when nothing is.
  std::string LayoutFault(const zr::FatLayout& l);
  bool FatTableAt(const zr::FatLayout& l, uint32_t copy);
  // The FATs located from the boot sector's other fields: the first where
  // the boot sector says or the first table after it, the second where its
  // first sector repeats.
  bool FindFats(const zr::FatLayout& fields, zr::FatLayout& found, std::string& how);
  void ResetScanState();
  // The Turbo Scan's part after the walk: every cluster searched for folders.
  // underLostFolders: unnamed folders go under "Lost Folders", not their "..".
  void SearchLostFolders(const zr::FatLayout& l, bool underLostFolders);
  // Reads bytes of the volume; false when any of them could not be read.
  bool ReadWhole(uint8_t* buffer, uint32_t length, uint64_t offset);
  // Reads directory `cluster` (the root area for rootId on FAT12/16) and
  // hands every item to `take` with its entry's volume byte offset.
  template <typename Take>
  void ReadDirectory(uint32_t cluster, bool deleted, Take&& take);
  // Lists the items of one directory; live folders are queued at once,
  // deleted folders kept for after the live tree.
  void ListDirectory(const PendingDirectory& directory, std::vector<PendingDirectory>& pending,
                     std::vector<DeletedDirectory>& deletedFolders);
  // Whether `cluster` starts the subdirectory whose parent is `parentId`.
  bool StartsDirectory(uint32_t cluster, uint64_t parentId);
  void AddItem(const zr::FatDirectoryItem& item, uint64_t id, uint64_t parentId, bool live);
  void WalkTree();
  uint64_t ParentIdOf(uint32_t dotDotCluster) const;

  zr::FatLayout layout_;
  bool layoutRead_ = false;
  bool layoutOk_ = false;
  bool layoutChecked_ = true;
  std::vector<uint8_t> bootSector_;
  // FAT bytes read last, per copy.
  // What a live folder's clusters showed besides its entries.
  struct FolderDamage {
    bool noDot = false;  // the first cluster does not open with "." naming it
    uint64_t endAt = 0, afterEnd = 0, firstAfterEnd = 0;  // entries past the end mark
  };
  struct FatWindow {
    uint64_t offset = UINT64_MAX;
    std::vector<uint8_t> bytes;
    // Table bytes [from, to) of the window no copy could be read at.
    std::vector<std::pair<uint64_t, uint64_t>> lost;
  };
  FatWindow fatWindows_[2];
  // Folders entered in this scan (by cluster): a folder named twice, or an
  // entry naming an ancestor, is listed once and entered once.
  std::unordered_set<uint32_t> entered_;
  std::vector<uint8_t> clusterBuffer_;
  // The walk met a folder it could not read whole, or FAT entries.
  bool walkMetDamage_ = false;
  // FAT windows (byte offsets) no copy could be read at: said once each.
  std::unordered_set<uint64_t> unreadableFatWindows_;
  // Set while a candidate layout is tried: its table reads say nothing (the
  // scan that uses the layout says what it cannot read, once).
  bool quietFat_ = false;
  // What was wrong with the boot sector and what layout is used instead;
  // said once per scan.
  std::string layoutNote_;
};
