/*
 * Lists the live and deleted files of an exFAT volume and maps a file's bytes to runs on the disk.
 * Its readers ask Layout() first, which checks the boot region once and then answers from layout_.
 * Walk() reads the volume entries, lists folders from an explicit stack through ReadFolder() and
 * AddSet(), and in Turbo mode ends with a search of the clusters no folder covered. entered_ and
 * folderClusters_ carry what one walk has met; the FAT window and the allocation bitmap are
 * caches. LoadPartition() puts a saved layout in place of the boot region check.
 */
#include "readers/exfat/exfat_controller.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <istream>
#include <ostream>
#include <unordered_map>

#include "engine/byte_order.h"
#include "engine/copy_report.h"
#include "engine/disk_controller.h"
#include "engine/node_store.h"
#include "engine/process_log.h"
#include "engine/progress.h"
#include "engine/stream_io.h"

namespace {

// A folder holds at most 256 MiB of entries; past that a chain is damage.
constexpr uint64_t kMaxFolderBytes = uint64_t(256) << 20;
// One window holds 16,384 FAT entries of 4 bytes. The size is a multiple of 4, so no entry
// straddles two windows.
constexpr uint32_t kFatWindowBytes = 65536;
constexpr uint32_t kMaxDepth = 4096;
// The up-case table is at most 65,536 two-byte units, uncompressed.
constexpr uint64_t kMaxUpcaseBytes = uint64_t(2) * 65536;
// A target, not a ceiling: SearchHeap() reads at least one cluster at a time, however large, and
// adds room for one entry set.
constexpr uint32_t kSearchReadBytes = 1u << 20;

std::string N(uint64_t v) { return std::to_string(v); }

std::string Hex32(uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", v);
  return text;
}

// Clusters that hold `bytes` (a length from the volume may be near 2^64).
uint64_t Clusters(uint64_t bytes, uint64_t unit) { return bytes / unit + (bytes % unit != 0); }

}  // namespace

CExfatController::CExfatController(uint32_t kind) : CPartition(kind) {}

// boot must hold at least 109 bytes, because the sector shift at byte 108 is used before the
// sector is parsed. The clamp keeps the sector size within 512..4096 whatever that byte says: a
// shift of 0 gives 512, one of 200 gives 4096.
CExfatController::CExfatController(CDiskController* owner_, uint64_t start, std::span<const uint8_t> boot)
    : CPartition(owner_, start, uint32_t(1) << std::clamp<uint8_t>(boot[108], 9, 12), 0) {
  VolumeKind = volume_kind::kExfat;
  layoutOk_ = zr::ParseExfatBootSector(boot, layout_).empty();
  bootSector_.assign(boot.begin(), boot.begin() + std::min<size_t>(boot.size(), 512));
  // What the boot sector gave is provisional. The first Layout() call still runs
  // CheckBootRegion(), which also tests the checksum and may turn to the backup.
  layoutChecked_ = false;
  if (layoutOk_) {
    size = layout_.volumeLength;
    serial = layout_.serial;
    clusterSize = layout_.ClusterBytes();
    // The field has eight bits: a shift of 7 gives 128 sectors, while 8 would give 256 and not
    // fit, so larger clusters leave 0 here. clusterSize holds the size in either case.
    sectorsPerCluster = static_cast<uint8_t>(layout_.clusterShift <= 7 ? 1u << layout_.clusterShift : 0);
    rootId = layout_.rootCluster;
  }
}

CExfatController::~CExfatController() = default;

// Asks for more than a zero result: the count of unreadable sectors on this thread must not have
// grown either, so a read that got past bad sectors still counts as incomplete.
bool CExfatController::ReadWhole(uint8_t* buffer, uint32_t length, uint64_t offset) {
  const uint64_t before = UnreadableSectorsOnThisThread();
  return ReadBytes(buffer, length, offset) == 0 && UnreadableSectorsOnThisThread() == before;
}

// --- layout ---

void CExfatController::CheckBootRegion() {
  if (!Attached()) return;
  // The main region read with the sector size its boot sector states (or
  // each size, when it states none), the backup from sector 12 the same way.
  auto region = [&](uint64_t index, uint8_t shift, std::vector<uint8_t>& bytes) {
    // Index 0 is the main region and 1 the backup right behind it. With 512-byte sectors (shift 9)
    // a region is 12 * 512 = 6144 bytes, so the backup starts at byte 6144; with 4096-byte sectors
    // it starts at 49152.
    bytes.assign(size_t(zr::kExfatBootRegionSectors) << shift, 0);
    return ReadWhole(bytes.data(), static_cast<uint32_t>(bytes.size()), index * (uint64_t(zr::kExfatBootRegionSectors) << shift));
  };
  // Returns an empty string for a usable region, else the first problem found. The shift is
  // compared before the checksum because the region was read and placed by the assumed sector
  // size; a sector that states another size was not read over its true extent.
  auto judge = [&](uint64_t index, uint8_t shift, zr::ExfatLayout& l) -> std::string {
    std::vector<uint8_t> bytes;
    region(index, shift, bytes);
    std::string problem = zr::ParseExfatBootSector(bytes, l);
    if (problem.empty() && l.sectorShift != shift) problem = "bytes-per-sector shift " + N(l.sectorShift) + " differs";
    if (problem.empty()) problem = zr::ExfatBootChecksumProblem(bytes, l.SectorBytes());
    return problem;
  };
  const uint8_t stated = bootSector_.size() >= 512 ? bootSector_[108] : 0;
  // A shift outside 9..12 cannot be a sector size of 512 to 4096 bytes, so the search starts from
  // 512 instead.
  const uint8_t firstShift = stated >= 9 && stated <= 12 ? stated : 9;
  zr::ExfatLayout main;
  const std::string mainProblem = judge(0, firstShift, main);
  if (mainProblem.empty()) {
    layout_ = main;
    layoutOk_ = true;
    return;
  }
  zr::ExfatLayout backup;
  std::string backupProblem = judge(1, firstShift, backup);
  // Where the backup lies depends on the sector size, and a damaged main sector may state the
  // wrong one, so the remaining sizes are tried too. The first that passes clears backupProblem,
  // which ends the loop and leaves its layout in backup.
  for (uint8_t shift = 9; shift <= 12 && !backupProblem.empty(); ++shift)
    if (shift != firstShift && judge(1, shift, backup).empty()) backupProblem.clear();
  if (backupProblem.empty()) {
    layout_ = backup;
    layoutOk_ = true;
    bootNote_ = "Boot region: " + mainProblem + "; the backup boot region (from sector 12) used";
  } else if (layoutOk_) {
    // layoutOk_ still stands from the constructor here: the main sector parsed but its region
    // failed a later test. Listing from it is preferred to listing nothing, and the note says so.
    bootNote_ = "Boot region: " + mainProblem + "; the backup region is no better (" + backupProblem +
                "); listed from the main boot sector";
  } else {
    bootNote_ = "Boot region: " + mainProblem + "; backup region: " + backupProblem + "; nothing listed";
  }
  // The backup may state other sizes than the constructor took from the main sector, so the fields
  // derived from the layout are set again.
  if (layoutOk_) {
    size = layout_.volumeLength;
    bytesPerSector = layout_.SectorBytes();
    clusterSize = layout_.ClusterBytes();
    sectorsPerCluster = static_cast<uint8_t>(layout_.clusterShift <= 7 ? 1u << layout_.clusterShift : 0);
    rootId = layout_.rootCluster;
  }
}

