/*
 * Checks the texts for sizes, dates and counts, the attribute boxes, and the folder totals against
 * fixed values. The totals come from a small tree in memory in which one folder has two parents.
 */
#include "engine/properties.h"

#include <gtest/gtest.h>

#include "tests/engine/memory_tree.h"

namespace {

TEST(PropertiesTexts, SizesAtTheUnitBounds) {
  EXPECT_EQ(PropertiesSizeText(5000000000ull), "(4.657   GB) 5000000000 bytes");
  // 1048575 / 1024 is 1023.999, still KB; one byte more moves to MB.
  EXPECT_EQ(PropertiesSizeText(1048575), "(1023.999 KB) 1048575 bytes");
  EXPECT_EQ(PropertiesSizeText(1048576), "(1.000   MB) 1048576 bytes");
  // One byte short of 1 GB. The unit is chosen from the byte count before rounding, so the text
  // reads 1024.000 MB.
  EXPECT_EQ(PropertiesSizeText(0x3FFFFFFF), "(1024.000 MB) 1073741823 bytes");
  EXPECT_EQ(PropertiesSizeText(0), "(0.000   KB) 0 bytes");
  // The flag drops the space before the byte count.
  EXPECT_EQ(PropertiesSizeText(1048576, true), "(1.000   MB)1048576 bytes");
  EXPECT_EQ(ContainsText(12, 3), "12 Files, 3 Folders");
  EXPECT_EQ(PropertiesDateText(0), "N\\A");
  EXPECT_EQ(PropertiesDateText(1000000000), "Sunday, September 09, 2001");
  // Beyond 2147483647, the largest signed 32-bit value, so the time must be carried in more bits.
  EXPECT_EQ(PropertiesDateText(2208988800), "Sunday, January 01, 2040");
  EXPECT_EQ(PropertiesDateText(-31536000), "Wednesday, January 01, 1969");
}

TEST(PropertiesTexts, AttributeBoxes) {
  AttributeBoxes deleted = AttributesOf(NodeFlags::kFolder);
  EXPECT_TRUE(deleted.deleted);
  EXPECT_TRUE(deleted.hidden);  // bit 0x0002 doubles as the folder bit
  EXPECT_FALSE(deleted.system);
  AttributeBoxes live = AttributesOf(0x0001 | 0x0004 | 0x0020 | 0x0800);
  EXPECT_TRUE(live.readOnly && live.system && live.archive && live.compressed);
  EXPECT_FALSE(live.deleted || live.hidden);
}

TEST(CountFolder, TotalsOfAKnownTree) {
  zr::test::MemoryTree tree;
  const uint64_t root = tree.AddFolder(0, "Root");
  tree.AddFile(root, "a", 100);
  tree.AddFile(root, "b", 200);
  const uint64_t sub = tree.AddFolder(root, "sub");
  tree.AddFile(sub, "c", 1000);
  const uint64_t deeper = tree.AddFolder(sub, "deeper");
  tree.AddFile(deeper, "d", 4000);
  tree.Link(root, deeper);  // reached a second time from Root

  std::unique_ptr<CFileNode> node = tree.GetfileInfo(root);
  FolderTotals totals;
  std::atomic<bool> keepGoing{true};
  int ticks = 0;
  EXPECT_TRUE(CountFolder(tree, *node, totals, keepGoing, [&](const FolderTotals&) { ++ticks; }));
  // 100 + 200 + 1000 + 4000: the file in deeper is added once despite the two links.
  EXPECT_EQ(totals.bytes, 5300u);
  EXPECT_EQ(totals.files, 4u);
  // deeper is listed under two parents: counted in each listing, entered once.
  EXPECT_EQ(totals.folders, 3u);
  // Matches the three folders entered: Root, sub and deeper.
  EXPECT_EQ(ticks, 3);

  // With the flag already down, the count returns false before adding any file.
  keepGoing = false;
  FolderTotals stopped;
  EXPECT_FALSE(CountFolder(tree, *node, stopped, keepGoing));
  EXPECT_EQ(stopped.files, 0u);
}

}  // namespace
