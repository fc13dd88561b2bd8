// The NTFS reader on volumes made by mkntfs and filled through ntfs-3g (a
// compressed folder, a sparse 5 GiB file, a file whose $DATA lies in
// extension records, a hard link, deleted files and a deleted folder), on
// byte-level damage to them, and its parsers on small buffers.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "engine/byte_order.h"
#include "tests/readers/scanned_volume.h"
#include "engine/content_output.h"
#include "engine/copy_report.h"
#include "engine/disk_controller.h"
#include "engine/node_store.h"
#include "readers/ntfs/ntfs_controller.h"
#include "readers/ntfs/ntfs_file_node.h"
#include "readers/ntfs/ondisk/file_record.h"
#include "readers/ntfs/ondisk/lznt1.h"

namespace fs = std::filesystem;
using Bytes = zr::test::Bytes;

namespace {

const std::string kFixtures = ZR_FIXTURE_DIR;

using zr::test::ReadFile;
using Entry = zr::test::ListedEntry;

// A volume image scanned into a node store in a private folder.
class Scanned : public zr::test::ScannedVolume {
 public:
  enum Mode { kNormal, kDeep, kTurbo };
  explicit Scanned(Bytes image, uint32_t sectorSize = 512, Mode mode = kNormal)
      : ScannedVolume(std::move(image), sectorSize, {volume_kind::kNtfs}, Kind(mode), zr::test::MountFirst::Yes),
        ntfs(static_cast<CNTFS*>(volume)) {}
  static zr::test::ScanKind Kind(Mode mode) {
    return mode == kDeep ? zr::test::ScanKind::Deep : mode == kTurbo ? zr::test::ScanKind::Turbo : zr::test::ScanKind::Normal;
  }
  CNTFS* ntfs;
};

const fs::path kContent = kFixtures + "/ntfs-content";

// --- real images ---

TEST(NtfsReader, EveryLiveEntryIsListedAndEveryFileIsByteIdentical) {
  Scanned scan(ReadFile(kFixtures + "/ntfs.img"));
  ASSERT_NE(scan.ntfs, nullptr);
  ASSERT_EQ(scan.mounted, 1);
  ASSERT_EQ(scan.scanResult, 1);
  size_t checked = 0;
  for (const fs::directory_entry& item : fs::recursive_directory_iterator(kContent)) {
    const std::string path = "Root/" + fs::relative(item.path(), kContent).native();
    ASSERT_TRUE(scan.entries.count(path)) << path;
    const Entry& entry = scan.entries[path];
    EXPECT_TRUE(entry.live) << path;
    EXPECT_EQ(entry.folder, item.is_directory()) << path;
    if (item.is_directory()) continue;
    EXPECT_EQ(entry.size, item.file_size()) << path;
    int ok = 0;
    EXPECT_TRUE(scan.Content(path, &ok) == ReadFile(item.path())) << path;
    EXPECT_EQ(ok, 1) << path;
    ++checked;
  }
  EXPECT_GT(checked, 150u);
  // The system files stay out of the listing; $Extend and the root's own
  // record do not turn up as entries of their own either.
  for (const char* hidden : {"Root/$MFT", "Root/$MFTMirr", "Root/$Boot", "Root/$Bitmap", "Root/$LogFile", "Root/.",
                             "Root/$UpCase", "Root/$Secure", "Root/$Volume", "Root/$AttrDef", "Root/$BadClus"})
    EXPECT_FALSE(scan.entries.count(hidden)) << hidden;
  EXPECT_TRUE(scan.entries["Root/gone/keeper.txt"].live);
  // Every record found its folder.
  for (const auto& [path, entry] : scan.entries) EXPECT_FALSE(path.starts_with("Lost Folders/")) << path;
}

TEST(NtfsReader, HardLinkIsListedUnderBothNamesWithTheSameData) {
  Scanned scan(ReadFile(kFixtures + "/ntfs.img"));
  ASSERT_TRUE(scan.entries.count("Root/link-to-text.txt"));
  ASSERT_TRUE(scan.entries.count("Root/comp/text.txt"));
  EXPECT_EQ(scan.entries["Root/link-to-text.txt"].id, scan.entries["Root/comp/text.txt"].id);
  EXPECT_TRUE(scan.Content("Root/link-to-text.txt") == ReadFile(kContent / "comp/text.txt"));
}

TEST(NtfsReader, FixtureFilesTakeTheCompressedAndExtensionRecordPaths) {
  Scanned scan(ReadFile(kFixtures + "/ntfs.img"));
  struct Case {
    const char* path;
    bool compressed;
    bool extensionRecords;
  };
  const Case cases[] = {{"Root/comp/text.txt", true, false},
                        {"Root/comp/noise.bin", true, false},
                        {"Root/frag/a.bin", false, true},
                        {"Root/docs/page.txt", false, false}};
  for (const Case& c : cases) {
    auto node = scan.Node(c.path);
    ASSERT_NE(node, nullptr) << c.path;
    NtfsFile file;
    ASSERT_TRUE(static_cast<CNTFSFileNode*>(node.get())->LoadFile(file)) << c.path;
    const NtfsDataLayout data = scan.ntfs->DataOf(file);
    EXPECT_EQ(data.compressed, c.compressed) << c.path;
    EXPECT_EQ(file.records.size() > 1, c.extensionRecords) << c.path;
    EXPECT_TRUE(data.complete) << c.path;
  }
}

TEST(NtfsReader, PreviewHoldsTheDecompressedAndTheResidentBytes) {
  Scanned scan(ReadFile(kFixtures + "/ntfs.img"));
  for (const char* file : {"comp/text.txt", "tiny.txt", "frag/a.bin"}) {
    auto node = scan.Node("Root/" + std::string(file));
    ASSERT_NE(node, nullptr) << file;
    BoundedOutput preview(size_t(30) << 20);
    CopyReport report;
    ASSERT_EQ(node->Copy(preview, report), 1) << file;
    EXPECT_TRUE(report.Clean()) << file;
    EXPECT_EQ(preview.bytes, ReadFile(kContent / file)) << file;
  }
}

TEST(NtfsReader, SparseFileBeyondFourGibibytesKeepsItsSizeHolesAndLastBlock) {
  Scanned scan(ReadFile(kFixtures + "/ntfs.img"));
  const uint64_t size = (uint64_t(5) << 30) + 27;
  ASSERT_EQ(scan.entries["Root/huge-sparse.bin"].size, size);
  auto node = scan.Node("Root/huge-sparse.bin");
  ASSERT_NE(node, nullptr);
  uint64_t written = 0, nonZero = 0;
  std::string tail;
  static const Bytes zeros(1 << 20, 0);
  CallbackOutput out([&](const uint8_t* data, size_t count) -> uint32_t {
    if (count > zeros.size() || std::memcmp(data, zeros.data(), count) != 0)
      for (size_t i = 0; i < count; ++i) nonZero += data[i] != 0;
    if (written + count > (uint64_t(5) << 30)) {
      const size_t from = written >= (uint64_t(5) << 30) ? 0 : static_cast<size_t>((uint64_t(5) << 30) - written);
      tail.append(reinterpret_cast<const char*>(data) + from, count - from);
    }
    written += count;
    return 0;
  });
  CopyReport report;
  EXPECT_EQ(node->Copy(out, report), 1);
  EXPECT_EQ(written, size);
  EXPECT_EQ(tail, "end of a five-gigabyte file");
  EXPECT_EQ(nonZero, 27u - std::count(tail.begin(), tail.end(), 0));
}

TEST(NtfsReader, DeletedFileAndFolderAreFoundByNameWithTheirData) {
  Scanned scan(ReadFile(kFixtures + "/ntfs.img"));
  const std::string victim = "Root/gone/victim.bin";
  ASSERT_TRUE(scan.entries.count(victim));
  EXPECT_FALSE(scan.entries[victim].live);
  EXPECT_EQ(scan.entries[victim].size, 12288u + 7);
  EXPECT_TRUE(scan.entries[victim].flags & NodeFlags::kConditionGood);
  EXPECT_TRUE(scan.Content(victim) == ReadFile(kFixtures + "/ntfs-victim.bin"));
  auto node = scan.Node(victim);
  ASSERT_NE(node, nullptr);
  auto* ntfsNode = static_cast<CNTFSFileNode*>(node.get());
  EXPECT_EQ(ntfsNode->CheckDataClusters(), 1);
  // Once one of its clusters is taken by another file, it is no longer intact.
  NtfsFile file;
  ASSERT_TRUE(ntfsNode->LoadFile(file));
  const NtfsDataLayout data = scan.ntfs->DataOf(file);
  ASSERT_FALSE(data.runs.empty());
  const uint64_t last = data.runs.back().lcn + data.runs.back().length - 1;
  ASSERT_LT(last / 8, scan.ntfs->BitmapBytes);
  scan.ntfs->primaryBitmap[last / 8] |= static_cast<uint8_t>(1u << (last % 8));
  EXPECT_EQ(ntfsNode->CheckDataClusters(), 2);
  ASSERT_TRUE(scan.entries.count("Root/gone/inner"));
  EXPECT_TRUE(scan.entries["Root/gone/inner"].folder);
  EXPECT_FALSE(scan.entries["Root/gone/inner"].live);
  EXPECT_TRUE(scan.Content("Root/gone/inner/inside.txt") == Bytes({'i', 'n', 's', 'i', 'd', 'e', ' ', 'a', ' ', 'd', 'e', 'l', 'e', 't', 'e', 'd', ' ', 'f', 'o', 'l', 'd', 'e', 'r', '\n'}));
}

TEST(NtfsReader, DeepScanListsFoldersAndDeletedEntriesOnly) {
  Scanned scan(ReadFile(kFixtures + "/ntfs.img"), 512, Scanned::kDeep);
  ASSERT_NE(scan.ntfs, nullptr);
  EXPECT_EQ(scan.scanResult, 1);
  EXPECT_TRUE(scan.entries.count("Root/gone/victim.bin"));
  EXPECT_TRUE(scan.entries.count("Root/docs/deep"));
  EXPECT_FALSE(scan.entries.count("Root/tiny.txt"));
  for (const auto& [path, entry] : scan.entries) EXPECT_TRUE(entry.folder || !entry.live) << path;
}

TEST(NtfsReader, OtherGeometriesAndA4096ByteSectorSourceReadTheSame) {
  struct Case {
    const char* image;
    uint32_t sourceSector;
  };
  const Case cases[] = {{"ntfs-4k.img", 4096}, {"ntfs-64k.img", 512}, {"ntfs.img", 4096}};
  for (const Case& c : cases) {
    Scanned scan(ReadFile(kFixtures + "/" + c.image), c.sourceSector);
    ASSERT_NE(scan.ntfs, nullptr) << c.image;
    EXPECT_EQ(scan.mounted, 1) << c.image;
    for (const char* file : {"docs/deep/hundred-k.bin", "docs/page.txt"}) {
      int ok = 0;
      EXPECT_TRUE(scan.Content("Root/" + std::string(file), &ok) == ReadFile(kContent / file)) << c.image << " " << file;
      EXPECT_EQ(ok, 1) << c.image << " " << file;
    }
    const std::string tiny = std::string(c.image) == "ntfs.img" ? "Root/tiny.txt" : "Root/docs/tiny.txt";
    EXPECT_TRUE(scan.Content(tiny) == ReadFile(kContent / "tiny.txt")) << c.image;
  }
}

// The byte offset of the $MFT and of $MFTMirr in a volume image.
uint64_t ClusterOffset(const Bytes& image, size_t field) {
  const uint64_t cluster = uint64_t(zr::le16(image.data() + 0x0B)) * image[0x0D];
  return zr::le64(image.data() + field) * cluster;
}

TEST(NtfsReader, DamagedFirstMftRecordMountsFromTheMirror) {
  Bytes image = ReadFile(kFixtures + "/ntfs.img");
  std::memset(image.data() + ClusterOffset(image, 0x30), 0, 1024);
  Scanned scan(image);
  ASSERT_NE(scan.ntfs, nullptr);
  EXPECT_EQ(scan.mounted, 1);
  EXPECT_TRUE(scan.Content("Root/docs/deep/hundred-k.bin") == ReadFile(kContent / "docs/deep/hundred-k.bin"));
}

TEST(NtfsReader, TurboScanListsTheFilesOfAVolumeWhoseMftStartIsWiped) {
  Bytes image = ReadFile(kFixtures + "/ntfs.img");
  // The first 16 records and their mirror: no mount is possible.
  std::memset(image.data() + ClusterOffset(image, 0x30), 0, 16 * 1024);
  std::memset(image.data() + ClusterOffset(image, 0x38), 0, 4 * 1024);
  {
    Scanned normal(image);
    ASSERT_NE(normal.ntfs, nullptr);
    EXPECT_EQ(normal.mounted, 0);
  }
  Scanned scan(image, 512, Scanned::kTurbo);
  ASSERT_NE(scan.ntfs, nullptr);
  EXPECT_EQ(scan.scanResult, 1);
  for (const char* file : {"docs/deep/hundred-k.bin", "comp/text.txt", "frag/a.bin", "tiny.txt"})
    EXPECT_TRUE(scan.Content("Root/" + std::string(file)) == ReadFile(kContent / file)) << file;
  EXPECT_TRUE(scan.entries.count("Root/gone/victim.bin"));
}

TEST(NtfsReader, RandomDamageToMftRecordsEndsWithoutCrashHangOrOverRead) {
  const Bytes original = ReadFile(kFixtures + "/ntfs-small.img");
  ASSERT_FALSE(original.empty());
  const uint64_t mft = ClusterOffset(original, 0x30);
  const int8_t perRecord = static_cast<int8_t>(original[0x40]);
  const uint32_t recordSize = perRecord < 0 ? 1u << -perRecord : perRecord * 1024u;  // 1 KiB clusters
  ASSERT_EQ(recordSize, 1024u);
  std::mt19937 random(1717);
  constexpr uint64_t kMaxOutput = uint64_t(64) << 20;
  for (int round = 0; round < 300; ++round) {
    Bytes image = original;
    const int changes = 1 + static_cast<int>(random() % 24);
    for (int i = 0; i < changes; ++i) {
      // Inside the first 64 records, biased towards headers and attributes.
      const uint64_t at = mft + (random() % 80) * recordSize + random() % (random() % 2 ? 256 : recordSize);
      image[at] = static_cast<uint8_t>(random());
    }
    const auto start = std::chrono::steady_clock::now();
    // The Turbo Scan reads the whole volume: every tenth round.
    for (Scanned::Mode mode : {Scanned::kNormal, Scanned::kTurbo}) {
      if (mode == Scanned::kTurbo && round % 10 != 0) continue;
      Scanned scan(image, 512, mode);
      if (!scan.ntfs) break;
      for (const auto& [path, entry] : scan.entries) {
        if (entry.folder) continue;
        auto node = scan.disk.store->GetfileInfo(entry.index);
        uint64_t written = 0;
        CallbackOutput out([&](const uint8_t*, size_t count) -> uint32_t {
          written += count;
          return written > kMaxOutput ? 112 : 0;
        });
        CopyReport report;
        node->Copy(out, report);
        EXPECT_LE(written, std::max<uint64_t>(kMaxOutput + (1 << 20), node->size)) << round << " " << path;
      }
    }
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 10.0) << round;
  }
}

