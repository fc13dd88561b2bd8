// The XFS reader on images made by mkfs.xfs (V4 without file types, V4 with
// them, V5, V5 with 16 KiB directory blocks), on byte-level rewrites of
// those images (sparse, unwritten, B+tree forks; hostile values), and its
// parsers on small buffers.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "engine/byte_order.h"
#include "tests/readers/scanned_volume.h"
#include "engine/content_output.h"
#include "engine/copy_report.h"
#include "engine/disk_controller.h"
#include "engine/message_sink.h"
#include "engine/node_store.h"
#include "engine/partition.h"
#include "platform/win32_error.h"
#include "readers/xfs/ondisk/checksum.h"
#include "readers/xfs/ondisk/directory.h"
#include "readers/xfs/ondisk/extent.h"
#include "readers/xfs/ondisk/inode_btree.h"
#include "readers/xfs/ondisk/stale.h"
#include "readers/xfs/xfs_controller.h"
#include "readers/xfs/xfs_file_node.h"

namespace fs = std::filesystem;
using Bytes = zr::test::Bytes;

namespace {

const std::string kFixtures = ZR_FIXTURE_DIR;

using zr::test::ReadFile;
using Entry = zr::test::ListedEntry;

// A volume image scanned into a node store in a private folder; `sink`,
// when given, receives the log lines.
class Scanned : public zr::test::ScannedVolume {
 public:
  explicit Scanned(Bytes image, MessageSink* sink = nullptr)
      : Scanned(std::make_unique<zr::MemoryDevice>(std::move(image)), sink) {}
  explicit Scanned(std::unique_ptr<zr::SectorDevice> device, MessageSink* sink = nullptr)
      : ScannedVolume(std::move(device), 512, {volume_kind::kXfs}, zr::test::ScanKind::Normal,
                      zr::test::MountFirst::Required, sink),
        xfs(static_cast<CXfsController*>(volume)) {}
  CXfsController* xfs;
};

// Byte position of an inode inside the image (the volume starts at 0).
uint8_t* InodeAt(Bytes& image, CXfsController& xfs, uint64_t ino) {
  uint64_t sector = 0;
  uint32_t position = 0;
  if (!xfs.InodeLocation(ino, sector, position)) return nullptr;
  return image.data() + sector * xfs.bytesPerSector + position % xfs.bytesPerSector;
}

uint8_t* BlockAt(Bytes& image, CXfsController& xfs, uint64_t fsb) {
  uint64_t sector = 0;
  if (!xfs.BlockToSector(fsb, sector)) return nullptr;
  return image.data() + sector * xfs.bytesPerSector;
}

uint8_t* DataFork(uint8_t* inode, CXfsController& xfs) { return inode + xfs.Geometry().InodeCoreSize(); }
size_t DataForkSize(uint8_t* inode, CXfsController& xfs) {
  return inode[82] ? inode[82] * 8u : xfs.inodeSize - xfs.Geometry().InodeCoreSize();
}

void PutExtent(uint8_t* p, uint64_t offset, uint64_t block, uint32_t count, bool unwritten = false) {
  zr::put_be64(p, (uint64_t(unwritten) << 63) | (offset << 9) | (block >> 43));
  zr::put_be64(p + 8, (block << 21) | count);
}

// First extent of a contiguous file made by the protofile.
XfsExtent FirstExtent(Bytes& image, CXfsController& xfs, uint64_t ino) {
  return DecodeXfsExtent(DataFork(InodeAt(image, xfs, ino), xfs));
}

const char* const kAllImages[] = {"xfs-v4.img", "xfs-v4-ftype.img", "xfs-v5.img", "xfs-v5-dir16k.img"};
const char* const kMainImages[] = {"xfs-v4.img", "xfs-v5.img"};

class XfsImage : public ::testing::TestWithParam<const char*> {
 protected:
  Bytes Image() { return ReadFile(kFixtures + "/" + GetParam()); }
};

// --- real images ---

TEST_P(XfsImage, EveryEntryIsListedAndEveryFileIsByteIdentical) {
  Scanned scan(Image());
  ASSERT_NE(scan.xfs, nullptr);
  ASSERT_EQ(scan.scanResult, 1);
  const fs::path content = kFixtures + "/xfs-content";
  size_t expected = 0;
  for (const fs::directory_entry& item : fs::recursive_directory_iterator(content)) {
    ++expected;
    const std::string path = "Root/" + fs::relative(item.path(), content).native();
    ASSERT_TRUE(scan.entries.count(path)) << path;
    const Entry& entry = scan.entries[path];
    EXPECT_EQ(entry.folder, item.is_directory()) << path;
    if (item.is_directory()) continue;
    EXPECT_EQ(entry.size, item.file_size()) << path;
    int ok = 0;
    EXPECT_TRUE(scan.Content(path, &ok) == ReadFile(item.path())) << path;
    EXPECT_EQ(ok, 1) << path;
  }
  EXPECT_EQ(scan.entries.size(), expected);  // nothing extra, no "Lost Folders"
}

TEST_P(XfsImage, VersionAndFileTypesComeFromTheSuperblock) {
  Scanned scan(Image());
  ASSERT_NE(scan.xfs, nullptr);
  const XfsGeometry g = scan.xfs->Geometry();
  const std::string name = GetParam();
  EXPECT_EQ(g.v5, name.find("v5") != std::string::npos);
  EXPECT_EQ(g.hasFileType, name != "xfs-v4.img");
  EXPECT_EQ(g.DirectoryBlockSize(), name == "xfs-v5-dir16k.img" ? 16384u : 4096u);
}

TEST_P(XfsImage, FixtureCoversEveryDirectoryForm) {
  Scanned scan(Image());
  ASSERT_NE(scan.xfs, nullptr);
  auto inode = [&](const char* path) { return scan.xfs->ReadInode(scan.Id(path), false); };
  const uint32_t dirBlock = scan.xfs->Geometry().DirectoryBlockSize();
  EXPECT_EQ(inode("Root/short")->forkFormat, kXfsLocal);
  EXPECT_EQ(inode("Root/block")->forkFormat, kXfsExtents);
  EXPECT_EQ(inode("Root/block")->size, dirBlock);
  if (dirBlock == 4096) {
    EXPECT_GT(inode("Root/leaf")->size, dirBlock);  // several data blocks: leaf form
  }
  EXPECT_GT(inode("Root/node")->size, 4 * uint64_t(dirBlock));
  if (dirBlock == 4096) {
    EXPECT_EQ(inode("Root/node")->forkFormat, kXfsBtree);
  }
}

TEST_P(XfsImage, PreviewKeepsTheFileUpToItsLimitAndStopsReadingThere) {
  Scanned scan(Image());
  ASSERT_NE(scan.xfs, nullptr);
  const Bytes expected = ReadFile(kFixtures + "/xfs-content/sizes/block-plus-one");
  std::unique_ptr<CFileNode> node = scan.disk.store->GetfileInfo(scan.entries["Root/sizes/block-plus-one"].index);
  {
    BoundedOutput whole(size_t(30) << 20);
    CopyReport report;
    ASSERT_EQ(node->Copy(whole, report), 1);
    EXPECT_EQ(whole.bytes, expected);
  }
  // A file larger than the limit: its first bytes, and the copy ends there.
  BoundedOutput first(100);
  CopyReport report;
  EXPECT_EQ(node->Copy(first, report), 0);
  EXPECT_EQ(first.bytes, Bytes(expected.begin(), expected.begin() + 100));
}

INSTANTIATE_TEST_SUITE_P(Images, XfsImage, ::testing::ValuesIn(kAllImages));

// --- byte-level rewrites of the real images ---

class XfsRewrite : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    image = ReadFile(kFixtures + "/" + GetParam());
    original = std::make_unique<Scanned>(image);
    ASSERT_NE(original->xfs, nullptr);
    xfs = original->xfs;
  }
  uint8_t* Inode(const char* path) { return InodeAt(image, *xfs, original->Id(path)); }

  Bytes image;
  std::unique_ptr<Scanned> original;
  CXfsController* xfs = nullptr;
};

