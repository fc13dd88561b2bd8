// The NTFS reader on volumes made by mkntfs and filled through ntfs-3g (a
// compressed folder, a sparse 5 GiB file, a file whose $DATA lies in
// extension records, a hard link, deleted files and a deleted folder), on
// byte-level damage to them, and its parsers on small buffers.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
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
#include "engine/message_sink.h"
#include "engine/node_store.h"
#include "readers/ntfs/ntfs_controller.h"
#include "readers/ntfs/ntfs_file_node.h"
#include "readers/ntfs/ondisk/file_record.h"
#include "readers/ntfs/ondisk/lznt1.h"
#include "readers/ntfs/ondisk/reparse.h"
#include "platform/sector_device.h"
#include "platform/win32_error.h"

namespace fs = std::filesystem;
using Bytes = zr::test::Bytes;

namespace {

// ZR_FIXTURE_DIR comes from the build and must be a string literal. The tests append names such as
// "/ntfs.img" to it, so it carries no trailing slash of its own.
const std::string kFixtures = ZR_FIXTURE_DIR;

using zr::test::ReadFile;
using Entry = zr::test::ListedEntry;

// A volume image scanned into a node store in a private folder.
class Scanned : public zr::test::ScannedVolume {
 public:
  // Picks the scan that the base class runs. Kind() turns it into the shared ScanKind, so a value
  // added here needs a branch there, or it falls through to Normal.
  enum Mode { kNormal, kDeep, kTurbo };
  // The base is constructed first, so `volume` is already set when `ntfs` is taken from it. The
  // cast is unchecked and rests on kNtfs being the one kind passed. A null `volume` stays null
  // through it, which is why tests assert `ntfs` before using it.
  explicit Scanned(Bytes image, uint32_t sectorSize = 512, Mode mode = kNormal)
      : ScannedVolume(std::move(image), sectorSize, {volume_kind::kNtfs}, Kind(mode), zr::test::MountFirst::Yes),
        ntfs(static_cast<CNTFS*>(volume)) {}
  // Static because it supplies an argument to the base's constructor, at a point where no member
  // function of this object may be called yet.
  static zr::test::ScanKind Kind(Mode mode) {
    return mode == kDeep ? zr::test::ScanKind::Deep : mode == kTurbo ? zr::test::ScanKind::Turbo : zr::test::ScanKind::Normal;
  }
  // The base's `volume` under its NTFS type: the same object, with no ownership taken here.
  CNTFS* ntfs;
};

// The tree of plain files that the volumes were filled from, and so the expected bytes for
// comparisons. It is built from kFixtures, which has to stay above it: globals of one source file
// are initialised in the order they are written.
const fs::path kContent = kFixtures + "/ntfs-content";

// --- real images ---

TEST(NtfsReader, EveryLiveEntryIsListedAndEveryFileIsByteIdentical) {
  // The test walks the source tree and looks each item up in the listing, so a file the reader
  // drops is a failure. Walking the listing instead would pass over it.
  Scanned scan(ReadFile(kFixtures + "/ntfs.img"));
  ASSERT_NE(scan.ntfs, nullptr);
  ASSERT_EQ(scan.mounted, 1);
  ASSERT_EQ(scan.scanResult, 1);
  size_t checked = 0;
  for (const fs::directory_entry& item : fs::recursive_directory_iterator(kContent)) {
    // The listing puts the volume's top folder under "Root", so kContent/docs/page.txt is looked
    // up as "Root/docs/page.txt".
    const std::string path = "Root/" + fs::relative(item.path(), kContent).native();
    // Presence is asserted before the lookup below, because operator[] on a map adds an empty
    // entry for a missing key and would hide the real cause.
    ASSERT_TRUE(scan.entries.count(path)) << path;
    const Entry& entry = scan.entries[path];
    EXPECT_TRUE(entry.live) << path;
    EXPECT_EQ(entry.folder, item.is_directory()) << path;
    // A folder has no bytes to compare, so it is checked for presence, liveness and kind alone,
    // and is not counted in `checked`.
    if (item.is_directory()) continue;
    EXPECT_EQ(entry.size, item.file_size()) << path;
    int ok = 0;
    EXPECT_TRUE(scan.Content(path, &ok) == ReadFile(item.path())) << path;
    EXPECT_EQ(ok, 1) << path;
    ++checked;
  }
  // Guards against a source tree that is nearly empty, with which the loop above would pass having
  // compared next to nothing.
  EXPECT_GT(checked, 150u);
  // The system files are listed as such, $Extend and what lies below it
  // too; the root's own record is "Root", and the volume's own streams
  // ($BadClus:$Bad, $Secure:$SDS) are no entries.
  for (const char* system : {"Root/$MFT", "Root/$MFTMirr", "Root/$Boot", "Root/$Bitmap", "Root/$LogFile",
                             "Root/$UpCase", "Root/$Secure", "Root/$Volume", "Root/$AttrDef", "Root/$BadClus",
                             "Root/$Extend", "Root/$Extend/$Quota"}) {
    ASSERT_TRUE(scan.entries.count(system)) << system;
    EXPECT_TRUE(scan.entries[system].flags & NodeFlags::kSystem) << system;
  }
  for (const char* hidden : {"Root/.", "Root/$BadClus:$Bad", "Root/$Secure:$SDS", "Root/$UpCase:$Info"})
    EXPECT_FALSE(scan.entries.count(hidden)) << hidden;
  // The $MFT is an array of file records of one size, so a remainder here would mean that its size
  // was read wrongly.
  EXPECT_EQ(scan.entries["Root/$MFT"].size % scan.ntfs->FileRecordSize, 0u);
  for (const auto& [path, entry] : scan.entries)
    if (!path.starts_with("Root/$")) EXPECT_FALSE(entry.flags & NodeFlags::kSystem) << path;
  // The folder "gone" also held the files that were deleted. This survivor shows that a deleted
  // neighbour does not mark a live file or its folder.
  EXPECT_TRUE(scan.entries["Root/gone/keeper.txt"].live);
  // Every record found its folder.
  for (const auto& [path, entry] : scan.entries) EXPECT_FALSE(path.starts_with("Lost Folders/")) << path;
}

TEST(NtfsReader, HardLinkIsListedUnderBothNamesWithTheSameData) {
  Scanned scan(ReadFile(kFixtures + "/ntfs.img"));
  ASSERT_TRUE(scan.entries.count("Root/link-to-text.txt"));
  ASSERT_TRUE(scan.entries.count("Root/comp/text.txt"));
  // Both names lead to one file record, and `id` identifies the record. Equal ids show one file
  // listed twice and not two files of equal content.
  EXPECT_EQ(scan.entries["Root/link-to-text.txt"].id, scan.entries["Root/comp/text.txt"].id);
  EXPECT_TRUE(scan.Content("Root/link-to-text.txt") == ReadFile(kContent / "comp/text.txt"));
}

// Makes sure that the byte comparisons elsewhere really reach the special code paths. If the
// fixture were rebuilt with page-like files in these places, those tests would still pass while
// covering neither compression nor extension records.
TEST(NtfsReader, FixtureFilesTakeTheCompressedAndExtensionRecordPaths) {
  Scanned scan(ReadFile(kFixtures + "/ntfs.img"));
  struct Case {
    const char* path;
    bool compressed;
    bool extensionRecords;
  };
  // noise.bin counts as compressed even though its first unit is stored as it is: the property
  // belongs to the $DATA attribute and is not decided by how a single unit is stored.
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
    // LoadFile collects the base record and its extension records in `records`, so a size above
    // one means that the attributes were spread over several records.
    EXPECT_EQ(file.records.size() > 1, c.extensionRecords) << c.path;
    EXPECT_TRUE(data.complete) << c.path;
  }
}

TEST(NtfsReader, PreviewHoldsTheDecompressedAndTheResidentBytes) {
  Scanned scan(ReadFile(kFixtures + "/ntfs.img"));
  for (const char* file : {"comp/text.txt", "tiny.txt", "frag/a.bin"}) {
    auto node = scan.Node("Root/" + std::string(file));
    ASSERT_NE(node, nullptr) << file;
    // The limit is 30 MiB (31457280 bytes). The comparison below wants the whole file, so a
    // fixture file put in this list has to stay below the limit.
    BoundedOutput preview(size_t(30) << 20);
    CopyReport report;
    ASSERT_EQ(node->Copy(preview, report), 1) << file;
    EXPECT_TRUE(report.Clean()) << file;
    EXPECT_EQ(preview.bytes, ReadFile(kContent / file)) << file;
  }
}

