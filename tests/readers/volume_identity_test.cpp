// Labels and identifiers of the volumes of the fixture disks, against what
// blkid reads from the same bytes, and where the partition table listed
// each volume.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "engine/disk_controller.h"
#include "engine/partition.h"
#include "readers/volume_identity.h"

namespace {

// blkid's KEY=value lines for the volume at a byte offset of an image.
std::map<std::string, std::string> Blkid(const std::string& image, uint64_t offset) {
  std::map<std::string, std::string> values;
  // The -p option probes the image's bytes directly rather than blkid's cache, and -O starts the
  // probe at the volume's own offset, so no partition has to be mapped first. Dropping stderr
  // leaves only the KEY=value lines to parse.
  const std::string command = "blkid -p -o export -O " + std::to_string(offset) + " '" + image + "' 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return values;
  char line[512];
  while (std::fgets(line, sizeof line, pipe)) {
    std::string text(line);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    // Splitting at the first '=' keeps a value that itself contains one whole: "LABEL=a=b" gives
    // key LABEL and value "a=b". Lines with no '=' are dropped.
    const size_t equals = text.find('=');
    if (equals != std::string::npos) values[text.substr(0, equals)] = text.substr(equals + 1);
  }
  pclose(pipe);
  return values;
}

// A missing command makes the shell exit with a non-zero status, so it counts as not installed.
bool HaveBlkid() { return std::system("blkid -V >/dev/null 2>&1") == 0; }

TEST(VolumeIdentity, AgreesWithBlkidAndSaysWhereTheTableListedEachVolume) {
  if (!HaveBlkid()) GTEST_SKIP() << "blkid (util-linux) is not installed";
  struct Expected {
    uint32_t kind;
    CPartition::TablePlace place;
  };
  // Rows stand in the order in which the disk's partition list is walked, since each volume is
  // compared with the row at its own index.
  const std::vector<std::pair<std::string, std::vector<Expected>>> disks = {
      {"mbr-disk.img",
       {{volume_kind::kXfs, CPartition::TablePlace::Primary},
        {volume_kind::kExt, CPartition::TablePlace::Primary},
        {volume_kind::kFat16, CPartition::TablePlace::Primary},
        {volume_kind::kNtfs, CPartition::TablePlace::Logical},
        {volume_kind::kFat32, CPartition::TablePlace::Logical},
        {volume_kind::kUfs, CPartition::TablePlace::Logical}}},
      {"gpt-disk.img",
       {{volume_kind::kXfs, CPartition::TablePlace::Gpt}, {volume_kind::kExt, CPartition::TablePlace::Gpt}}},
      {"sun-disk.img", {{volume_kind::kUfsSwapped, CPartition::TablePlace::Slice}}},
  };
  for (const auto& [name, expected] : disks) {
    SCOPED_TRACE(name);
    const std::string path = std::string(ZR_FIXTURE_DIR) + "/" + name;
    CDiskController disk;
    ASSERT_TRUE(disk.OpenSource(path));
    disk.Running = 1;
    disk.ReadPartitionTable(0);
    size_t index = 0;
    for (CPartition* volume = disk.head; volume; volume = volume->Next, ++index) {
      // Stops the test before an extra volume would index past the end of the expected rows.
      ASSERT_LT(index, expected.size());
      SCOPED_TRACE(volume->VolumeKind);
      EXPECT_EQ(volume->VolumeKind, expected[index].kind);
      EXPECT_EQ(volume->tablePlace, expected[index].place);
      const zr::VolumeIdentity identity = zr::ReadVolumeIdentity(*volume);
      const auto blkid = Blkid(path, volume->StartByte());
      // blkid derives an HFS+ UUID from the identifier; every other kind
      // gives the bytes as they are.
      if (volume->VolumeKind != volume_kind::kHfs) {
        // Must be fatal, because at("UUID") below throws when the key is missing.
        ASSERT_TRUE(blkid.count("UUID")) << "blkid found no UUID";
        std::string uuid = identity.uuid;
        EXPECT_EQ(uuid, blkid.at("UUID"));
      }
      // A missing LABEL key counts as an empty label.
      EXPECT_EQ(identity.label, blkid.count("LABEL") ? blkid.at("LABEL") : "");
    }
    // The check inside the loop catches surplus volumes; this one catches a list that ended early.
    EXPECT_EQ(index, expected.size());
  }
}

}  // namespace