TEST_P(XfsRewrite, SparseAndUnwrittenExtentsReadAsZeros) {
  const uint32_t bs = xfs->blockSize;
  const Bytes source = ReadFile(kFixtures + "/xfs-content/patch/sparse-target.bin");
  uint8_t* inode = Inode("Root/patch/sparse-target.bin");
  const uint64_t start = FirstExtent(image, *xfs, original->Id("Root/patch/sparse-target.bin")).startBlock;
  // Blocks 0-1 data, 2-3 hole, 4-5 unwritten, 6-9 hole, 10-11 data (disk
  // blocks 6-7), then a hole up to the size.
  uint8_t* fork = DataFork(inode, *xfs);
  std::fill(fork, fork + DataForkSize(inode, *xfs), 0);
  PutExtent(fork, 0, start, 2);
  PutExtent(fork + 16, 4, start + 4, 2, true);
  PutExtent(fork + 32, 10, start + 6, 2);
  zr::put_be32(inode + 76, 3);
  const uint64_t size = 14 * uint64_t(bs) + 100;
  zr::put_be64(inode + 56, size);

  Bytes expected(size, 0);
  std::copy(source.begin(), source.begin() + 2 * bs, expected.begin());
  std::copy(source.begin() + 6 * bs, source.begin() + 8 * bs, expected.begin() + 10 * bs);
  Scanned scan(image);
  int ok = 0;
  EXPECT_TRUE(scan.Content("Root/patch/sparse-target.bin", &ok) == expected);
  EXPECT_EQ(ok, 1);
}

TEST_P(XfsRewrite, TwoLevelBmapTreeWithHoles) {
  const uint32_t bs = xfs->blockSize;
  const uint32_t header = xfs->Geometry().BmapHeaderSize();
  const uint32_t magic = xfs->Geometry().v5 ? 0x424D4133 : 0x424D4150;
  const Bytes source = ReadFile(kFixtures + "/xfs-content/patch/btree-target.bin");
  const uint64_t s = FirstExtent(image, *xfs, original->Id("Root/patch/btree-target.bin")).startBlock;
  const uint64_t t = FirstExtent(image, *xfs, original->Id("Root/patch/btree-scratch.bin")).startBlock;
  struct Run {
    uint64_t offset;
    uint32_t count;
    bool unwritten;
  } runs[] = {{0, 4, false}, {4, 4, false}, {12, 8, true}, {20, 10, false}, {30, 2, false}, {34, 14, false}};
  auto block = [&](uint64_t fsb, uint16_t level, uint16_t count, uint64_t left, uint64_t right) {
    uint8_t* b = BlockAt(image, *xfs, fsb);
    std::fill(b, b + bs, 0);
    zr::put_be32(b, magic);
    zr::put_be16(b + 4, level);
    zr::put_be16(b + 6, count);
    zr::put_be64(b + 8, left);
    zr::put_be64(b + 16, right);
    return b;
  };
  const uint64_t none = ~uint64_t(0);
  uint8_t* node = block(t, 1, 2, none, none);
  const uint32_t pointers = header + (bs - header) / 16 * 8;
  zr::put_be64(node + header, 0);
  zr::put_be64(node + header + 8, 20);
  zr::put_be64(node + pointers, t + 1);
  zr::put_be64(node + pointers + 8, t + 2);
  uint8_t* leafA = block(t + 1, 0, 3, none, t + 2);
  uint8_t* leafB = block(t + 2, 0, 3, t + 1, none);
  for (int i = 0; i < 6; ++i)
    PutExtent((i < 3 ? leafA : leafB) + header + 16 * (i % 3), runs[i].offset, s + runs[i].offset, runs[i].count,
              runs[i].unwritten);

  uint8_t* inode = Inode("Root/patch/btree-target.bin");
  inode[5] = 3;  // B+tree data fork
  zr::put_be32(inode + 76, 6);
  uint8_t* fork = DataFork(inode, *xfs);
  const size_t forkSize = DataForkSize(inode, *xfs);
  std::fill(fork, fork + forkSize, 0);
  zr::put_be16(fork, 2);  // root level
  zr::put_be16(fork + 2, 1);
  zr::put_be64(fork + 4 + (forkSize - 4) / 16 * 8, t);

  Bytes expected = source;
  std::fill(expected.begin() + 8 * bs, expected.begin() + 20 * bs, 0);   // hole 8-11, unwritten 12-19
  std::fill(expected.begin() + 32 * bs, expected.begin() + 34 * bs, 0);  // hole 32-33
  Scanned scan(image);
  int ok = 0;
  EXPECT_TRUE(scan.Content("Root/patch/btree-target.bin", &ok) == expected);
  EXPECT_EQ(ok, 1);

  // The same tree with a pointer named twice, or a root deeper than the
  // cap, gives no data and no hang.
  zr::put_be64(node + pointers + 8, t + 1);
  Scanned twice(image);
  twice.Content("Root/patch/btree-target.bin", &ok);
  EXPECT_EQ(ok, 0);
  zr::put_be64(node + pointers + 8, t + 2);
  zr::put_be16(fork, 9);
  Scanned deep(image);
  deep.Content("Root/patch/btree-target.bin", &ok);
  EXPECT_EQ(ok, 0);
}

TEST_P(XfsRewrite, DirectoryNamingItsAncestorIsNotFollowed) {
  // Point "short/sub" at the root directory.
  uint8_t* fork = DataFork(Inode("Root/short"), *xfs);
  const bool wide = fork[1] != 0;
  size_t pos = 2 + (wide ? 8 : 4);
  const size_t typeByte = xfs->Geometry().hasFileType ? 1 : 0;
  bool patched = false;
  for (int i = 0; i < fork[0]; ++i) {
    const size_t n = fork[pos];
    const size_t inodeAt = pos + 3 + n + typeByte;
    if (std::string(reinterpret_cast<char*>(fork + pos + 3), n) == "sub") {
      ASSERT_FALSE(wide);
      zr::put_be32(fork + inodeAt, static_cast<uint32_t>(xfs->rootInode));
      patched = true;
    }
    pos = inodeAt + (wide ? 8 : 4);
  }
  ASSERT_TRUE(patched);
  Scanned scan(image);
  EXPECT_EQ(scan.scanResult, 1);
  EXPECT_FALSE(scan.entries.count("Root/short/sub"));
  EXPECT_TRUE(scan.entries.count("Root/short/bb"));
  // The folder no entry names any more is found in the inode chunks.
  EXPECT_TRUE(scan.entries.count("Lost Folders/inode " + std::to_string(original->Id("Root/short/sub"))));
  EXPECT_EQ(scan.entries.size(), original->entries.size());
}