TEST(NtfsReader, SparseFileBeyondFourGibibytesKeepsItsSizeHolesAndLastBlock) {
  Scanned scan(ReadFile(kFixtures + "/ntfs.img"));
  // 5 GiB + 27 = 5368709147 bytes. Cut to 32 bits, this would be 1073741851, so the size check
  // catches a size or offset held in too narrow a type.
  const uint64_t size = (uint64_t(5) << 30) + 27;
  ASSERT_EQ(scan.entries["Root/huge-sparse.bin"].size, size);
  auto node = scan.Node("Root/huge-sparse.bin");
  ASSERT_NE(node, nullptr);
  uint64_t written = 0, nonZero = 0;
  std::string tail;
  // One MiB of zeros to compare blocks with. The file is nearly all hole, and memcmp keeps the 5
  // GiB pass quick; the byte loop runs for blocks that differ or are longer than this buffer.
  static const Bytes zeros(1 << 20, 0);
  CallbackOutput out([&](const uint8_t* data, size_t count) -> uint32_t {
    if (count > zeros.size() || std::memcmp(data, zeros.data(), count) != 0)
      for (size_t i = 0; i < count; ++i) nonZero += data[i] != 0;
    // True for blocks that reach past the 5 GiB mark, where the 27 bytes of text lie. The text may
    // be split over several blocks, so it is appended piece by piece.
    if (written + count > (uint64_t(5) << 30)) {
      // Skips the part of the block that still belongs to the hole. A block starting 4096 bytes
      // before the mark gives from = 4096; one starting at or after the mark gives 0.
      const size_t from = written >= (uint64_t(5) << 30) ? 0 : static_cast<size_t>((uint64_t(5) << 30) - written);
      tail.append(reinterpret_cast<const char*>(data) + from, count - from);
    }
    // Advanced after the tail has been cut, since the code above needs the position where this
    // block begins.
    written += count;
    // Zero tells the copy to go on; the damage test further down returns another value to stop it.
    return 0;
  });
  CopyReport report;
  EXPECT_EQ(node->Copy(out, report), 1);
  EXPECT_EQ(written, size);
  EXPECT_EQ(tail, "end of a five-gigabyte file");
  // The text holds no zero byte, so 27 non-zero bytes are expected in the whole file. One more
  // would mean that a hole was filled with something other than zeros.
  EXPECT_EQ(nonZero, 27u - std::count(tail.begin(), tail.end(), 0));
}

TEST(NtfsReader, DeletedFileAndFolderAreFoundByNameWithTheirData) {
  Scanned scan(ReadFile(kFixtures + "/ntfs.img"));
  const std::string victim = "Root/gone/victim.bin";
  ASSERT_TRUE(scan.entries.count(victim));
  EXPECT_FALSE(scan.entries[victim].live);
  // 12295 bytes: the 7 beyond 12288 make the last cluster partly filled, so a copy that works in
  // whole clusters has to be cut to the size.
  EXPECT_EQ(scan.entries[victim].size, 12288u + 7);
  EXPECT_TRUE(scan.entries[victim].flags & NodeFlags::kConditionGood);
  EXPECT_TRUE(scan.Content(victim) == ReadFile(kFixtures + "/ntfs-victim.bin"));
  auto node = scan.Node(victim);
  ASSERT_NE(node, nullptr);
  auto* ntfsNode = static_cast<CNTFSFileNode*>(node.get());
  // The answer is 1 while $Bitmap marks none of the file's clusters as used. It turns to 2 below
  // once one is marked, and the data itself is not read differently for it.
  EXPECT_EQ(ntfsNode->CheckDataClusters(), 1);
  // Once one of its clusters is taken by another file, it is no longer intact.
  NtfsFile file;
  ASSERT_TRUE(ntfsNode->LoadFile(file));
  const NtfsDataLayout data = scan.ntfs->DataOf(file);
  ASSERT_FALSE(data.runs.empty());
  // A run covers lcn to lcn + length - 1, so this is the last cluster of the last run. A run of 4
  // from cluster 1000 gives 1003.
  const uint64_t last = data.runs.back().lcn + data.runs.back().length - 1;
  // The bitmap holds one bit per cluster. This keeps the write below inside the loaded bytes.
  ASSERT_LT(last / 8, scan.ntfs->BitmapBytes);
  // Bits count from the lowest one of each byte: cluster 1003 is byte 125, bit 3. The change is
  // made to the reader's copy in memory, so this scan sees it and the image file stays as it was.
  scan.ntfs->primaryBitmap[last / 8] |= static_cast<uint8_t>(1u << (last % 8));
  EXPECT_EQ(ntfsNode->CheckDataClusters(), 2);
  ASSERT_TRUE(scan.entries.count("Root/gone/inner"));
  EXPECT_TRUE(scan.entries["Root/gone/inner"].folder);
  EXPECT_FALSE(scan.entries["Root/gone/inner"].live);
  // The file's folder is itself deleted, so the path is found through a deleted record, whose name
  // and parent have to survive for it.
  EXPECT_TRUE(scan.Content("Root/gone/inner/inside.txt") == Bytes({'i', 'n', 's', 'i', 'd', 'e', ' ', 'a', ' ', 'd', 'e', 'l', 'e', 't', 'e', 'd', ' ', 'f', 'o', 'l', 'd', 'e', 'r', '\n'}));
}

TEST(NtfsReader, DeepScanListsTheLiveTreeAndTheDeletedEntries) {
  // The normal walk already reads every record of the $MFT: the deep one
  // lists exactly what it lists, the live files included.
  Scanned normal(ReadFile(kFixtures + "/ntfs.img"));
  Scanned scan(ReadFile(kFixtures + "/ntfs.img"), 512, Scanned::kDeep);
  ASSERT_NE(scan.ntfs, nullptr);
  EXPECT_EQ(scan.scanResult, 1);
  EXPECT_TRUE(scan.entries.count("Root/gone/victim.bin"));
  EXPECT_TRUE(scan.entries.count("Root/docs/deep"));
  EXPECT_TRUE(scan.entries.count("Root/tiny.txt"));
  // Equal counts together with the one-way lookup below prove that both listings hold the same
  // paths. The loop alone would miss an entry that the deep scan adds.
  ASSERT_EQ(scan.entries.size(), normal.entries.size());
  for (const auto& [path, entry] : normal.entries) {
    ASSERT_TRUE(scan.entries.count(path)) << path;
    EXPECT_EQ(scan.entries[path].flags, entry.flags) << path;
    EXPECT_EQ(scan.entries[path].size, entry.size) << path;
  }
}

TEST(NtfsReader, OtherGeometriesAndA4096ByteSectorSourceReadTheSame) {
  struct Case {
    const char* image;
    uint32_t sourceSector;
  };
  // The last case pairs a volume of 1 KiB file records with a source that reads 4096-byte sectors,
  // so a record is smaller than one read and has to be cut out of it.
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
    // tiny.txt lies at the top of ntfs.img but inside docs on the other two volumes; the bytes are
    // the same.
    const std::string tiny = std::string(c.image) == "ntfs.img" ? "Root/tiny.txt" : "Root/docs/tiny.txt";
    EXPECT_TRUE(scan.Content(tiny) == ReadFile(kContent / "tiny.txt")) << c.image;
  }
}

// The byte offset of the $MFT and of $MFTMirr in a volume image.
uint64_t ClusterOffset(const Bytes& image, size_t field) {
  // Boot sector fields: bytes per sector at 0x0B, sectors per cluster at 0x0D. `field` is 0x30 for
  // the $MFT and 0x38 for $MFTMirr, each a cluster number. With 512-byte sectors, 2 per cluster
  // and the $MFT at cluster 16, the result is 16 * 1024 = 16384.
  const uint64_t cluster = uint64_t(zr::le16(image.data() + 0x0B)) * image[0x0D];
  return zr::le64(image.data() + field) * cluster;
}

TEST(NtfsReader, DamagedFirstMftRecordMountsFromTheMirror) {
  Bytes image = ReadFile(kFixtures + "/ntfs.img");
  // Clears one 1 KiB record, the $MFT's own, which maps the rest of the table. The copy in
  // $MFTMirr is left whole and is what the mount must then use.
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
  // $MFTMirr repeats the first four records. Left in place, it would let the volume mount, as the
  // test before this one shows.
  std::memset(image.data() + ClusterOffset(image, 0x38), 0, 4 * 1024);
  {
    // First proves that the damage really prevents a mount. Without this, the Turbo Scan could be
    // passing by the ordinary route.
    Scanned normal(image);
    ASSERT_NE(normal.ntfs, nullptr);
    EXPECT_EQ(normal.mounted, 0);
  }
  Scanned scan(image, 512, Scanned::kTurbo);
  ASSERT_NE(scan.ntfs, nullptr);
  EXPECT_EQ(scan.scanResult, 1);
  // With the $MFT's own record gone, the records have to be recognised by themselves. The list
  // takes in a compressed file and one with extension records, so linking records together must
  // work as well.
  for (const char* file : {"docs/deep/hundred-k.bin", "comp/text.txt", "frag/a.bin", "tiny.txt"})
    EXPECT_TRUE(scan.Content("Root/" + std::string(file)) == ReadFile(kContent / file)) << file;
  EXPECT_TRUE(scan.entries.count("Root/gone/victim.bin"));
}

