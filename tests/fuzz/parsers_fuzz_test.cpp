// Mutation runs of every on-disk parser family: a seed taken from the
// fixtures is damaged in a fixed, repeatable way (bit flips, boundary
// values over bytes and 32-bit words, cut-short inputs) and handed to the
// parser. Each case only has to return: the sanitizer build finds what goes
// wrong inside. A case that ever failed stays here as a regression.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <list>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "engine/byte_order.h"
#include "engine/copy_report.h"
#include "engine/disk_controller.h"
#include "engine/node_store.h"
#include "engine/partition.h"
#include "engine/reader_table.h"
#include "engine/scan_information.h"
#include "platform/sector_device.h"
#include "readers/exfat/ondisk/boot_sector.h"
#include "readers/exfat/ondisk/entries.h"
#include "readers/ext/ondisk/journal.h"
#include "readers/ntfs/ondisk/reparse.h"
#include "readers/xfs/ondisk/bmap_btree.h"
#include "readers/xfs/ondisk/directory.h"
#include "readers/xfs/ondisk/extent.h"
#include "readers/xfs/ondisk/inode.h"
#include "readers/xfs/ondisk/inode_btree.h"
#include "readers/xfs/ondisk/log_records.h"
#include "readers/xfs/ondisk/stale.h"
#include "readers/xfs/ondisk/superblock.h"
#include "tests/readers/scanned_volume.h"
#include "zediziz/engine/record_finders.h"
#include "zediziz/engine/signature_record.h"

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

namespace {

const std::string kFixtures = ZR_FIXTURE_DIR;

Bytes ReadPart(const std::string& path, size_t length = SIZE_MAX, uint64_t offset = 0) {
  std::ifstream in(path, std::ios::binary);
  in.seekg(static_cast<std::streamoff>(offset));
  Bytes bytes;
  char c;
  while (bytes.size() < length && in.get(c)) bytes.push_back(static_cast<uint8_t>(c));
  return bytes;
}

// Repeatable damage: one to four changes per input, within [from, to) of it.
class Mutator {
 public:
  explicit Mutator(uint32_t seed) : random_(seed) {}
  Bytes Mutate(const Bytes& seed, size_t from = 0, size_t to = SIZE_MAX) {
    Bytes out = seed;
    to = std::min(to, out.size());
    if (from >= to) return out;
    const int changes = 1 + static_cast<int>(random_() % 4);
    for (int i = 0; i < changes; ++i) {
      const size_t at = from + random_() % (to - from);
      switch (random_() % 6) {
        case 0: out[at] ^= uint8_t(1u << (random_() % 8)); break;
        case 1: out[at] = kBytes[random_() % std::size(kBytes)]; break;
        case 2:
          if (at + 4 <= out.size()) zr::put_be32(out.data() + at, kWords[random_() % std::size(kWords)]);
          break;
        case 3:
          if (at + 4 <= out.size()) zr::put_le32(out.data() + at, kWords[random_() % std::size(kWords)]);
          break;
        case 4: out[at] = static_cast<uint8_t>(random_()); break;
        case 5:
          if (random_() % 8 == 0) out.resize(at);  // cut short, now and then
          to = std::min(to, out.size());
          if (from >= to) return out;
          break;
      }
    }
    return out;
  }

