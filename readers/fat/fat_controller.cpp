#include "readers/fat/fat_controller.h"

#include <algorithm>
#include <cstring>
#include <istream>
#include <optional>
#include <ostream>
#include <unordered_map>

#include "engine/byte_order.h"
#include "engine/copy_report.h"
#include "engine/disk_controller.h"
#include "engine/node_store.h"
#include "engine/process_log.h"
#include "engine/progress.h"
#include "engine/stream_io.h"
#include "readers/fat/ondisk/fat_table.h"
#include "readers/fat/ondisk/fat_time.h"

using zr::le16;
using zr::le32;

namespace {

// FAT directories hold at most 65,536 entries; a longer chain is damage.
constexpr uint64_t kMaxDirectoryBytes = uint64_t(65536) * zr::kFatEntryBytes;
constexpr uint32_t kFatWindowBytes = 65536;
// What the Turbo Scan reads at once when clusters are small.
constexpr uint32_t kSearchReadBytes = 1u << 20;

}  // namespace

CFATController::CFATController(uint32_t kind) : CPartition(kind) {}

CFATController::CFATController(CDiskController* owner_, uint64_t start, uint32_t kind,
                               std::span<const uint8_t> boot)
    : CPartition(owner_, start, le16(boot, 11) ? le16(boot, 11) : 512, 0) {
  VolumeKind = kind;
  const bool fat32 = kind == volume_kind::kFat32;
  sectorsPerCluster = boot[13];
  clusterSize = bytesPerSector * sectorsPerCluster;
  const uint32_t reserved = le16(boot, 14);
  const uint32_t fatCount = boot[16];
  if (fat32) {
    totalSectors = le32(boot, 32);
    sectorsPerFat = le32(boot, 36);
    serial = le32(boot, 67);
  } else {
    totalSectors = le16(boot, 19) ? le16(boot, 19) : le32(boot, 32);
    sectorsPerFat = le16(boot, 22);
    serial = le32(boot, 39);
  }
  size = totalSectors;
  firstFatStart = reserved;
  secondFatStart = reserved + (fatCount > 1 ? uint64_t(sectorsPerFat) : 0);
  dataStart = reserved + uint64_t(fatCount) * sectorsPerFat;
  layoutRead_ = true;
  layoutOk_ = zr::ParseFatLayout(boot, fat32, layout_);
  // Checked against the volume on first use, not while probing.
  bootSector_.assign(boot.begin(), boot.begin() + std::min<size_t>(boot.size(), 512));
  layoutChecked_ = false;
  rootId = fat32 ? (layoutOk_ ? layout_.rootCluster : 2) : 1;
  unitCount = layoutOk_ ? uint64_t(layout_.MaxCluster()) + 1 : (sectorsPerCluster ? totalSectors / sectorsPerCluster : 0);
}

CFATController::~CFATController() = default;

// --- layout ---

bool CFATController::ReadLayout() {
  const bool fat32 = VolumeKind == volume_kind::kFat32;
  if (Attached() && bytesPerSector >= 512 && bytesPerSector <= 65536) {
    std::vector<uint8_t> boot(bytesPerSector);
    zr::FatLayout read;
    // The boot sector is trusted only where it agrees with what was saved.
    if (ReadBytes(boot.data(), bytesPerSector, 0) == 0 && zr::ParseFatLayout(boot, fat32, read) &&
        read.bytesPerSector == bytesPerSector && read.reservedSectors == firstFatStart &&
        read.sectorsPerFat == sectorsPerFat && read.sectorsPerCluster == sectorsPerCluster) {
      layout_ = read;
      return true;
    }
  }
  // Only the saved fields: the common values for the rest.
  zr::FatLayout l;
  l.bytesPerSector = bytesPerSector;
  l.sectorsPerCluster = sectorsPerCluster;
  l.reservedSectors = static_cast<uint32_t>(std::min<uint64_t>(firstFatStart, UINT32_MAX));
  l.sectorsPerFat = sectorsPerFat;
  l.fatCount = sectorsPerFat && dataStart > firstFatStart
                   ? static_cast<uint32_t>(std::min<uint64_t>((dataStart - firstFatStart) / sectorsPerFat, 255))
                   : 2;
  l.rootEntries = fat32 ? 0 : 512;
  l.rootCluster = 2;
  l.totalSectors = size;
  if (!zr::CompleteFatLayout(l, fat32)) return false;
  layout_ = l;
  return true;
}

bool CFATController::FatTableAt(const zr::FatLayout& l, uint32_t copy) {
  if (copy >= l.fatCount) return false;
  uint8_t start[8];
  return ReadWhole(start, sizeof start, l.FatOffset(copy)) && zr::IsFatTableStart(start, l.entryBits);
}

std::string CFATController::LayoutFault(const zr::FatLayout& l) {
  const auto n = [](uint64_t v) { return std::to_string(v); };
  if (!FatTableAt(l, 0) && !FatTableAt(l, 1))
    return "reserved sectors " + n(l.reservedSectors) + ", sectors per FAT " + n(l.sectorsPerFat) +
           ": no FAT at sector " + n(l.reservedSectors) + " or " + n(uint64_t(l.reservedSectors) + l.sectorsPerFat);
  const bool fat32 = l.entryBits == 32;
  // Where the layout puts the root and its subfolders, they must be: the
  // FAT32 root cluster in use, and the first few folders the root names
  // opening with "." naming themselves (a root with no folders says nothing).
  const zr::FatLayout saved = layout_;
  const bool savedOk = layoutOk_;
  layout_ = l;
  layoutOk_ = true;
  fatWindows_[0] = fatWindows_[1] = FatWindow{};
  quietFat_ = true;
  const bool rootUsed = !fat32 || FatEntry(0, l.rootCluster) != 0 || FatEntry(1, l.rootCluster) != 0;
  quietFat_ = false;
  layout_ = saved;
  layoutOk_ = savedOk;
  fatWindows_[0] = fatWindows_[1] = FatWindow{};
  if (!rootUsed) return "root cluster " + n(l.rootCluster) + ": free in both FATs";
  const uint64_t rootOffset = fat32 ? l.ClusterOffset(l.rootCluster) : l.rootAreaStart * l.bytesPerSector;
  const uint64_t rootBytes = fat32 ? l.ClusterBytes() : uint64_t(l.rootEntries) * zr::kFatEntryBytes;
  std::vector<uint8_t> root(static_cast<size_t>(std::min<uint64_t>(rootBytes, 16384)));
  ReadBytes(root.data(), static_cast<uint32_t>(root.size()), rootOffset);
  zr::FatDirectoryParser parser;
  zr::FatDirectoryItem item;
  int folders = 0, opened = 0;
  uint32_t firstFolder = 0;
  for (size_t at = 0; at + zr::kFatEntryBytes <= root.size() && folders < 4; at += zr::kFatEntryBytes) {
    const auto result = parser.Feed(root.data() + at, at, fat32, item);
    if (result == zr::FatDirectoryParser::Result::End) break;
    if (result != zr::FatDirectoryParser::Result::Item || item.deleted || !item.IsDirectory() ||
        !l.IsCluster(item.firstCluster))
      continue;
    if (folders++ == 0) firstFolder = item.firstCluster;
    uint8_t dots[2 * zr::kFatEntryBytes];
    uint32_t self = 0, parent = 0;
    uint16_t date = 0, time = 0;
    if (ReadWhole(dots, sizeof dots, l.ClusterOffset(item.firstCluster)) &&
        zr::ReadFatDotEntries(dots, self, parent, date, time) && self == item.firstCluster)
      ++opened;
  }
  if (folders != 0 && opened == 0)
    return "data area from sector " + n(l.clusterAreaStart) + " (sectors per FAT " + n(l.sectorsPerFat) +
           ", root entries " + n(l.rootEntries) + ", sectors per cluster " + n(l.sectorsPerCluster) +
           "): folder cluster " + n(firstFolder) + " named by the root does not open with \".\"";
  return {};
}

