// The ext3/ext4 journal as history: its parsers from byte arrays, and the
// volumes the kernel wrote and deleted files on (41-ext-kernel-deleted.sh),
// whose deleted files come back through their journal copies.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "engine/byte_order.h"
#include "engine/crc32c.h"
#include "engine/node_store.h"
#include "readers/ext/ext_controller.h"
#include "readers/ext/ext_file_node.h"
#include "readers/ext/ext_journal.h"
#include "readers/ext/ondisk/journal.h"
#include "tests/readers/scanned_volume.h"

namespace fs = std::filesystem;
using Bytes = zr::test::Bytes;

namespace {

const std::string kFixtures = ZR_FIXTURE_DIR;

// --- parsers ---

Bytes Header(uint32_t type, uint32_t sequence, size_t size = 1024) {
  Bytes b(size, 0);
  zr::put_be32(b.data(), kJournalMagic);
  zr::put_be32(b.data() + 4, type);
  zr::put_be32(b.data() + 8, sequence);
  return b;
}

TEST(ExtJournalParsers, DescriptorTagsInEveryLayout) {
  const struct {
    uint32_t incompat;
    uint32_t tagBytes;
  } layouts[] = {
      {0, 8},
      {kJournalIncompat64Bit, 12},
      {kJournalIncompatCsumV2, 10},
      {kJournalIncompatCsumV2 | kJournalIncompat64Bit, 14},
      {kJournalIncompatCsumV3, 16},
      {kJournalIncompatCsumV3 | kJournalIncompat64Bit, 16},
  };
  for (const auto& layout : layouts) {
    SCOPED_TRACE(layout.incompat);
    EXPECT_EQ(JournalTagBytes(layout.incompat), layout.tagBytes);
    const bool v3 = layout.incompat & kJournalIncompatCsumV3;
    const bool wide = layout.incompat & kJournalIncompat64Bit;
    Bytes b = Header(kJournalDescriptor, 7);
    size_t at = 12;
    auto put = [&](uint32_t low, uint32_t high, uint32_t flags) {
      zr::put_be32(b.data() + at, low);
      if (v3) zr::put_be32(b.data() + at + 4, flags);
      else zr::put_be16(b.data() + at + 6, static_cast<uint16_t>(flags));
      if (wide || v3) zr::put_be32(b.data() + at + 8, high);
      at += layout.tagBytes;
      if (!(flags & kJournalTagSameUuid)) at += 16;  // the uuid
    };
    put(100, 1, 0);
    put(200, 2, kJournalTagSameUuid | kJournalTagEscaped);
    put(300, 0, kJournalTagSameUuid | kJournalTagLast);
    put(999, 0, kJournalTagSameUuid);  // after the last tag: not a tag
    std::vector<JournalTag> tags;
    ASSERT_TRUE(ParseJournalDescriptor(b, layout.incompat, 100, tags));
    ASSERT_EQ(tags.size(), 3u);
    // The high word counts only with the 64bit feature.
    EXPECT_EQ(tags[0].block, wide ? (uint64_t(1) << 32) + 100 : 100u);
    EXPECT_EQ(tags[1].block, wide ? (uint64_t(2) << 32) + 200 : 200u);
    EXPECT_EQ(tags[1].flags, kJournalTagSameUuid | kJournalTagEscaped);
    EXPECT_EQ(tags[2].block, 300u);
    tags.clear();
    ASSERT_TRUE(ParseJournalDescriptor(b, layout.incompat, 2, tags));
    EXPECT_EQ(tags.size(), 2u);
  }
}

TEST(ExtJournalParsers, DescriptorStopsBeforeTheChecksumTail) {
  // A block full of tags without a last one: with checksums the final four
  // bytes are the tail, and a tag that would reach into them is not read.
  Bytes b = Header(kJournalDescriptor, 1, 1024);
  for (size_t at = 12; at + 16 <= b.size(); at += 16) {
    zr::put_be32(b.data() + at, 5);
    zr::put_be32(b.data() + at + 4, kJournalTagSameUuid);
  }
  std::vector<JournalTag> tags;
  ASSERT_TRUE(ParseJournalDescriptor(b, kJournalIncompatCsumV3, 1000, tags));
  EXPECT_EQ(tags.size(), (1024u - 12 - 4) / 16);
  tags.clear();
  EXPECT_FALSE(ParseJournalDescriptor(Header(kJournalCommit, 1), 0, 10, tags));
  Bytes wrongMagic = Header(kJournalDescriptor, 1);
  wrongMagic[0] ^= 1;
  EXPECT_FALSE(ParseJournalDescriptor(wrongMagic, 0, 10, tags));
}

TEST(ExtJournalParsers, RevokeCountIsCutToTheBlock) {
  for (const bool wide : {false, true}) {
    Bytes b = Header(kJournalRevoke, 3);
    const uint32_t incompat = wide ? kJournalIncompat64Bit : 0;
    zr::put_be32(b.data() + 12, 16 + (wide ? 16 : 8));
    if (wide) {
      zr::put_be64(b.data() + 16, (uint64_t(3) << 32) | 9);
      zr::put_be64(b.data() + 24, 10);
    } else {
      zr::put_be32(b.data() + 16, 9);
      zr::put_be32(b.data() + 20, 10);
    }
    std::vector<uint64_t> blocks;
    ASSERT_TRUE(ParseJournalRevoke(b, incompat, blocks));
    EXPECT_EQ(blocks, (std::vector<uint64_t>{wide ? (uint64_t(3) << 32) | 9 : 9, 10}));
    // A count beyond the block reads only what the block (less its tail) holds.
    zr::put_be32(b.data() + 12, 0xFFFFFFFF);
    blocks.clear();
    ASSERT_TRUE(ParseJournalRevoke(b, incompat | kJournalIncompatCsumV3, blocks));
    EXPECT_EQ(blocks.size(), (1024u - 16 - 4) / (wide ? 8 : 4));
  }
}

TEST(ExtJournalParsers, SuperblockChecks) {
  Bytes b = Header(kJournalSuperblockV2, 0);
  zr::put_be32(b.data() + 0x0C, 4096);
  zr::put_be32(b.data() + 0x10, 1024);
  zr::put_be32(b.data() + 0x14, 1);
  zr::put_be32(b.data() + 0x28, kJournalIncompat64Bit | kJournalIncompatCsumV3);
  JournalSuperblock sb;
  ASSERT_TRUE(ParseJournalSuperblock(b, sb));
  EXPECT_EQ(sb.version, 2u);
  EXPECT_TRUE(sb.Has64Bit());
  EXPECT_TRUE(sb.HasChecksumTail());
  const struct {
    size_t offset;
    uint32_t value;
  } broken[] = {{0x0C, 4095}, {0x0C, 512}, {0x0C, 131072}, {0x14, 0}, {0x14, 1024}, {0x04, kJournalDescriptor}};
  for (const auto& c : broken) {
    Bytes bad = b;
    zr::put_be32(bad.data() + c.offset, c.value);
    EXPECT_FALSE(ParseJournalSuperblock(bad, sb)) << c.offset << " " << c.value;
  }
  // Version 1 has no feature words: whatever lies there is not read.
  Bytes v1 = b;
  zr::put_be32(v1.data() + 4, kJournalSuperblockV1);
  ASSERT_TRUE(ParseJournalSuperblock(v1, sb));
  EXPECT_EQ(sb.incompat, 0u);
  EXPECT_FALSE(ParseJournalSuperblock(std::span(b).first(40), sb));
}

// The journal's checksums are CRC32C: the published check values, through
// the table and (where the processor has it) the instruction, whole and
// continued in pieces of every length.
TEST(ExtJournalParsers, Crc32cCheckValues) {
  Bytes zeros(32, 0), ones(32, 0xFF), rising(32);
  for (size_t i = 0; i < rising.size(); ++i) rising[i] = static_cast<uint8_t>(i);
  const std::string digits = "123456789";
  const struct {
    Bytes data;
    uint32_t crc;
  } vectors[] = {
      {Bytes(digits.begin(), digits.end()), 0xE3069283u},
      {zeros, 0x8A9136AAu},
      {ones, 0x62A8AB43u},
      {rising, 0x46DD794Eu},
      {{}, 0u},
  };
  for (const auto& v : vectors) {
    SCOPED_TRACE(v.crc);
    EXPECT_EQ(~zr::Crc32cTable(0xFFFFFFFFu, v.data.data(), v.data.size()), v.crc);
    EXPECT_EQ(~zr::Crc32cUpdate(0xFFFFFFFFu, v.data.data(), v.data.size()), v.crc);
    for (size_t cut = 0; cut <= v.data.size(); ++cut) {
      const uint32_t head = zr::Crc32cUpdate(0xFFFFFFFFu, v.data.data(), cut);
      EXPECT_EQ(~zr::Crc32cUpdate(head, v.data.data() + cut, v.data.size() - cut), v.crc) << cut;
    }
  }
}

// --- stale copies of live entries ---

// A hashed folder's block split leaves copies of the entries it moved in
// the old block's slack: each names a live inode under the name it lives
// by in the same folder. Such a copy is put into a block of ext4.img's
// many/ (hashed by e2fsck -D); it must not come back as a deleted file.
TEST(ExtStaleEntries, CopyOfALiveEntryInTheSameFolderIsNoDeletedFile) {
  Bytes image = zr::test::ReadFile(kFixtures + "/ext4.img");
  ASSERT_GT(image.size(), 1u << 20);
  const std::string name = "file-with-a-rather-long-name-0001.dat";
  const auto hit = std::search(image.begin(), image.end(), name.begin(), name.end());
  ASSERT_NE(hit, image.end());
  const size_t record = static_cast<size_t>(hit - image.begin()) - 8;
  const size_t block = record / 4096 * 4096;
  // The last entry with a name, and the room after its own bytes.
  size_t at = block, last = 0;
  while (at + 8 <= block + 4096) {
    const uint16_t length = zr::le16(image.data() + at + 4);
    if (length < 12) break;
    if (zr::le32(image.data() + at) != 0 && image[at + 6] != 0) last = at;
    at += length;
  }
  ASSERT_NE(last, 0u);
  const size_t needed = (8 + image[last + 6] + 3) & ~size_t(3);
  const size_t copyBytes = (8 + name.size() + 3) & ~size_t(3);
  ASSERT_GE(zr::le16(image.data() + last + 4), needed + copyBytes);
  std::copy(image.begin() + record, image.begin() + record + 8 + name.size(), image.begin() + last + needed);
  zr::put_le16(image.data() + last + needed + 4, static_cast<uint16_t>(copyBytes));
  for (const auto mode : {zr::test::ScanKind::Normal, zr::test::ScanKind::Turbo, zr::test::ScanKind::Deep}) {
    zr::test::ScannedVolume scan(image, 512, {volume_kind::kExt}, mode);
    ASSERT_NE(scan.volume, nullptr);
    // The live entry as it was; nothing deleted under many/.
    ASSERT_TRUE(scan.entries.count("Root/many/" + name));
    EXPECT_TRUE(scan.entries["Root/many/" + name].live);
    std::vector<uint64_t> children;
    std::unique_ptr<CFileNode> folder = scan.Node("Root/many");
    ASSERT_NE(folder, nullptr);
    scan.disk.store->ReadChildIndices(folder->firstChildBlock, children);
    EXPECT_EQ(children.size(), 300u);
    for (uint64_t index : children) {
      std::unique_ptr<CFileNode> child = scan.disk.store->GetfileInfo(index);
      ASSERT_NE(child, nullptr);
      EXPECT_TRUE(child->flags & NodeFlags::kLive) << NameForLinux(child->name);
    }
  }
}

// --- volumes the kernel wrote ---

struct Deletion {
  std::string path;
  uint64_t size;
};

std::vector<Deletion> Deletions(const std::string& image) {
  std::vector<Deletion> out;
  std::ifstream in(kFixtures + "/ext-kdel-content/" + image + ".deleted");
  std::string line;
  while (std::getline(in, line)) {
    const size_t tab = line.find('\t');
    if (tab != std::string::npos) out.push_back({line.substr(0, tab), std::stoull(line.substr(tab + 1))});
  }
  return out;
}

class KernelImage : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(kFixtures + "/ext4-kdel.img"))
      GTEST_SKIP() << "the kernel-written ext images were not built (no loop devices or not root)";
  }
  static Bytes Image(const std::string& name) { return zr::test::ReadFile(kFixtures + "/" + name); }
};