// Copies the layout out and says whether it may be used; on false the copy must be ignored. The
// flag is set before the check, so a failed check is not repeated by later calls.
bool CExfatController::Layout(zr::ExfatLayout& layout) {
  if (!layoutChecked_) {
    layoutChecked_ = true;
    CheckBootRegion();
  }
  layout = layout_;
  return layoutOk_;
}

int CExfatController::Mount() {
  const uint64_t source = SourceBytes(), volumeBytes = SizeInBytes();
  // A source size of 0 skips the test. The end is compared by subtraction because start plus
  // length could overflow: with a source of 1000 bytes, a start of 600 and a volume of 500, 500 >
  // 400 refuses the volume.
  if (source != 0 && (StartByte() > source || volumeBytes > source - StartByte())) {
    Log("Volume: " + N(volumeBytes) + " bytes from byte " + N(StartByte()) + " end past the source's " + N(source) +
            " bytes; the volume is not read",
        "exFAT volume size", kLogError);
    return 0;
  }
  zr::ExfatLayout l;
  return Layout(l) ? 1 : 0;
}

// --- the FAT and the allocation bitmap ---

uint32_t CExfatController::FatEntry(uint32_t cluster) {
  // Returns 0 for a cluster outside the heap or an entry past the FAT's end. That is also the
  // value of a free entry, so Chain() stops on it in either case.
  zr::ExfatLayout l;
  if (!Layout(l) || !l.IsCluster(cluster)) return 0;
  const uint64_t fatBytes = uint64_t(l.fatLength) << l.sectorShift;
  const uint64_t at = uint64_t(cluster) * 4;
  if (at + 4 > fatBytes) return 0;
  // The window is the aligned 64 KiB stretch around the entry, kept for the next call since chains
  // tend to stay close by. Entry 20000 lies at byte 80000, so the window starts at 65536 and the
  // entry is 14464 bytes into it.
  const uint64_t window = at / kFatWindowBytes * kFatWindowBytes;
  if (window != fatWindowOffset_) {
    const uint64_t length = std::min<uint64_t>(kFatWindowBytes, fatBytes - window);
    // Zeroed before the read, so bytes the read leaves untouched are taken as free entries and not
    // as those of the previous window.
    fatWindow_.assign(length, 0);
    fatWindowOffset_ = window;
    ReadBytes(fatWindow_.data(), static_cast<uint32_t>(length), l.FatStart() + window);
  }
  const size_t inWindow = static_cast<size_t>(at - window);
  return inWindow + 4 <= fatWindow_.size() ? zr::le32(fatWindow_.data() + inWindow) : 0;
}

// Follows the FAT from first and keeps the clusters met before any problem. An empty problem does
// not prove a full chain: the end mark, the limit, a stop request and an unusable layout leave it
// empty too, so callers that need a length compare chain.size().
void CExfatController::Chain(uint32_t first, uint64_t limit, std::vector<uint32_t>& chain, std::string& problem) {
  chain.clear();
  problem.clear();
  zr::ExfatLayout l;
  if (!Layout(l)) return;
  if (!l.IsCluster(first)) {
    problem = "first cluster " + N(first) + " is outside the heap's 2.." + N(uint64_t(l.clusterCount) + 1);
    return;
  }
  // No chain without a loop can be longer than the heap. The limit is tested after a cluster is
  // added, so a limit of 0 still yields one cluster; ReadFolder() returns beforehand for an empty
  // folder.
  limit = std::min<uint64_t>(limit, l.clusterCount);
  // A cluster met twice is a loop: a set for short chains, a bit per
  // cluster for long ones.
  const bool few = limit <= 65536;
  std::unordered_set<uint32_t> met;
  // Indexed by cluster number, and numbers start at 2, hence the two extra bits. Chains limited to
  // 65,536 clusters use the set and leave this empty.
  std::vector<bool> metBits(few ? 0 : size_t(l.clusterCount) + 2);
  for (uint32_t c = first;;) {
    if (few ? !met.insert(c).second : metBits[c]) {
      problem = "the chain loops back to cluster " + N(c) + " after " + N(chain.size()) + " clusters";
      return;
    }
    if (!few) metBits[c] = true;
    chain.push_back(c);
    if (chain.size() >= limit) return;
    if ((chain.size() & 0xFFFF) == 0 && StopRequested()) return;
    const uint32_t next = FatEntry(c);
    // Values from 0xFFFFFFF8 up end the chain normally. They must be taken out first, and the bad
    // mark and 0 named next, because the range test at the end would report them all as lying
    // outside the heap.
    if (next >= 0xFFFFFFF8u) return;
    if (next == 0xFFFFFFF7u) problem = "cluster " + N(c) + " is marked bad in the FAT";
    else if (next == 0) problem = "cluster " + N(c) + "'s FAT entry is free";
    else if (!l.IsCluster(next)) problem = "cluster " + N(c) + "'s FAT entry holds " + Hex32(next) + ", outside the heap";
    if (!problem.empty()) return;
    c = next;
  }
}

