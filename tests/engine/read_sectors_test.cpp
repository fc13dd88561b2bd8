#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "engine/copy_report.h"
#include "engine/disk_controller.h"
#include "engine/message_sink.h"
#include "engine/metadata_cache.h"
#include "engine/partition.h"
#include "platform/sector_device.h"
#include "platform/win32_error.h"

namespace {

constexpr uint32_t kSector = 512;

struct LineSink : MessageSink {
  void LogLine(const ProcessLogEntry& entry) override { lines.push_back(entry.processName); }
  std::vector<std::string> lines;
};

struct Harness {
  explicit Harness(uint64_t sectors = 16) {
    content.resize(sectors * kSector);
    // Bytes run from 1 to 251, so zero cannot come from the disk. As 512 % 251 is 10, sector 0
    // starts with 1 and sector 1 with 11, which exposes data delivered to the wrong place; the
    // pattern repeats after 251 sectors.
    for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<uint8_t>(1 + i % 251);
    auto faulty = std::make_unique<zr::FaultInjectingDevice>(std::make_unique<zr::MemoryDevice>(content));
    device = faulty.get();
    disk.AttachDevice(std::move(faulty), u"test", kSector);
    // onWait lets a test act in the middle of a request, at the moment the controller pauses.
    disk.sleep = [this](std::chrono::milliseconds wait) {
      waits.push_back(wait.count());
      if (onWait) onWait();
    };
    disk.Running = 1;
    disk.sink = &sink;
  }
  std::vector<std::string> Lines() const { return sink.lines; }
  // index counts sectors in the buffer, sector counts them on the disk: after a read from sector
  // 4, disk sector 6 is index 2. Both must lie inside their vectors.
  bool SectorMatches(const std::vector<uint8_t>& buffer, uint64_t index, uint64_t sector) const {
    return std::equal(buffer.begin() + index * kSector, buffer.begin() + (index + 1) * kSector,
                      content.begin() + sector * kSector);
  }

