// The HFS+ reader on volumes written by xorriso (and byte-level rewrites of
// them: a fork continued in the extents-overflow tree, a journal with an
// older catalog leaf, damage), and its parsers on small buffers.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "engine/byte_order.h"
#include "engine/content_output.h"
#include "engine/copy_report.h"
#include "engine/disk_controller.h"
#include "engine/node_store.h"
#include "platform/sector_device.h"
#include "readers/hfs/hfs_controller.h"
#include "readers/hfs/hfs_file_node.h"
#include "readers/hfs/ondisk/btree.h"
#include "readers/hfs/ondisk/volume_header.h"

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

namespace {

const std::string kFixtures = ZR_FIXTURE_DIR;

Bytes ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  Bytes bytes(in ? static_cast<size_t>(in.tellg()) : 0);
  in.seekg(0);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return bytes;
}

struct Entry {
  uint64_t index = 0;
  uint64_t id = 0;
  bool folder = false;
  bool live = false;
  uint64_t size = 0;
  uint32_t modificationTime = 0;
  uint16_t flags = 0;
};

enum class Mode { Normal, Deep, Turbo };

// A volume image scanned into a node store in a private folder; entries
// keyed by their path under "Root/" as UTF-16, as stored.
class Scanned {
 public:
  explicit Scanned(Bytes image, Mode mode = Mode::Normal, uint32_t sectorSize = 512) {
    std::string pattern = ::testing::TempDir() + "/hfs-store-XXXXXX";
    if (!mkdtemp(pattern.data())) return;
    folder_ = pattern;
    disk.AttachDevice(std::make_unique<zr::MemoryDevice>(std::move(image)), u"memory", sectorSize);
    disk.Running = 1;
    Bytes sector(sectorSize);
    disk.ReadSectors(sector.data(), sectorSize, 0);
    disk.AddPartition(disk.ProbeVolume(sector, 0));
    disk.current = disk.head;
    if (!disk.current || disk.current->VolumeKind != volume_kind::kHfs) return;
    hfs = static_cast<CHFSController*>(disk.current);
    disk.storeFolder = folder_;
    scanResult = mode == Mode::Turbo  ? disk.TurboScanCurrentPartition()
                 : mode == Mode::Deep ? disk.DeepScanCurrentPartition()
                                      : disk.ScanCurrentPartition();
    Collect();
  }
  ~Scanned() {
    if (disk.store) disk.store->CloseStore();
    for (const char* name : {node_store::kEntriesFile, node_store::kNamesFile, node_store::kChildrenFile})
      unlink((folder_ + "/" + name).c_str());
    rmdir(folder_.c_str());
  }

  Bytes Content(const std::u16string& path, int* ok = nullptr) {
    auto found = entries.find(path);
    if (found == entries.end()) {
      ADD_FAILURE() << "not listed: " << NameForLinux(path);
      return {};
    }
    return ContentOf(found->second.index, ok);
  }
  Bytes ContentOf(uint64_t index, int* ok = nullptr) {
    std::unique_ptr<CFileNode> node = disk.store->GetfileInfo(index);
    if (!node) return {};
    MemoryOutput out;
    CopyReport report;
    const int result = node->Copy(out, report);
    if (ok) *ok = result;
    return out.bytes;
  }

  CDiskController disk;
  CHFSController* hfs = nullptr;
  int scanResult = -1;
  std::map<std::u16string, Entry> entries;