 private:
  static constexpr uint8_t kBytes[] = {0, 1, 0x7F, 0x80, 0xFE, 0xFF};
  static constexpr uint32_t kWords[] = {0, 1, 2, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFE, 0xFFFFFFFF, 4096, 65536};
  std::mt19937 random_;
};

constexpr int kRuns = 2000;

// The first `bytes` of every 512-byte-aligned piece of an image that starts
// with one of the magics: seeds for the structures that carry them.
std::map<uint32_t, Bytes> SeedsByMagic(const Bytes& image, std::initializer_list<uint32_t> magics, size_t bytes) {
  std::map<uint32_t, Bytes> seeds;
  for (size_t at = 0; at + bytes <= image.size(); at += 512)
    for (uint32_t magic : magics)
      if (!seeds.count(magic) && zr::be32(image.data() + at) == magic)
        seeds[magic] = Bytes(image.begin() + at, image.begin() + at + bytes);
  return seeds;
}

TEST(Fuzz, PartitionTables) {
  for (const char* name : {"mbr-disk.img", "gpt-disk.img", "sun-disk.img", "apm-2048.iso", "apm-512.iso"}) {
    SCOPED_TRACE(name);
    if (std::string(name).ends_with(".iso") && !fs::exists(kFixtures + "/" + name)) continue;  // xorriso missing
    // The table sectors, in a small disk: whatever they point beyond it
    // reads as a failure.
    Bytes seed = ReadPart(kFixtures + "/" + name, 64 * 512);
    ASSERT_EQ(seed.size(), 64u * 512);
    seed.resize(2048 * 512, 0);
    Mutator mutate(20261215);
    for (int run = 0; run < kRuns / 4; ++run) {
      Bytes bytes = mutate.Mutate(seed, 0, 64 * 512);
      bytes.resize(2048 * 512, 0);
      CDiskController disk;
      disk.AttachDevice(std::make_unique<zr::MemoryDevice>(std::move(bytes)), u"memory", 512);
      disk.Running = 1;
      disk.ReadPartitionTable(0);
      disk.ClearPartitions();
    }
  }
  // A BSD disklabel in an MBR slice (no fixture tool writes one here).
  Bytes seed(2048 * 512, 0);
  seed[0x1BE + 4] = 0xA5;
  zr::put_le32(seed.data() + 0x1BE + 8, 16);
  zr::put_le32(seed.data() + 0x1BE + 12, 2000);
  seed[510] = 0x55;
  seed[511] = 0xAA;
  uint8_t* label = seed.data() + 17 * 512;
  zr::put_le32(label, 0x82564557);
  zr::put_le32(label + 132, 0x82564557);
  zr::put_le16(label + 138, 8);
  for (int i = 0; i < 8; ++i) {
    zr::put_le32(label + 148 + i * 16, 100);
    zr::put_le32(label + 148 + i * 16 + 4, 16 + i * 100);
    label[148 + i * 16 + 12] = 7;
  }
  Mutator mutate(20270104);
  for (int run = 0; run < kRuns / 4; ++run) {
    CDiskController disk;
    disk.AttachDevice(std::make_unique<zr::MemoryDevice>(mutate.Mutate(seed, 0, 18 * 512)), u"memory", 512);
    disk.Running = 1;
    disk.ReadPartitionTable(0);
    disk.ClearPartitions();
  }
}

// A disk of zeros but for a few pieces: a large volume's scattered
// structures without its size in memory.
class SparseDevice final : public zr::SectorDevice {
 public:
  explicit SparseDevice(uint64_t size) : size_(size) {}
  void Put(uint64_t offset, const Bytes& bytes) { pieces_[offset] = bytes; }
  zr::DeviceReadResult ReadAt(void* buffer, uint32_t count, uint64_t offset) override {
    auto* out = static_cast<uint8_t*>(buffer);
    const uint64_t end = std::min(offset + count, size_);
    if (offset < end) std::fill(out, out + (end - offset), 0);
    for (const auto& [at, bytes] : pieces_) {
      const uint64_t from = std::max(at, offset), to = std::min(at + bytes.size(), end);
      if (from < to) std::copy(bytes.begin() + (from - at), bytes.begin() + (to - at), out + (from - offset));
    }
    return {};
  }
  uint64_t SizeInBytes() const override { return size_; }
  uint32_t LogicalSectorSize() const override { return 512; }

