// The lost-volume search: quick and thorough scans on wiped real images, the
// thorough scan's buffering against a sector-by-sector probe, NTFS volumes
// rebuilt from their $MFT records, abort, and the texts around the search.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <vector>

#include "engine/byte_order.h"
#include "engine/disk_controller.h"
#include "engine/message_sink.h"
#include "engine/node_store.h"
#include "engine/partition.h"
#include "engine/partition_search.h"
#include "readers/ntfs/ntfs_controller.h"
#include "readers/ntfs/ntfs_record_candidate.h"
#include "tests/test_disk.h"

namespace {

using zr::test::Image;
using zr::test::kSector;

const std::string kImages = std::string(ZR_FIXTURE_DIR) + "/search/";

// Records what the search reports; optionally stops it at the first find.
struct RecordingSink : MessageSink {
  CDiskController* disk = nullptr;
  bool stopAtFirstFind = false;
  std::vector<uint64_t> found;
  std::vector<uint64_t> positions;
  std::vector<int> ended;
  void SearchPosition(uint64_t sector, int) override { positions.push_back(sector); }
  void PartitionFound(uint64_t sector, int) override {
    found.push_back(sector);
    if (stopAtFirstFind) disk->Running = 0;
  }
  void SearchEnded(int result, int) override { ended.push_back(result); }
};

struct Listed {
  uint32_t kind;
  uint64_t start;
  bool operator==(const Listed&) const = default;
};

std::vector<Listed> List(const CDiskController& disk) {
  std::vector<Listed> out;
  for (CPartition* p = disk.head; p; p = p->Next) out.push_back({p->VolumeKind, p->volumeStart});
  return out;
}

std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  std::vector<uint8_t> bytes(static_cast<size_t>(in.tellg()));
  in.seekg(0);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return bytes;
}

std::unique_ptr<CDiskController> OpenImage(const std::string& name) {
  auto disk = std::make_unique<CDiskController>();
  EXPECT_TRUE(disk->OpenSource(kImages + name)) << name;
  return disk;
}

int Search(CDiskController& disk, bool thorough, uint64_t first, uint64_t last, RecordingSink* sink = nullptr) {
  disk.sink = sink;
  disk.Running = 1;
  return zr::RunPartitionSearch(disk, {first, last, 0, thorough});
}

TEST(QuickScan, FindsPrimaryAt2048AndLogicalBehindCylinderAfterTableWiped) {
  auto disk = OpenImage("wiped_table.img");
  ASSERT_EQ(disk->ReadPartitionTable(0), 0);  // the tables really are gone
  RecordingSink sink;
  ASSERT_EQ(Search(*disk, false, 0, disk->diskSizeSectors - 1, &sink), 1);
  // 32,193 = 16,065 x 2 + 63: found by the second probe of a cylinder.
  EXPECT_EQ(List(*disk), (std::vector<Listed>{{32, 2048}, {2, 32193}}));
  EXPECT_EQ(sink.found, (std::vector<uint64_t>{2048, 32193}));
  EXPECT_EQ(sink.ended, std::vector<int>{1});
  EXPECT_EQ(disk->Running, 0u);
}

TEST(ThoroughScan, FindsXfsSuperblockAtTheEndOfTheRange) {
  // The superblock is at 20,001. `last` is exclusive; ranges shorter than
  // 128 sectors are read one sector at a time.
  struct Case {
    uint64_t first, last;
    bool found;
  } cases[] = {{0, 20051, true}, {0, 20002, true}, {0, 20001, false}, {19990, 20002, true}, {20002, 30000, false}};
  auto disk = OpenImage("xfs_tail.img");
  for (const Case& c : cases) {
    ASSERT_EQ(Search(*disk, true, c.first, c.last), 1);
    const auto expected = c.found ? std::vector<Listed>{{64, 20001}} : std::vector<Listed>{};
    EXPECT_EQ(List(*disk), expected) << c.first << ".." << c.last;
  }
}