TEST_P(XfsRewrite, ShortFormEntriesPastTheForkAreDropped) {
  uint8_t* fork = DataFork(Inode("Root/short"), *xfs);
  const size_t typeByte = xfs->Geometry().hasFileType ? 1 : 0;
  fork[0] = 250;  // far more entries than the fork holds
  // The third entry ("sub") claims a name running past the fork.
  size_t pos = 6;
  for (int i = 0; i < 2; ++i) pos += 3 + fork[pos] + typeByte + 4;
  fork[pos] = 200;
  Scanned scan(image);
  EXPECT_TRUE(scan.entries.count("Root/short/a"));
  EXPECT_TRUE(scan.entries.count("Root/short/bb"));
  EXPECT_FALSE(scan.entries.count("Root/short/sub"));
}

TEST_P(XfsRewrite, ExtentCountBeyondTheForkAndUnlistedInodeTypes) {
  zr::put_be32(Inode("Root/sizes/one-block") + 76, 100000);
  // A character device where "short/a" was: skipped, the next entry stays.
  // Where the entry's file-type byte still says "file", the two disagree:
  // damage, and the entry is believed.
  uint8_t* device = Inode("Root/short/a");
  zr::put_be16(device + 2, 0020644);
  Scanned scan(image);
  int ok = 0;
  EXPECT_TRUE(scan.Content("Root/sizes/one-block", &ok) == ReadFile(kFixtures + "/xfs-content/sizes/one-block"));
  EXPECT_EQ(ok, 1);
  const bool typed = scan.xfs->Geometry().hasFileType;
  EXPECT_EQ(scan.entries.count("Root/short/a"), typed ? 1u : 0u);
  // On V5 the rewritten file inode's checksum no longer matches: damage
  // too, when it is saved.
  EXPECT_EQ(scan.disk.damageReports.load(), (typed ? 1u : 0u) + (scan.xfs->Geometry().v5 ? 1u : 0u));
  EXPECT_TRUE(scan.entries.count("Root/short/bb"));
}

TEST_P(XfsRewrite, BackupSuperblockRootIsUsedOnlyWhenItsGeometryMatches) {
  const uint64_t last = uint64_t(xfs->groupCount - 1) * xfs->blocksPerGroup * xfs->blockSize;
  uint8_t* copy = image.data() + last;
  zr::put_be32(copy, 0);  // no magic needed
  zr::put_be64(copy + 56, 12345);
  {
    Scanned scan(image);
    ASSERT_NE(scan.xfs, nullptr);
    EXPECT_EQ(scan.xfs->rootInode, 12345u);
    // The copy's root is no directory: the real root, which no folder
    // names, is found in the inode chunks and keeps every name below it.
    const std::string lost = "Lost Folders/inode " + std::to_string(original->xfs->rootInode);
    EXPECT_EQ(scan.entries.size(), original->entries.size() + 1);
    for (const auto& [path, entry] : original->entries) {
      const std::string now = lost + path.substr(4);  // "Root/..." below the lost root
      EXPECT_TRUE(scan.entries.count(now) && scan.entries[now].id == entry.id) << now;
    }
  }
  zr::put_be16(copy + 104, 1024);  // inode size differs
  Scanned scan(image);
  EXPECT_EQ(scan.xfs->rootInode, original->xfs->rootInode);
  EXPECT_EQ(scan.entries.size(), original->entries.size());
}

// --- read-ahead and unreadable sectors ---

using Hints = std::vector<std::pair<uint64_t, uint64_t>>;  // offset, length

// A disk in memory that keeps the read-ahead hints it is given.
class HintRecordingDevice final : public zr::SectorDevice {
 public:
  HintRecordingDevice(Bytes bytes, Hints* hints) : inner_(std::move(bytes)), hints_(hints) {}
  zr::DeviceReadResult ReadAt(void* buffer, uint32_t count, uint64_t offset) override {
    return inner_.ReadAt(buffer, count, offset);
  }
  uint64_t SizeInBytes() const override { return inner_.SizeInBytes(); }
  uint32_t LogicalSectorSize() const override { return 512; }
  void Prefetch(uint64_t offset, uint64_t length) override { hints_->emplace_back(offset, length); }

 private:
  zr::MemoryDevice inner_;
  Hints* hints_;
};

bool Hinted(const Hints& hints, uint64_t begin, uint64_t end) {
  for (const auto& [offset, length] : hints)
    if (offset <= begin && end <= offset + length) return true;
  return false;
}

std::vector<std::string> Paths(const Scanned& scan) {
  std::vector<std::string> paths;
  for (const auto& [path, entry] : scan.entries) paths.push_back(path);
  return paths;
}

TEST_P(XfsRewrite, ReadAheadCoversEveryListedInodeAndDirectoryBlock) {
  Hints hints;
  Scanned scan(std::make_unique<HintRecordingDevice>(image, &hints));
  ASSERT_EQ(Paths(scan), Paths(*original));
  ASSERT_FALSE(hints.empty());
  for (const auto& [offset, length] : hints) EXPECT_LE(offset + length, image.size());
  const uint32_t bs = xfs->blockSize;
  size_t directoryBlocks = 0;
  for (const auto& [path, entry] : scan.entries) {
    uint64_t sector = 0;
    uint32_t position = 0;
    ASSERT_TRUE(xfs->InodeLocation(entry.id, sector, position));
    const uint64_t byte = sector * 512 + position % 512;
    EXPECT_TRUE(Hinted(hints, byte, byte + xfs->inodeSize)) << path;
    if (!entry.folder) continue;
    std::unique_ptr<CXfsFileNode> directory = xfs->ReadInode(entry.id, false);
    if (directory->forkFormat == kXfsLocal) continue;
    ASSERT_TRUE(directory->LoadExtents());
    for (const XfsExtent& extent : directory->extents) {
      for (uint64_t k = 0; k < extent.blockCount && (extent.startOffset + k) * bs < directory->size; ++k) {
        ASSERT_TRUE(xfs->BlockToSector(extent.startBlock + k, sector));
        EXPECT_TRUE(Hinted(hints, sector * 512, sector * 512 + bs)) << path << " block " << extent.startOffset + k;
        ++directoryBlocks;
      }
    }
  }
  EXPECT_GT(directoryBlocks, 50u);  // block, leaf and node directories were checked
}