// Reads the volume entries on first need. ReadVolumeEntries() sets bitmapRead_ even when it finds
// no bitmap, so a failure is remembered and not retried on each cluster asked about.
bool CExfatController::BitmapKnown() {
  if (!bitmapRead_) ReadVolumeEntries();
  return bitmapOk_;
}

// Doubt counts as in use: with no layout, no bitmap or a cluster out of range the answer is true,
// so deleted data is not assumed to be intact there. Bit 0 stands for cluster 2: cluster 10 is bit
// 8, the lowest bit of byte 1.
bool CExfatController::IsClusterUsed(uint64_t cluster) {
  zr::ExfatLayout l;
  if (!Layout(l) || !l.IsCluster(cluster) || !BitmapKnown()) return true;
  const uint64_t bit = cluster - 2;
  return bit / 8 >= bitmap_.size() || (bitmap_[bit / 8] >> (bit % 8)) & 1;
}

// 0 means the offset lies before the heap. There is no upper test: an offset past the heap gives a
// number above the last cluster. With 32 KiB clusters, 40000 bytes into the heap is cluster 3.
uint64_t CExfatController::ClusterAt(uint64_t volumeOffset) {
  zr::ExfatLayout l;
  if (!Layout(l) || volumeOffset < l.HeapStart()) return 0;
  return 2 + (volumeOffset - l.HeapStart()) / l.ClusterBytes();
}

// Clusters 0 and 1 are counted although they do not exist, so that a unit number equals a cluster
// number.
uint32_t CExfatController::GetUnitCount() {
  zr::ExfatLayout l;
  return Layout(l) ? static_cast<uint32_t>(std::min<uint64_t>(uint64_t(l.clusterCount) + 2, UINT32_MAX)) : 0;
}

uint32_t CExfatController::GetUnitBitmapBytes() {
  const uint32_t units = GetUnitCount();
  return units ? (units - 1) / 8 + 1 : 0;
}

// Builds the whole map on the first call and ignores the range asked for. The bits are shifted by
// two against the volume's own bitmap, which starts at cluster 2. Without a readable bitmap every
// cluster is marked in use, as IsClusterUsed() answers.
void CExfatController::EnsureUnitBitmap(uint32_t, uint32_t, uint32_t, int) {
  if (primaryBitmap) return;
  const uint32_t bytes = GetUnitBitmapBytes();
  if (bytes == 0) return;
  primaryBitmap = std::make_unique<uint8_t[]>(bytes);
  // Units count clusters from 0; clusters 0 and 1 do not exist.
  primaryBitmap[0] = 0x03;
  const uint32_t units = GetUnitCount();
  for (uint32_t c = 2; c < units; ++c)
    if (IsClusterUsed(c)) primaryBitmap[c / 8] |= uint8_t(1u << (c % 8));
}

// The table stays owned by the controller and is dropped by LoadPartition(). The pointer is null
// when there is no layout, though the result is 1 all the same.
int CExfatController::GetAllocationTable(uint8_t** table) {
  EnsureUnitBitmap(0, 0, 0, 0);
  if (table) *table = primaryBitmap.get();
  return 1;
}

// --- folders ---