// Runs a thorough search of a whole in-memory disk.
std::vector<Listed> Thorough(std::unique_ptr<zr::SectorDevice> device, RecordingSink* sink = nullptr) {
  CDiskController disk;
  disk.AttachDevice(std::move(device), u"memory", kSector);
  Search(disk, true, 0, disk.diskSizeSectors, sink);
  return List(disk);
}

// What ProbeVolume finds when every sector is handed to it on its own.
std::vector<Listed> ProbeEverySector(const std::vector<uint8_t>& bytes, uint32_t sectorSize) {
  CDiskController disk;
  disk.AttachDevice(std::make_unique<zr::MemoryDevice>(bytes, sectorSize), u"memory", sectorSize);
  disk.Running = 1;
  std::vector<Listed> found;
  for (uint64_t s = 0; s < disk.diskSizeSectors; ++s)
    if (CPartition* p = disk.ProbeVolume(std::span<const uint8_t>(bytes.data() + s * sectorSize, sectorSize), s)) {
      found.push_back({p->VolumeKind, p->volumeStart});
      disk.AddPartition(p);
    }
  return found;
}

TEST(ThoroughScan, FindsWhatAProbeOfEverySectorFinds) {
  // Volumes whose tests look past the probed sector placed across request
  // boundaries (4,096 sectors) and in the single-sector tail.
  Image image(30000);
  image.ExtSuperblock(4094, 8192);        // header at 4,096: in the next request
  image.XfsSuperblock(4095, 100, 512);
  image.NtfsBootSector(8000, 300, 4, 8);
  image.UfsSuperblock(8190 + 128, false, 2, 64);  // found from 8,190 (+128) and 8,302 (+16)
  image.XfsSuperblock(29990, 4, 512);     // in the last 128 sectors
  const std::vector<Listed> expected = ProbeEverySector(image.bytes, kSector);
  ASSERT_EQ(expected.size(), 6u);
  EXPECT_EQ(Thorough(std::make_unique<zr::MemoryDevice>(image.bytes)), expected);
}

TEST(ThoroughScan, FindsWhatAProbeOfEverySectorFindsWith4KiBSectors) {
  // The same on a disk of 4,096-byte sectors (8 of the image's 512-byte
  // units each): the ext header then lies inside the volume's first sector.
  Image image(8 * 21000);
  image.ExtSuperblock(8 * 4095, 8192);
  image.XfsSuperblock(8 * 4096, 100, 4096);
  image.XfsSuperblock(8 * 20990, 4, 4096);  // in the last 128 sectors
  const std::vector<Listed> expected = ProbeEverySector(image.bytes, 4096);
  ASSERT_EQ(expected.size(), 3u);
  CDiskController disk;
  disk.AttachDevice(std::make_unique<zr::MemoryDevice>(image.bytes, 4096), u"memory", 4096);
  Search(disk, true, 0, disk.diskSizeSectors);
  EXPECT_EQ(List(disk), expected);
}

TEST(ThoroughScan, UnreadableSectorReadsAsZerosNotAsTheBufferBefore) {
  // Sector 300 holds a superblock; 4,396 sits at the same buffer position in
  // the next request and cannot be read.
  Image image(9000);
  image.XfsSuperblock(300, 100, 512);
  auto device = std::make_unique<zr::FaultInjectingDevice>(std::make_unique<zr::MemoryDevice>(image.bytes));
  device->FailSector(4396, 23);
  EXPECT_EQ(Thorough(std::move(device)), (std::vector<Listed>{{64, 300}}));
}