TEST_P(XfsRewrite, DamagedInodeTreeOnlyEndsTheReadAhead) {
  const uint32_t bs = xfs->blockSize;
  const uint32_t header = xfs->Geometry().InodeTreeHeaderSize();
  const size_t agiAt = 2 * xfs->bytesPerSector;  // group 0
  const uint32_t root = zr::be32(image.data() + agiAt + 20);
  ASSERT_EQ(zr::be32(image.data() + agiAt + 24), 1u);  // a single leaf in these small images
  const size_t rootAt = size_t(root) * bs;
  struct Damage {
    const char* what;
    std::function<void(uint8_t* agi, uint8_t* rootBlock)> apply;
  } damages[] = {
      {"AGI magic", [](uint8_t* agi, uint8_t*) { zr::put_be32(agi, 0); }},
      {"AGI levels", [](uint8_t* agi, uint8_t*) { zr::put_be32(agi + 24, 1000); }},
      {"AGI root outside the group", [](uint8_t* agi, uint8_t*) { zr::put_be32(agi + 20, 0xFFFFFFF0); }},
      {"root at the wrong level", [](uint8_t*, uint8_t* block) { zr::put_be16(block + 4, 3); }},
      {"record count beyond the block", [](uint8_t*, uint8_t* block) { zr::put_be16(block + 6, 0xFFFF); }},
      {"node pointing at itself",
       [&](uint8_t* agi, uint8_t* block) {
         zr::put_be32(agi + 24, 2);
         zr::put_be16(block + 4, 1);
         zr::put_be16(block + 6, 1);
         zr::put_be32(block + header + (bs - header) / 8 * 4, root);
       }},
      {"records naming inodes past the group",
       [&](uint8_t*, uint8_t* block) {
         for (uint32_t i = 0; i < zr::be16(block + 6); ++i) zr::put_be32(block + header + 16 * i, 0xFFFFFFC0 - 64 * i);
       }},
  };
  for (const Damage& damage : damages) {
    SCOPED_TRACE(damage.what);
    Bytes copy = image;
    damage.apply(copy.data() + agiAt, copy.data() + rootAt);
    Hints hints;
    Scanned scan(std::make_unique<HintRecordingDevice>(copy, &hints));
    EXPECT_EQ(scan.scanResult, 1);
    EXPECT_EQ(Paths(scan), Paths(*original));
    for (const auto& [offset, length] : hints) EXPECT_LE(offset + length, image.size());
  }
}

TEST_P(XfsRewrite, UnreadableSectorInAMetadataAreaCostsOnlyWhatItHolds) {
  // Metadata is read in 256 KiB areas. One sector of the area holding the
  // "block" directory's only block fails with a data error.
  std::unique_ptr<CXfsFileNode> directory = xfs->ReadInode(original->Id("Root/block"), false);
  ASSERT_TRUE(directory && directory->LoadExtents());
  uint64_t blockSector = 0;
  ASSERT_TRUE(xfs->BlockToSector(directory->extents[0].startBlock, blockSector));
  const uint64_t areaSectors = 262144 / 512;
  const uint64_t areaStart = blockSector / areaSectors * areaSectors;
  uint64_t blank = UINT64_MAX;  // a sector holding nothing: all zeros, not the directory's block
  for (uint64_t s = areaStart; s < areaStart + areaSectors && blank == UINT64_MAX; ++s) {
    if (s >= blockSector && s < blockSector + xfs->blockSize / 512) continue;
    if (std::all_of(image.begin() + s * 512, image.begin() + (s + 1) * 512, [](uint8_t b) { return b == 0; }))
      blank = s;
  }
  ASSERT_NE(blank, UINT64_MAX);
  uint64_t inodeSector = 0;
  uint32_t position = 0;
  ASSERT_TRUE(xfs->InodeLocation(original->Id("Root/block/entry-07.txt"), inodeSector, position));

  for (const uint64_t failing : {blank, inodeSector}) {
    SCOPED_TRACE(failing == blank ? "blank sector" : "sector of an inode");
    // Expected: everything but the entries whose inode is in that sector.
    std::vector<std::string> expected;
    for (const auto& [path, entry] : original->entries) {
      uint64_t sector = 0;
      ASSERT_TRUE(xfs->InodeLocation(entry.id, sector, position));
      if (sector != failing) expected.push_back(path);
    }
    if (failing == inodeSector) {
      ASSERT_LT(expected.size(), original->entries.size());
    }
    auto faulty = std::make_unique<zr::FaultInjectingDevice>(std::make_unique<zr::MemoryDevice>(image));
    faulty->FailSector(failing, zr::win32::kCrc);
    Scanned scan(std::move(faulty));
    EXPECT_EQ(scan.scanResult, 1);
    EXPECT_EQ(Paths(scan), expected);
    EXPECT_EQ(scan.Content("Root/block/entry-39.txt"), Bytes({'3', '9', '\n'}));
  }
}

TEST_P(XfsRewrite, UnreadableDirectoryBlockCostsNamesNotFiles) {
  // The second data block of a leaf folder (the walk must go on past it)
  // and the only block of a block folder (its "." and ".." go with it).
  struct Case {
    const char* folder;
    uint64_t block;  // in directory blocks
  };
  const XfsGeometry g = xfs->Geometry();
  const uint32_t dirBlock = g.DirectoryBlockSize();
  for (const Case& c : {Case{"Root/leaf", 1}, Case{"Root/block", 0}}) {
    SCOPED_TRACE(c.folder);
    std::unique_ptr<CXfsFileNode> directory = xfs->ReadInode(original->Id(c.folder), false);
    ASSERT_TRUE(directory && directory->LoadExtents());
    const uint64_t logical = c.block * dirBlock / xfs->blockSize;
    uint64_t sector = UINT64_MAX;
    for (const XfsExtent& e : directory->extents) {
      if (logical >= e.startOffset && logical < e.startOffset + e.blockCount) {
        ASSERT_TRUE(xfs->BlockToSector(e.startBlock + (logical - e.startOffset), sector));
      }
    }
    ASSERT_NE(sector, UINT64_MAX);
    // The names that block holds, from the undamaged image.
    const zr::ByteSpan block(image.data() + sector * 512, dirBlock);
    const XfsDataBlockKind kind = XfsDataBlockKindOf(block, g);
    ASSERT_NE(kind, XfsDataBlockKind::None);
    std::vector<XfsDirectoryEntry> held;
    ParseXfsDataBlockEntries(block, g, g.DirectoryHeaderSize() + (c.block == 0 ? 32 : 0),
                             XfsDataBlockEntriesEnd(block, kind), held);
    ASSERT_GT(held.size(), 10u);
    std::map<std::string, std::string> moved;  // original path -> where it is now
    for (const XfsDirectoryEntry& entry : held)
      moved[std::string(c.folder) + "/" + std::string(entry.name)] = "Lost Folders/inode " + std::to_string(entry.inode);

    auto faulty = std::make_unique<zr::FaultInjectingDevice>(std::make_unique<zr::MemoryDevice>(image));
    faulty->FailSectors(sector, dirBlock / 512, zr::win32::kCrc);
    Scanned scan(std::move(faulty));
    EXPECT_EQ(scan.scanResult, 1);
    EXPECT_EQ(scan.entries.size(), original->entries.size());
    for (const auto& [path, entry] : original->entries) {
      const auto m = moved.find(path);
      const std::string now = m == moved.end() ? path : m->second;
      ASSERT_TRUE(scan.entries.count(now)) << path << " as " << now;
      EXPECT_EQ(scan.entries[now].id, entry.id) << now;
      if (entry.folder) continue;
      int ok = 0;
      EXPECT_EQ(scan.Content(now, &ok), original->Content(path)) << now;
      EXPECT_EQ(ok, 1) << now;
    }
  }
}

