// XFS volumes of every geometry mkfs.xfs offers, read from sources of 512- and
// 4096-byte sectors, bare and inside partitions: every entry listed and every
// file byte-identical. The volume's sector size is its own; only the source's
// sector size may decide how the source is addressed.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/content_output.h"
#include "engine/copy_report.h"
#include "engine/disk_controller.h"
#include "engine/node_store.h"
#include "engine/partition.h"
#include "platform/sector_device.h"
#include "tests/engine/scanned_volume.h"

namespace fs = std::filesystem;

namespace {

const std::string kGeometry = std::string(ZR_FIXTURE_DIR) + "/xfs-geometry";

// An image file seen as a device with another logical sector size (a 4Kn
// disk).
class SectorSizeOf final : public zr::SectorDevice {
 public:
  SectorSizeOf(std::unique_ptr<zr::SectorDevice> inner, uint32_t sectorSize)
      : inner_(std::move(inner)), sectorSize_(sectorSize) {}
  zr::DeviceReadResult ReadAt(void* buffer, uint32_t byteCount, uint64_t offset) override {
    // Both checks are non-fatal, so the read still goes through and the test can report later
    // effects too. With 4096-byte sectors, a read at offset 512 fails here because 512 % 4096 is
    // 512.
    EXPECT_EQ(offset % sectorSize_, 0u) << "a read off the source's sector boundary";
    EXPECT_EQ(byteCount % sectorSize_, 0u) << "a read of part of a source sector";
    return inner_->ReadAt(buffer, byteCount, offset);
  }
  uint64_t SizeInBytes() const override { return inner_->SizeInBytes(); }
  // Reports the size chosen by the test, not the one of the wrapped device, whose bytes and total
  // size pass through unchanged.
  uint32_t LogicalSectorSize() const override { return sectorSize_; }

 private:
  std::unique_ptr<zr::SectorDevice> inner_;
  uint32_t sectorSize_;
};

std::vector<uint8_t> ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened yields an empty vector rather than an error.
  return {std::istreambuf_iterator<char>(in), {}};
}

// path -> is folder, for the tree under the store's "Root".
void Walk(CNodeStore& store, uint32_t block, const std::string& prefix, std::map<std::string, bool>& out,
          std::map<std::string, uint64_t>& indices) {
  std::vector<uint64_t> children;
  store.ReadChildIndices(block, children);
  for (uint64_t index : children) {
    std::unique_ptr<CFileNode> node = store.GetfileInfo(index);
    // A fatal check in a helper returns only from this call: the callers go on with whatever the
    // maps hold so far.
    ASSERT_TRUE(node);
    std::string name;
    // Keeps the low byte of each UTF-16 unit, which is exact for ASCII names only.
    for (char16_t c : node->name) name += static_cast<char>(c);
    const std::string path = prefix + name;
    out[path] = node->IsFolder();
    indices[path] = index;
    // Depth-first; the prefix grows by "name/", so keys come out relative, such as "a/b", in the
    // form the expected map uses.
    if (node->IsFolder()) Walk(store, node->firstChildBlock, path + "/", out, indices);
  }
}

struct Geometry {
  const char* image;
  uint32_t sourceSectorSize;
};

// GoogleTest finds this by argument-dependent lookup and prints it for the parameter instead of a
// dump of its raw bytes.
void PrintTo(const Geometry& g, std::ostream* out) { *out << g.image << " on " << g.sourceSectorSize << "-byte sectors"; }

class XfsGeometry : public ::testing::TestWithParam<Geometry> {};