TEST_F(KernelImage, DeletedFilesComeBackByNameByteIdenticalWithTheirSizeAndTime) {
  for (const char* image : {"ext4-kdel.img", "ext3-kdel.img"}) {
    for (const auto mode : {zr::test::ScanKind::Turbo, zr::test::ScanKind::Deep}) {
      SCOPED_TRACE(std::string(image) + (mode == zr::test::ScanKind::Deep ? " deep" : " turbo"));
      zr::test::ScannedVolume scan(Image(image), 512, {volume_kind::kExt}, mode);
      ASSERT_NE(scan.volume, nullptr);
      EXPECT_EQ(scan.scanResult, 1);
      const std::vector<Deletion> deleted = Deletions(image);
      ASSERT_GT(deleted.size(), 3u);
      size_t listedDeleted = 0;
      for (const auto& [path, entry] : scan.entries) listedDeleted += !entry.live && !entry.folder;
      // Every deleted file, and nothing else as a deleted file.
      EXPECT_EQ(listedDeleted, deleted.size());
      for (const Deletion& d : deleted) {
        const std::string path = "Root/" + d.path;
        ASSERT_TRUE(scan.entries.count(path)) << path;
        const zr::test::ListedEntry& entry = scan.entries[path];
        EXPECT_FALSE(entry.live) << path;
        EXPECT_EQ(entry.size, d.size) << path;
        EXPECT_FALSE(entry.flags & NodeFlags::kSizeEstimated) << path;
        EXPECT_TRUE(entry.flags & NodeFlags::kConditionGood) << path;
        const std::string saved = kFixtures + "/ext-kdel-content/" + image + "/" + d.path;
        struct stat st {};
        ASSERT_EQ(stat(saved.c_str(), &st), 0) << saved;
        EXPECT_EQ(entry.modificationTime, static_cast<uint32_t>(st.st_mtime)) << path;
        int ok = 0;
        EXPECT_TRUE(scan.Content(path, &ok) == zr::test::ReadFile(saved)) << path;
        EXPECT_EQ(ok, 1) << path;
      }
      // The live tree is there too (the deep scan included).
      ASSERT_TRUE(scan.entries.count("Root/small/keep" + std::string(std::string(image) == "ext3-kdel.img" ? ".bin" : ".txt")));
    }
  }
}