bool CFATController::FindFats(const zr::FatLayout& fields, zr::FatLayout& found, std::string& how) {
  const bool fat32 = VolumeKind == volume_kind::kFat32;
  const uint32_t sector = fields.bytesPerSector;
  if (sector < 512 || sector % 512 != 0 || sector > 65536 || fields.sectorsPerCluster == 0 ||
      fields.totalSectors < 2)
    return false;
  const uint32_t width = fat32 ? 32 : 0;
  // The largest table the volume could need (with one-sector clusters, as
  // the cluster size may be what is damaged, and no more clusters than the
  // entry width numbers), and where the reserved sectors (a 16-bit count)
  // must end. The search stops at the second FAT.
  const uint64_t clusters = std::min<uint64_t>(fields.totalSectors + 2, fat32 ? 0x0FFFFFF7 : 0xFFF7);
  const uint64_t maxFat = (clusters * (fat32 ? 4 : 2) + sector - 1) / sector;
  const uint64_t searchEnd = std::min<uint64_t>(fields.totalSectors, 65536 + 2 * maxFat + 1);
  // Reads sectors [from, to) a megabyte at a time; `match` says when to stop.
  std::vector<uint8_t> buffer;
  auto search = [&](uint64_t from, uint64_t to, auto&& match) -> uint64_t {
    const uint64_t perRead = std::max<uint64_t>(1, (1u << 20) / sector);
    for (uint64_t at = from; at < to && !StopRequested(); at += perRead) {
      const uint64_t count = std::min(perRead, to - at);
      buffer.assign(count * sector, 0);
      ReadBytes(buffer.data(), static_cast<uint32_t>(buffer.size()), at * sector);
      for (uint64_t i = 0; i < count; ++i)
        if (match(std::span<const uint8_t>(buffer.data() + i * sector, sector))) return at + i;
    }
    return UINT64_MAX;
  };
  auto isStart = [&](std::span<const uint8_t> bytes) { return zr::IsFatTableStart(bytes, width); };
  // The first table: where the boot sector says when one starts there,
  // else the first sector after the boot sector that opens a table.
  uint64_t first = fields.reservedSectors;
  std::vector<uint8_t> firstSector(sector);
  if (first == 0 || first >= searchEnd || !ReadWhole(firstSector.data(), sector, first * sector) ||
      !isStart(firstSector)) {
    first = search(1, std::min<uint64_t>(searchEnd, 65536), isStart);
    if (first == UINT64_MAX) return false;
    ReadWhole(firstSector.data(), sector, first * sector);
  }
  // The second: the next sector that repeats the first one's bytes.
  const uint64_t second = search(first + 1, std::min<uint64_t>(searchEnd, first + maxFat + 1),
                                 [&](std::span<const uint8_t> bytes) {
                                   return std::equal(bytes.begin(), bytes.end(), firstSector.begin());
                                 });
  if (second == UINT64_MAX || second - first > UINT32_MAX) return false;
  // The root area's size and the cluster size are the other fields the
  // data area's place depends on: where the boot sector's fail, the values
  // formatters write.
  const uint32_t rootSizes[] = {fields.rootEntries, 512, 224, 112, 240, 1024};
  const uint32_t clusterSizes[] = {fields.sectorsPerCluster, 1, 2, 4, 8, 16, 32, 64, 128};
  for (uint32_t sectorsPerCluster : clusterSizes) {
    for (uint32_t rootEntries : rootSizes) {
      if (fat32 && rootEntries != fields.rootEntries) continue;
      found = fields;
      found.reservedSectors = static_cast<uint32_t>(first);
      found.sectorsPerFat = static_cast<uint32_t>(second - first);
      found.fatCount = 2;
      found.rootEntries = rootEntries;
      found.sectorsPerCluster = sectorsPerCluster;
      if (!zr::CompleteFatLayout(found, fat32) || !LayoutFault(found).empty()) continue;
      auto changed = [](const char* name, uint32_t now, uint32_t was) {
        return now != was ? std::string(", ") + name + " " + std::to_string(now) : std::string();
      };
      how = "the FATs found at sectors " + std::to_string(first) + " and " + std::to_string(second) +
            " used (reserved sectors " + std::to_string(first) + ", sectors per FAT " +
            std::to_string(second - first) + changed("root entries", rootEntries, fields.rootEntries) +
            changed("sectors per cluster", sectorsPerCluster, fields.sectorsPerCluster) + ")";
      return true;
    }
  }
  return false;
}