 private:
  uint64_t size_;
  std::map<uint64_t, Bytes> pieces_;
};

// Backup superblocks and boot sectors, damaged, where they lie on the
// lost-volume disk (with the FAT and $MFT heads the copies are checked
// against): every probe and copy probe, and the search's placement.
TEST(Fuzz, VolumeCopies) {
  const std::string image = kFixtures + "/lost/lost_mbr.img";
  struct Seed {
    uint64_t sector;  // where the copy lies
    uint32_t sectors;
    uint64_t checkSector;  // a structure the copy is checked against
  } seeds[] = {
      {266240 + 262144, 2, 0},            // ext, 4 KiB blocks, group 1
      {714752 + 16384 + 2, 2, 0},         // ext, 1 KiB blocks, group 1
      {595968 + 6, 1, 595968 + 32},       // FAT32 backup boot sector; the FAT
      {679936 + 32767, 1, 679936 + 32},   // NTFS backup boot sector; the $MFT
  };
  Mutator mutate(7);
  for (const Seed& seed : seeds) {
    SCOPED_TRACE(seed.sector);
    const Bytes copy = ReadPart(image, seed.sectors * 512, seed.sector * 512);
    ASSERT_EQ(copy.size(), seed.sectors * 512u);
    const Bytes check = seed.checkSector ? ReadPart(image, 512, seed.checkSector * 512) : Bytes();
    for (int run = 0; run < kRuns / 8; ++run) {
      Bytes bytes = mutate.Mutate(copy);
      bytes.resize(copy.size(), 0);
      auto device = std::make_unique<SparseDevice>(uint64_t(983040) * 512);
      device->Put(seed.sector * 512, bytes);
      if (!check.empty()) device->Put(seed.checkSector * 512, check);
      CDiskController disk;
      disk.AttachDevice(std::move(device), u"memory", 512);
      disk.Running = 1;
      // The ext copies are handed over as the sector 1,024 bytes before them.
      const uint64_t candidate = seed.sectors == 2 ? seed.sector - 2 : seed.sector;
      Bytes content(4 * 512);
      disk.ReadSectors(content.data(), static_cast<uint32_t>(content.size()), candidate);
      delete disk.ProbeVolume(content, candidate);
      for (const zr::ReaderRow& row : zr::ReaderRows()) {
        if (!row.probeCopy) continue;
        zr::ProbeInput input(disk, content, candidate);
        delete row.probeCopy(input);
      }
      disk.SearchSectorRange(candidate - 4, candidate + 4, 0);
      disk.ClearPartitions();
    }
  }
}

TEST(Fuzz, XfsStructures) {
  for (const char* name : {"xfs-v4.img", "xfs-v5.img"}) {
    SCOPED_TRACE(name);
    const Bytes image = ReadPart(kFixtures + "/" + name);
    XfsSuperblock sb;
    ASSERT_TRUE(ParseXfsSuperblock(image, sb));
    XfsGeometry g;
    g.blockSize = sb.blockSize;
    g.sectorSize = sb.sectorSize;
    g.inodeSize = sb.inodeSize;
    g.blocksPerGroup = sb.blocksPerGroup;
    g.groupCount = sb.groupCount;
    g.groupBlockLog = sb.groupBlockLog;
    g.inodesPerBlockLog = sb.inodesPerBlockLog;
    g.directoryBlockLog = sb.directoryBlockLog;
    SetXfsFeatures(sb.versionNumber, sb.features2, sb.incompat, g);
    // Superblock, AGI, inode B+tree, a directory data block, an inode.
    const auto seeds = SeedsByMagic(image, {0x58465342, 0x58414749, 0x49414254, 0x49414233, 0x58443242, 0x58444233,
                                            0x58443244, 0x58444433},
                                    sb.blockSize);
    Bytes inode;
    for (size_t at = 0; at + sb.inodeSize <= image.size() && inode.empty(); at += sb.inodeSize)
      if (image[at] == 'I' && image[at + 1] == 'N' && image[at + 5] == kXfsLocal) inode.assign(image.begin() + at, image.begin() + at + sb.inodeSize);
    ASSERT_FALSE(inode.empty());
    ASSERT_GE(seeds.size(), 4u);

    Mutator mutate(7);
    std::vector<XfsStaleEntry> stale;
    std::vector<XfsDirectoryEntry> entries;
    std::vector<XfsInodeChunk> chunks;
    std::vector<uint32_t> pointers;
    std::vector<uint64_t> pointers64;
    for (int run = 0; run < kRuns; ++run) {
      for (const auto& [magic, seed] : seeds) {
        const Bytes b = mutate.Mutate(seed, 0, 512);
        XfsSuperblock s;
        if (ParseXfsSuperblock(b, s)) PlausibleXfsSuperblock(s);
        XfsAgi agi;
        ParseXfsAgi(b, agi);
        XfsInodeTreeBlock tree;
        if (ParseXfsInodeTreeBlock(b, g, tree)) {
          chunks.clear();
          pointers.clear();
          XfsInodeTreeRecords(b, g, tree, chunks);
          XfsInodeTreePointers(b, g, tree, pointers);
        }
        XfsBmapBlock bmap;
        if (ParseXfsBmapBlock(b, g, bmap)) {
          pointers64.clear();
          XfsBmapBlockPointers(b, g, bmap, pointers64);
        }
        const XfsDataBlockKind kind = XfsDataBlockKindOf(b, g);
        if (kind != XfsDataBlockKind::None) {
          const Bytes whole = mutate.Mutate(seed);  // damage anywhere in the block
          if (XfsDataBlockKindOf(whole, g) != XfsDataBlockKind::None) {
            entries.clear();
            const size_t end = XfsDataBlockEntriesEnd(whole, kind);
            ParseXfsDataBlockEntries(whole, g, g.DirectoryHeaderSize(), end, entries);
            stale.clear();
            XfsStaleBlockEntries(whole, g, g.DirectoryHeaderSize(), end, stale);
            XfsAllBlockEntries(whole, g, g.DirectoryHeaderSize(), end, stale);
          }
        }
      }
      const Bytes i = mutate.Mutate(inode);
      XfsInodeCore core;
      if (!ParseXfsInodeCore(i, g, core)) continue;
      const zr::ByteSpan fork = XfsDataFork(i, core, g);
      uint32_t alt = 0;
      entries.clear();
      ParseXfsShortFormDirectory(fork, g, run % 2 == 0, alt, entries);
      uint16_t level = 0;
      pointers64.clear();
      ParseXfsBmapRoot(fork, level, pointers64);
      for (size_t e = 0; e + 16 <= fork.size() && e < 16 * 8; e += 16) DecodeXfsExtent(fork.data() + e);
      // The same bytes read as a freed inode's leftovers.
      const zr::ByteSpan rest = zr::ByteSpan(i).subspan(std::min<size_t>(i.size(), g.InodeCoreSize()));
      stale.clear();
      XfsStaleShortFormEntries(rest, run % 64, run % 3 == 0, g, stale);
      uint64_t parent = 0;
      XfsStaleShortFormFolder(rest, g, parent, stale);
      std::vector<XfsExtent> chain;
      XfsStaleExtentChain(rest, [](uint64_t, uint64_t) { return true; }, chain);
      uint16_t records = 0;
      XfsStaleBmapRoot(rest, level, records);
      // An inode block read as part of a chunk freed whole, at any number.
      Bytes inodeBlock = i;
      inodeBlock.resize(g.inodeSize * (1 + run % 4), 'I');
      XfsInodeBlockAt(inodeBlock, g, core.inodeNumber + run % 2);
    }
  }
}

// The Turbo Scan over volumes with deleted files whose directory blocks,
// inode chunks (chunks freed whole among them) and B+tree blocks (free
// space, inodes, extent maps) are damaged: it lists what it can and saves
// what it lists, without a crash, a hang or a runaway allocation.
TEST(Fuzz, XfsTurboScanOnDamagedMetadata) {
  for (const char* name : {"xfs-v4-deleted.img", "xfs-v5-deleted.img", "xfs-v4-chunk.img", "xfs-v5-chunk.img"}) {
    SCOPED_TRACE(name);
    std::ifstream in(kFixtures + "/" + name, std::ios::binary);
    const Bytes image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GT(image.size(), 1u << 20);
    const uint32_t blockSize = zr::be32(image.data() + 4);
    ASSERT_TRUE(blockSize >= 512 && blockSize <= 65536);
    // Directory data blocks, inode chunks, free-space, inode and extent-map
    // B+tree blocks.
    std::vector<size_t> targets;
    for (size_t at = 0; at + blockSize <= image.size(); at += blockSize) {
      const uint32_t magic = zr::be32(image.data() + at);
      const bool metadata = magic == 0x58443242 || magic == 0x58443244 || magic == 0x58444233 || magic == 0x58444433 ||
                            magic == 0x41425442 || magic == 0x41423342 || magic == 0x49414254 ||
                            magic == 0x49414233 || magic == 0x424D4150 || magic == 0x424D4133 ||
                            (image[at] == 'I' && image[at + 1] == 'N');
      if (metadata) targets.push_back(at);
    }
    ASSERT_GT(targets.size(), 10u);
    Mutator mutate(21);
    std::mt19937 pick(21);
    for (int run = 0; run < 10; ++run) {
      Bytes damaged = image;
      for (int n = 0; n < 6; ++n) {
        const size_t at = targets[pick() % targets.size()];
        Bytes block(damaged.begin() + at, damaged.begin() + at + blockSize);
        for (int k = 0; k < 8; ++k) block = mutate.Mutate(block);
        block.resize(blockSize, 0);
        std::copy(block.begin(), block.end(), damaged.begin() + at);
      }
      zr::test::ScannedVolume scan(std::make_unique<zr::MemoryDevice>(std::move(damaged)), 512, {volume_kind::kXfs},
                                   zr::test::ScanKind::Turbo);
      int saved = 0;
      for (const auto& [path, entry] : scan.entries) {
        if (entry.live || entry.folder || saved++ >= 40) continue;
        scan.ContentOf(entry.index);
      }
    }
  }
}

// The journal parsers on damaged copies of the journal blocks of the
// kernel-written volumes (superblock, descriptors, commits, revokes), under
// every feature combination; then Turbo Scans of those volumes with their
// journal damaged, saving what they list.
TEST(Fuzz, ExtJournal) {
  const std::string path = kFixtures + "/ext4-kdel.img";
  if (!fs::exists(path)) GTEST_SKIP() << "the kernel-written ext images were not built";
  for (const char* name : {"ext4-kdel.img", "ext3-kdel.img"}) {
    SCOPED_TRACE(name);
    const Bytes image = ReadPart(kFixtures + "/" + name);
    const uint32_t blockSize = 1024u << zr::le32(image.data() + 1024 + 0x18);
    ASSERT_TRUE(blockSize >= 1024 && blockSize <= 65536);
    std::map<uint32_t, Bytes> seeds;  // block type -> one journal block
    std::vector<size_t> journal;
    for (size_t at = 0; at + blockSize <= image.size(); at += blockSize) {
      if (zr::be32(image.data() + at) != kJournalMagic) continue;
      journal.push_back(at);
      const uint32_t type = zr::be32(image.data() + at + 4);
      if (!seeds.count(type)) seeds[type] = Bytes(image.begin() + at, image.begin() + at + blockSize);
    }
    ASSERT_GE(seeds.size(), 3u);
    Mutator mutate(23);
    const uint32_t features[] = {0, kJournalIncompat64Bit, kJournalIncompatCsumV2, kJournalIncompatCsumV3 | kJournalIncompat64Bit,
                                 0xFFFFFFFF};
    for (const auto& [type, seed] : seeds) {
      for (int run = 0; run < kRuns / 4; ++run) {
        const Bytes bytes = mutate.Mutate(seed);
        for (uint32_t incompat : features) {
          JournalHeader header;
          JournalSuperblock sb;
          std::vector<JournalTag> tags;
          std::vector<uint64_t> revoked;
          uint64_t seconds = 0;
          ParseJournalHeader(bytes, header);
          ParseJournalSuperblock(bytes, sb);
          ParseJournalDescriptor(bytes, incompat, 1 << 16, tags);
          ParseJournalRevoke(bytes, incompat, revoked);
          ParseJournalCommit(bytes, seconds);
          // The checksums of a block of any length, under any features.
          JournalSuperblock withFeatures = sb;
          withFeatures.incompat = incompat;
          JournalBlockChecksumMatches(withFeatures, bytes);
          for (const JournalTag& tag : tags) JournalCopyChecksumMatches(withFeatures, tag, header.sequence, bytes);
          EXPECT_LE(tags.size(), bytes.size() / 8);
          EXPECT_LE(revoked.size(), bytes.size() / 4);
        }
      }
    }
    std::mt19937 pick(23);
    for (int run = 0; run < 6; ++run) {
      Bytes damaged = image;
      for (int n = 0; n < 8; ++n) {
        const size_t at = journal[pick() % journal.size()];
        Bytes block(damaged.begin() + at, damaged.begin() + at + blockSize);
        for (int k = 0; k < 6; ++k) block = mutate.Mutate(block, 0, 64);
        block.resize(blockSize, 0);
        std::copy(block.begin(), block.end(), damaged.begin() + at);
      }
      zr::test::ScannedVolume scan(std::move(damaged), 512, {volume_kind::kExt}, zr::test::ScanKind::Turbo);
      int saved = 0;
      for (const auto& [entryPath, entry] : scan.entries) {
        if (entry.live || entry.folder || saved++ >= 40) continue;
        int ok = 0;
        const Bytes content = scan.ContentOf(entry.index, &ok);
        EXPECT_LE(content.size(), entry.size) << entryPath;
      }
    }
  }
}

// The log area read as history: damaged record headers, operation headers
// and item formats (the first records), and damage anywhere; scanned whole
// and in windows that cut records. Then whole Turbo Scans over volumes whose
// log records were damaged, with what they list saved.
TEST(Fuzz, XfsLogRecords) {
  for (const char* name : {"xfs-v5-deleted.img", "xfs-kernel-deleted.img"}) {
    SCOPED_TRACE(name);
    if (!fs::exists(kFixtures + "/" + name)) continue;  // the kernel-made one needs root to make
    std::ifstream in(kFixtures + "/" + name, std::ios::binary);
    const Bytes image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const uint32_t blockSize = zr::be32(image.data() + 4);
    const uint32_t groupBlocks = zr::be32(image.data() + 84);
    const uint8_t groupLog = image[124];
    const uint64_t logStart = zr::be64(image.data() + 48);
    const uint64_t logBytes = uint64_t(zr::be32(image.data() + 96)) * blockSize;
    const uint64_t logAt = ((logStart >> groupLog) * groupBlocks + (logStart & ((uint64_t(1) << groupLog) - 1))) * blockSize;
    ASSERT_LE(logAt + logBytes, image.size());
    const Bytes log(image.begin() + static_cast<ptrdiff_t>(logAt),
                    image.begin() + static_cast<ptrdiff_t>(logAt + std::min<uint64_t>(logBytes, 256u << 10)));
    ASSERT_GT(XfsLogScanner().Scan(log, 0, 0, log.size() / 512), 0u);
    Mutator mutate(31);
    for (int run = 0; run < kRuns / 4; ++run) {
      const Bytes b = run % 2 ? mutate.Mutate(log, 0, 4096) : mutate.Mutate(log);
      XfsLogScanner whole;
      whole.Scan(b, 0, 0, b.size() / 512);
      for (const XfsLoggedInode& i : whole.Inodes())
        if (i.fields & kXfsLogDataBtreeRoot) XfsLoggedRootToDiskRoot(i.dataFork, 72);
      XfsLogScanner windows;
      for (uint64_t next = 0; next < b.size() / 512;) {
        const uint64_t end = std::min<uint64_t>(b.size() / 512, next + 40 + run % 70);
        next = std::max(next + 1, windows.Scan(zr::ByteSpan(b.data() + next * 512, (end - next) * 512), next, next, 40));
      }
    }
    std::mt19937 pick(31);
    for (int run = 0; run < 6; ++run) {
      Bytes damaged = image;
      for (int n = 0; n < 12; ++n) {
        const size_t at = logAt + (pick() % (logBytes / 512)) * 512;
        Bytes sector(damaged.begin() + at, damaged.begin() + at + 512);
        sector = mutate.Mutate(sector, 0, 64);
        sector.resize(512, 0);
        std::copy(sector.begin(), sector.end(), damaged.begin() + at);
      }
      zr::test::ScannedVolume scan(std::make_unique<zr::MemoryDevice>(std::move(damaged)), 512, {volume_kind::kXfs},
                                   zr::test::ScanKind::Turbo);
      int saved = 0;
      for (const auto& [path, entry] : scan.entries) {
        if (entry.live || entry.folder || saved++ >= 40) continue;
        scan.ContentOf(entry.index);
      }
    }
  }
}

// The exFAT boot region (main and backup) and the root folder's entry sets,
// damaged: the parsers on their own, then the probe and the scan of the
// volume around them.
TEST(Fuzz, ExfatBootRegionAndEntrySets) {
  const std::string path = kFixtures + "/exfat.img";
  if (!fs::exists(path)) GTEST_SKIP() << "no exfat.img: its family needs root, a loop device and exfat-fuse";
  const Bytes image = ReadPart(path);
  zr::ExfatLayout l;
  ASSERT_EQ(zr::ParseExfatBootSector(image, l), "");
  const size_t root = static_cast<size_t>(l.ClusterOffset(l.rootCluster));
  const size_t regions = 2 * zr::kExfatBootRegionSectors * 512;
  Mutator mutate(2048);
  for (int run = 0; run < kRuns / 4; ++run) {
    const Bytes region = mutate.Mutate(Bytes(image.begin(), image.begin() + regions));
    zr::ExfatLayout parsed;
    zr::ParseExfatBootSector(region, parsed);
    zr::ExfatBootChecksumProblem(region, 512);
    const Bytes entries = mutate.Mutate(Bytes(image.begin() + root, image.begin() + root + 4096));
    for (size_t at = 0; at < entries.size(); at += zr::kExfatEntryBytes) {
      zr::ExfatFileSet set;
      bool usable = false;
      size_t consumed = 0;
      zr::ParseExfatFileSet(std::span<const uint8_t>(entries).subspan(at), set, usable, consumed);
      EXPECT_GE(consumed, 1u);
      EXPECT_LE(set.name.size(), 255u);
    }
    if (run % 40 != 0) continue;
    Bytes damaged = image;
    std::copy(region.begin(), region.begin() + std::min(region.size(), regions), damaged.begin());
    std::copy(entries.begin(), entries.begin() + std::min<size_t>(entries.size(), 4096), damaged.begin() + root);
    for (const auto scan : {zr::test::ScanKind::Deep, zr::test::ScanKind::Turbo}) {
      zr::test::ScannedVolume volume(damaged, 512, {volume_kind::kExfat}, scan);
      int saved = 0;
      for (const auto& [name, entry] : volume.entries)
        if (!entry.folder && saved++ < 20) volume.ContentOf(entry.index);
    }
  }
}

// Every other reader's volumes, damaged where their structures are: pieces
// of the first 4 MiB that hold anything (superblocks, group descriptors,
// inode tables, FATs and folders, MFT records and index blocks, catalogue
// B-tree nodes, cylinder groups) get field-sized damage or are overwritten
// whole. Each is scanned normally, deeply and with the Turbo Scan, and what
// is listed is saved.
TEST(Fuzz, EveryReaderOnDamagedImages) {
  const struct {
    const char* name;
    uint32_t kind, alternative;  // the volume kinds the probe may report
  } images[] = {
      {"ext4.img", volume_kind::kExt, volume_kind::kExt},
      {"ext2.img", volume_kind::kExt, volume_kind::kExt},
      {"ext4-inline.img", volume_kind::kExt, volume_kind::kExt},
      {"fat12.img", volume_kind::kFat16, volume_kind::kFat16},
      {"fat32.img", volume_kind::kFat32, volume_kind::kFat32},
      {"ntfs.img", volume_kind::kNtfs, volume_kind::kNtfs},
      {"ntfs-4k.img", volume_kind::kNtfs, volume_kind::kNtfs},
      {"ntfs-names.img", volume_kind::kNtfs, volume_kind::kNtfs},  // streams, links; built where FUSE mounts
      {"hfs.img", volume_kind::kHfs, volume_kind::kHfs},
      {"hfs-overflow.img", volume_kind::kHfs, volume_kind::kHfs},
      {"ufs2.img", volume_kind::kUfs, volume_kind::kUfsSwapped},
      {"ufs1-be.img", volume_kind::kUfs, volume_kind::kUfsSwapped},
      {"exfat.img", volume_kind::kExfat, volume_kind::kExfat},
      {"exfat-4k.img", volume_kind::kExfat, volume_kind::kExfat},
  };
  Mutator mutate(22);
  std::mt19937 pick(22);
  for (const auto& image : images) {
    SCOPED_TRACE(image.name);
    // The exFAT volume is written through exfat-fuse, which its family may lack;
    // the NTFS names volume through ntfs-3g.
    if ((image.kind == volume_kind::kExfat || std::string(image.name) == "ntfs-names.img") &&
        !fs::exists(kFixtures + "/" + image.name))
      continue;
    const Bytes clean = ReadPart(kFixtures + "/" + image.name);
    ASSERT_GT(clean.size(), 64u * 1024);
    std::vector<size_t> pieces;  // 512-byte pieces of the structures' area that hold anything
    for (size_t at = 0; at + 512 <= std::min<size_t>(clean.size(), 4 << 20); at += 512)
      if (std::any_of(clean.begin() + at, clean.begin() + at + 512, [](uint8_t b) { return b != 0; }))
        pieces.push_back(at);
    ASSERT_GT(pieces.size(), 4u);
    // No copy hands over more than the largest file of the undamaged volume
    // (a sparse one among them) or what a trailing hole may add.
    uint64_t bound = std::max<uint64_t>(64u << 20, clean.size());
    {
      zr::test::ScannedVolume volume(clean, 512, {image.kind, image.alternative});
      ASSERT_NE(volume.volume, nullptr);
      for (const auto& [path, entry] : volume.entries) bound = std::max(bound, entry.size);
    }
    for (int run = 0; run < 4; ++run) {
      Bytes damaged = clean;
      const int count = 1 + static_cast<int>(pick() % 12);
      for (int n = 0; n < count; ++n) {
        const size_t at = pieces[pick() % pieces.size()];
        Bytes piece(damaged.begin() + at, damaged.begin() + at + 512);
        if (pick() % 5 == 0) {
          for (uint8_t& b : piece) b = pick() % 2 ? static_cast<uint8_t>(pick()) : 0;
        } else {
          for (int k = 0; k < 4; ++k) piece = mutate.Mutate(piece);
          piece.resize(512, 0);
        }
        std::copy(piece.begin(), piece.end(), damaged.begin() + at);
      }
      for (const auto scan : {zr::test::ScanKind::Normal, zr::test::ScanKind::Deep, zr::test::ScanKind::Turbo}) {
        zr::test::ScannedVolume volume(damaged, 512, {image.kind, image.alternative}, scan);
        int saved = 0;
        for (const auto& [path, entry] : volume.entries) {
          // The fixtures' 5 GiB sparse file is copied whole by its own tests.
          if (entry.folder || path.ends_with("/huge-sparse.bin") || saved++ >= 40) continue;
          std::unique_ptr<CFileNode> node = volume.disk.store->GetfileInfo(entry.index);
          if (!node) continue;
          uint64_t copied = 0;
          CallbackOutput out([&copied](const uint8_t*, size_t count) {
            copied += count;
            return 0u;
          });
          CopyReport report;
          node->Copy(out, report);
          // A damaged size is cut to what the file maps, never copied as
          // gigabytes of zeros.
          EXPECT_LE(copied, bound) << path;
        }
      }
    }
  }
}

TEST(Fuzz, NtfsLinkParsers) {
  // A relative symbolic link's reparse data and an Interix link's $DATA.
  Bytes reparse = {0x0C, 0x00, 0x00, 0xA0, 0x18, 0x00, 0x00, 0x00, 0x00, 0x00, 0x04, 0x00, 0x06,
                   0x00, 0x04, 0x00, 0x01, 0x00, 0x00, 0x00, 'a', 0, 'b', 0, 0, 0, 'a', 0, 'b', 0, 0, 0};
  Bytes interix = {'I', 'n', 't', 'x', 'L', 'N', 'K', 1, 'a', 0, '/', 0, 'b', 0};
  Mutator mutate(48);
  std::u16string target;
  for (int run = 0; run < 4000; ++run) {
    const Bytes a = mutate.Mutate(reparse);
    if (zr::ParseNtfsReparseLink(a, target)) EXPECT_LE(target.size(), a.size() / 2);
    const Bytes b = mutate.Mutate(interix);
    if (zr::ParseInterixLink(b, target)) EXPECT_LE(target.size(), b.size() / 2);
  }
}

// Scan information written from a scanned XFS image, then loaded damaged.
TEST(Fuzz, ScanInformationFiles) {
  std::string folder = ::testing::TempDir() + "/fuzz-hmt-XXXXXX";
  ASSERT_TRUE(mkdtemp(folder.data()));
  CDiskController disk;
  ASSERT_TRUE(disk.OpenSource(kFixtures + "/xfs-v5.img"));
  disk.Running = 1;
  Bytes first(512);
  disk.ReadSectors(first.data(), 512, 0);
  disk.AddPartition(disk.ProbeVolume(first, 0));
  disk.current = disk.head;
  ASSERT_NE(disk.current, nullptr);
  ASSERT_EQ(disk.current->Mount(), 1);
  disk.storeFolder = folder + "/store";
  fs::create_directories(disk.storeFolder);
  ASSERT_EQ(disk.ScanCurrentPartition(), 1);
  for (const bool tree : {false, true}) {
    SCOPED_TRACE(tree ? "tree information" : "partition information");
    const std::string saved = folder + (tree ? "/seed.hmt" : "/seed.hmd");
    ASSERT_TRUE(SaveScanInformation(disk, saved, tree));
    const Bytes seed = ReadPart(saved);
    // The head of the file holds the counts and sizes; tree records follow.
    const size_t span = std::min<size_t>(seed.size(), 4096);
    Mutator mutate(tree ? 11 : 12);
    for (int run = 0; run < kRuns / 8; ++run) {
      const Bytes bytes = mutate.Mutate(seed, 0, run % 4 == 0 ? seed.size() : span);
      const std::string path = folder + "/damaged" + (tree ? ".hmt" : ".hmd");
      std::ofstream(path, std::ios::binary | std::ios::trunc)
          .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
      CDiskController target;
      target.storeFolder = folder + "/loaded";
      fs::create_directories(target.storeFolder);
      std::unique_ptr<CDiskController> loaded = LoadScanInformation(target, path, tree, false);
      if (loaded && loaded->store) loaded->store->CloseStore();
    }
  }
  if (disk.store) disk.store->CloseStore();
  fs::remove_all(folder);
}

TEST(Fuzz, SignatureCatalogue) {
  const Bytes catalogue = ReadPart(ZR_CATALOGUE);
  ASSERT_GT(catalogue.size(), 4 * zz::kSignatureRecordSize);
  const Bytes seed(catalogue.begin(), catalogue.begin() + 4 * zz::kSignatureRecordSize);
  Mutator mutate(3);
  for (int run = 0; run < kRuns; ++run) {
    const Bytes bytes = mutate.Mutate(seed);
    std::list<zz::SignatureRecord> parsed = zz::ParseCatalogue(bytes);
    uint32_t count = 0;
    zz::CommitSelection(parsed, 0, &count);
  }
}

// Every size finder on every carving fixture file, damaged in its first
// 4 KiB (where the headers and the first lengths are).
TEST(Fuzz, SizeFinders) {
  std::ifstream manifest(kFixtures + "/carve.tsv");
  std::string name;
  uint64_t sector = 0, size = 0;
  std::vector<Bytes> seeds;
  while (manifest >> name >> sector >> size)
    seeds.push_back(ReadPart(kFixtures + "/carve.img", std::min<uint64_t>(size, 256 * 1024), sector * 512));
  ASSERT_GE(seeds.size(), 10u);
  // Every format of the carving library.
  std::vector<uint32_t> ids;
  for (const carving::Format* format : carving::Formats()) ids.push_back(format->id);
  // The small real files of the formats measured beyond the carving image.
  for (const char* file : {"docx-office-letter1.docx", "doc-office-letter1.doc", "ogg-vorbis-1.ogg",
                           "mkv-h264-1.mkv", "7z-archive-1.7z", "gz-text-1.gz", "tar-files-1.tar",
                           "sqlite-db-1.sqlite", "zip-stream-1.zip", "nef-nikon-1.nef", "pdf-incremental-1.pdf",
                           "flac-flac-1.flac", "xz-text-1.xz", "bz2-text-1.bz2", "ico-icon-1.ico",
                           "otf-font-1.otf", "ttf-font-1.ttf", "woff-font-1.woff", "svg-picture-1.svg",
                           "eps-gs-1.eps", "ps-gs-1.ps", "psd-layers-1.psd", "flv-video-1.flv", "wmv-video-1.wmv",
                           "elf-program-1.elf", "au-sound-1.au", "aif-sox-1.aif", "icns-icon-1.icns",
                           "html-page-1.html", "xml-data-1.xml", "rtf-letter-1.rtf"}) {
    const std::string path = kFixtures + "/real-files/" + file;
    if (std::ifstream(path)) seeds.push_back(ReadPart(path, 256 * 1024, 0));
  }
  Mutator mutate(5);
  for (int run = 0; run < kRuns / 20; ++run) {
    for (const Bytes& seed : seeds) {
      Bytes bytes = mutate.Mutate(seed, 0, 4096);
      bytes.resize((bytes.size() + 511) / 512 * 512 + 512, 0);
      zz::CarveDisk disk(std::make_unique<zr::MemoryDevice>(std::move(bytes)));
      std::atomic<uint32_t> running{1};
      for (const uint32_t id : ids) {
        zz::ScanLists lists;
        zz::FinderInput input(disk, 0);
        zz::FinderContext context{input, running, lists};
        zz::SignatureRecord record;
        record.SetU32(zz::SignatureRecord::kTypeId, id);
        zz::RunFinder(id, context, record);
      }
    }
  }
}

}  // namespace