TEST_P(XfsRewrite, LostFolderKeepsTheNamesBelowIt) {
  // "deep/d000" loses its inode: "d001" has no way in and heads its own
  // tree under "Lost Folders", the 119 folders and the file below keep
  // their names.
  std::string top = "Root/deep/d000";
  std::string below;
  for (int level = 2; level < 120; ++level) below += "/d" + std::string(level < 10 ? "00" : level < 100 ? "0" : "") + std::to_string(level);
  below += "/bottom.txt";
  const uint64_t d001 = original->Id(top + "/d001");
  ASSERT_NE(d001, 0u);
  Inode(top.c_str())[0] = 'X';  // not an inode any more
  Scanned scan(image);
  EXPECT_EQ(scan.scanResult, 1);
  const std::string lost = "Lost Folders/inode " + std::to_string(d001);
  EXPECT_TRUE(scan.entries.count(lost) && scan.entries[lost].folder);
  EXPECT_EQ(scan.Content(lost + below), Bytes({'b', 'o', 't', 't', 'o', 'm', '\n'}));
  EXPECT_EQ(scan.entries.size(), original->entries.size() - 1);  // only d000 itself is gone
}

INSTANTIATE_TEST_SUITE_P(Images, XfsRewrite, ::testing::ValuesIn(kMainImages));

// --- parsers on small buffers ---

TEST(XfsParsers, ShortFormCountsAndInodeWidths) {
  XfsGeometry v4;
  uint32_t alt = 0;
  // count 3, 4-byte numbers
  Bytes fork = {3, 0, 0, 0, 0, 128, 1, 0, 0x30, 'a', 0, 0, 0, 131, 1, 0, 0x38, 'b', 0, 0, 0, 132,
                1, 0, 0x40, 'c', 0, 0, 0, 133};
  std::vector<XfsDirectoryEntry> entries;
  ASSERT_TRUE(ParseXfsShortFormDirectory(fork, v4, false, alt, entries));
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[2].inode, 133u);
  // count 0 with two 8-byte numbers
  Bytes wide = {0, 2, 0, 0, 0, 0, 0, 0, 0, 128, 1, 0, 0x30, 'x', 0, 0, 0, 1, 0, 0, 0, 5,
                1, 0, 0x38, 'y', 0, 0, 0, 2, 0, 0, 0, 6};
  entries.clear();
  ASSERT_TRUE(ParseXfsShortFormDirectory(wide, v4, false, alt, entries));
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[1].inode, 0x200000006u);
  EXPECT_EQ(entries[1].name, "y");
  EXPECT_EQ(alt, 0u);
}

TEST(XfsParsers, DataEntryLengthsAndFreeRegions) {
  struct Case {
    size_t name;
    bool fileType;
    size_t length;
  } cases[] = {{6, false, 24}, {5, false, 16}, {14, false, 32}, {13, true, 32}, {4, true, 16}};
  for (const Case& c : cases) EXPECT_EQ(XfsDataEntryLength(c.name, c.fileType), c.length) << c.name;

  XfsGeometry v4;
  Bytes block(64, 0);
  zr::put_be64(&block[16], 200);  // entry "abcdef" at 16 (24 bytes)
  block[24] = 6;
  std::memcpy(&block[25], "abcdef", 6);
  zr::put_be16(&block[38], 16);
  zr::put_be16(&block[40], 0xFFFF);  // free region of 16 bytes at 40
  zr::put_be16(&block[42], 16);
  zr::put_be16(&block[54], 40);
  std::vector<XfsDirectoryEntry> entries;
  ParseXfsDataBlockEntries(block, v4, 16, 64, entries);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].name, "abcdef");
  zr::put_be16(&block[54], 41);  // wrong tag: the block ends there
  entries.clear();
  EXPECT_EQ(ParseXfsDataBlockEntries(block, v4, 16, 64, entries), 40u);
}