TEST(NtfsReader, RandomDamageToMftRecordsEndsWithoutCrashHangOrOverRead) {
  const Bytes original = ReadFile(kFixtures + "/ntfs-small.img");
  ASSERT_FALSE(original.empty());
  const uint64_t mft = ClusterOffset(original, 0x30);
  // The size of a file record, read as a signed byte: a negative value -n means 2^n bytes, a
  // positive one counts clusters. The byte 0xF6 is -10 and gives 1024.
  const int8_t perRecord = static_cast<int8_t>(original[0x40]);
  const uint32_t recordSize = perRecord < 0 ? 1u << -perRecord : perRecord * 1024u;  // 1 KiB clusters
  ASSERT_EQ(recordSize, 1024u);
  // The fixed seed lets a run of the same build repeat the same damage, so the round number
  // printed with a failure is enough to find it again.
  std::mt19937 random(1717);
  // 64 MiB. A damaged size field can claim far more than the image holds, and copying all of that
  // for each of 300 rounds would take too long.
  constexpr uint64_t kMaxOutput = uint64_t(64) << 20;
  for (int round = 0; round < 300; ++round) {
    // Each round starts from the undamaged image, so damage does not pile up and a failing round
    // stands for itself.
    Bytes image = original;
    const int changes = 1 + static_cast<int>(random() % 24);
    for (int i = 0; i < changes; ++i) {
      // Inside the first 64 records, biased towards headers and attributes.
      const uint64_t at = mft + (random() % 80) * recordSize + random() % (random() % 2 ? 256 : recordSize);
      image[at] = static_cast<uint8_t>(random());
    }
    // The clock covers the scans of this round and the copies of the files they list, so a hang in
    // either shows below.
    const auto start = std::chrono::steady_clock::now();
    // The Turbo Scan reads the whole volume: every tenth round.
    for (Scanned::Mode mode : {Scanned::kNormal, Scanned::kTurbo}) {
      if (mode == Scanned::kTurbo && round % 10 != 0) continue;
      Scanned scan(image, 512, mode);
      // With no volume there is nothing to copy, and the round's Turbo Scan is left out too.
      if (!scan.ntfs) break;
      for (const auto& [path, entry] : scan.entries) {
        if (entry.folder) continue;
        auto node = scan.disk.store->GetfileInfo(entry.index);
        uint64_t written = 0;
        CallbackOutput out([&](const uint8_t*, size_t count) -> uint32_t {
          written += count;
          // The non-zero return asks the copy to stop. It is given after the block has been
          // counted, so `written` ends above the limit by the part of that block that crosses it.
          return written > kMaxOutput ? 112 : 0;
        });
        CopyReport report;
        // The result and the report are not looked at: with random damage either outcome is right.
        // What counts is that the call returns and how much it wrote.
        node->Copy(out, report);
        // Allows 1 MiB beyond the limit for the block that crossed it, 65 MiB in all, or the
        // node's own size when that is larger. A copy that ignored the stop and ran past the
        // file's size would fail here.
        EXPECT_LE(written, std::max<uint64_t>(kMaxOutput + (1 << 20), node->size)) << round << " " << path;
      }
    }
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 10.0) << round;
  }
}

// --- damage the reader says, through the command line ---

struct CliResult {
  // The value when the program could not be started or did not end by exiting, as after a crash.
  // It differs from the 0 and 1 that the tests expect.
  int status = -1;
  std::string output;
};

// Runs the command-line program; `output` is what it printed on stdout and
// stderr (the log lines), each stream in its order.
CliResult RunCli(const std::string& arguments) {
  CliResult result;
  // The line goes through the shell, so the arguments are split at spaces and special characters
  // take effect. Paths are passed without quotes and have to be free of both.
  FILE* pipe = popen((std::string(ZR_CLI) + " " + arguments + " 2>&1").c_str(), "r");
  if (!pipe) return result;
  char buffer[4096];
  // Reads until the program closes its end. pclose waits for the program, and one that still had
  // output for a full pipe would not finish.
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) result.output.append(buffer, n);
  const int status = pclose(pipe);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

// Returns the lines that contain `start` anywhere, not just at their beginning. An empty `start`
// matches every line, which one caller uses to split the whole output.
std::vector<std::string> Lines(const std::string& text, const std::string& start) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < text.size()) {
    // A last line without a line break ends at the end of the text: find then gives npos, the
    // largest value, and min picks the size.
    const size_t end = std::min(text.find('\n', at), text.size());
    const std::string line = text.substr(at, end - at);
    if (line.find(start) != std::string::npos) lines.push_back(line);
    at = end + 1;
  }
  return lines;
}

// A file record of ntfs-small.img (1 KiB records, 1 KiB clusters) found by
// one of its names: its byte offset in the image.
size_t RecordNamed(const Bytes& image, const std::u16string& name) {
  const uint64_t mft = ClusterOffset(image, 0x30);
  // Starts after the first 16 records, which belong to the volume's own files. Stepping by 1024
  // from the table's start needs the $MFT to lie in one piece.
  for (size_t n = 16; n < 128; ++n) {
    const size_t record = mft + n * 1024;
    // The offset of the first attribute is at 0x14 of the record. The bytes are read as they lie
    // on disk, where the last two of each 512-byte sector hold a check value; a name lying across
    // such a place would not be found.
    size_t at = zr::le16(image.data() + record + 0x14);
    while (at + 8 <= 1024 && zr::le32(image.data() + record + at) != zr::kNtfsEndMarker) {
      const uint32_t length = zr::le32(image.data() + record + at + 4);
      // An attribute header takes at least 16 bytes. A length of zero would leave `at` where it is
      // and the loop would not end.
      if (length < 16) break;
      if (zr::le32(image.data() + record + at) == zr::kNtfsFileName) {
        // A $FILE_NAME value lies inside the record, at the offset stored at 0x14 of the
        // attribute. Within the value, 0x40 is the name's length in UTF-16 units and 0x42 its
        // first unit.
        const uint8_t* value = image.data() + record + at + zr::le16(image.data() + record + at + 0x14);
        std::u16string found(value[0x40], u'\0');
        for (size_t i = 0; i < found.size(); ++i) found[i] = static_cast<char16_t>(zr::le16(value + 0x42 + 2 * i));
        if (found == name) return record;
      }
      at += length;
    }
  }
  // Records the failure and goes on: gtest's fatal ASSERT macros need a function returning void,
  // and this one returns an offset.
  ADD_FAILURE() << "no record named in the fixture";
  return 0;
}

// The offset of a record's first attribute of `type`, from the record.
size_t AttributeOf(const Bytes& image, size_t record, uint32_t type) {
  // The record must hold an attribute of this type, because finding it is what ends the loop. Each
  // step adds the attribute's length, stored 4 bytes after its type.
  size_t at = zr::le16(image.data() + record + 0x14);
  while (zr::le32(image.data() + record + at) != type) at += zr::le32(image.data() + record + at + 4);
  return at;
}

