// The exFAT reader on the volume mkfs.exfat made and exfat-fuse filled
// (tests/fixtures/images.d/43-exfat.sh), on byte-level rewrites of it, and
// its parsers on small buffers.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/byte_order.h"
#include "engine/content_output.h"
#include "engine/copy_report.h"
#include "engine/message_sink.h"
#include "engine/node_store.h"
#include "engine/partition_search.h"
#include "engine/scan_information.h"
#include "engine/utf.h"
#include "readers/exfat/exfat_controller.h"
#include "readers/exfat/ondisk/boot_sector.h"
#include "readers/exfat/ondisk/entries.h"
#include "tests/engine/scanned_volume.h"
#include "tests/readers/scanned_volume.h"

namespace fs = std::filesystem;
using Bytes = zr::test::Bytes;

namespace {

const std::string kFixtures = ZR_FIXTURE_DIR;
const std::string kImage = kFixtures + "/exfat.img";

// SHA-256 of a buffer, as hex (the fixture records sha256sum's digests).
std::string Sha256(const Bytes& data) {
  static const uint32_t k[64] = {
      0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5, 0xd807aa98,
      0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174, 0xe49b69c1, 0xefbe4786,
      0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da, 0x983e5152, 0xa831c66d, 0xb00327c8,
      0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967, 0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13,
      0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85, 0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819,
      0xd6990624, 0xf40e3585, 0x106aa070, 0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a,
      0x5b9cca4f, 0x682e6ff3, 0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7,
      0xc67178f2};
  uint32_t h[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  Bytes m = data;
  const uint64_t bits = uint64_t(data.size()) * 8;
  // Padding: one 0x80 byte, zeros up to 56 modulo 64, then the length in bits as eight big-endian
  // bytes, which fills whole blocks. An input of 56 bytes no longer fits in one block: it is 57
  // after the 0x80, is padded to 120 and ends at 128, two blocks.
  m.push_back(0x80);
  while (m.size() % 64 != 56) m.push_back(0);
  for (int i = 7; i >= 0; --i) m.push_back(static_cast<uint8_t>(bits >> (8 * i)));
  const auto rotr = [](uint32_t x, int n) { return (x >> n) | (x << (32 - n)); };
  for (size_t block = 0; block < m.size(); block += 64) {
    uint32_t w[64];
    for (int i = 0; i < 16; ++i) w[i] = zr::be32(m.data() + block + 4 * i);
    for (int i = 16; i < 64; ++i) {
      const uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
      const uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
      w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], hh = h[7];
    for (int i = 0; i < 64; ++i) {
      const uint32_t t1 = hh + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + k[i] + w[i];
      const uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
      // The order is essential: the comma operator works from left to right, so each register
      // takes its neighbour's old value. e has to read d before d is overwritten by c.
      hh = g, g = f, f = e, e = d + t1, d = c, c = b, b = a, a = t1 + t2;
    }
    const uint32_t add[8] = {a, b, c, d, e, f, g, hh};
    for (int i = 0; i < 8; ++i) h[i] += add[i];
  }
  std::string hex;
  // Eight hex digits and the terminating zero.
  char part[9];
  for (uint32_t v : h) {
    std::snprintf(part, sizeof part, "%08x", v);
    hex += part;
  }
  return hex;
}

// A row of exfat.manifest ("sha256 size mtime path") or exfat.deleted
// ("sha256 size path state").
struct Row {
  std::string sha;
  uint64_t size = 0;
  // Stays 0 for rows of deleted files, which record no time; state in turn stays empty for rows of
  // the manifest.
  int64_t mtime = 0;
  std::string path, state;
};

// A file that cannot be opened gives no rows and no error, so a test that loops over the rows
// should first assert how many there are.
std::vector<Row> ReadRows(const std::string& name, bool deleted) {
  std::vector<Row> rows;
  std::ifstream in(kFixtures + "/" + name);
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    Row row;
    fields >> row.sha >> row.size;
    if (!deleted) fields >> row.mtime;
    // Takes the one space after the last number. Otherwise getline, which is used because paths
    // may hold spaces, would return a path that begins with it.
    fields.get();
    std::getline(fields, row.path);
    if (deleted) {
      // The state is the last word and the path may hold spaces, so the split is at the last
      // space: "gone/a b.bin reused" gives "gone/a b.bin" and "reused". The state has to be taken
      // before the path is shortened.
      row.state = row.path.substr(row.path.rfind(' ') + 1);
      row.path = row.path.substr(0, row.path.rfind(' '));
    }
    rows.push_back(row);
  }
  return rows;
}

// GTEST_SKIP returns from the function it stands in, so this belongs directly in a test body; in a
// helper it would leave only the helper and the test would run on.
#define NEED_IMAGE()                                                                                             \
  if (!fs::exists(kImage))                                                                                       \
  GTEST_SKIP() << "no " << kImage << ": the exFAT fixture needs root, a loop device and exfat-fuse (43-exfat.sh)"

struct LineSink : MessageSink {
  void LogLine(const ProcessLogEntry& entry) override {
    lines.push_back(entry.processName);
    if (entry.icon == kLogError) ++errors;
  }
  // Counts the lines that hold the text, not its occurrences, so a result of 1 means it was
  // reported in exactly one line.
  size_t Count(const std::string& part) const {
    return std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(part) != std::string::npos; });
  }
  std::vector<std::string> lines;
  int errors = 0;
};