TEST_F(KernelImage, LiveFilesOfAHashedFolderAreNeverListedAsDeleted) {
  for (const auto mode : {zr::test::ScanKind::Normal, zr::test::ScanKind::Turbo}) {
    zr::test::ScannedVolume scan(Image("ext4-kdel.img"), 512, {volume_kind::kExt}, mode);
    ASSERT_NE(scan.volume, nullptr);
    std::map<std::string, uint64_t> live;  // name in big/ -> inode
    size_t liveInBig = 0;
    for (const auto& [path, entry] : scan.entries)
      if (path.starts_with("Root/big/") && entry.live) {
        live[path] = entry.id;
        ++liveInBig;
      }
    size_t deletedInBig = 0;
    for (const Deletion& d : Deletions("ext4-kdel.img")) deletedInBig += d.path.starts_with("big/");
    EXPECT_GT(deletedInBig, 30u);
    EXPECT_EQ(liveInBig, 3000u - deletedInBig);
    for (const auto& [path, entry] : scan.entries) {
      if (entry.live || entry.folder) continue;
      // A deleted entry never names a live file's inode, here or in Lost Folders.
      for (const auto& [livePath, id] : live) EXPECT_NE(entry.id, id) << path << " names " << livePath;
      EXPECT_FALSE(path.starts_with("Lost Folders/")) << path;
    }
  }
}

