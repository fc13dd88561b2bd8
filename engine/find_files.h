// Finding entries of the scanned tree by name, size and date: the matching
// rules and the search walk behind "Find" and "Find Next". Plain functions so
// the rules can be checked without a window.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

class CFileNode;
class TreeReader;

// "*" any run (also none), "?" exactly one character, anything else itself.
// With foldCase both sides of every comparison get 0x20 OR-ed in, which makes
// ASCII letters compare without regard to case.
bool WildcardMatch(std::string_view pattern, std::string_view name, bool foldCase);

// Packed DOS date: day | month << 5 | (year - 1980) << 9.
uint16_t DosDate(int year, int month, int day);
// The UTC calendar date of a node time (signed seconds since 1970) packed
// like a DOS date. Years outside 1980..2107 fall below 0 or above 0xFFFF, so
// they still compare in date order against any DOS date.
int32_t NodeTimeDateKey(int64_t seconds);

namespace find_files {
inline constexpr uint64_t kNoHighlight = UINT64_MAX;
inline constexpr uint64_t kMaxSizeLimit = 4096ull << 32;  // 16 TiB
enum SizeMode : uint8_t { kAtLeast = 0, kAtMost = 1 };
enum SizeUnit : uint8_t { kKB = 0, kMB = 1, kGB = 2 };
enum DateKind : uint8_t { kLastAccess = 0, kCreation = 1 };
}  // namespace find_files

struct FindCriteria {
  uint64_t startIndex = 0;
  std::string pattern;
  bool foldCase = true;
  // The pattern (wildcards * and ?) matches the whole name; otherwise any
  // part of it ("entry_07" finds "entry_07.bin" and "old_entry_07").
  bool wholeName = true;
  bool sizeFilterOn = false;
  uint8_t sizeMode = find_files::kAtLeast;
  uint64_t sizeLimit = 0;
  bool dateFilterOn = false;
  uint8_t dateKind = find_files::kLastAccess;
  uint16_t dateFrom = 0;
  uint16_t dateTo = 0;
  std::unordered_set<uint64_t> reported;  // record indices reported since the last "not found"
  uint64_t highlighted = find_files::kNoHighlight;
};

// The size edit's number in bytes for a unit ("KB" x 2^10, "MB" 2^20, "GB" 2^30);
// a number that would overflow gives UINT64_MAX, which no limit check accepts.
uint64_t SizeLimitBytes(uint64_t number, uint8_t unit);
// Characters the size edit accepts for a unit: 11 for KB, 8 for MB, 5 for GB.
int SizeEditLength(uint8_t unit);
// "Search &Now" may be pressed: a pattern, and with the size filter a limit
// of 1 byte to 16 TiB.
bool SearchAllowed(const std::string& pattern, bool sizeFilterOn, uint64_t sizeLimit);

// Every filter that is on passes for the entry (the name is tested apart).
bool PassesFilters(const FindCriteria& criteria, const CFileNode& node);

// The name as the narrow text the pattern is compared with.
std::string NarrowName(const std::u16string& name);

struct FindResult {
  enum Outcome { kHit, kNotFound, kStopped, kEmptyStart } outcome = kNotFound;
  uint64_t hitIndex = find_files::kNoHighlight;
  uint64_t folderIndex = 0;  // record index of the folder that holds the hit
};

// One search from criteria.startIndex, reporting the first matching entry that
// is not in criteria.reported yet. Updates reported and highlighted as the
// find feature does: a hit sets the highlight; "not found" clears both.
// progress gets the number of folders searched so far; running is polled
// before every entry.
FindResult FindNextMatch(TreeReader& tree, FindCriteria& criteria, const std::atomic<uint32_t>& running,
                         const std::function<void(uint64_t foldersSearched)>& progress = {});