class Scanned : public zr::test::ScannedVolume {
 public:
  explicit Scanned(Bytes image, zr::test::ScanKind scan = zr::test::ScanKind::Normal, MessageSink* sink = nullptr)
      : ScannedVolume(std::move(image), 512, {volume_kind::kExfat}, scan, zr::test::MountFirst::No, sink),
        exfat(static_cast<CExfatController*>(volume)) {}
  // The copy's bytes and its report's verdict.
  Bytes Copy(const std::string& path, bool& clean, uint64_t* unreadable = nullptr) {
    // Set before anything can return early: a path that is not listed gives no bytes and clean
    // false. unreadable is not written in that case, so callers start it at 0.
    clean = false;
    std::unique_ptr<CFileNode> node = Node(path);
    if (!node) return {};
    MemoryOutput out;
    CopyReport report;
    node->Copy(out, report);
    clean = report.Clean();
    if (unreadable) *unreadable = report.unreadableBytes;
    return out.bytes;
  }
  // The same object as the base's volume, not a second one. It is null if no exFAT volume was
  // found, which tests check before using it.
  CExfatController* exfat;
};

// The byte offset of a listed file's file entry (its stream follows it).
uint64_t FileEntryOf(Scanned& scan, const std::string& path) {
  // The id of a listed file carries the offset of its stream entry, 32 bytes after the file entry.
  // A live folder's id is its first cluster and gives 0, which can stand for "none" because byte 0
  // of the image belongs to the boot sector.
  const uint64_t id = scan.Id(path);
  return exfat_ids::IsEntry(id) ? exfat_ids::EntryOffset(id) - zr::kExfatEntryBytes : 0;
}

// Call this after the last change to a set. Byte 1 of the file entry counts the entries that
// follow it, so the sum covers one more than that. The sum leaves out its own two bytes (2 and 3),
// so the old value there does no harm.
void FixSetChecksum(Bytes& image, uint64_t fileEntry) {
  const size_t count = size_t(1) + image[fileEntry + 1];
  zr::put_le16(image.data() + fileEntry + 2,
               zr::ExfatSetChecksum(std::span<const uint8_t>(image).subspan(fileEntry), count));
}

// The FAT chain of a cluster in the image, as the layout places it.
std::vector<uint32_t> ChainIn(const Bytes& image, uint32_t first) {
  zr::ExfatLayout l;
  std::vector<uint32_t> chain;
  // The parser returns its complaint as text, and an empty text means success. A boot sector it
  // refuses gives an empty chain here.
  if (!zr::ParseExfatBootSector(image, l).empty()) return chain;
  // The entry of cluster c lies 4 * c bytes into the FAT. The walk ends at the first value that is
  // no cluster, such as the end mark, and the limit of clusterCount entries ends a chain that
  // loops.
  for (uint32_t c = first; l.IsCluster(c) && chain.size() < l.clusterCount; c = zr::le32(image.data() + l.FatStart() + 4 * c))
    chain.push_back(c);
  return chain;
}

struct CliResult {
  // Stays -1 if the temporary folder could not be made, and is set to -1 again if the program did
  // not exit normally, so it cannot be taken for an exit code.
  int status = -1;
  std::string err;
};

// The image goes in after the first word: "list --volume 0" runs as "list '<image>' --volume 0".
// The arguments must therefore contain a space, and the shell splits them, so a path with spaces
// in it needs its own quotes.
CliResult RunCli(const Bytes& image, const std::string& arguments) {
  std::string folder = ::testing::TempDir() + "/exfat-cli-XXXXXX";
  CliResult result;
  // mkdtemp replaces the X's in place, so folder holds the real name from here on.
  if (!mkdtemp(folder.data())) return result;
  const std::string path = folder + "/image", err = folder + "/stderr";
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));
  const std::string command = std::string(ZR_CLI) + " " + arguments.substr(0, arguments.find(' ')) + " '" + path + "'" +
                              arguments.substr(arguments.find(' ')) + " >/dev/null 2>'" + err + "' </dev/null";
  const int raw = std::system(command.c_str());
  // std::system returns a wait status, not the exit code, which has to be taken out of it.
  result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  std::ifstream in(err);
  result.err.assign(std::istreambuf_iterator<char>(in), {});
  fs::remove_all(folder);
  return result;
}

// --- the volume as exfat-fuse wrote it ---

