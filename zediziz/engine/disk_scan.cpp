#include "zediziz/engine/disk_scan.h"

#include <algorithm>
#include <chrono>
#include <new>
#include <thread>

#include "carving/fragments/fragments.h"
#include "engine/byte_order.h"
#include "zediziz/engine/scan_reader.h"

namespace zz {
namespace {
constexpr uint32_t kBlockSectors = 63;
// Blocks are served from stretches of 32 blocks (1 MiB with 512-byte
// sectors). Larger stretches measured slower: the copy out of the page
// cache then no longer stays in the processor's cache until it is probed.
constexpr uint32_t kBlocksPerStretch = 32;
constexpr uint32_t kFallbackSize = 2097152;
}  // namespace

std::string HexKey(std::span<const uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string key;
  key.reserve(bytes.size() * 2);
  for (uint8_t b : bytes) {
    key += kDigits[b >> 4];
    key += kDigits[b & 15];
  }
  return key;
}

std::vector<SignatureIndex> BuildIndexes(const std::list<SignatureRecord>& selected, uint32_t sectorSize,
                                         uint32_t* refused) {
  std::vector<SignatureIndex> indexes;
  uint32_t refusedCount = 0;
  for (const SignatureRecord& record : selected) {
    const uint8_t length = record.SignatureLength();
    const uint16_t offset = record.SignatureOffset();
    // An empty signature would match every sector; one that reaches beyond
    // the sector after its own cannot be looked up from one block read.
    if (length == 0 || uint32_t{offset} + length > 2 * sectorSize) {
      ++refusedCount;
      continue;
    }
    SignatureIndex* index = nullptr;
    for (SignatureIndex& candidate : indexes)
      if (candidate.length == length && candidate.offset == offset) index = &candidate;
    if (!index) {
      index = &indexes.emplace_back();
      index->length = length;
      index->offset = offset;
    }
    const std::span<const uint8_t> signature = record.Signature();
    std::string raw(reinterpret_cast<const char*>(signature.data()), signature.size());
    auto found = index->entries.find(raw);
    if (found != index->entries.end()) {
      found->second.aliases.push_back(record.Extension());
      continue;
    }
    SignatureIndex::Entry& entry = index->entries.emplace(raw, SignatureIndex::Entry{HexKey(signature), record, {}})
                                       .first->second;
    entry.mp3Extension = EqualsIgnoreCase(record.Extension(), "mp3");
    index->firstBytes[signature[0]] = true;
    if (length == 2 && offset == 0 && raw == "ID") {
      index->mp3Rule = true;
      index->mp3Entry = &entry;  // map nodes do not move
    }
  }
  if (refused) *refused = refusedCount;
  return indexes;
}

static uint32_t KeyPrefix(const uint8_t* key) { return zr::be32(key); }

KeyFilter::KeyFilter(const std::vector<SignatureIndex>& indexes) {
  const size_t filtered = std::min<size_t>(indexes.size(), 64);
  std::vector<size_t> columnOf(filtered);
  for (size_t i = 0; i < filtered; ++i) {
    const SignatureIndex& index = indexes[i];
    size_t c = 0;
    while (c < columns_.size() && columns_[c].offset != index.offset) ++c;
    if (c == columns_.size()) columns_.emplace_back().offset = index.offset;
    // Bytes up to the longest key's end lie in the block with its spare
    // sector, so they may be read even where a shorter key ends earlier.
    columns_[c].depth = std::max<uint32_t>(columns_[c].depth, std::min<uint32_t>(index.length, kDepth));
    columnOf[i] = c;
  }
  for (size_t i = 0; i < filtered; ++i) {
    const SignatureIndex& index = indexes[i];
    Column& column = columns_[columnOf[i]];
    const uint64_t bit = uint64_t{1} << i;
    for (uint32_t b = 0; b < column.depth; ++b) {
      if (b >= index.length) {  // past this key's end: any byte
        for (uint64_t& mask : column.mask[b]) mask |= bit;
        continue;
      }
      for (const auto& [raw, entry] : index.entries) column.mask[b][static_cast<uint8_t>(raw[b])] |= bit;
    }
    if (index.length < kDepth) continue;
    column.longKeys |= bit;
    for (const auto& [raw, entry] : index.entries)
      column.prefixes.emplace_back(KeyPrefix(reinterpret_cast<const uint8_t*>(raw.data())), bit);
  }
  for (Column& column : columns_) {
    std::sort(column.prefixes.begin(), column.prefixes.end());
    // One row per start, holding every index that has it.
    std::vector<std::pair<uint32_t, uint64_t>> merged;
    for (const auto& [prefix, bits] : column.prefixes) {
      if (!merged.empty() && merged.back().first == prefix) merged.back().second |= bits;
      else merged.emplace_back(prefix, bits);
    }
    column.prefixes = std::move(merged);
  }
}

uint64_t KeyFilter::Column::Prefixed(const uint8_t* key) const {
  const uint32_t prefix = KeyPrefix(key);
  auto it = std::lower_bound(prefixes.begin(), prefixes.end(), std::pair<uint32_t, uint64_t>{prefix, 0});
  return it != prefixes.end() && it->first == prefix ? it->second : 0;
}

bool CarveScanner::WaitWhilePaused() {
  while (Paused.load() && Running.load()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  return Running.load() != 0;
}

FoundNode* CarveScanner::AddFound(uint64_t sector, const SignatureRecord& record, uint64_t size, bool exact,
                                  const std::string& extension) {
  const uint32_t sectorSize = disk_.SectorSize();
  const uint64_t total = disk_.TotalSectors();
  if (!size) {
    exact = false;
    size = record.MaxSize();
  }
  if (!size) size = record.DefaultSize();
  if (!size) size = kFallbackSize;
  if (sector + size / sectorSize > total) {
    size = (total - sector) * sectorSize;
    exact = false;
  }
  FoundNode* node = tree_.AddFile(Latin1ToUtf8(record.Category()), Latin1ToUtf8(extension), sector, size, exact);
  FoundCount.store(tree_.FileCount());
  return node;
}

bool CarveScanner::PutFragmentsBack(FoundNode* node, uint64_t sector, uint32_t typeId, const Find& find) {
  const uint64_t sectorSize = disk_.SectorSize();
  std::vector<carving::fragments::Fragment> pieces =
      carving::fragments::PutBack(disk_, sector * sectorSize, typeId, find, Running);
  if (pieces.empty()) return false;
  node->size = 0;
  for (const auto& piece : pieces) {
    node->fragments.emplace_back(piece.offset, piece.length);
    node->size += piece.length;
  }
  node->exact = true;
  // Not an open find: the next find does not cut it short.
  return true;
}

void CarveScanner::CutOpenFinds(uint64_t sector) {
  const uint64_t sectorSize = disk_.SectorSize();
  for (const OpenFind& open : open_) {
    if (sector <= open.sector) continue;
    const uint64_t room = (sector - open.sector) * sectorSize;
    if (open.node && open.node->size > room) {
      open.node->size = room;
      open.node->exact = false;
    }
  }
  open_.clear();
}

// The MP3 finder's sector-start check: frame sync, "ID3" or "RIFF".
static bool Mp3Head(const uint8_t* bytes) {
  const uint16_t head = zr::be16(bytes);
  return head >= 0xFFE0 || head == 0x4944 || head == 0x5249;
}

CarveScanner::Probe CarveScanner::ProbeSector(uint64_t sector, const uint8_t* bytes, uint64_t candidates) {
  bool mp3RuleUsed = false, mp3Checked = false, retried = false;
  size_t i = 0;
  while (i < indexes_.size() && Running.load(std::memory_order_relaxed)) {
    const SignatureIndex& index = indexes_[i];
    std::string_view key(reinterpret_cast<const char*>(bytes + index.offset), index.length);
    // Frame-synced MP3 has no fixed signature: every sector is first looked
    // at as if it began with "ID", and the MP3 finder's sector-start check
    // decides.
    const SignatureIndex::Entry* entry;
    if (index.mp3Rule && !mp3RuleUsed) {
      entry = index.mp3Entry;  // the lookup of the key "4944"
      mp3RuleUsed = true;
    } else if (i < 64 && !(candidates >> i & 1)) {
      entry = nullptr;
    } else {
      entry = index.Find(key);
    }
    if (!entry) {
      ++i;
      continue;
    }
    const uint32_t typeId = entry->record.TypeId();
    // The MP3 sector-start check comes first: every sector reaches the MP3
    // entry through the forced key, and most fail here without a copy.
    const bool mp3Candidate = typeId == kFinderMp3 && Mp3Head(bytes);
    const SignatureRecord& record = entry->record;
    Find& find = scratch_;
    find = Find{};
    find.extension = record.Extension();
    bool accept = false;
    if (typeId == kFinderMp3 && !mp3Candidate) {
      accept = false;
    } else if (typeId == kFinderNone) {
      accept = false;
    } else {
      FinderInput input(disk_, sector);
      FinderContext context{input, Running, lists_};
      if (typeId == kFinderMp3) {
        mp3Checked = true;
        accept = RunFinder(typeId, context, record, find);
      } else if (typeId == kFinderPdf) {
        // A PDF whose end was not found is still a PDF, at the default size.
        RunFinder(typeId, context, record, find);
        accept = true;
      } else if (IsFinderId(typeId)) {
        accept = RunFinder(typeId, context, record, find);
      } else {
        // No finder: a size the record itself carries, else the default.
        if (record.SizeExact() && record.FoundSize()) find.Measured(record.FoundSize());
        else find.Estimate(record.FoundSize());
        accept = true;
      }
    }
    if (accept) {
      if (sink_) sink_->FileFound(tree_.FileCount() + 1);
      CutOpenFinds(sector);
      FoundNode* node = AddFound(sector, record, find.size, find.exact, find.extension);
      // A find that broke part-way may go on further along the disk.
      if (PutFragmentsBack(node, sector, typeId, find)) return {};
      if (find.Claims()) {
        const uint32_t sectorSize = disk_.SectorSize();
        return {sector + (find.size + sectorSize - 1) / sectorSize};
      }
      open_.push_back({node, sector});
      return {};
    }
    if (!entry->aliases.empty()) {
      CutOpenFinds(sector);
      for (const std::string& alias : entry->aliases) open_.push_back({AddFound(sector, record, 0, false, alias), sector});
      return {};
    }
    if (!entry->mp3Extension) {
      ++i;
    } else if (!mp3Checked && !retried) {
      // The forced "ID" key brought us here: look the real bytes up in the
      // same index. Once only, so a record that keeps failing cannot loop.
      retried = true;
    } else {
      ++i;
    }
  }
  return {};
}

int CarveScanner::Scan(std::list<SignatureRecord> selected) {
  tree_.Clear();
  lists_ = {};
  open_.clear();
  disconnected_ = false;
  FoundCount.store(0);
  const uint64_t total = disk_.TotalSectors();
  const uint32_t sectorSize = disk_.SectorSize();
  Total.store(total);
  Position.store(0);
  try {
    indexes_ = BuildIndexes(selected, sectorSize);
    selected.clear();
    filter_ = KeyFilter(indexes_);
    // A sector the filter dismisses is passed over without a probe when
    // the probe could not find anything either: every index is filtered (64
    // at most), and the MP3 rule's refusals have no side effects (no
    // aliases, only the retry with the real bytes).
    mp3Indexed_ = false;
    quickDismiss_ = indexes_.size() <= 64;
    for (const SignatureIndex& index : indexes_) {
      if (!index.mp3Rule) continue;
      mp3Indexed_ = true;
      const SignatureIndex::Entry* entry = index.mp3Entry;
      quickDismiss_ = quickDismiss_ && entry->record.TypeId() == kFinderMp3 && entry->aliases.empty() &&
                      entry->mp3Extension;
    }
    disk_.AdviseSequential();
    ScanReader reader(disk_, kBlockSectors, kBlocksPerStretch);
    uint64_t blockStart = 0;
    while (blockStart < total && WaitWhilePaused()) {
      Position.store(blockStart);
      if (sink_) sink_->ScanPosition(blockStart, total);
      const uint8_t* block = reader.Block(blockStart);
      uint64_t nextBlock = blockStart + kBlockSectors;
      uint32_t d = 0;
      while (d < kBlockSectors && Running.load(std::memory_order_relaxed)) {
        const uint64_t sector = blockStart + d;
        if (sector >= total) break;
        const uint8_t* bytes = block + uint64_t{d} * sectorSize;
        const uint64_t candidates = filter_.Candidates(bytes);
        // Most sectors: no index may hold them, and the MP3 rule's forced
        // lookup ends in the finder's head check with nothing else to do.
        if (candidates == 0 && quickDismiss_ && (!mp3Indexed_ || !Mp3Head(bytes))) {
          ++d;
          continue;
        }
        const Probe probe = ProbeSector(sector, bytes, candidates);
        if (probe.skipTo == 0) {
          ++d;
        } else if (probe.skipTo < blockStart + kBlockSectors) {
          d = static_cast<uint32_t>(probe.skipTo - blockStart);
        } else {
          nextBlock = probe.skipTo;
          break;
        }
      }
      blockStart = nextBlock;
    }
    if (Running.load()) Position.store(total);
  } catch (const DiskDisconnected&) {
    disconnected_ = true;
    if (sink_) sink_->Message(kDisconnectedText, "Error");
  } catch (const std::bad_alloc&) {
    // Memory exhausted while growing the tree: keep what was found.
  }
  indexes_.clear();
  filter_ = {};
  lists_ = {};
  open_.clear();
  if (disconnected_) return 0;
  return Running.load() ? 1 : 0;
}

}  // namespace zz