 private:
  void Collect() {
    if (!disk.store) return;
    std::vector<std::pair<uint64_t, std::u16string>> pending;
    std::vector<uint64_t> top;
    disk.store->ReadChildIndices(0, top);
    for (uint64_t index : top) pending.push_back({index, u""});
    std::vector<uint64_t> children;
    while (!pending.empty()) {
      auto [index, prefix] = pending.back();
      pending.pop_back();
      std::unique_ptr<CFileNode> node = disk.store->GetfileInfo(index);
      if (!node || entries.size() > 100000) continue;
      const std::u16string path = prefix + node->name;
      if (!prefix.empty())
        entries[path] = {index,
                         node->id,
                         node->IsFolder(),
                         (node->flags & NodeFlags::kLive) != 0,
                         node->size,
                         node->modificationTime,
                         node->flags};
      if (!node->IsFolder()) continue;
      children.clear();
      disk.store->ReadChildIndices(node->firstChildBlock, children);
      for (uint64_t child : children) pending.push_back({child, path + u"/"});
    }
  }
  std::string folder_;
};

Bytes Image(const char* name) { return ReadFile(kFixtures + "/" + name); }

// The content tree as the volume names it: HFS+ stores names decomposed,
// and the one name with accents is written here in that form.
std::map<std::u16string, fs::path> ExpectedTree() {
  std::map<std::u16string, fs::path> expected;
  const fs::path root = kFixtures + "/hfs-content";
  for (const fs::directory_entry& item : fs::recursive_directory_iterator(root)) {
    std::u16string path = u"Root/" + fs::relative(item.path(), root).u16string();
    const std::u16string composed = u"\u00dcn\u00efc\u00f8d\u00e9.txt";
    if (const size_t at = path.find(composed); at != std::u16string::npos)
      path.replace(at, composed.size(), u"U\u0308ni\u0308c\u00f8de\u0301.txt");
    expected[path] = item.path();
  }
  return expected;
}

// The catalog's header node and the byte offset of catalog node n.
struct CatalogGeometry {
  uint32_t blockSize = 0;
  uint64_t start = 0;
  uint32_t nodeSize = 0;
  uint32_t firstLeaf = 0;
  uint64_t Node(uint64_t n) const { return start + n * nodeSize; }
};
CatalogGeometry Catalog(const Bytes& image) {
  CatalogGeometry g;
  g.blockSize = zr::be32(image.data() + 1024 + 40);
  g.start = uint64_t(zr::be32(image.data() + 1024 + 272 + 16)) * g.blockSize;
  g.nodeSize = zr::be16(image.data() + g.start + 32);
  g.firstLeaf = zr::be32(image.data() + g.start + 24);
  return g;
}

// --- real images ---

TEST(HfsReader, XorrisoVolumePassesTheProbeWith512ByteSectorsOnly) {
  const Bytes image = Image("hfs.img");
  ASSERT_GT(image.size(), 2048u);
  const std::span<const uint8_t> header(image.data() + 1024, 512);
  EXPECT_EQ(zr::be32(header, 40), 2048u);  // xorriso's block size
  EXPECT_TRUE(zr::IsHfsPlusHeader(header, 512));
  EXPECT_FALSE(zr::IsHfsPlusHeader(header, 4096));
  Bytes edited(header.begin(), header.end());
  for (const auto& [blockSize, accepted] : {std::pair{4096u, true}, std::pair{32768u, false}, std::pair{0u, false}}) {
    zr::put_be32(edited.data() + 40, blockSize);
    EXPECT_EQ(zr::IsHfsPlusHeader(edited, 512), accepted) << blockSize;
  }
}

TEST(HfsReader, EveryLiveEntryIsListedAndEveryFileIsByteIdentical) {
  for (const char* name : {"hfs.img", "hfs-overflow.img"}) {
    SCOPED_TRACE(name);
    for (Mode mode : {Mode::Normal, Mode::Turbo}) {
      Scanned scan(Image(name), mode);
      ASSERT_NE(scan.hfs, nullptr);
      ASSERT_EQ(scan.scanResult, 1);
      const auto expected = ExpectedTree();
      for (const auto& [path, source] : expected) {
        ASSERT_TRUE(scan.entries.count(path)) << NameForLinux(path);
        const Entry& entry = scan.entries[path];
        EXPECT_TRUE(entry.live) << NameForLinux(path);
        EXPECT_EQ(entry.folder, fs::is_directory(source)) << NameForLinux(path);
        if (entry.folder) continue;
        EXPECT_EQ(entry.size, fs::file_size(source)) << NameForLinux(path);
        int ok = 0;
        EXPECT_TRUE(scan.Content(path, &ok) == ReadFile(source)) << NameForLinux(path);
        EXPECT_EQ(ok, 1) << NameForLinux(path);
      }
      EXPECT_EQ(scan.entries.size(), expected.size());  // nothing invented, the root's own record not listed
    }
  }
}