// What removals leave in a data block (file-type bytes, V4 header): a free
// region that keeps its entry but lost the high half of the number, and a
// region merged from two removals, whose inner entry kept its whole number
// but not its tag. Live entries and loose bytes are not names.
TEST(XfsParsers, StaleEntriesInFreeRegions) {
  XfsGeometry g;
  g.hasFileType = true;
  Bytes block(160, 0);
  auto entry = [&](size_t at, uint64_t ino, const char* name, uint16_t tag) {
    zr::put_be64(&block[at], ino);
    block[at + 8] = static_cast<uint8_t>(std::strlen(name));
    std::memcpy(&block[at + 9], name, std::strlen(name));
    block[at + 9 + std::strlen(name)] = 1;
    zr::put_be16(&block[at + XfsDataEntryLength(std::strlen(name), true) - 2], tag);
  };
  entry(16, 0x1'00000087, "keep.txt", 16);  // live, 24 bytes
  entry(40, 0x1'00000088, "gone.txt", 40);  // removed: a region of its own
  zr::put_be16(&block[40], 0xFFFF);
  zr::put_be16(&block[42], 24);
  entry(64, 0x89, "a1.bin", 64);            // removed, then merged with the next
  entry(88, 0x8A, "b22.bin", 64);
  zr::put_be16(&block[64], 0xFFFF);
  zr::put_be16(&block[66], 96);
  std::memcpy(&block[120], "\0\0\0\0\0\0\0\x90\x05a/b\x01\x01", 14);  // a name with '/'
  zr::put_be16(&block[158], 64);
  std::vector<XfsStaleEntry> found;
  XfsStaleBlockEntries(block, g, 16, block.size(), found);
  ASSERT_EQ(found.size(), 3u);
  struct Expected {
    const char* name;
    uint64_t inode;
    bool lowHalfOnly;
  } expected[] = {{"gone.txt", 0x88, true}, {"a1.bin", 0x89, true}, {"b22.bin", 0x8A, false}};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(found[i].name, expected[i].name);
    EXPECT_EQ(found[i].inode, expected[i].inode) << expected[i].name;
    EXPECT_EQ(found[i].lowHalfOnly, expected[i].lowHalfOnly) << expected[i].name;
    EXPECT_EQ(found[i].fileType, 1);
  }
  // A deleted folder's block: its live-looking entries count as well.
  found.clear();
  XfsAllBlockEntries(block, g, 16, block.size(), found);
  ASSERT_EQ(found.size(), 4u);
  EXPECT_EQ(found[0].name, "keep.txt");
}

// A freed inode's fork: the file's records from offset 0 in order, then an
// earlier occupant's (offset 0 again), which are not the file's.
TEST(XfsParsers, StaleExtentChainEndsWhereItBreaks) {
  Bytes fork(16 * 6, 0);
  PutExtent(&fork[0], 0, 100, 2, false);
  PutExtent(&fork[16], 2, 300, 1, false);
  PutExtent(&fork[32], 5, 50, 4, false);  // after a hole
  PutExtent(&fork[48], 0, 700, 1, false);  // the earlier occupant
  PutExtent(&fork[64], 1, 701, 1, false);
  struct Case {
    const char* what;
    uint64_t refusedBlock;
    size_t length;
  } cases[] = {{"all blocks accepted", 0, 3}, {"a block outside the volume", 300, 1}, {"the first", 100, 0}};
  for (const Case& c : cases) {
    std::vector<XfsExtent> chain;
    XfsStaleExtentChain(fork, [&](uint64_t fsb, uint64_t) { return fsb != c.refusedBlock; }, chain);
    EXPECT_EQ(chain.size(), c.length) << c.what;
  }
  Bytes occupant(fork.begin() + 16, fork.end());  // starts past offset 0: no chain
  std::vector<XfsExtent> chain;
  XfsStaleExtentChain(occupant, [](uint64_t, uint64_t) { return true; }, chain);
  EXPECT_TRUE(chain.empty());
}

// A block of a chunk freed whole, found by position: every slot an inode of
// the volume's version, on V5 naming the number of its slot.
TEST(XfsParsers, InodeBlockFoundByPosition) {
  const Bytes uuid(16, 0xAB);
  auto block = [](bool v5, uint64_t first) {
    XfsGeometry g;
    g.v5 = v5;
    g.inodeSize = v5 ? 512 : 256;
    Bytes b(4096, 0);
    for (size_t slot = 0; slot < b.size() / g.inodeSize; ++slot) {
      uint8_t* inode = &b[slot * g.inodeSize];
      inode[0] = 'I';
      inode[1] = 'N';
      inode[4] = v5 ? 3 : 2;
      inode[5] = kXfsExtents;
      if (v5) {
        for (int k = 0; k < 8; ++k) inode[152 + k] = static_cast<uint8_t>((first + slot) >> (56 - 8 * k));
        std::fill(inode + 160, inode + 176, 0xAB);  // the volume's uuid
      }
    }
    return std::make_pair(g, b);
  };
  struct Case {
    const char* what;
    bool v5;
    uint64_t asked;                // the number of the first slot where the block is read
    size_t changedByte;            // of slot 3, 0 = none
    uint8_t value;
    bool found;
  } cases[] = {
      {"V5 chunk block in place", true, 1024, 0, 0, true},
      {"V5 block copied elsewhere (numbers of another place)", true, 2048, 0, 0, false},
      {"V5 slot with another inode's number", true, 1024, 159, 0x7F, false},
      {"V5 slot of version 2", true, 1024, 4, 2, false},
      {"slot without the magic (a file's bytes)", true, 1024, 1, 'X', false},
      {"fork format XFS does not write", true, 1024, 5, 9, false},
      {"V5 inode of another volume (an image inside a deleted file)", true, 1024, 170, 0x11, false},
      {"V4 chunk block (no numbers to check)", false, 77, 0, 0, true},
      {"V4 slot of version 3", false, 77, 4, 3, false},
  };
  for (const Case& c : cases) {
    auto [g, b] = block(c.v5, 1024);
    if (c.changedByte) b[3 * g.inodeSize + c.changedByte] = c.value;
    EXPECT_EQ(XfsInodeBlockAt(b, g, c.asked, uuid), c.found) << c.what;
  }
  auto [g, b] = block(true, 0);
  EXPECT_FALSE(XfsInodeBlockAt(zr::ByteSpan(b).first(100), g, 0)) << "shorter than an inode";
  EXPECT_TRUE(XfsInodeBlockAt(b, g, 0)) << "no uuid to compare";
}

// A short-form folder whose last entry was removed keeps it past its size.
TEST(XfsParsers, StaleShortFormTail) {
  XfsGeometry g;
  g.hasFileType = true;
  // count 1, 4-byte numbers, parent 128; "a.txt" -> 132; then the removed
  // "dddd.txt" -> 137 past the size (6 + 13 = 19 bytes).
  Bytes fork = {1, 0, 0, 0, 0, 128, 5, 0, 0x60, 'a', '.', 't', 'x', 't', 1, 0, 0, 0, 132,
                8, 0, 0x70, 'd', 'd', 'd', 'd', '.', 't', 'x', 't', 1, 0, 0, 0, 137, 0, 0};
  std::vector<XfsStaleEntry> found;
  XfsStaleShortFormEntries(fork, 19, false, g, found);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].name, "dddd.txt");
  EXPECT_EQ(found[0].inode, 137u);
  uint64_t parent = 0;
  found.clear();
  EXPECT_TRUE(XfsStaleShortFormFolder(fork, g, parent, found));
  EXPECT_EQ(parent, 128u);
  EXPECT_EQ(found.size(), 2u);
}

TEST(XfsParsers, ExtentRecordFields) {
  uint8_t record[16];
  PutExtent(record, 30, 262159, 3, true);
  const XfsExtent e = DecodeXfsExtent(record);
  EXPECT_EQ(e.unwritten, 0x80);
  EXPECT_EQ(e.startOffset, 30u);
  EXPECT_EQ(e.startBlock, 262159u);
  EXPECT_EQ(e.blockCount, 3u);
}

TEST(XfsParsers, VolumeSizeFromTheSuperblock) {
  Bytes sb(512, 0);
  std::memcpy(sb.data(), "XFSB", 4);
  zr::put_be32(&sb[4], 4096);
  zr::put_be32(&sb[84], 16384);
  zr::put_be32(&sb[88], 4);
  zr::put_be16(&sb[102], 512);
  zr::put_be16(&sb[104], 256);
  CXfsController xfs(nullptr, 0, sb);
  EXPECT_EQ(xfs.size, 8u * 16384 * 4);
  EXPECT_EQ(xfs.GetBlockSize(), 4096u);
}

