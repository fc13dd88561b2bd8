// Scan information files: a tree saved and loaded back without the disk, a
// volume list with its current volume, and hostile files refused cleanly.
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "engine/byte_order.h"
#include "engine/disk_controller.h"
#include "engine/message_sink.h"
#include "engine/node_store.h"
#include "engine/partition.h"
#include "engine/save_worker.h"
#include "engine/scan_information.h"
#include "engine/volume_names.h"
#include "readers/xfs/xfs_controller.h"
#include "tests/engine/scanned_volume.h"
#include "tests/test_disk.h"

namespace fs = std::filesystem;

namespace {

// Saves scan information with SaveScanInformation, loads it back with LoadScanInformation and
// compares records, volumes and log texts. The fixture gives each test a temporary folder, with
// one subfolder for the scanned store and one for the loaded store, and a single log sink that
// gathers lines until the test ends. The damage tests take the bytes of a valid file, change a
// field at a computed offset, write the result and load it into a fresh controller. Those offsets
// follow the file layout, so a change of layout has to be carried into them.
class LogSink : public MessageSink {
 public:
  void LogLine(const ProcessLogEntry& entry) override { lines.push_back(entry); }
  // Matches the whole text and searches every line since the test began, so a line left by an
  // earlier load also counts. Loops that expect the same text again use Last() instead.
  bool Logged(const std::string& first) const {
    for (const auto& line : lines)
      if (line.processName == first) return true;
    return false;
  }
  // Gives an empty string before the first line, because back() on an empty vector is undefined.
  std::string Last() const { return lines.empty() ? "" : lines.back().processName; }
  std::vector<ProcessLogEntry> lines;
};

// A file that cannot be opened gives an empty vector, so callers check the size before they index
// into it.
std::vector<uint8_t> ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteBytes(const fs::path& path, const std::vector<uint8_t>& bytes) {
  // The loops reuse one path for each case. Truncating keeps the tail of a longer earlier case out
  // of a shorter one.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

class ScanInformationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    work_ = zr::test::MakeTempFolder("zr-scaninfo-test");
    // MakeTempFolder returns an empty path when it fails. Going on would create "scan" and
    // "loaded" in the current directory.
    ASSERT_FALSE(work_.empty());
    // The store files have fixed names, and the scanned store is still in use while the loaded one
    // is written, so each needs its own folder.
    fs::create_directories(work_ / "scan");
    fs::create_directories(work_ / "loaded");
  }
  void TearDown() override { fs::remove_all(work_); }

  // A controller to load into, with its own store folder.
  std::unique_ptr<CDiskController> Fresh() {
    auto disk = std::make_unique<CDiskController>();
    // The controller holds the address of the fixture's sink and so must not outlive the test.
    disk->sink = &sink_;
    disk->storeFolder = (work_ / "loaded").string();
    return disk;
  }

  // Three XFS volumes behind an MBR, the second one current.
  void SaveThreeVolumes(const fs::path& file) {
    zr::test::Image image(8192);
    image.PartitionEntry(0, 0, 0x83, 64, 1000);
    image.PartitionEntry(0, 1, 0x83, 2048, 1000);
    image.PartitionEntry(0, 2, 0x83, 4096, 1000);
    image.XfsSuperblock(64, 100);
    image.XfsSuperblock(2048, 100);
    // Two groups here, unlike the first two volumes, so a loader that repeats one volume's fields
    // for the next is noticed.
    image.XfsSuperblock(4096, 100, 4096, 2);
    auto disk = zr::test::Attach(image);
    disk->sink = &sink_;
    disk->Running = 1;
    disk->ReadPartitionTable(0);
    // A fatal assertion leaves just this helper, not the test that called it. That is why callers
    // wrap the call in ASSERT_NO_FATAL_FAILURE.
    ASSERT_EQ(disk->PartitionCount(), 3u);
    // Pointer and index are separate fields and must name the same volume. Index 1 rather than 0
    // exposes a loader that falls back to the first volume.
    disk->current = disk->PartitionAt(1);
    disk->currentIndex = 1;
    ASSERT_TRUE(SaveScanInformation(*disk, file.string(), false));
  }

  fs::path work_;
  LogSink sink_;
};

