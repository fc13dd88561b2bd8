// The texts and totals of the properties sheet of one entry: size, contents,
// dates and attribute boxes, and the count of everything below a folder.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

class CFileNode;
class TreeReader;

// "(%-7.3f KB) %-u bytes" below 1 MiB, MB below 1 GiB, else GB; while a folder
// is still being counted the blank before the byte count is left out.
std::string PropertiesSizeText(uint64_t size, bool counting = false);
// "%llu Files, %llu Folders".
std::string ContainsText(uint64_t files, uint64_t folders);
// "%A, %B %d, %Y" of the UTC date of a node time; "N\A" for 0.
std::string PropertiesDateText(int64_t seconds);

// The six attribute boxes, in the order the sheet shows them.
struct AttributeBoxes {
  bool readOnly, hidden, system, deleted, archive, compressed;
};
AttributeBoxes AttributesOf(uint16_t flags);

struct FolderTotals {
  uint64_t bytes = 0;
  uint64_t files = 0;
  uint64_t folders = 0;
};

// Counts everything below a folder, folder by folder, while keepGoing stays
// set; a folder id met twice is counted once. After each folder, progress
// gets the running totals. Returns false when stopped.
bool CountFolder(TreeReader& tree, const CFileNode& folder, FolderTotals& totals,
                 const std::atomic<bool>& keepGoing,
                 const std::function<void(const FolderTotals&)>& progress = {});