TEST(XfsParsers, AgiAndInodeTreeBlocks) {
  Bytes agi(512, 0);
  XfsAgi parsed;
  EXPECT_FALSE(ParseXfsAgi(agi, parsed));
  zr::put_be32(agi.data(), 0x58414749);  // "XAGI"
  zr::put_be32(agi.data() + 8, 3);
  zr::put_be32(agi.data() + 20, 11);
  zr::put_be32(agi.data() + 24, 2);
  ASSERT_TRUE(ParseXfsAgi(agi, parsed));
  EXPECT_EQ(parsed.groupNumber, 3u);
  EXPECT_EQ(parsed.inodeTreeRoot, 11u);
  EXPECT_EQ(parsed.inodeTreeLevels, 2u);
  EXPECT_FALSE(ParseXfsAgi(Bytes(27, 0), parsed));

  // The same leaf and node on V4 ("IABT", 16-byte header) and V5 ("IAB3",
  // 56 bytes, sparse records with a hole mask and one-byte counts).
  for (const bool v5 : {false, true}) {
    SCOPED_TRACE(v5 ? "V5" : "V4");
    XfsGeometry g;
    g.blockSize = 1024;
    g.v5 = v5;
    g.sparseInodes = v5;
    const uint32_t header = v5 ? 56 : 16;
    Bytes leaf(1024, 0);
    zr::put_be32(leaf.data(), v5 ? 0x49414233 : 0x49414254);
    zr::put_be16(leaf.data() + 6, 2);
    zr::put_be32(leaf.data() + header, 128);
    zr::put_be16(leaf.data() + header + 4, 0xFF00);  // read as a hole mask only with sparse inodes
    zr::put_be64(leaf.data() + header + 8, 0x5);
    zr::put_be32(leaf.data() + header + 16, 4096);
    XfsInodeTreeBlock block;
    ASSERT_TRUE(ParseXfsInodeTreeBlock(leaf, g, block));
    EXPECT_TRUE(block.magicOk);
    EXPECT_EQ(block.maxRecords, (1024 - header) / 16);
    std::vector<XfsInodeChunk> chunks;
    XfsInodeTreeRecords(leaf, g, block, chunks);
    ASSERT_EQ(chunks.size(), 2u);
    EXPECT_EQ(chunks[0].firstInode, 128u);
    EXPECT_EQ(chunks[0].holeMask, v5 ? 0xFF00 : 0);
    EXPECT_EQ(chunks[0].freeMask, 0x5u);
    EXPECT_EQ(chunks[1].firstInode, 4096u);
    // A record count beyond the block is cut to what it holds.
    zr::put_be16(leaf.data() + 6, 0xFFFF);
    ASSERT_TRUE(ParseXfsInodeTreeBlock(leaf, g, block));
    chunks.clear();
    XfsInodeTreeRecords(leaf, g, block, chunks);
    EXPECT_EQ(chunks.size(), block.maxRecords);

    Bytes node(1024, 0);
    zr::put_be32(node.data(), 0x49414254);  // the other version's magic
    zr::put_be16(node.data() + 4, 1);
    zr::put_be16(node.data() + 6, 0xFFFF);
    ASSERT_TRUE(ParseXfsInodeTreeBlock(node, g, block));
    EXPECT_EQ(block.magicOk, !v5);
    EXPECT_EQ(block.maxRecords, (1024 - header) / 8);
    zr::put_be32(node.data() + header + block.maxRecords * 4, 77);  // first pointer after the keys
    std::vector<uint32_t> pointers;
    XfsInodeTreePointers(node, g, block, pointers);
    ASSERT_EQ(pointers.size(), block.maxRecords);
    EXPECT_EQ(pointers[0], 77u);
    EXPECT_FALSE(ParseXfsInodeTreeBlock(zr::ByteSpan(node.data(), header - 1), g, block));
  }
}

TEST(XfsParsers, ChunkInodesInUse) {
  XfsInodeChunk chunk;
  chunk.holeMask = 0x0003;  // inodes 0-7 do not exist
  chunk.freeMask = uint64_t(1) << 9 | uint64_t(1) << 63;
  const struct {
    uint32_t inode;
    bool inUse;
  } cases[] = {{0, false}, {7, false}, {8, true}, {9, false}, {10, true}, {62, true}, {63, false}, {64, false}};
  for (const auto& c : cases) EXPECT_EQ(XfsChunkInodeInUse(chunk, c.inode), c.inUse) << c.inode;
}

}  // namespace

// A V5 root inode whose self-number is off by one still leads to the whole
// tree; the damage is a log line, not an empty listing.
TEST(XfsDamage, RootWithAWrongSelfNumberIsUsedWithAWarning) {
  Bytes image = ReadFile(kFixtures + "/xfs-v5.img");
  Scanned original(image);
  ASSERT_NE(original.xfs, nullptr);
  uint8_t* root = InodeAt(image, *original.xfs, original.xfs->rootInode);
  zr::put_be64(root + 152, original.xfs->rootInode + 1);  // di_ino of a version 3 inode
  Scanned damaged(image);
  EXPECT_EQ(damaged.scanResult, 1);
  EXPECT_EQ(damaged.entries.size(), original.entries.size());
}

// A group count damaged to billions would have every walk over the groups
// read past the end of the source for hours: the groups that cannot start
// inside the source are dropped with a log line, and the tree is whole.
TEST(XfsDamage, GroupCountBeyondTheSourceIsCut) {
  Bytes image = ReadFile(kFixtures + "/xfs-v5.img");
  Scanned original(image);
  ASSERT_NE(original.xfs, nullptr);
  const uint32_t groups = original.xfs->groupCount;
  zr::put_be32(image.data() + 88, 0xFFFFFFFFu);  // sb_agcount
  Scanned damaged(image);
  ASSERT_NE(damaged.xfs, nullptr);
  EXPECT_EQ(damaged.scanResult, 1);
  EXPECT_EQ(damaged.xfs->groupCount, groups);
  EXPECT_EQ(damaged.entries.size(), original.entries.size());
}

// A name whose inode is no inode any more is lost, but never silently: the
// scan reports the damage, which makes the command line's run incomplete.
TEST(XfsDamage, EntryWhoseInodeIsDamagedIsReported) {
  Bytes image = ReadFile(kFixtures + "/xfs-v4.img");
  Scanned original(image);
  ASSERT_NE(original.xfs, nullptr);
  EXPECT_EQ(original.disk.damageReports.load(), 0u);
  uint8_t* inode = InodeAt(image, *original.xfs, original.Id("Root/sizes/one-block"));
  inode[0] = inode[1] = 0;  // di_magic
  Scanned damaged(image);
  EXPECT_EQ(damaged.scanResult, 1);
  EXPECT_EQ(damaged.entries.size(), original.entries.size() - 1);
  EXPECT_EQ(damaged.disk.damageReports.load(), 1u);
}

// A V5 inode whose mode was damaged to another type disagrees with the
// file-type byte of its folder entry. The disagreement is damage the scan
// reports; a type that would hide the file is overruled by the entry, so
// the file is still listed with its data.
TEST(XfsDamage, InodeTypeThatDisagreesWithItsEntryIsReported) {
  const Bytes clean = ReadFile(kFixtures + "/xfs-v5.img");
  Scanned original(clean);
  ASSERT_NE(original.xfs, nullptr);
  ASSERT_TRUE(original.xfs->Geometry().hasFileType);
  const std::string path = "Root/sizes/one-block";
  const Bytes data = ReadFile(kFixtures + "/xfs-content/sizes/one-block");
  const struct {
    uint16_t type;
    bool listedAsFile;  // with its own data
  } cases[] = {{0x1, true}, {0x3, true}, {0xC, true}, {0xA, false}};
  for (const auto& c : cases) {
    Bytes image = clean;
    uint8_t* inode = InodeAt(image, *original.xfs, original.Id(path));
    zr::put_be16(inode + 2, static_cast<uint16_t>((zr::be16(inode + 2) & 0x0FFF) | c.type << 12));
    Scanned damaged(image);
    EXPECT_EQ(damaged.scanResult, 1) << c.type;
    EXPECT_EQ(damaged.disk.damageReports.load(), 1u) << c.type;
    ASSERT_EQ(damaged.entries.count(path), 1u) << c.type;
    if (!c.listedAsFile) continue;
    int ok = 0;
    EXPECT_TRUE(damaged.Content(path, &ok) == data) << c.type;
    EXPECT_EQ(ok, 1) << c.type;
  }
}

namespace {

// The error lines of a scan, as "what  description".
struct ErrorLines : MessageSink {
  std::vector<std::string> whats, lines;
  void LogLine(const ProcessLogEntry& e) override {
    if (e.icon != kLogError) return;
    whats.push_back(e.processName);
    lines.push_back(e.processName + "  " + e.description);
  }
  std::string All() const {
    std::string all;
    for (const std::string& line : lines) all += line + "\n";
    return all;
  }
};

std::string Hex32(uint32_t v) {
  char text[11];
  std::snprintf(text, sizeof text, "0x%08x", v);
  return text;
}

}  // namespace