void CFATController::CheckLayout() {
  if (bootSector_.size() < 512 || !Attached()) return;
  const bool fat32 = VolumeKind == volume_kind::kFat32;
  const zr::FatLayout fields = zr::FatLayoutFields(bootSector_, fat32);
  std::string problem = zr::FatLayoutProblem(fields, fat32);
  if (problem.empty()) {
    problem = LayoutFault(layout_);
    // A FAT too small for its data area: a damaged FAT size (the data area
    // then starts elsewhere), or clusters the FAT cannot number.
    const zr::FatLayout& l = layout_;
    const uint64_t areaClusters = (l.totalSectors - l.clusterAreaStart) / l.sectorsPerCluster;
    const uint64_t fatEntries = uint64_t(l.sectorsPerFat) * l.bytesPerSector * 8 / l.entryBits;
    if (problem.empty() && areaClusters > l.clusterCount && fatEntries >= 2 && l.clusterCount == fatEntries - 2)
      problem = "sectors per FAT " + std::to_string(l.sectorsPerFat) + " numbers " + std::to_string(l.clusterCount) +
                " clusters, the data area holds " + std::to_string(areaClusters);
    if (problem.empty()) return;
  }
  zr::FatLayout found;
  std::string how;
  const uint32_t backup = fat32 ? zr::le16(bootSector_.data() + 50) : 0;
  std::vector<uint8_t> copy(std::max<uint32_t>(fields.bytesPerSector, 512));
  bool recovered = false;
  // FAT32 keeps a copy of its boot sector (sector 6 as formatters write it).
  if (backup != 0 && backup < 32 && fields.bytesPerSector >= 512 && fields.bytesPerSector <= 65536 &&
      ReadWhole(copy.data(), static_cast<uint32_t>(copy.size()), uint64_t(backup) * fields.bytesPerSector) &&
      zr::ParseFatLayout(copy, true, found) && found.totalSectors <= size && LayoutFault(found).empty()) {
    how = "the backup boot sector at sector " + std::to_string(backup) + " used";
    recovered = true;
  } else if (FindFats(fields, found, how)) {
    recovered = true;
  }
  if (recovered) {
    layout_ = found;
    layoutOk_ = true;
    firstFatStart = found.reservedSectors;
    sectorsPerFat = found.sectorsPerFat;
    secondFatStart = found.reservedSectors + (found.fatCount > 1 ? uint64_t(found.sectorsPerFat) : 0);
    dataStart = found.rootAreaStart;
    rootId = fat32 ? found.rootCluster : 1;
    unitCount = uint64_t(found.MaxCluster()) + 1;
    sectorsPerCluster = static_cast<uint8_t>(found.sectorsPerCluster);
    clusterSize = found.ClusterBytes();
    layoutNote_ = "Boot sector: " + problem + "; " + how;
  } else if (layoutOk_) {
    layoutNote_ = "Boot sector: " + problem + "; no sound layout found, listed from the boot sector's, which may be wrong";
  } else {
    layoutNote_ = "Boot sector: " + problem + "; no sound layout found, nothing listed";
  }
}

bool CFATController::Layout(zr::FatLayout& layout) {
  if (!layoutChecked_) {
    layoutChecked_ = true;
    CheckLayout();
  }
  if (!layoutRead_) {
    layoutRead_ = true;
    layoutOk_ = ReadLayout();
    if (layoutOk_) {
      rootId = VolumeKind == volume_kind::kFat32 ? layout_.rootCluster : 1;
      unitCount = uint64_t(layout_.MaxCluster()) + 1;
    }
  }
  layout = layout_;
  return layoutOk_;
}

int CFATController::Mount() {
  // A volume read back from scan information keeps the size it had there;
  // a probed one was fitted to its source already. Past the source's end
  // there is nothing to read, and every count is capped by the size.
  const uint64_t source = SourceBytes(), volumeBytes = SizeInBytes();
  if (source != 0 && (StartByte() > source || volumeBytes > source - StartByte())) {
    Log("Volume: " + std::to_string(volumeBytes) + " bytes from byte " + std::to_string(StartByte()) +
            " end past the source's " + std::to_string(source) + " bytes; the volume is not read",
        "FAT volume size", kLogError);
    return 0;
  }
  zr::FatLayout l;
  return Layout(l) ? 1 : 0;
}

// --- the FAT ---

int CFATController::ActiveFat(const zr::FatLayout& l) const {
  // FAT32 may keep one FAT only (mirroring off, flags bit 7): the others
  // are stale then, neither read nor used to stand in.
  if (l.entryBits != 32 || bootSector_.size() < 42) return -1;
  const uint16_t flags = zr::le16(bootSector_.data() + 40);
  if (!(flags & 0x80) || (flags & 0x0F) >= l.fatCount) return -1;
  return flags & 0x0F;
}

uint32_t CFATController::FatEntry(uint32_t copy, uint32_t n, bool* lost) {
  if (lost) *lost = false;
  zr::FatLayout l;
  if (!Layout(l) || n > l.MaxCluster()) return 0;
  const int active = ActiveFat(l);
  if (active >= 0) copy = static_cast<uint32_t>(active);
  if (copy >= l.fatCount) copy = 0;
  const uint64_t fatBytes = uint64_t(l.sectorsPerFat) * l.bytesPerSector;
  const uint64_t at = zr::FatEntryOffset(l.entryBits, n);
  const uint32_t width = zr::FatEntryBytes(l.entryBits);
  if (at + width > fatBytes) return 0;
  FatWindow& window = fatWindows_[copy & 1];
  const uint64_t windowOffset = at / kFatWindowBytes * kFatWindowBytes;
  if (window.offset != windowOffset) {
    // One spare entry's bytes past the window: a FAT12 entry may straddle it.
    const uint64_t length = std::min<uint64_t>(kFatWindowBytes + 4, fatBytes - windowOffset);
    window.bytes.assign(length, 0);
    window.offset = windowOffset;
    window.lost.clear();
    const uint32_t otherCopy = l.fatCount > 1 && active < 0 ? (copy == 0 ? 1 : 0) : copy;
    // The table is read for a copy's map, not as its data: a copy that
    // cannot be read is no loss while the other stands in, so no read here
    // is charged to the copy being made. Where both fail, the line below is
    // its damage.
    const uint64_t thisStart = l.FatOffset(copy) + windowOffset, otherStart = l.FatOffset(otherCopy) + windowOffset;
    uint64_t lostFrom = UINT64_MAX, lostTo = 0;
    std::optional<CopyReportScope> uncharged(std::in_place, nullptr);
    if (!ReadWhole(window.bytes.data(), static_cast<uint32_t>(length), thisStart)) {
      // Piece by piece, each from the copy that reads it whole. In a piece
      // neither does, an unreadable sector reads as zeros: a sector of zeros
      // in this copy is taken from the other where that one holds entries.
      // Chains through entries lost in both end there, and the walk
      // searches for the folders it may have lost.
      constexpr size_t kPiece = 4096, kSector = 512;  // the smallest sector a source has
      std::vector<uint8_t> other(kPiece);
      const auto zero = [](const uint8_t* b, size_t count) {
        return std::all_of(b, b + count, [](uint8_t v) { return v == 0; });
      };
      for (size_t p = 0; p < length && !StopRequested(); p += kPiece) {
        const auto n = static_cast<uint32_t>(std::min<uint64_t>(kPiece, length - p));
        uint8_t* piece = window.bytes.data() + p;
        if (ReadWhole(piece, n, thisStart + p)) continue;
        std::fill_n(other.begin(), n, 0);
        const bool otherWhole = otherCopy != copy && ReadWhole(other.data(), n, otherStart + p);
        for (size_t s = 0; otherCopy != copy && s < n; s += kSector) {
          const size_t k = std::min<size_t>(kSector, n - s);
          if (otherWhole || (zero(piece + s, k) && !zero(other.data() + s, k))) std::memcpy(piece + s, other.data() + s, k);
        }
        if (otherWhole) continue;
        lostFrom = std::min<uint64_t>(lostFrom, windowOffset + p);
        lostTo = windowOffset + p + n;
        if (!window.lost.empty() && window.lost.back().second == windowOffset + p)
          window.lost.back().second = lostTo;
        else
          window.lost.push_back({windowOffset + p, lostTo});
      }
    }
    uncharged.reset();
    if (lostFrom != UINT64_MAX && !quietFat_) {
      walkMetDamage_ = true;
      if (unreadableFatWindows_.insert(windowOffset).second)
        Log("FAT: bytes " + std::to_string(lostFrom) + ".." + std::to_string(lostTo) +
                " of the table unreadable in every copy; chains through them end there",
            "FAT table", kLogError);
    }
  }
  const size_t inWindow = static_cast<size_t>(at - windowOffset);
  if (inWindow + width > window.bytes.size()) return 0;
  if (lost)
    for (const auto& [from, to] : window.lost)
      if (at < to && at + width > from) *lost = true;
  return zr::DecodeFatEntry(std::span<const uint8_t>(window.bytes).subspan(inWindow), l.entryBits, n);
}

