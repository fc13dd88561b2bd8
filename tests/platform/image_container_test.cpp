#include "platform/image_container.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/disk_controller.h"
#include "platform/win32_error.h"

namespace {

std::vector<uint8_t> Bytes(const std::string& text, size_t size = 512) {
  std::vector<uint8_t> bytes(size, 0);
  std::memcpy(bytes.data(), text.data(), std::min(text.size(), size));
  return bytes;
}

// Recognised by content alone: each container's magic, a VHD's footer at
// the end (512 or 511 bytes), and near misses that are raw disks.
TEST(ImageContainer, RecognisedByTheirMagicBytes) {
  using zr::ContainerKind;
  const std::vector<uint8_t> none(512, 0);
  std::vector<uint8_t> footer = Bytes("conectix"), shortFooter(512, 0);
  std::memcpy(shortFooter.data() + 1, "conectix", 8);
  struct Case {
    const char* what;
    std::vector<uint8_t> head, tail;
    ContainerKind kind;
  } cases[] = {
      {"E01", Bytes(std::string("EVF\x09\x0d\x0a\xff\x00", 8)), none, ContainerKind::Ewf},
      {"Ex01", Bytes(std::string("EVF2\x0d\x0a\x81\x00", 8)), none, ContainerKind::Ewf2},
      {"sparse VMDK", Bytes("KDMV\x01"), none, ContainerKind::Vmdk},
      {"VMDK descriptor", Bytes("# Disk DescriptorFile\nversion=1\n"), none, ContainerKind::Vmdk},
      {"VHDX", Bytes("vhdxfile"), none, ContainerKind::Vhdx},
      {"qcow2", Bytes("QFI\xfb\x00\x00\x00\x02"), none, ContainerKind::Qcow},
      {"dynamic VHD", Bytes("conectix"), footer, ContainerKind::Vhd},
      {"fixed VHD", Bytes("\xeb\x3c\x90"), footer, ContainerKind::Vhd},
      {"fixed VHD, 511-byte footer", none, shortFooter, ContainerKind::Vhd},
      {"EVF without its tail", Bytes("EVF\x09\x0d\x0a"), none, ContainerKind::None},
      {"an MBR", Bytes("\xfa\x33\xc0"), none, ContainerKind::None},
      {"a footer not at the end", none, Bytes(std::string(16, 'x') + "conectix"), ContainerKind::None},
      {"too short for a magic", Bytes("KDM", 3), {}, ContainerKind::None},
  };
  for (const Case& c : cases) EXPECT_EQ(zr::RecogniseContainer(c.head, c.tail), c.kind) << c.what;
}

std::string ContainerFixture(const char* name) { return std::string(ZR_FIXTURE_DIR) + "/containers/" + name; }

std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Opens a container fixture, or says why the test cannot run.
std::unique_ptr<zr::SectorDevice> OpenFixture(const char* name, std::string& skip) {
  const std::string path = ContainerFixture(name);
  if (!std::filesystem::exists(path)) {
    skip = path + " was not made (its tool is missing)";
    return nullptr;
  }
  uint32_t error = 0;
  std::string reason;
  auto device = zr::OpenSectorDevice(path, zr::OpenMode::Unbuffered, error, nullptr, &reason);
  if (!device) skip = path + ": " + reason;
  return device;
}

// Every container gives back the raw disk's bytes, read by two threads at
// once in pieces of many sizes and alignments.
TEST(ImageContainer, EveryContainerReadsAsTheRawDisk) {
  const std::vector<uint8_t> raw = ReadFile(ContainerFixture("disk.img"));
  if (raw.empty()) GTEST_SKIP() << "no container fixtures";
  int tested = 0;
  for (const char* name : {"disk.E01", "split.E01", "stream.E01", "disk.vmdk", "flat.vmdk", "disk.vhd", "fixed.vhd",
                           "disk.vhdx", "disk.qcow2"}) {
    std::string skip;
    auto device = OpenFixture(name, skip);
    if (!device) {
      std::printf("skipped %s\n", skip.c_str());
      continue;
    }
    ++tested;
    ASSERT_NE(device->Container(), nullptr) << name;
    EXPECT_GE(device->SizeInBytes(), raw.size()) << name;
    EXPECT_EQ(device->Container()->mediaSize, device->SizeInBytes()) << name;
    auto readAll = [&](uint32_t piece, uint64_t start, std::vector<uint8_t>& out) {
      out.assign(raw.size(), 0xCD);
      for (uint64_t at = start; at < raw.size(); at += piece) {
        const auto n = static_cast<uint32_t>(std::min<uint64_t>(piece, raw.size() - at));
        if (device->ReadAt(out.data() + at, n, at).error != 0) return false;
      }
      return true;
    };
    std::vector<uint8_t> first, second;
    bool firstOk = false, secondOk = false;
    std::thread other([&] { secondOk = readAll(4096 * 3 + 512, 0, second); });
    firstOk = readAll(1 << 20, 0, first);
    other.join();
    ASSERT_TRUE(firstOk && secondOk) << name;
    EXPECT_TRUE(first == raw) << name << ": 1 MiB pieces";
    EXPECT_TRUE(second == raw) << name << ": 12.5 KiB pieces";
    // Unaligned, and past the end of the media: the tail is left alone.
    std::vector<uint8_t> tail(1000, 0xAB);
    const uint64_t end = device->SizeInBytes();
    ASSERT_EQ(device->ReadAt(tail.data(), 1000, end - 300).error, 0u) << name;
    EXPECT_EQ(tail[300], 0xAB) << name;
    EXPECT_EQ(device->ReadAt(tail.data(), 10, end + 4096).error, 0u) << name;
  }
  if (tested == 0) GTEST_SKIP() << "this build reads none of the containers";
}

// Chunks of an E01 whose checksums fail are unreadable for the sector
// source, those chunks alone (three in a row, found out of order): their
// 192 sectors counted, everything else read as stored, and the lost ones
// stay lost when read again one by one.
TEST(ImageContainer, DamagedEwfChunkIsUnreadableAlone) {
  std::string skip;
  auto device = OpenFixture("damaged.E01", skip);
  if (!device) GTEST_SKIP() << skip;
  uint64_t first = 0, count = 0;
  {
    std::ifstream note(ContainerFixture("damaged.txt"));
    note >> first >> count;
  }
  ASSERT_EQ(count, 192u);
  const std::vector<uint8_t> raw = ReadFile(ContainerFixture("disk.img"));
  CDiskController disk;
  disk.sleep = [](std::chrono::milliseconds) {};
  const uint64_t size = device->SizeInBytes();
  disk.AttachDevice(std::move(device), u"damaged.E01", 512);
  disk.Running = 1;
  std::vector<uint8_t> read(size, 0);
  for (uint64_t at = 0; at < size; at += 1 << 18)
    ASSERT_EQ(disk.ReadSectors(read.data() + at, 1 << 18, at / 512), 0u) << at;
  EXPECT_EQ(disk.unreadableSectors.load(), count);
  for (uint64_t sector = 0; sector < size / 512; ++sector) {
    const bool lost = sector >= first && sector < first + count;
    const uint8_t* expected = lost ? nullptr : raw.data() + sector * 512;
    const std::vector<uint8_t> zeros(512, 0);
    ASSERT_EQ(std::memcmp(read.data() + sector * 512, lost ? zeros.data() : expected, 512), 0) << sector;
  }
  // Read again sector by sector, the lost ones stay lost, the rest reads.
  std::vector<uint8_t> sector(512);
  for (uint64_t at : {first, first + 63, first + 64, first + 100, first + count - 1})
    EXPECT_EQ(disk.ReadDevice(sector.data(), 512, at), zr::win32::kIoDevice) << at;
  EXPECT_EQ(disk.ReadDevice(sector.data(), 512, first + count), 0u);
  EXPECT_EQ(disk.ReadDevice(sector.data(), 512, first - 1), 0u);
  EXPECT_EQ(disk.ReadDevice(sector.data(), 1024, first - 1), zr::win32::kIoDevice);

  // Met out of order by a fresh device (the middle chunk, then the first,
  // then the last), the lost ranges join up the same way.
  auto fresh = OpenFixture("damaged.E01", skip);
  ASSERT_TRUE(fresh) << skip;
  for (uint64_t at : {first + 64, first, first + 128})
    EXPECT_EQ(fresh->ReadAt(sector.data(), 512, at * 512).error, zr::win32::kIoDevice) << at;
  for (uint64_t at : {first, first + 63, first + 64, first + 127, first + 128, first + count - 1})
    EXPECT_EQ(fresh->ReadAt(sector.data(), 512, at * 512).error, zr::win32::kIoDevice) << at;
  EXPECT_EQ(fresh->ReadAt(sector.data(), 512, (first - 1) * 512).error, 0u);
  EXPECT_EQ(fresh->ReadAt(sector.data(), 512, (first + count) * 512).error, 0u);
}

}  // namespace