TEST(ExfatImage, EveryLiveFileIsListedWithItsSizeTimeAndBytes) {
  NEED_IMAGE();
  Scanned scan(zr::test::ReadFile(kImage));
  ASSERT_NE(scan.exfat, nullptr);
  ASSERT_EQ(scan.scanResult, 1);
  EXPECT_EQ(scan.exfat->label, u"ZR exFAT");
  const std::vector<Row> rows = ReadRows("exfat.manifest", false);
  // Guards against a manifest that is missing or cut short, with which the loop below would pass
  // without checking much.
  ASSERT_GT(rows.size(), 3000u);
  for (const Row& row : rows) {
    // The listing hands back names whose units all lie below 0x100 byte for byte.
    const std::string path = NameForLinux(WidenUtf8("Root/" + row.path));
    ASSERT_TRUE(scan.entries.count(path)) << path;
    const zr::test::ListedEntry& entry = scan.entries[path];
    EXPECT_TRUE(entry.live) << path;
    EXPECT_FALSE(entry.folder) << path;
    EXPECT_EQ(entry.size, row.size) << path;
    EXPECT_EQ(static_cast<int32_t>(entry.modificationTime), row.mtime) << path;
    // The wide times file keeps the same seconds.
    NodeRecord record;
    ASSERT_TRUE(scan.disk.store->ReadRecord(entry.index, record));
    EXPECT_EQ(scan.disk.store->ReadTimes(record).modification.seconds, row.mtime) << path;
    // The large folder's members are small and alike: every tenth is read.
    if (path.find("/many/") != std::string::npos && row.path.find("0-of") == std::string::npos) continue;
    bool clean = false;
    EXPECT_EQ(Sha256(scan.Copy(path, clean)), row.sha) << path;
    EXPECT_TRUE(clean) << path;
  }
  for (const char* folder : {"Root/Nested Folder/level two/level three", "Root/empty folder", "Root/many", "Root/frag"})
    EXPECT_TRUE(scan.entries.count(folder) && scan.entries[folder].folder && scan.entries[folder].live) << folder;
  // Nothing invented, and the normal scan lists no deleted entries.
  size_t files = 0;
  for (const auto& [path, entry] : scan.entries) {
    EXPECT_TRUE(entry.live) << path;
    files += !entry.folder;
  }
  // Each row was found above, so equal counts mean that no file was listed beyond those in the
  // manifest.
  EXPECT_EQ(files, rows.size());
}

// A volume of 4096-byte sectors, on a source of 512-byte sectors and on one
// of its own sector size: every file listed and read whole, the two written
// in turn by their FAT chains.
TEST(ExfatImage, FourKiBSectorsOnEitherSource) {
  NEED_IMAGE();
  const std::vector<Row> rows = ReadRows("exfat-4k.manifest", false);
  ASSERT_EQ(rows.size(), 4u);
  for (const uint32_t sectorSize : {512u, 4096u}) {
    SCOPED_TRACE(sectorSize);
    zr::test::ScannedVolume scan(zr::test::ReadFile(kFixtures + "/exfat-4k.img"), sectorSize, {volume_kind::kExfat});
    ASSERT_NE(scan.volume, nullptr);
    // The sector size is the volume's own and does not follow the source: it is 4096 in the round
    // with 512-byte sectors too.
    EXPECT_EQ(scan.volume->bytesPerSector, 4096u);
    size_t files = 0;
    for (const auto& [path, entry] : scan.entries) files += !entry.folder;
    EXPECT_EQ(files, rows.size());
    for (const Row& row : rows) {
      const std::string path = NameForLinux(WidenUtf8("Root/" + row.path));
      ASSERT_TRUE(scan.entries.count(path)) << path;
      EXPECT_EQ(scan.entries[path].size, row.size) << path;
      EXPECT_EQ(static_cast<int32_t>(scan.entries[path].modificationTime), row.mtime) << path;
      EXPECT_EQ(Sha256(scan.Content(path)), row.sha) << path;
      if (row.path.ends_with("one.bin") || row.path.ends_with("two.bin")) {
        zr::ExfatStream stream;
        bool inUse = false;
        ASSERT_TRUE(static_cast<CExfatController*>(scan.volume)->ReadStream(exfat_ids::EntryOffset(scan.Id(path)), stream, inUse));
        // Makes sure that the digest above was reached through the FAT. Had the stream been marked
        // as consecutive clusters, these two files would prove nothing about chains.
        EXPECT_FALSE(stream.NoFatChain()) << path;
      }
    }
  }
}