bool CFATController::BuildClusterChain(uint32_t first, uint32_t copy, size_t limit, std::vector<uint32_t>& chain) {
  chain.clear();
  zr::FatLayout l;
  if (!Layout(l) || !l.IsCluster(first) || limit == 0) return false;
  // A cluster met twice is a loop, however long the chain may be: a loop
  // inside a long file would otherwise repeat its clusters up to the size.
  // Short chains (a directory's) are remembered in a set, long ones in a
  // bit per cluster of the volume.
  const bool few = limit <= 65536;
  std::unordered_set<uint32_t> met;
  std::vector<bool> metBits(few ? 0 : size_t(l.MaxCluster()) + 1);
  auto meet = [&](uint32_t c) {
    if (few) return met.insert(c).second;
    if (metBits[c]) return false;
    metBits[c] = true;
    return true;
  };
  meet(first);
  chain.push_back(first);
  for (uint32_t current = first;;) {
    const uint32_t next = FatEntry(copy, current);
    if (!l.IsCluster(next) || next == current) return true;  // end mark, free, bad, or a self-loop
    if (chain.size() >= limit) return false;
    if (!meet(next)) return false;
    if ((chain.size() & 0xFFFF) == 0 && StopRequested()) return false;
    chain.push_back(next);
    current = next;
  }
}

void CFATController::BuildFileRuns(uint32_t first, uint64_t fileSize, bool live, std::vector<DataRun>& runs,
                                  bool& followedChain, std::string* note) {
  runs.clear();
  followedChain = false;
  zr::FatLayout l;
  if (!Layout(l) || !l.IsCluster(first) || fileSize == 0) return;
  const uint64_t unit = l.ClusterBytes();
  const uint64_t needed = (fileSize + unit - 1) / unit;
  auto append = [&](uint64_t fileOffset, uint32_t cluster, uint64_t length) {
    const uint64_t offset = l.ClusterOffset(cluster);
    if (!runs.empty() && runs.back().volumeOffset + runs.back().length == offset)
      runs.back().length += length;
    else
      runs.push_back({fileOffset, offset, length, false});
  };
  // Consecutive clusters from `from` for file bytes [fileOffset, needed
  // clusters), never past the data area.
  auto appendConsecutive = [&](uint64_t fileOffset, uint64_t from) {
    if (!l.IsCluster(from)) return;
    const uint64_t available = (uint64_t(l.MaxCluster()) - from + 1) * unit;
    const uint64_t wanted = needed * unit - fileOffset;
    append(fileOffset, static_cast<uint32_t>(from), std::min(available, wanted));
  };
  // A deleted file's chain is cleared, and whatever chain starts at its
  // cluster now is another file's: its data are the clusters that follow.
  if (!live) {
    appendConsecutive(0, first);
    return;
  }
  // The second copy first: the first one sits where damage (a partial
  // format, an overwritten start of the volume) strikes first. A chain
  // longer than the size is cut at the size; one that cannot be longer than
  // the cluster range without looping is bounded by it.
  const size_t limit = static_cast<size_t>(std::min<uint64_t>(needed, l.clusterCount) + 1);
  const int active = ActiveFat(l);
  const uint32_t copies[2] = {active >= 0 ? uint32_t(active) : l.fatCount > 1 ? 1u : 0u, active >= 0 ? uint32_t(active) : 0u};
  std::vector<uint32_t> chain, best;
  uint32_t bestEnd = 0;
  bool endLost = false;
  // A chain of exactly the size's clusters ending on an end mark is the
  // file's; else the longer one (a damaged copy breaks chains sooner).
  const uint32_t endMark = l.entryBits == 12 ? 0xFF8 : l.entryBits == 16 ? 0xFFF8 : 0x0FFFFFF8;
  bool bothWalked = false;  // then `chain` ends as the copy not taken
  for (size_t pass = 0; pass < 2; ++pass) {
    const uint32_t copy = copies[pass];
    if (pass == 1 && copy == copies[0]) break;  // one FAT kept
    bothWalked = pass == 1;
    BuildClusterChain(first, copy, limit, chain);
    bool lostHere = false;
    const uint32_t end = chain.empty() ? 0 : FatEntry(copy, chain.back(), &lostHere);
    if (chain.size() == needed && end >= endMark) {
      best.swap(chain);
      bestEnd = end;
      endLost = false;
      break;
    }
    if (chain.size() > best.size()) {
      best.swap(chain);
      bestEnd = end;
      endLost = lostHere;
    }
  }
  if (best.empty()) return;
  const size_t used = static_cast<size_t>(std::min<uint64_t>(best.size(), needed));
  for (size_t i = 0; i < used; ++i) append(i * unit, best[i], unit);
  followedChain = true;
  if (used == needed) {
    // Two chains that both go on but part ways: the one taken may hold
    // another file's clusters from there, and that is said.
    const size_t common = bothWalked ? std::min(used, chain.size()) : 0;
    for (size_t i = 1; i < common; ++i) {
      if (best[i] == chain[i]) continue;
      char text[200];
      std::snprintf(text, sizeof text,
                    "the FATs disagree on its chain at its cluster %zu (%u or %u); the chain that reaches its size is "
                    "read",
                    i, best[i], chain[i]);
      if (note) *note = text;
      break;
    }
    return;
  }
  // Shorter than the size: the file is its chain, never the clusters after
  // it (another file's, as often as not). An end mark says the size field is
  // what is wrong; a free, bad or out-of-range value, a loop or an entry no
  // copy could be read at, that the chain is.
  char text[220];
  if (bestEnd >= endMark)
    std::snprintf(text, sizeof text,
                  "size %llu needs %llu clusters but the chain ends after %zu; saved as the chain's %llu bytes",
                  static_cast<unsigned long long>(fileSize), static_cast<unsigned long long>(needed), best.size(),
                  static_cast<unsigned long long>(best.size() * unit));
  else if (endLost)
    std::snprintf(text, sizeof text,
                  "the chain breaks after %zu of %llu clusters (cluster %u's entry is unreadable in every FAT); "
                  "saved as the chain's %llu bytes",
                  best.size(), static_cast<unsigned long long>(needed), best.back(),
                  static_cast<unsigned long long>(best.size() * unit));
  else
    std::snprintf(text, sizeof text,
                  "the chain breaks after %zu of %llu clusters (cluster %u holds 0x%X); saved as the chain's %llu bytes",
                  best.size(), static_cast<unsigned long long>(needed), best.back(), bestEnd,
                  static_cast<unsigned long long>(best.size() * unit));
  if (note) *note = text;
}