TEST_F(KernelImage, WrappedJournalGivesWhatItStillHoldsAndReusedBlocksAreOverwritten) {
  zr::test::ScannedVolume scan(Image("ext4-kwrap.img"), 512, {volume_kind::kExt}, zr::test::ScanKind::Turbo);
  ASSERT_NE(scan.volume, nullptr);
  // Deleted last: whole.
  ASSERT_TRUE(scan.entries.count("Root/d/late.bin"));
  EXPECT_EQ(scan.entries["Root/d/late.bin"].size, 25000u);
  EXPECT_TRUE(scan.Content("Root/d/late.bin") ==
              zr::test::ReadFile(kFixtures + "/ext-kdel-content/ext4-kwrap.img/d/late.bin"));
  // Its blocks now fill.bin's: listed as overwritten, its bytes not handed out.
  ASSERT_TRUE(scan.entries.count("Root/d/reused.bin"));
  const zr::test::ListedEntry& reused = scan.entries["Root/d/reused.bin"];
  EXPECT_EQ(reused.size, 4000000u);
  EXPECT_TRUE(reused.flags & NodeFlags::kConditionPartial);
  int ok = -1;
  EXPECT_TRUE(scan.Content("Root/d/reused.bin", &ok).empty());
  EXPECT_EQ(ok, 0);
  // early.bin's copies went with the wrap: whatever is listed of it claims
  // no size. The names of the empty files whose inode reused.bin took later
  // are not joined to reused.bin's map.
  for (const auto& [path, entry] : scan.entries) {
    if (entry.live || entry.folder || path == "Root/d/late.bin" || path == "Root/d/reused.bin") continue;
    EXPECT_TRUE(entry.flags & NodeFlags::kSizeEstimated) << path;
    EXPECT_EQ(entry.size, 0u) << path;
  }
}

