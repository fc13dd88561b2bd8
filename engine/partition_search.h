// The search for volumes that the partition table no longer lists: the texts
// and checks around it. The searches themselves are CDiskController's
// FindPartitions (quick) and SearchSectorRange (thorough).
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "engine/process_log.h"

class CDiskController;

namespace zr {

inline constexpr uint64_t kCylinderSectors = 16065;  // 255 heads x 63 sectors
inline constexpr uint64_t kTrackSectors = 63;
inline constexpr uint64_t kQuickScanSectors = 4096;    // probed one by one
inline constexpr uint64_t kQuickScanAlignmentBytes = 1 << 20;  // where today's tools start volumes
// What the quick scan may spend on probing 1 MiB boundaries.
inline constexpr std::chrono::milliseconds kQuickScanExtraBudget{4000};
inline constexpr uint32_t kSearchRequestSectors = 4096;  // thorough scan read size
inline constexpr uint64_t kSingleSectorTail = 128;      // read one by one at the end

// Rounds to the nearest multiple of a cylinder (halves round up).
uint64_t RoundToCylinder(uint64_t sector);

// What the search is asked to do (the request handed to the worker).
struct SearchRequest {
  uint64_t first = 0;
  uint64_t last = 0;
  int tag = 0;  // passed back with every message
  bool thorough = false;
};

// The worker's body: runs the chosen search, reports its end with
// SearchEnded (1 finished, 0 stopped), clears Running and returns the result.
int RunPartitionSearch(CDiskController& disk, const SearchRequest& request);

// "Sectors Range %I64u to %I64u": logged when a search starts, under
// "Searching Logical Volumes".
inline constexpr char kSearchStartedText[] = "Searching Logical Volumes";
std::string SectorsRangeText(uint64_t first, uint64_t last);

// What the found-volumes window shows and logs when the search has ended.
struct SearchEndReport {
  ProcessLogEntry log;
  std::string message;  // shown in a box captioned kSearchEndCaption
};
inline constexpr char kSearchEndCaption[] = "Information";
SearchEndReport SearchEndedReport(bool thorough, int result, bool listEmpty);

// The checks of the sector-range window, made while the user types. `end`
// is exclusive: the search covers start .. end - 1.
struct SectorRangeCheck {
  bool valid = false;
  std::string error;     // the designed text when invalid
  std::string sizeText;  // "%I64u bytes", "%0.2f KB", "%0.2f MB" or "%0.2f GB" when valid
};
SectorRangeCheck CheckSectorRange(uint64_t start, uint64_t end, uint64_t totalSectors, uint32_t bytesPerSector);

}  // namespace zr