bool CFATController::ReadEntryCluster(uint64_t entryOffset, uint32_t& firstCluster, bool* deleted) {
  zr::FatLayout l;
  if (!Layout(l) || entryOffset % zr::kFatEntryBytes != 0 || entryOffset >= SizeInBytes()) return false;
  uint8_t entry[zr::kFatEntryBytes];
  if (ReadBytes(entry, sizeof entry, entryOffset) != 0) return false;
  if (entry[0] == 0 || (entry[11] & 0xC0) || (entry[11] & 0x3F) == zr::kFatAttrLongName) return false;
  firstCluster = (l.entryBits == 32 ? uint32_t(le16(entry + 20)) << 16 : 0) | le16(entry + 26);
  if (deleted) *deleted = entry[0] == zr::kFatDeleted;
  return true;
}

// --- unit bitmap: a cluster is in use when its FAT entry is not 0 ---

uint32_t CFATController::GetUnitCount() { return static_cast<uint32_t>(std::min<uint64_t>(unitCount, UINT32_MAX)); }

uint32_t CFATController::GetUnitBitmapBytes() {
  const uint32_t units = GetUnitCount();
  return units ? (units - 1) / 8 + 1 : 0;
}

void CFATController::EnsureUnitBitmap(uint32_t, uint32_t, uint32_t, int) {
  if (primaryBitmap) return;
  zr::FatLayout l;
  if (!Layout(l)) return;
  const uint32_t bytes = GetUnitBitmapBytes();
  if (bytes == 0) return;
  primaryBitmap = std::make_unique<uint8_t[]>(bytes);
  primaryBitmap[0] = 0x03;  // entries 0 and 1 describe the medium, not clusters
  const uint32_t last = std::min<uint32_t>(l.MaxCluster(), GetUnitCount() - 1);
  for (uint32_t cluster = 2; cluster <= last; ++cluster)
    if (FatEntry(0, cluster) != 0) primaryBitmap[cluster / 8] |= uint8_t(1u << (cluster % 8));
}

int CFATController::GetAllocationTable(uint8_t** table) {
  EnsureUnitBitmap(0, 0, 0, 0);
  if (table) *table = primaryBitmap.get();
  return 1;
}

bool CFATController::IsClusterUsed(uint32_t cluster) {
  EnsureUnitBitmap(0, 0, 0, 0);
  return IsUnitUsed(cluster, 0, 0) != 0;
}

// --- scanning ---

void CFATController::ResetScanState() {
  entered_.clear();
  unreadableFatWindows_.clear();
  fatWindows_[0] = FatWindow{};
  fatWindows_[1] = FatWindow{};
}

uint64_t CFATController::ParentIdOf(uint32_t dotDotCluster) const {
  // ".." names the root as 0; some writers put the FAT32 root's cluster.
  if (dotDotCluster == 0) return rootId;
  return dotDotCluster;
}

bool CFATController::StartsDirectory(uint32_t cluster, uint64_t parentId) {
  zr::FatLayout l;
  if (!Layout(l) || !l.IsCluster(cluster)) return false;
  uint8_t first[2 * zr::kFatEntryBytes];
  if (ReadBytes(first, sizeof first, l.ClusterOffset(cluster)) != 0) return false;
  uint32_t self = 0, parent = 0;
  uint16_t date = 0, time = 0;
  return zr::ReadFatDotEntries(first, self, parent, date, time) && self == cluster && ParentIdOf(parent) == parentId;
}

bool CFATController::ReadWhole(uint8_t* buffer, uint32_t length, uint64_t offset) {
  // What this thread's read lost, whatever other threads read meanwhile.
  const uint64_t before = UnreadableSectorsOnThisThread();
  const uint32_t result = ReadBytes(buffer, length, offset);
  return result == 0 && UnreadableSectorsOnThisThread() == before;
}

