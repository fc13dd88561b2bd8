// The HFS+ reader on volumes written by xorriso (and byte-level rewrites of
// them: a fork continued in the extents-overflow tree, a journal with an
// older catalog leaf, damage), and its parsers on small buffers.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <sys/wait.h>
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
#include "engine/message_sink.h"
#include "engine/node_store.h"
#include "engine/process_log.h"
#include "platform/sector_device.h"
#include "readers/hfs/hfs_controller.h"
#include "readers/hfs/hfs_file_node.h"
#include "readers/hfs/ondisk/btree.h"
#include "readers/hfs/ondisk/volume_header.h"

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

namespace {

const std::string kFixtures = ZR_FIXTURE_DIR;

// Opens at the end so that tellg gives the size in one step. A path that cannot be opened gives an
// empty vector, because the seek and the read do nothing on a failed stream. Tests that index into
// an image rely on it having been found.
Bytes ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  Bytes bytes(in ? static_cast<size_t>(in.tellg()) : 0);
  in.seekg(0);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return bytes;
}

// What a test checks about one stored node, copied during Collect so that no node object has to
// stay alive. The index is the node's place in the store, for reading it again in ContentOf; the
// id is the number the volume gave it.
struct Entry {
  uint64_t index = 0;
  uint64_t id = 0;
  bool folder = false;
  bool live = false;
  uint64_t size = 0;
  uint32_t modificationTime = 0;
  uint16_t flags = 0;
};

// The order of the values matters: the random damage test casts round % 3 to this type, so 0, 1
// and 2 must stay valid modes.
enum class Mode { Normal, Deep, Turbo };

// The scan's log, each line as the command line prints it ("what  where").
struct LineSink : MessageSink {
  void LogLine(const ProcessLogEntry& entry) override {
    (entry.icon == kLogError ? errors : others).push_back(entry.processName + "  " + entry.description);
  }
  std::vector<std::string> errors, others;
};

// Source sectors [first, first + count) that fail to read.
struct BadSectors {
  uint64_t first = 0;
  uint64_t count = 0;
};

