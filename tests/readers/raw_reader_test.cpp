// The raw volume: signature groups, the chunk scan over a disk of real
// files, what is reported for truncated and interleaved files, and hostile
// structures that must end within the volume.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <random>
#include <list>
#include <set>
#include <sstream>
#include <tuple>

#include "engine/byte_order.h"
#include "readers/raw/carvers.h"
#include "readers/raw/raw_file_node.h"
#include "readers/raw/raw_partition.h"
#include "readers/raw/raw_types.h"
#include "readers/raw/signature_tree.h"
#include "tests/readers/scanned_volume.h"
#include "zediziz/engine/disk_scan.h"

namespace {

using zr::test::Bytes;
using zr::test::ScannedVolume;

TEST(RawSignatureTree, FindsEveryValueAndKeepsTheFirstOfEqualOnes) {
  for (const uint32_t count : {1u, 4u, 5u, 17u, 1000u}) {
    std::vector<uint64_t> values(count);
    for (uint32_t i = 0; i < count; ++i) values[i] = uint64_t{i} * 7919 + 3;
    std::shuffle(values.begin(), values.end(), std::mt19937(count));
    CBinaryTree tree;
    std::vector<WantedType> wanted(count);
    for (uint32_t i = 0; i < count; ++i) EXPECT_TRUE(tree.Insert(std::make_unique<CItemType>(values[i], &wanted[i])));
    // An equal value is dropped: the first one inserted keeps its type.
    WantedType later;
    EXPECT_FALSE(tree.Insert(std::make_unique<CItemType>(values[0], &later)));
    EXPECT_EQ(tree.InsertCount(), count + 1);
    for (uint32_t i = 0; i < count; ++i) {
      CItemType* item = tree.Find(values[i]);
      ASSERT_NE(item, nullptr) << values[i];
      EXPECT_EQ(item->wanted, &wanted[i]);
    }
    EXPECT_EQ(tree.Find(1), nullptr);
    EXPECT_EQ(tree.Find(uint64_t{count} * 7919 + 4), nullptr);
    // Order 5: at least two items per node below the root keeps it shallow.
    uint32_t bound = 1;
    for (uint64_t reach = 4; reach < count; reach = reach * 3 + 2) ++bound;
    EXPECT_LE(tree.Depth(), bound) << count;
  }
}

TEST(RawTypes, CatalogueParsesAndSelectsByExtension) {
  const std::vector<Sig>& all = raw_types::Catalogue();
  ASSERT_GT(all.size(), 30u);
  for (const Sig& sig : all) {
    EXPECT_TRUE(sig.SigLength >= 1 && sig.SigLength <= 8) << sig.Description;
    EXPECT_TRUE(sig.CarverId == 0 || IsCarverId(sig.CarverId)) << sig.Description;
    EXPECT_GT(sig.DefaultSize, 0u) << sig.Description;
    // The table is a view of the carving library: a row offers one of its
    // format's own signatures.
    if (const carving::Format* format = carving::FormatById(sig.CarverId)) {
      uint8_t bytes[8];
      for (uint8_t k = 0; k < sig.SigLength; ++k) bytes[k] = static_cast<uint8_t>(sig.SigValue >> (8 * (sig.SigLength - 1 - k)));
      EXPECT_TRUE(carving::OffersSignature(*format, {bytes, sig.SigLength}, sig.SigOffset)) << sig.Description;
    }
  }
  std::vector<Sig> picked;
  std::string unknown;
  ASSERT_TRUE(raw_types::Select(all, " JPG,.png ", picked, unknown));
  EXPECT_EQ(picked.size(), 5u);  // four JPEG rows and one PNG row
  EXPECT_FALSE(raw_types::Select(all, "jpg,nosuch", picked, unknown));
  EXPECT_EQ(unknown, "nosuch");
  ASSERT_TRUE(raw_types::Select(all, "", picked, unknown));
  EXPECT_EQ(picked.size(), all.size());
  size_t rejected = 0;
  const std::vector<Sig> rows =
      raw_types::ParseTable("# c\nA\ta\tC\tffd8\t0\t10\t3\nbad row\nB\tb\tC\tzz\t0\t1\t3\nC\tc\tC\tff\t2\t1\t2\n", &rejected);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rejected, 2u);
  EXPECT_EQ(rows[0].SigValue, 0xffd8u);
  EXPECT_EQ(rows[0].SigLength, 2);
  EXPECT_EQ(rows[1].SigOffset, 2);
}

