/*
 * Exercises the device layer that sector reads go through: files opened with zr::OpenSectorDevice
 * in both open modes, the translation of errno values into Win32 codes, and the wrapper that makes
 * chosen sectors fail. The file tests write an image from a formula, keep the same bytes in memory
 * and compare what each read returns with that copy. Buffers are filled with 0xCD before a read,
 * so bytes the device has to leave alone can be told from bytes it delivered.
 */
#include "platform/sector_device.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <vector>

#include "platform/win32_error.h"

namespace {

// The path is made from the process id alone, so two images alive at once in one process would
// overwrite each other; keep to one per test.
class TempImage {
 public:
  explicit TempImage(size_t bytes) {
    path_ = std::filesystem::temp_directory_path() / ("zr-device-" + std::to_string(getpid()) + ".img");
    content.resize(bytes);
    // i * 7 alone repeats every 256 bytes and would make all sectors alike. The i / 512 term
    // shifts each sector by one, so byte 0 is 0 and byte 512 is 1, and a read from a neighbouring
    // sector shows up.
    for (size_t i = 0; i < bytes; ++i) content[i] = static_cast<uint8_t>(i * 7 + i / 512);
    // The stream is a temporary: it is flushed and closed at the end of this statement, before a
    // test opens the file.
    std::ofstream(path_, std::ios::binary).write(reinterpret_cast<const char*>(content.data()), bytes);
  }
  ~TempImage() { std::filesystem::remove(path_); }
  std::string Path() const { return path_.string(); }
  std::vector<uint8_t> content;