void CExfatController::ReadFolder(const Folder& folder, std::vector<uint8_t>& bytes, std::vector<uint64_t>& offsets) {
  // Gives the folder's clusters back to back in bytes and one volume offset per cluster in
  // offsets, so a caller finds where byte `at` lies as offsets[at / unit] + at % unit. Damage
  // shortens the listing instead of failing it.
  bytes.clear();
  offsets.clear();
  zr::ExfatLayout l;
  if (!Layout(l)) return;
  const uint64_t unit = l.ClusterBytes();
  // With 32 KiB clusters this is 8192 clusters; a cluster larger than the limit still allows one.
  const uint64_t maxClusters = std::max<uint64_t>(1, kMaxFolderBytes / unit);
  const std::string where = folder.root ? std::string("Root folder") : "Folder at cluster " + N(folder.stream.firstCluster);
  std::vector<uint32_t> clusters;
  // The root's length is not stated by any entry, so its chain is followed up to the cap. Another
  // live folder's chain is cut at its data length, and the rest below is read as consecutive
  // clusters.
  if (folder.root || (folder.live && !folder.stream.NoFatChain())) {
    const uint64_t wanted = folder.root ? maxClusters : std::min<uint64_t>(maxClusters, Clusters(folder.stream.dataLength, unit));
    if (!folder.root && wanted == 0) return;
    std::string problem;
    Chain(folder.root ? l.rootCluster : folder.stream.firstCluster, wanted, clusters, problem);
    // Chain() does not report reaching its limit as a problem. For the root that limit is the cap
    // itself, so running into it has to be noticed here.
    if (folder.root && problem.empty() && clusters.size() >= maxClusters)
      problem = "the chain runs past " + N(maxClusters) + " clusters (256 MiB of entries)";
    if (!problem.empty() && !StopRequested()) {
      walkMetDamage_ = true;
      Log(where + ": " + problem + "; read up to there", "exFAT folder chain", kLogError);
    }
  } else {
    // Consecutive clusters: a folder without a FAT chain, or a deleted one
    // (whose chain was freed with it).
    const uint64_t first = folder.stream.firstCluster;
    if (!l.IsCluster(first)) return;
    const uint64_t wanted = std::min<uint64_t>(maxClusters, Clusters(folder.stream.dataLength, unit));
    // Counts first itself up to the last cluster, clusterCount + 1. With 100 clusters and a first
    // of 95 that leaves 7, clusters 95..101.
    const uint64_t available = uint64_t(l.clusterCount) + 2 - first;
    if (folder.live && wanted > available) {
      walkMetDamage_ = true;
      Log(where + ": data length " + N(folder.stream.dataLength) + " runs past the heap's end; read up to there",
          "exFAT folder", kLogError);
    }
    for (uint64_t i = 0; i < std::min(wanted, available); ++i) clusters.push_back(static_cast<uint32_t>(first + i));
  }
  bytes.resize(clusters.size() * unit);
  uint64_t unreadable = 0, firstUnreadable = 0;
  for (size_t i = 0; i < clusters.size() && !StopRequested(); ++i) {
    const uint64_t offset = l.ClusterOffset(clusters[i]);
    offsets.push_back(offset);
    // Remembered for SearchHeap(), which passes over clusters that were already listed as part of
    // a folder.
    folderClusters_.insert(clusters[i]);
    if (!ReadWhole(bytes.data() + i * unit, static_cast<uint32_t>(unit), offset)) {
      if (unreadable++ == 0) firstUnreadable = offset;
      // Unreadable entries read as unused ones (0x01..0x7F stand for no
      // entry), never as the end of the listing.
      std::memset(bytes.data() + i * unit, 0, unit);
      for (uint64_t k = 0; k < unit; k += zr::kExfatEntryBytes) bytes[i * unit + k] = 0x01;
    }
  }
  // A stop request may have ended the loop early; cutting here keeps one offset for each cluster
  // of bytes, which the offset arithmetic of the callers relies on.
  bytes.resize(offsets.size() * unit);
  if (unreadable != 0 && folder.live) {
    walkMetDamage_ = true;
    Log(where + ": " + N(unreadable) + " cluster(s) of entries unreadable (first at byte " + N(firstUnreadable) +
            "); listed what its other clusters hold",
        "exFAT folder", kLogError);
  }
}

void CExfatController::ReadVolumeEntries() {
  bitmapRead_ = true;
  bitmapOk_ = false;
  volumeNotes_.clear();
  label.clear();
  zr::ExfatLayout l;
  if (!Layout(l)) return;
  std::vector<uint8_t> bytes;
  std::vector<uint64_t> offsets;
  const bool savedDamage = walkMetDamage_;
  {
    // Only its first clusters matter: the volume entries open the root.
    Folder root{rootId, {}, true, true, 0};
    ReadFolder(root, bytes, offsets);
  }
  // The walk reads the root again through ListFolder(), which sets the damage flag and collects
  // the clusters itself. This first reading must leave no trace in either.
  walkMetDamage_ = savedDamage;
  folderClusters_.clear();
  const uint64_t unit = l.ClusterBytes();
  // With two FATs, bit 0 of the volume flags tells which FAT and bitmap are current. The same bit
  // in a bitmap entry tells which one it describes, and entries for the other are passed over.
  const uint32_t activeBitmap = l.fatCount == 2 && (l.flags & 1) ? 1 : 0;
  bool bitmapSeen = false, upcaseSeen = false;
  for (size_t at = 0; at + zr::kExfatEntryBytes <= bytes.size(); at += zr::kExfatEntryBytes) {
    const uint8_t* e = bytes.data() + at;
    if (e[0] == zr::exfat_entry::kEnd) break;
    const uint64_t where = offsets[at / unit] + at % unit;
    if (e[0] == zr::exfat_entry::kLabel) {
      // Eleven characters is the longest label exFAT allows; a larger count in a damaged entry
      // would run on into bytes that are not label text.
      const uint32_t count = std::min<uint32_t>(e[1], 11);
      label.clear();
      for (uint32_t i = 0; i < count; ++i) label.push_back(static_cast<char16_t>(zr::le16(e + 2 + 2 * i)));
    } else if (e[0] == zr::exfat_entry::kBitmap && !bitmapSeen && (e[1] & 1) == activeBitmap) {
      bitmapSeen = true;
      const uint32_t first = zr::le32(e + 20);
      const uint64_t length = zr::le64(e + 24);
      // One bit per cluster, rounded up: 100 clusters need 13 bytes.
      const uint64_t needed = (uint64_t(l.clusterCount) + 7) / 8;
      if (length < needed) {
        volumeNotes_.push_back("Allocation bitmap entry at byte " + N(where) + ": length " + N(length) + " bytes, " +
                               N(l.clusterCount) + " clusters need " + N(needed) + "; deleted files' clusters are not checked");
        continue;
      }
      std::vector<uint32_t> chain;
      std::string problem;
      // Followed only as far as the bitmap needs, so damage further along the chain does not cost
      // the bitmap.
      Chain(first, Clusters(needed, unit), chain, problem);
      if (!problem.empty() || chain.size() * unit < needed) {
        volumeNotes_.push_back("Allocation bitmap at cluster " + N(first) + ": " +
                               (problem.empty() ? std::string("its chain is short") : problem) +
                               "; deleted files' clusters are not checked");
        continue;
      }
      bitmap_.assign(chain.size() * unit, 0);
      bool whole = true;
      for (size_t i = 0; i < chain.size(); ++i)
        whole &= ReadWhole(bitmap_.data() + i * unit, static_cast<uint32_t>(unit), l.ClusterOffset(chain[i]));
      bitmap_.resize(needed);
      bitmapOk_ = true;
      if (!whole)
        volumeNotes_.push_back("Allocation bitmap at cluster " + N(first) +
                               ": unreadable in part; clusters there count as in use");
    } else if (e[0] == zr::exfat_entry::kUpcase && !upcaseSeen) {
      upcaseSeen = true;
      const uint32_t stored = zr::le32(e + 4);
      const uint32_t first = zr::le32(e + 20);
      const uint64_t length = zr::le64(e + 24);
      if (length == 0 || length > kMaxUpcaseBytes || length % 2 != 0) {
        volumeNotes_.push_back("Up-case table entry at byte " + N(where) + ": length " + N(length) +
                               " outside 2.." + N(kMaxUpcaseBytes) + " (even)");
        continue;
      }
      std::vector<uint32_t> chain;
      std::string problem;
      Chain(first, Clusters(length, unit), chain, problem);
      std::vector<uint8_t> table(chain.size() * unit);
      for (size_t i = 0; i < chain.size(); ++i)
        ReadBytes(table.data() + i * unit, static_cast<uint32_t>(unit), l.ClusterOffset(chain[i]));
      if (!problem.empty() || table.size() < length) {
        volumeNotes_.push_back("Up-case table at cluster " + N(first) + ": " + (problem.empty() ? "its chain is short" : problem));
        continue;
      }
      // The checksum covers the stated length and not the rest of the last cluster. The table
      // itself is not kept; a mismatch only becomes a note.
      table.resize(length);
      const uint32_t sum = zr::ExfatUpcaseChecksum(table);
      if (sum != stored)
        volumeNotes_.push_back("Up-case table at cluster " + N(first) + ": checksum " + Hex32(stored) +
                               " stored, its " + N(length) + " bytes sum to " + Hex32(sum));
    }
  }
  if (!bitmapSeen) volumeNotes_.push_back("Root folder: no allocation bitmap entry; deleted files' clusters are not checked");
  if (!upcaseSeen) volumeNotes_.push_back("Root folder: no up-case table entry");
}