// The NTFS fixture with some of its system records destroyed, in memory.
// Its $MFT starts at cluster 8 (sector 2,080), $MFTMirr at cluster 5,119
// (sector 22,524); clusters are 4 sectors, records 2.
TEST(ThoroughScan, RebuildsNtfsWithoutBootSectors) {
  const std::vector<uint8_t> original = ReadFile(kImages + "ntfs_no_boot.img");
  ASSERT_FALSE(original.empty());
  struct Case {
    const char* what;
    std::vector<uint64_t> zeroed;  // sectors wiped
    uint8_t flags;
  } cases[] = {
      {"both copies of the $MFT record", {}, 0x02},
      {"$MFTMirr's record in both tables only", {22524}, 0x02},
      {"the $MFT's record and $MFTMirr's next to it", {22524, 22526}, 0x04},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes = original;
    for (uint64_t s : c.zeroed) std::fill_n(bytes.begin() + s * kSector, 2 * kSector, 0);
    CDiskController disk;
    disk.AttachDevice(std::make_unique<zr::MemoryDevice>(bytes), u"memory", kSector);
    RecordingSink sink;
    Search(disk, true, 0, disk.diskSizeSectors, &sink);
    ASSERT_EQ(List(disk), (std::vector<Listed>{{1, 2048}})) << c.what;
    auto* ntfs = dynamic_cast<CNTFS*>(disk.head);
    EXPECT_EQ(ntfs->PartitionFlags, c.flags) << c.what;
    EXPECT_EQ(ntfs->MftCluster, 8u) << c.what;
    EXPECT_EQ(ntfs->MftMirrCluster, 5119u) << c.what;
    EXPECT_EQ(ntfs->MftStartSector, 2080u) << c.what;
    EXPECT_EQ(ntfs->clusterSize, 2048u);
    EXPECT_EQ(ntfs->FileRecordSize, 1024u);
    EXPECT_EQ(ntfs->volumeStart + ntfs->size, 2048u + 2 * 4 * 5119u) << "twice the mirror's offset";
    EXPECT_EQ(sink.found, std::vector<uint64_t>{2048});
  }
}

TEST(ThoroughScan, XfsWithoutItsPrimarySuperblockIsFoundOnceFromItsCopies) {
  // 4 groups of 32,768 sectors at 4,103; the superblock copies at the head
  // of groups 1-3 would each fit on the disk as a volume of their own.
  auto disk = OpenImage("xfs_no_primary.img");
  RecordingSink sink;
  ASSERT_EQ(Search(*disk, true, 0, disk->diskSizeSectors, &sink), 1);
  EXPECT_EQ(List(*disk), (std::vector<Listed>{{64, 4103}}));
  EXPECT_EQ(sink.found, std::vector<uint64_t>{4103});
  // A range starting past the volume's start does not offer it.
  ASSERT_EQ(Search(*disk, true, 4104, disk->diskSizeSectors), 1);
  EXPECT_EQ(List(*disk), std::vector<Listed>{});
  // The intact volume is offered once as well, from its own superblock.
  std::vector<uint8_t> bytes = ReadFile(kImages + "xfs_no_primary.img");
  std::copy_n(bytes.begin() + (4103 + 32768) * kSector, kSector, bytes.begin() + 4103 * kSector);
  EXPECT_EQ(Thorough(std::make_unique<zr::MemoryDevice>(bytes)), (std::vector<Listed>{{64, 4103}}));

  // What was found lists its files.
  ASSERT_EQ(Search(*disk, true, 0, disk->diskSizeSectors), 1);
  std::string folder = ::testing::TempDir() + "/xfs-search-XXXXXX";
  ASSERT_TRUE(mkdtemp(folder.data()));
  disk->current = disk->head;
  disk->storeFolder = folder;
  disk->Running = 1;
  ASSERT_EQ(disk->current->Mount(), 1);
  ASSERT_EQ(disk->ScanCurrentPartition(), 1);
  std::vector<std::u16string> names;
  std::vector<uint64_t> pending;
  disk->store->ReadChildIndices(0, pending);
  std::vector<uint64_t> children;
  for (size_t i = 0; i < pending.size() && i < 100; ++i) {
    std::unique_ptr<CFileNode> node = disk->store->GetfileInfo(pending[i]);
    if (!node) continue;
    names.push_back(node->name);
    children.clear();
    if (node->IsFolder()) disk->store->ReadChildIndices(node->firstChildBlock, children);
    pending.insert(pending.end(), children.begin(), children.end());
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::u16string>{u"Root", u"folder", u"numbers.txt", u"root.txt"}));
  disk->store->CloseStore();
  std::filesystem::remove_all(folder);
}