// Tree information saved and loaded gives the same records, names and child
// order, and the loaded controller never touched a disk.
TEST_F(ScanInformationTest, TreeRoundTripWithoutTheDisk) {
  CDiskController scanned;
  ASSERT_NO_FATAL_FAILURE(
      zr::test::ScanWholeImage(scanned, ZR_FIXTURE_DIR "/xfs-v5.img", (work_ / "scan").string()));
  // Set after the scan, so the sink holds the lines of saving and loading but none from the scan.
  scanned.sink = &sink_;
  const fs::path file = work_ / "tree.hmt";
  ASSERT_TRUE(SaveScanInformation(scanned, file.string(), true));
  EXPECT_TRUE(sink_.Logged("Saving Scan Info File : tree.hmt"));
  EXPECT_TRUE(sink_.Logged("Partition scan information saved successfully."));
  const std::vector<uint8_t> bytes = ReadBytes(file);
  ASSERT_GE(bytes.size(), 4u);
  // The format mark is the first four bytes, little-endian: 257 is stored as 01 01 00 00.
  EXPECT_EQ(zr::le32(bytes.data()), 257u);

  auto old = Fresh();
  auto loaded = LoadScanInformation(*old, file.string(), true, /*openSource=*/false);
  ASSERT_TRUE(loaded);
  EXPECT_TRUE(sink_.Logged("Partition scan information opened successfully."));
  EXPECT_FALSE(loaded->IsOpen());
  EXPECT_EQ(loaded->Totals().files, scanned.Totals().files);
  EXPECT_EQ(loaded->Totals().folders, scanned.Totals().folders);
  EXPECT_EQ(loaded->Totals().bytes, scanned.Totals().bytes);
  ASSERT_TRUE(loaded->current);
  auto* volume = static_cast<CXfsController*>(loaded->current);
  auto* original = static_cast<CXfsController*>(scanned.current);
  EXPECT_EQ(volume->rootInode, original->rootInode);
  EXPECT_EQ(volume->blockSize, original->blockSize);
  EXPECT_EQ(volume->volumeStart, original->volumeStart);
  EXPECT_EQ(volume->size, original->size);

  CNodeStore& a = *scanned.store;
  CNodeStore& b = *loaded->store;
  a.Flush();
  ASSERT_EQ(b.RecordCount(), a.RecordCount());
  // Two empty stores would pass the count comparison and skip the loop, so a minimum is required
  // as well.
  ASSERT_GT(a.RecordCount(), 5000u);
  std::vector<uint64_t> childrenA, childrenB;
  for (uint64_t i = 0; i < a.RecordCount(); ++i) {
    NodeRecord ra, rb;
    ASSERT_TRUE(a.ReadRecord(i, ra));
    ASSERT_TRUE(b.ReadRecord(i, rb));
    // Compares the raw bytes of the struct, so a field added to NodeRecord but not carried through
    // the file fails here.
    ASSERT_EQ(std::memcmp(&ra, &rb, sizeof ra), 0) << i;
    auto na = a.GetfileInfo(i);
    auto nb = b.GetfileInfo(i);
    ASSERT_TRUE(na && nb);
    ASSERT_EQ(na->name, nb->name) << i;
    // Record 0 is read whether or not it is flagged as a folder. Comparing whole vectors catches a
    // changed order as well as a missing child.
    if (na->IsFolder() || i == 0) {
      childrenA.clear();
      childrenB.clear();
      a.ReadChildIndices(na->firstChildBlock, childrenA);
      b.ReadChildIndices(nb->firstChildBlock, childrenB);
      ASSERT_EQ(childrenA, childrenB) << i;
    }
  }
}