TEST(HfsReader, TimesAreUnixSecondsOfTheSourceFiles) {
  Scanned scan(Image("hfs.img"));
  ASSERT_NE(scan.hfs, nullptr);
  struct stat source {};
  ASSERT_EQ(stat((kFixtures + "/hfs-content/Folder A/page.txt").c_str(), &source), 0);
  EXPECT_EQ(scan.entries[u"Root/Folder A/page.txt"].modificationTime, static_cast<uint32_t>(source.st_mtime));
}

TEST(HfsReader, ForkBeyondEightExtentsIsCompletedFromTheOverflowTree) {
  const Bytes image = Image("hfs-overflow.img");
  Scanned scan(image);
  ASSERT_NE(scan.hfs, nullptr);
  const Bytes expected = ReadFile(kFixtures + "/hfs-content/fragmented.bin");
  int ok = 0;
  EXPECT_TRUE(scan.Content(u"Root/fragmented.bin", &ok) == expected);
  EXPECT_EQ(ok, 1);
  // Without the overflow record, the file ends after its eight extents and
  // is not passed off as whole.
  Bytes cut = image;
  const uint32_t blockSize = zr::be32(cut.data() + 1024 + 40);
  const uint64_t leaf = uint64_t(zr::be32(cut.data() + 1024 + 192 + 24)) * blockSize;
  cut[leaf + 14 + 7] ^= 0x55;  // the record's file id
  Scanned damaged(cut);
  const Bytes partial = damaged.Content(u"Root/fragmented.bin", &ok);
  EXPECT_EQ(ok, 0);
  EXPECT_EQ(partial.size(), 8u * blockSize);
  EXPECT_TRUE(std::equal(partial.begin(), partial.end(), expected.begin()));
}

TEST(HfsReader, JournalBringsBackDeletedFilesAndEarlierSizes) {
  const Bytes hello = ReadFile(kFixtures + "/hfs-content/hello.txt");
  {
    Scanned scan(Image("hfs-journal.img"));
    ASSERT_NE(scan.hfs, nullptr);
    EXPECT_EQ(scan.entries.count(u"Root/gone!.txt"), 0u);
    EXPECT_EQ(scan.entries[u"Root/small.txt"].size, 5u);
  }
  for (Mode mode : {Mode::Deep, Mode::Turbo}) {
    Scanned scan(Image("hfs-journal.img"), mode);
    ASSERT_NE(scan.hfs, nullptr);
    ASSERT_EQ(scan.scanResult, 1);
    ASSERT_EQ(scan.entries.count(u"Root/gone!.txt"), 1u);
    const Entry& gone = scan.entries[u"Root/gone!.txt"];
    EXPECT_FALSE(gone.live);
    EXPECT_EQ(gone.id, 900u);
    EXPECT_TRUE(scan.Content(u"Root/gone!.txt") == hello);
    // Its blocks are hello.txt's, in use by the allocation file the search loaded.
    auto node = scan.disk.store->GetfileInfo(gone.index);
    auto* file = dynamic_cast<CHFSFileNode*>(node.get());
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->CheckDataClusters(), 2);
    if (mode == Mode::Deep) {
      // Once that block is free (its bit, the high bit first, cleared), the data counts as whole.
      ASSERT_EQ(file->runs.size(), 1u);
      Bytes freed = Image("hfs-journal.img");
      const uint32_t blockSize = zr::be32(freed.data() + 1024 + 40);
      const uint64_t block = file->runs[0].start;
      const uint64_t bitmap = uint64_t(zr::be32(freed.data() + 1024 + 112 + 16)) * blockSize;
      freed[bitmap + block / 8] &= static_cast<uint8_t>(~(0x80 >> (block % 8)));
      Scanned again(freed, Mode::Deep);
      auto freedNode = again.disk.store->GetfileInfo(again.entries[u"Root/gone!.txt"].index);
      EXPECT_EQ(dynamic_cast<CHFSFileNode&>(*freedNode).CheckDataClusters(), 1);
    }
    EXPECT_TRUE(scan.entries.count(u"Root/Folder A/Folder B"));
    if (mode == Mode::Deep) {
      // The deep scan lists folders and what only the journal still knows.
      EXPECT_EQ(scan.entries.count(u"Root/hello.txt"), 0u);
    } else {
      // An older, larger copy of a live file raises its size; it stays live.
      EXPECT_EQ(scan.entries[u"Root/small.txt"].size, 40u);
      EXPECT_TRUE(scan.entries[u"Root/small.txt"].live);
      EXPECT_TRUE(scan.entries[u"Root/hello.txt"].live);
    }
  }
}