// Stores one file or folder. A nonzero id is the first cluster of a folder whose contents are
// listed, and its children carry the same number as parentId. With 0 the id is made from the place
// of the stream entry, which gives files and unopened folders one of their own.
void CExfatController::AddSet(const zr::ExfatFileSet& set, uint64_t streamOffset, uint64_t id, uint64_t parentId,
                              bool live) {
  if (!Store()) return;
  zr::ExfatLayout l;
  Layout(l);
  NodeRecord record;
  const bool folder = set.IsFolder();
  record.size = folder ? 0 : set.stream.dataLength;
  record.dataStartSector =
      l.IsCluster(set.stream.firstCluster) ? SourceSectorOf(l.ClusterOffset(set.stream.firstCluster)) : 0;
  record.id = id == 0 ? exfat_ids::OfEntry(streamOffset) : id;
  record.parentId = parentId;
  record.flags = static_cast<uint16_t>((folder ? NodeFlags::kFolder : 0) | (live ? NodeFlags::kLive : 0));
  record.creationTime = RecordSeconds(set.created);
  record.modificationTime = RecordSeconds(set.modified);
  const NodeTimes times{{set.created, set.createdNanoseconds}, {set.modified, set.modifiedNanoseconds}};
  Classify(record);
  Store()->AddEntry(record, set.name, &times);
}

// Adds each entry set of one folder to the store and pushes the subfolders worth opening onto
// pending instead of descending, so nesting on the volume does not deepen the call stack.
void CExfatController::ListFolder(const Folder& folder, bool withDeleted, std::vector<Folder>& pending) {
  zr::ExfatLayout l;
  if (!Layout(l)) return;
  std::vector<uint8_t> bytes;
  std::vector<uint64_t> offsets;
  ReadFolder(folder, bytes, offsets);
  const uint64_t unit = l.ClusterBytes();
  const std::string where = folder.root ? std::string("Root folder") : "Folder at cluster " + N(folder.stream.firstCluster);
  const auto offsetOf = [&](size_t at) { return offsets[at / unit] + at % unit; };
  const size_t count = bytes.size() / zr::kExfatEntryBytes;
  ProgressTotal += count;
  uint64_t stray = 0, strayAt = 0;
  bool afterRefused = false;
  for (size_t i = 0; i < count && !StopRequested();) {
    ++ProgressDone;
    const size_t at = i * zr::kExfatEntryBytes;
    const uint8_t type = bytes[at];
    if (type == zr::exfat_entry::kEnd) break;  // nothing in use follows
    const bool file = type == zr::exfat_entry::kFile;
    if (!file && !(withDeleted && type == zr::exfat_entry::kDeletedFile)) {
      // In-use secondaries outside a set are damage (but for those of a
      // set already said to be refused); volume entries, GUIDs and unused
      // entries are not.
      const bool secondary = (type & 0xC0) == 0xC0;
      if (secondary && folder.live && !afterRefused && stray++ == 0) strayAt = offsetOf(at);
      if (!secondary) afterRefused = false;
      ++i;
      continue;
    }
    afterRefused = false;
    zr::ExfatFileSet set;
    bool usable = false;
    size_t consumed = 1;
    const std::string problem =
        zr::ParseExfatFileSet(std::span<const uint8_t>(bytes).subspan(at), set, usable, consumed);
    // A set still marked in use inside a deleted folder counts as deleted with it.
    const bool live = folder.live && set.inUse;
    if (!problem.empty() && live) {
      walkMetDamage_ = true;
      // The secondaries of a skipped set come next in the loop; this keeps them from being
      // reported a second time as strays.
      afterRefused = !usable;
      Log(where + ": entry set at byte " + N(offsetOf(at)) + ": " + problem +
              (usable ? "; listed as its stream and name read" : "; skipped"),
          "exFAT entry set", kLogError);
    }
    if (!usable) {
      // Steps over the primary entry alone, so that a sound set starting among the following
      // entries is still found.
      i += 1;
      continue;
    }
    // Listed as far as its stream and name read, whatever its checksum
    // says: of a deleted set that a later one took entries of, those
    // entries already fail as types of another state.
    const uint64_t streamOffset = offsetOf(at + zr::kExfatEntryBytes);
    const uint32_t first = set.stream.firstCluster;
    uint64_t id = 0;
    // A folder is opened once, by the first entry that names its cluster; this also breaks loops
    // between folders. A deleted one is opened only while its first cluster is free, since a
    // cluster in use may hold something else by now. Otherwise id stays 0 and it is listed without
    // contents.
    if (set.IsFolder() && l.IsCluster(first) && !entered_.count(first) && folder.depth < kMaxDepth &&
        (live || !IsClusterUsed(first))) {
      entered_.insert(first);
      id = first;
      pending.push_back({first, set.stream, false, live, folder.depth + 1});
    } else if (set.IsFolder() && live && l.IsCluster(first) && entered_.count(first)) {
      walkMetDamage_ = true;
      Log(where + ": folder entry at byte " + N(offsetOf(at)) + " names cluster " + N(first) +
              ", which another folder already owns; listed without contents",
          "exFAT entry set", kLogError);
    } else if (set.IsFolder() && live && first != 0) {
      walkMetDamage_ = true;
      Log(where + ": folder entry at byte " + N(offsetOf(at)) + " names cluster " + N(first) +
              ", outside the heap; listed without contents",
          "exFAT entry set", kLogError);
    }
    AddSet(set, streamOffset, id, folder.id, live);
    i += consumed;
  }
  if (stray != 0) {
    walkMetDamage_ = true;
    Log(where + ": " + N(stray) + " secondary entr(ies) in use outside any entry set (first at byte " + N(strayAt) +
            "); skipped",
        "exFAT entry set", kLogError);
  }
}