TEST_P(XfsGeometry, EveryEntryListedAndEveryFileIdentical) {
  const Geometry g = GetParam();
  const std::string image = kGeometry + "/" + g.image;
  ASSERT_TRUE(fs::exists(image)) << image;
  uint32_t error = 0;
  auto device = zr::OpenSectorDevice(image, zr::OpenMode::Buffered, error);
  ASSERT_TRUE(device);
  CDiskController disk;
  disk.AttachDevice(std::make_unique<SectorSizeOf>(std::move(device), g.sourceSectorSize), WidenUtf8(image),
                    g.sourceSectorSize);
  disk.Running = 1;
  // With no partition table read, the image is probed as one volume starting at sector 0. The
  // buffer is one whole source sector because the wrapper rejects partial ones.
  if (!disk.ReadPartitionTable(0)) {
    std::vector<uint8_t> sector(g.sourceSectorSize);
    ASSERT_EQ(disk.ReadSectors(sector.data(), g.sourceSectorSize, 0), 0u);
    disk.AddPartition(disk.ProbeVolume(sector, 0));
  }
  ASSERT_EQ(disk.PartitionCount(), 1u);
  disk.current = disk.head;
  ASSERT_EQ(disk.current->VolumeKind, volume_kind::kXfs);
  ASSERT_EQ(disk.current->Mount(), 1);
  const fs::path folder = zr::test::MakeTempFolder("xfs-geometry");
  disk.storeFolder = folder.string();
  ASSERT_EQ(disk.ScanCurrentPartition(), 1);

  std::map<std::string, bool> listed, expected;
  std::map<std::string, uint64_t> indices;
  std::unique_ptr<CFileNode> root = disk.store->GetfileInfo(node_store::kRootIndex);
  ASSERT_TRUE(root);
  Walk(*disk.store, root->firstChildBlock, "", listed, indices);
  const fs::path content = kGeometry + "/content";
  for (const auto& entry : fs::recursive_directory_iterator(content))
    expected[fs::relative(entry.path(), content).string()] = entry.is_directory();
  // Comparing whole maps catches missing entries, surplus entries and files mistaken for folders.
  // It is non-fatal, so the contents of the files that were found are still compared.
  EXPECT_EQ(listed, expected);

  disk.Running = 1;
  size_t compared = 0;
  for (const auto& [path, folderFlag] : expected) {
    // A file absent from the listing has already failed the map comparison; skipping it also keeps
    // indices[path] from inserting index 0 and copying the wrong node.
    if (folderFlag || !indices.count(path)) continue;
    std::unique_ptr<CFileNode> node = disk.store->GetfileInfo(indices[path]);
    ASSERT_TRUE(node);
    MemoryOutput out;
    CopyReport report;
    EXPECT_EQ(node->Copy(out, report), 1) << path;
    // A plain boolean check keeps file bytes out of the failure message.
    EXPECT_TRUE(out.bytes == ReadFile(content / path)) << path;
    ++compared;
  }
  // Guards against passing on nothing: an empty content folder and an empty listing would be
  // equal, and the loop would compare no file.
  EXPECT_GT(compared, 400u);
  disk.Reset();
  fs::remove_all(folder);
}

// Three images run with both 512- and 4096-byte source sectors, so the same bytes must give the
// same tree and contents either way.
INSTANTIATE_TEST_SUITE_P(
    Images, XfsGeometry,
    ::testing::Values(Geometry{"b1024-s512.img", 512}, Geometry{"b2048-s512-i512.img", 512},
                      Geometry{"b4096-s4096.img", 512}, Geometry{"b2048-s2048.img", 512},
                      Geometry{"b4096-s4096-dir64k-i2048.img", 512}, Geometry{"b1024-s1024-dir8k.img", 512},
                      Geometry{"b4096-s4096-mbr.img", 512}, Geometry{"b4096-s4096-gpt.img", 512},
                      Geometry{"b4096-s4096.img", 4096}, Geometry{"b4096-s4096-dir64k-i2048.img", 4096},
                      Geometry{"b2048-s2048.img", 4096}),
    [](const auto& info) {
      std::string name = info.param.image;
      // Drops ".img" and adds the sector size, which keeps names unique for images listed twice.
      // "b1024-s512.img" on 512 becomes "b1024_s512_on512", as GoogleTest allows only letters,
      // digits and underscores here.
      name = name.substr(0, name.size() - 4) + "_on" + std::to_string(info.param.sourceSectorSize);
      for (char& c : name)
        if (c == '-') c = '_';
      return name;
    });

}  // namespace