TEST(HfsReader, HardLinkReadsTheDataOfItsPrivateFile) {
  const Bytes page = ReadFile(kFixtures + "/hfs-links-content/page.txt");
  const std::u16string privateFolder = u"Root/" + std::u16string(zr::kHfsPrivateFolderName);
  for (Mode mode : {Mode::Normal, Mode::Turbo}) {
    Scanned scan(Image("hfs-links.img"), mode);
    ASSERT_NE(scan.hfs, nullptr);
    ASSERT_EQ(scan.entries.count(u"Root/link-to-page.txt"), 1u);
    const Entry& link = scan.entries[u"Root/link-to-page.txt"];
    EXPECT_TRUE(link.live);
    EXPECT_EQ(link.id, 3000u);
    EXPECT_EQ(link.size, page.size());
    int ok = 0;
    EXPECT_TRUE(scan.Content(u"Root/link-to-page.txt", &ok) == page);
    EXPECT_EQ(ok, 1);
    EXPECT_TRUE(scan.Content(privateFolder + u"/iNode2000") == page);
    EXPECT_TRUE(scan.Content(u"Root/page.txt") == page);
    EXPECT_EQ(link.flags & NodeFlags::kSymlink, 0);
    // A hard link to a symbolic link is a link with its file's target.
    ASSERT_EQ(scan.entries.count(u"Root/link-to-symlink"), 1u);
    const Entry& symlink = scan.entries[u"Root/link-to-symlink"];
    EXPECT_NE(symlink.flags & NodeFlags::kSymlink, 0);
    EXPECT_NE(scan.entries[privateFolder + u"/iNode2001"].flags & NodeFlags::kSymlink, 0);
    const Bytes hello = ReadFile(kFixtures + "/hfs-links-content/hello.txt");
    EXPECT_EQ(symlink.size, hello.size());
    EXPECT_TRUE(scan.Content(u"Root/link-to-symlink") == hello);
    EXPECT_EQ(scan.entries.size(), 7u);
  }
}

TEST(HfsReader, SymbolicLinksAreListedAsLinksWhoseDataIsTheTarget) {
  const fs::path links = kFixtures + "/hfs-symlinks-content/links";
  for (Mode mode : {Mode::Normal, Mode::Turbo}) {
    Scanned scan(Image("hfs-symlinks.img"), mode);
    ASSERT_NE(scan.hfs, nullptr);
    size_t count = 0;
    for (const fs::directory_entry& item : fs::directory_iterator(links)) {
      ++count;
      const std::string target = fs::read_symlink(item.path()).native();
      const std::u16string path = u"Root/links/" + std::u16string(item.path().filename().u16string());
      ASSERT_EQ(scan.entries.count(path), 1u) << target;
      const Entry& link = scan.entries[path];
      EXPECT_NE(link.flags & NodeFlags::kSymlink, 0) << target;
      EXPECT_FALSE(link.folder);
      EXPECT_EQ(link.size, target.size());
      const Bytes data = scan.Content(path);
      EXPECT_EQ(std::string(data.begin(), data.end()), target);
    }
    EXPECT_EQ(count, 5u);
    EXPECT_EQ(scan.entries[u"Root/docs/page.txt"].flags & NodeFlags::kSymlink, 0);
  }
}