TEST(ExfatImage, DeletedFilesAreFoundByNameWithTheirBytesOrTheirDamage) {
  NEED_IMAGE();
  const std::vector<Row> rows = ReadRows("exfat.deleted", true);
  ASSERT_EQ(rows.size(), 6u);
  for (const auto mode : {zr::test::ScanKind::Deep, zr::test::ScanKind::Turbo}) {
    SCOPED_TRACE(mode == zr::test::ScanKind::Deep ? "deep" : "turbo");
    Scanned scan(zr::test::ReadFile(kImage), mode);
    ASSERT_NE(scan.exfat, nullptr);
    for (const Row& row : rows) {
      const std::string path = "Root/" + row.path;
      ASSERT_TRUE(scan.entries.count(path)) << path;
      const zr::test::ListedEntry& entry = scan.entries[path];
      EXPECT_FALSE(entry.live) << path;
      // The size comes from the entry set, which survives the deletion, so it is right even for a
      // file whose clusters have been taken.
      EXPECT_EQ(entry.size, row.size) << path;
      bool clean = false;
      uint64_t unreadable = 0;
      const Bytes bytes = scan.Copy(path, clean, &unreadable);
      if (row.state != "reused") {
        // Intact: consecutive clusters, all still free. Chained: its freed
        // chain is gone from the FAT, and its clusters are the free ones
        // between those of the files it was written alongside.
        EXPECT_EQ(Sha256(bytes), row.sha) << path;
        EXPECT_TRUE(clean) << path;
        EXPECT_TRUE(entry.flags & NodeFlags::kConditionGood) << path;
      } else {
        // Another file holds some of its clusters.
        EXPECT_TRUE(entry.flags & NodeFlags::kConditionPartial) << path;
        // The copy has to own up to the loss: the taken clusters are counted as unreadable and the
        // report is not clean, rather than another file's bytes passing for this one's.
        EXPECT_GT(unreadable, 0u) << path;
        EXPECT_FALSE(clean) << path;
      }
    }
    for (const char* folder : {"Root/gone", "Root/gone/deeper"})
      EXPECT_TRUE(scan.entries.count(folder) && scan.entries[folder].folder && !scan.entries[folder].live) << folder;
  }
}

TEST(ExfatImage, AnOverwrittenDeletedFileMakesCatExitOne) {
  NEED_IMAGE();
  const Bytes image = zr::test::ReadFile(kImage);
  // The control: a deleted file whose clusters are intact exits with 0, so the 1 below comes from
  // the overwriting and not from the deletion.
  EXPECT_EQ(RunCli(image, "cat --volume 0 --scan deep Root/gone/inner.bin").status, 0);
  const CliResult taken = RunCli(image, "cat --volume 0 --scan deep Root/reuse/victim.bin");
  EXPECT_EQ(taken.status, 1) << taken.err;
  EXPECT_NE(taken.err.find("damaged"), std::string::npos) << taken.err;
}

TEST(ExfatImage, BytesPastTheValidLengthReadAsZeros) {
  NEED_IMAGE();
  Bytes image = zr::test::ReadFile(kImage);
  Bytes original;
  uint64_t entry = 0;
  {
    Scanned scan(image);
    bool clean = false;
    original = scan.Copy("Root/grown.bin", clean);
    entry = FileEntryOf(scan, "Root/grown.bin");
  }
  ASSERT_NE(entry, 0u);
  ASSERT_EQ(original.size(), 20000u);
  // The stream entry starts 32 bytes into the set and its valid length is at byte 8. Only that is
  // cut to 3000; the data length at byte 24 stays, so the copy must still be 20000 bytes long.
  zr::put_le64(image.data() + entry + 32 + 8, 3000);
  // Without a new checksum the set itself would count as damaged, and the test would no longer be
  // about the valid length alone.
  FixSetChecksum(image, entry);
  Scanned scan(image);
  bool clean = false;
  const Bytes bytes = scan.Copy("Root/grown.bin", clean);
  ASSERT_EQ(bytes.size(), 20000u);
  EXPECT_TRUE(std::equal(bytes.begin(), bytes.begin() + 3000, original.begin()));
  EXPECT_TRUE(std::all_of(bytes.begin() + 3000, bytes.end(), [](uint8_t b) { return b == 0; }));
  EXPECT_TRUE(clean);  // never written is no loss
  // Shows that the original holds data just past byte 3000; if it were zeros there, the check for
  // zeros above would pass with the valid length ignored.
  EXPECT_FALSE(std::all_of(original.begin() + 3000, original.begin() + 5000, [](uint8_t b) { return b == 0; }));
}

TEST(ExfatImage, TurboScanFindsAFolderNoEntryReaches) {
  NEED_IMAGE();
  Bytes image = zr::test::ReadFile(kImage);
  uint64_t entry = 0;
  {
    Scanned scan(image);
    const uint64_t id = scan.Id("Root/Nested Folder");
    ASSERT_FALSE(exfat_ids::IsEntry(id));
    // The folder's set is the one whose stream names its cluster.
    zr::ExfatLayout l;
    // The offsets used below come from this layout, so the test stops here if the boot sector is
    // refused.
    ASSERT_TRUE(zr::ParseExfatBootSector(image, l).empty());
    // Looks through the first 4096 bytes of the root folder, one 32-byte entry at a time. 0xC0 is
    // a stream entry in use with its first cluster at byte 20, and the file entry lies 32 bytes
    // before it.
    for (uint64_t at = l.ClusterOffset(l.rootCluster); at < l.ClusterOffset(l.rootCluster) + 4096; at += 32)
      if (image[at] == 0xC0 && zr::le32(image.data() + at + 20) == id) entry = at - 32;
  }
  // The folder's name has 13 characters and a name entry holds 15, so its set is three entries:
  // file, stream and name. All three are overwritten.
  ASSERT_NE(entry, 0u);
  // Three entries that are no entries at all: no deleted set either.
  for (int i = 0; i < 3; ++i) image[entry + 32 * i] = 0x01;
  // The deep scan serves as the contrast: with the folder's set gone it does not list the folder,
  // so what the turbo scan finds was not reached by that name.
  Scanned plain(image, zr::test::ScanKind::Deep);
  EXPECT_EQ(plain.entries.count("Root/Nested Folder"), 0u);
  Scanned turbo(image, zr::test::ScanKind::Turbo);
  std::string found;
  for (const auto& [path, listed] : turbo.entries)
    if (path.ends_with("/level three/deep file.bin")) found = path;
  ASSERT_FALSE(found.empty());
  // The lost folder's own name went with its entries, so it is listed under a number. The folders
  // below it keep their names, since their entries lie in clusters that were not touched.
  EXPECT_EQ(found.rfind("Lost Folders/#", 0), 0u) << found;
  bool clean = false;
  for (const Row& row : ReadRows("exfat.manifest", false))
    if (row.path.ends_with("deep file.bin")) {
      EXPECT_EQ(Sha256(turbo.Copy(found, clean)), row.sha);
    }
}