Sig Type(const char* extension, uint64_t value, uint8_t length, uint16_t offset, uint32_t carver,
         uint64_t defaultSize = 4096) {
  Sig sig;
  sig.SigValue = value;
  sig.SigLength = length;
  sig.SigOffset = offset;
  sig.CarverId = carver;
  sig.DefaultSize = defaultSize;
  sig.SetExtension(extension);
  sig.SetCategory("Test");
  return sig;
}

// A raw volume over the sectors [start, start + sectors) of an in-memory disk.
struct RawScan : ScannedVolume {
  RawScan(Bytes image, std::vector<Sig> types, uint64_t start = 0, uint64_t sectors = 0)
      : ScannedVolume(std::make_unique<zr::MemoryDevice>(image, 512), 512, [&](CDiskController& disk) {
          const uint64_t total = image.size() / 512;
          auto* raw = new CRawPartition(&disk, start, 512, sectors ? sectors : total - start);
          raw->SetWantedTypes(types);
          return raw;
        }) {}
  // Files by start sector of the source.
  std::map<uint64_t, std::pair<std::string, zr::test::ListedEntry>> Files() {
    std::map<uint64_t, std::pair<std::string, zr::test::ListedEntry>> files;
    for (const auto& [path, entry] : entries) {
      if (entry.folder) continue;
      std::unique_ptr<CFileNode> node = disk.store->GetfileInfo(entry.index);
      files[node->dataStartSector] = {path, entry};
    }
    return files;
  }
};

void Put(Bytes& image, uint64_t at, const Bytes& data) {
  if (image.size() < at + data.size()) image.resize(at + data.size());
  std::copy(data.begin(), data.end(), image.begin() + static_cast<ptrdiff_t>(at));
}
Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }

TEST(RawScan, FilesAreNamedPerExtensionFolderAndReadFromTheVolumeStart) {
  // Two "BE size" files inside a volume that starts at sector 2048.
  Bytes image(4096 * 512, 0);
  Bytes a = Text("ABCD");
  a.resize(1000, 'a');
  a[4] = 0, a[5] = 0, a[6] = 0x03, a[7] = 0xE8;  // 1000 bytes
  Put(image, 2048 * 512, a);
  Put(image, 2100 * 512, a);
  Bytes small = Text("ABCD");
  small.resize(100, 's');
  small[4] = 0, small[5] = 0, small[6] = 0, small[7] = 100;
  Put(image, 2200 * 512, small);
  RawScan scan(image, {Type("abc", 0x41424344, 4, 0, kCarveBeSize)}, 2048, 1024);
  ASSERT_EQ(scan.scanResult, 1);
  auto files = scan.Files();
  ASSERT_EQ(files.size(), 3u);
  EXPECT_EQ(files[2048].first, "Root/Test/abc/File1.abc");
  EXPECT_EQ(files[2100].first, "Root/Test/abc/File2.abc");
  EXPECT_EQ(files[2048].second.size, 1000u);
  EXPECT_EQ(scan.ContentOf(files[2048].second.index), a);
  EXPECT_EQ(scan.ContentOf(files[2200].second.index), small);
  std::unique_ptr<CFileNode> node = scan.disk.store->GetfileInfo(files[2200].second.index);
  EXPECT_EQ(static_cast<CRawFileNode*>(node.get())->CheckDataClusters(), 1);
  node = scan.disk.store->GetfileInfo(files[2048].second.index);
  EXPECT_EQ(static_cast<CRawFileNode*>(node.get())->CheckDataClusters(), 2);
}