TEST(HfsReader, VolumeEmbeddedInAnHfsWrapperIsReadWhereItLies) {
  // A wrapper of 1024-byte blocks from sector 6: the embedded volume at
  // block 2, byte 6 x 512 + 2 x 1024 = 5120.
  const Bytes inner = Image("hfs.img");
  Bytes image(5120, 0);
  uint8_t* mdb = image.data() + 1024;
  zr::put_be16(mdb, 0x4244);
  zr::put_be32(mdb + 0x14, 1024);
  zr::put_be16(mdb + 0x1C, 6);
  zr::put_be16(mdb + 0x7C, 0x482B);
  zr::put_be16(mdb + 0x7E, 2);
  zr::put_be16(mdb + 0x80, static_cast<uint16_t>(inner.size() / 1024));
  image.insert(image.end(), inner.begin(), inner.end());
  Scanned scan(image);
  ASSERT_NE(scan.hfs, nullptr);
  EXPECT_EQ(scan.hfs->foundLocation, 0u);
  EXPECT_EQ(scan.hfs->volumeStart, 10u);
  EXPECT_EQ(scan.entries.size(), ExpectedTree().size());
  EXPECT_TRUE(scan.Content(u"Root/Folder A/Folder B/deep.bin") ==
              ReadFile(kFixtures + "/hfs-content/Folder A/Folder B/deep.bin"));
  // An embedded volume not on a sector boundary of the source is not taken.
  EXPECT_EQ(Scanned(image, Mode::Normal, 4096).hfs, nullptr);
}

TEST(HfsReader, VolumeOnA4096ByteSectorSourceIsNotTaken) {
  // The block size (2048) is not a multiple of the source's sectors.
  Scanned scan(Image("hfs.img"), Mode::Normal, 4096);
  EXPECT_EQ(scan.hfs, nullptr);
}

// Structural damage the reader must read past: each case lists what it can
// and ends; the scan is not reported as stopped.
TEST(HfsReader, DamagedCatalogEndsTheWalkWithWhatWasListed) {
  const Bytes pristine = Image("hfs.img");
  const CatalogGeometry g = Catalog(pristine);
  ASSERT_GT(g.firstLeaf, 0u);
  const uint64_t leaf = g.Node(g.firstLeaf);
  const size_t full = Scanned(pristine).entries.size();
  // kPart: some, not all (the first leaf, or the leaves after it); kSome: at least one.
  enum Lists { kNothing, kPart, kSome };
  const struct {
    const char* what;
    void (*edit)(Bytes&, uint64_t leaf, const CatalogGeometry&);
    Lists lists;
  } cases[] = {
      {"leaf links to itself",
       [](Bytes& b, uint64_t l, const CatalogGeometry& g) { zr::put_be32(b.data() + l, g.firstLeaf); }, kPart},
      {"leaf links far outside the catalog",
       [](Bytes& b, uint64_t l, const CatalogGeometry&) { zr::put_be32(b.data() + l, 0x7FFFFFFF); }, kPart},
      {"first leaf is an index node", [](Bytes& b, uint64_t l, const CatalogGeometry&) { b[l + 8] = 0; }, kNothing},
      {"record offsets point into the offset table",
       [](Bytes& b, uint64_t l, const CatalogGeometry& g) {
         for (uint32_t i = 1; i <= 8; ++i) zr::put_be16(b.data() + l + g.nodeSize - 2 * i, uint16_t(g.nodeSize - 4));
       },
       kPart},
      {"record count of 65535",
       [](Bytes& b, uint64_t l, const CatalogGeometry&) { zr::put_be16(b.data() + l + 10, 0xFFFF); }, kSome},
      {"every key length and name length at its maximum",
       [](Bytes& b, uint64_t l, const CatalogGeometry& g) {
         for (uint32_t i = 1; i <= 256; ++i) {
           const uint16_t at = zr::be16(b.data() + l + g.nodeSize - 2 * i);
           if (at >= 14 && at + 8u < g.nodeSize) {
             zr::put_be16(b.data() + l + at, 0xFFFF);
             zr::put_be16(b.data() + l + at + 6, 0xFFFF);
           }
         }
       },
       kPart},
      {"catalog header node kind", [](Bytes& b, uint64_t, const CatalogGeometry& g) { b[g.start + 8] = 0; }, kNothing},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes image = pristine;
    c.edit(image, leaf, g);
    Scanned scan(std::move(image));
    ASSERT_NE(scan.hfs, nullptr);
    EXPECT_EQ(scan.scanResult, 1);
    const size_t n = scan.entries.size();
    EXPECT_EQ(n == 0, c.lists == kNothing) << n;
    if (c.lists == kPart) {
      EXPECT_LT(n, full);
    }
    // Folders whose own record was lost stand in "Lost Folders" as "#id".
    for (const auto& [path, entry] : scan.entries)
      if (path.rfind(u"Lost Folders/#", 0) != 0) {
        EXPECT_TRUE(entry.live) << NameForLinux(path);
      }
  }
}

