// The whole-disk scan: reads the disk in blocks of 63 sectors, looks up the
// bytes at each sector's signature positions in the signature indexes, has
// the type's size finder measure each candidate and files the finds in the
// found-data tree.
#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "zediziz/engine/carve_disk.h"
#include "zediziz/engine/carve_sink.h"
#include "zediziz/engine/record_finders.h"
#include "zediziz/engine/found_tree.h"
#include "zediziz/engine/signature_record.h"

namespace zz {

// "4944" for the bytes 49 44: two lower-case hex digits per byte.
std::string HexKey(std::span<const uint8_t> bytes);

// All selected records whose signature has one length and stands at one offset.
struct SignatureIndex {
  struct Entry {
    std::string hexKey;
    SignatureRecord record;
    std::vector<std::string> aliases;  // extensions of later records with the same bytes
    bool mp3Extension = false;         // Extension is "mp3" (any case): the fallback retries
  };
  uint8_t length = 0;
  uint16_t offset = 0;
  // Keyed by the raw signature bytes, which sort exactly as their hex keys do.
  std::map<std::string, Entry, std::less<>> entries;
  bool firstBytes[256] = {};  // cheap rejection before the map lookup
  bool mp3Rule = false;       // length 2, offset 0, holding "ID" (4944)
  const Entry* mp3Entry = nullptr;  // the entry the MP3 rule's forced key finds

  const Entry* Find(std::string_view key) const {
    if (key.empty() || !firstBytes[static_cast<uint8_t>(key[0])]) return nullptr;
    auto it = entries.find(key);
    return it == entries.end() ? nullptr : &it->second;
  }
};

// Which indexes may hold a sector's key, told from the key's first four
// bytes at each signature offset, so that most sectors, zeros included, are
// dismissed with a few loads instead of a lookup in every index. Each byte
// is first checked on its own; where that lets a sector through, indexes
// with keys of four bytes or more are confirmed on the four bytes together.
// A superset: the lookup in the index still decides.
class KeyFilter {
 public:
  KeyFilter() = default;
  explicit KeyFilter(const std::vector<SignatureIndex>& indexes);
  // Bit i set: index i may hold the key at its offset. Indexes past the
  // 64th are never filtered out (their bits are not in the mask).
  uint64_t Candidates(const uint8_t* sector) const {
    uint64_t candidates = 0;
    for (const Column& column : columns_) {
      const uint8_t* key = sector + column.offset;
      uint64_t mask = column.mask[0][key[0]];
      for (uint32_t i = 1; i < column.depth && mask; ++i) mask &= column.mask[i][key[i]];
      if (mask & column.longKeys) mask = (mask & ~column.longKeys) | (mask & column.Prefixed(key));
      candidates |= mask;
    }
    return candidates;
  }

 private:
  static constexpr uint32_t kDepth = 4;
  struct Column {
    uint16_t offset = 0;
    uint32_t depth = 0;     // bytes checked: up to four, no more than the longest key here has
    uint64_t longKeys = 0;  // indexes here whose keys have four bytes or more
    uint64_t mask[kDepth][256] = {};
    // The four-byte starts of those keys, sorted, with the indexes holding them.
    std::vector<std::pair<uint32_t, uint64_t>> prefixes;
    uint64_t Prefixed(const uint8_t* key) const;
  };
  std::vector<Column> columns_;
};

// Builds the indexes from the selected list, in the order the pairs first
// occur. Records whose signature is empty or reaches more than one sector
// past its sector's end are left out (refused) and counted in refused.
std::vector<SignatureIndex> BuildIndexes(const std::list<SignatureRecord>& selected, uint32_t sectorSize,
                                         uint32_t* refused = nullptr);

class CarveScanner {
 public:
  CarveScanner(CarveDisk& disk, FoundTree& tree, CarveSink* sink = nullptr) : disk_(disk), tree_(tree), sink_(sink) {}

  // 1 while work may go on; cleared by whoever wants the scan to stop.
  std::atomic<uint32_t> Running{1};
  // Set while the user pauses: the worker waits at its next check.
  std::atomic<bool> Paused{false};
  // Progress, readable from any thread while the scan runs.
  std::atomic<uint64_t> Position{0};
  std::atomic<uint64_t> Total{0};
  std::atomic<uint32_t> FoundCount{0};

  // Scans the whole disk for the selected records. Returns 1 when it ran to
  // the end, 0 when it was stopped or the disk went away (Disconnected()).
  int Scan(std::list<SignatureRecord> selected);
  bool Disconnected() const { return disconnected_; }

 private:
  struct Probe {
    uint64_t skipTo = 0;  // non-zero: the next sector to examine
  };
  // candidates: the key filter's answer for the sector.
  Probe ProbeSector(uint64_t sector, const uint8_t* bytes, uint64_t candidates);
  // size 0: the record's MaxSize, else its DefaultSize.
  FoundNode* AddFound(uint64_t sector, const SignatureRecord& record, uint64_t size, bool exact,
                      const std::string& extension);
  // A find of a format with a validator that did not hold: the fragment
  // search of carving/fragments/; true when it came back whole in pieces.
  bool PutFragmentsBack(FoundNode* node, uint64_t sector, uint32_t typeId, const Find& find);
  // Finds whose structure did not hold (broken, only a default size): the
  // next find that starts inside their span cuts them there.
  void CutOpenFinds(uint64_t sector);
  struct OpenFind {
    FoundNode* node;
    uint64_t sector;
  };
  std::vector<OpenFind> open_;
  bool WaitWhilePaused();

  CarveDisk& disk_;
  FoundTree& tree_;
  CarveSink* sink_;
  std::vector<SignatureIndex> indexes_;
  KeyFilter filter_;
  bool mp3Indexed_ = false;    // some index holds the MP3 rule
  bool quickDismiss_ = false;  // sectors the filter dismisses need no probe
  ScanLists lists_;
  Find scratch_;  // what the finder decided about the current candidate
  bool disconnected_ = false;
};

}  // namespace zz