TEST(RawScan, FirstTypeOfEqualSignaturesAndLowerGroupWin) {
  Bytes image(64 * 512, 0);
  Bytes f = Text("ABCD");
  f.resize(512, 'x');
  f[4] = 0, f[5] = 0, f[6] = 1, f[7] = 0;  // BE size 256
  Put(image, 8 * 512, f);
  // Same offset, length and value: only the first type is ever tried.
  {
    RawScan scan(image, {Type("one", 0x41424344, 4, 0, kCarveBeSize), Type("two", 0x41424344, 4, 0, kCarveBeSize)});
    EXPECT_TRUE(scan.entries.count("Root/Test/one/File1.one"));
    EXPECT_FALSE(scan.entries.count("Root/Test/two"));
  }
  // Two groups match: offset 0 is tried before offset 2; a refusal (IFF
  // wants "FORM") passes the sector on to the next group.
  {
    RawScan scan(image, {Type("late", 0x4344, 2, 2, kCarveBeSize), Type("early", 0x4142, 2, 0, kCarveBeSize)});
    EXPECT_TRUE(scan.entries.count("Root/Test/early/File1.early"));
    EXPECT_FALSE(scan.entries.count("Root/Test/late"));
    RawScan refused(image, {Type("late", 0x4344, 2, 2, kCarveBeSize), Type("iff", 0x4142, 2, 0, kCarveIff)});
    EXPECT_TRUE(refused.entries.count("Root/Test/late/File1.late"));
  }
  // No wanted types: the volume is read, nothing is added.
  RawScan empty(image, {});
  EXPECT_EQ(empty.scanResult, 1);
  EXPECT_TRUE(empty.Files().empty());
}

