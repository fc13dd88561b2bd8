/*
 * Formats an entry's size, contents and date as text, splits its flag word into checkbox values
 * and totals a folder tree. The text functions keep no state between calls. CountFolder takes
 * folders from a queue, has the TreeReader count each one's children into the caller's totals and
 * reports those after each folder, so a display can follow a long count.
 */
#include "engine/properties.h"

#include <cinttypes>
#include <cstdio>
#include <ctime>
#include <deque>
#include <memory>
#include <unordered_set>

#include "engine/node_store.h"
#include "engine/tree_reader.h"

std::string PropertiesSizeText(uint64_t size, bool counting) {
  const char* unit = "KB";
  double scaled = static_cast<double>(size) / 1024.0;
  // The limits sit one below the unit: 1048576 bytes gives 1.000 MB, 1048575 still gives 1023.999
  // KB.
  if (size > 0x3FFFFFFF) {
    unit = "GB";
    scaled = static_cast<double>(size) / 1073741824.0;
  } else if (size > 0xFFFFF) {
    unit = "MB";
    scaled = static_cast<double>(size) / 1048576.0;
  }
  char text[96];
  std::snprintf(text, sizeof text, counting ? "(%-7.3f %s)%-" PRIu64 " bytes" : "(%-7.3f %s) %-" PRIu64 " bytes",
                scaled, unit, size);
  return text;
}

std::string ContainsText(uint64_t files, uint64_t folders) {
  char text[64];
  std::snprintf(text, sizeof text, "%" PRIu64 " Files, %" PRIu64 " Folders", files, folders);
  return text;
}

std::string PropertiesDateText(int64_t seconds) {
  if (seconds == 0) return "N\\A";
  static const char* const kWeekdays[] = {"Sunday", "Monday", "Tuesday", "Wednesday",
                                          "Thursday", "Friday", "Saturday"};
  static const char* const kMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                                        "July",    "August",   "September", "October", "November", "December"};
  const std::time_t when = static_cast<std::time_t>(seconds);
  std::tm utc{};
  // Fails when the year does not fit tm_year; the zeroed utc would otherwise print as "Sunday,
  // January 00, 1900".
  if (!gmtime_r(&when, &utc)) return "N\\A";
  char text[64];
  std::snprintf(text, sizeof text, "%s, %s %02d, %d", kWeekdays[utc.tm_wday], kMonths[utc.tm_mon], utc.tm_mday,
                utc.tm_year + 1900);
  return text;
}

AttributeBoxes AttributesOf(uint16_t flags) {
  return AttributeBoxes{
      .readOnly = (flags & 0x0001) != 0,
      .hidden = (flags & 0x0002) != 0,
      .system = (flags & 0x0004) != 0,
      .deleted = (flags & 0x0004) == 0,
      .archive = (flags & 0x0020) != 0,
      .compressed = (flags & 0x0800) != 0,
  };
}

bool CountFolder(TreeReader& tree, const CFileNode& folder, FolderTotals& totals, const std::atomic<bool>& keepGoing,
                 const std::function<void(const FolderTotals&)>& progress) {
  struct Pending {
    uint64_t id;
    uint32_t childBlock;
  };
  std::deque<Pending> chain{{folder.id, folder.firstChildBlock}};
  std::unordered_set<uint64_t> counted;
  while (!chain.empty()) {
    // Tested between folders only, so a stop waits for the current folder and leaves partial
    // totals with the caller.
    if (!keepGoing.load()) return false;
    const Pending current = chain.front();
    chain.pop_front();
    // Ends the walk when damaged folders contain each other, and keeps a folder's contents from
    // being collected twice.
    if (!counted.insert(current.id).second) continue;
    CFileNode* children =
        tree.CollectChildren(current.childBlock, totals.bytes, totals.files, totals.folders, false);
    for (CFileNode* child = children; child; child = child->next) {
      if (child->IsFolder()) chain.push_back({child->id, child->firstChildBlock});
    }
    // The queue holds copies of the ids and blocks, so no child node is needed after this.
    DeleteNodeChain(children);
    if (progress) progress(totals);
  }
  return true;
}