// An MBR entry of type 0x07 (NTFS's too) holding the volume: the content
// decides. With the table and the volume's first sector gone, the search
// finds it through the backup boot sector 12 sectors in.
TEST(ExfatImage, TheTableAndTheSearchFindTheVolumeByItsBootSector) {
  NEED_IMAGE();
  const Bytes volume = zr::test::ReadFile(kImage);
  // 4096 sectors more than the volume: 2048 in front of it and 2048 behind.
  Bytes disk(volume.size() + 4096 * 512, 0);
  std::copy(volume.begin(), volume.end(), disk.begin() + 2048 * 512);
  // The first of the table's entries, at byte 446: type at 4, first sector at 8, number of sectors
  // at 12. The 55 AA at the end of the sector marks it as a boot record.
  uint8_t* entry = disk.data() + 446;
  entry[4] = 0x07;
  zr::put_le32(entry + 8, 2048);
  zr::put_le32(entry + 12, static_cast<uint32_t>(volume.size() / 512));
  disk[510] = 0x55;
  disk[511] = 0xAA;
  for (const bool wiped : {false, true}) {
    SCOPED_TRACE(wiped ? "search" : "table");
    Bytes bytes = disk;
    if (wiped) {
      std::fill(bytes.begin(), bytes.begin() + 512, 0);
      std::fill(bytes.begin() + 2048 * 512, bytes.begin() + 2049 * 512, 0);
    }
    CDiskController controller;
    controller.AttachDevice(std::make_unique<zr::MemoryDevice>(std::move(bytes), 512), u"memory", 512);
    controller.Running = 1;
    if (wiped) {
      // With the table wiped nothing may be found this way, which shows that the volume below
      // comes from the search.
      ASSERT_EQ(controller.ReadPartitionTable(0), 0);
      ASSERT_EQ(zr::RunPartitionSearch(controller, {0, controller.diskSizeSectors - 1, 0, false}), 1);
    } else {
      controller.ReadPartitionTable(0);
    }
    ASSERT_NE(controller.head, nullptr);
    EXPECT_EQ(controller.head->VolumeKind, volume_kind::kExfat);
    // In the search round the volume is recognised at its backup, sector 2060, and its start has
    // to be worked back by 12 to 2048.
    EXPECT_EQ(controller.head->volumeStart, 2048u);
    EXPECT_EQ(controller.head->SizeInBytes(), volume.size());
    EXPECT_EQ(controller.head->Next, nullptr);  // the backup is no volume of its own
  }
}