 private:
  std::filesystem::path path_;
};

// Both open modes must return the same bytes, whatever the alignment of the
// buffer, the offset and the length; a read past the end leaves the tail.
TEST(FileDevice, BufferedAndUnbufferedReadTheSameBytes) {
  TempImage image(3 * 4096 + 1536);  // not a multiple of the direct-I/O alignment
  struct Case {
    uint64_t offset;
    uint32_t length;
  } cases[] = {{0, 512}, {512, 1024}, {4096, 8192}, {100, 700}, {3 * 4096, 4096}, {3 * 4096 + 1024, 2048}};
  for (auto mode : {zr::OpenMode::Buffered, zr::OpenMode::Unbuffered}) {
    uint32_t error = 99;
    auto device = zr::OpenSectorDevice(image.Path(), mode, error);
    ASSERT_TRUE(device) << error;
    EXPECT_EQ(device->SizeInBytes(), image.content.size());
    EXPECT_EQ(device->LogicalSectorSize(), 512u);
    for (const Case& c : cases) {
      std::vector<uint8_t> buffer(c.length + 1, 0xCD);
      auto result = device->ReadAt(buffer.data() + 1, c.length, c.offset);  // unaligned buffer
      ASSERT_EQ(result.error, 0u);
      // The image is 13824 bytes, so the last case (offset 13312, length 2048) has 512 bytes to
      // deliver and 1536 that must stay 0xCD.
      const uint64_t available = std::min<uint64_t>(c.length, image.content.size() - c.offset);
      for (uint64_t i = 0; i < c.length; ++i) {
        const uint8_t expected = i < available ? image.content[c.offset + i] : 0xCD;
        ASSERT_EQ(buffer[1 + i], expected) << "offset " << c.offset << " byte " << i;
      }
    }
  }
}

// Hints to read ahead never change what a read returns, with or without
// the page cache: a hinted range read as hinted, a read that differs from
// the hint, hints never taken (the reader gave up on them), and a hint
// reaching past the end of the source.
TEST(FileDevice, ReadAheadHintsNeverChangeTheBytesRead) {
  constexpr uint32_t kMiB = 1 << 20;
  TempImage image(3 * kMiB + 1536);
  struct Step {
    bool hint;  // else read
    uint64_t offset;
    uint32_t length;
  };
  const std::vector<std::vector<Step>> scenarios = {
      {{true, 0, kMiB}, {false, 0, kMiB}, {false, kMiB, kMiB}},
      {{true, 4096, 4096}, {false, 4096, 8192}, {false, 4096, 4096}},
      {{true, 2 * kMiB, kMiB}, {true, kMiB, kMiB}, {true, 0, kMiB}, {false, 0, kMiB}, {false, kMiB, kMiB},
       {true, 2 * kMiB, kMiB}, {false, 2 * kMiB, kMiB}},
      {{true, 3 * kMiB, kMiB}, {false, 3 * kMiB, kMiB}},
      {{true, 0, 2 * kMiB}, {true, 100, 4096}, {false, 0, 4096}},  // hints a direct reader does not take
  };
  for (const zr::OpenMode mode : {zr::OpenMode::Unbuffered, zr::OpenMode::Buffered}) {
    uint32_t error = 0;
    // One device serves all the scenarios of a mode, so a hint left unused by one is still
    // outstanding when the next begins.
    auto device = zr::OpenSectorDevice(image.Path(), mode, error);
    ASSERT_TRUE(device) << error;
    zr::AlignedBytes buffer = zr::AllocateAligned(2 * kMiB);
    for (size_t s = 0; s < scenarios.size(); ++s) {
      for (const Step& step : scenarios[s]) {
        if (step.hint) {
          device->Prefetch(step.offset, step.length);
          continue;
        }
        std::memset(buffer.get(), 0xCD, step.length);
        ASSERT_EQ(device->ReadAt(buffer.get(), step.length, step.offset).error, 0u);
        const uint64_t available = std::min<uint64_t>(step.length, image.content.size() - step.offset);
        for (uint64_t i = 0; i < step.length; ++i)
          ASSERT_EQ(buffer.get()[i], i < available ? image.content[step.offset + i] : 0xCD)
              << "mode " << static_cast<int>(mode) << " scenario " << s << " offset " << step.offset << " byte "
              << i;
      }
    }
  }
}

TEST(FileDevice, OpenFailuresMapToEngineErrors) {
  uint32_t error = 0;
  EXPECT_FALSE(zr::OpenSectorDevice("/nonexistent/disk.img", zr::OpenMode::Buffered, error));
  EXPECT_EQ(error, zr::win32::kFileNotFound);
  // A folder exists but cannot be read as an image, so it has to give a different error from a
  // missing path.
  EXPECT_FALSE(zr::OpenSectorDevice(std::filesystem::temp_directory_path().string(), zr::OpenMode::Buffered, error));
  EXPECT_EQ(error, zr::win32::kAccessDenied);
}

TEST(Win32Errors, ErrnoMapping) {
  struct {
    int errnoValue;
    uint32_t expected;
  } cases[] = {{0, 0},        {EIO, 1117}, {ENOENT, 2},         {EACCES, 5}, {EPERM, 5},
               {ENOSPC, 112}, {EEXIST, 183}, {ENAMETOOLONG, 206}, {ENOTDIR, 3}};
  for (auto c : cases) EXPECT_EQ(zr::win32::FromErrno(c.errnoValue), c.expected) << c.errnoValue;
  // The system's own words, as strerror gives them.
  EXPECT_EQ(zr::win32::SystemText(1117), "Input/output error");
  EXPECT_EQ(zr::win32::SystemText(5), "Permission denied");
  EXPECT_EQ(zr::win32::SystemText(112), "No space left on device");
  EXPECT_EQ(zr::win32::SystemText(206), "File name too long");
  // EPERM and EACCES both become 5, so the way back can name only one of them; EPERM is let
  // through for that reason.
  for (auto c : cases)
    if (c.errnoValue != 0) EXPECT_EQ(zr::win32::ErrnoOf(c.expected) == c.errnoValue || c.errnoValue == EPERM, true) << c.errnoValue;
}

TEST(FaultInjectingDevice, FailsOnlyReadsTouchingAFailingSector) {
  std::vector<uint8_t> bytes(8 * 512);
  std::iota(bytes.begin(), bytes.end(), 0);
  zr::FaultInjectingDevice device(std::make_unique<zr::MemoryDevice>(bytes));
  device.FailSector(3, 1117);
  std::vector<uint8_t> buffer(512 * 8, 0);
  // Sector 3 covers bytes 1536 to 2047: this read stops just before it, the second spans sectors 2
  // and 3, the third starts just after.
  EXPECT_EQ(device.ReadAt(buffer.data(), 3 * 512, 0).error, 0u);
  EXPECT_EQ(device.ReadAt(buffer.data(), 2 * 512, 2 * 512).error, 1117u);
  EXPECT_EQ(device.ReadAt(buffer.data(), 512, 4 * 512).error, 0u);
}

}  // namespace