TEST(ThoroughScan, RecordPairMarksTheVolumeFoundThroughItsBootSector) {
  std::vector<uint8_t> bytes = ReadFile(kImages + "ntfs_no_boot.img");
  ASSERT_FALSE(bytes.empty());
  // Put a boot sector back: the volume is listed once, found both ways.
  Image boot(1);
  boot.NtfsBootSector(0, 40959, 8, 4);
  zr::put_le64(boot.At(0) + 0x38, 5119);
  std::copy_n(boot.bytes.begin(), kSector, bytes.begin() + 2048 * kSector);
  CDiskController disk;
  disk.AttachDevice(std::make_unique<zr::MemoryDevice>(bytes), u"memory", kSector);
  Search(disk, true, 0, disk.diskSizeSectors);
  ASSERT_EQ(List(disk), (std::vector<Listed>{{1, 2048}}));
  EXPECT_EQ(disk.head->PartitionFlags, 0x01 | 0x02);
  EXPECT_EQ(disk.head->size, 40959u) << "the boot sector's size is kept";
}

TEST(NtfsRecordCandidate, DamagedRecordsAreRejectedOrReadSafely) {
  const std::vector<uint8_t> image = ReadFile(kImages + "ntfs_no_boot.img");
  ASSERT_FALSE(image.empty());
  const std::vector<uint8_t> record(image.begin() + 2080 * kSector, image.begin() + 2082 * kSector);
  zr::NtfsRecordCandidate candidate;
  ASSERT_EQ(zr::ParseSystemRecord(record, kSector, candidate), zr::NtfsSystemRecord::Mft);
  EXPECT_EQ(candidate.firstDataCluster, 8u);
  EXPECT_EQ(candidate.clusterSize, 2048u);
  EXPECT_EQ(candidate.sectorsPerRecord, 2);
  // Every byte of the header and the attributes set to hostile values, and
  // every length cut short: parsed within bounds (the sanitizer build checks).
  for (size_t at = 0; at < 0x1A0; ++at)
    for (uint8_t value : {uint8_t{0x00}, uint8_t{0x7F}, uint8_t{0xFF}}) {
      std::vector<uint8_t> damaged = record;
      damaged[at] = value;
      zr::NtfsRecordCandidate out;
      zr::ParseSystemRecord(damaged, kSector, out);
    }
  for (size_t length = 0; length < record.size(); length += 8) {
    zr::NtfsRecordCandidate out;
    EXPECT_EQ(zr::ParseSystemRecord(std::span<const uint8_t>(record.data(), length), kSector, out),
              zr::NtfsSystemRecord::None);
  }
  // A torn write: the second sector's update-sequence number does not match.
  std::vector<uint8_t> torn = record;
  torn[1022] ^= 1;
  EXPECT_EQ(zr::ParseSystemRecord(torn, kSector, candidate), zr::NtfsSystemRecord::None);
}

TEST(Search, StopsAtAnyPointKeepingWhatWasFound) {
  for (bool thorough : {false, true}) {
    auto disk = OpenImage("wiped_table.img");
    RecordingSink sink;
    sink.disk = disk.get();
    sink.stopAtFirstFind = true;
    EXPECT_EQ(Search(*disk, thorough, 0, disk->diskSizeSectors - 1, &sink), 0);
    EXPECT_EQ(List(*disk), (std::vector<Listed>{{32, 2048}})) << thorough;
    EXPECT_EQ(sink.ended, std::vector<int>{0});
    // No sector was probed after the stop.
    EXPECT_LE(sink.positions.back(), 2049u) << thorough;
  }
}