// --- parsers ---

std::string Describe(const std::vector<zr::NtfsRun>& runs) {
  std::string text;
  for (const zr::NtfsRun& r : runs)
    text += std::to_string(r.vcn) + ":" + (r.sparse ? std::string("sparse") : std::to_string(r.lcn)) + "+" +
            std::to_string(r.length) + " ";
  return text;
}

TEST(NtfsRunList, DecodesAndStopsAtDamage) {
  struct Case {
    const char* what;
    Bytes pairs;
    bool complete;
    const char* expected;
  };
  const Case cases[] = {
      {"two runs, the second backwards", {0x11, 0x04, 0x20, 0x11, 0x02, 0xF0, 0x00}, true, "0:32+4 4:16+2 "},
      {"a sparse run keeps the running cluster", {0x11, 0x04, 0x20, 0x01, 0x08, 0x11, 0x01, 0x01, 0x00}, true,
       "0:32+4 4:sparse+8 12:33+1 "},
      {"length of nine bytes", {0x19, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0x20, 0x00}, false, ""},
      {"offset of nine bytes", {0x91, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0x20, 0x00}, false, ""},
      {"a length of all 0xFF bytes", {0x11, 0x04, 0x20, 0x18, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x00},
       false, "0:32+4 "},
      {"an offset that wraps below cluster 0", {0x11, 0x04, 0x20, 0x11, 0x01, 0x80, 0x00}, false, "0:32+4 "},
      {"a run past the volume", {0x11, 0x04, 0x20, 0x21, 0x04, 0xE8, 0x03, 0x00}, false, "0:32+4 "},
      {"pairs cut short", {0x11, 0x04}, false, ""},
      {"zero length", {0x11, 0x00, 0x20, 0x00}, false, ""},
  };
  for (const Case& c : cases) {
    std::vector<zr::NtfsRun> runs;
    EXPECT_EQ(zr::DecodeNtfsRunList(c.pairs, 0, 1000, runs, 100), c.complete) << c.what;
    EXPECT_EQ(Describe(runs), c.expected) << c.what;
  }
}