// Three volumes, the second current: all three come back in order and the
// second is the current one again.
TEST_F(ScanInformationTest, PartitionInformationKeepsListAndCurrentVolume) {
  const fs::path file = work_ / "disk.hmd";
  ASSERT_NO_FATAL_FAILURE(SaveThreeVolumes(file));
  EXPECT_TRUE(sink_.Logged("Disk scan information saved successfully."));

  auto old = Fresh();
  auto loaded = LoadScanInformation(*old, file.string(), false, false);
  ASSERT_TRUE(loaded);
  EXPECT_TRUE(sink_.Logged("Disk scan information opened successfully."));
  ASSERT_EQ(loaded->PartitionCount(), 3u);
  EXPECT_EQ(loaded->currentIndex, 1);
  // The current volume has to be the list's own element, not a second object with equal fields.
  EXPECT_EQ(loaded->current, loaded->PartitionAt(1));
  const uint64_t starts[] = {64, 2048, 4096};
  for (size_t i = 0; i < 3; ++i) {
    CPartition* p = loaded->PartitionAt(i);
    EXPECT_EQ(p->VolumeKind, 64u);
    EXPECT_EQ(p->volumeStart, starts[i]);
    EXPECT_EQ(p->foundLocation, starts[i]);
    // Each volume must point to the controller that was returned, not to the one passed in.
    EXPECT_EQ(p->Controller(), loaded.get());
    EXPECT_EQ(static_cast<CXfsController*>(p)->blockSize, 4096u);
  }
  EXPECT_EQ(static_cast<CXfsController*>(loaded->PartitionAt(2))->groupCount, 2u);
  EXPECT_EQ(loaded->deviceDescription, u"memory");
  EXPECT_EQ(loaded->bytesPerSector, 512);
  EXPECT_EQ(loaded->diskSizeSectors, 8192u);
  // The partition form carries no tree, so no store may be created.
  EXPECT_FALSE(loaded->store);
}