// A volume image scanned into a node store in a private folder; entries
// keyed by their path under "Root/" as UTF-16, as stored.
class Scanned {
 public:
  explicit Scanned(Bytes image, Mode mode = Mode::Normal, uint32_t sectorSize = 512, BadSectors bad = {}) {
    std::string pattern = ::testing::TempDir() + "/hfs-store-XXXXXX";
    if (!mkdtemp(pattern.data())) return;
    folder_ = pattern;
    auto device = std::make_unique<zr::FaultInjectingDevice>(std::make_unique<zr::MemoryDevice>(std::move(image)));
    device->FailSectors(bad.first, bad.count, 23);  // the read error of a damaged medium
    disk.AttachDevice(std::move(device), u"memory", sectorSize);
    disk.sleep = [](std::chrono::milliseconds) {};
    disk.sink = &log;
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
    for (const char* name : {node_store::kEntriesFile, node_store::kNamesFile, node_store::kChildrenFile,
                             node_store::kTimesFile})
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

  LineSink log;
  CDiskController disk;
  CHFSController* hfs = nullptr;
  int scanResult = -1;
  std::map<std::u16string, Entry> entries;

 private:
  // Walks the store's tree with an explicit stack, so deep nesting does not use up the call stack.
  // The map is keyed by path: of two nodes with the same path, the one visited later replaces the
  // other.
  void Collect() {
    if (!disk.store) return;
    std::vector<std::pair<uint64_t, std::u16string>> pending;
    std::vector<uint64_t> top;
    // Block 0 holds the top-level nodes. They start with an empty prefix, and their children get
    // it as "Root/" or "Lost Folders/".
    disk.store->ReadChildIndices(0, top);
    for (uint64_t index : top) pending.push_back({index, u""});
    std::vector<uint64_t> children;
    while (!pending.empty()) {
      auto [index, prefix] = pending.back();
      pending.pop_back();
      std::unique_ptr<CFileNode> node = disk.store->GetfileInfo(index);
      // The cap bounds the listing for damaged volumes. Once it is passed, the nodes still pending
      // are popped without being listed or expanded, so the loop drains.
      if (!node || entries.size() > 100000) continue;
      const std::u16string path = prefix + node->name;
      // Top-level nodes have no prefix and are left out, so the entry counts in the tests cover
      // what lies below them and not "Root" itself.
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
    // Ü, ï and é each become a base letter and a combining mark, while ø has no canonical
    // decomposition and stays one unit. The paths are compared unit by unit, so the composed form
    // would not be found in the listing.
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
  // Holds as long as node n lies in the catalog's first extent, since start is taken from that
  // extent alone. The 64-bit n keeps the product from wrapping.
  uint64_t Node(uint64_t n) const { return start + n * nodeSize; }
};
// Reads the volume header at byte 1024, where the catalog's fork starts at 272 and its first
// extent 16 bytes into the fork. In the header node, the first leaf's number is at byte 24 and the
// node size at byte 32. Nothing is checked against the image size, so it is meant for an undamaged
// image.
CatalogGeometry Catalog(const Bytes& image) {
  CatalogGeometry g;
  g.blockSize = zr::be32(image.data() + 1024 + 40);
  g.start = uint64_t(zr::be32(image.data() + 1024 + 272 + 16)) * g.blockSize;
  g.nodeSize = zr::be16(image.data() + g.start + 32);
  g.firstLeaf = zr::be32(image.data() + g.start + 24);
  return g;
}

struct CliRun {
  int status = -1;
  std::string output;
};

// The real command line with `arguments`, its standard output and error together.
CliRun Cli(const std::string& arguments) {
  CliRun run;
  FILE* pipe = popen((std::string(ZR_CLI) + " " + arguments + " 2>&1").c_str(), "r");
  if (!pipe) return run;
  char buffer[4096];
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) run.output.append(buffer, n);
  const int status = pclose(pipe);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

void WriteFile(const std::string& path, const Bytes& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// The command line on `image` (written next to `base`) as volume 0.
CliRun RunCli(const Bytes& image, const std::string& base, const std::string& arguments) {
  const std::string path = base + ".img";
  WriteFile(path, image);
  CliRun run = Cli(arguments + " '" + path + "' --volume 0");
  unlink(path.c_str());
  return run;
}

// `recover` into a fresh folder (its log goes to standard output).
CliRun Recover(const Bytes& image, const std::string& out) { return RunCli(image, out, "recover --out '" + out + "'"); }

// --- real images ---

TEST(HfsReader, XorrisoVolumePassesTheProbeWith512ByteSectorsOnly) {
  const Bytes image = Image("hfs.img");
  // The span below covers bytes 1024 to 1535 and must lie inside the image.
  ASSERT_GT(image.size(), 2048u);
  const std::span<const uint8_t> header(image.data() + 1024, 512);
  EXPECT_EQ(zr::be32(header, 40), 2048u);  // xorriso's block size
  EXPECT_TRUE(zr::IsHfsPlusHeader(header, 512));
  // Same header, larger sectors: a block of 2048 bytes is half a 4096-byte sector, so blocks could
  // not be addressed in whole sectors.
  EXPECT_FALSE(zr::IsHfsPlusHeader(header, 4096));
  Bytes edited(header.begin(), header.end());
  // 4096 is eight sectors and passes. 32768 is a multiple of 512 as well, so its refusal comes
  // from a check other than divisibility.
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
        // Starts at 0 so that a read that never reaches WriteContent cannot pass for a success.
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
  // The expected time is read from the fixture on disk, so the source tree has to keep its
  // modification times when it is copied, or this comparison fails with a correct reader.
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
  // is not passed off as whole; the lookup that found nothing says why.
  const uint32_t blockSize = zr::be32(image.data() + 1024 + 40);
  // The extents file's second extent holds its node 1, the one leaf (and root).
  const uint64_t leaf = uint64_t(zr::be32(image.data() + 1024 + 192 + 24)) * blockSize;
  const std::string fork = "File 22: extents found for 8 of " + std::to_string((expected.size() + blockSize - 1) / blockSize) +
                           " blocks";
  const struct {
    const char* what;
    std::function<void(Bytes&)> edit;
    std::string line;
  } cases[] = {
      {"the record names another file", [&](Bytes& b) { b[leaf + 14 + 7] ^= 0x55; }, fork},
      {"the root is an index node whose one record points at itself",
       [&](Bytes& b) {
         b[leaf + 8] = 0;  // kind: index
         b[leaf + 9] = 2;  // height
         zr::put_be32(b.data() + leaf + 14 + 12, 1);  // the record's child: node 1
       },
       fork + " (extents-overflow node 1 has height 2 (kind 0, below a node of height 2))"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes cut = image;
    c.edit(cut);
    Scanned damaged(cut);
    const Bytes partial = damaged.Content(u"Root/fragmented.bin", &ok);
    EXPECT_EQ(ok, 0);
    EXPECT_EQ(partial.size(), 8u * blockSize);
    EXPECT_TRUE(std::equal(partial.begin(), partial.end(), expected.begin()));
    ASSERT_FALSE(damaged.log.errors.empty());
    EXPECT_EQ(damaged.log.errors.front(), c.line + "  HFS+ extents-overflow B-tree");
  }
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
    // Both list the live tree, and an older, larger copy of a live file
    // raises its size; it stays live.
    EXPECT_TRUE(scan.entries.count(u"Root/Folder A/Folder B"));
    EXPECT_EQ(scan.entries[u"Root/small.txt"].size, 40u);
    EXPECT_TRUE(scan.entries[u"Root/small.txt"].live);
    EXPECT_TRUE(scan.entries[u"Root/hello.txt"].live);
    EXPECT_TRUE(scan.Content(u"Root/hello.txt") == hello);
    EXPECT_EQ(scan.entries.size(), ExpectedTree().size() + 1);
  }
}

// gone!.txt, found in the journal, names the block hello.txt now holds:
// the listing says it is overwritten, in both scans that find it, until
// the allocation file says that block is free.
TEST(HfsReader, DeletedFileWhoseBlocksAreInUseIsListedOverwritten) {
  const Bytes image = Image("hfs-journal.img");
  const uint32_t blockSize = zr::be32(image.data() + 1024 + 40);
  const uint64_t bitmap = uint64_t(zr::be32(image.data() + 1024 + 112 + 16)) * blockSize;
  Scanned scan(image, Mode::Deep);
  const auto node = scan.disk.store->GetfileInfo(scan.entries[u"Root/hello.txt"].index);
  auto& hello = dynamic_cast<CHFSFileNode&>(*node);
  const uint64_t block = hello.LoadForkExtents() ? hello.runs.at(0).start : 0;
  ASSERT_NE(block, 0u);
  Bytes freed = image;
  freed[bitmap + block / 8] &= static_cast<uint8_t>(~(0x80 >> (block % 8)));
  const std::string base = ::testing::TempDir() + "/hfs-overwritten";
  for (const char* mode : {"deep", "turbo"})
    for (const auto& [bytes, overwritten] : {std::pair<const Bytes*, bool>{&image, true}, {&freed, false}}) {
      SCOPED_TRACE(std::string(mode) + (overwritten ? " in use" : " freed"));
      const CliRun run = RunCli(*bytes, base, std::string("list --json --scan ") + mode);
      EXPECT_EQ(run.status, 0) << run.output;
      const size_t at = run.output.find("\"path\": \"Root/gone!.txt\"");
      ASSERT_NE(at, std::string::npos) << run.output;
      const std::string line = run.output.substr(at, run.output.find('\n', at) - at);
      EXPECT_NE(line.find(std::string("\"live\": false, \"exact\": true, \"overwritten\": ") +
                          (overwritten ? "true" : "false")),
                std::string::npos)
          << line;
    }
}

TEST(HfsReader, HardLinkReadsTheDataOfItsPrivateFile) {
  const Bytes page = ReadFile(kFixtures + "/hfs-links-content/page.txt");
  const std::u16string privateFolder = u"Root/" + std::u16string(zr::kHfsPrivateFolderName);
  for (Mode mode : {Mode::Normal, Mode::Turbo}) {
    Scanned scan(Image("hfs-links.img"), mode);
    ASSERT_NE(scan.hfs, nullptr);
    ASSERT_EQ(scan.entries.count(u"Root/link-to-page.txt"), 1u);
    // The reference stays valid while later lookups use operator[], because inserting into a
    // std::map does not move its elements.
    const Entry& link = scan.entries[u"Root/link-to-page.txt"];
    EXPECT_TRUE(link.live);
    EXPECT_EQ(link.id, 3000u);
    // The size shown for the link is that of the data it leads to, here iNode2000 in the private
    // folder.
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
    // operator[] adds a default entry for a path that is missing, so a wrong path in the lookups
    // above would also raise this total.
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
      // read_symlink returns the stored target without following it, so the target need not exist.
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
    // Guards against a fixture folder that lost its links in copying: with no items the loop would
    // check nothing and the test would still pass.
    EXPECT_EQ(count, 5u);
    EXPECT_EQ(scan.entries[u"Root/docs/page.txt"].flags & NodeFlags::kSymlink, 0);
  }
}

TEST(HfsReader, VolumeEmbeddedInAnHfsWrapperIsReadWhereItLies) {
  // A wrapper of 1024-byte blocks from sector 6: the embedded volume at
  // block 2, byte 6 x 512 + 2 x 1024 = 5120.
  const Bytes inner = Image("hfs.img");
  // The wrapper is zero up to byte 5120 except for the fields set below, and the inner volume is
  // appended right behind it.
  Bytes image(5120, 0);
  uint8_t* mdb = image.data() + 1024;
  // The HFS signature "BD". Next come the allocation block size, the first block's position in
  // 512-byte sectors, the "H+" signature of the embedded volume, and that volume's first block and
  // block count.
  zr::put_be16(mdb, 0x4244);
  zr::put_be32(mdb + 0x14, 1024);
  zr::put_be16(mdb + 0x1C, 6);
  zr::put_be16(mdb + 0x7C, 0x482B);
  zr::put_be16(mdb + 0x7E, 2);
  // The field has 16 bits, so the inner image must stay below 64 MiB for the count to be right.
  zr::put_be16(mdb + 0x80, static_cast<uint16_t>(inner.size() / 1024));
  image.insert(image.end(), inner.begin(), inner.end());
  Scanned scan(image);
  ASSERT_NE(scan.hfs, nullptr);
  EXPECT_EQ(scan.hfs->foundLocation, 0u);
  // 5120 / 512 = 10 sectors. The place where the volume was found stays at the wrapper's own
  // sector 0, and the two must not be mixed up when addresses are worked out.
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

// Paths of the content tree after damage: entries under a folder whose
// record was lost stand in "Lost Folders" under "#<id>"; the others keep
// their place.
struct Outcome {
  std::vector<std::pair<std::u16string, std::u16string>> moved;  // from path prefix, to path prefix
  std::vector<std::u16string> missing;                           // paths (and what lies under them) not listed
};

std::u16string ManyEntry(int i) {
  char name[80];
  std::snprintf(name, sizeof name, "Root/many/entry-%03d-with-a-name-long-enough-to-fill-nodes.txt", i);
  return std::u16string(name, name + std::strlen(name));
}

bool Under(const std::u16string& path, const std::u16string& prefix) {
  return path == prefix || (path.size() > prefix.size() && path.compare(0, prefix.size(), prefix) == 0 &&
                            path[prefix.size()] == u'/');
}

// The content tree's files that damage left, by the path they are listed
// under, with the fixture file each one is.
std::map<std::u16string, fs::path> Survivors(const Outcome& outcome) {
  std::map<std::u16string, fs::path> left;
  for (const auto& [source, file] : ExpectedTree()) {
    if (std::any_of(outcome.missing.begin(), outcome.missing.end(), [&](const auto& m) { return Under(source, m); }))
      continue;
    std::u16string path = source;
    for (const auto& [from, to] : outcome.moved)
      if (Under(source, from)) path = to + source.substr(from.size());
    left[path] = file;
  }
  return left;
}

// Checks a scan of damaged hfs.img against the content tree: every entry
// not lost is listed where `outcome` says, with its bytes; nothing else is.
void ExpectListing(Scanned& scan, const Outcome& outcome) {
  size_t expectedCount = 0;
  for (const auto& [source, file] : ExpectedTree())
    if (std::any_of(outcome.missing.begin(), outcome.missing.end(), [&](const auto& m) { return Under(source, m); })) {
      EXPECT_EQ(scan.entries.count(source), 0u) << NameForLinux(source);
    }
  for (const auto& [path, file] : Survivors(outcome)) {
    ++expectedCount;
    ASSERT_EQ(scan.entries.count(path), 1u) << NameForLinux(path);
    const Entry& entry = scan.entries[path];
    // The stand-in of a lost folder ("#16") is no entry of the volume; a
    // folder moved whole under "Lost Folders" is.
    const bool standIn = std::any_of(outcome.moved.begin(), outcome.moved.end(), [&](const auto& m) {
      return m.second == path && m.second.find(u"/#") != std::u16string::npos;
    });
    EXPECT_EQ(entry.live, !standIn) << NameForLinux(path);
    if (fs::is_directory(file)) continue;
    int ok = 0;
    EXPECT_TRUE(scan.Content(path, &ok) == ReadFile(file)) << NameForLinux(path);
    EXPECT_EQ(ok, 1) << NameForLinux(path);
  }
  // Nothing invented: the lost folders' stand-ins take their places.
  EXPECT_EQ(scan.entries.size(), expectedCount);
}

// A copy of hfs.img damaged in one structure of its catalog (ten nodes of
// 4096 bytes: header 0, index 1, leaves 2 to 9 chained in order; leaf 2
// holds the root's and "Folder A"'s records, leaves 3 to 8 the files of
// "many"). Each case: the exact error lines, that the scan is damaged
// (exit 1), and that every entry the damage did not take is listed and
// saved byte for byte, under "Lost Folders" when its folder's record was
// the one lost or could not be filed where it says.
TEST(HfsReader, CatalogDamageIsOneLineAndCostsOnlyWhatItHeld) {
  const Bytes pristine = Image("hfs.img");
  const CatalogGeometry g = Catalog(pristine);
  ASSERT_EQ(g.nodeSize, 4096u);
  ASSERT_EQ(g.firstLeaf, 2u);
  auto offset = [&](const Bytes& b, uint32_t node, uint32_t record) {
    return zr::be16(b.data() + g.Node(node) + g.nodeSize - 2 * (record + 1));
  };
  const uint32_t helloBytes = offset(pristine, 2, 6) - offset(pristine, 2, 5);
  const std::string tail = "; the other nodes of the catalog are read for the leaves it lost  HFS+ catalog B-tree, forward link";
  const std::string skipped = "; the record is skipped  HFS+ catalog B-tree, leaf node";
  std::vector<std::u16string> firstLeafFiles;  // of "many", in leaf 2
  for (int i = 0; i < 3; ++i) firstLeafFiles.push_back(ManyEntry(i));
  const uint16_t leaf3Records = zr::be16(pristine.data() + g.Node(3) + 10);
  std::vector<std::u16string> leaf3Files;  // of "many", from entry 3 on
  for (int i = 0; i < leaf3Records; ++i) leaf3Files.push_back(ManyEntry(3 + i));
  // The key of Folder A's record (leaf 2, record 3): its parent id follows the key length.
  const uint64_t folderAKey = g.Node(2) + offset(pristine, 2, 3);
  const std::string folderLine = "; it is listed under Lost Folders  HFS+ catalog, folder record";
  // A name changed in the key: the record is listed under the name it has.
  const std::string listed = "; the record is listed  HFS+ catalog B-tree, leaf node";
  const std::string thread =
      "; one of the two is damaged, the record is listed as it is  HFS+ catalog B-tree, thread record";
  auto nameAt = [&](const Bytes& b, int entry) {  // the byte of ManyEntry(entry)'s name in its leaf record's key
    const std::u16string name = ManyEntry(entry).substr(10);
    Bytes wanted;
    for (char16_t c : name) wanted.insert(wanted.end(), {uint8_t(c >> 8), uint8_t(c)});
    const auto leaves = b.begin() + std::ptrdiff_t(g.Node(2));  // past the index node's copy of the key
    return uint64_t(std::search(leaves, b.end(), wanted.begin(), wanted.end()) - b.begin());
  };
  auto renamed = [](int entry, size_t at, std::u16string with) {
    std::u16string name = ManyEntry(entry);
    name.replace(10 + at, with.size(), with);
    return name;
  };
  auto quotedEntry = [](int entry) { return NameForLinux(ManyEntry(entry).substr(10)); };
  const struct {
    const char* what;
    std::function<void(Bytes&)> edit;
    std::vector<std::string> lines;
    Outcome outcome;
    BadSectors bad = {};
  } cases[] = {
      {"zeroed offset of the record of Folder A (id 16)",
       [&](Bytes& b) { zr::put_be16(b.data() + g.Node(2) + g.nodeSize - 2 * 4, 0); },
       {"Catalog node 2 record 3: offset 0 lies before the records (they start at 14)" + skipped},
       {{{u"Root/Folder A", u"Lost Folders/#16"}}, {}}},
      {"offset of the record of many (id 24) out of order",
       [&](Bytes& b) { zr::put_be16(b.data() + g.Node(2) + g.nodeSize - 2 * 7, offset(pristine, 2, 2)); },
       {"Catalog node 2 record 6: offset " + std::to_string(offset(pristine, 2, 2)) +
        " breaks the rising order of the other offsets" + skipped},
       {{{u"Root/many", u"Lost Folders/#24"}}, {}}},
      {"key length of hello.txt",
       [&](Bytes& b) { zr::put_be16(b.data() + g.Node(2) + offset(pristine, 2, 5), 0xFFFF); },
       {"Catalog node 2 record 5: key length 65535 does not fit the record (6 to " + std::to_string(helloBytes - 2) +
        " bytes)" + skipped},
       {{}, {u"Root/hello.txt"}}},
      {"record type of hello.txt",
       [&](Bytes& b) {
         const uint64_t record = g.Node(2) + offset(pristine, 2, 5);
         const uint32_t body = (2 + zr::be16(b.data() + record) + 1) & ~1u;
         zr::put_be16(b.data() + record + body, 7);
       },
       {"Catalog node 2 record 5: record type 7 is none of the catalog's (1 to 4)" + skipped},
       {{}, {u"Root/hello.txt"}}},
      {"leaf 3 links outside the catalog",
       [&](Bytes& b) { zr::put_be32(b.data() + g.Node(3), 0x7FFFFFFF); },
       {"Catalog leaf chain node 2147483647 lies outside the catalog file (10 nodes)" + tail},
       {}},
      {"leaf 4 links back to leaf 3", [&](Bytes& b) { zr::put_be32(b.data() + g.Node(4), 3); },
       {"Catalog leaf chain returns to node 3" + tail}, {}},
      {"leaf 3 links to itself", [&](Bytes& b) { zr::put_be32(b.data() + g.Node(3), 3); },
       {"Catalog leaf chain returns to node 3" + tail}, {}},
      {"leaf 3's record offset table zeroed",
       [&](Bytes& b) { std::fill_n(b.begin() + g.Node(3) + g.nodeSize - 2 * (leaf3Records + 1), 2 * (leaf3Records + 1), 0); },
       {"Catalog node 3: none of its " + std::to_string(leaf3Records) +
        " record offsets can be used (record 0: offset 0 lies before the records (they start at 14)); its records are "
        "lost  HFS+ catalog B-tree, leaf node"},
       {{}, leaf3Files}},
      {"Folder A (id 16) filed under itself", [&](Bytes& b) { zr::put_be32(b.data() + folderAKey + 2, 16); },
       {"Folder 16 \"Folder A\": its parent is itself" + folderLine,
        "Catalog node 2 record 4: key out of order (parent 2 \"fragmented.bin\" after parent 16 \"Folder A\")" + listed,
        "Catalog id 16: its record (node 2 record 3) has parent 16 \"Folder A\", its thread record (node 2 record 8) "
        "parent 2 \"Folder A\"" + thread},
       {{{u"Root/Folder A", u"Lost Folders/Folder A"}}, {}}},
      {"Folder A (id 16) filed under its own Folder B (id 17)",
       [&](Bytes& b) { zr::put_be32(b.data() + folderAKey + 2, 17); },
       {"Catalog node 2 record 4: key out of order (parent 2 \"fragmented.bin\" after parent 17 \"Folder A\")" + listed,
        "Folder 17 \"Folder B\": its parent 16 lies inside it, 1 level down (a loop of folders)" + folderLine,
        "Catalog id 16: its record (node 2 record 3) has parent 17 \"Folder A\", its thread record (node 2 record 8) "
        "parent 2 \"Folder A\"" + thread},
       {{{u"Root/Folder A", u"Lost Folders/Folder B/Folder A"}, {u"Root/Folder A/Folder B", u"Lost Folders/Folder B"}},
        {}}},
      {"a name byte changed so that the name sorts before the one before it",
       [&](Bytes& b) { b[nameAt(b, 32) + 1] = 0x1B; },
       {"Catalog node 5 record 7: key out of order (parent 24 \"\\x1b" + quotedEntry(32).substr(1) +
        "\" after parent 24 \"" + quotedEntry(31) + "\")" + listed},
       {{{ManyEntry(32), renamed(32, 0, u"\x1b")}}, {}}},
      {"a name byte changed so that the name after it sorts before it",
       [&](Bytes& b) { b[nameAt(b, 32) + 1] = 'f'; },
       {"Catalog node 5 record 8: key out of order (parent 24 \"" + quotedEntry(33) + "\" after parent 24 \"f" +
        quotedEntry(32).substr(1) + "\")" + listed,
        // The order line blames its neighbour; the thread record names the one damaged.
        "Catalog id 57: its record (node 5 record 7) has parent 24 \"f" + quotedEntry(32).substr(1) +
            "\", its thread record (node 9 record 5) parent 24 \"" + quotedEntry(32) + "\"" + thread},
       {{{ManyEntry(32), renamed(32, 0, u"f")}}, {}}},
      {"a name byte changed where the order does not show it",
       [&](Bytes& b) { b[nameAt(b, 50) + 2 * 47 + 1] = 0xD2; },
       {"Catalog id 75: its record (node 7 record 3) has parent 24 \"" +
            NameForLinux(renamed(50, 47, u"\u00d2").substr(10), NameForm::Unicode) +
            "\", its thread record (node 9 record 23) parent 24 \"" + quotedEntry(50) + "\"" + thread},
       {{{ManyEntry(50), renamed(50, 47, u"\u00d2")}}, {}}},
      {"the first name of leaf 6 changed to sort before the last of leaf 5",
       [&](Bytes& b) { b[nameAt(b, 36) + 1] = 'a'; },
       {"Catalog node 6 record 0: key out of order (parent 24 \"a" + quotedEntry(36).substr(1) +
        "\" after parent 24 \"" + quotedEntry(35) + "\", the last key of node 5)" + listed},
       {{{ManyEntry(36), renamed(36, 0, u"a")}}, {}}},
      {"two NULs put into a name",
       [&](Bytes& b) { std::fill_n(b.begin() + nameAt(b, 35) + 2 * 15, 4, 0); },
       {"Catalog node 5 record 10: name \"entry-035-with-\\x00\\x00" + quotedEntry(35).substr(17) +
        "\" holds a NUL character" + listed},
       {{{ManyEntry(35), renamed(35, 15, std::u16string(2, u'\0'))}}, {}}},
      {"leaf 8 ends the chain early", [&](Bytes& b) { zr::put_be32(b.data() + g.Node(8), 0); },
       {"Catalog leaf chain ends at node 8, not at the header's last leaf 9" + tail}, {}},
      {"leaf 2 says it is an index node",
       [&](Bytes& b) { b[g.Node(2) + 8] = 0; },
       {"Catalog node 2 in the leaf chain says kind 0, height 1 (a leaf is kind -1, height 1); its records are read  "
        "HFS+ catalog B-tree, node descriptor"},
       {}},
      {"leaf 5's descriptor is garbage",
       [&](Bytes& b) { b[g.Node(5) + 8] = 0x55; },
       {"Catalog leaf chain node 5 is not a leaf (kind 85, height 1)" + tail},
       {{}, [] {
          std::vector<std::u16string> lost;
          for (int i = 25; i <= 35; ++i) lost.push_back(ManyEntry(i));
          return lost;
        }()}},
      {"leaf 3 links outside the catalog and leaf 5 is unreadable",
       [&](Bytes& b) { zr::put_be32(b.data() + g.Node(3), 0x7FFFFFFF); },
       {"Catalog leaf chain node 2147483647 lies outside the catalog file (10 nodes)" + tail,
        "Catalog node 5, in use, cannot be read; the records there are lost  HFS+ catalog B-tree"},
       {{}, [] {
          std::vector<std::u16string> lost;
          for (int i = 25; i <= 35; ++i) lost.push_back(ManyEntry(i));
          return lost;
        }()},
       {(g.Node(5) + 2048) / 512, 1}},
      {"header counts more nodes than the catalog holds",
       [&](Bytes& b) { zr::put_be32(b.data() + g.start + 36, 5000000); },
       {"Catalog B-tree header: 5000000 nodes, but the catalog file holds 10 of 4096 bytes  "
        "HFS+ catalog B-tree header node"},
       {}},
      {"leaf 2 unreadable", [](Bytes&) {},
       {"Catalog leaf chain node 2 cannot be read" + tail},
       {{{u"Root/many", u"Lost Folders/#24"}},
        [&] {
          std::vector<std::u16string> lost = firstLeafFiles;
          for (const char16_t* path : {u"Root/Folder A", u"Root/hello.txt", u"Root/small.txt", u"Root/empty.bin",
                                       u"Root/fragmented.bin"})
            lost.push_back(path);
          return lost;
        }()},
       {(g.Node(2) + 1024) / 512, 1}},
  };
  const std::string work = ::testing::TempDir() + "/hfs-damage";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes image = pristine;
    c.edit(image);
    Scanned scan(image, Mode::Normal, 512, c.bad);
    ASSERT_NE(scan.hfs, nullptr);
    EXPECT_EQ(scan.scanResult, 1);
    EXPECT_EQ(scan.hfs->LastScan().kind, ScanOutcome::Kind::Damaged);
    // The line for an unreadable sector comes from the source's reads.
    std::vector<std::string> errors;
    for (const std::string& line : scan.log.errors)
      if (line.rfind("Unreadable sectors", 0) != 0) errors.push_back(line);
    EXPECT_EQ(errors, c.lines);
    ExpectListing(scan, c.outcome);
    if (c.bad.count != 0) continue;  // the command line reads the image file, whole
    const std::string out = work + "-" + std::to_string(&c - cases);
    const CliRun run = Recover(image, out);
    EXPECT_EQ(run.status, 1) << run.output;
    for (const std::string& line : c.lines) EXPECT_NE(run.output.find("[error] " + line + "\n"), std::string::npos) << line;
    // What it saved is the fixture's bytes: "recovered/Root" and
    // "recovered/Lost Folders" side by side when something went there, else
    // the root's content in "recovered".
    size_t saved = 0;
    const bool lost = std::any_of(c.outcome.moved.begin(), c.outcome.moved.end(),
                                  [](const auto& m) { return m.second.rfind(u"Lost Folders", 0) == 0; });
    for (const auto& [path, file] : Survivors(c.outcome)) {
      if (fs::is_directory(file)) continue;
      std::string name = NameForLinux(lost ? path : path.substr(5), NameForm::Unicode);
      // Control characters of a damaged name are saved as blanks.
      std::replace_if(name.begin(), name.end(), [](char ch) { return static_cast<unsigned char>(ch) < 32; }, ' ');
      EXPECT_TRUE(ReadFile(out + "/recovered/" + name) == ReadFile(file)) << name;
      ++saved;
    }
    EXPECT_NE(run.output.find("Completed: " + std::to_string(saved) + " files"), std::string::npos) << run.output;
    fs::remove_all(out);
  }
}

// A zeroed record offset costs its one record in every scan mode.
TEST(HfsReader, OneBadRecordOffsetCostsOneRecordInEveryScan) {
  Bytes image = Image("hfs.img");
  const CatalogGeometry g = Catalog(image);
  zr::put_be16(image.data() + g.Node(2) + g.nodeSize - 2 * 6, 0);  // hello.txt
  for (Mode mode : {Mode::Normal, Mode::Deep, Mode::Turbo}) {
    Scanned scan(image, mode);
    ASSERT_NE(scan.hfs, nullptr);
    EXPECT_EQ(scan.hfs->LastScan().kind, ScanOutcome::Kind::Damaged);
    ExpectListing(scan, {{}, {u"Root/hello.txt"}});
  }
}

// hfs.img is in case-folded order ("empty.bin" before "Folder A"). Marked
// as HFSX it is sound when its catalog says it folds case (0xCF), and out
// of order twice when it says binary (0xBC: "F" sorts before "e", "U"
// before "p").
TEST(HfsReader, NamesAreInTheOrderTheCatalogHeaderSays) {
  const Bytes pristine = Image("hfs.img");
  const CatalogGeometry g = Catalog(pristine);
  const std::string listed = "; the record is listed  HFS+ catalog B-tree, leaf node";
  const struct {
    uint8_t compareType;
    std::vector<std::string> lines;
  } cases[] = {
      {0xCF, {}},
      {0xBC,
       {"Catalog node 2 record 3: key out of order (parent 2 \"Folder A\" after parent 2 \"empty.bin\")" + listed,
        "Catalog node 2 record 11: key out of order (parent 16 \"U\u0308ni\u0308c\u00f8de\u0301.txt\" after parent 16 "
        "\"page.txt\")" + listed}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.compareType);
    Bytes image = pristine;
    zr::put_be16(image.data() + 1024, 0x4858);  // "HX"
    ASSERT_EQ(image[g.start + 14 + 37], 0xCF);
    image[g.start + 14 + 37] = c.compareType;
    Scanned scan(image);
    ASSERT_NE(scan.hfs, nullptr);
    EXPECT_EQ(scan.log.errors, c.lines);
    EXPECT_EQ(scan.hfs->LastScan().kind, c.lines.empty() ? ScanOutcome::Kind::Complete : ScanOutcome::Kind::Damaged);
    ExpectListing(scan, {});
  }
}

// Caps from what the node and the volume can hold: each is one line with
// the value and the limit, and the scan goes on with what fits.
TEST(HfsReader, CountsBeyondWhatTheVolumeHoldsAreCutWithALine) {
  const Bytes pristine = Image("hfs.img");
  const CatalogGeometry g = Catalog(pristine);
  {
    Bytes image = pristine;
    zr::put_be16(image.data() + g.Node(3) + 10, 0xFFFF);
    Scanned scan(image);
    ASSERT_FALSE(scan.log.errors.empty());
    EXPECT_EQ(scan.log.errors, std::vector<std::string>{"Catalog node 3: 65535 records, but a node of 4096 bytes holds "
                                                        "at most 408; the offsets that rise from the first are read  "
                                                        "HFS+ catalog B-tree, leaf node"});
    EXPECT_EQ(scan.hfs->LastScan().kind, ScanOutcome::Kind::Damaged);
    ExpectListing(scan, {});
  }
  {
    Bytes image = pristine;
    zr::put_be16(image.data() + g.start + 32, 1000);
    Scanned scan(image);
    EXPECT_EQ(scan.log.errors, std::vector<std::string>{"Catalog B-tree: node size 1000 is not a power of two from 512 to "
                                                        "32768 (catalog fork first extent 1)  HFS+ volume header, "
                                                        "catalog file fork"});
    EXPECT_EQ(scan.hfs->LastScan().kind, ScanOutcome::Kind::Unusable);
    EXPECT_TRUE(scan.entries.empty());
  }
}

TEST(HfsReader, TurboScanReadsACatalogWhoseHeaderNodeIsLost) {
  Bytes image = Image("hfs.img");
  const CatalogGeometry g = Catalog(image);
  // 512 bytes are enough to wipe the descriptor and the fields that Catalog reads, the first leaf
  // and the node size. The leaves themselves are untouched.
  std::fill_n(image.begin() + g.start, 512, 0);
  EXPECT_TRUE(Scanned(image).entries.empty());
  Scanned scan(image, Mode::Turbo);
  ASSERT_NE(scan.hfs, nullptr);
  // g was read before the header was wiped, so the turbo scan has to arrive at the same node size
  // without that field.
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
  // The fixed seed makes a failing round repeatable. The standard defines the generator's output,
  // and taking remainders directly avoids distributions, whose results differ between libraries.
  std::mt19937 random(20261215);
  for (const char* name : {"hfs-journal.img", "hfs-overflow.img"}) {
    const Bytes pristine = Image(name);
    ASSERT_FALSE(pristine.empty());
    const CatalogGeometry g = Catalog(pristine);
    // (first byte, length) of each structure worth damaging.
    std::vector<std::pair<uint64_t, uint64_t>> areas = {{1024, 512}, {g.start, 4 * uint64_t(g.nodeSize)}};
    for (size_t fork : {112, 192}) {  // the first blocks of the allocation and extents files
      const uint64_t start = uint64_t(zr::be32(pristine.data() + 1024 + fork + 16)) * g.blockSize;
      // A fork whose first extent starts at block 0 or does not fit in the image is left out, so
      // the writes below stay within the buffer.
      if (start != 0 && start + g.blockSize <= pristine.size()) areas.push_back({start, g.blockSize});
    }
    const uint64_t appended = pristine.size() - 2 * uint64_t(g.blockSize);  // overflow leaf or journal
    areas.push_back({appended, 2 * uint64_t(g.blockSize)});
    for (int round = 0; round < 150; ++round) {
      Bytes image = pristine;
      const int changes = 1 + static_cast<int>(random() % 24);
      for (int i = 0; i < changes; ++i) {
        // The area is picked first and the byte second, so the 512-byte header is hit about as
        // often as the larger catalog area.
        const auto& [first, length] = areas[random() % areas.size()];
        image[first + random() % length] = static_cast<uint8_t>(random());
      }
      // Rounds take turns: 0 is Normal, 1 Deep, 2 Turbo, then again from the start.
      const Mode mode = static_cast<Mode>(round % 3);
      Scanned scan(std::move(image), mode);
      if (!scan.hfs) continue;  // the header no longer passes the probe
      EXPECT_EQ(scan.scanResult, 1) << name << " round " << round;
      for (const auto& [path, entry] : scan.entries) {
        // A damaged size field can claim far more data than the image has. Files above 4 MiB are
        // not read, which bounds memory and time for each round.
        if (entry.folder || entry.size > (4u << 20)) continue;
        EXPECT_LE(scan.ContentOf(entry.index).size(), entry.size) << NameForLinux(path);
      }
    }
  }
}

TEST(HfsReader, VolumeBlockOfScanInformationRoundTripsAndRefusesHostileCounts) {
  Scanned scan(Image("hfs-links.img"));
  ASSERT_NE(scan.hfs, nullptr);
  // Without an entry here, the comparison of idLocations after loading would be between two empty
  // containers and prove nothing.
  ASSERT_FALSE(scan.hfs->idLocations.empty());  // the hard link's file
  std::stringstream saved;
  scan.hfs->SavePartition(saved);
  CHFSController loaded;
  // Size is the one field given beforehand; the catalog fields, the id locations and the block
  // size checked below have to come out of the stream.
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
  // Saved anew because loading has consumed the first stream.
  scan.hfs->SavePartition(again);
  std::string bytes = again.str();
  // The extent count is the first field of the saved block, in little-endian order. A change in
  // the save format that moves it would make this edit hit something else.
  zr::put_le32(reinterpret_cast<uint8_t*>(bytes.data()), 0xFFFFFFFF);
  std::stringstream hostile(bytes);
  CHFSController refused;
  refused.LoadPartition(hostile);
  // LoadPartition has no result that is looked at here; the refusal shows as the stream's failed
  // state, which a caller has to test after loading.
  EXPECT_FALSE(hostile);
}

size_t Occurrences(const std::string& text, const std::string& needle) {
  size_t count = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++count;
  return count;
}

// Block sizes and counts, and the forks of the volume header, place every
// read and size the allocation bitmap. Saved tree information whose volume
// record does not fit its volume is refused on loading: one line with the
// value, and the command fails. A scanned volume whose block size no HFS+
// volume has is refused the same way, once per scan.
TEST(HfsReader, GeometryThatDoesNotFitTheVolumeIsOneLineAndAFailure) {
  const Bytes image = Image("hfs.img");
  const std::string work = ::testing::TempDir() + "/hfs-geometry";
  fs::remove_all(work);
  fs::create_directories(work);
  WriteFile(work + "/hfs.img", image);
  const CliRun saved = Cli("list '" + work + "/hfs.img' --volume 0 --save-tree '" + work + "/tree'");
  ASSERT_EQ(saved.status, 0) << saved.output;
  const Bytes tree = ReadFile(work + "/tree.hmt");
  // The volume's record holds the header as it was read, then the trees' node sizes.
  const auto found = std::search(tree.begin(), tree.end(), image.begin() + 1024, image.begin() + 1536);
  ASSERT_NE(found, tree.end());
  const size_t header = static_cast<size_t>(found - tree.begin());
  const uint32_t blocks = zr::be32(image.data() + 1024 + 44);
  const std::string volumeBytes = std::to_string(uint64_t(blocks) * 2048);
  const std::string catalogBlocks = std::to_string(zr::be32(image.data() + 1024 + 272 + 20));
  const std::string allocationBlocks = std::to_string(zr::be32(image.data() + 1024 + 112 + 12));
  const struct {
    const char* what;
    std::function<void(Bytes&)> edit;
    std::string line;  // empty: the file loads
  } cases[] = {
      {"as saved", [](Bytes&) {}, ""},
      {"block size", [&](Bytes& b) { zr::put_be32(b.data() + header + 40, 1000); },
       "volume header: block size 1000 is not a power of two from 512 to 16384"},
      {"block count", [&](Bytes& b) { zr::put_be32(b.data() + header + 44, 0xFFFFFFF0); },
       "volume header: 4294967280 blocks of 2048 bytes exceed the volume's " + volumeBytes + " bytes"},
      {"source smaller than the volume", [&](Bytes& b) { zr::put_le64(b.data() + 20, 100000); },
       "volume header: the volume (" + volumeBytes + " bytes from byte 0) ends past the source's 100000 bytes"},
      {"catalog extent", [&](Bytes& b) { zr::put_be32(b.data() + header + 272 + 16, 0x7FFFFFFF); },
       "catalog file fork: an extent at block 2147483647 (" + catalogBlocks + " blocks) past the volume's " +
           std::to_string(blocks) + " blocks"},
      {"allocation file size", [&](Bytes& b) { zr::put_be64(b.data() + header + 112, uint64_t(1) << 40); },
       "allocation file fork: a size of 1099511627776 bytes in " + allocationBlocks + " blocks of 2048"},
      {"extents file blocks", [&](Bytes& b) { zr::put_be32(b.data() + header + 192 + 12, 0xFFFFFF00); },
       "extents file fork: 4294967040 blocks, more than the volume's " + std::to_string(blocks)},
      {"catalog node size", [&](Bytes& b) { zr::put_le32(b.data() + header + 512 + 8, 1000); },
       "catalog node size 1000 is not a power of two from 512 to 32768"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes edited = tree;
    c.edit(edited);
    WriteFile(work + "/edited.hmt", edited);
    for (const std::string& command : {std::string("list --tree-info"), "recover --out '" + work + "/out' --tree-info"}) {
      const CliRun run = Cli(command + " '" + work + "/edited.hmt'");
      if (c.line.empty()) {
        EXPECT_EQ(run.status, 0) << command << run.output;
        continue;
      }
      EXPECT_EQ(run.status, 2) << command << run.output;
      EXPECT_EQ(Occurrences(run.output, "[error] "), 1u) << command << run.output;
      EXPECT_EQ(Occurrences(run.output, "[error] Scan information: " + c.line +
                                            "; the saved volume is not loaded  HFS+ scan information, volume record\n"),
                1u)
          << command << run.output;
    }
    fs::remove_all(work + "/out");
  }
  Bytes bad = image;
  zr::put_be32(bad.data() + 1024 + 40, 1536);
  for (const char* scan : {"normal", "turbo"}) {
    SCOPED_TRACE(scan);
    // The normal scan does not mount (exit 2); the Turbo Scan finds nothing it can place (exit 1).
    const CliRun run = RunCli(bad, work + "/bad", std::string("recover --scan ") + scan + " --out '" + work + "/" + scan + "'");
    EXPECT_EQ(run.status, std::string(scan) == "turbo" ? 1 : 2) << run.output;
    EXPECT_EQ(Occurrences(run.output, "[error] Volume header: block size 1536 is not a power of two from 512 to "
                                        "16384; the volume is not read  HFS+ volume header\n"),
              1u)
        << run.output;
  }
  fs::remove_all(work);
}

// --- parsers on byte arrays ---

// A leaf node of `size` bytes with the given records packed after the descriptor.
Bytes Leaf(uint32_t size, const std::vector<Bytes>& records) {
  Bytes node(size, 0);
  // Kind 0xFF is -1, a leaf; the next byte is its height, 1 for leaves, and bytes 10 and 11 hold
  // the record count.
  node[8] = 0xFF;
  node[9] = 1;
  zr::put_be16(node.data() + 10, static_cast<uint16_t>(records.size()));
  uint32_t at = 14;
  for (size_t i = 0; i < records.size(); ++i) {
    std::copy(records[i].begin(), records[i].end(), node.begin() + at);
    // The offset table grows down from the node's end. In a node of 512 bytes, record 0 has its
    // offset at 510 and record 1 at 508. The records and the table must fit together, which is
    // left to the caller.
    zr::put_be16(node.data() + size - 2 * (i + 1), static_cast<uint16_t>(at));
    at += static_cast<uint32_t>(records[i].size());
  }
  // One offset more than there are records: it marks the start of free space and so gives the last
  // record its end.
  zr::put_be16(node.data() + size - 2 * (records.size() + 1), static_cast<uint16_t>(at));
  return node;
}

// A catalog file record: key (parent, name), then the 248-byte body.
Bytes FileRecord(uint32_t parent, const std::u16string& name, uint32_t id, uint64_t logicalSize = 0) {
  Bytes r(8 + 2 * name.size(), 0);
  // The key length does not count its own two bytes: 4 for the parent, 2 for the name length and 2
  // per unit. For "last" that is 14, and the body begins at byte 16.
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

// The offset table of a node of five 300-byte records with one entry
// damaged: that entry's record alone is refused, with the check it failed,
// and its neighbour ends where the next record kept begins.
TEST(HfsParsers, ABadRecordOffsetCostsItsOwnRecordOnly) {
  using P = zr::HfsOffsetProblem;
  const struct {
    const char* what;
    uint32_t entry;  // of the offset table; 5 = the record count
    uint16_t value;
    std::vector<uint32_t> kept;
    std::vector<std::pair<uint32_t, P>> refused;
  } cases[] = {
      {"sound", 0, 14, {0, 1, 2, 3, 4}, {}},
      {"zeroed", 2, 0, {0, 1, 3, 4}, {{2, P::kBeforeRecords}}},
      {"into the offset table", 2, 4090, {0, 1, 3, 4}, {{2, P::kInOffsetTable}}},
      {"back to the first record", 2, 14, {0, 1, 3, 4}, {{2, P::kOutOfOrder}}},
      {"past its successors", 2, 3000, {0, 1, 3, 4}, {{2, P::kOutOfOrder}}},
      {"first one zeroed", 0, 0, {1, 2, 3, 4}, {{0, P::kBeforeRecords}}},
      {"record count past what the node holds", 5, 0xFFFF, {0, 1, 2, 3, 4}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes node = Leaf(4096, std::vector<Bytes>(5, Bytes(300, 0)));
    if (c.entry == 5)
      zr::put_be16(node.data() + 10, c.value);
    else
      zr::put_be16(node.data() + 4096 - 2 * (c.entry + 1), c.value);
    std::vector<zr::HfsRecordRange> ranges;
    std::vector<zr::HfsBadOffset> bad;
    zr::HfsNodeRecords(node, ranges, &bad);
    std::vector<uint32_t> kept;
    for (const auto& r : ranges) {
      kept.push_back(r.record);
      EXPECT_EQ(r.begin, 14 + 300 * r.record);
      const uint32_t next = &r == &ranges.back() ? 5 : (&r + 1)->record;
      EXPECT_EQ(r.end, 14 + 300 * next);
    }
    EXPECT_EQ(kept, c.kept);
    ASSERT_EQ(bad.size(), c.refused.size());
    for (size_t i = 0; i < bad.size(); ++i) {
      EXPECT_EQ(bad[i].record, c.refused[i].first);
      EXPECT_EQ(bad[i].offset, c.value);
      EXPECT_EQ(bad[i].problem, c.refused[i].second);
    }
  }
}

TEST(HfsParsers, RecordsOfALeafAreReadUpToWhatTheNodeHoldsAndToItsEnd) {
  // 408 minimal records fill a 4096-byte node with their offsets: all count.
  std::vector<zr::HfsRecordRange> ranges;
  EXPECT_EQ(zr::HfsMaxRecords(4096), 408u);
  zr::HfsNodeRecords(Leaf(4096, std::vector<Bytes>(408, Bytes(8, 0))), ranges);
  EXPECT_EQ(ranges.size(), 408u);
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
    // The key takes 8 bytes and the one-unit name 2 more. A longer name in the record above would
    // shift the body, and these offsets with it.
    uint8_t* body = record.data() + 8 + 2;
    zr::put_be16(body + 42, c.mode);
    // For a hard link this field holds the number of its private file. The last case fills it with
    // 2000 to show that such a record is not mistaken for a symbolic link.
    zr::put_be32(body + 44, c.special);
    zr::put_be32(body + 48, c.type);
    zr::put_be32(body + 52, c.creator);
    zr::HfsCatalogEntry entry;
    ASSERT_TRUE(zr::ParseHfsCatalogRecord(record, entry)) << c.what;
    EXPECT_EQ(entry.fileMode, c.mode) << c.what;
    EXPECT_EQ(zr::IsHfsSymlink(entry), c.link) << c.what;
  }
}

// Parent ids decide first; names only where the volume's order is known
// for certain: folded names by their plain ASCII start, before any other
// character or NUL is reached.
TEST(HfsParsers, CatalogKeysCompareOnlyWhereTheOrderIsCertain) {
  using O = zr::HfsKeyOrder;
  using N = zr::HfsNameOrder;
  const struct {
    uint32_t parentA;
    std::u16string a;
    uint32_t parentB;
    std::u16string b;
    N order;
    O expected;
  } cases[] = {
      {2, u"zeta", 3, u"alpha", N::kFolded, O::kBefore},
      {3, u"alpha", 2, u"zeta", N::kUnknown, O::kAfter},
      {2, u"alpha", 2, u"zeta", N::kUnknown, O::kUnknown},
      {2, u"empty.bin", 2, u"Folder A", N::kFolded, O::kBefore},
      {2, u"empty.bin", 2, u"Folder A", N::kBinary, O::kAfter},
      {2, u"Name", 2, u"name", N::kFolded, O::kSame},
      {2, u"Name", 2, u"name", N::kBinary, O::kBefore},
      {2, u"name", 2, u"name.txt", N::kFolded, O::kBefore},
      // '_' lies between 'Z' and 'a': before "A" folded, after it in binary.
      {2, u"_x", 2, u"Ax", N::kFolded, O::kBefore},
      {2, u"_x", 2, u"Ax", N::kBinary, O::kAfter},
      {2, u"\x1bntry", 2, u"entry", N::kFolded, O::kBefore},
      // Decided before the other characters are reached.
      {2, u"entry-1-\u00e9", 2, u"entry-2", N::kFolded, O::kBefore},
      {2, std::u16string(u"entry-1-\0", 9), 2, u"entry-2", N::kFolded, O::kBefore},
      // Not decided: an ignorable or case-folded character, or NUL, could go either way.
      {2, u"e\u0301", 2, u"e", N::kFolded, O::kUnknown},
      {2, u"\u00c9", 2, u"f", N::kFolded, O::kUnknown},
      {2, std::u16string(u"a\0", 2), 2, u"ab", N::kFolded, O::kUnknown},
      {2, std::u16string(u"a\0", 2), 2, u"ab", N::kBinary, O::kBefore},
      {2, u"\u00c9", 2, u"f", N::kBinary, O::kAfter},
  };
  for (const auto& c : cases)
    EXPECT_EQ(zr::CompareHfsCatalogKeys(c.parentA, c.a, c.parentB, c.b, c.order), c.expected)
        << NameForLinux(c.a, NameForm::Unicode) << " / " << NameForLinux(c.b, NameForm::Unicode);
  EXPECT_FALSE(zr::HfsNameHasStrayNul(zr::kHfsPrivateFolderName));
  EXPECT_FALSE(zr::HfsNameHasStrayNul(u"name"));
  EXPECT_TRUE(zr::HfsNameHasStrayNul(std::u16string(u"na\0me", 5)));
  EXPECT_TRUE(zr::HfsNameHasStrayNul(std::u16string(u"\0\0\0\0HFS+ Private Data!", 22)));
}

TEST(HfsParsers, CatalogRecordsThatDoNotFitAreRefused) {
  // With a four-unit name the key length is 14 and the body starts at byte 16. A name length of 5
  // would need a key of 16, and writing 3 at offset 16 turns the record's type into a thread.
  const Bytes good = FileRecord(2, u"name", 30);
  zr::HfsCatalogEntry entry;
  // The unedited record must parse first, so that each refusal below is due to the one field
  // changed in its fresh copy.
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