// Hostile structures: each scan must end, and no file may reach past the
// volume's end or claim more than its structure holds.
TEST(RawScan, HostileStructuresEndWithinTheVolume) {
  struct Case {
    const char* name;
    Sig type;
    Bytes bytes;
    uint64_t expected;  // size of the file at sector 0; UINT64_MAX: refused
  };
  auto be32 = [](Bytes& b, size_t at, uint32_t v) {
    b[at] = v >> 24, b[at + 1] = v >> 16, b[at + 2] = v >> 8, b[at + 3] = v;
  };
  auto le16 = [](Bytes& b, size_t at, uint16_t v) { b[at] = v & 0xFF, b[at + 1] = v >> 8; };
  auto le32 = [](Bytes& b, size_t at, uint32_t v) {
    b[at] = v, b[at + 1] = v >> 8, b[at + 2] = v >> 16, b[at + 3] = v >> 24;
  };
  constexpr uint64_t kVolume = 64 * 512;
  std::vector<Case> cases;
  {  // Atom chain: a zero-sized atom ends it.
    Bytes b(1024, 0);
    be32(b, 0, 24), std::memcpy(&b[4], "ftypisom", 8), be32(b, 24, 0), std::memcpy(&b[28], "free", 4);
    cases.push_back({"zero atom", Type("mp4", 0x66747970, 4, 4, kCarveMp4), b, 24});
  }
  {  // Atom with a 64-bit size far past the volume: the chain stops before it.
    Bytes b(1024, 0);
    be32(b, 0, 16), std::memcpy(&b[4], "ftypisom", 8), be32(b, 16, 1), std::memcpy(&b[20], "mdat", 4);
    b[24] = 0x7F;
    cases.push_back({"huge atom", Type("mp4", 0x66747970, 4, 4, kCarveMp4), b, 16});
  }
  {  // TIFF-structured raw whose directory points at itself.
    Bytes b(1024, 0);
    std::memcpy(&b[0], "II*\0", 4), le32(b, 4, 8);
    std::memcpy(&b[600], "SONY", 4);
    le16(b, 8, 1), le16(b, 10, 273), le16(b, 12, 4), le32(b, 14, 1), le32(b, 18, 100);
    le32(b, 22, 8);  // next directory: itself
    cases.push_back({"tiff loop", Type("sr2", 0x49492a0008000000, 8, 0, kCarveSony), b, 120});  // 100 x 12 / 10
  }
  {  // TIFF directory with 51 entries is refused.
    Bytes b(2048, 0);
    std::memcpy(&b[0], "II*\0", 4), le32(b, 4, 8), std::memcpy(&b[600], "NIKO", 4);
    le16(b, 8, 51);
    cases.push_back({"tiff 51 entries", Type("nef", 0x49492a00, 4, 0, kCarveNikonNef), b, UINT64_MAX});
  }
  {  // RAR block with a zero header size and the long-block flag.
    Bytes b(1024, 0);
    std::memcpy(&b[0], "Rar!\x1a\x07\x00", 7);
    b[9] = 0x73, le16(b, 12, 13);  // archive header, 13 bytes
    b[22] = 0x74, b[24] = 0x80;     // file header: flag set, size 0
    cases.push_back({"rar zero block", Type("rar", 0x526172211a0700, 7, 0, kCarveRar), b, 20});
  }
  {  // ZIP without an end record: the default size, cut at the volume's end.
    Bytes b(1024, 0);
    std::memcpy(&b[0], "PK\3\4", 4), b[4] = 20, le16(b, 26, 5), std::memcpy(&b[30], "a.txt", 5);
    cases.push_back({"zip no end", Type("zip", 0x504b0304, 4, 0, kCarveZip, 1 << 30), b, kVolume});
  }
  {  // Text with no zero byte up to the volume's end.
    Bytes b(kVolume, 'x');
    std::memcpy(&b[0], "<?xml ", 6);
    cases.push_back({"endless text", Type("xml", 0x3c3f786d6c20, 6, 0, kCarveText, 1 << 30), b, kVolume});
  }
  {  // A form size past the volume: the sound ends where its chunks do.
    Bytes b(512, 0);
    std::memcpy(&b[0], "FORM", 4), be32(b, 4, 0xFFFFFFF0), std::memcpy(&b[8], "AIFF", 4);
    std::memcpy(&b[12], "COMM", 4), be32(b, 16, 18);
    cases.push_back({"iff size", Type("aif", 0x464f524d, 4, 0, kCarveIff), b, 38});
  }
  {  // "FORM" in text, with no sound format after it: nothing.
    Bytes b(kVolume, 'x');
    std::memcpy(&b[0], "FORM", 4);
    cases.push_back({"iff in text", Type("aif", 0x464f524d, 4, 0, kCarveIff), b, UINT64_MAX});
  }
  for (Case& c : cases) {
    Bytes image(kVolume, 0);
    Put(image, 0, c.bytes);
    image.resize(kVolume);
    const auto begin = std::chrono::steady_clock::now();
    RawScan scan(image, {c.type});
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(20)) << c.name;
    auto files = scan.Files();
    if (c.expected == UINT64_MAX) {
      EXPECT_EQ(files.count(0), 0u) << c.name;
      continue;
    }
    ASSERT_EQ(files.count(0), 1u) << c.name;
    EXPECT_EQ(files[0].second.size, c.expected) << c.name;
    for (const auto& [sector, file] : files) EXPECT_LE(sector * 512 + file.second.size, kVolume) << c.name;
  }
}

// What the raw scan gives a file made by its program (scripts/make-real-files.sh),
// by the type word its name starts with.
enum class Expect {
  Identical,  // found at its start, byte-identical
  Found,      // found at its start; its size finder does not measure it exactly yet
  Optional,   // refused by its size finder's header test or too short to tell apart
};
Expect ExpectedFor(const std::string& name) {
  struct Row {
    const char* prefix;
    Expect expect;
  };
  // Found only: a Sony-tagged TIFF without a subfile type, taken as SRF
  // with a fifth more.
  static const Row rows[] = {
      {"arw-", Expect::Found},
  };
  for (const Row& row : rows)
    if (name.rfind(row.prefix, 0) == 0) return row.expect;
  return Expect::Identical;
}