// Looks for entry sets in clusters that no listed folder covered. Sets are collected first and
// stored afterwards, because a folder set may name a cluster that is found later in the search.
void CExfatController::SearchHeap() {
  zr::ExfatLayout l;
  if (!Layout(l)) return;
  const uint64_t unit = l.ClusterBytes();
  const uint64_t perRead = std::max<uint64_t>(1, kSearchReadBytes / unit);
  // A set may run on into the next cluster: the read holds one set more.
  const uint64_t spill = (1 + zr::kExfatMaxSecondaries) * zr::kExfatEntryBytes;
  std::vector<uint8_t> buffer;
  struct Found {
    zr::ExfatFileSet set;
    uint64_t streamOffset;
    uint32_t cluster;  // of its file entry
  };
  std::vector<Found> found;
  std::unordered_map<uint32_t, bool> groups;  // cluster -> named by a found set
  std::vector<uint32_t> order;
  const uint64_t last = uint64_t(l.clusterCount) + 1;
  ProgressTotal += l.clusterCount;
  for (uint64_t cluster = 2; cluster <= last && !StopRequested();) {
    const uint64_t count = std::min<uint64_t>(perRead, last - cluster + 1);
    // The last read gets no spill, as there is no following cluster for a set to run into.
    const uint64_t length = count * unit + (cluster + count <= last ? spill : 0);
    buffer.assign(length, 0);
    ReadBytes(buffer.data(), static_cast<uint32_t>(length), l.ClusterOffset(cluster));
    for (uint64_t k = 0; k < count; ++k) {
      const uint64_t c = cluster + k;
      if (folderClusters_.count(c)) continue;
      for (uint64_t at = k * unit; at < (k + 1) * unit; at += zr::kExfatEntryBytes) {
        const uint8_t type = buffer[at];
        // A cheap test before the full parse: a file entry followed by a stream entry. Masking
        // with 0x7F drops the in-use bit, so sets of either state are found.
        if ((type & 0x7F) != zr::exfat_entry::kDeletedFile || at + 2 * zr::kExfatEntryBytes > buffer.size() ||
            (buffer[at + zr::kExfatEntryBytes] & 0x7F) != zr::exfat_entry::kDeletedStream)
          continue;
        Found f;
        bool usable = false;
        size_t consumed = 1;
        // Only whole sets whose checksum holds: anything else in the heap
        // is too likely file data that looks like an entry.
        if (!zr::ParseExfatFileSet(std::span<const uint8_t>(buffer).subspan(at), f.set, usable, consumed).empty())
          continue;
        f.streamOffset = l.ClusterOffset(cluster) + at + zr::kExfatEntryBytes;
        f.cluster = static_cast<uint32_t>(c);
        // emplace succeeds for the first set of a cluster only, so order names each cluster once
        // and in disk order, which the map would not keep.
        if (groups.emplace(f.cluster, false).second) order.push_back(f.cluster);
        found.push_back(std::move(f));
        // The loop adds the last entry's step itself: after a set of 3 entries this moves 64 bytes
        // and the loop 32 more.
        at += (consumed - 1) * zr::kExfatEntryBytes;
      }
    }
    cluster += count;
    ProgressDone += count;
    ProgressTick();
  }
  // A found folder set names the found cluster its entries open: that
  // cluster is listed under it; the others go under "Lost Folders".
  for (const Found& f : found) {
    uint64_t id = 0;
    const uint32_t first = f.set.stream.firstCluster;
    // A set that names its own cluster would become its own parent. Each cluster is handed to one
    // folder set; later sets naming it keep id 0 and are listed without contents.
    if (f.set.IsFolder() && first != f.cluster) {
      auto group = groups.find(first);
      if (group != groups.end() && !group->second) {
        group->second = true;
        id = first;
      }
    }
    AddSet(f.set, f.streamOffset, id, f.cluster, false);
  }
  // Clusters no found folder claimed get a made-up folder named after their number, such as
  // "#812". Its id is that number, so the sets stored above with this parent appear under it.
  for (uint32_t c : order) {
    if (groups[c]) continue;
    zr::ExfatFileSet folder;
    folder.attributes = zr::kExfatAttrDirectory;
    folder.stream.firstCluster = c;
    const std::string name = "#" + N(c);
    folder.name.assign(name.begin(), name.end());
    AddSet(folder, 0, c, exfat_ids::kLostFolders, false);
  }
}