// Runs the program itself on one kind of damage at a time and checks four things: the exit status,
// the exact damage lines, where the files are listed, and the saved bytes. The expected texts are
// built from the undamaged image, so they follow the fixture if its records move.
TEST(NtfsDamage, EachDamageIsOneLineAndTheRestIsListedAndSavedWhole) {
  const Bytes original = ReadFile(kFixtures + "/ntfs-small.img");
  ASSERT_FALSE(original.empty());
  const uint64_t mft = ClusterOffset(original, 0x30);
  const size_t page = RecordNamed(original, u"page.txt");
  const size_t docs = RecordNamed(original, u"docs");
  const std::string pageRecord = "File record " + std::to_string((page - mft) / 1024);
  const std::string docsNumber = std::to_string((docs - mft) / 1024);
  // The record's update sequence number: offset 4 holds where the array lies, and its first word
  // is the number. On disk each sector of the record ends with that word, which is how a
  // half-written record is noticed.
  const uint16_t check = zr::le16(original.data() + page + zr::le16(original.data() + page + 4));
  // The two torn cases flip the lowest bit of the first byte of that word. The word is
  // little-endian, so the value found is check ^ 0x01.
  const std::string torn = "ends with " + zr::NtfsHex(check ^ 0x01) + ", not the update sequence number " +
                           zr::NtfsHex(check) + " (a torn write); ";
  const size_t data = AttributeOf(original, page, zr::kNtfsData);
  // 2147483640 is 0x7FFFFFF8, a multiple of 8 and above 16, so the refusal comes from the bytes
  // left: the bytes in use (0x18 of the record) less the attribute's own offset.
  const std::string badLength = "attribute header refused: attribute at " + zr::NtfsHex(data) +
                                ": length 2147483640 is unaligned, below 16 or exceeds the " +
                                std::to_string(zr::le32(original.data() + page + 0x18) - data) + " bytes left in use";
  const std::string unknownType =
      "attribute header refused: attribute at " + zr::NtfsHex(data) + ": type 0xC4 is no attribute type; passed over";
  const std::string noData = "no $DATA attribute, which every file record holds (even an empty file's); listed as empty";
  // The three entries are tiny.txt, page.txt and deep. hundred-k.bin is not among them, since its
  // folder, deep, still has its record and takes the file along.
  const auto lostLine = [](const std::string& folder) {
    return "[error] Files without their folder  NTFS: 3 entries (0 of them deleted) are listed under Lost Folders: "
           "their folder's record (the first: " + folder + ") is unreadable, refused or reused";
  };
  const std::string lost = lostLine(docsNumber);
  // docs' record moved to the last slot of the $MFT, after its children
  // (their parent is then met later in the walk), and the last record to
  // docs' slot.
  const size_t last = RecordNamed(original, u"hundred-k.bin");
  const std::string lastNumber = std::to_string((last - mft) / 1024);
  // Swaps two whole records and then mends what depends on their place. Its captures are copies,
  // so it works from the offsets of the undamaged image and can be called from another damage
  // function.
  const auto moveDocsLast = [=](Bytes& b) {
    std::swap_ranges(b.begin() + docs, b.begin() + docs + 1024, b.begin() + last);
    // A record stores its own number at 0x2C, so after the swap both have to be given the number
    // of their new slot.
    zr::put_le32(b.data() + docs + 0x2C, static_cast<uint32_t>((docs - mft) / 1024));
    zr::put_le32(b.data() + last + 0x2C, static_cast<uint32_t>((last - mft) / 1024));
    // These are the direct children of docs. hundred-k.bin names deep as its parent, and deep has
    // not moved, so its reference stays right.
    for (const char16_t* child : {u"tiny.txt", u"page.txt", u"deep"}) {
      const size_t record = RecordNamed(b, child);
      uint8_t* parent = b.data() + record + AttributeOf(b, record, zr::kNtfsFileName);
      parent += zr::le16(parent + 0x14);
      // A parent reference has the record number in its low 48 bits and the sequence number in the
      // top 16. Writing the low 32 bits changes the number alone, and the sequence number still
      // matches the one that moved along with docs' record.
      zr::put_le32(parent, static_cast<uint32_t>((last - mft) / 1024));
    }
  };
  struct Case {
    const char* what;
    std::function<void(Bytes&)> damage;
    std::vector<std::string> lines;  // the scan's lines, then the save's, exactly
    int status;
    enum { kWhole, kEmpty, kZeros } page;  // how page.txt is saved (its $DATA lost, its clusters unknown)
    std::string lostFolder;  // docs' entries under "Lost Folders/#<this>"; empty: under Root/docs
  };
  // The edits go to records as stored, with check values in the last two bytes of each sector. An
  // edit that landed there would be reported as a torn write and not as the damage the case is
  // about.
  const Case cases[] = {
      {"a torn write in the sector holding the attributes",
       [&](Bytes& b) { b[page + 510] ^= 0x01; },
       {"[error] " + pageRecord + ": update sequence check failed  NTFS file record: sector 0 " + torn +
            "it holds attributes, kept as read",
        "[error] " + pageRecord + ": update sequence check failed  NTFS: sector 0 of the record is torn; the file is "
            "saved from the record as read"},
       1, Case::kWhole, ""},
      {"a torn write past the attributes",
       [&](Bytes& b) { b[page + 1022] ^= 0x01; },
       {pageRecord + ": update sequence check failed  NTFS file record: sector 1 " + torn +
        "it holds none of the record's attributes"},
       0, Case::kWhole, ""},
      {"an attribute length past the record",
       [&](Bytes& b) { zr::put_le32(b.data() + page + data + 4, 0x7FFFFFF8); },
       {"[error] " + pageRecord + ": damaged  NTFS file record: " + badLength,
        "[error] " + pageRecord + " damaged  NTFS: " + badLength},
       1, Case::kEmpty, ""},
      {"$DATA's type made no attribute type: passed over, the file empty",
       [&](Bytes& b) { b[page + data] = 0xC4; },
       {"[error] " + pageRecord + ": damaged  NTFS file record: " + unknownType,
        "[error] " + pageRecord + " damaged  NTFS: " + unknownType},
       1, Case::kEmpty, ""},
      {"$DATA's type made another attribute's: no $DATA left",
       [&](Bytes& b) { b[page + data] = 0x90; },
       {"[error] " + pageRecord + ": damaged  NTFS file record: " + noData,
        "[error] " + pageRecord + " damaged  NTFS: " + noData},
       1, Case::kEmpty, ""},
      {"a run past the volume",
       [&](Bytes& b) {
         // For data outside the record, 0x20 of the attribute holds the offset of its run list.
         uint8_t* pairs = b.data() + page + data + zr::le16(b.data() + page + data + 0x20);
         // The header byte 0x21 gives the sizes of the two fields after it: the low digit 1 is the
         // length, the high digit 2 the cluster. Another encoding would put the write below in the
         // wrong place. A failure leaves just this function, as ASSERT returns from it.
         ASSERT_EQ(pairs[0], 0x21);  // one byte of length, two of cluster
         // 30000 fits a signed 16-bit value, so it stays a positive step from cluster 0. The run's
         // length, 5, is untouched: five 1 KiB clusters for a file of 5000 bytes.
         zr::put_le16(pairs + 2, 30000);
       },
       {"[error] " + pageRecord + ": damaged  NTFS file record: $DATA run list refused: run 0 (byte 0 of the pairs): "
            "clusters 30000+5 reach past the volume's 4095 clusters",
        "[error] " + pageRecord + ": run list damaged  NTFS $DATA; what the damaged part maps is saved as zeros"},
       1, Case::kZeros, ""},
      {"the folder's record reused (another sequence number)",
       [&](Bytes& b) { zr::put_le16(b.data() + docs + 0x10, zr::le16(b.data() + docs + 0x10) + 1); },
       {lost},
       1, Case::kWhole, docsNumber},
      {"the folder's record after its children", moveDocsLast, {}, 0, Case::kWhole, ""},
      {"the root's record refused: its entries stay under Root",
       [&](Bytes& b) { b[mft + 5 * 1024] = 'X'; },
       {"[error] File record 5: header refused  NTFS file record header: signature \"XILE\" is not FILE"},
       1, Case::kWhole, ""},
      {"the folder's record after its children, reused",
       [&](Bytes& b) {
         // The move comes first: afterwards docs' record lies in the last slot, so that is where
         // its sequence number is raised. The children still carry the old number and no longer
         // accept the record as their folder.
         moveDocsLast(b);
         zr::put_le16(b.data() + last + 0x10, zr::le16(b.data() + last + 0x10) + 1);
       },
       {lostLine(lastNumber)},
       1, Case::kWhole, lastNumber},
      {"the folder's record refused",
       [&](Bytes& b) { b[docs] = 'X'; },
       {"[error] File record " + docsNumber + ": header refused  NTFS file record header: signature \"XILE\" is not FILE",
        lost},
       1, Case::kWhole, docsNumber},
  };
  // The process number keeps test programs running at the same time out of each other's folder.
  const fs::path work = fs::path(::testing::TempDir()) / ("ntfs-damage-" + std::to_string(getpid()));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Files saved in an earlier case would otherwise still be there, and one could be compared in
    // place of a file that this case failed to save.
    fs::remove_all(work);
    fs::create_directories(work);
    Bytes image = original;
    c.damage(image);
    const fs::path path = work / "damaged.img";
    // The stream is a temporary, closed at the end of this statement, so the image is complete on
    // disk before the program opens it.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(image.data()), image.size());
    const CliResult list = RunCli("list " + path.native() + " --volume 0");
    const CliResult recover = RunCli("recover " + path.native() + " --volume 0 --out " + (work / "out").native());
    // Listing and saving must agree on the status: damage that the scan reports counts even when
    // nothing is saved.
    EXPECT_EQ(list.status, c.status);
    EXPECT_EQ(recover.status, c.status);
    std::vector<std::string> lines;
    // The program prints other lines too. Those on a file record or on files without a folder are
    // kept, in their order, and then have to equal the expected ones exactly, so a repeated or an
    // extra line fails.
    for (const std::string& line : Lines(recover.output, ""))
      if (line.find("File record") != std::string::npos || line.find("without their folder") != std::string::npos)
        lines.push_back(line);
    EXPECT_EQ(lines, c.lines) << recover.output;
    // Every file is listed where its folder is (or under Lost Folders), and
    // what is not damaged is saved byte-identical.
    const bool underLost = !c.lostFolder.empty();
    const std::string listed = underLost ? "Lost Folders/#" + c.lostFolder + "/" : "Root/docs/";
    const std::string saved = underLost ? "recovered/Lost Folders/#" + c.lostFolder + "/" : "recovered/docs/";
    // Checks both directions: with docs lost, nothing may remain under Root/docs/, and with docs
    // found, something must be there.
    EXPECT_EQ(list.output.find("Root/docs/") == std::string::npos, underLost) << list.output;
    const std::pair<std::string, fs::path> files[] = {{"tiny.txt", kContent / "tiny.txt"},
                                                      {"page.txt", kContent / "docs/page.txt"},
                                                      {"deep/hundred-k.bin", kContent / "docs/deep/hundred-k.bin"}};
    for (const auto& [file, content] : files) {
      // The two spaces before and the line break after pin the whole path, so a longer path that
      // merely contains this one does not match.
      EXPECT_NE(list.output.find("  " + listed + file + "\n"), std::string::npos) << file << "\n" << list.output;
      const Bytes bytes = ReadFile(work / "out" / (saved + file));
      // The other two files must be whole in each case. page.txt alone may differ: empty when its
      // $DATA cannot be read, or 5000 zeros when its size is known but its clusters are not.
      if (file != "page.txt" || c.page == Case::kWhole)
        EXPECT_TRUE(bytes == ReadFile(content)) << file;
      else if (c.page == Case::kEmpty)
        EXPECT_TRUE(bytes.empty());
      else
        EXPECT_TRUE(bytes == Bytes(5000, 0));
    }
  }
  fs::remove_all(work);
}