TEST(SearchTexts, EndOfSearch) {
  struct Case {
    bool thorough;
    int result;
    bool empty;
    const char* message;
    const char* log;
    uint8_t icon;
  } cases[] = {
      {false, 1, true, "Quick scan of drives completed.\nNo logical drive(s) found.\nPlease use thorough scan.",
       "Completed Searching partitions", kLogCompleted},
      {false, 1, false, "Quick scan of drives completed.", "Completed Searching partitions", kLogCompleted},
      {true, 1, true, "Thorough scan of drives completed.", "Completed Searching partitions", kLogCompleted},
      {false, 0, true, "Quick scan of drives aborted.", "Aborted searching partitions", kLogError},
      {true, 0, false, "Thorough scan of drives aborted.", "Aborted searching partitions", kLogError},
  };
  for (const Case& c : cases) {
    const zr::SearchEndReport report = zr::SearchEndedReport(c.thorough, c.result, c.empty);
    EXPECT_EQ(report.message, c.message);
    EXPECT_EQ(report.log.processName, c.log);
    EXPECT_EQ(report.log.icon, c.icon);
    EXPECT_EQ(report.log.description, c.result ? "" : "-----------------");
  }
  EXPECT_EQ(zr::SectorsRangeText(0, 131071), "Sectors Range 0 to 131071");
}

TEST(SearchTexts, SectorRangeChecks) {
  struct Case {
    uint64_t start, end;
    const char* error;
    const char* size;
  } cases[] = {
      {1000, 10, "Start sector should be less than total sectors", ""},
      {5, 5, "End sector should be greater than start sector", ""},
      {0, 1001, "End sector should be less than total sectors", ""},
      {0, 2, "", "1024 bytes"},
      {0, 3, "", "1.50 KB"},
      {0, 1000, "", "500.00 KB"},
  };
  for (const Case& c : cases) {
    const zr::SectorRangeCheck check = zr::CheckSectorRange(c.start, c.end, 1000, 512);
    EXPECT_EQ(check.valid, *c.error == 0) << c.start << ".." << c.end;
    EXPECT_EQ(check.error, c.error);
    EXPECT_EQ(check.sizeText, c.size);
  }
  EXPECT_EQ(zr::CheckSectorRange(0, 4194304, 1ull << 40, 512).sizeText, "2.00 GB");
  EXPECT_EQ(zr::CheckSectorRange(0, 4096, 1ull << 40, 512).sizeText, "2.00 MB");
}

TEST(SearchTexts, CylinderRounding) {
  EXPECT_EQ(zr::RoundToCylinder(8032), 0u);
  EXPECT_EQ(zr::RoundToCylinder(8033), 16065u);
  EXPECT_EQ(zr::RoundToCylinder(16065 * 3 + 8032), 16065u * 3);
}

}  // namespace

// Disks partitioned as today's tools do it (1 MiB aligned), their tables
// zeroed; in lost_mbr_copies.img the first structures of five volumes are
// zeroed as well, so those are found only through their copies further in.
const std::string kLost = std::string(ZR_FIXTURE_DIR) + "/lost/";
const std::vector<Listed> kLostMbrTruth = {{64, 2048},   {64, 133120}, {32, 266240},
                                           {4, 595968},  {1, 679936},  {32, 714752}};

std::unique_ptr<CDiskController> OpenLost(const std::string& name) {
  auto disk = std::make_unique<CDiskController>();
  EXPECT_TRUE(disk->OpenSource(kLost + name)) << name;
  return disk;
}

std::vector<uint64_t> StartsThroughCopies(const CDiskController& disk) {
  std::vector<uint64_t> out;
  for (CPartition* p = disk.head; p; p = p->Next)
    if (p->PartitionFlags & partition_flags::kThroughCopy) out.push_back(p->volumeStart);
  return out;
}

TEST(LostVolumes, QuickAndThoroughOfferEachVolumeOnceAtItsStart) {
  struct Case {
    const char* image;
    std::vector<Listed> truth;
    std::vector<uint64_t> throughCopies;
  } cases[] = {
      {"lost_mbr.img", kLostMbrTruth, {}},
      {"lost_mbr_copies.img", kLostMbrTruth, {133120, 266240, 595968, 679936, 714752}},
      {"lost_gpt.img", {{64, 2048}, {32, 133120}}, {}},
  };
  for (const Case& c : cases) {
    auto disk = OpenLost(c.image);
    ASSERT_EQ(disk->ReadPartitionTable(0), 0) << c.image;
    for (bool thorough : {false, true}) {
      RecordingSink sink;
      const uint64_t last = thorough ? disk->diskSizeSectors : disk->diskSizeSectors - 1;
      ASSERT_EQ(Search(*disk, thorough, 0, last, &sink), 1);
      EXPECT_EQ(List(*disk), c.truth) << c.image << (thorough ? " thorough" : " quick");
      EXPECT_EQ(StartsThroughCopies(*disk), c.throughCopies) << c.image << (thorough ? " thorough" : " quick");
      EXPECT_EQ(sink.found.size(), c.truth.size()) << c.image;
    }
  }
}