TEST(NtfsLznt1, DecodesLiteralsAndBackReferencesAndRefusesDamage) {
  // "abcabcabcabc" + "x": literals a b c, then a back-reference of 3 bytes
  // back and 9 long (length bits 12 at position 3: token = (2 << 12) | 6).
  const Bytes chunk = {0x08, 'a', 'b', 'c', 0x06, 0x20, 'x'};
  Bytes in = {0, 0};
  in.insert(in.end(), chunk.begin(), chunk.end());
  zr::put_le16(in.data(), static_cast<uint16_t>(0xB000 | (chunk.size() - 1)));
  Bytes out(4096, 0);
  ASSERT_TRUE(zr::Lznt1Decompress(in, out));
  EXPECT_EQ(std::string(out.begin(), out.begin() + 14), std::string("abcabcabcabcx") + '\0');

  Bytes before = in;  // a back-reference before the chunk's start
  before[2] = 0x01;
  EXPECT_FALSE(zr::Lznt1Decompress(before, out));
  Bytes longer = in;  // a chunk longer than the input
  zr::put_le16(longer.data(), 0xB000 | 200);
  EXPECT_FALSE(zr::Lznt1Decompress(longer, out));
  Bytes small(8);  // more chunks than the output holds
  Bytes two = in;
  two.insert(two.end(), in.begin(), in.end());
  EXPECT_FALSE(zr::Lznt1Decompress(two, small));
  Bytes stored = {0x02, 0x30, 'r', 'a', 'w'};  // an uncompressed chunk
  ASSERT_TRUE(zr::Lznt1Decompress(stored, out));
  EXPECT_EQ(std::string(out.begin(), out.begin() + 3), "raw");
}