// A name whose length runs past its $FILE_NAME value: the file is kept
// under its number in Lost Folders, with its data, and the name's loss is
// a line (before, the entry moved there without a word, exit 0).
TEST(NtfsDamage, ANameThatCannotBeReadIsALineAndTheFileKeepsItsData) {
  Bytes image = ReadFile(kFixtures + "/ntfs-small.img");
  ASSERT_FALSE(image.empty());
  const uint64_t mft = ClusterOffset(image, 0x30);
  const size_t page = RecordNamed(image, u"page.txt");
  const size_t attribute = AttributeOf(image, page, zr::kNtfsFileName);
  const size_t value = page + attribute + zr::le16(image.data() + page + attribute + 0x14);
  // The length byte must not be one of the last two of a sector, which hold the check value.
  // Records begin at multiples of 512 in the image, so the image offset can be tested directly.
  ASSERT_LT((value + 0x40) % 512, 510u);
  const uint32_t valueBytes = zr::le32(image.data() + page + attribute + 0x10);
  // 255 units take 510 bytes from offset 0x42, so the value would need 66 + 510 = 576 bytes. The
  // length of the value itself is left alone, and the name therefore does not fit in it.
  image[value + 0x40] = 0xFF;
  const std::string number = std::to_string((page - mft) / 1024);
  const fs::path work = fs::path(::testing::TempDir()) / ("ntfs-name-" + std::to_string(getpid()));
  fs::remove_all(work);
  fs::create_directories(work);
  const fs::path path = work / "name.img";
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(image.data()), image.size());
  const CliResult list = RunCli("list " + path.native() + " --volume 0");
  EXPECT_EQ(list.status, 1);
  // Without a readable name the entry is called by its record number. The name's value also
  // carries the parent reference, so the file is not placed in docs either.
  EXPECT_NE(list.output.find("  Lost Folders/#" + number + "\n"), std::string::npos) << list.output;
  const CliResult recover = RunCli("recover " + path.native() + " --volume 0 --out " + (work / "out").native());
  EXPECT_EQ(recover.status, 1);
  EXPECT_NE(recover.output.find("[error] File record " + number + ": damaged  NTFS file record: $FILE_NAME value of " +
                                std::to_string(valueBytes) +
                                " bytes holds no whole name (255 characters); not read\n"),
            std::string::npos)
      << recover.output;
  EXPECT_TRUE(ReadFile(work / ("out/recovered/Lost Folders/#" + number)) == ReadFile(kContent / "docs/page.txt"));
  // The neighbour in docs is unharmed. Its saved path keeps the "Root" level here, whereas the
  // cases above with nothing in Lost Folders expect docs directly below "recovered".
  EXPECT_TRUE(ReadFile(work / "out/recovered/Root/docs/tiny.txt") == ReadFile(kContent / "tiny.txt"));
  fs::remove_all(work);
}

TEST(NtfsDamage, ADeletedFileWhoseClusterIsTakenAgainIsListedOverwritten) {
  const Bytes original = ReadFile(kFixtures + "/ntfs.img");
  // Its last cluster marked in use; or its run made one cluster longer,
  // past its size, and only that cluster marked: it holds none of the
  // file's bytes, so the file is whole.
  Bytes image = original, beyond = original;
  {
    // The undamaged volume tells where things lie, and both damaged copies are then edited at
    // those places. The scan is closed again before the program is run.
    Scanned scan(original);
    ASSERT_NE(scan.ntfs, nullptr);
    auto victim = scan.Node("Root/gone/victim.bin");
    ASSERT_NE(victim, nullptr);
    NtfsFile file;
    ASSERT_TRUE(static_cast<CNTFSFileNode*>(victim.get())->LoadFile(file));
    const NtfsDataLayout data = scan.ntfs->DataOf(file);
    // The edits below rest on a single run: its end is then the file's last cluster, and its
    // length byte is the first one in the run list.
    ASSERT_EQ(data.runs.size(), 1u);
    const uint64_t cluster = data.runs.back().lcn + data.runs.back().length - 1;
    const uint64_t clusterBytes = scan.ntfs->ClusterBytes();
    // The run is exactly as long as the size needs, so its last cluster holds bytes of the file.
    // For 12295 bytes and clusters of 4096 that would be 4: three full ones and one with 7 bytes.
    ASSERT_EQ(data.runs[0].length, (data.realSize + clusterBytes - 1) / clusterBytes);
    // Mark a cluster in use in $Bitmap (record 6) on an image.
    std::vector<uint8_t> bytes;
    NtfsRecordHeader header;
    // $Bitmap is reached in the steps used for a file: read the record, gather its attributes,
    // then take the layout of its data.
    ASSERT_TRUE(scan.ntfs->ReadRecord(6, bytes, header));
    NtfsFile bitmap;
    scan.ntfs->Gather(bytes, header, 6, bitmap);
    const NtfsDataLayout map = scan.ntfs->DataOf(bitmap);
    // Follows $Bitmap's own runs to the byte for a cluster and sets its bit in the given image.
    // Returns false if no stored run covers that byte, so a caller cannot go on with an unchanged
    // image.
    const auto markUsed = [&](Bytes& b, uint64_t used) {
      bool marked = false;
      for (const zr::NtfsRun& run : map.runs) {
        if (run.sparse || used / 8 < run.vcn * clusterBytes || used / 8 >= (run.vcn + run.length) * clusterBytes)
          continue;
        // used / 8 is a byte of the $Bitmap file. Taking off the file offset where the run starts
        // and adding the run's place on the volume gives the byte in the image.
        b[run.lcn * clusterBytes + (used / 8 - run.vcn * clusterBytes)] |= static_cast<uint8_t>(1u << (used % 8));
        marked = true;
      }
      return marked;
    };
    ASSERT_TRUE(markUsed(image, cluster));
    // The next cluster must be free beforehand. Otherwise the longer run would reach into another
    // file, and the bit set below would change nothing.
    ASSERT_FALSE(scan.ntfs->IsUnitUsed(static_cast<uint32_t>(cluster + 1), 0, 0));
    ASSERT_TRUE(markUsed(beyond, cluster + 1));
    // The run's length byte, in the record as it lies on the image.
    uint64_t record = 0;
    ASSERT_TRUE(scan.ntfs->RecordByte(victim->id, record));
    const zr::NtfsAttribute* attribute = nullptr;
    for (const zr::NtfsAttribute& a : file.attributes)
      if (a.type == zr::kNtfsData && a.name.empty()) attribute = &a;
    ASSERT_NE(attribute, nullptr);
    // runList points into the buffer of the record it was parsed from. Its distance from the start
    // of the first record is therefore its offset there, which is the same offset on the disk.
    const size_t pairs = static_cast<size_t>(attribute->runList.data() - file.records[0].data());
    ASSERT_EQ(file.records[0][pairs] & 0x0F, 1);  // one byte of length
    // On disk the last two bytes of a sector hold the check value, so raising the byte there would
    // damage the check and leave the run as it was.
    ASSERT_NE((pairs + 1) % 512, 510u);
    ASSERT_NE((pairs + 1) % 512, 511u);
    // The second byte of the run list is the run's length. The sizes in the attribute are not
    // touched, so the added cluster lies beyond the end of the file's data.
    ++beyond[record + pairs + 1];
  }
  const fs::path path = fs::path(::testing::TempDir()) / ("ntfs-taken-" + std::to_string(getpid()) + ".img");
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(image.data()), image.size());
  const fs::path pathBeyond = fs::path(::testing::TempDir()) / ("ntfs-beyond-" + std::to_string(getpid()) + ".img");
  std::ofstream(pathBeyond, std::ios::binary).write(reinterpret_cast<const char*>(beyond.data()), beyond.size());
  struct Case {
    std::string image;
    const char* overwritten;
  };
  // The last case is the fine one: a used cluster in the run is not enough, it must also hold
  // bytes of the file.
  const Case cases[] = {{kFixtures + "/ntfs.img", "false"}, {path.native(), "true"}, {pathBeyond.native(), "false"}};
  for (const Case& c : cases) {
    const CliResult list = RunCli("list " + c.image + " --volume 0 --json");
    // A deleted file that has been overwritten is no damage to the volume, so the status stays 0
    // in all three cases.
    EXPECT_EQ(list.status, 0);
    std::vector<std::string> lines = Lines(list.output, "\"path\": \"Root/gone/victim.bin\"");
    ASSERT_EQ(lines.size(), 1u) << list.output;
    EXPECT_NE(lines[0].find(std::string("\"overwritten\": ") + c.overwritten), std::string::npos) << lines[0];
    // Only the deleted file changes: the rest of the listing is the same.
    if (std::string(c.overwritten) == "true") {
      std::string clean = RunCli("list " + cases[0].image + " --volume 0 --json").output;
      std::string taken = list.output;
      // Each listing names its own image as the source, and its summary
      // counts what it found: the entries alone are compared.
      for (std::string* text : {&clean, &taken}) {
        std::string entries;
        for (const std::string& line : Lines(*text, "\"path\": "))
          if (line.find("\"path\": \"Root/gone/victim.bin\"") == std::string::npos)
            entries += line.substr(line.find("\"path\": ")) + "\n";
        *text = entries;
      }
      EXPECT_EQ(clean, taken);
    }
  }
  fs::remove(path);
  fs::remove(pathBeyond);
}