// The names a normal scan of the volume lists.
std::vector<std::u16string> ScanNames(CDiskController& disk, CPartition* volume, const std::string& folder) {
  disk.current = volume;
  disk.storeFolder = folder;
  disk.Running = 1;
  std::vector<std::u16string> names;
  if (volume->Mount() != 1 || disk.ScanCurrentPartition() != 1) return names;
  std::vector<uint64_t> pending;
  disk.store->ReadChildIndices(0, pending);
  std::vector<uint64_t> children;
  for (size_t i = 0; i < pending.size() && i < 100; ++i) {
    std::unique_ptr<CFileNode> node = disk.store->GetfileInfo(pending[i]);
    if (!node) continue;
    names.push_back(node->name);
    children.clear();
    if (node->IsFolder()) disk.store->ReadChildIndices(node->firstChildBlock, children);
    pending.insert(pending.end(), children.begin(), children.end());
  }
  disk.store->CloseStore();
  return names;
}

TEST(LostVolumes, VolumesFoundThroughCopiesListTheirFiles) {
  auto disk = OpenLost("lost_mbr_copies.img");
  ASSERT_EQ(Search(*disk, true, 0, disk->diskSizeSectors), 1);
  std::string folder = ::testing::TempDir() + "/lost-copies-XXXXXX";
  ASSERT_TRUE(mkdtemp(folder.data()));
  int checked = 0;
  for (CPartition* p = disk->head; p; p = p->Next) {
    if (!(p->PartitionFlags & partition_flags::kThroughCopy)) continue;
    const std::vector<std::u16string> names = ScanNames(*disk, p, folder);
    // The ext volumes and the FAT32 volume hold root.txt; the XFS and NTFS
    // volumes were made empty: their scans list "Root" at least.
    const bool withFile = p->VolumeKind == 32 || p->VolumeKind == 4;
    const std::u16string wanted = withFile ? u"root.txt" : u"Root";
    EXPECT_NE(std::find(names.begin(), names.end(), wanted), names.end()) << "volume at " << p->volumeStart;
    ++checked;
  }
  EXPECT_EQ(checked, 5);
  std::filesystem::remove_all(folder);
}

TEST(LostVolumes, CopiesThatCannotPlaceAVolumeOfferNothing) {
  // The copies of lost_mbr.img moved to where the volume they name would
  // start before the disk, or given a group no volume of theirs has.
  std::ifstream disk(kLost + "lost_mbr.img", std::ios::binary);
  ASSERT_TRUE(disk.good());
  const auto sectorsOf = [&](uint64_t sector, uint64_t count) {
    std::vector<uint8_t> bytes(count * kSector);
    disk.seekg(static_cast<std::streamoff>(sector * kSector));
    disk.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return bytes;
  };
  const std::vector<uint8_t> extCopy = sectorsOf(266240 + 262144, 2);  // group 1 of 4 KiB blocks
  const std::vector<uint8_t> ext1kCopy = sectorsOf(714752 + 16384 + 2, 2);  // group 1 of 1 KiB blocks
  const std::vector<uint8_t> fatCopy = sectorsOf(595968 + 6, 1);
  const std::vector<uint8_t> ntfsCopy = sectorsOf(679936 + 32767, 1);
  struct Case {
    const char* what;
    const std::vector<uint8_t>& bytes;
    uint64_t sector;
    int groupField;  // -1: as copied
  } cases[] = {
      {"ext copy near the disk's start", extCopy, 100, -1},
      {"ext copy of a group the volume does not have", ext1kCopy, 30000, 2},
      {"ext copy of group 65,535", ext1kCopy, 30000, 0xFFFF},
      {"FAT32 backup boot sector at sector 3", fatCopy, 3, -1},
      {"NTFS backup boot sector before its volume's length", ntfsCopy, 20000, -1},
  };
  for (const Case& c : cases) {
    Image image(40000);
    std::copy(c.bytes.begin(), c.bytes.end(), image.At(c.sector));
    if (c.groupField >= 0) zr::put_le16(image.At(c.sector, 0x5A), static_cast<uint16_t>(c.groupField));
    for (bool thorough : {false, true}) {
      CDiskController controller;
      controller.AttachDevice(std::make_unique<zr::MemoryDevice>(image.bytes), u"memory", kSector);
      Search(controller, thorough, 0, thorough ? controller.diskSizeSectors : controller.diskSizeSectors - 1);
      EXPECT_EQ(List(controller), std::vector<Listed>{}) << c.what << (thorough ? " thorough" : " quick");
    }
  }
}