// One row per way the kernel lost a file on the volumes of family 41: what
// the Turbo Scan must say of it, and whether its bytes come back.
TEST_F(KernelImage, EachWayOfLosingAFileIsReportedAsItIs) {
  enum class Outcome { Whole, Overwritten };
  const struct Case {
    const char* image;
    const char* path;
    Outcome outcome;
    bool extentTree;  // its map goes through an extent-tree block (depth >= 1)
    const char* what;
  } cases[] = {
      {"ext4-kdel.img", "small/one.bin", Outcome::Whole, false, "in a one-block folder, its name wiped by the delete"},
      {"ext4-kdel.img", "block/entry-with-a-longer-name-77.dat", Outcome::Whole, false, "in a folder of several blocks"},
      {"ext4-kdel.img", "big/member-01500-of-the-big-folder.txt", Outcome::Whole, false,
       "in a hashed folder of 3,000 entries"},
      {"ext4-kdel.img", "tree/a/b/deep.bin", Outcome::Whole, false, "three folders down a tree removed with rm -r"},
      {"ext4-kdel.img", "tree/top.bin", Outcome::Whole, false, "at the top of the removed tree"},
      {"ext4-kdel.img", "grown.bin", Outcome::Whole, true, "many extents: the tree block from the journal"},
      {"ext3-kdel.img", "small/mapped.bin", Outcome::Whole, false, "ext3: through an indirect block"},
      {"ext3-kdel.img", "tree/x/inner.bin", Outcome::Whole, false, "ext3: inside a removed tree"},
      {"ext4-kwrap.img", "d/late.bin", Outcome::Whole, false, "deleted last on a journal that wrapped"},
      {"ext4-kwrap.img", "d/reused.bin", Outcome::Overwritten, false, "its blocks taken by a later file"},
  };
  std::map<std::string, std::unique_ptr<zr::test::ScannedVolume>> scans;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.image) + " " + c.path + ": " + c.what);
    auto& scan = scans[c.image];
    if (!scan) scan = std::make_unique<zr::test::ScannedVolume>(Image(c.image), 512, std::initializer_list<uint32_t>{volume_kind::kExt},
                                                              zr::test::ScanKind::Turbo);
    ASSERT_NE(scan->volume, nullptr);
    const std::string path = std::string("Root/") + c.path;
    ASSERT_TRUE(scan->entries.count(path));
    const zr::test::ListedEntry& entry = scan->entries[path];
    EXPECT_FALSE(entry.live);
    const std::string saved = kFixtures + "/ext-kdel-content/" + c.image + "/" + c.path;
    const Bytes truth = zr::test::ReadFile(saved);
    ASSERT_FALSE(truth.empty()) << saved;
    // The size is the file's own in every case: the journal copy says it.
    EXPECT_EQ(entry.size, truth.size());
    EXPECT_FALSE(entry.flags & NodeFlags::kSizeEstimated);
    int ok = -1;
    const Bytes content = scan->Content(path, &ok);
    if (c.outcome == Outcome::Whole) {
      EXPECT_TRUE(entry.flags & NodeFlags::kConditionGood);
      EXPECT_FALSE(entry.flags & NodeFlags::kConditionPartial);
      EXPECT_EQ(ok, 1);
      EXPECT_TRUE(content == truth);
    } else {
      // Never whole: listed as overwritten, and none of another file's
      // bytes handed out as its own.
      EXPECT_TRUE(entry.flags & NodeFlags::kConditionPartial);
      EXPECT_FALSE(entry.flags & NodeFlags::kConditionGood);
      EXPECT_EQ(ok, 0);
      EXPECT_TRUE(content.empty());
    }
    std::unique_ptr<CFileNode> node = scan->Node(path);
    auto* ext = dynamic_cast<CExtFileNode*>(node.get());
    ASSERT_NE(ext, nullptr);
    ASSERT_EQ(ext->ReloadInode(), 1);
    // Read from the journal's copy of the inode: the kernel cleared the map
    // of the inode on the volume.
    EXPECT_TRUE(ext->historic);
    ASSERT_EQ(ext->BuildMappings(), 1);
    const uint16_t depth = zr::le16(ext->inodeBytes.data() + 40 + 6);
    if (c.extentTree) {
      EXPECT_EQ(zr::le16(ext->inodeBytes.data() + 40), 0xF30Au);
      EXPECT_GE(depth, 1u);
      // More extents than the inode itself holds.
      EXPECT_GT(ext->mappings.size(), 4u);
    }
  }
}