TEST(HfsReader, TurboScanReadsACatalogWhoseHeaderNodeIsLost) {
  Bytes image = Image("hfs.img");
  const CatalogGeometry g = Catalog(image);
  std::fill_n(image.begin() + g.start, 512, 0);
  EXPECT_TRUE(Scanned(image).entries.empty());
  Scanned scan(image, Mode::Turbo);
  ASSERT_NE(scan.hfs, nullptr);
  EXPECT_EQ(scan.hfs->catalogNodeSize, g.nodeSize);
  const auto expected = ExpectedTree();
  for (const auto& [path, source] : expected) {
    ASSERT_TRUE(scan.entries.count(path)) << NameForLinux(path);
    EXPECT_TRUE(scan.entries[path].live) << NameForLinux(path);
    if (!fs::is_directory(source)) {
      EXPECT_TRUE(scan.Content(path) == ReadFile(source)) << NameForLinux(path);
    }
  }
}

// A few hundred random byte changes in the volume header, the catalog, the
// extents-overflow tree and the journal of small images: every scan ends,
// and every file listed can be saved without writing more than its size.
TEST(HfsReader, RandomDamageNeverCrashesOrHangs) {
  std::mt19937 random(20261215);
  for (const char* name : {"hfs-journal.img", "hfs-overflow.img"}) {
    const Bytes pristine = Image(name);
    ASSERT_FALSE(pristine.empty());
    const CatalogGeometry g = Catalog(pristine);
    // (first byte, length) of each structure worth damaging.
    std::vector<std::pair<uint64_t, uint64_t>> areas = {{1024, 512}, {g.start, 4 * uint64_t(g.nodeSize)}};
    for (size_t fork : {112, 192}) {  // the first blocks of the allocation and extents files
      const uint64_t start = uint64_t(zr::be32(pristine.data() + 1024 + fork + 16)) * g.blockSize;
      if (start != 0 && start + g.blockSize <= pristine.size()) areas.push_back({start, g.blockSize});
    }
    const uint64_t appended = pristine.size() - 2 * uint64_t(g.blockSize);  // overflow leaf or journal
    areas.push_back({appended, 2 * uint64_t(g.blockSize)});
    for (int round = 0; round < 150; ++round) {
      Bytes image = pristine;
      const int changes = 1 + static_cast<int>(random() % 24);
      for (int i = 0; i < changes; ++i) {
        const auto& [first, length] = areas[random() % areas.size()];
        image[first + random() % length] = static_cast<uint8_t>(random());
      }
      const Mode mode = static_cast<Mode>(round % 3);
      Scanned scan(std::move(image), mode);
      if (!scan.hfs) continue;  // the header no longer passes the probe
      EXPECT_EQ(scan.scanResult, 1) << name << " round " << round;
      for (const auto& [path, entry] : scan.entries) {
        if (entry.folder || entry.size > (4u << 20)) continue;
        EXPECT_LE(scan.ContentOf(entry.index).size(), entry.size) << NameForLinux(path);
      }
    }
  }
}