// Tree information saved after a deep scan and loaded again: the volume's
// layout comes back from the file, and files, deleted ones included, read
// the same bytes.
TEST(ExfatImage, SavedTreeInformationReadsTheSameFiles) {
  NEED_IMAGE();
  const fs::path work = zr::test::MakeTempFolder("exfat-hmt");
  ASSERT_FALSE(work.empty());
  // Separate folders for the two stores, so the loaded tree cannot lean on files left by the scan.
  fs::create_directories(work / "scan");
  fs::create_directories(work / "loaded");
  CDiskController scanned;
  ASSERT_NO_FATAL_FAILURE(zr::test::ScanWholeImage(scanned, kImage, (work / "scan").string()));
  scanned.Running = 1;
  ASSERT_EQ(scanned.DeepScanCurrentPartition(), 1);
  const std::string file = (work / "tree.hmt").string();
  ASSERT_TRUE(SaveScanInformation(scanned, file, true));
  CDiskController fresh;
  fresh.storeFolder = (work / "loaded").string();
  std::unique_ptr<CDiskController> loaded = LoadScanInformation(fresh, file, true);
  ASSERT_TRUE(loaded);
  ASSERT_NE(loaded->current, nullptr);
  EXPECT_EQ(loaded->current->VolumeKind, volume_kind::kExfat);
  loaded->Running = 1;
  // Paths without "Root/" and their digests. Reused files are left out because their bytes are no
  // longer their own, and the large folder is left out because the search for parents below goes
  // through the records again for each level.
  std::map<std::string, std::string> wanted;
  for (const Row& row : ReadRows("exfat.manifest", false))
    if (row.path.find("many/") == std::string::npos) wanted[row.path] = row.sha;
  for (const Row& row : ReadRows("exfat.deleted", true))
    if (row.state != "reused") wanted[row.path] = row.sha;
  size_t read = 0;
  for (uint64_t i = node_store::kFirstEntryIndex; i < loaded->store->RecordCount(); ++i) {
    std::unique_ptr<CFileNode> node = loaded->store->GetfileInfo(i);
    if (!node || node->IsFolder()) continue;
    // Paths by their parents' names, up to "Root".
    std::string path = NameForLinux(node->name, NameForm::Unicode);
    NodeRecord record;
    uint64_t parent = node->parentId;
    // Climbs from parent to parent and puts each name in front: "deep file.bin", then "level
    // three/deep file.bin", up to "Nested Folder/level two/level three/deep file.bin". The limit
    // of 16 levels ends the climb even if parents form a circle.
    for (int depth = 0; depth < 16 && parent != static_cast<CExfatController*>(loaded->current)->rootId; ++depth) {
      bool found = false;
      for (uint64_t k = node_store::kFirstEntryIndex; k < loaded->store->RecordCount() && !found; ++k) {
        if (!loaded->store->ReadRecord(k, record) || record.id != parent || !(record.flags & NodeFlags::kFolder)) continue;
        std::u16string name;
        loaded->store->ReadName(record, name);
        path = NameForLinux(name, NameForm::Unicode) + "/" + path;
        parent = record.parentId;
        found = true;
      }
      // A parent that is not in the store leaves the path incomplete; it then matches nothing in
      // wanted and the file is passed over.
      if (!found) break;
    }
    auto want = wanted.find(path);
    if (want == wanted.end()) continue;
    MemoryOutput out;
    CopyReport report;
    node->Copy(out, report);
    EXPECT_EQ(Sha256(out.bytes), want->second) << path;
    ++read;
  }
  // The loop skips whatever it does not recognise, so only this count reveals a wanted file that
  // the loaded tree lacks.
  EXPECT_EQ(read, wanted.size());
  // Both stores are closed before the folder that holds their files is removed.
  if (loaded->store) loaded->store->CloseStore();
  if (scanned.store) scanned.store->CloseStore();
  fs::remove_all(work);
}

// --- damage ---

