// The scan engine's rules: indexes and aliases, the MP3 rule, skipping after
// exact finds, sizes, the disk end, stop and a disk that goes away.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "engine/byte_order.h"
#include "tests/zediziz/carve_test_util.h"

namespace zz::test {
namespace {

std::vector<const FoundNode*> AllFiles(const FoundTree& tree) {
  std::vector<const FoundNode*> out, stack{tree.Root()};
  while (!stack.empty()) {
    const FoundNode* n = stack.back();
    stack.pop_back();
    if (!n->folder) out.push_back(n);
    for (const FoundNode* c = n->firstChild; c; c = c->next) stack.push_back(c);
  }
  std::sort(out.begin(), out.end(), [](auto a, auto b) {
    if (a->extents[0] != b->extents[0]) return a->extents[0] < b->extents[0];
    return FoundTree::PathOf(a) < FoundTree::PathOf(b);
  });
  return out;
}

std::string Listing(const FoundTree& tree) {
  std::string out;
  for (const FoundNode* f : AllFiles(tree)) out += FoundTree::PathOf(f) + ":" + std::to_string(f->size) + " ";
  return out;
}

// A PNG of the given total size: IHDR, one IDAT filling, IEND.
std::vector<uint8_t> Png(uint32_t size) {
  std::vector<uint8_t> p(size, 0);
  const uint8_t head[] = {0x89, 'P', 'N', 'G', 13, 10, 26, 10, 0, 0, 0, 13, 'I', 'H', 'D', 'R',
                          0, 0, 0, 1, 0, 0, 0, 1, 8, 2, 0, 0, 0};
  std::memcpy(p.data(), head, sizeof head);
  const uint32_t idat = size - 33 - 12 - 12;
  zr::put_be32(p.data() + 33, idat);
  std::memcpy(p.data() + 37, "IDAT", 4);
  std::memcpy(p.data() + 33 + 12 + idat + 4, "IEND", 4);
  return p;
}

const std::string kPngSignature("\x89PNG", 4);

TEST(Scan, HexKeysAndIndexes) {
  EXPECT_EQ(HexKey(std::vector<uint8_t>{0x49, 0x44}), "4944");
  EXPECT_EQ(HexKey(std::vector<uint8_t>{0x0A, 0x0B}), "0a0b");
  std::list<SignatureRecord> selected = {Record("mp3", "ID", kFinderMp3), Record("bmp", "BM", kFinderBmp),
                                         Record("png", kPngSignature, kFinderPng),
                                         Record("apng", kPngSignature, kFinderPng), Record("x", "", 1),
                                         Record("far", "ab", 1, 1023)};
  uint32_t refused = 0;
  auto indexes = BuildIndexes(selected, 512, &refused);
  EXPECT_EQ(refused, 2u);  // the empty signature and the one beyond the next sector
  ASSERT_EQ(indexes.size(), 2u);
  EXPECT_TRUE(indexes[0].mp3Rule);
  EXPECT_EQ(indexes[0].entries.size(), 2u);
  const auto* png = indexes[1].Find(kPngSignature);
  ASSERT_NE(png, nullptr);
  EXPECT_EQ(png->hexKey, "89504e47");
  EXPECT_EQ(png->record.Extension(), "png");
  EXPECT_EQ(png->aliases, std::vector<std::string>{"apng"});
}

// "BM" is first looked at as "ID" (the MP3 rule), fails the MP3 sector-start
// check, and is then found with its real bytes.
TEST(Scan, BmpFoundThroughTheMp3Rule) {
  MemoryDisk image(10);
  std::memcpy(image.At(2), "BM", 2);
  zr::put_le32(image.At(2, 2), 700);
  zr::put_le32(image.At(2, 10), 54);
  zr::put_le32(image.At(2, 14), 40);
  std::memcpy(image.At(5), "BM", 2);  // random bytes after "BM": refused
  zr::put_le32(image.At(5, 2), 0x12345678);
  zr::put_le32(image.At(5, 14), 0x9abc);
  auto disk = image.Open();
  FoundTree tree;
  CarveScanner scanner(*disk, tree);
  ASSERT_EQ(scanner.Scan({Record("mp3", "ID", kFinderMp3, 0, "Audio"), Record("bmp", "BM", kFinderBmp)}), 1);
  EXPECT_EQ(Listing(tree), "Raw Data/Pictures/bmp/2.bmp:700 ");
}

// Exact finds are jumped over: a signature inside the file is not probed,
// one right after it is, within the block and across the block's end.
TEST(Scan, SkipsPastExactFinds) {
  MemoryDisk image(300);
  image.Put(0, Png(3 * 512 + 100));  // sectors 0..3
  std::memcpy(image.At(2), "BM", 2);  // inside the PNG: never probed
  std::memcpy(image.At(4), "BM", 2);  // right after it
  zr::put_le32(image.At(4, 2), 512);
  zr::put_le32(image.At(4, 10), 54);
  zr::put_le32(image.At(4, 14), 40);
  image.Put(10, Png(100 * 512));      // sectors 10..109, past the first block
  std::memcpy(image.At(70), "BM", 2);  // inside
  image.Put(110, Png(1000));          // the next block starts exactly here
  auto disk = image.Open();
  FoundTree tree;
  CarveScanner scanner(*disk, tree);
  ASSERT_EQ(scanner.Scan({Record("bmp", "BM", kFinderBmp), Record("png", kPngSignature, kFinderPng)}), 1);
  EXPECT_EQ(Listing(tree),
            "Raw Data/Pictures/png/0.png:1636 Raw Data/Pictures/bmp/4.bmp:512 "
            "Raw Data/Pictures/png/10.png:51200 Raw Data/Pictures/png/110.png:1000 ");
}

TEST(Scan, SizeRulesAndTheDiskEnd) {
  MemoryDisk image(100);
  for (uint64_t s : {1, 20, 30, 60, 98}) std::memcpy(image.At(s), "QQ", 2);
  std::memcpy(image.At(1, 2), "1", 1);
  std::memcpy(image.At(20, 2), "2", 1);
  std::memcpy(image.At(30, 2), "3", 1);
  std::memcpy(image.At(60, 2), "1", 1);
  std::memcpy(image.At(98, 2), "4", 1);
  auto disk = image.Open();
  FoundTree tree;
  CarveScanner scanner(*disk, tree);
  SignatureRecord withDefault = Record("a", "QQ1", 1, 0, "Other", 5000);
  SignatureRecord withMax = Record("b", "QQ2", 1, 0, "Other", 5000);
  withMax.SetMaxSize(1024);  // the page's default "1" "KB"
  SignatureRecord withFound = Record("c", "QQ3", 1, 0, "Other", 5000);
  withFound.SetFoundSize(777);
  withFound.SetMaxSize(1024);
  SignatureRecord bare = Record("d", "QQ4", 1, 0, "Other", 0);
  ASSERT_EQ(scanner.Scan({withDefault, withMax, withFound, bare}), 1);
  // FoundSize, else MaxSize, else DefaultSize, else 2 MiB; cut at the disk end.
  EXPECT_EQ(Listing(tree),
            "Raw Data/Other/a/1.a:5000 Raw Data/Other/b/20.b:1024 Raw Data/Other/c/30.c:777 "
            "Raw Data/Other/a/60.a:5000 Raw Data/Other/d/98.d:1024 ");
}

// A find whose size no structure confirmed hides nothing: the next find
// that starts inside its span cuts it there.
TEST(Scan, UnconfirmedFindsAreCutAtTheNextFind) {
  MemoryDisk image(100);
  for (uint64_t s : {1, 2, 3, 4, 98}) std::memcpy(image.At(s), "QQ", 2);
  std::memcpy(image.At(1, 2), "1", 1);
  std::memcpy(image.At(2, 2), "2", 1);
  std::memcpy(image.At(3, 2), "3", 1);
  std::memcpy(image.At(4, 2), "4", 1);
  std::memcpy(image.At(98, 2), "1", 1);
  auto disk = image.Open();
  FoundTree tree;
  CarveScanner scanner(*disk, tree);
  SignatureRecord withDefault = Record("a", "QQ1", 1, 0, "Other", 5000);
  SignatureRecord withMax = Record("b", "QQ2", 1, 0, "Other", 5000);
  withMax.SetMaxSize(1024);  // the page's default "1" "KB"
  SignatureRecord withFound = Record("c", "QQ3", 1, 0, "Other", 5000);
  withFound.SetFoundSize(777);
  withFound.SetMaxSize(1024);
  SignatureRecord bare = Record("d", "QQ4", 1, 0, "Other", 0);
  ASSERT_EQ(scanner.Scan({withDefault, withMax, withFound, bare}), 1);
  // Each cut at the next; the last one (2 MiB) at the find at 98, that one at the disk end.
  EXPECT_EQ(Listing(tree),
            "Raw Data/Other/a/1.a:512 Raw Data/Other/b/2.b:512 Raw Data/Other/c/3.c:512 "
            "Raw Data/Other/d/4.d:48128 Raw Data/Other/a/98.a:1024 ");
}

// Same bytes under two records and a finder that refuses: one file per
// later record (its alias extension), none for the first.
TEST(Scan, FallbackToAliases) {
  MemoryDisk image(10);
  std::memcpy(image.At(1), "\x89PNG", 4);  // no valid IHDR: the PNG finder refuses
  auto disk = image.Open();
  FoundTree tree;
  CarveScanner scanner(*disk, tree);
  auto selected = CommitSelection(
      {Record("apng", kPngSignature, 0, 0, "Pictures", 3000), Record("mng", kPngSignature, 0, 0, "Pictures", 3000),
       Record("png", kPngSignature, kFinderPng)},
      0);
  ASSERT_EQ(scanner.Scan(selected), 1);
  // The copies carry the first record's sizes (none: 2 MiB, cut at the disk end).
  EXPECT_EQ(Listing(tree), "Raw Data/Pictures/apng/1.apng:4608 Raw Data/Pictures/mng/1.mng:4608 ");
}

// The tree's shape: newest first at every level; names from the catalogue
// cannot become paths.
TEST(FoundTreeShape, NewestFirstAndSafeNames) {
  FoundTree tree;
  tree.AddFile("Pictures", "jpg", 10, 100, true);
  tree.AddFile("Pictures", "jpg", 20, 100, true);
  tree.AddFile("../up", "a/b", 30, 5, false);
  const FoundNode* raw = tree.Root()->firstChild;
  EXPECT_EQ(raw->name, "Raw Data");
  EXPECT_EQ(raw->firstChild->name, ".._up");       // newest category first
  EXPECT_EQ(raw->firstChild->next->name, "Pictures");
  EXPECT_EQ(raw->firstChild->firstChild->name, "a_b");
  EXPECT_EQ(raw->firstChild->next->firstChild->firstChild->name, "20.jpg");
  EXPECT_EQ(SafeComponent("x/.."), "x_..");
  FoundTotals t = tree.Totals();
  EXPECT_EQ(t.files, 3u);
  EXPECT_EQ(t.folders, 6u);
  EXPECT_EQ(t.bytes, 205u);
  FoundTree::SetChecked(raw->firstChild->next->firstChild->firstChild, true);
  t = tree.Totals();
  EXPECT_EQ(t.selectedFiles, 1u);
  EXPECT_EQ(t.selectedBytes, 100u);
  EXPECT_EQ(t.selectedFolders, 4u);  // root, Raw Data, Pictures, jpg
  FoundTree::SetChecked(raw->firstChild->next->firstChild->firstChild, false);
  EXPECT_EQ(tree.Totals().selectedFolders, 0u);
}

class StopAtFirstFind : public CarveSink {
 public:
  explicit StopAtFirstFind(std::atomic<uint32_t>* run) : run_(run) {}
  void FileFound(uint32_t) override { run_->store(0); }
  void Message(const std::string& text, const std::string&) override { messages += text; }
  std::atomic<uint32_t>* run_;
  std::string messages;
};

TEST(Scan, StopKeepsWhatWasFound) {
  MemoryDisk image(400);
  image.Put(5, Png(600));
  image.Put(300, Png(600));
  auto disk = image.Open();
  FoundTree tree;
  StopAtFirstFind sink(nullptr);
  CarveScanner stopping(*disk, tree, &sink);
  sink.run_ = &stopping.Running;
  EXPECT_EQ(stopping.Scan({Record("png", kPngSignature, kFinderPng)}), 0);
  EXPECT_EQ(Listing(tree), "Raw Data/Pictures/png/5.png:600 ");
}

TEST(Scan, DisconnectedDiskEndsTheScanWithItsFinds) {
  MemoryDisk image(8000);
  image.Put(5, Png(600));
  image.Put(7000, Png(600));
  auto inner = std::make_unique<zr::MemoryDevice>(image.bytes);
  auto faulty = std::make_unique<zr::FaultInjectingDevice>(std::move(inner));
  faulty->FailSector(6000, 21);  // device not ready
  CarveDisk disk(std::move(faulty));
  FoundTree tree;
  std::atomic<uint32_t> unused{1};
  StopAtFirstFind sink(&unused);
  CarveScanner scanner(disk, tree, &sink);
  EXPECT_EQ(scanner.Scan({Record("png", kPngSignature, kFinderPng)}), 0);
  EXPECT_TRUE(scanner.Disconnected());
  EXPECT_EQ(sink.messages, kDisconnectedText);
  EXPECT_EQ(Listing(tree), "Raw Data/Pictures/png/5.png:600 ");
}

// Finds just before the place where the disk goes away are kept, even when
// the read that met the failure began before them.
TEST(Scan, FindsBeforeADisconnectInTheSameReadAreKept) {
  MemoryDisk image(3000);
  image.Put(1050, Png(600));
  image.Put(2500, Png(600));
  auto faulty = std::make_unique<zr::FaultInjectingDevice>(std::make_unique<zr::MemoryDevice>(image.bytes));
  faulty->FailSector(1200, 55);  // device does not exist
  CarveDisk disk(std::move(faulty));
  FoundTree tree;
  CarveScanner scanner(disk, tree);
  EXPECT_EQ(scanner.Scan({Record("png", kPngSignature, kFinderPng)}), 0);
  EXPECT_TRUE(scanner.Disconnected());
  EXPECT_EQ(Listing(tree), "Raw Data/Pictures/png/1050.png:600 ");
}

// The key filter dismisses sectors before any lookup: every index must
// still see its key, whatever its length (shorter and longer than the four
// bytes the filter reads, several lengths at one offset), at any offset,
// past the 64th index (which the filter's mask cannot hold), and on sectors
// that also pass the MP3 rule's sector-start check.
TEST(Scan, EveryIndexSeesItsKeyWhateverTheFilter) {
  MemoryDisk image(200);
  std::list<SignatureRecord> selected = {Record("mp3", "ID", kFinderMp3)};
  for (uint16_t i = 0; i < 70; ++i) {
    const std::string signature =
        std::string{'Q', static_cast<char>('0' + i % 10), static_cast<char>('a' + i / 10), 'x', 'y'}.substr(0, 2 + i % 4);
    const uint16_t offset = static_cast<uint16_t>(i / 2 * 7);  // two lengths at each offset
    std::string extension = "t";
    extension += std::to_string(i);
    selected.push_back(Record(extension, signature, 1, offset));
    if (i % 3 == 0) image.At(10 + i)[0] = 0xFF;  // a frame-sync head the MP3 finder then refuses
    std::memcpy(image.At(10 + i, offset), signature.data(), signature.size());
  }
  auto disk = image.Open();
  FoundTree tree;
  CarveScanner scanner(*disk, tree);
  ASSERT_EQ(scanner.Scan(std::move(selected)), 1);
  const std::vector<const FoundNode*> files = AllFiles(tree);
  ASSERT_EQ(files.size(), 70u);
  for (uint64_t i = 0; i < 70; ++i) {
    EXPECT_EQ(files[i]->extents[0], 10 + i);
    EXPECT_EQ(files[i]->parent->name, std::string("t").append(std::to_string(i)));
  }
}

// Jumps over exact finds that end far ahead, beyond the stretch in memory,
// or in the last block of a stretch.
TEST(Scan, SkipsFarAheadOfTheStretch) {
  MemoryDisk image(9000);
  image.Put(100, Png(5000 * 512));   // sectors 100..5099
  image.Put(3000, Png(600));         // inside: never probed
  image.Put(5100, Png(900 * 512));   // ends near the end of a stretch
  image.Put(6000, Png(2990 * 512));  // to the disk end but for ten sectors
  image.Put(8990, Png(600));
  auto disk = image.Open();
  FoundTree tree;
  CarveScanner scanner(*disk, tree);
  ASSERT_EQ(scanner.Scan({Record("png", kPngSignature, kFinderPng)}), 1);
  EXPECT_EQ(Listing(tree),
            "Raw Data/Pictures/png/100.png:2560000 Raw Data/Pictures/png/5100.png:460800 "
            "Raw Data/Pictures/png/6000.png:1530880 Raw Data/Pictures/png/8990.png:600 ");
}

TEST(Scan, OtherReadErrorsLeaveZeros) {
  MemoryDisk image(8000);
  image.Put(5, Png(600));
  image.Put(7000, Png(600));
  image.Put(70, Png(600));  // the next block: read on its own, found
  auto faulty = std::make_unique<zr::FaultInjectingDevice>(std::make_unique<zr::MemoryDevice>(image.bytes));
  faulty->FailSector(5, 1117);  // unreadable: its block reads as zeros
  CarveDisk disk(std::move(faulty));
  FoundTree tree;
  CarveScanner scanner(disk, tree);
  EXPECT_EQ(scanner.Scan({Record("png", kPngSignature, kFinderPng)}), 1);
  EXPECT_EQ(Listing(tree), "Raw Data/Pictures/png/70.png:600 Raw Data/Pictures/png/7000.png:600 ");
}

TEST(Catalogue, RecordsSelectionAndTheDeliveredFile) {
  std::vector<uint8_t> bytes;
  SignatureRecord a = Record("a", "AA", 1), b = Record("b", "BB", 1), c = Record("c", "CC", 1);
  b.SetSelected(false);
  c.SetU32(SignatureRecord::kMoreFollows, 0);
  for (const auto* r : {&a, &b, &c, &a}) bytes.insert(bytes.end(), r->bytes, r->bytes + kSignatureRecordSize);
  auto catalogue = ParseCatalogue(bytes);
  ASSERT_EQ(catalogue.size(), 3u);  // reading stops after the record with MoreFollows 0
  uint32_t count = 0;
  auto selected = CommitSelection(catalogue, MaxSizeField(4ull << 30), &count);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(selected.front().Extension(), "c");  // reverse catalogue order
  EXPECT_EQ(selected.front().MaxSize(), 0xFFFFFFFFu);

  std::list<SignatureRecord> delivered;
  ASSERT_TRUE(LoadCatalogue(ZR_CATALOGUE, delivered));
  std::set<uint32_t> finders;
  for (const auto& r : delivered) {
    if (IsFinderId(r.TypeId())) finders.insert(r.TypeId());
    EXPECT_FALSE(r.Category().empty()) << r.TypeName();
  }
  // 4 (a trusted length plus 2048) stays for catalogues that name it; RIFF
  // files are measured exactly by 301 now.
  for (uint32_t id : {15, 18, 61, 62, 63, 68, 110, 142, 161, 167, 185, 203, 207, 208, 235, 300, 301, 302, 303, 304,
                      305, 306, 307, 308, 309, 310, 311})
    EXPECT_TRUE(finders.count(id)) << "no catalogue type uses finder " << id;
  EXPECT_EQ(delivered.back().MoreFollows(), 0u);
  std::list<SignatureRecord> missing;
  EXPECT_FALSE(LoadCatalogue("/nonexistent/Signature", missing));
}

}  // namespace
}  // namespace zz::test