// A copy counts only when its transaction committed and, the journal
// having checksums (csum v3 here), when the copy, its descriptor and its
// commit block match theirs. Each row damages every block of one kind in
// ext4-kdel.img's journal: then no copy is trusted, no deleted file is
// listed with a size, a time or a condition the journal would have given,
// and the live tree is as it was.
TEST_F(KernelImage, SizeIsExactOnlyFromATrustedCopy) {
  const Bytes intact = Image("ext4-kdel.img");
  std::vector<ExtMapping> runs;
  {
    zr::test::ScannedVolume scan(intact, 512, {volume_kind::kExt}, zr::test::ScanKind::Turbo);
    auto* ext = dynamic_cast<CExtController*>(scan.volume);
    ASSERT_NE(ext, nullptr);
    CExtJournal* journal = ext->History();
    ASSERT_NE(journal, nullptr);
    // The kernel's checksums all match: the formula is the kernel's.
    EXPECT_GT(journal->blockCopies, 100u);
    EXPECT_EQ(journal->badChecksums, 0u);
    runs = journal->Runs();
  }
  ASSERT_FALSE(runs.empty());
  enum class Kind { Commit, Descriptor, Copy };
  const struct {
    const char* what;
    Kind kind;
    bool erase;  // the whole block zeroed, else one byte of it flipped
  } damages[] = {
      {"commit blocks erased", Kind::Commit, true},
      {"a byte of each commit block", Kind::Commit, false},
      {"a byte of each descriptor", Kind::Descriptor, false},
      {"a byte of each copy", Kind::Copy, false},
  };
  const std::vector<Deletion> deleted = Deletions("ext4-kdel.img");
  for (const auto& damage : damages) {
    SCOPED_TRACE(damage.what);
    Bytes image = intact;
    size_t damaged = 0;
    for (const ExtMapping& run : runs) {
      for (uint64_t i = 0; i < run.count; ++i) {
        if (run.logical + i == 0) continue;  // the journal superblock
        const size_t at = static_cast<size_t>((run.physical + i) * 4096);
        ASSERT_LE(at + 4096, image.size());
        const bool header = zr::be32(image.data() + at) == kJournalMagic;
        const uint32_t type = header ? zr::be32(image.data() + at + 4) : 0;
        const bool hit = damage.kind == Kind::Copy ? !header && std::any_of(image.begin() + at, image.begin() + at + 4096, [](uint8_t b) { return b != 0; })
                         : damage.kind == Kind::Commit ? type == kJournalCommit
                                                        : type == kJournalDescriptor;
        if (!hit) continue;
        ++damaged;
        if (damage.erase) std::fill(image.begin() + at, image.begin() + at + 4096, 0);
        else image[at + 4096 - 8] ^= 0x5A;
      }
    }
    ASSERT_GT(damaged, 3u);
    for (const auto mode : {zr::test::ScanKind::Turbo, zr::test::ScanKind::Deep}) {
      zr::test::ScannedVolume scan(image, 512, {volume_kind::kExt}, mode);
      ASSERT_NE(scan.volume, nullptr);
      ASSERT_TRUE(scan.entries.count("Root/small/keep.txt"));
      EXPECT_TRUE(scan.entries["Root/small/keep.txt"].live);
      for (const auto& [path, entry] : scan.entries) {
        if (entry.live || entry.folder) continue;
        EXPECT_TRUE(entry.flags & NodeFlags::kSizeEstimated) << path;
        EXPECT_FALSE(entry.flags & NodeFlags::kConditionGood) << path;
      }
      // And the files themselves are not there to be had.
      for (const Deletion& d : deleted) {
        const std::string path = "Root/" + d.path;
        if (!scan.entries.count(path)) continue;
        EXPECT_NE(scan.entries[path].size, d.size) << path;
      }
      if (!damage.erase) {
        auto* ext = dynamic_cast<CExtController*>(scan.volume);
        ASSERT_NE(ext, nullptr);
        ASSERT_NE(ext->History(), nullptr);
        EXPECT_GE(ext->History()->badChecksums, damaged);
      }
    }
  }
}

}  // namespace