// Damage to the main boot region: the backup stands in, said in one line,
// and the listing is whole.
TEST(ExfatDamage, ADamagedBootRegionUsesTheBackupInOneLine) {
  NEED_IMAGE();
  const Bytes clean = zr::test::ReadFile(kImage);
  size_t liveCount = 0;
  {
    Scanned scan(clean);
    for (const auto& [path, entry] : scan.entries) liveCount += entry.live;
  }
  const struct {
    const char* what;
    size_t offset;
    uint8_t value;
    const char* said;
  } cases[] = {
      {"FAT offset", 80 + 1, 0x77, "lies inside the FATs"},          // the heap then does
      {"cluster count", 92 + 3, 0x40, "cannot number the clusters"},  // for the FAT's length
      {"an extended boot sector", 3 * 512 + 40, 0x5A, "checksum sector holds"},
      {"the checksum sector", 11 * 512 + 8, 0x01, "checksum sector holds"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes image = clean;
    // XOR with a value other than 0 is certain to change the byte, whatever it held. The first two
    // cases spoil fields of the boot sector itself; the last two leave it readable, and only the
    // region's checksum gives them away.
    image[c.offset] ^= c.value;
    LineSink sink;
    Scanned scan(image, zr::test::ScanKind::Normal, &sink);
    ASSERT_NE(scan.exfat, nullptr);
    EXPECT_EQ(sink.Count("the backup boot region (from sector 12) used"), 1u);
    EXPECT_EQ(sink.Count(c.said), 1u);
    size_t live = 0;
    for (const auto& [path, entry] : scan.entries) live += entry.live;
    EXPECT_EQ(live, liveCount);
  }
  // Both regions' checksums broken: the main one is listed from, and said.
  Bytes image = clean;
  image[11 * 512] ^= 1;
  // The backup region starts at sector 12, so its checksum sector is 12 + 11 = 23. Both boot
  // sectors still parse, and neither region can vouch for itself.
  image[23 * 512] ^= 1;
  LineSink sink;
  Scanned scan(image, zr::test::ScanKind::Normal, &sink);
  EXPECT_EQ(sink.Count("listed from the main boot sector"), 1u);
  EXPECT_GT(scan.entries.size(), 3000u);
}

TEST(ExfatDamage, ABadSetChecksumIsOneLineAndExitOne) {
  NEED_IMAGE();
  Bytes image = zr::test::ReadFile(kImage);
  uint64_t entry = 0;
  {
    Scanned scan(image);
    entry = FileEntryOf(scan, "Root/hello.txt");
  }
  ASSERT_NE(entry, 0u);
  // Changes the stored checksum and not the data it covers, which is why the file can still be
  // listed with its name.
  image[entry + 2] ^= 0x10;
  LineSink sink;
  Scanned scan(image, zr::test::ScanKind::Normal, &sink);
  EXPECT_EQ(sink.Count("set checksum"), 1u);
  EXPECT_EQ(sink.Count("entry set at byte " + std::to_string(entry)), 1u);
  EXPECT_TRUE(scan.entries.count("Root/hello.txt"));  // its stream and name read whole
  const CliResult listed = RunCli(image, "list --volume 0");
  // Exit code 1 reports the damage even though the listing lacks no file.
  EXPECT_EQ(listed.status, 1) << listed.err;
  // A set whose count runs past its names: skipped, one line.
  image[entry + 2] ^= 0x10;
  // The XOR above has put the checksum right again, so only the count is wrong now. A set needs at
  // least 2 entries after the first, a stream and a name, and 1 leaves no room for the name.
  image[entry + 1] = 1;
  LineSink second;
  Scanned skipped(image, zr::test::ScanKind::Normal, &second);
  EXPECT_EQ(second.Count("secondary count 1"), 1u);
  EXPECT_EQ(skipped.entries.count("Root/hello.txt"), 0u);
  // Skipping one bad set must not end the folder: other files in it are still listed.
  EXPECT_TRUE(skipped.entries.count("Root/big.bin"));
}

TEST(ExfatDamage, ChainsThatLoopEnd) {
  NEED_IMAGE();
  const Bytes clean = zr::test::ReadFile(kImage);
  uint32_t fileFirst = 0, folderFirst = 0;
  {
    Scanned scan(clean);
    // A file's id leads to its stream entry, whose first cluster is at byte 20; a folder's id, in
    // the next line, is the cluster number itself.
    fileFirst = zr::le32(clean.data() + exfat_ids::EntryOffset(scan.Id("Root/frag/alpha.bin")) + 20);
    folderFirst = static_cast<uint32_t>(scan.Id("Root/many"));
  }
  zr::ExfatLayout l;
  ASSERT_TRUE(zr::ParseExfatBootSector(clean, l).empty());
  // A file's chain turns back to its first cluster after three.
  {
    const std::vector<uint32_t> chain = ChainIn(clean, fileFirst);
    ASSERT_GT(chain.size(), 10u);
    Bytes image = clean;
    // The entry of the third cluster now points to the first, so the chain runs through chain[0],
    // chain[1] and chain[2] and then starts again.
    zr::put_le32(image.data() + l.FatStart() + 4 * chain[2], fileFirst);
    LineSink sink;
    Scanned scan(image, zr::test::ScanKind::Normal, &sink);
    bool copied = true;
    const Bytes bytes = scan.Copy("Root/frag/alpha.bin", copied);
    EXPECT_FALSE(copied);
    // The copy hands over each of the three clusters once and stops where the chain would repeat,
    // instead of filling up the file's size with the same bytes.
    EXPECT_EQ(bytes.size(), 3u * l.ClusterBytes());
    EXPECT_EQ(sink.Count("loops back to cluster " + std::to_string(fileFirst)), 1u);
  }
  // The large folder's chain turns back after five clusters: its listing
  // ends there with one line.
  {
    const std::vector<uint32_t> chain = ChainIn(clean, folderFirst);
    ASSERT_GT(chain.size(), 10u);
    Bytes image = clean;
    // The fifth cluster leads back to the first, so the members in the first five clusters can be
    // listed and the later ones are out of reach.
    zr::put_le32(image.data() + l.FatStart() + 4 * chain[4], folderFirst);
    LineSink sink;
    Scanned scan(image, zr::test::ScanKind::Normal, &sink);
    ASSERT_EQ(scan.scanResult, 1);
    EXPECT_EQ(sink.Count("Folder at cluster " + std::to_string(folderFirst) + ": the chain loops"), 1u);
    size_t members = 0;
    for (const auto& [path, entry] : scan.entries) members += path.rfind("Root/many/", 0) == 0;
    EXPECT_GT(members, 0u);
    EXPECT_LT(members, 3000u);
  }
}

// --- parsers ---

TEST(ExfatOndisk, TimesTakeTheirOffsetAndTheirOddSecond) {
  // 2107-12-31 23:59:58 and 2024-02-29 12:30:10 as date-time words.
  const auto word = [](uint32_t year, uint32_t month, uint32_t day, uint32_t h, uint32_t m, uint32_t s) {
    // Packs a time as exFAT stores it: years from 1980 in the top 7 bits (2107 gives 127, the
    // highest), then month, day, hour, minute and seconds in steps of two. An odd second is lost
    // here and has to come from the 10 ms count.
    return (year - 1980) << 25 | month << 21 | day << 16 | h << 11 | m << 5 | s / 2;
  };
  const struct {
    uint32_t stamp;
    // In the offset, bit 7 says that it is valid and the low 7 bits are signed quarter hours. 4 is
    // UTC+1, so 3600 is taken off; 128 - 20 stands for -20 quarters, UTC-5, so 18000 is added. A
    // 10 ms count of 150 is 1.5 s and adds one whole second.
    uint8_t tenMs, offset;
    int64_t expected;
  } cases[] = {
      {word(2107, 12, 31, 23, 59, 58), 0, 0x80, 4354819198},       // UTC, past 2038 and 2106
      {word(2024, 2, 29, 12, 30, 10), 0, 0x80, 1709209810},
      {word(2024, 2, 29, 12, 30, 10), 150, 0x80, 1709209811},      // the odd second
      {word(2024, 2, 29, 12, 30, 10), 0, 0x80 | 4, 1709209810 - 3600},        // UTC+1
      {word(2024, 2, 29, 12, 30, 10), 0, 0x80 | (128 - 20), 1709209810 + 18000},  // UTC-5
      {0, 0, 0x80, 0},                                              // no day
  };
  for (const auto& c : cases) EXPECT_EQ(zr::ExfatTimeToUnix(c.stamp, c.tenMs, c.offset), c.expected) << c.stamp;
}

TEST(ExfatOndisk, SetsAreJudgedByCountTypesAndChecksumInUseOrDeleted) {
  // A minimal set in three 32-byte entries: file (0x85) at 0, stream (0xC0) at 32 and name (0xC1)
  // at 64. The name length, 5, is at byte 3 of the stream entry, and its first cluster, 9, at byte
  // 20.
  Bytes set(3 * 32, 0);
  set[0] = 0x85;
  set[1] = 2;
  set[32] = 0xC0;
  set[32 + 1] = 0x03;
  set[32 + 3] = 5;
  zr::put_le64(set.data() + 32 + 8, 100);
  zr::put_le32(set.data() + 32 + 20, 9);
  zr::put_le64(set.data() + 32 + 24, 100);
  // Modified 2040-01-01 00:00:01.23 UTC: past 32-bit seconds, the odd second
  // and 23 hundredths in the 10 ms count.
  zr::put_le32(set.data() + 12, (2040u - 1980) << 25 | 1u << 21 | 1u << 16);
  // 123 units of 10 ms are 1.23 s: one second goes into the time and 230000000 ns into the
  // fraction.
  set[21] = 123;
  set[23] = 0x80;
  set[64] = 0xC1;
  for (int i = 0; i < 5; ++i) zr::put_le16(set.data() + 64 + 2 + 2 * i, "a.txt"[i]);
  // Has to come after all the other fields are filled in, since the sum covers all three entries.
  zr::put_le16(set.data() + 2, zr::ExfatSetChecksum(set, 3));
  zr::ExfatFileSet parsed;
  bool usable = false;
  size_t consumed = 0;
  EXPECT_EQ(zr::ParseExfatFileSet(set, parsed, usable, consumed), "");
  EXPECT_EQ(parsed.name, u"a.txt");
  EXPECT_EQ(parsed.stream.firstCluster, 9u);
  EXPECT_EQ(consumed, 3u);
  EXPECT_EQ(parsed.modified, 2208988801);
  EXPECT_EQ(parsed.modifiedNanoseconds, 230000000u);
  // The count runs from 0 to 199, just under two seconds; a value beyond that gives no fraction.
  EXPECT_EQ(zr::ExfatTenMsNanoseconds(200), 0u);
  // Deleted: every type loses bit 7, the checksum still holds.
  Bytes deleted = set;
  // The types become 0x05, 0x40 and 0x41. The stored sum was made with bit 7 set, so the parser
  // has to allow for the cleared bits when it checks a deleted set.
  for (int i = 0; i < 3; ++i) deleted[32 * i] &= 0x7F;
  EXPECT_EQ(zr::ParseExfatFileSet(deleted, parsed, usable, consumed), "");
  EXPECT_FALSE(parsed.inUse);
  // A name entry in use within a deleted set (a later set took it).
  deleted[64] = 0xC1;
  EXPECT_NE(zr::ParseExfatFileSet(deleted, parsed, usable, consumed), "");
  EXPECT_FALSE(usable);
  // Damage: one byte of the name; a count the folder cannot hold.
  Bytes damaged = set;
  damaged[64 + 2] = 'b';
  EXPECT_NE(zr::ParseExfatFileSet(damaged, parsed, usable, consumed).find("set checksum"), std::string::npos);
  // A wrong checksum alone leaves the set usable, unlike the mixed set above: the caller can list
  // the file and report the damage.
  EXPECT_TRUE(usable);
  damaged = set;
  // 17 is within 2..18, but the set would need 18 entries and the buffer holds 3.
  damaged[1] = 17;
  EXPECT_NE(zr::ParseExfatFileSet(damaged, parsed, usable, consumed).find("past the folder's end"), std::string::npos);
  damaged[1] = 40;
  EXPECT_NE(zr::ParseExfatFileSet(damaged, parsed, usable, consumed).find("outside 2..18"), std::string::npos);
  // With a count that cannot be right, only the first entry is consumed, so the caller goes on at
  // the next one and does not jump over sets that may be good.
  EXPECT_EQ(consumed, 1u);
}

}  // namespace