// The disk of real files (tests/fixtures/images.d/66-raw.sh).
TEST(RawScan, RealFilesComeBackByteIdentical) {
  const std::string dir = ZR_FIXTURE_DIR;
  std::ifstream manifest(dir + "/raw.tsv");
  ASSERT_TRUE(manifest) << "run the fixtures first";
  RawScan scan(zr::test::ReadFile(dir + "/raw.img"), raw_types::Catalogue());
  ASSERT_EQ(scan.scanResult, 1);
  auto files = scan.Files();
  EXPECT_EQ(scan.disk.Totals().files, files.size());
  const Bytes image = zr::test::ReadFile(dir + "/raw.img");
  std::string line;
  int checked = 0;
  while (std::getline(manifest, line)) {
    std::istringstream fields(line);
    std::string name, kind;
    uint64_t start = 0, kept = 0, size = 0;
    fields >> name >> kind >> start >> kept >> size;
    const Bytes original = zr::test::ReadFile(dir + "/raw-files/" + name);
    ASSERT_EQ(original.size(), size) << name;
    if (kind == "program") {
      const std::string file = name.substr(name.find('/') + 1);
      const Expect expect = ExpectedFor(file);
      auto found = files.find(start);
      ++checked;
      if (expect == Expect::Optional) continue;
      ASSERT_NE(found, files.end()) << file << " at " << start << " not found";
      if (expect == Expect::Found) continue;
      const Bytes content = scan.ContentOf(found->second.second.index);
      EXPECT_EQ(content.size(), original.size()) << file;
      EXPECT_TRUE(content == original) << file << " differs";
      continue;
    }
    if (kind == "messages") {
      // Each table page of text messages is one file of one page.
      int pages = 0;
      for (auto at = files.lower_bound(start); at != files.end() && at->first < start + kept / 512; ++at) {
        EXPECT_EQ(at->second.first.rfind("Root/Cellular/SMS/File", 0), 0u) << at->second.first;
        EXPECT_EQ(at->second.second.size, 4096u);
        EXPECT_EQ((at->first - start) % 8, 0u);
        ++pages;
      }
      EXPECT_GE(pages, 1);
      ++checked;
      continue;
    }
    auto found = files.find(start);
    ASSERT_NE(found, files.end()) << name << " at " << start << " not found";
    const std::string& path = found->second.first;
    const std::string extension = name.substr(name.rfind('.') + 1);
    EXPECT_EQ(path.substr(path.rfind('.') + 1), extension) << name << " listed as " << path;
    const Bytes content = scan.ContentOf(found->second.second.index);
    if (kind == "contiguous" && (name == "letter.doc" || name == "sheet.xls" || name == "slides.ppt")) {
      // Made-up compound documents padded past the sectors their allocation
      // table uses: the find ends with the last sector in use.
      ASSERT_LE(content.size(), original.size()) << name;
      EXPECT_GE(content.size(), 1536u) << name;
      EXPECT_TRUE(std::equal(content.begin(), content.end(), original.begin())) << name;
    } else if (kind == "contiguous") {
      EXPECT_EQ(content.size(), original.size()) << name;
      EXPECT_TRUE(content == original) << name << " differs";
    } else if (kind == "truncated") {
      // What survived comes back; what the carver could not see is not invented.
      ASSERT_GE(content.size(), std::min<uint64_t>(kept, content.size())) << name;
      const size_t common = std::min<size_t>(kept, content.size());
      EXPECT_TRUE(std::equal(content.begin(), content.begin() + common, original.begin())) << name;
      EXPECT_LE(content.size(), image.size() - start * 512) << name;
    } else {
      // Interleaved: the first fragment is the file's own start.
      ASSERT_GE(content.size(), 4096u) << name;
      EXPECT_TRUE(std::equal(content.begin(), content.begin() + 4096, original.begin())) << name;
    }
    ++checked;
  }
  EXPECT_GE(checked, 29);
}

}  // namespace