// The $MFT's map grown past what the volume holds, the real size with it:
// a hole of 2^31 clusters before one more cluster (records over 2^41 bytes
// by the map), or runs that map the whole volume twice more. The walk reads
// only where the map maps, no more than the volume's bytes, so it ends at
// once, with a line for the map.
TEST(NtfsDamage, AnMftMapBeyondTheVolumeIsWalkedOnlyWhereItMapsAndSaid) {
  const Bytes original = ReadFile(kFixtures + "/ntfs-small.img");
  ASSERT_FALSE(original.empty());
  const size_t mft = ClusterOffset(original, 0x30);
  const uint64_t hole = uint64_t(1) << 31;
  // The volume's size from the boot sector: the number of sectors at 0x28, times 512.
  const std::string volumeBytes = std::to_string(zr::le64(original.data() + 0x28) * 512);
  struct Case {
    const char* what;
    std::vector<uint8_t> more;  // the pairs after the first run
    uint64_t clusters;          // they add
    std::string line;
    bool filesWhole;
  };
  // Offsets are relative to the run before, which starts at cluster 16. In the first list, 0x04 is
  // a hole with four length bytes, 0x80000000, and the step 0x0BA8 = 2984 leads to cluster 3000.
  // In the second, 0x0FFF is 4095 clusters, the step 0xFFF0 is -16 and leads to cluster 0, and the
  // last step is 0.
  const Case cases[] = {
      // The hole, then cluster 3000 (no file record there).
      {"a hole", {0x04, 0, 0, 0, 0x80, 0x21, 0x01, 0xA8, 0x0B, 0x00}, hole + 1,
       " are a hole; the records there are not read", true},
      // All 4095 clusters from cluster 0, twice.
      {"the volume twice more", {0x22, 0xFF, 0x0F, 0xF0, 0xFF, 0x22, 0xFF, 0x0F, 0x00, 0x00, 0x00}, 2 * 4095,
       "[error] $MFT run list damaged  NTFS $MFT $DATA: its runs map more than the volume's " + volumeBytes +
           " bytes; the first " + volumeBytes + " bytes they map are read",
       false},
  };
  const fs::path work = fs::path(::testing::TempDir()) / ("ntfs-mft-map-" + std::to_string(getpid()));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes image = original;
    uint8_t* r = image.data() + mft;
    const uint16_t usa = zr::le16(r + 4), words = zr::le16(r + 6);
    // The array holds the sequence number and one saved word for each sector.
    ASSERT_EQ(words, 3);  // 1 KiB records of two 512-byte sectors
    // Puts the real last two bytes back into each sector before the edit. The attributes are about
    // to be shifted, and check values would otherwise be carried into the middle of them.
    for (size_t i = 1; i < words; ++i) std::memcpy(r + i * 512 - 2, r + usa + 2 * i, 2);
    const size_t data = AttributeOf(image, mft, zr::kNtfsData);
    const uint32_t length = zr::le32(r + data + 4), inUse = zr::le32(r + 0x18);
    uint8_t* pairs = r + data + zr::le16(r + data + 0x20);
    ASSERT_EQ(pairs[0], 0x11);  // one run, one byte each of length and cluster
    ASSERT_EQ(pairs[2], 0x10);  // from cluster 16
    // The clusters that the table really has. The hole is reported from this file cluster on, so
    // the expected line needs it too.
    const uint64_t firstRun = pairs[1];
    // Eight bytes more for the pairs: the attributes after $DATA move up.
    std::memmove(r + data + length + 8, r + data + length, inUse - (data + length));
    std::memset(r + data + length, 0, 8);
    // The attribute's length and the record's bytes in use grow by the same 8. That keeps the
    // length a multiple of 8 and lets the walk over the attributes land on the shifted ones.
    zr::put_le32(r + data + 4, length + 8);
    zr::put_le32(r + 0x18, inUse + 8);
    // The new pairs start right after the first run's three bytes, over the old end of the list,
    // and bring their own closing zero.
    std::memcpy(pairs + 3, c.more.data(), c.more.size());
    const uint64_t clusters = firstRun + c.clusters;
    // 0x18 holds the last file cluster that the attribute maps, counted from 0, hence one less
    // than the number of clusters.
    zr::put_le64(r + data + 0x18, clusters - 1);
    // The allocated, real and initialised sizes in bytes, all raised to match the map, so that the
    // map and the sizes do not contradict each other.
    for (size_t field : {0x28, 0x30, 0x38}) zr::put_le64(r + data + field, clusters * 1024);
    // The reverse of the step before the edit: the new sector ends are saved in the array, and the
    // sequence number is written in their place. Without it the record would look torn.
    for (size_t i = 1; i < words; ++i) {
      std::memcpy(r + usa + 2 * i, r + i * 512 - 2, 2);
      std::memcpy(r + i * 512 - 2, r + usa, 2);
    }
    fs::remove_all(work);
    fs::create_directories(work);
    const fs::path path = work / "map.img";
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(image.data()), image.size());
    // Under a time limit: a walk over the hole would not end.
    FILE* pipe = popen(("timeout 60 " + std::string(ZR_CLI) + " recover " + path.native() + " --volume 0 --out " +
                        (work / "out").native() + " 2>&1")
                           .c_str(),
                       "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buffer[4096];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
    const int status = pclose(pipe);
    ASSERT_TRUE(WIFEXITED(status));
    // The timeout program exits with 124 when it had to stop the command, so a walk that does not
    // end fails here as well.
    EXPECT_EQ(WEXITSTATUS(status), 1) << output;
    const std::string line = c.filesWhole ? "[error] $MFT run list damaged  NTFS $MFT $DATA: file clusters " +
                                                std::to_string(firstRun) + "+" + std::to_string(hole) + c.line
                                          : c.line;
    EXPECT_NE(output.find(line + "\n"), std::string::npos) << output;
    if (!c.filesWhole) continue;  // the volume read as records lists them more than once
    const std::pair<const char*, const char*> files[] = {{"docs/tiny.txt", "tiny.txt"},
                                                         {"docs/page.txt", "docs/page.txt"},
                                                         {"docs/deep/hundred-k.bin", "docs/deep/hundred-k.bin"}};
    for (const auto& [saved, content] : files)
      EXPECT_TRUE(ReadFile(work / "out/recovered" / saved) == ReadFile(kContent / content)) << saved << "\n" << output;
  }
  fs::remove_all(work);
}

// Collects log lines in the form that the program prints them, with "[error] " in front and two
// spaces between title and text, so that tests can compare whole lists in order.
struct LineSink : MessageSink {
  void LogLine(const ProcessLogEntry& entry) override {
    lines.push_back((entry.icon == kLogError ? "[error] " : "") + entry.processName + "  " + entry.description);
  }
  std::vector<std::string> lines;
};

TEST(NtfsDamage, AnUnreadableOrUndecodableCompressionUnitIsALineNeverSilentZeros) {
  const Bytes original = ReadFile(kFixtures + "/ntfs.img");
  enum Damage { kSectorFails, kBackReferenceFirst };
  struct Case {
    const char* file;
    uint64_t unit;        // the unit whose first sector is damaged
    bool compressedUnit;  // it is stored compressed (else as it is)
    Damage damage;
  };
  const Case cases[] = {{"comp/text.txt", 1, true, kSectorFails},
                        {"comp/noise.bin", 0, false, kSectorFails},
                        {"comp/text.txt", 1, true, kBackReferenceFirst}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + (c.damage == kSectorFails ? ", unreadable" : ", undecodable"));
    // Where the unit lies, from the undamaged volume.
    uint64_t sector = 0, unitBytes = 0, id = 0;
    {
      Scanned clean(original);
      ASSERT_NE(clean.ntfs, nullptr);
      auto node = clean.Node("Root/" + std::string(c.file));
      ASSERT_NE(node, nullptr);
      NtfsFile file;
      ASSERT_TRUE(static_cast<CNTFSFileNode*>(node.get())->LoadFile(file));
      const NtfsDataLayout data = clean.ntfs->DataOf(file);
      ASSERT_TRUE(data.compressed);
      // The reader handles compressed data one unit at a time, so this is also how much of the
      // file a single bad sector can put in doubt.
      unitBytes = uint64_t(data.compressionUnitClusters) * clean.ntfs->ClusterBytes();
      const uint64_t vcn = c.unit * data.compressionUnitClusters;
      // Finds the stored run holding the unit's first cluster and turns that cluster into a
      // 512-byte sector of the volume. With 16 clusters to a unit, unit 1 starts at file cluster
      // 16.
      for (const zr::NtfsRun& r : data.runs)
        if (!r.sparse && r.vcn <= vcn && vcn < r.vcn + r.length)
          sector = (r.lcn + (vcn - r.vcn)) * clean.ntfs->ClusterBytes() / 512;
      // Sector 0 is the boot sector and holds no file data, so zero can stand for "no run found".
      ASSERT_NE(sector, 0u);
      id = node->id;
    }
    Bytes image = original;
    // The first token of the first chunk made a back-reference: nothing
    // precedes it to refer to.
    if (c.damage == kBackReferenceFirst) image[sector * 512 + 2] |= 0x01;
    auto device = std::make_unique<zr::FaultInjectingDevice>(std::make_unique<zr::MemoryDevice>(image));
    if (c.damage == kSectorFails) device->FailSector(sector, zr::win32::kIoDevice);
    // Uses the base class directly, since it can take a device of the caller's making and Scanned
    // takes an image.
    zr::test::ScannedVolume scan(std::move(device), 512, {volume_kind::kNtfs});
    ASSERT_NE(scan.volume, nullptr);
    auto node = scan.Node("Root/" + std::string(c.file));
    ASSERT_NE(node, nullptr);
    LineSink sink;
    // Attached after the scan, so that the list holds the lines of the copy alone.
    scan.disk.sink = &sink;
    // Waits that the disk controller asks for pass at once, which keeps the failing sector from
    // slowing the test down.
    scan.disk.sleep = [](std::chrono::milliseconds) {};
    MemoryOutput out;
    CopyReport report;
    // The copy still counts as done, and the output has its full length. The loss is told by the
    // report and the lines, so a caller has to look at both.
    EXPECT_EQ(node->Copy(out, report), 1);
    const Bytes expected = ReadFile(kContent / c.file);
    ASSERT_EQ(out.bytes.size(), expected.size());
    // Every other unit is whole.
    const uint64_t from = c.unit * unitBytes, to = std::min<uint64_t>(from + unitBytes, expected.size());
    EXPECT_TRUE(std::equal(expected.begin(), expected.begin() + from, out.bytes.begin()));
    EXPECT_TRUE(std::equal(expected.begin() + to, expected.end(), out.bytes.begin() + to));
    const std::string record = "[error] File record " + std::to_string(id);
    std::vector<std::string> lines;
    // The file is damaged by its report alone: the unit's lost bytes and
    // the reader's line are both in it.
    EXPECT_FALSE(report.Clean());
    if (c.damage == kBackReferenceFirst) {
      // Refused at its first chunk: nothing of the unit is the file's.
      EXPECT_EQ(report.unreadableBytes, to - from);
      EXPECT_EQ(report.damageLines, 1u);
      lines.push_back(record + ": compressed data damaged  NTFS LZNT1: 1 compression unit(s) fail to decode (the first "
                      "at byte " + std::to_string(from) + ": chunk 0 (header " +
                      zr::NtfsHex(zr::le16(image.data() + sector * 512)) +
                      "): a back-reference before any byte); saved as far as they decode");
    } else if (c.compressedUnit) {
      // The unit's bytes cannot be vouched for: counted unreadable, said.
      EXPECT_EQ(report.unreadableBytes, to - from);
      EXPECT_EQ(report.damageLines, 1u);
      lines.push_back("[error] Unreadable sectors @ sector =" + std::to_string(sector) +
                      " count =1 (Code =1117)  Input/output error");
      lines.push_back(record + ": compressed data unreadable  NTFS LZNT1: 1 compression unit(s) of " +
                      std::to_string(unitBytes) + " bytes hold unreadable sectors (the first at byte " +
                      std::to_string(from) + "); saved as far as they decode, the rest as zeros");
    } else {
      // Stored as it is: only the sector is lost, counted and said by the source.
      EXPECT_EQ(report.unreadableBytes, 512u);
      EXPECT_EQ(report.damageLines, 0u);
      EXPECT_TRUE(std::equal(expected.begin() + from + 512, expected.begin() + to, out.bytes.begin() + from + 512));
      EXPECT_TRUE(std::all_of(out.bytes.begin() + from, out.bytes.begin() + from + 512, [](uint8_t b) { return b == 0; }));
      lines.push_back("[error] Unreadable sectors @ sector =" + std::to_string(sector) +
                      " count =1 (Code =1117)  Input/output error");
    }
    EXPECT_EQ(sink.lines, lines);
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
  // Cluster fields are signed steps from the last stored run: 0xF0 is -16, so 32 becomes 16, while
  // 0x80 is -128 and leads below 0. The step 0x03E8 from 32 gives 1032, outside a volume of 1000
  // clusters. In the last two, 4 + 0xFFFFFFFC is exactly 2^32, and one more is refused.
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
      // No file holds more than 2^32 clusters, holes included.
      {"a hole up to file cluster 2^32", {0x11, 0x04, 0x20, 0x05, 0xFC, 0xFF, 0xFF, 0xFF, 0x00, 0x00}, true,
       "0:32+4 4:sparse+4294967292 "},
      {"a hole past file cluster 2^32", {0x11, 0x04, 0x20, 0x05, 0xFD, 0xFF, 0xFF, 0xFF, 0x00, 0x00}, false, "0:32+4 "},
  };
  for (const Case& c : cases) {
    std::vector<zr::NtfsRun> runs;
    // Damage is reported by the result, and the runs decoded before it stay in the list. A caller
    // can still use them, which is why they are compared for refused lists too.
    EXPECT_EQ(bool(zr::DecodeNtfsRunList(c.pairs, 0, 1000, runs, 100)), c.complete) << c.what;
    EXPECT_EQ(Describe(runs), c.expected) << c.what;
  }
}