// Runs the scan in an order its parts depend on: layout, volume entries, folders, then the heap
// search. Problems in the boot region are logged even when the backup made the volume usable.
ScanOutcome CExfatController::Walk(ScanMode mode) {
  zr::ExfatLayout l;
  const bool usable = Layout(l);
  if (!bootNote_.empty()) Log(bootNote_, "exFAT boot region", kLogError);
  if (!usable) {
    if (bootNote_.empty())
      Log("Boot sector: no usable layout (sectors, FAT or cluster heap out of range); nothing listed",
          "exFAT boot sector", kLogError);
    return ScanOutcome::Unusable();
  }
  if (Store()) Store()->SetRootId(rootId);
  entered_.clear();
  folderClusters_.clear();
  // No window starts at this offset, as starts are multiples of 65536, so the first FatEntry()
  // call reads the disk again.
  fatWindowOffset_ = UINT64_MAX;
  walkMetDamage_ = false;
  // Has to come before any folder is listed. It clears folderClusters_, and if IsClusterUsed() had
  // to load the bitmap halfway through the walk, the clusters collected so far would be lost.
  ReadVolumeEntries();
  if (!label.empty())
    Log("Volume label: " + NameForLinux(label, NameForm::Unicode), "exFAT volume label", kLogInformation);
  for (const std::string& note : volumeNotes_) Log(note, "exFAT volume entries", kLogError);
  const bool withDeleted = mode != ScanMode::Normal;
  // The live tree first (depth first, an explicit stack), so that no
  // deleted folder takes a cluster a live one owns; then deleted folders.
  std::vector<Folder> pending, deleted;
  entered_.insert(l.rootCluster);
  pending.push_back({rootId, {}, true, true, 0});
  while (!StopRequested() && (!pending.empty() || !deleted.empty())) {
    Folder folder;
    if (!pending.empty()) {
      folder = pending.back();
      pending.pop_back();
      // Deleted folders are set aside until pending is empty. Later each is listed in turn, and
      // its own subfolders pass through pending to this same place.
      if (!folder.live) {
        deleted.push_back(folder);
        continue;
      }
    } else {
      folder = deleted.back();
      deleted.pop_back();
    }
    ListFolder(folder, withDeleted, pending);
    ProgressTick();
  }
  // Must follow the folder walk, because it relies on folderClusters_ being filled.
  if (mode == ScanMode::Turbo && !StopRequested()) SearchHeap();
  entered_.clear();
  folderClusters_.clear();
  return StopRequested() ? ScanOutcome::Stopped() : ScanOutcome::Complete();
}

// --- data ---

bool CExfatController::ReadStream(uint64_t offset, zr::ExfatStream& stream, bool& inUse) {
  uint8_t entry[zr::kExfatEntryBytes];
  if (offset % zr::kExfatEntryBytes != 0 || offset >= SizeInBytes() || ReadBytes(entry, sizeof entry, offset) != 0)
    return false;
  return zr::ParseExfatStream(entry, stream, &inUse);
}

// Estimates where a deleted file lay and says in how when the answer is a guess. A file stored
// without a FAT chain was consecutive by definition, so how stays empty for it.
void CExfatController::DeletedFileClusters(const zr::ExfatStream& stream, uint64_t fileSize,
                                           std::vector<uint32_t>& clusters, std::string& how) {
  clusters.clear();
  how.clear();
  zr::ExfatLayout l;
  if (!Layout(l) || fileSize == 0 || !l.IsCluster(stream.firstCluster)) return;
  const uint64_t unit = l.ClusterBytes();
  const uint64_t needed = std::min<uint64_t>(Clusters(fileSize, unit), l.clusterCount);
  const uint64_t first = stream.firstCluster, end = uint64_t(l.clusterCount) + 2;
  if (!stream.NoFatChain() && BitmapKnown() && !IsClusterUsed(first)) {
    // A freed chain is gone from the FAT, but the clusters it held are
    // free still: files written alongside it took the ones between, and
    // they are in use. The free clusters from the first one on, within a
    // stretch a few times the file's length, stand for the chain.
    const uint64_t reach = std::min(end, first + needed * 8 + 64);
    uint64_t skipped = 0;
    for (uint64_t c = first; c < reach && clusters.size() < needed; ++c) {
      if (IsClusterUsed(c)) {
        ++skipped;
        continue;
      }
      clusters.push_back(static_cast<uint32_t>(c));
    }
    if (clusters.size() == needed) {
      how = "its FAT chain was freed with it; read as the free clusters from its first on" +
            (skipped ? " (" + N(skipped) + " in use between them skipped)" : std::string());
      return;
    }
    // Too few free clusters were found, so the partial guess is dropped and the file is read as
    // consecutive clusters, whether in use or not.
    clusters.clear();
  }
  for (uint64_t c = first; c < end && clusters.size() < needed; ++c) clusters.push_back(static_cast<uint32_t>(c));
  if (!stream.NoFatChain()) how = "its FAT chain was freed with it; read as consecutive clusters from its first";
}