// Damaged or foreign files: the designed text, the controller left reset,
// no crash and no allocation driven by a length in the file.
TEST_F(ScanInformationTest, HostileFilesAreRefused) {
  const fs::path good = work_ / "good.hmd";
  ASSERT_NO_FATAL_FAILURE(SaveThreeVolumes(good));
  const std::vector<uint8_t> valid = ReadBytes(good);
  // The description length sits at 29, after 4 + 8 + 4 + 4 + 8 bytes and the one-byte current
  // index at 28. It counts bytes, not UTF-16 units: "memory" gives 12.
  const size_t descriptionLength = zr::le32(valid.data() + 29);
  // After the description come the 2-byte sector size and the 8-byte sector count. With 12
  // description bytes the first record starts at 33 + 12 + 10 = 55.
  const size_t firstRecord = 33 + descriptionLength + 2 + 8;
  // Skips the common part of a volume record: kind, sectors per cluster, two 4-byte values and
  // four 8-byte values, 45 bytes together. For a record at 55 the flag is at 100.
  const size_t moreFlag = firstRecord + 4 + 1 + 4 + 4 + 8 + 8 + 8 + 8;

  // A wrong or absent format mark gives its own text, while damage behind a good mark gives
  // "Unknown error". The description cases differ on purpose: 512 bytes is a length refused as
  // such, whereas 500 is tried against a file cut to 60 bytes.
  struct Case {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> damage;
    const char* text;
  } cases[] = {
      {"format mark", [](auto& b) { b[0] = 2; }, "Not a valid Disk scan information"},
      {"empty file", [](auto& b) { b.clear(); }, "Not a valid Disk scan information"},
      {"description of 256 units", [](auto& b) { zr::put_le32(b.data() + 29, 512); }, "Unknown error"},
      {"odd description length", [](auto& b) { zr::put_le32(b.data() + 29, 3); }, "Unknown error"},
      {"description beyond the end", [](auto& b) { zr::put_le32(b.data() + 29, 500); b.resize(60); },
       "Unknown error"},
      {"unknown kind", [&](auto& b) { zr::put_le32(b.data() + firstRecord, 3); }, "Unknown error"},
      {"sector size 0", [&](auto& b) { zr::put_le16(b.data() + 33 + descriptionLength, 0); }, "Unknown error"},
      {"volume sector size 3", [&](auto& b) { zr::put_le32(b.data() + firstRecord + 5, 3); }, "Unknown error"},
      {"more-follow flag 7", [&](auto& b) { zr::put_le32(b.data() + moreFlag, 7); }, "Unknown error"},
      {"current index past the list", [](auto& b) { b[28] = 9; }, "Unknown error"},
      {"cut in the second record", [&](auto& b) { b.resize(firstRecord + 80); }, "Unknown error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from the valid bytes, so damages do not add up.
    std::vector<uint8_t> bytes = valid;
    c.damage(bytes);
    const fs::path file = work_ / "bad.hmd";
    WriteBytes(file, bytes);
    auto old = Fresh();
    // The controller gets a device and a volume first. Otherwise the checks for a closed device
    // and an empty list would pass without any reset.
    old->AttachDevice(std::make_unique<zr::MemoryDevice>(std::vector<uint8_t>(4096)), u"memory", 512);
    old->AddPartition(CDiskController::CreatePartition(64));
    EXPECT_FALSE(LoadScanInformation(*old, file.string(), false, false));
    // Most cases expect the same text, so Logged() could be satisfied by the case before. The last
    // line has to come from this load.
    EXPECT_EQ(sink_.Last(), c.text);
    EXPECT_EQ(sink_.lines.back().description, file.string());
    EXPECT_EQ(sink_.lines.back().icon, kLogError);
    EXPECT_FALSE(old->IsOpen());
    EXPECT_EQ(old->PartitionCount(), 0u);
  }

  auto old = Fresh();
  EXPECT_FALSE(LoadScanInformation(*old, (work_ / "missing.hmd").string(), false, false));
  // 2 is ENOENT, the system's code for a file that does not exist.
  EXPECT_EQ(sink_.Last(), "Failed to open Disk scan information. Errorcode =2");
}

// Damages the markers and lengths around the store's data, and checks that a refused load leaves
// no store behind and that a false length never sizes a file.
TEST_F(ScanInformationTest, HostileTreeBlocksAreRefused) {
  CDiskController scanned;
  ASSERT_NO_FATAL_FAILURE(
      zr::test::ScanWholeImage(scanned, ZR_FIXTURE_DIR "/xfs-v4.img", (work_ / "scan").string()));
  const fs::path good = work_ / "good.hmt";
  ASSERT_TRUE(SaveScanInformation(scanned, good.string(), true));
  const std::vector<uint8_t> valid = ReadBytes(good);
  // The store block: marker, u64 length of the entries file, its bytes ...
  const size_t entriesLength = static_cast<size_t>(scanned.store->RecordCount() * 60);
  // The file's size stands for "not found" and is ruled out by the assertion after the search. The
  // marker value alone could turn up in other data, so the length behind it must match too.
  size_t marker = valid.size();
  for (size_t at = 0; at + 12 <= valid.size(); ++at)
    if (zr::le32(valid.data() + at) == 0x01010101 && zr::le64(valid.data() + at + 4) == entriesLength) {
      marker = at;
      break;
    }
  ASSERT_LT(marker, valid.size());
  // The store block ends with its final marker; the times extension record
  // (tag, u64 length, 24 bytes a record, marker) follows it to the end.
  const size_t storeEnd = valid.size() - 16 - static_cast<size_t>(scanned.store->RecordCount() * 24);
  // These two checks prove the computed offset before anything is damaged. Another block appended
  // to the format would shift it and fail here.
  ASSERT_EQ(zr::le32(valid.data() + storeEnd), scan_info::kTimesTag);
  ASSERT_EQ(zr::le32(valid.data() + storeEnd - 4), scan_info::kStoreMarker);

  struct Case {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> damage;
  } cases[] = {
      {"first marker", [&](auto& b) { b[marker] = 0x02; }},
      {"entries length beyond the end", [&](auto& b) { zr::put_le64(b.data() + marker + 4, uint64_t(1) << 62); }},
      {"entries length one too long", [&](auto& b) { zr::put_le64(b.data() + marker + 4, b.size()); }},
      {"final marker missing", [&](auto& b) { b.resize(storeEnd - 4); }},
      {"final marker wrong", [&](auto& b) { b[storeEnd - 1] = 0; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> bytes = valid;
    c.damage(bytes);
    const fs::path file = work_ / "bad.hmt";
    WriteBytes(file, bytes);
    auto old = Fresh();
    EXPECT_FALSE(LoadScanInformation(*old, file.string(), true, false));
    EXPECT_EQ(sink_.Last(), "Unknown error");
    EXPECT_FALSE(old->store);
    const fs::path entries = work_ / "loaded" / node_store::kEntriesFile;
    // A partly written entries file may remain, but it cannot exceed the input, whatever length
    // the input claims.
    if (fs::exists(entries)) {
      EXPECT_LE(fs::file_size(entries), bytes.size());
    }
  }
}

// Records of a .hmt whose file size the volume cannot hold (2^63, 2^64-1)
// or whose data start lies outside it are cut to the volume with a line
// each before anything is saved; a save of such a file ends, with no more
// than the volume's bytes written.
TEST_F(ScanInformationTest, HostileRecordSizesAreCutToTheVolume) {
  CDiskController scanned;
  ASSERT_NO_FATAL_FAILURE(
      zr::test::ScanWholeImage(scanned, ZR_FIXTURE_DIR "/xfs-v5.img", (work_ / "scan").string()));
  // The volume's size is in sectors, while record sizes are in bytes.
  const uint64_t volumeBytes = scanned.current->size * scanned.current->bytesPerSector;
  const fs::path good = work_ / "good.hmt";
  ASSERT_TRUE(SaveScanInformation(scanned, good.string(), true));
  const std::vector<uint8_t> valid = ReadBytes(good);
  const size_t entriesLength = static_cast<size_t>(scanned.store->RecordCount() * 60);
  size_t entries = valid.size();
  for (size_t at = 0; at + 12 <= valid.size(); ++at)
    if (zr::le32(valid.data() + at) == 0x01010101 && zr::le64(valid.data() + at + 4) == entriesLength) {
      // Steps over the marker (4) and the length (8) to the first record's bytes.
      entries = at + 12;
      break;
    }
  ASSERT_LT(entries, valid.size());
  uint64_t file = 0;  // the first file record
  // Zero means "none found yet", which is unambiguous because the search starts at record 3. Empty
  // files are passed over.
  for (uint64_t i = 3; i < scanned.store->RecordCount() && !file; ++i) {
    NodeRecord record;
    if (scanned.store->ReadRecord(i, record) && !(record.flags & NodeFlags::kFolder) && record.size > 0) file = i;
  }
  ASSERT_NE(file, 0u);

  // The third case sets the size to 1, which fits the volume, so that its line can only come from
  // the start sector.
  struct Case {
    uint64_t size;
    uint64_t start;  // 0: as saved
    std::string line;
  } cases[] = {
      {uint64_t(1) << 63, 0,
       "file size 9223372036854775808 is beyond the volume's " + std::to_string(volumeBytes) +
           " bytes: cut to that size"},
      {UINT64_MAX, 0,
       "file size 18446744073709551615 is beyond the volume's " + std::to_string(volumeBytes) +
           " bytes: cut to that size"},
      {1, UINT64_MAX, "data start sector 18446744073709551615 is outside the volume: taken as unknown"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    std::vector<uint8_t> bytes = valid;
    // Records are 60 bytes each, with the size at offset 0 and the data start at 8. For record 10
    // these lie at entries + 600 and entries + 608.
    zr::put_le64(bytes.data() + entries + file * 60, c.size);
    if (c.start) zr::put_le64(bytes.data() + entries + file * 60 + 8, c.start);
    const fs::path hostile = work_ / "hostile.hmt";
    WriteBytes(hostile, bytes);
    auto old = Fresh();
    // The source is opened this time because the save further down reads the volume's data.
    auto loaded = LoadScanInformation(*old, hostile.string(), true, /*openSource=*/true);
    ASSERT_TRUE(loaded);
    EXPECT_TRUE(sink_.Logged("Tree information record " + std::to_string(file) + ": " + c.line));
    NodeRecord record;
    ASSERT_TRUE(loaded->store->ReadRecord(file, record));
    EXPECT_EQ(record.size, std::min(c.size, volumeBytes));
    // A refused start is stored as 0. One that was not changed must come through as saved, even
    // though the size was cut.
    EXPECT_EQ(record.dataStartSector, c.start ? 0 : zr::le64(valid.data() + entries + file * 60 + 8));
    if (c.size == UINT64_MAX) {
      ASSERT_TRUE(loaded->current->Mount());
      fs::create_directories(work_ / "out");
      SaveCounters counters;
      EXPECT_EQ(SaveWorker(*loaded, (work_ / "out").string(), {file}, &counters), 1);
      // Adds up whatever files the save made, so the check does not depend on their names or
      // folders.
      uint64_t written = 0;
      for (auto& entry : fs::recursive_directory_iterator(work_ / "out"))
        if (entry.is_regular_file()) written += entry.file_size();
      EXPECT_EQ(written, volumeBytes);
      fs::remove_all(work_ / "out");
    }
  }
}

// Tree information of a volume other than XFS: a raw volume (its record is
// only the common part) with an empty store block.
TEST_F(ScanInformationTest, TreeOfAnotherKindIsNotSupported) {
  std::vector<uint8_t> b;
  // Appends the low byte first, as the format expects: put(257, 4) gives 01 01 00 00.
  auto put = [&](uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) b.push_back(static_cast<uint8_t>(value >> (8 * i)));
  };
  put(257, 4);
  put(0, 8), put(0, 4), put(0, 4), put(1 << 20, 8), put(0, 1);
  put(2, 4), put('x', 2);                           // description "x"
  put(512, 2), put(2048, 8);                        // bytes per sector, sectors
  put(512, 4), put(8, 1), put(512, 4), put(4096, 4);  // raw, 8 sectors per cluster
  // The 4-byte zero near the end is the more-follow flag: no second volume comes after this one.
  put(0, 8), put(0, 8), put(2048, 8), put(0, 8), put(0, 4), put(0, 1);
  // Three empty parts of marker and zero length, then the final marker: 3 * 12 + 4 = 40 bytes, the
  // amount cut off below for the partition form.
  for (int i = 0; i < 3; ++i) put(0x01010101, 4), put(0, 8);
  put(0x01010101, 4);
  const fs::path file = work_ / "raw.hmt";
  WriteBytes(file, b);

  auto old = Fresh();
  // A raw volume lists its carved files; with only XFS named, as in the
  // first edition, its tree is of another kind.
  zr::SetNameEveryReadableKind(false);
  EXPECT_FALSE(LoadScanInformation(*old, file.string(), true, false));
  // The setting belongs to no controller, so it is put back before anything else runs. The
  // expectation above is not fatal, so this line is reached even if it fails.
  zr::SetNameEveryReadableKind(true);
  EXPECT_EQ(sink_.Last(), "FileSystem not supported");
  // The same bytes are fine as partition information up to the store block.
  b.resize(b.size() - 40);
  WriteBytes(file, b);
  // Uses the controller that has just refused a file, which must still be able to load a good one.
  auto loaded = LoadScanInformation(*old, file.string(), false, false);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->current->VolumeKind, 512u);
  EXPECT_EQ(loaded->deviceDescription, u"x");
}

// The extension is added unless the path already ends in the right one. The comparison is
// case-sensitive, and the other form's extension is kept, not replaced.
TEST(ScanInformationNames, ExtensionsAndProposedNames) {
  EXPECT_EQ(ScanInformationPath("/tmp/disk", false), "/tmp/disk.hmd");
  EXPECT_EQ(ScanInformationPath("/tmp/disk.hmd", false), "/tmp/disk.hmd");
  EXPECT_EQ(ScanInformationPath("/tmp/disk.HMD", false), "/tmp/disk.HMD.hmd");
  EXPECT_EQ(ScanInformationPath("/tmp/tree", true), "/tmp/tree.hmt");
  EXPECT_EQ(ScanInformationPath("/tmp/tree.hmd", true), "/tmp/tree.hmd.hmt");
  std::tm date{};
  // tm_year counts from 1900 and tm_mon from 0. The weekday is filled in by hand, as nothing here
  // derives it from the date.
  date.tm_year = 2026 - 1900;
  date.tm_mon = 8;  // September
  date.tm_mday = 5;
  date.tm_wday = 6;
  // The month is written "Sept", not the three-letter form strftime gives in the C locale. The
  // partition name has a weekday and no extension; the tree name is the reverse.
  EXPECT_EQ(ProposedScanInformationName(false, date), "HM Scan Information # Sat, 05-Sept-2026");
  EXPECT_EQ(ProposedScanInformationName(true, date), "HM Scan Info# 05-Sept-2026.hmt");
}

}  // namespace
