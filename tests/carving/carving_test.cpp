// The carving library as both programs use it: what text must not become,
// what a broken find must not hide, and sizes past 4 GiB.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <list>
#include <map>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "carving/format.h"
#include "engine/byte_order.h"
#include "platform/sector_device.h"
#include "readers/raw/raw_partition.h"
#include "readers/raw/raw_types.h"
#include "tests/readers/scanned_volume.h"
#include "zediziz/engine/disk_scan.h"

namespace {

using zr::test::Bytes;

struct Found {
  uint64_t size;
  std::string extension;
  bool operator==(const Found&) const = default;
};
using Finds = std::map<uint64_t, Found>;  // by start sector

// The raw volume over the whole device, every type of its table.
Finds RawFinds(std::unique_ptr<zr::SectorDevice> device, const std::vector<Sig>& types,
               Bytes* contentOf = nullptr, uint64_t contentSector = 0) {
  zr::test::ScannedVolume scan(std::move(device), 512, [&](CDiskController& disk) {
    auto* raw = new CRawPartition(&disk, 0, 512, disk.diskSizeSectors);
    raw->SetWantedTypes(types);
    return raw;
  });
  EXPECT_EQ(scan.scanResult, 1);
  Finds finds;
  for (const auto& [path, entry] : scan.entries) {
    if (entry.folder) continue;
    std::unique_ptr<CFileNode> node = scan.disk.store->GetfileInfo(entry.index);
    finds[node->dataStartSector] = {entry.size, path.substr(path.rfind('.') + 1)};
    if (contentOf && node->dataStartSector == contentSector) *contentOf = scan.ContentOf(entry.index);
  }
  return finds;
}

// Zediziz's scan with every record of its catalogue.
Finds ZedizizFinds(std::unique_ptr<zr::SectorDevice> device) {
  std::list<zz::SignatureRecord> catalogue;
  EXPECT_TRUE(zz::LoadCatalogue(ZR_CATALOGUE, catalogue));
  for (zz::SignatureRecord& record : catalogue) record.SetSelected(true);
  zz::CarveDisk disk(std::move(device));
  zz::FoundTree tree;
  zz::CarveScanner scanner(disk, tree);
  EXPECT_EQ(scanner.Scan(zz::CommitSelection(catalogue, 0)), 1);
  Finds finds;
  std::vector<const zz::FoundNode*> stack{tree.Root()};
  while (!stack.empty()) {
    const zz::FoundNode* node = stack.back();
    stack.pop_back();
    if (!node->folder) finds[node->extents[0]] = {node->size, node->parent->name};
    for (const zz::FoundNode* child = node->firstChild; child; child = child->next) stack.push_back(child);
  }
  return finds;
}

std::unique_ptr<zr::SectorDevice> Memory(const Bytes& image) { return std::make_unique<zr::MemoryDevice>(image, 512); }

// Ordinary text, 4 MiB of it, with the words of the atom and IFF types at
// the places their signatures are looked up: "FORM" opening a sector, and
// "moov", "mdat", "wide", "ftyp", "free", "skip" four bytes in.
Bytes TextImage() {
  static const char* const kWords[] = {"the", "movie", "format", "of", "wide", "free", "skip", "data", "FORM",
                                       "moov", "mdat", "and", "a", "report", "ftyp", "on", "AIFF", "COMM"};
  std::mt19937 random(7);
  Bytes text;
  while (text.size() < (4u << 20)) {
    const std::string word = kWords[random() % std::size(kWords)];
    text.insert(text.end(), word.begin(), word.end());
    text.push_back(random() % 9 == 0 ? '\n' : ' ');
  }
  text.resize(4u << 20);
  static const char* const kAtoms[] = {"moov", "mdat", "wide", "ftyp", "free", "skip"};
  for (size_t sector = 0; sector < text.size() / 512; ++sector) {
    uint8_t* at = text.data() + sector * 512;
    if (sector % 3 == 0) std::memcpy(at, "FORM", 4);
    else std::memcpy(at + 4, kAtoms[sector % std::size(kAtoms)], 4);
    if (sector % 6 == 0) std::memcpy(at + 8, sector % 12 ? "AIFF" : "AIFC", 4);
  }
  return text;
}

TEST(CarvingText, NoAudioOrMovieFromText) {
  const Bytes image = TextImage();
  for (const auto& finds : {RawFinds(Memory(image), raw_types::Catalogue()), ZedizizFinds(Memory(image))}) {
    for (const auto& [sector, found] : finds)
      for (const char* refused : {"aif", "aifc", "mov", "mp4", "m4a", "m4v", "3gp"})
        EXPECT_NE(found.extension, refused) << "sector " << sector << ", " << found.size << " bytes";
  }
}

Bytes Fixture(const std::string& name) {
  Bytes bytes = zr::test::ReadFile(std::string(ZR_FIXTURE_DIR) + "/carve-files/" + name);
  EXPECT_FALSE(bytes.empty()) << name << ": run the fixtures first";
  return bytes;
}

void Put(Bytes& image, uint64_t sector, const Bytes& data) {
  std::copy(data.begin(), data.end(), image.begin() + static_cast<ptrdiff_t>(sector * 512));
}

// A PDF cut short (no cross-reference, no trailer of its own) whose search
// for "%%EOF" runs to another document's trailer far on: the span it would
// claim holds a JPEG and a PNG, and both come back whole from both scans.
TEST(CarvingClaims, BrokenFindHidesNoFileInItsSpan) {
  const Bytes jpeg = Fixture("photo.jpg"), png = Fixture("picture.png");
  ASSERT_FALSE(jpeg.empty() || png.empty());
  constexpr uint64_t kJpegAt = 20, kTrailerAt = 2000;
  const uint64_t pngAt = kJpegAt + (jpeg.size() + 511) / 512 + 3;
  ASSERT_LT(pngAt + (png.size() + 511) / 512, kTrailerAt);
  Bytes image((kTrailerAt + 64) * 512, 0);
  const std::string head = "%PDF-1.4\n1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n2 0 obj\n<< /Length 900 >>\nstream\n";
  Put(image, 0, Bytes(head.begin(), head.end()));
  Put(image, kJpegAt, jpeg);
  Put(image, pngAt, png);
  // Another document's tail: its "startxref" points at no cross-reference
  // of this one.
  const std::string tail = "endobj\nstartxref\n123456\n%%EOF\n";
  Put(image, kTrailerAt, Bytes(tail.begin(), tail.end()));

  Bytes rawJpeg, rawPng;
  const Finds raw = RawFinds(Memory(image), raw_types::Catalogue(), &rawJpeg, kJpegAt);
  RawFinds(Memory(image), raw_types::Catalogue(), &rawPng, pngAt);
  const Finds zediziz = ZedizizFinds(Memory(image));
  for (const Finds* finds : {&raw, &zediziz}) {
    SCOPED_TRACE(finds == &raw ? "raw volume" : "Zediziz");
    ASSERT_TRUE(finds->count(0));
    EXPECT_EQ(finds->at(0).extension, "pdf");
    EXPECT_EQ(finds->at(0).size, kJpegAt * 512) << "the broken PDF is cut where the JPEG starts";
    ASSERT_TRUE(finds->count(kJpegAt));
    EXPECT_EQ(finds->at(kJpegAt), (Found{jpeg.size(), "jpg"}));
    ASSERT_TRUE(finds->count(pngAt));
    EXPECT_EQ(finds->at(pngAt), (Found{png.size(), "png"}));
  }
  EXPECT_TRUE(rawJpeg == jpeg);
  EXPECT_TRUE(rawPng == png);
}

// A PDF whose trailer's "startxref" leads to its cross-reference section
// claims its span: a picture stored inside it is no file of its own.
TEST(CarvingClaims, SoundFindClaimsItsSpan) {
  const Bytes jpeg = Fixture("photo.jpg");
  Bytes image(600 * 512, 0);
  std::string pdf = "%PDF-1.4\n1 0 obj\n<< /Length 0 >>\nstream\n";
  pdf.resize(1024, ' ');
  Put(image, 0, Bytes(pdf.begin(), pdf.end()));
  Put(image, 2, jpeg);
  const uint64_t xrefAt = (2 + (jpeg.size() + 511) / 512) * 512;
  const std::string trailer = "xref\n0 1\n0000000000 65535 f \ntrailer\n<< /Size 1 >>\nstartxref\n" +
                              std::to_string(xrefAt) + "\n%%EOF\n";
  std::copy(trailer.begin(), trailer.end(), image.begin() + static_cast<ptrdiff_t>(xrefAt));
  const uint64_t pdfSize = xrefAt + trailer.size();
  for (const Finds& finds : {RawFinds(Memory(image), raw_types::Catalogue()), ZedizizFinds(Memory(image))}) {
    ASSERT_TRUE(finds.count(0));
    EXPECT_EQ(finds.at(0), (Found{pdfSize, "pdf"}));
    EXPECT_EQ(finds.count(2), 0u);
  }
}

// A movie of more than 4 GiB on a sparse image: the atom walk measures it
// in 64 bits, and both scans keep that size.
TEST(CarvingSizes, MovieOverFourGiB) {
  const std::filesystem::path path = std::filesystem::temp_directory_path() /
                                     ("carving-large-" + std::to_string(::getpid()) + ".img");
  constexpr uint64_t kMedia = (5ull << 30) + 4096;  // the media atom with its 16-byte header
  uint8_t head[40] = {};
  zr::put_be32(head, 24), std::memcpy(head + 4, "ftypisom", 8), std::memcpy(head + 16, "isommp41", 8);
  zr::put_be32(head + 24, 1), std::memcpy(head + 28, "mdat", 4), zr::put_be64(head + 32, kMedia);
  uint8_t movie[16] = {};
  zr::put_be32(movie, 16), std::memcpy(movie + 4, "moov", 4), zr::put_be32(movie + 8, 8), std::memcpy(movie + 12, "mvhd", 4);
  const uint64_t size = 24 + kMedia + 16;
  {
    const int fd = ::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, head, sizeof head, 0), ssize_t(sizeof head));
    ASSERT_EQ(::pwrite(fd, movie, sizeof movie, static_cast<off_t>(24 + kMedia)), ssize_t(sizeof movie));
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>((size / 512 + 8) * 512)), 0);
    ::close(fd);
  }
  auto open = [&] {
    uint32_t error = 0;
    auto device = zr::OpenSectorDevice(path.string(), zr::OpenMode::Buffered, error);
    EXPECT_TRUE(device) << error;
    return device;
  };
  {
    carving::CarveDisk disk(open());
    std::atomic<uint32_t> run{1};
    carving::ScanLists lists;
    carving::FinderInput input(disk, 0);
    carving::FinderContext context{input, run, lists};
    carving::Find find;
    ASSERT_TRUE(carving::RunFinder(carving::kFinderAtoms, context, find));
    EXPECT_EQ(find.size, size);
    EXPECT_TRUE(find.Claims());
  }
  std::vector<Sig> picked;
  std::string unknown;
  ASSERT_TRUE(raw_types::Select(raw_types::Catalogue(), "mp4", picked, unknown));
  const Finds raw = RawFinds(open(), picked);
  std::filesystem::remove(path);
  ASSERT_TRUE(raw.count(0));
  EXPECT_EQ(raw.at(0), (Found{size, "mp4"}));
}