TEST(NtfsFileRecord, FixupsAndHeaderChecks) {
  Bytes record = ReadFile(kFixtures + "/ntfs.img");
  ASSERT_FALSE(record.empty());
  const uint64_t mft = ClusterOffset(record, 0x30);
  record = Bytes(record.begin() + mft + 5 * 1024, record.begin() + mft + 6 * 1024);  // the root
  zr::NtfsRecordHeader header;
  Bytes copy = record;
  ASSERT_TRUE(zr::PrepareFileRecord(copy, 512, header));
  EXPECT_TRUE(header.flags & zr::kNtfsRecordDirectory);
  struct Case {
    const char* what;
    size_t offset;
    uint8_t flip;
  };
  const Case cases[] = {{"sector tail", 510, 0x01},           {"signature", 0, 0x20},
                        {"update sequence offset", 4, 0x60},  {"first attribute unaligned", 0x14, 0x01},
                        {"bytes in use past the record", 0x19, 0x08}, {"update sequence count", 6, 0x08}};
  for (const Case& c : cases) {
    copy = record;
    copy[c.offset] ^= c.flip;
    EXPECT_FALSE(zr::PrepareFileRecord(copy, 512, header)) << c.what;
  }
  // An attribute whose length runs past the bytes in use ends the walk.
  copy = record;
  ASSERT_TRUE(zr::PrepareFileRecord(copy, 512, header));
  std::vector<zr::NtfsAttribute> attributes;
  ASSERT_TRUE(zr::ParseAttributes(copy, header, attributes));
  zr::put_le32(copy.data() + header.firstAttribute + 4, 0x7FFFFFF8);
  attributes.clear();
  EXPECT_FALSE(zr::ParseAttributes(copy, header, attributes));
  EXPECT_TRUE(attributes.empty());
}

TEST(NtfsTime, FiletimeBecomesUnixSeconds) {
  EXPECT_EQ(zr::NtfsTimeToUnix(116444736000000000ull), 0u);
  EXPECT_EQ(zr::NtfsTimeToUnix(116444736000000000ull + 10000000ull * 1700000000), 1700000000u);
}

}  // namespace