namespace {

// A thorough search examines every sector, so it meets what merely looks
// like a volume's first sectors: none of these may be offered.
TEST(ThoroughScan, OffersNoVolumeForCopiesInsideAVolumeOrBootSectorsFailingTheirOwnChecks) {
  std::ifstream lost(kLost + "lost_mbr.img", std::ios::binary);
  ASSERT_TRUE(lost.good());
  const auto sectorsOf = [&](uint64_t sector, uint64_t count) {
    std::vector<uint8_t> bytes(count * kSector);
    lost.seekg(static_cast<std::streamoff>(sector * kSector));
    lost.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return bytes;
  };
  // The ext2 volume of 1 KiB blocks (40 MiB) and a real FAT16 boot sector.
  const std::vector<uint8_t> ext = sectorsOf(714752, 81920);
  std::ifstream fat16File(std::string(ZR_FIXTURE_DIR) + "/fat16.img", std::ios::binary);
  std::vector<uint8_t> fat16(std::istreambuf_iterator<char>(fat16File), {});
  ASSERT_EQ(fat16.size(), 32768u * kSector);

  constexpr uint64_t kExtAt = 2048, kFatAt = 90112, kSectors = 124000;
  struct Case {
    const char* what;
    std::function<void(Image&)> damage;
    std::vector<Listed> expected;
  } cases[] = {
      {"as made", [](Image&) {}, {{32, kExtAt}, {2, kFatAt}}},
      // What a journal holds: a copy of the block with the primary
      // superblock, written inside the volume.
      {"the ext superblock's block copied inside its volume",
       [&](Image& image) { std::copy(ext.begin(), ext.begin() + 4 * kSector, image.At(kExtAt + 2000)); },
       {{32, kExtAt}, {2, kFatAt}}},
      // Bytes that pass the boot-sector fields a FAT probe reads, but with
      // no sector size, no signature and no FAT behind them.
      {"a FAT16 boot sector without sector size or signature, alone",
       [&](Image& image) {
         uint8_t* s = image.At(1000);
         std::copy(fat16.begin(), fat16.begin() + kSector, s);
         zr::put_le16(s + 11, 0);
         s[510] = s[511] = 0;
       },
       {{32, kExtAt}, {2, kFatAt}}},
      // The same volume whose boot signature is lost but whose FAT is whole
      // is still a volume.
      {"a FAT16 volume whose boot signature is gone",
       [&](Image& image) { image.At(kFatAt)[510] = image.At(kFatAt)[511] = 0; },
       {{32, kExtAt}, {2, kFatAt}}},
  };
  for (const Case& c : cases) {
    Image image(kSectors);
    std::copy(ext.begin(), ext.end(), image.At(kExtAt));
    std::copy(fat16.begin(), fat16.end(), image.At(kFatAt));
    c.damage(image);
    CDiskController controller;
    controller.AttachDevice(std::make_unique<zr::MemoryDevice>(image.bytes), u"memory", kSector);
    Search(controller, true, 0, controller.diskSizeSectors);
    EXPECT_EQ(List(controller), c.expected) << c.what;
  }
}

}  // namespace
