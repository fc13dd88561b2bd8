#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "engine/disk_controller.h"
#include "platform/sector_device.h"
#include "platform/win32_error.h"

namespace {

constexpr uint32_t kSector = 512;

struct Harness {
  explicit Harness(uint64_t sectors = 16) {
    content.resize(sectors * kSector);
    for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<uint8_t>(1 + i % 251);
    auto faulty = std::make_unique<zr::FaultInjectingDevice>(std::make_unique<zr::MemoryDevice>(content));
    device = faulty.get();
    disk.AttachDevice(std::move(faulty), u"test", kSector);
    disk.sleep = [this](std::chrono::milliseconds wait) {
      waits.push_back(wait.count());
      if (onWait) onWait();
    };
    disk.Running = 1;
  }
  bool SectorMatches(const std::vector<uint8_t>& buffer, uint64_t index, uint64_t sector) const {
    return std::equal(buffer.begin() + index * kSector, buffer.begin() + (index + 1) * kSector,
                      content.begin() + sector * kSector);
  }

  std::vector<uint8_t> content;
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
  std::vector<uint8_t> buffer(4 * kSector, 0xEE);
  EXPECT_EQ(h.disk.ReadSectors(buffer.data(), buffer.size(), 2), 0u);
  EXPECT_TRUE(h.SectorMatches(buffer, 0, 2));
  EXPECT_TRUE(h.SectorMatches(buffer, 1, 3));
  EXPECT_TRUE(std::all_of(buffer.begin() + 2 * kSector, buffer.end(), [](uint8_t b) { return b == 0xEE; }));
}

// The per-sector fallback: which sector fails with which code, and what the
// request returns, which sectors arrive and how long it waited.
TEST(ReadSectors, PerSectorFallback) {
  struct Case {
    const char* name;
    uint64_t failingSector;  // absolute; the request reads sectors 4..11
    uint32_t code;
    uint32_t expectedResult;
    int expectedWaits;
    uint64_t lastSectorRead;  // sectors after it stay as the caller left them
  } cases[] = {
      {"device error on the third sector is skipped", 6, 1117, 0, 1, 11},
      {"device error on the last sector is returned", 11, 1117, 1117, 1, 11},
      {"any other error ends the fallback", 6, zr::win32::kCrc, zr::win32::kCrc, 0, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    h.device->FailSector(c.failingSector, c.code);
    std::vector<uint8_t> buffer(8 * kSector, 0);
    EXPECT_EQ(h.disk.ReadSectors(buffer.data(), buffer.size(), 4), c.expectedResult);
    EXPECT_EQ(static_cast<int>(h.waits.size()), c.expectedWaits);
    for (long wait : h.waits) EXPECT_EQ(wait, 1000);
    for (uint64_t sector = 4; sector < 12; ++sector) {
      const uint64_t index = sector - 4;
      if (sector == c.failingSector || sector > c.lastSectorRead)
        EXPECT_TRUE(std::all_of(buffer.begin() + index * kSector, buffer.begin() + (index + 1) * kSector,
                                [](uint8_t b) { return b == 0; }))
            << "sector " << sector;
      else
        EXPECT_TRUE(h.SectorMatches(buffer, index, sector)) << "sector " << sector;
    }
  }
}

TEST(ReadSectors, StopRequestEndsTheFallbackAtTheNextSector) {
  Harness h;
  for (uint64_t sector = 4; sector < 12; ++sector) h.device->FailSector(sector, 1117);
  h.onWait = [&h] { h.disk.Running = 0; };
  std::vector<uint8_t> buffer(8 * kSector, 0);
  EXPECT_EQ(h.disk.ReadSectors(buffer.data(), buffer.size(), 4), 0u);
  EXPECT_EQ(h.waits.size(), 1u);
  EXPECT_EQ(h.device->ReadCount(), 2u);  // the bulk read and one sector
}

TEST(ReadDevice, StatusRecordTexts) {
  Harness h;
  h.device->FailSector(5, 1117);
  std::vector<uint8_t> buffer(2 * kSector);
  EXPECT_EQ(h.disk.ReadDevice(buffer.data(), buffer.size(), 4), 1117u);
  EXPECT_EQ(h.disk.statusRecord.processName, "Drive read error @ sector =4 (Code =1117) size = 1024");
  EXPECT_EQ(h.disk.statusRecord.description,
            "The request could not be performed because of an I/O device error.");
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