template <typename Take>
void CFATController::ReadDirectory(uint32_t cluster, bool deleted, Take&& take) {
  zr::FatLayout l;
  if (!Layout(l)) return;
  const bool fat32 = l.entryBits == 32;
  zr::FatDirectoryParser parser(DosCodePage());
  zr::FatDirectoryItem item;
  uint64_t fed = 0;
  // Past the end mark of a live folder every entry is zeros (formatters and
  // drivers zero a folder's clusters): entries there are damage, a zeroed
  // stretch that ended the listing early. They are counted, not listed.
  bool ended = false;
  FolderDamage damage;
  zr::FatDirectoryParser afterEnd(DosCodePage());
  // Feeds a stretch of entries; false at the end of the directory (for a
  // live folder, once its clusters have been looked through past the end).
  auto feed = [&](std::span<const uint8_t> bytes, uint64_t volumeOffset) {
    ProgressTotal += bytes.size() / zr::kFatEntryBytes;
    for (size_t at = 0; at + zr::kFatEntryBytes <= bytes.size(); at += zr::kFatEntryBytes) {
      if (StopRequested()) return false;
      ++ProgressDone;
      if ((++fed & 1023) == 0) ProgressTick();
      const uint8_t* e = bytes.data() + at;
      if (ended) {
        // Only what reads as an entry counts: a stray byte is no entry.
        zr::FatDirectoryItem stale;
        if (afterEnd.Feed(e, volumeOffset + at, fat32, stale) == zr::FatDirectoryParser::Result::Item &&
            damage.afterEnd++ == 0)
          damage.firstAfterEnd = volumeOffset + at;
        continue;
      }
      const auto result = parser.Feed(e, volumeOffset + at, fat32, item);
      if (result == zr::FatDirectoryParser::Result::End) {
        if (deleted) return false;
        ended = true;
        damage.endAt = volumeOffset + at;
        continue;
      }
      if (result == zr::FatDirectoryParser::Result::Item) take(item, volumeOffset + at);
    }
    return true;
  };
  // A stretch that could not be read: its entries are lost, the rest of
  // the folder is not (zeros would read as the end of the listing).
  uint32_t unreadable = 0;
  uint64_t firstUnreadable = 0;
  auto lost = [&](uint64_t offset) {
    if (unreadable++ == 0) firstUnreadable = offset;
    parser.Reset();
  };
  // What the parser refused in a live folder, said once for the folder
  // whichever way the reading ends.
  struct SayRefused {
    CFATController& self;
    const zr::FatDirectoryParser& parser;
    const FolderDamage& damage;
    uint32_t cluster;
    bool deleted;
    ~SayRefused() {
      if (deleted) return;
      const std::string where = cluster == 0 ? std::string("Root folder area") : "Folder at cluster " + std::to_string(cluster);
      if (damage.noDot) {
        self.walkMetDamage_ = true;
        self.Log(where + ": its first cluster does not open with \".\" naming it; listed what it holds",
                 "FAT directory", kLogError);
      }
      if (damage.afterEnd != 0) {
        self.walkMetDamage_ = true;
        self.Log(where + ": " + std::to_string(damage.afterEnd) + " entr(ies) after its end mark at byte " +
                     std::to_string(damage.endAt) + " (first at byte " + std::to_string(damage.firstAfterEnd) +
                     "); not listed",
                 "FAT directory", kLogError);
      }
      if (parser.refused != 0) {
        // Entries may hide among them: the walk searches for lost folders.
        self.walkMetDamage_ = true;
        self.Log(where + ": " + std::to_string(parser.refused) + " entr(ies) are not directory entries (first at byte " +
                     std::to_string(parser.firstRefused) + "); skipped",
                 "FAT directory entry", kLogError);
      }
      if (parser.namesDropped != 0)
        self.Log(where + ": " + std::to_string(parser.namesDropped) +
                     " long name(s) do not agree with their short entry (first at byte " +
                     std::to_string(parser.firstNameDropped) + "); listed by the short name",
                 "FAT long name", kLogError);
    }
  } sayRefused{*this, parser, damage, cluster, deleted};
  auto report = [&]() {
    if (unreadable == 0 || deleted) return;
    walkMetDamage_ = true;
    Log((cluster == 0 ? std::string("Root folder area") : "Folder at cluster " + std::to_string(cluster)) + ": " +
            std::to_string(unreadable) +
            " stretch(es) of entries unreadable (first at byte " + std::to_string(firstUnreadable) +
            "); listed what its other clusters hold",
        "FAT directory", kLogError);
  };

  if (cluster == 0) {
    // The FAT12/16 root: a fixed area of the boot sector's size, read at
    // once and, where that fails, sector by sector.
    const uint64_t offset = l.rootAreaStart * l.bytesPerSector;
    std::vector<uint8_t> area(uint64_t(l.rootEntries) * zr::kFatEntryBytes);
    if (ReadWhole(area.data(), static_cast<uint32_t>(area.size()), offset)) {
      feed(area, offset);
      return;
    }
    for (uint64_t at = 0; at < area.size(); at += l.bytesPerSector) {
      const uint32_t length = static_cast<uint32_t>(std::min<uint64_t>(l.bytesPerSector, area.size() - at));
      const std::span<uint8_t> piece(area.data() + at, length);
      if (!ReadWhole(piece.data(), length, offset + at)) {
        lost(offset + at);
        continue;
      }
      if (!feed(piece, offset + at)) break;
    }
    report();
    return;
  }
  if (!l.IsCluster(cluster)) return;
  const uint32_t unit = l.ClusterBytes();
  const size_t maxClusters = static_cast<size_t>(std::max<uint64_t>(1, kMaxDirectoryBytes / unit));
  clusterBuffer_.resize(unit);
  std::vector<uint32_t> chain;
  if (!deleted) {
    // Both copies: a damaged copy breaks or misleads chains. The chain that
    // ends on an end mark is read (the second copy's when both or neither
    // do, unless the first's is longer); copies that disagree are one line.
    const uint32_t endMark = l.entryBits == 12 ? 0xFF8 : l.entryBits == 16 ? 0xFFF8 : 0x0FFFFFF8;
    auto build = [&](uint32_t copy, std::vector<uint32_t>& out, bool& marked) {
      const bool whole = BuildClusterChain(cluster, copy, maxClusters, out);
      marked = whole && !out.empty() && FatEntry(copy, out.back()) >= endMark;
      return whole;
    };
    bool marked = false;
    const int active = ActiveFat(l);
    bool whole = build(active >= 0 ? uint32_t(active) : l.fatCount > 1 ? 1 : 0, chain, marked);
    if (l.fatCount > 1 && active < 0) {
      std::vector<uint32_t> first;
      bool firstMarked = false;
      const bool firstWhole = build(0, first, firstMarked);
      if (first != chain) {
        const bool takeFirst = (firstMarked && !marked) || (firstMarked == marked && first.size() > chain.size());
        walkMetDamage_ = true;
        Log("Folder at cluster " + std::to_string(cluster) + ": the FATs disagree on its chain (" +
                std::to_string(chain.size()) + " cluster(s) in the second, " + std::to_string(first.size()) +
                " in the first); the " + (takeFirst ? "first" : "second") + "'s read",
            "FAT directory chain", kLogError);
        if (takeFirst) {
          chain.swap(first);
          whole = firstWhole;
        }
      }
    }
    if (!whole && !StopRequested()) {
      walkMetDamage_ = true;
      Log("Folder at cluster " + std::to_string(cluster) + ": cluster chain loops or exceeds " +
              std::to_string(maxClusters) + " clusters (65,536 entries); read up to there",
          "FAT directory chain", kLogError);
    }
    for (uint32_t c : chain) {
      const uint64_t offset = l.ClusterOffset(c);
      if (!ReadWhole(clusterBuffer_.data(), unit, offset)) {
        lost(offset);
        continue;
      }
      // Every folder but the FAT32 root opens with "." naming itself.
      uint32_t self = 0, parent = 0;
      uint16_t date = 0, time = 0;
      if (c == cluster && !(fat32 && cluster == l.rootCluster) &&
          (!zr::ReadFatDotEntries(clusterBuffer_, self, parent, date, time) || self != cluster))
        damage.noDot = true;
      if (!feed(clusterBuffer_, offset)) break;
    }
    report();
    return;
  }
  // A deleted directory's chain is cleared; its clusters usually follow one
  // another. Read on while they are free, readable and the listing has not
  // ended.
  for (uint32_t c = cluster, count = 0; l.IsCluster(c) && count < maxClusters; ++c, ++count) {
    if (c != cluster && IsClusterUsed(c)) return;
    const uint64_t offset = l.ClusterOffset(c);
    if (!ReadWhole(clusterBuffer_.data(), unit, offset)) return;
    if (!feed(clusterBuffer_, offset)) return;
  }
}