TEST(HfsReader, VolumeBlockOfScanInformationRoundTripsAndRefusesHostileCounts) {
  Scanned scan(Image("hfs-links.img"));
  ASSERT_NE(scan.hfs, nullptr);
  ASSERT_FALSE(scan.hfs->idLocations.empty());  // the hard link's file
  std::stringstream saved;
  scan.hfs->SavePartition(saved);
  CHFSController loaded;
  loaded.size = scan.hfs->size;
  loaded.LoadPartition(saved);
  ASSERT_TRUE(saved);
  EXPECT_EQ(loaded.catalogNodeSize, scan.hfs->catalogNodeSize);
  EXPECT_EQ(loaded.catalogFirstLeaf, scan.hfs->catalogFirstLeaf);
  EXPECT_EQ(loaded.catalogExtents.size(), scan.hfs->catalogExtents.size());
  EXPECT_EQ(loaded.idLocations, scan.hfs->idLocations);
  EXPECT_EQ(loaded.blockSize, 2048u);
  EXPECT_EQ(loaded.size, scan.hfs->size);
  // An extent count no volume has is a damaged file, not an allocation.
  std::stringstream again;
  scan.hfs->SavePartition(again);
  std::string bytes = again.str();
  zr::put_le32(reinterpret_cast<uint8_t*>(bytes.data()), 0xFFFFFFFF);
  std::stringstream hostile(bytes);
  CHFSController refused;
  refused.LoadPartition(hostile);
  EXPECT_FALSE(hostile);
}

// --- parsers on byte arrays ---

// A leaf node of `size` bytes with the given records packed after the descriptor.
Bytes Leaf(uint32_t size, const std::vector<Bytes>& records) {
  Bytes node(size, 0);
  node[8] = 0xFF;
  node[9] = 1;
  zr::put_be16(node.data() + 10, static_cast<uint16_t>(records.size()));
  uint32_t at = 14;
  for (size_t i = 0; i < records.size(); ++i) {
    std::copy(records[i].begin(), records[i].end(), node.begin() + at);
    zr::put_be16(node.data() + size - 2 * (i + 1), static_cast<uint16_t>(at));
    at += static_cast<uint32_t>(records[i].size());
  }
  zr::put_be16(node.data() + size - 2 * (records.size() + 1), static_cast<uint16_t>(at));
  return node;
}

// A catalog file record: key (parent, name), then the 248-byte body.
Bytes FileRecord(uint32_t parent, const std::u16string& name, uint32_t id, uint64_t logicalSize = 0) {
  Bytes r(8 + 2 * name.size(), 0);
  zr::put_be16(r.data(), static_cast<uint16_t>(6 + 2 * name.size()));
  zr::put_be32(r.data() + 2, parent);
  zr::put_be16(r.data() + 6, static_cast<uint16_t>(name.size()));
  for (size_t i = 0; i < name.size(); ++i) zr::put_be16(r.data() + 8 + 2 * i, name[i]);
  Bytes body(zr::kHfsFileRecordBytes, 0);
  zr::put_be16(body.data(), zr::kHfsFileRecord);
  zr::put_be32(body.data() + 8, id);
  zr::put_be32(body.data() + 16, 3786912000u);  // 2024-01-01
  zr::put_be64(body.data() + 88, logicalSize);
  r.insert(r.end(), body.begin(), body.end());
  return r;
}

