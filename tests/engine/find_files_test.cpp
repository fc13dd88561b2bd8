/*
 * Checks the file search from its parts up: the wildcard match, the size and date filters, the
 * limits on starting a search, and the walk that returns one hit per call. The walk runs over a
 * tree built in memory, where a parent must be added before its children. Its progress lives in
 * the criteria, which hold the entries already reported and the highlighted one, so repeated calls
 * on the same criteria continue one search.
 */
#include "engine/find_files.h"

#include <gtest/gtest.h>

#include "tests/engine/memory_tree.h"

namespace {

using zr::test::MemoryTree;

TEST(WildcardMatch, Table) {
  struct Case {
    const char* pattern;
    const char* name;
    bool foldCase;
    bool match;
  } cases[] = {
      {"*.jpg", "PHOTO.JPG", true, true},
      {"*.jpg", "PHOTO.JPG", false, false},
      {"*.jpg", "photo.jpg", false, true},
      {"a*b*c", "axxbyyc", false, true},
      {"a*b*c", "abc", false, true},
      {"a*b*c", "abcx", false, false},
      {"abc*", "abc", false, true},
      {"abc**", "abc", false, true},
      {"abc*d", "abc", false, false},
      {"?", "", false, false},
      {"?", "x", false, true},
      {"a?c", "abc", false, true},
      {"a?c", "ac", false, false},
      {"*", "", false, true},
      {"*", "anything", false, true},
      {"*a", "banana", false, true},   // backtracks past earlier a's
      {"*ana", "banana", false, true},
      {"*x*", "banana", false, false},
      {"ab", "abc", false, false},
      {"abc", "ab", false, false},
      // OR-ing 0x20 folds more than letters: "@" and "`" compare equal.
      {"@", "`", true, true},
      {"@", "`", false, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(WildcardMatch(c.pattern, c.name, c.foldCase), c.match)
        << c.pattern << " vs " << c.name << " fold " << c.foldCase;
}

// One node and one set of criteria serve the whole test, so each step relies on what the earlier
// ones left set; the size limit stays at 1024 throughout.
TEST(FindFilters, SizeBoundsAndDates) {
  CFileNode node;
  FindCriteria criteria;
  criteria.sizeFilterOn = true;
  criteria.sizeLimit = SizeLimitBytes(1, find_files::kKB);
  ASSERT_EQ(criteria.sizeLimit, 1024u);
  struct Case {
    uint8_t mode;
    uint64_t size;
    bool pass;
  } sizes[] = {{find_files::kAtLeast, 1023, false},
               {find_files::kAtLeast, 1024, true},
               {find_files::kAtMost, 1024, true},
               {find_files::kAtMost, 1025, false}};
  // Both bounds include the limit itself: 1024 passes as at least and as at most.
  for (const Case& c : sizes) {
    criteria.sizeMode = c.mode;
    node.size = c.size;
    EXPECT_EQ(PassesFilters(criteria, node), c.pass) << int(c.mode) << " " << c.size;
  }

  // Both filters on: the entry must pass both. 1,000,000,000 s is 2001-09-09 UTC.
  criteria.sizeMode = find_files::kAtLeast;
  // 4096 is above the limit, so the date alone decides the next checks.
  node.size = 4096;
  criteria.dateFilterOn = true;
  criteria.dateKind = find_files::kLastAccess;
  // The same day at both ends is a valid range and takes in that day.
  criteria.dateFrom = DosDate(2001, 9, 9);
  criteria.dateTo = DosDate(2001, 9, 9);
  // Creation comes first, then modification. kLastAccess is checked against the modification time.
  node.times = {{0, 0}, {1000000000, 0}};
  EXPECT_TRUE(PassesFilters(criteria, node));
  criteria.dateKind = find_files::kCreation;  // 1970 lies before any DOS date
  EXPECT_FALSE(PassesFilters(criteria, node));
  criteria.dateKind = find_files::kLastAccess;
  // The range now starts one day after the node's time.
  criteria.dateFrom = DosDate(2001, 9, 10);
  criteria.dateTo = DosDate(2030, 1, 1);
  EXPECT_FALSE(PassesFilters(criteria, node));
  // Past 32-bit seconds: 2040-01-01 is 2040, not 1903.
  node.times.modification = {2208988800, 0};
  criteria.dateFrom = DosDate(2040, 1, 1);
  criteria.dateTo = DosDate(2040, 1, 1);
  EXPECT_TRUE(PassesFilters(criteria, node));
  node.times.modification = {1000000000, 0};
  node.size = 1000;
  criteria.dateFrom = DosDate(2001, 1, 1);
  criteria.dateTo = DosDate(2030, 1, 1);
  EXPECT_FALSE(PassesFilters(criteria, node)) << "size fails though the date passes";
}

// An empty pattern is refused, and so is a size limit of zero, but only while the size filter is
// on.
TEST(FindFilters, SearchNowLimits) {
  EXPECT_FALSE(SearchAllowed("", false, 0));
  EXPECT_TRUE(SearchAllowed("*", false, 0));
  EXPECT_FALSE(SearchAllowed("*", true, SizeLimitBytes(0, find_files::kKB)));
  EXPECT_TRUE(SearchAllowed("*", true, SizeLimitBytes(16384, find_files::kGB)));  // exactly 16 TiB
  EXPECT_FALSE(SearchAllowed("*", true, SizeLimitBytes(16385, find_files::kGB)));
  // The product is about 1.07e20, beyond the 1.8e19 that 64 bits hold, so a plain multiplication
  // would wrap and could land under the limit.
  EXPECT_FALSE(SearchAllowed("*", true, SizeLimitBytes(99999999999ull, find_files::kGB)));  // overflow
  // The lengths are the digits of 16 TiB in each unit: 17179869184 KB has 11, 16777216 MB has 8
  // and 16384 GB has 5.
  EXPECT_EQ(SizeEditLength(find_files::kKB), 11);
  EXPECT_EQ(SizeEditLength(find_files::kMB), 8);
  EXPECT_EQ(SizeEditLength(find_files::kGB), 5);
}

struct Search {
  MemoryTree tree;
  FindCriteria criteria;
  std::atomic<uint32_t> running{1};
  FindResult Next() { return FindNextMatch(tree, criteria, running); }
};

TEST(FindNextMatch, ReportsEachHitOnceThenStartsOver) {
  Search s;
  const uint64_t root = s.tree.AddFolder(0, "Root");
  const uint64_t a = s.tree.AddFile(root, "a.jpg");
  const uint64_t sub = s.tree.AddFolder(root, "sub");
  const uint64_t b = s.tree.AddFile(sub, "b.JPG");
  s.tree.AddFile(sub, "b.txt");
  const uint64_t c = s.tree.AddFile(root, "c.jpg");  // after the subfolder at the same level
  s.criteria.pattern = "*.jpg";

  // Hits come in listing order, with sub searched where it stands, so b precedes c.
  for (uint64_t expected : {a, b, c}) {
    FindResult r = s.Next();
    ASSERT_EQ(r.outcome, FindResult::kHit);
    EXPECT_EQ(r.hitIndex, expected);
    EXPECT_EQ(s.criteria.highlighted, expected);
    EXPECT_EQ(r.folderIndex, expected == b ? sub : root);
  }
  // The call that finds nothing more also clears the highlight and the reported set, which is why
  // the next one returns a again.
  EXPECT_EQ(s.Next().outcome, FindResult::kNotFound);
  EXPECT_EQ(s.criteria.highlighted, find_files::kNoHighlight);
  EXPECT_TRUE(s.criteria.reported.empty());
  EXPECT_EQ(s.Next().hitIndex, a);
}

// The folder shared can be reached from left, from right and from itself. Without a record of
// folders already visited the walk would never leave it.
TEST(FindNextMatch, FolderReachedTwiceIsSearchedOnce) {
  Search s;
  const uint64_t root = s.tree.AddFolder(0, "Root");
  const uint64_t left = s.tree.AddFolder(root, "left");
  const uint64_t right = s.tree.AddFolder(root, "right");
  const uint64_t shared = s.tree.AddFolder(left, "shared");
  s.tree.Link(right, shared);
  s.tree.Link(shared, shared);  // a damaged tree: the folder lists itself
  s.tree.AddFile(shared, "x.dat");
  s.criteria.pattern = "*.dat";
  uint64_t folders = 0;
  FindResult r = FindNextMatch(s.tree, s.criteria, s.running, [&](uint64_t n) { folders = n; });
  ASSERT_EQ(r.outcome, FindResult::kHit);
  EXPECT_EQ(r.folderIndex, shared);
  EXPECT_EQ(s.Next().outcome, FindResult::kNotFound);
  (void)folders;
  folders = 0;
  // A pattern that fits no name forces a walk of the whole tree, so the last count passed to the
  // callback is the total.
  s.criteria.pattern = "nothing";
  FindNextMatch(s.tree, s.criteria, s.running, [&](uint64_t n) { folders = n; });
  EXPECT_EQ(folders, 4u);  // Root, left, shared, right
}

TEST(FindNextMatch, FiltersUnreadableEntriesStopAndEmptyStart) {
  Search s;
  const uint64_t root = s.tree.AddFolder(0, "Root");
  const uint64_t small = s.tree.AddFile(root, "small.bin", 10);
  const uint64_t big = s.tree.AddFile(root, "big.bin", 5000);
  s.criteria.pattern = "*.bin";
  s.criteria.sizeFilterOn = true;
  // The size mode is left at its default, which acts as a lower bound: 10 bytes fail and 5000
  // pass.
  s.criteria.sizeLimit = 1024;
  EXPECT_EQ(s.Next().hitIndex, big);
  EXPECT_TRUE(s.criteria.reported.count(small)) << "name matches are remembered even when filtered out";

  // Cleared so that big is not passed over as already reported; it must be missed because its
  // record cannot be read, while small still fails on size.
  s.criteria.reported.clear();
  s.tree.unreadable[big] = true;
  EXPECT_EQ(s.Next().outcome, FindResult::kNotFound);

  // Zero in the running flag ends the search with its own outcome, distinct from finding nothing.
  s.running = 0;
  EXPECT_EQ(s.Next().outcome, FindResult::kStopped);

  // The flag is raised again first, or the stop could hide the outcome of the empty start.
  s.running = 1;
  s.criteria.startIndex = small;  // a file: no children
  EXPECT_EQ(s.Next().outcome, FindResult::kEmptyStart);
}

}  // namespace