// One byte changed inside a V5 directory block breaks the block's CRC32C:
// a name in a data block of a node-form folder or in the one block of a
// block-form folder, a hash entry in the node folder's leaf. The scan says
// it in one line (folder, block, check, stored and computed values) and
// counts as damaged; every entry is still listed as read, the changed name
// under its changed bytes, and every file saved byte for byte.
TEST(XfsDamage, DirectoryBlockFailingItsChecksumIsReported) {
  const Bytes clean = ReadFile(kFixtures + "/xfs-v5.img");
  ErrorLines cleanLog;
  Scanned original(clean, &cleanLog);
  ASSERT_NE(original.xfs, nullptr);
  EXPECT_EQ(original.volume->LastScan().kind, ScanOutcome::Kind::Complete);
  EXPECT_TRUE(cleanLog.lines.empty()) << cleanLog.All();
  CXfsController& xfs = *original.xfs;
  const uint32_t dirBlock = xfs.Geometry().DirectoryBlockSize();
  ASSERT_EQ(dirBlock, xfs.blockSize);  // one fs block per directory block below
  const uint64_t indexOffset = uint64_t(32) << 30;
  const struct {
    const char* folder;
    const char* name;  // the entry whose name changes; null: a leaf block's hash entry
    const char* consequence;
  } cases[] = {
      {"Root/node", "node-directory-entry-number-04787", "the names it holds are listed as read; some may be damaged"},
      {"Root/block", "entry-17.txt", "the names it holds are listed as read; some may be damaged"},
      {"Root/node", nullptr, "its index is not used: the names are read from the folder's data blocks"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.folder) + " " + (c.name ? c.name : "leaf"));
    const uint64_t folderIno = original.Id(c.folder);
    std::unique_ptr<CXfsFileNode> folder = xfs.ReadInode(folderIno, false);
    ASSERT_TRUE(folder && folder->LoadExtents());
    // The folder's block that holds the name (or its first index block),
    // by its logical offset and its bytes in the image.
    Bytes image = clean;
    uint8_t* block = nullptr;
    uint8_t* changed = nullptr;
    uint64_t logical = 0;
    const std::string name = c.name ? c.name : "";
    for (const XfsExtent& e : folder->extents) {
      for (uint32_t i = 0; i < e.blockCount && !changed; ++i) {
        const uint64_t offset = (e.startOffset + i) * xfs.blockSize;
        uint8_t* b = BlockAt(image, xfs, e.startBlock + i);
        ASSERT_NE(b, nullptr);
        if (!c.name) {
          if (offset < indexOffset || zr::be16(b + 8) != 0x3DFF) continue;  // a leaf of the node-form folder
          block = b, changed = b + 64 + 8 * 10, logical = offset;  // a hash value
          break;
        }
        if (offset >= indexOffset) continue;
        const std::string bytes(reinterpret_cast<const char*>(b), dirBlock);
        const size_t at = bytes.find(char(name.size()) + name);
        if (at != std::string::npos) block = b, changed = b + at + 1 + 5, logical = offset;
      }
      if (changed) break;
    }
    ASSERT_NE(changed, nullptr);
    const size_t crcAt = c.name ? 4 : 12;
    EXPECT_EQ(XfsDirectoryChecksumOffset(zr::ByteSpan(block, dirBlock)), crcAt);
    const XfsChecksum before = XfsChecksumAt(zr::ByteSpan(block, dirBlock), crcAt);
    EXPECT_TRUE(before.Ok());  // as the file system wrote it
    *changed ^= 0x20;
    const XfsChecksum after = XfsChecksumAt(zr::ByteSpan(block, dirBlock), crcAt);
    EXPECT_EQ(after.stored, before.stored);
    EXPECT_NE(after.computed, after.stored);

    ErrorLines log;
    Scanned damaged(image, &log);
    ASSERT_NE(damaged.xfs, nullptr);
    EXPECT_EQ(damaged.scanResult, 1);
    EXPECT_EQ(damaged.volume->LastScan().kind, ScanOutcome::Kind::Damaged);
    const std::string line = "Directory block at byte " + std::to_string(logical) + " of folder inode " +
                             std::to_string(folderIno) + ": CRC32C mismatch (stored " + Hex32(after.stored) +
                             ", computed " + Hex32(after.computed) + ")  " + c.consequence;
    EXPECT_EQ(log.lines, std::vector<std::string>{line});

    // Every entry as before, the changed name under its changed bytes.
    std::string renamed = name;
    if (c.name) renamed[5] ^= 0x20;
    const std::string folderPath = std::string(c.folder) + "/";
    EXPECT_EQ(damaged.entries.size(), original.entries.size());
    for (const auto& [path, entry] : original.entries) {
      const std::string now = c.name && path == folderPath + name ? folderPath + renamed : path;
      ASSERT_EQ(damaged.entries.count(now), 1u) << now;
      if (entry.folder || !path.starts_with(folderPath)) continue;
      int ok = 0;
      EXPECT_TRUE(damaged.Content(now, &ok) == ReadFile(kFixtures + "/xfs-content/" + path.substr(5))) << now;
      EXPECT_EQ(ok, 1) << now;
    }
  }
}

// A folder whose every block fails its checksum costs a bounded number of
// lines: one per block up to the cap, then one line that counts the rest.
TEST(XfsDamage, ChecksumLinesAreBounded) {
  Bytes image = ReadFile(kFixtures + "/xfs-v5.img");
  Scanned original(image);
  ASSERT_NE(original.xfs, nullptr);
  CXfsController& xfs = *original.xfs;
  ASSERT_EQ(xfs.Geometry().DirectoryBlockSize(), xfs.blockSize);
  std::unique_ptr<CXfsFileNode> folder = xfs.ReadInode(original.Id("Root/node"), false);
  ASSERT_TRUE(folder && folder->LoadExtents());
  size_t blocks = 0;
  for (const XfsExtent& e : folder->extents) {
    for (uint32_t i = 0; i < e.blockCount; ++i, ++blocks) {
      uint8_t* b = BlockAt(image, xfs, e.startBlock + i);
      ASSERT_NE(b, nullptr);
      // The low byte of the log position: read by no parser.
      const size_t crcAt = XfsDirectoryChecksumOffset(zr::ByteSpan(b, xfs.blockSize));
      ASSERT_NE(crcAt, 0u);
      b[crcAt == 4 ? 23 : 31] ^= 1;
    }
  }
  const size_t cap = 64;
  ASSERT_GT(blocks, cap);
  ErrorLines log;
  Scanned damaged(image, &log);
  ASSERT_NE(damaged.xfs, nullptr);
  EXPECT_EQ(damaged.volume->LastScan().kind, ScanOutcome::Kind::Damaged);
  ASSERT_EQ(log.lines.size(), cap + 1) << log.All();
  for (size_t i = 0; i < cap; ++i) EXPECT_NE(log.whats[i].find(": CRC32C mismatch (stored 0x"), std::string::npos);
  EXPECT_EQ(log.whats.back(), std::to_string(blocks - cap) + " more directory blocks fail their CRC32C check");
  EXPECT_EQ(damaged.entries.size(), original.entries.size());
}