TEST(NtfsLznt1, DecodesLiteralsAndBackReferencesAndRefusesDamage) {
  // "abcabcabcabc" + "x": literals a b c, then a back-reference of 3 bytes
  // back and 9 long (length bits 12 at position 3: token = (2 << 12) | 6).
  const Bytes chunk = {0x08, 'a', 'b', 'c', 0x06, 0x20, 'x'};
  Bytes in = {0, 0};
  in.insert(in.end(), chunk.begin(), chunk.end());
  // The chunk header: the top bit marks compressed data, and the low 12 bits hold the size of what
  // follows less one. Seven bytes give 0xB006, the value that the refusal below quotes.
  zr::put_le16(in.data(), static_cast<uint16_t>(0xB000 | (chunk.size() - 1)));
  Bytes out(4096, 0);
  ASSERT_TRUE(zr::Lznt1Decompress(in, out));
  // Looks one byte past the 13 decoded ones as well: a back-reference copied too long would show
  // there.
  EXPECT_EQ(std::string(out.begin(), out.begin() + 14), std::string("abcabcabcabcx") + '\0');

  Bytes before = in;  // a back-reference before the chunk's start
  // The flags byte becomes 0x01, so the very first token is read as a back-reference.
  before[2] = 0x01;
  EXPECT_EQ(zr::Lznt1Decompress(before, out).why, "chunk 0 (header 0xB006): a back-reference before any byte");
  // How much of the output the chunks before a refused one account for.
  {
    Bytes wide(3 * 4096, 0);
    Bytes goodThenBad = in;
    goodThenBad.insert(goodThenBad.end(), before.begin(), before.end());
    // Starts at 1 so that the 0 expected below must have been written by the call.
    size_t decoded = 1;
    EXPECT_EQ(zr::Lznt1Decompress(before, wide, &decoded).why.substr(0, 7), "chunk 0");
    EXPECT_EQ(decoded, 0u);
    EXPECT_EQ(zr::Lznt1Decompress(goodThenBad, wide, &decoded).why.substr(0, 7), "chunk 1");
    // A full 4096 although the good chunk decodes to 13 bytes: a chunk stands for 4096 bytes of
    // output whatever it holds, and the next one starts at the next multiple.
    EXPECT_EQ(decoded, 4096u);
    EXPECT_TRUE(zr::Lznt1Decompress(in, wide, &decoded));
    // On success the whole output is accounted for, including the part that no chunk reached.
    EXPECT_EQ(decoded, wide.size());
  }
  Bytes longer = in;  // a chunk longer than the input
  // The header now announces 201 bytes, while 7 follow.
  zr::put_le16(longer.data(), 0xB000 | 200);
  EXPECT_FALSE(zr::Lznt1Decompress(longer, out));
  Bytes small(8);  // more chunks than the output holds
  Bytes two = in;
  two.insert(two.end(), in.begin(), in.end());
  EXPECT_FALSE(zr::Lznt1Decompress(two, small));
  // The header 0x3002 has its top bit clear, so the chunk's 2 + 1 = 3 bytes are copied as they
  // are, with no flags byte.
  Bytes stored = {0x02, 0x30, 'r', 'a', 'w'};  // an uncompressed chunk
  ASSERT_TRUE(zr::Lznt1Decompress(stored, out));
  EXPECT_EQ(std::string(out.begin(), out.begin() + 3), "raw");
}

TEST(NtfsFileRecord, FixupsAndHeaderChecks) {
  Bytes record = ReadFile(kFixtures + "/ntfs.img");
  ASSERT_FALSE(record.empty());
  const uint64_t mft = ClusterOffset(record, 0x30);
  // Record 5 is the root folder. The slice is taken before any sector end is restored, just as a
  // reader gets it from the disk.
  record = Bytes(record.begin() + mft + 5 * 1024, record.begin() + mft + 6 * 1024);  // the root
  zr::NtfsRecordHeader header;
  // PrepareFileRecord restores the sector ends in the buffer it is given, so each check works on a
  // fresh copy.
  Bytes copy = record;
  ASSERT_TRUE(zr::PrepareFileRecord(copy, 512, header));
  EXPECT_TRUE(header.flags & zr::kNtfsRecordDirectory);
  struct Case {
    const char* what;
    size_t offset;
    uint8_t flip;
  };
  // The masks change one header field each. At 0x19, the high byte of the bytes in use, 0x08 adds
  // 2048 and exceeds a record of 1024. At 6 the count goes from 3 to 11, more sectors than the
  // record has.
  const Case cases[] = {{"signature", 0, 0x20},
                        {"update sequence offset", 4, 0x60},  {"first attribute unaligned", 0x14, 0x01},
                        {"bytes in use past the record", 0x19, 0x08}, {"update sequence count", 6, 0x08}};
  for (const Case& c : cases) {
    copy = record;
    copy[c.offset] ^= c.flip;
    EXPECT_FALSE(zr::PrepareFileRecord(copy, 512, header)) << c.what;
  }
  // A sector whose check value does not match (a torn write) is kept as
  // read; the other sectors are restored and the header says which failed.
  copy = record;
  // Byte 1022 is the first of the second sector's check value, so the torn sector has index 1.
  copy[1022] ^= 0x01;
  ASSERT_TRUE(zr::PrepareFileRecord(copy, 512, header));
  EXPECT_EQ(header.tornSectors, 1u);
  EXPECT_EQ(header.firstTornSector, 1u);
  // The torn sector matters for the attributes if the bytes in use reach beyond the first 512,
  // which depends on the fixture and so is worked out from the header.
  EXPECT_EQ(header.tornInUse, header.bytesInUse > 512);
  Bytes clean = record;
  ASSERT_TRUE(zr::PrepareFileRecord(clean, 512, header));
  EXPECT_TRUE(std::equal(copy.begin(), copy.begin() + 512, clean.begin()));
  EXPECT_EQ(copy[1022], record[1022] ^ 0x01);  // as read
  // An attribute whose length runs past the bytes in use ends the walk.
  copy = record;
  ASSERT_TRUE(zr::PrepareFileRecord(copy, 512, header));
  std::vector<zr::NtfsAttribute> attributes;
  ASSERT_TRUE(zr::ParseAttributes(copy, header, attributes));
  // Breaks the first attribute, so the list must stay empty: a refused attribute is not added, and
  // the walk does not go on behind it.
  zr::put_le32(copy.data() + header.firstAttribute + 4, 0x7FFFFFF8);
  attributes.clear();
  EXPECT_FALSE(zr::ParseAttributes(copy, header, attributes));
  EXPECT_TRUE(attributes.empty());
}

