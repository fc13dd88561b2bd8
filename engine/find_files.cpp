/*
 * Finds the next entry of a stored tree that fits a name pattern and optional size and date
 * filters, one hit per call. FindNextMatch walks depth first from the start folder. It keeps no
 * position between calls: each call walks again from the start, and criteria.reported holds back
 * what earlier calls already dealt with, so the caller must pass the same criteria object to move
 * on.
 */
#include "engine/find_files.h"

#include <climits>
#include <ctime>
#include <memory>

#include "engine/node_store.h"
#include "engine/tree_reader.h"

// Only the last "*" is ever retried, so no recursion is needed. With "*ab" and "aab", the star
// first covers nothing and "b" fails at the second "a"; the star then takes one character and "ab"
// fits the rest.
bool WildcardMatch(std::string_view pattern, std::string_view name, bool foldCase) {
  auto same = [foldCase](char a, char b) {
    if (foldCase) return (static_cast<unsigned char>(a) | 0x20) == (static_cast<unsigned char>(b) | 0x20);
    return a == b;
  };
  size_t p = 0;
  size_t n = 0;
  size_t star = std::string_view::npos;  // position of the last "*" met
  size_t resume = 0;                     // name position that "*" covers up to
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = n;
    } else if (p < pattern.size() && (pattern[p] == '?' || same(pattern[p], name[n]))) {
      ++p;
      ++n;
    } else if (star != std::string_view::npos) {
      // Let the last "*" swallow one more character and try again behind it.
      p = star + 1;
      n = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

// Year from bit 9, month from bit 5, day below: 15 March 2024 gives 44 * 512 + 3 * 32 + 15 =
// 22639.
uint16_t DosDate(int year, int month, int day) {
  return static_cast<uint16_t>(((year - 1980) << 9) | (month << 5) | day);
}

// Same layout as DosDate, in UTC, but signed and wider, so years before 1980 sort below it: 1
// January 1970 gives -5087. A time gmtime_r cannot convert goes to the matching extreme.
int32_t NodeTimeDateKey(int64_t seconds) {
  const std::time_t when = static_cast<std::time_t>(seconds);
  std::tm utc{};
  if (!gmtime_r(&when, &utc)) return seconds < 0 ? INT32_MIN : INT32_MAX;
  return (utc.tm_year + 1900 - 1980) * 512 + (utc.tm_mon + 1) * 32 + utc.tm_mday;
}

uint64_t SizeLimitBytes(uint64_t number, uint8_t unit) {
  const int shift = unit == find_files::kGB ? 30 : unit == find_files::kMB ? 20 : 10;
  // Saturates instead of letting the shift drop high bits.
  if (number > (UINT64_MAX >> shift)) return UINT64_MAX;
  return number << shift;
}

int SizeEditLength(uint8_t unit) { return unit == find_files::kGB ? 5 : unit == find_files::kMB ? 8 : 11; }

bool SearchAllowed(const std::string& pattern, bool sizeFilterOn, uint64_t sizeLimit) {
  // Without wholeName an empty pattern would become "**" and match every name.
  if (pattern.empty()) return false;
  return !sizeFilterOn || (sizeLimit >= 1 && sizeLimit <= find_files::kMaxSizeLimit);
}

// Limits are inclusive, and both filters must pass when both are on.
bool PassesFilters(const FindCriteria& criteria, const CFileNode& node) {
  if (criteria.sizeFilterOn) {
    const bool pass = criteria.sizeMode == find_files::kAtMost ? node.size <= criteria.sizeLimit
                                                               : node.size >= criteria.sizeLimit;
    if (!pass) return false;
  }
  if (criteria.dateFilterOn) {
    const int64_t time =
        criteria.dateKind == find_files::kCreation ? node.times.creation.seconds : node.times.modification.seconds;
    const int32_t key = NodeTimeDateKey(time);
    if (key < criteria.dateFrom || key > criteria.dateTo) return false;
  }
  return true;
}

std::string NarrowName(const std::u16string& name) { return NameForLinux(name); }

namespace {
constexpr uint64_t kMarker = UINT64_MAX;  // between the children of different folders
}

FindResult FindNextMatch(TreeReader& tree, FindCriteria& criteria, const std::atomic<uint32_t>& running,
                         const std::function<void(uint64_t)>& progress) {
  FindResult result;
  std::unique_ptr<CFileNode> start = tree.GetfileInfo(criteria.startIndex);
  std::vector<uint64_t> pending;
  // A file's child block reads as 0, the top-level block: only folders have children.
  if (start && start->IsFolder()) {
    std::vector<uint64_t> children;
    tree.ReadChildIndices(start->firstChildBlock, children);
    // Pushed last to first, so entries are met in listing order.
    pending.assign(children.rbegin(), children.rend());
  }
  if (pending.empty()) {
    result.outcome = FindResult::kEmptyStart;
    return result;
  }
  std::vector<uint64_t> path;  // folders entered below the start folder
  // Folder ids entered during this call; a folder met twice, or a loop back to the start, is not
  // descended again.
  std::unordered_set<uint64_t> entered{start->id};
  uint64_t foldersSearched = 0;
  std::vector<uint64_t> children;

  const std::string pattern = criteria.wholeName ? criteria.pattern : "*" + criteria.pattern + "*";
  while (!pending.empty()) {
    if (running.load() != 1) {
      result.outcome = FindResult::kStopped;
      return result;
    }
    const uint64_t index = pending.back();
    pending.pop_back();
    if (index == kMarker) {
      // Done with a folder's children: back to the folder above it.
      if (!path.empty()) path.pop_back();
      continue;
    }
    std::unique_ptr<CFileNode> node = tree.GetfileInfo(index);
    if (!node) continue;  // unreadable entries are skipped
    // The order matters: a matching name is recorded before the filters run, so one they reject is
    // not tested again by later calls. A folder returned as a hit is descended on the next call,
    // when the failed insert lets it fall through.
    if (WildcardMatch(pattern, NarrowName(node->name), criteria.foldCase) &&
        criteria.reported.insert(index).second && PassesFilters(criteria, *node)) {
      criteria.highlighted = index;
      result.outcome = FindResult::kHit;
      result.hitIndex = index;
      result.folderIndex = path.empty() ? criteria.startIndex : path.back();
      return result;
    }
    if (node->IsFolder() && entered.insert(node->id).second) {
      ++foldersSearched;
      if (progress) progress(foldersSearched);
      if (tree.HasChildren(index)) {
        children.clear();
        tree.ReadChildIndices(node->firstChildBlock, children);
        // The marker lies beneath the children, so it surfaces once they and their subtrees are
        // done, keeping path.back() the folder of the entry in hand.
        pending.push_back(kMarker);
        path.push_back(index);
        pending.insert(pending.end(), children.rbegin(), children.rend());
      }
    }
  }
  criteria.highlighted = find_files::kNoHighlight;
  // Forgetting the hits lets the next call start over; a stopped search keeps them.
  criteria.reported.clear();
  result.outcome = FindResult::kNotFound;
  return result;
}