void CFATController::AddItem(const zr::FatDirectoryItem& item, uint64_t id, uint64_t parentId, bool live) {
  if (!Store()) return;
  zr::FatLayout l;
  Layout(l);
  NodeRecord record;
  const bool folder = item.IsDirectory();
  record.size = folder ? 0 : item.size;
  record.dataStartSector = l.IsCluster(item.firstCluster) ? SourceSectorOf(l.ClusterOffset(item.firstCluster)) : 0;
  record.id = id;
  record.parentId = parentId;
  record.flags = static_cast<uint16_t>((folder ? NodeFlags::kFolder : 0) | (live ? NodeFlags::kLive : 0));
  const zr::FatUnixTime created = zr::FatTimeToUnixTime(item.creationDate, item.creationTime, item.creationHundredths);
  const zr::FatUnixTime modified = zr::FatTimeToUnixTime(item.modificationDate, item.modificationTime);
  const NodeTimes times{{created.seconds, created.nanoseconds}, {modified.seconds, modified.nanoseconds}};
  record.creationTime = RecordSeconds(created.seconds);
  record.modificationTime = RecordSeconds(modified.seconds);
  Classify(record);
  Store()->AddEntry(record, item.name, &times);
}

void CFATController::ListDirectory(const PendingDirectory& directory, std::vector<PendingDirectory>& pending,
                                   std::vector<DeletedDirectory>& deletedFolders) {
  zr::FatLayout l;
  if (!Layout(l)) return;
  const uint64_t directoryId = directory.cluster == 0 ? rootId : directory.cluster;
  uint64_t dropped = 0, droppedAt = 0;
  uint32_t droppedCluster = 0;
  ReadDirectory(directory.cluster, directory.deleted, [&](const zr::FatDirectoryItem& item, uint64_t entryOffset) {
    const bool live = !directory.deleted && !item.deleted;
    const uint32_t first = item.firstCluster;
    if (item.IsDirectory()) {
      if (!l.IsCluster(first)) {
        // Names no cluster: nothing to list under it. A live one is damage:
        // its contents may still be found by their "." entries.
        if (!live) return;
        walkMetDamage_ = true;
        Log("Folder entry at byte " + std::to_string(entryOffset) + " names cluster " + std::to_string(first) +
                ", outside the cluster range 2.." + std::to_string(l.MaxCluster()) + "; listed without contents",
            "FAT directory entry", kLogError);
        AddItem(item, fat_ids::OfEntry(entryOffset), directoryId, true);
        return;
      }
      if (!live) {
        // Entered only once the live tree has claimed its folders.
        deletedFolders.push_back({item, directoryId, entryOffset});
        return;
      }
      if (entered_.insert(first).second) {
        AddItem(item, first, directoryId, true);
        pending.push_back({first, first, false});
      } else {
        // A second entry for a folder already listed (cross-linked, or an
        // ancestor): its name is kept, its contents are not listed twice.
        Log("Folder entry at byte " + std::to_string(entryOffset) + " names cluster " + std::to_string(first) +
                ", which another folder already owns; listed without contents",
            "FAT directory entry", kLogError);
        AddItem(item, fat_ids::OfEntry(entryOffset), directoryId, true);
      }
      return;
    }
    // Data that cannot be found: an entry of a damaged directory. Live ones
    // are counted and said once for the folder.
    if (item.size != 0 && (!l.IsCluster(first) || first == directory.cluster)) {
      if (live && dropped++ == 0) {
        droppedAt = entryOffset;
        droppedCluster = first;
      }
      return;
    }
    AddItem(item, fat_ids::OfEntry(entryOffset), directoryId, live);
  });
  if (dropped != 0)
    Log("Folder at cluster " + std::to_string(directory.cluster) + ": " + std::to_string(dropped) +
            " file entr(ies) name no cluster of the volume (first at byte " + std::to_string(droppedAt) +
            ", cluster " + std::to_string(droppedCluster) + "); not listed",
        "FAT directory entry", kLogError);
}

void CFATController::WalkTree() {
  zr::FatLayout l;
  if (!Layout(l)) return;
  const bool fat32 = l.entryBits == 32;
  std::vector<PendingDirectory> pending;
  std::vector<DeletedDirectory> deletedFolders;
  pending.push_back({fat32 ? l.rootCluster : 0u, rootId, false});
  if (fat32) entered_.insert(l.rootCluster);
  // The live tree first, depth first with an explicit stack, so that a
  // deleted folder never takes a cluster a live one owns.
  while (!pending.empty() && !StopRequested()) {
    const PendingDirectory directory = pending.back();
    pending.pop_back();
    ListDirectory(directory, pending, deletedFolders);
    ProgressTick();
  }
  // Then deleted folders, entered while their first cluster still opens
  // with "." naming it and ".." naming the folder that listed it.
  for (size_t i = 0; i < deletedFolders.size() && !StopRequested(); ++i) {
    const DeletedDirectory folder = deletedFolders[i];
    const uint32_t cluster = folder.item.firstCluster;
    if (!entered_.count(cluster) && StartsDirectory(cluster, folder.parentId)) {
      entered_.insert(cluster);
      AddItem(folder.item, cluster, folder.parentId, false);
      ListDirectory({cluster, cluster, true}, pending, deletedFolders);
      ProgressTick();
    } else {
      // Its cluster holds something else now: the name is all that is left.
      AddItem(folder.item, fat_ids::OfEntry(folder.entryOffset), folder.parentId, false);
    }
  }
}