TEST(HfsParsers, RecordsOfALeafAreReadUpTo256AndToTheNodeEnd) {
  // 300 minimal records: the first 256 count, the rest are past the table bound.
  std::vector<Bytes> small(300, Bytes(2, 0));
  std::vector<zr::HfsRecordRange> ranges;
  zr::HfsNodeRecords(Leaf(4096, small), ranges);
  EXPECT_EQ(ranges.size(), 256u);
  // A full file record ending right at the offset table is read, although
  // the name's largest possible key would not have fitted behind it.
  const Bytes filler(512 - 14 - 2 * 3 - (8 + 2 * 4 + 248), 0);
  const Bytes node = Leaf(512, {filler, FileRecord(2, u"last", 77, 5)});
  zr::HfsNodeRecords(node, ranges);
  ASSERT_EQ(ranges.size(), 2u);
  zr::HfsCatalogEntry entry;
  const auto last = std::span(node).subspan(ranges[1].begin, ranges[1].end - ranges[1].begin);
  ASSERT_TRUE(zr::ParseHfsCatalogRecord(last, entry));
  EXPECT_EQ(entry.id, 77u);
  EXPECT_EQ(entry.name, u"last");
  EXPECT_EQ(entry.dataFork.logicalSize, 5u);
  EXPECT_EQ(entry.contentModDate, 3786912000u);
  EXPECT_EQ(zr::HfsToUnixTime(entry.contentModDate), 1704067200u);
}

TEST(HfsParsers, SymbolicLinkByFinderTypeOrByMode) {
  const struct {
    const char* what;
    uint32_t type, creator;
    uint16_t mode;
    uint32_t special;
    bool link;
  } cases[] = {
      {"slnk/rhap", 0x736C6E6B, 0x72686170, 0, 0, true},
      {"mode S_IFLNK only", 0, 0, 0120777, 0, true},
      {"both", 0x736C6E6B, 0x72686170, 0120755, 0, true},
      {"regular file", 0, 0, 0100644, 0, false},
      {"slnk with another creator", 0x736C6E6B, 0x3F3F3F3F, 0100644, 0, false},
      {"hard link", 0x686C6E6B, 0x6866732B, 0100644, 2000, false},
  };
  for (const auto& c : cases) {
    Bytes record = FileRecord(2, u"l", 40, 9);
    uint8_t* body = record.data() + 8 + 2;
    zr::put_be16(body + 42, c.mode);
    zr::put_be32(body + 44, c.special);
    zr::put_be32(body + 48, c.type);
    zr::put_be32(body + 52, c.creator);
    zr::HfsCatalogEntry entry;
    ASSERT_TRUE(zr::ParseHfsCatalogRecord(record, entry)) << c.what;
    EXPECT_EQ(entry.fileMode, c.mode) << c.what;
    EXPECT_EQ(zr::IsHfsSymlink(entry), c.link) << c.what;
  }
}

TEST(HfsParsers, CatalogRecordsThatDoNotFitAreRefused) {
  const Bytes good = FileRecord(2, u"name", 30);
  zr::HfsCatalogEntry entry;
  ASSERT_TRUE(zr::ParseHfsCatalogRecord(good, entry));
  const struct {
    const char* what;
    size_t offset;
    uint16_t value;
  } cases[] = {
      {"name longer than 255", 6, 256},
      {"name longer than its key", 6, 5},
      {"key longer than the record", 0, 0xFFF0},
      {"thread record", 16, 3},
  };
  for (const auto& c : cases) {
    Bytes bad = good;
    zr::put_be16(bad.data() + c.offset, c.value);
    EXPECT_FALSE(zr::ParseHfsCatalogRecord(bad, entry)) << c.what;
  }
  EXPECT_FALSE(zr::ParseHfsCatalogRecord(std::span(good).first(good.size() - 1), entry)) << "record cut short";
}

}  // namespace