TEST(NtfsTime, FiletimeBecomesUnixSeconds) {
  // NTFS counts steps of 100 nanoseconds from 1601. This constant is the start of 1970 on that
  // scale, and 10000000 steps make a second.
  EXPECT_EQ(zr::NtfsTimeToUnix(116444736000000000ull), 0u);
  EXPECT_EQ(zr::NtfsTimeToUnix(116444736000000000ull + 10000000ull * 1700000000), 1700000000u);
}


// --- names, streams and links (ntfs-names.img) ---

TEST(NtfsNames, EveryNameAndStreamIsAnEntryOfItsFolder) {
  const std::string image = kFixtures + "/ntfs-names.img";
  if (!fs::exists(image)) GTEST_SKIP() << image << " was not built (no ntfs-3g or FUSE)";
  Scanned scan(ReadFile(image));
  ASSERT_EQ(scan.scanResult, 1);
  // One file of three names in two folders, one of 61 in one folder: each
  // name an entry of the same record, marked as one of several.
  const uint64_t shared = scan.entries["Root/links/a.txt"].id;
  for (const char* path : {"Root/links/a.txt", "Root/links/b.txt", "Root/other/c.txt"}) {
    ASSERT_TRUE(scan.entries.count(path)) << path;
    EXPECT_EQ(scan.entries[path].id, shared) << path;
    EXPECT_TRUE(scan.entries[path].flags & NodeFlags::kHardLink) << path;
  }
  size_t many = 0;
  // Deleted entries are left out, as one of them with a fitting name would change the count.
  for (const auto& [path, entry] : scan.entries) many += path.starts_with("Root/many/n") && entry.live;
  EXPECT_EQ(many, 61u);
  EXPECT_FALSE(scan.entries["Root/plain.txt"].flags & NodeFlags::kHardLink);
  // The DOS alias of a long name is no entry of its own.
  EXPECT_TRUE(scan.entries.count("Root/long-file-name.txt"));
  EXPECT_FALSE(scan.entries.count("Root/LONGFI~1.TXT"));
  // Streams: resident, non-resident, sparse, compressed, a folder's; each a
  // file entry beside its file, with the stream's bytes.
  struct Case {
    const char* path;
    uint64_t size;
  };
  // A size of 0 means that the listed size is not compared; for the compressed stream the content
  // is compared alone. The sparse stream has 1048576 + 4 bytes, so its few bytes of data lie
  // behind a hole.
  for (const Case& c : {Case{"Root/plain.txt:small", 15}, Case{"Root/plain.txt:big", 100003},
                        Case{"Root/sparse.bin:holes", (1u << 20) + 4}, Case{"Root/folder:note", 18},
                        Case{"Root/comp/packed.txt:text", 0}}) {
    ASSERT_TRUE(scan.entries.count(c.path)) << c.path;
    const Entry& entry = scan.entries[c.path];
    EXPECT_TRUE(entry.flags & NodeFlags::kStream) << c.path;
    EXPECT_FALSE(entry.folder) << c.path;
    if (c.size) EXPECT_EQ(entry.size, c.size) << c.path;
    int ok = 0;
    // Adding 5 skips "Root/". The expected files carry the stream's name in their own, colon
    // included.
    EXPECT_TRUE(scan.Content(c.path, &ok) == ReadFile(kFixtures + "/ntfs-names-content/" + std::string(c.path + 5)))
        << c.path;
    EXPECT_EQ(ok, 1) << c.path;
  }
  EXPECT_TRUE(scan.entries["Root/folder"].folder);
  // The size of the unnamed data alone: the streams beside it must not be added to it or replace
  // it.
  EXPECT_EQ(scan.entries["Root/plain.txt"].size, 19u);
}

TEST(NtfsNames, LinksAreListedWithTheirTargetsAsContent) {
  const std::string image = kFixtures + "/ntfs-names.img";
  if (!fs::exists(image)) GTEST_SKIP() << image << " was not built (no ntfs-3g or FUSE)";
  Scanned scan(ReadFile(image));
  // Targets are expected as a reader would show them: a relative one with forward slashes, a
  // junction as a drive path.
  const std::pair<const char*, std::string> cases[] = {
      {"Root/sym", "links/a.txt"}, {"Root/abs-sym", "/etc/hostname"},
      {"Root/junction", "C:\\Target"}, {"Root/winlink", "links/a.txt"}};
  for (const auto& [path, target] : cases) {
    ASSERT_TRUE(scan.entries.count(path)) << path;
    const Entry& entry = scan.entries[path];
    EXPECT_TRUE(entry.flags & NodeFlags::kSymlink) << path;
    EXPECT_FALSE(entry.folder) << path;  // a junction's folder too
    // A link's size is the length of its target, so the listed size and the content written for it
    // agree.
    EXPECT_EQ(entry.size, target.size()) << path;
    const Bytes content = scan.Content(path);
    EXPECT_EQ(std::string(content.begin(), content.end()), target) << path;
  }
}

TEST(NtfsReparse, LinkTargetsFromReparseDataAndInterixFiles) {
  // Builds a reparse value: an 8-byte header (tag, data length, two reserved bytes), the name
  // table, then both names in UTF-16, each closed by a zero unit. A negative `flags` leaves the
  // flags field out; other values need the symlink tag, whose table has room for it.
  const auto reparse = [](uint32_t tag, std::u16string substitute, std::u16string printed, int flags) {
    Bytes body(tag == zr::kNtfsTagSymlink ? 12 : 8);
    zr::put_le16(body.data() + 0, 0);
    zr::put_le16(body.data() + 2, static_cast<uint16_t>(2 * substitute.size()));
    // The second name starts behind the first and its closing zero. For "ab" the first takes 4
    // bytes, so the offset is 6. Offsets count from the end of the table, not from the start of
    // the value.
    zr::put_le16(body.data() + 4, static_cast<uint16_t>(2 * substitute.size() + 2));
    zr::put_le16(body.data() + 6, static_cast<uint16_t>(2 * printed.size()));
    if (flags >= 0) zr::put_le32(body.data() + 8, static_cast<uint32_t>(flags));
    for (const std::u16string& text : {substitute, printed}) {
      // Units are written low byte first, as NTFS stores them.
      for (char16_t unit : text) body.push_back(static_cast<uint8_t>(unit)), body.push_back(static_cast<uint8_t>(unit >> 8));
      body.push_back(0), body.push_back(0);
    }
    Bytes value(8);
    zr::put_le32(value.data(), tag);
    zr::put_le16(value.data() + 4, static_cast<uint16_t>(body.size()));
    value.insert(value.end(), body.begin(), body.end());
    return value;
  };
  std::u16string target;
  EXPECT_TRUE(zr::ParseNtfsReparseLink(reparse(zr::kNtfsTagSymlink, u"..\\a\\b", u"..\\a\\b", 1), target));
  EXPECT_EQ(target, u"../a/b");  // relative: a path below the link's folder
  EXPECT_TRUE(zr::ParseNtfsReparseLink(reparse(zr::kNtfsTagSymlink, u"\\??\\C:\\x", u"C:\\x", 0), target));
  EXPECT_EQ(target, u"C:\\x");  // absolute: as Windows wrote it
  EXPECT_TRUE(zr::ParseNtfsReparseLink(reparse(zr::kNtfsTagMountPoint, u"\\??\\D:\\", u"", -1), target));
  EXPECT_EQ(target, u"\\??\\D:\\");  // no print name: the substitute name
  // Another tag, names past the data, a data length past the value, a cut header.
  EXPECT_FALSE(zr::ParseNtfsReparseLink(reparse(0x80000013, u"x", u"x", -1), target));
  Bytes past = reparse(zr::kNtfsTagSymlink, u"ab", u"ab", 0);
  // The table starts at byte 8, so 12 is the offset of the print name and 8 that of the substitute
  // name. Both are moved out of range: with one left readable, the parser could still take its
  // target from that.
  zr::put_le16(past.data() + 12, 200);
  zr::put_le16(past.data() + 8, 200);
  EXPECT_FALSE(zr::ParseNtfsReparseLink(past, target));
  Bytes longer = reparse(zr::kNtfsTagMountPoint, u"ab", u"ab", -1);
  zr::put_le16(longer.data() + 4, 0xFFFF);
  // Cuts the 28-byte value in the middle of the first name, so the claimed length and the names
  // both exceed what is there.
  longer.resize(18);
  EXPECT_FALSE(zr::ParseNtfsReparseLink(longer, target));
  EXPECT_FALSE(zr::ParseNtfsReparseLink(Bytes(10), target));

  // An Interix link is an ordinary file whose data begins with "IntxLNK" and the byte 1. The
  // target follows in UTF-16, low byte first.
  Bytes interix = {'I', 'n', 't', 'x', 'L', 'N', 'K', 1, 'a', 0, '/', 0, 'b', 0};
  EXPECT_TRUE(zr::ParseInterixLink(interix, target));
  EXPECT_EQ(target, u"a/b");
  interix.push_back('c');  // half a unit
  EXPECT_FALSE(zr::ParseInterixLink(interix, target));
  // The header with no target behind it is refused, and below so is another value in the eighth
  // byte, even though a target follows.
  EXPECT_FALSE(zr::ParseInterixLink(Bytes{'I', 'n', 't', 'x', 'L', 'N', 'K', 1}, target));
  EXPECT_FALSE(zr::ParseInterixLink(Bytes{'I', 'n', 't', 'x', 'L', 'N', 'K', 2, 'a', 0}, target));
}

}  // namespace