// Maps the file to runs in file order; a run's last field marks bytes to be read as zeros. Runs
// cover whole clusters, so their end may lie past fileSize. The note tells when the clusters do
// not suffice, and an empty file gives no runs and no note.
void CExfatController::BuildFileRuns(const zr::ExfatStream& stream, uint64_t fileSize, bool live,
                                     std::vector<DataRun>& runs, std::string& note, std::string* how) {
  runs.clear();
  note.clear();
  std::string deletedHow;
  zr::ExfatLayout l;
  if (!Layout(l) || fileSize == 0) return;
  const uint64_t unit = l.ClusterBytes();
  const uint64_t needed = Clusters(fileSize, unit);
  const uint64_t first = stream.firstCluster;
  if (!l.IsCluster(first)) {
    note = "first cluster " + N(first) + " is outside the heap's 2.." + N(uint64_t(l.clusterCount) + 1) + "; nothing saved";
    return;
  }
  std::vector<DataRun> mapped;
  // Joins a piece to the previous run when they touch on the volume. That is enough because pieces
  // arrive in file order without gaps: clusters 5, 6 and 9 become a run of two clusters and a run
  // of one.
  auto append = [&](uint64_t fileOffset, uint64_t volumeOffset, uint64_t length) {
    if (!mapped.empty() && mapped.back().volumeOffset + mapped.back().length == volumeOffset)
      mapped.back().length += length;
    else
      mapped.push_back({fileOffset, volumeOffset, length, false});
  };
  if (!live) {
    std::vector<uint32_t> clusters;
    DeletedFileClusters(stream, fileSize, clusters, deletedHow);
    for (size_t i = 0; i < clusters.size(); ++i) append(i * unit, l.ClusterOffset(clusters[i]), unit);
  } else if (stream.NoFatChain()) {
    const uint64_t available = uint64_t(l.clusterCount) + 2 - first;
    const uint64_t count = std::min(needed, available);
    append(0, l.ClusterOffset(first), count * unit);
    if (count < needed)
      note = "its " + N(needed) + " clusters from cluster " + N(first) + " run past the heap's end; saved to there";
  } else {
    std::vector<uint32_t> chain;
    std::string problem;
    Chain(static_cast<uint32_t>(first), needed, chain, problem);
    for (size_t i = 0; i < chain.size(); ++i) append(i * unit, l.ClusterOffset(chain[i]), unit);
    if (chain.size() < needed)
      note = "size " + N(fileSize) + " needs " + N(needed) + " clusters, the chain from cluster " + N(first) +
             " holds " + N(chain.size()) + " (" + (problem.empty() ? std::string("it ends") : problem) +
             "); saved as the chain's bytes";
  }
  if (how) *how = deletedHow;
  if (!live && MappedEnd(mapped) < needed * unit)
    note = "its " + N(needed) + " clusters from cluster " + N(first) + " run past the heap's end; saved to there";
  // Past the valid data length the file reads as zeros.
  const uint64_t valid = std::min(stream.validLength, fileSize);
  for (const DataRun& run : mapped) {
    if (run.fileOffset + run.length <= valid) {
      runs.push_back(run);
    } else if (run.fileOffset >= valid) {
      runs.push_back({run.fileOffset, run.volumeOffset, run.length, true});
    } else {
      const uint64_t head = valid - run.fileOffset;
      runs.push_back({run.fileOffset, run.volumeOffset, head, false});
      runs.push_back({valid, run.volumeOffset + head, run.length - head, true});
    }
  }
}

// --- scan information ---

void CExfatController::SavePartition(std::ostream& out) {
  zr::WriteLe(out, layout_.volumeLength, 8);
  zr::WriteLe(out, layout_.fatOffset, 4);
  zr::WriteLe(out, layout_.fatLength, 4);
  zr::WriteLe(out, layout_.heapOffset, 4);
  zr::WriteLe(out, layout_.clusterCount, 4);
  zr::WriteLe(out, layout_.rootCluster, 4);
  zr::WriteLe(out, layout_.flags, 2);
  zr::WriteLe(out, layout_.sectorShift, 1);
  zr::WriteLe(out, layout_.clusterShift, 1);
  zr::WriteLe(out, layout_.fatCount, 1);
}

void CExfatController::LoadPartition(std::istream& in) {
  zr::ExfatLayout l;
  l.volumeLength = zr::ReadLe(in, 8);
  l.fatOffset = static_cast<uint32_t>(zr::ReadLe(in, 4));
  l.fatLength = static_cast<uint32_t>(zr::ReadLe(in, 4));
  l.heapOffset = static_cast<uint32_t>(zr::ReadLe(in, 4));
  l.clusterCount = static_cast<uint32_t>(zr::ReadLe(in, 4));
  l.rootCluster = static_cast<uint32_t>(zr::ReadLe(in, 4));
  l.flags = static_cast<uint16_t>(zr::ReadLe(in, 2));
  l.sectorShift = static_cast<uint8_t>(zr::ReadLe(in, 1));
  l.clusterShift = static_cast<uint8_t>(zr::ReadLe(in, 1));
  l.fatCount = static_cast<uint8_t>(zr::ReadLe(in, 1));
  // The saved layout is checked as a boot sector's would be.
  std::vector<uint8_t> sector(512, 0);
  std::memcpy(sector.data() + 3, "EXFAT   ", 8);
  zr::put_le64(sector.data() + 72, l.volumeLength);
  zr::put_le32(sector.data() + 80, l.fatOffset);
  zr::put_le32(sector.data() + 84, l.fatLength);
  zr::put_le32(sector.data() + 88, l.heapOffset);
  zr::put_le32(sector.data() + 92, l.clusterCount);
  zr::put_le32(sector.data() + 96, l.rootCluster);
  zr::put_le16(sector.data() + 106, l.flags);
  sector[108] = l.sectorShift;
  sector[109] = l.clusterShift;
  sector[110] = l.fatCount;
  sector[510] = 0x55;
  sector[511] = 0xAA;
  // The sector size must also agree with bytesPerSector, which has to be set before this call.
  // Marking the layout as checked keeps Layout() from reading the boot region again in place of
  // the saved values.
  layoutOk_ = zr::ParseExfatBootSector(sector, layout_).empty() && layout_.SectorBytes() == bytesPerSector;
  layoutChecked_ = true;
  rootId = layoutOk_ ? layout_.rootCluster : 0;
  // Both bitmaps belong to the previous layout; they are built again when next asked for.
  bitmapRead_ = false;
  primaryBitmap.reset();
}