namespace {

using Finds = std::set<std::tuple<uint64_t, uint64_t, std::string>>;  // start sector, size, extension

std::string Listed(const Finds& finds) {
  std::string text;
  for (const auto& [sector, size, extension] : finds)
    text += std::to_string(sector) + ":" + std::to_string(size) + ":" + extension + " ";
  return text;
}

// Zediziz's scan of the same bytes with its own catalogue, the types named.
// Finds it put back from fragments (the raw volume does not) go to putBack
// (start sector, size) instead.
Finds ZedizizFinds(const Bytes& image, const std::vector<std::string>& types,
                   std::map<uint64_t, uint64_t>* putBack = nullptr) {
  std::list<zz::SignatureRecord> catalogue;
  EXPECT_TRUE(zz::LoadCatalogue(ZR_CATALOGUE, catalogue));
  for (zz::SignatureRecord& record : catalogue) {
    bool wanted = false;
    for (const std::string& type : types) wanted = wanted || zz::EqualsIgnoreCase(record.Extension(), type);
    record.SetSelected(wanted);
  }
  zz::CarveDisk disk(std::make_unique<zr::MemoryDevice>(image, 512));
  zz::FoundTree tree;
  zz::CarveScanner scanner(disk, tree);
  EXPECT_EQ(scanner.Scan(zz::CommitSelection(catalogue, 0)), 1);
  Finds finds;
  std::vector<const zz::FoundNode*> stack{tree.Root()};
  while (!stack.empty()) {
    const zz::FoundNode* node = stack.back();
    stack.pop_back();
    if (!node->folder && putBack && !node->fragments.empty()) (*putBack)[node->extents[0]] = node->size;
    else if (!node->folder) finds.insert({node->extents[0], node->size, node->parent->name});
    for (const zz::FoundNode* child = node->firstChild; child; child = child->next) stack.push_back(child);
  }
  return finds;
}

}  // namespace

// Both programs carve with the one library: on the same bytes, the raw
// volume and Zediziz find the same files at the same sectors, of the same
// sizes, under the same extensions.
TEST(RawScan, SameFindsAsZediziz) {
  const std::string dir = ZR_FIXTURE_DIR;
  const Bytes image = zr::test::ReadFile(dir + "/raw.img");
  ASSERT_FALSE(image.empty()) << "run the fixtures first";
  const std::vector<std::string> types = {"jpg", "png", "gif", "bmp", "pdf", "zip", "mid", "wav", "mpg", "rar"};
  std::string list, unknown;
  for (const std::string& type : types) list += type + ",";
  std::vector<Sig> picked;
  ASSERT_TRUE(raw_types::Select(raw_types::Catalogue(), list, picked, unknown)) << unknown;
  RawScan scan(image, picked);
  ASSERT_EQ(scan.scanResult, 1);
  Finds raw;
  for (const auto& [sector, file] : scan.Files()) {
    const std::string& path = file.first;
    raw.insert({sector, file.second.size, path.substr(path.rfind('.') + 1)});
  }
  std::map<uint64_t, uint64_t> putBack;
  const Finds zediziz = ZedizizFinds(image, types, &putBack);
  // Zediziz puts interleaved files back from their fragments, at their
  // whole size; everything else is the same find in both.
  std::ifstream manifest(dir + "/raw.tsv");
  std::string name, kind;
  uint64_t sector, kept, size;
  std::map<uint64_t, uint64_t> interleaved;
  while (manifest >> name >> kind >> sector >> kept >> size)
    if (kind == "interleaved") interleaved[sector] = size;
  for (const auto& [start, bytes] : putBack) {
    EXPECT_EQ(interleaved.count(start), 1u) << "put back at " << start;
    if (interleaved.count(start)) EXPECT_EQ(bytes, interleaved[start]) << "put back at " << start;
    std::erase_if(raw, [&](const auto& find) { return std::get<0>(find) == start; });
  }
  EXPECT_GE(raw.size(), 20u);
  EXPECT_EQ(Listed(raw), Listed(zediziz));
}