  std::vector<uint8_t> content;
  // Declared before disk so that it is destroyed after it, since disk holds a pointer to it.
  LineSink sink;
  zr::FaultInjectingDevice* device = nullptr;
  CDiskController disk;
  std::vector<long> waits;
  std::function<void()> onWait;
};

TEST(ReadSectors, HealthyReadIsOneRequest) {
  Harness h;
  std::vector<uint8_t> buffer(8 * kSector);
  EXPECT_EQ(h.disk.ReadSectors(buffer.data(), buffer.size(), 2), 0u);
  EXPECT_EQ(h.device->ReadCount(), 1u);
  for (uint64_t i = 0; i < 8; ++i) EXPECT_TRUE(h.SectorMatches(buffer, i, 2 + i));
}

TEST(ReadSectors, ReadPastEndSucceedsAndLeavesTheTail) {
  Harness h(4);
  // The disk ends at sector 3 and the request wants 2 to 5, so the 0xEE fill shows that the last
  // two were not written. The result alone does not tell a caller of the short read.
  std::vector<uint8_t> buffer(4 * kSector, 0xEE);
  EXPECT_EQ(h.disk.ReadSectors(buffer.data(), buffer.size(), 2), 0u);
  EXPECT_TRUE(h.SectorMatches(buffer, 0, 2));
  EXPECT_TRUE(h.SectorMatches(buffer, 1, 3));
  EXPECT_TRUE(std::all_of(buffer.begin() + 2 * kSector, buffer.end(), [](uint8_t b) { return b == 0xEE; }));
}

// The read-around: which sectors fail with which code, and what the request
// returns, which sectors arrive, what is counted, logged and waited for.
TEST(ReadSectors, ReadAroundTheDamage) {
  struct Case {
    const char* name;
    std::vector<uint64_t> failing;  // absolute; the request reads sectors 4..11
    uint32_t code;
    uint32_t expectedResult;
    uint64_t lastSectorRead;  // sectors after it stay as the caller left them
    std::vector<std::string> lines;
  } cases[] = {
      {"device error on the third sector", {6}, 1117, 0, 11,
       {"Unreadable sectors @ sector =6 count =1 (Code =1117)"}},
      {"device error on the last sector", {11}, 1117, 0, 11,
       {"Unreadable sectors @ sector =11 count =1 (Code =1117)"}},
      {"adjacent sectors make one line", {7, 8, 9}, 1117, 0, 11,
       {"Unreadable sectors @ sector =7 count =3 (Code =1117)"}},
      {"separate sectors make a line each", {4, 10}, 1117, 0, 11,
       {"Unreadable sectors @ sector =4 count =1 (Code =1117)",
        "Unreadable sectors @ sector =10 count =1 (Code =1117)"}},
      {"any other error ends the request", {6}, zr::win32::kCrc, zr::win32::kCrc, 5, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    for (uint64_t sector : c.failing) h.device->FailSector(sector, c.code);
    // Zero is not in the content, so a sector of zeros was not delivered.
    std::vector<uint8_t> buffer(8 * kSector, 0);
    EXPECT_EQ(h.disk.ReadSectors(buffer.data(), buffer.size(), 4), c.expectedResult);
    // One short wait per request at most, never one per sector.
    EXPECT_EQ(h.waits, c.code == 1117 ? std::vector<long>{100} : std::vector<long>{});
    EXPECT_EQ(h.Lines(), c.lines);
    uint64_t lost = 0;
    for (uint64_t sector = 4; sector < 12; ++sector) {
      const uint64_t index = sector - 4;
      const bool failing = std::count(c.failing.begin(), c.failing.end(), sector) != 0;
      if (failing || sector > c.lastSectorRead)
        EXPECT_TRUE(std::all_of(buffer.begin() + index * kSector, buffer.begin() + (index + 1) * kSector,
                                [](uint8_t b) { return b == 0; }))
            << "sector " << sector;
      else
        EXPECT_TRUE(h.SectorMatches(buffer, index, sector)) << "sector " << sector;
      // Sectors count as lost only where the read went around them. With kCrc the request ends at
      // sector 6: 4 and 5 arrive, 6 to 11 stay zero and the counter stays 0.
      lost += failing && c.code == 1117;
    }
    EXPECT_EQ(h.disk.unreadableSectors.load(), lost);
  }
}

// A sector that fails once reads after the one short wait: nothing is lost
// or logged.
TEST(ReadSectors, TransientErrorIsReadAfterOneWait) {
  Harness h;
  // The count depends on how ReadSectors narrows a failed request; with more failures the retry
  // would fail too, so a change to the splitting needs a new count.
  h.device->FailSectorTimes(6, 1117, 5);  // every read down to the sector alone, not its retry
  std::vector<uint8_t> buffer(8 * kSector, 0);
  EXPECT_EQ(h.disk.ReadSectors(buffer.data(), buffer.size(), 4), 0u);
  EXPECT_EQ(h.waits, std::vector<long>{100});
  for (uint64_t i = 0; i < 8; ++i) EXPECT_TRUE(h.SectorMatches(buffer, i, 4 + i));
  EXPECT_EQ(h.disk.unreadableSectors.load(), 0u);
  EXPECT_TRUE(h.Lines().empty());
}

// A 64 KiB bad range in a 1 MiB request costs a few dozen reads and one
// wait, and exactly its 128 sectors are reported, in one line.
TEST(ReadSectors, BadRangeIsSkippedNotReadSectorBySector) {
  Harness h(2100);
  // Sectors 1000 to 1127 are index 990 to 1117 in the buffer. They straddle the middle of the
  // request, index 1024, yet must come out as one line.
  h.device->FailSectors(1000, 128, 1117);
  std::vector<uint8_t> buffer(2048 * kSector, 0);
  EXPECT_EQ(h.disk.ReadSectors(buffer.data(), buffer.size(), 10), 0u);
  // Reading the range one sector at a time would take 128 reads for it alone.
  EXPECT_LE(h.device->ReadCount(), 80u);
  EXPECT_EQ(h.waits.size(), 1u);
  EXPECT_EQ(h.disk.unreadableSectors.load(), 128u);
  EXPECT_EQ(h.Lines(), std::vector<std::string>{"Unreadable sectors @ sector =1000 count =128 (Code =1117)"});
  for (uint64_t sector = 10; sector < 2058; ++sector) {
    const uint64_t index = sector - 10;
    if (sector >= 1000 && sector < 1128) continue;
    ASSERT_TRUE(h.SectorMatches(buffer, index, sector)) << "sector " << sector;
  }
}

// The source's waits are budgeted: bad sectors in many requests wait
// waitBudget times in all, and the data around them still arrives.
TEST(ReadSectors, WaitsAreBudgetedPerSource) {
  Harness h(256);
  for (uint64_t request = 0; request < 20; ++request) h.device->FailSector(request * 8 + 3, 1117);
  std::vector<uint8_t> buffer(8 * kSector);
  for (uint64_t request = 0; request < 20; ++request) {
    std::fill(buffer.begin(), buffer.end(), 0);
    EXPECT_EQ(h.disk.ReadSectors(buffer.data(), buffer.size(), request * 8), 0u);
    // Sector 7 of the request lies behind the bad one at 3, so reading went on past the damage
    // even with the budget spent.
    EXPECT_TRUE(h.SectorMatches(buffer, 7, request * 8 + 7));
  }
  // Holds only while waitBudget is at most 20; a larger budget needs more requests here.
  EXPECT_EQ(h.waits.size(), h.disk.waitBudget);
  EXPECT_EQ(h.disk.unreadableSectors.load(), 20u);
}

// A drive that stops answering: after giveUpAfterFailedReads failed reads
// in a row the source is given up with one line, and every later request
// fails at once without touching the device.
TEST(ReadSectors, SourceThatStopsAnsweringIsGivenUp) {
  Harness h(4096);
  h.device->FailReadsAfter(3, 1117);
  std::vector<uint8_t> buffer(64 * kSector);
  uint32_t result = 0;
  uint64_t sector = 0;
  for (int request = 0; request < 64 && result != zr::win32::kNotReady; ++request, sector += 64)
    result = h.disk.ReadSectors(buffer.data(), buffer.size(), sector);
  EXPECT_EQ(result, zr::win32::kNotReady);
  EXPECT_TRUE(h.disk.SourceGivenUp());
  // The three good reads plus the failures up to the limit: no read is issued after the source is
  // given up.
  EXPECT_EQ(h.device->ReadCount(), 3u + h.disk.giveUpAfterFailedReads);
  EXPECT_LE(h.waits.size(), 1u);
  size_t givenUp = 0;
  // rfind at position 0 tests for a prefix. The text contains 128, so it must change together with
  // giveUpAfterFailedReads. Other lines may be logged too, hence the count.
  for (const std::string& line : h.Lines()) givenUp += line.rfind("Source does not answer: 128 reads in a row failed", 0) == 0;
  EXPECT_EQ(givenUp, 1u);

  const uint64_t reads = h.device->ReadCount();
  EXPECT_EQ(h.disk.ReadSectors(buffer.data(), buffer.size(), sector), zr::win32::kNotReady);
  EXPECT_EQ(h.device->ReadCount(), reads);
}

TEST(ReadSectors, StopRequestEndsTheReadAround) {
  Harness h;
  for (uint64_t sector = 4; sector < 12; ++sector) h.device->FailSector(sector, 1117);
  // Clears Running during the first pause, as a stop request would while the read is under way.
  h.onWait = [&h] { h.disk.Running = 0; };
  std::vector<uint8_t> buffer(8 * kSector, 0);
  EXPECT_EQ(h.disk.ReadSectors(buffer.data(), buffer.size(), 4), zr::win32::kOperationAborted);
  EXPECT_EQ(h.waits.size(), 1u);
  EXPECT_EQ(h.disk.unreadableSectors.load(), 0u);
}

// --- what a copy is charged with ---

// Each copy's report holds what its own reads lost: not what another
// thread's copy lost while it ran, but what a helper thread read for it with
// its report in scope. A read with no report in scope charges nobody. (The
// source is read by one thread at a time, as a controller is.)
TEST(CopyReport, LossesAreChargedToTheCopyThatRead) {
  Harness h(64);
  h.device->FailSectors(40, 3, zr::win32::kIoDevice);
  CopyReport mine, other;
  std::vector<uint8_t> buffer(8 * kSector);
  {
    CopyReportScope scope(&mine);
    std::thread([&] {
      CopyReportScope theirs(&other);
      EXPECT_EQ(h.disk.ReadSectors(buffer.data(), buffer.size(), 38), 0u);  // 40..42 lost
    }).join();
    EXPECT_EQ(h.disk.ReadSectors(buffer.data(), buffer.size(), 36), 0u);  // 40..42 lost
    std::thread([&] {
      CopyReportScope lent(&mine);
      EXPECT_EQ(h.disk.ReadSectors(buffer.data(), buffer.size(), 40), 0u);  // 40..42 again
    }).join();
    EXPECT_EQ(h.disk.ReadSectors(buffer.data(), buffer.size(), 0), 0u);
  }
  EXPECT_EQ(mine.unreadableBytes.load(), 6u * kSector);
  EXPECT_EQ(other.unreadableBytes.load(), 3u * kSector);
  EXPECT_FALSE(mine.Clean());
  EXPECT_EQ(CurrentCopyReport(), nullptr);
  // Outside any copy the source still counts and logs, but charges no report.
  EXPECT_EQ(h.disk.ReadSectors(buffer.data(), buffer.size(), 36), 0u);
  EXPECT_EQ(mine.unreadableBytes.load(), 6u * kSector);
  EXPECT_EQ(h.disk.unreadableSectors.load(), 12u);
}

// A source given up, a stop, an error that is no sector's: the copy is
// marked, so the file cannot pass for a whole one.
TEST(CopyReport, ReadsThatCannotBeReadThroughMarkTheCopy) {
  Harness given(64);
  given.disk.giveUpAfterFailedReads = 4;
  given.device->FailReadsAfter(0, zr::win32::kIoDevice);
  CopyReport report;
  std::vector<uint8_t> buffer(8 * kSector);
  {
    CopyReportScope scope(&report);
    given.disk.ReadSectors(buffer.data(), buffer.size(), 0);
    EXPECT_TRUE(given.disk.SourceGivenUp());
    EXPECT_EQ(given.disk.ReadSectors(buffer.data(), buffer.size(), 8), zr::win32::kNotReady);
  }
  EXPECT_TRUE(report.sourceGivenUp.load());

  Harness moved(64);
  moved.device->FailPositioningFrom(32, zr::win32::kNegativeSeek);
  CopyReport failed;
  {
    CopyReportScope scope(&failed);
    EXPECT_NE(moved.disk.ReadSectors(buffer.data(), buffer.size(), 40), 0u);
  }
  EXPECT_TRUE(failed.readFailed.load());
  EXPECT_EQ(failed.unreadableBytes.load(), 0u);
}

// A metadata area read ahead for one request holds an unreadable sector
// that belongs to another: the copy that read the area is not charged with
// it and gets its own bytes; the copy whose request lies there is charged,
// even though the area was read by someone else.
TEST(CopyReport, UnreadableSectorsOfReadAheadAreChargedToTheRequestTheyBelongTo) {
  Harness h(256);
  h.device->FailSector(70, zr::win32::kIoDevice);
  CPartition volume(&h.disk, 0, kSector, 256);
  MetadataCache cache(volume, 64 * kSector);  // sectors 64..127 are one area
  std::vector<uint8_t> mine(kSector), theirs(kSector);
  CopyReport first, second;
  {
    CopyReportScope scope(&first);
    ASSERT_TRUE(cache.Read(mine.data(), kSector, 100 * kSector));  // reads the whole area
  }
  {
    CopyReportScope scope(&second);
    cache.Read(theirs.data(), kSector, 70 * kSector);
  }
  EXPECT_TRUE(h.SectorMatches(mine, 0, 100));
  EXPECT_TRUE(first.Clean());
  EXPECT_EQ(second.unreadableBytes.load(), kSector);
  EXPECT_TRUE(std::all_of(theirs.begin(), theirs.end(), [](uint8_t b) { return b == 0; }));
}

TEST(ReadDevice, StatusRecordTexts) {
  Harness h;
  h.device->FailSector(5, 1117);
  std::vector<uint8_t> buffer(2 * kSector);
  EXPECT_EQ(h.disk.ReadDevice(buffer.data(), buffer.size(), 4), 1117u);
  EXPECT_EQ(h.disk.statusRecord.processName, "Drive read error @ sector =4 (Code =1117) size = 1024");
  EXPECT_EQ(h.disk.statusRecord.description,
            "Input/output error");
  EXPECT_EQ(h.disk.statusRecord.icon, kLogError);

  h.device->FailPositioningFrom(100, zr::win32::kNegativeSeek);
  EXPECT_EQ(h.disk.ReadDevice(buffer.data(), kSector, 200), zr::win32::kNegativeSeek);
  EXPECT_EQ(h.disk.statusRecord.processName, "Set file pointer fail @ sector =200 (Code =131)");
  // A sector number whose byte offset overflows 64 bits cannot be positioned.
  EXPECT_EQ(h.disk.ReadDevice(buffer.data(), kSector, UINT64_MAX / 2), zr::win32::kNegativeSeek);
}

TEST(DiskController, ResetClosesTheSource) {
  Harness h;
  EXPECT_TRUE(h.disk.IsOpen());
  EXPECT_EQ(h.disk.diskSizeSectors, 16u);
  // Sector 0 was readable before Reset, so the error below comes from the closed source. h.device
  // is not used from here on.
  EXPECT_EQ(h.disk.Reset(), 1);
  EXPECT_FALSE(h.disk.IsOpen());
  EXPECT_EQ(h.disk.diskSizeSectors, 0u);
  std::vector<uint8_t> buffer(kSector);
  EXPECT_EQ(h.disk.ReadSectors(buffer.data(), kSector, 0), zr::win32::kInvalidHandle);
}

TEST(DiskController, DescriptionRoundTripsUtf8) {
  const std::string path = "/media/Bänder/disk 1 – copy.img";
  EXPECT_EQ(NarrowToUtf8(WidenUtf8(path)), path);
}

}  // namespace