ScanOutcome CFATController::Walk(ScanMode mode) {
  ResetScanState();
  zr::ReadLocalTimeZone();
  zr::FatLayout l;
  const bool usable = Layout(l);
  if (!layoutNote_.empty()) Log(layoutNote_, "FAT boot sector", kLogError);
  if (!usable) {
    if (layoutNote_.empty())
      Log("Boot sector: no usable layout (sectors, FATs or clusters out of range); nothing listed", "FAT boot sector",
          kLogError);
    return ScanOutcome::Unusable();
  }
  if (Store()) Store()->SetRootId(rootId);
  // Every mode lists what the tree still reaches, live and deleted (the
  // deep scan has nothing to add: deleted entries stay in their folders).
  // The Turbo Scan then searches for the folders no entry names any more;
  // so does a walk that met damage, for the folders it could not reach.
  walkMetDamage_ = false;
  WalkTree();
  if (mode == ScanMode::Turbo || (walkMetDamage_ && !StopRequested()))
    SearchLostFolders(l, mode != ScanMode::Turbo);
  ResetScanState();
  return StopRequested() ? ScanOutcome::Stopped() : ScanOutcome::Complete();
}

void CFATController::SearchLostFolders(const zr::FatLayout& l, bool underLostFolders) {

  // Then every cluster that opens with "." naming itself and ".." and that
  // the walk did not enter: folders whose names are gone.
  struct Found {
    uint64_t parentId;
    uint16_t date, time;
    bool named = false;
  };
  std::unordered_map<uint32_t, Found> found;
  std::vector<uint32_t> order;
  const uint32_t unit = l.ClusterBytes();
  const uint32_t perRead = std::max<uint32_t>(1, kSearchReadBytes / unit);
  const bool wholeClusters = unit <= 4096;  // else one entry pair per cluster
  std::vector<uint8_t> buffer(wholeClusters ? size_t(perRead) * unit : 2 * zr::kFatEntryBytes);
  ProgressTotal += l.clusterCount;
  for (uint32_t cluster = 2; cluster <= l.MaxCluster() && !StopRequested();) {
    const uint32_t count = wholeClusters ? std::min<uint32_t>(perRead, l.MaxCluster() - cluster + 1) : 1;
    const uint32_t length = wholeClusters ? count * unit : 2 * zr::kFatEntryBytes;
    ReadBytes(buffer.data(), length, l.ClusterOffset(cluster));
    for (uint32_t i = 0; i < count; ++i) {
      const uint32_t c = cluster + i;
      uint32_t self = 0, parent = 0;
      uint16_t date = 0, time = 0;
      const std::span<const uint8_t> start(buffer.data() + (wholeClusters ? size_t(i) * unit : 0), 2 * zr::kFatEntryBytes);
      if (entered_.count(c) || !zr::ReadFatDotEntries(start, self, parent, date, time) || self != c) continue;
      // ".." of 0 is the root; a lost folder of the root goes to "Lost
      // Folders", since the root no longer names it.
      found.emplace(c, Found{parent == 0 ? fat_ids::kLostFolders : parent, date, time});
      order.push_back(c);
    }
    cluster += count;
    ProgressDone += count;
    ProgressTick();
  }
  for (uint32_t c : order) entered_.insert(c);

  // List each found folder; its entries name found subfolders.
  std::vector<PendingDirectory> unusedPending;
  std::vector<DeletedDirectory> unusedDeleted;
  for (uint32_t c : order) {
    if (StopRequested()) break;
    // A folder whose first cluster is still in use lost only its entry (its
    // parent is damaged): its chain holds the rest. A deleted one's is gone.
    ReadDirectory(c, !IsClusterUsed(c), [&](const zr::FatDirectoryItem& item, uint64_t entryOffset) {
      const uint32_t first = item.firstCluster;
      if (item.IsDirectory()) {
        if (!l.IsCluster(first)) return;
        auto sub = found.find(first);
        if (sub != found.end() && !sub->second.named && (sub->second.parentId == c)) {
          sub->second.named = true;
          AddItem(item, first, c, false);
        } else {
          AddItem(item, fat_ids::OfEntry(entryOffset), c, false);
        }
        return;
      }
      if (item.size != 0 && (!l.IsCluster(first) || first == c)) return;
      AddItem(item, fat_ids::OfEntry(entryOffset), c, false);
    });
    ProgressTick();
  }
  // Folders no entry names any more: under their ".." folder, by cluster;
  // after a damaged walk, under "Lost Folders", since the folder that held
  // their entries is the one the walk could not read.
  for (uint32_t c : order) {
    const Found& folder = found[c];
    if (folder.named) continue;
    zr::FatDirectoryItem item;
    item.attributes = zr::kFatAttrDirectory;
    item.firstCluster = c;
    item.creationDate = item.modificationDate = folder.date;
    item.creationTime = item.modificationTime = folder.time;
    const std::string name = "#" + std::to_string(c);
    item.name.assign(name.begin(), name.end());
    AddItem(item, c, underLostFolders ? fat_ids::kLostFolders : folder.parentId, false);
  }
}

// --- scan information ---

void CFATController::SavePartition(std::ostream& out) {
  zr::WriteLe(out, firstFatStart, 8);
  zr::WriteLe(out, secondFatStart, 8);
  zr::WriteLe(out, dataStart, 8);
  zr::WriteLe(out, sectorsPerFat, 4);
}

void CFATController::LoadPartition(std::istream& in) {
  firstFatStart = zr::ReadLe(in, 8);
  secondFatStart = zr::ReadLe(in, 8);
  dataStart = zr::ReadLe(in, 8);
  sectorsPerFat = static_cast<uint32_t>(zr::ReadLe(in, 4));
  rootId = VolumeKind == volume_kind::kFat16 ? 1 : 2;
  totalSectors = size;
  unitCount = sectorsPerCluster ? size / sectorsPerCluster : 0;
  // The rest of the layout comes from the boot sector when it is next needed.
  layoutRead_ = false;
  layoutOk_ = false;
  primaryBitmap.reset();
}