// Formats no installed program writes, built here from their layout, and
// damaged or hostile heads of the new formats: what each finder decides.
TEST(CarvingFormats, BuiltAndHostileFiles) {
  struct Case {
    const char* name;
    uint32_t id;
    Bytes bytes;
    bool accepted;
    uint64_t size;  // 0: not checked
    bool claims;
    const char* extension = "";
  };
  std::vector<Case> cases;
  auto le16 = [](Bytes& b, size_t at, uint16_t v) { zr::put_le16(b.data() + at, v); };
  auto le32 = [](Bytes& b, size_t at, uint32_t v) { zr::put_le32(b.data() + at, v); };
  {  // A 64-bit PE: two sections, the last ending at 0x1400, a certificate table to 0x1600.
    Bytes b(0x1600, 0);
    b[0] = 'M', b[1] = 'Z', le32(b, 0x3C, 0x80);
    std::memcpy(&b[0x80], "PE\0\0", 4);
    le16(b, 0x86, 2), le16(b, 0x94, 240), le16(b, 0x96, 0x22);
    const size_t optional = 0x98;
    le16(b, optional, 0x20B), le32(b, optional + 60, 0x400), le32(b, optional + 108, 16);
    le32(b, optional + 112 + 32, 0x1400), le32(b, optional + 112 + 36, 0x200);  // certificates
    const size_t table = optional + 240;
    le32(b, table + 16, 0x800), le32(b, table + 20, 0x400);
    le32(b, table + 40 + 16, 0x800), le32(b, table + 40 + 20, 0xC00);
    cases.push_back({"PE with certificates", carving::kFinderPe, b, true, 0x1600, true, "exe"});
    Bytes cut = b;
    le32(cut, table + 40 + 16, 0x7FFFFFF0);  // a section far past the disk
    cases.push_back({"PE section past the disk", carving::kFinderPe, cut, true, 0, false});
    Bytes text(512, 'M');
    text[1] = 'Z';
    cases.push_back({"MZ in text", carving::kFinderPe, text, false, 0, false});
  }
  {  // Blender: two blocks and ENDB (64-bit pointers, little-endian).
    Bytes b(12 + 3 * 24 + 100, 0);
    std::memcpy(&b[0], "BLENDER-v300", 12);
    std::memcpy(&b[12], "REND", 4), le32(b, 16, 100);
    std::memcpy(&b[12 + 24 + 100], "DNA1", 4), le32(b, 12 + 24 + 100 + 4, 0);
    std::memcpy(&b[12 + 48 + 100], "ENDB", 4);
    cases.push_back({"Blender scene", carving::kFinderBlend, b, true, b.size(), true});
    Bytes cut(b.begin(), b.begin() + 12 + 24 + 100);
    cut.push_back(0x01);
    cases.push_back({"Blender without its end block", carving::kFinderBlend, cut, true, 0, false});
  }
  {  // Cabinet: the header's whole size.
    Bytes b(64, 0);
    std::memcpy(&b[0], "MSCF", 4), le32(b, 8, 3000), le32(b, 16, 44), b[24] = 3, b[25] = 1, le16(b, 26, 1), le16(b, 28, 2);
    cases.push_back({"cabinet", carving::kFinderCab, b, true, 3000, false});  // a stated size claims nothing
    Bytes wrong = b;
    wrong[25] = 2;
    cases.push_back({"cabinet version 2", carving::kFinderCab, wrong, false, 0, false});
  }
  {  // WOFF2: the length the header states.
    Bytes b(48, 0);
    std::memcpy(&b[0], "wOF2", 4), zr::put_be32(&b[4], 0x00010000), zr::put_be32(&b[8], 4000), zr::put_be16(&b[12], 10);
    cases.push_back({"WOFF2", carving::kFinderWoff, b, true, 4000, false, "woff2"});
    Bytes zero = b;
    zr::put_be16(&zero[12], 0);
    cases.push_back({"WOFF2 without tables", carving::kFinderWoff, zero, false, 0, false});
  }
  {  // A font whose table runs past the disk, and one whose search fields lie.
    Bytes b(64, 0);
    zr::put_be32(&b[0], 0x00010000), zr::put_be16(&b[4], 1), zr::put_be16(&b[6], 16), zr::put_be16(&b[8], 0);
    std::memcpy(&b[12], "head", 4), zr::put_be32(&b[20], 28), zr::put_be32(&b[24], 0x7FFFFFFF);
    cases.push_back({"font table past the disk", carving::kFinderFont, b, false, 0, false});
    zr::put_be32(&b[24], 36), zr::put_be16(&b[6], 32);
    cases.push_back({"font search range wrong", carving::kFinderFont, b, false, 0, false});
    zr::put_be16(&b[6], 16);
    cases.push_back({"font of one table", carving::kFinderFont, b, true, 64, true, "ttf"});
  }
  {  // An icon whose directory counts 300 images; one whose image is no bitmap.
    Bytes b(512, 0);
    le16(b, 2, 1), le16(b, 4, 300);
    cases.push_back({"icon of 300 images", carving::kFinderIcon, b, false, 0, false});
    le16(b, 4, 1), b[6] = 64, b[7] = 64, le16(b, 10, 1), le16(b, 12, 32), le32(b, 14, 100), le32(b, 18, 22);
    cases.push_back({"icon image not a bitmap", carving::kFinderIcon, b, false, 0, false});
    le32(b, 22, 40);
    cases.push_back({"icon 64x64", carving::kFinderIcon, b, true, 122, true});
  }
  {  // tar: a member whose checksum is wrong ends the walk before it.
    Bytes b(4096, 0);
    auto header = [&](size_t at, const char* name, uint32_t size) {
      std::memcpy(&b[at], name, std::strlen(name));
      std::snprintf(reinterpret_cast<char*>(&b[at + 124]), 12, "%011o", size);
      std::memcpy(&b[at + 257], "ustar", 6);
      std::memset(&b[at + 148], ' ', 8);
      uint32_t sum = 0;
      for (size_t i = 0; i < 512; ++i) sum += b[at + i];
      std::snprintf(reinterpret_cast<char*>(&b[at + 148]), 8, "%06o", sum);
    };
    header(0, "a.txt", 10);
    header(1024, "b.txt", 10);
    cases.push_back({"tar of two members", carving::kFinderTar, b, true, 3072, true});
    b[1024 + 1] ^= 1;  // b.txt's header no longer sums to its checksum
    cases.push_back({"tar with a damaged member", carving::kFinderTar, b, true, 1024, false});
  }
  {  // AU with a data size past the disk; PostScript without its end.
    Bytes b(64, 0);
    std::memcpy(&b[0], ".snd", 4), zr::put_be32(&b[4], 24), zr::put_be32(&b[8], 0x7FFFFFF0), zr::put_be32(&b[12], 3);
    zr::put_be32(&b[16], 8000), zr::put_be32(&b[20], 1);
    cases.push_back({"AU past the disk", carving::kFinderAu, b, true, 0, false});
    const std::string ps = "%!PS-Adobe-3.0\n%%Pages: 1\n72 72 moveto\n";
    cases.push_back({"PostScript without %%EOF", carving::kFinderPostScript, Bytes(ps.begin(), ps.end()), true, 0, false});
    const std::string svg = "<?xml version=\"1.0\"?>\n<!-- drawn -->\n<svg width=\"2\">\n<rect/>\n";
    cases.push_back({"SVG cut before its end tag", carving::kFinderXml, Bytes(svg.begin(), svg.end()), true, 0, false, "svg"});
    const std::string rtf = "{\\rtf1 {\\b bold\\} brace} still open";
    cases.push_back({"RTF that never closes", carving::kFinderRtf, Bytes(rtf.begin(), rtf.end()), true, 0, false});
  }
  auto text = [](const std::string& t) { return Bytes(t.begin(), t.end()); };
  {  // Zstandard: a frame of one raw last block; a reserved block type.
    Bytes b = {0x28, 0xB5, 0x2F, 0xFD, 0x20, 5, 0x29, 0, 0, 'h', 'e', 'l', 'l', 'o'};
    cases.push_back({"zstd frame", carving::kFinderZstd, b, true, 14, true});
    b[6] = 0x07;  // type 3
    cases.push_back({"zstd reserved block type", carving::kFinderZstd, b, true, 0, false});
  }
  {  // LZ4: a stored block and the end mark; a block larger than the frame allows.
    Bytes b = {0x04, 0x22, 0x4D, 0x18, 0x60, 0x40, 0x82, 5, 0, 0, 0x80, 'h', 'e', 'l', 'l', 'o', 0, 0, 0, 0};
    cases.push_back({"lz4 frame", carving::kFinderLz4, b, true, 20, true});
    b[7] = 0, b[9] = 2;  // 128 KiB in a frame of 64 KiB blocks
    cases.push_back({"lz4 block too large", carving::kFinderLz4, b, true, 0, false});
  }
  {  // ar: a member header without its "`\n" ends the archive before it.
    Bytes b = text("!<arch>\nfile.txt/       0           0     0     644     4         `\nabcd");
    cases.push_back({"ar of one member", carving::kFinderAr, b, true, b.size(), true});
    b[66] = 'x';
    cases.push_back({"ar header damaged", carving::kFinderAr, b, false, 0, false});
  }
  {  // ICC: a tag outside the stated size.
    Bytes b(256, 0);
    zr::put_be32(&b[0], 256), std::memcpy(&b[36], "acsp", 4), zr::put_be32(&b[128], 1);
    zr::put_be32(&b[132], 0x64657363), zr::put_be32(&b[136], 144), zr::put_be32(&b[140], 100);
    cases.push_back({"icc profile", carving::kFinderIcc, b, true, 256, true});
    zr::put_be32(&b[140], 200);
    cases.push_back({"icc tag past its size", carving::kFinderIcc, b, false, 0, false});
  }
  cases.push_back({"PEM without its END line", carving::kFinderPem,
                   text("-----BEGIN CERTIFICATE-----\nMIIB\n"), true, 0, false, "crt"});
  cases.push_back({"PEM key", carving::kFinderPem,
                   text("-----BEGIN PRIVATE KEY-----\nMIIB\n-----END PRIVATE KEY-----\n"), true, 59, true, "key"});
  {  // Transport stream: 8 packets are too few to be one.
    Bytes b(188 * 8, 0);
    for (size_t i = 0; i < b.size(); i += 188) b[i] = 0x47;
    cases.push_back({"8 transport packets", carving::kFinderTransport, b, false, 0, false});
  }
  {  // FITS header that never ends; MNG whose first chunk's CRC is wrong.
    Bytes b(2880, ' ');
    std::memcpy(&b[0], "SIMPLE  =                    T", 30);
    cases.push_back({"FITS without END", carving::kFinderFits, b, false, 0, false});
    Bytes m = {0x8A, 'M', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 0, 'M', 'E', 'N', 'D', 1, 2, 3, 4};
    cases.push_back({"MNG chunk with a bad CRC", carving::kFinderMng, m, false, 0, false});
    zr::put_be32(&m[16], 0x2120F7D5);  // the CRC-32 of "MEND"
    cases.push_back({"MNG of its end chunk", carving::kFinderMng, m, true, 20, true});
  }
  {  // PostScript embedding an EPS figure with its own %%EOF, then text and another document's trailer.
    const std::string ps = "%!PS-Adobe-3.0\n%%BeginDocument: fig.eps\n%!PS-Adobe-3.0 EPSF-3.0\n%%EOF\n"
                           "%%EndDocument\nshowpage\n%%EOF\n";
    const std::string after = "some text after it\n%%EOF\n";
    cases.push_back({"PostScript with an embedded figure", carving::kFinderPostScript, text(ps + after), true,
                     ps.size(), true});
  }
  {  // AC-3: 48 kHz frames of 192 kbit/s (768 bytes); three are too few to be a stream.
    Bytes b(768 * 10, 0);
    for (size_t i = 0; i < b.size(); i += 768) b[i] = 0x0B, b[i + 1] = 0x77, b[i + 4] = 0x14, b[i + 5] = 0x40;
    cases.push_back({"AC-3 of ten frames", carving::kFinderAc3, b, true, b.size(), true});
    b.resize(768 * 3);
    cases.push_back({"AC-3 of three frames", carving::kFinderAc3, b, false, 0, false});
  }
  {  // PCX whose run-length rows stop short of the picture (zeros after: runs of nothing).
    Bytes b(128, 0);
    b[0] = 0x0A, b[1] = 5, b[2] = 1, b[3] = 8, le16(b, 8, 99), le16(b, 10, 99), b[65] = 1, le16(b, 66, 100);
    b.insert(b.end(), {0xC0 | 50, 7});
    cases.push_back({"PCX rows cut short", carving::kFinderPcx, b, true, 0, false});
  }
  cases.push_back({"Netpbm of width 0", carving::kFinderNetpbm, text("P6\n0 10\n255\n"), false, 0, false});
  cases.push_back({"Netpbm 2x2", carving::kFinderNetpbm, text("P5\n# grey\n2 2\n255\nabcd"), true, 22, false, "pgm"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes image = c.bytes;
    image.resize((image.size() / 512 + 8) * 512, 0);
    carving::CarveDisk disk(Memory(image));
    std::atomic<uint32_t> run{1};
    carving::ScanLists lists;
    carving::FinderInput input(disk, 0);
    carving::FinderContext context{input, run, lists};
    carving::Find find;
    find.extension = "exe";
    if (c.id != carving::kFinderPe) find.extension.clear();
    EXPECT_EQ(carving::RunFinder(c.id, context, find), c.accepted);
    if (!c.accepted) continue;
    if (c.size) EXPECT_EQ(find.size, c.size);
    EXPECT_EQ(find.Claims(), c.claims);
    EXPECT_LE(find.size, image.size());
    if (*c.extension) EXPECT_EQ(find.extension, c.extension);
  }
}

// Every format of the list has a finder, an id of its own and signatures
// that fit in the sector they are looked up in.
TEST(CarvingFormats, ListIsWellFormed) {
  std::set<uint32_t> ids;
  for (const carving::Format* format : carving::Formats()) {
    SCOPED_TRACE(std::string(format->name));
    EXPECT_TRUE(format->find);
    EXPECT_TRUE(ids.insert(format->id).second) << "id " << format->id << " twice";
    for (const carving::Signature& signature : format->signatures)
      EXPECT_LE(signature.offset + signature.bytes.size(), 512u);
  }
  EXPECT_GE(ids.size(), 30u);
}

}  // namespace
