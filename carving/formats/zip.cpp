// ZIP and the formats built on it (Office Open XML, OpenDocument, EPUB,
// JAR). Local entries "PK\3\4" (30-byte header, name, extra field, data),
// each maybe followed by a data descriptor; then the central directory
// ("PK\1\2", 46 bytes + name + extra + comment per entry), the ZIP64 end
// record and locator when present, and the end record "PK\5\6" (22 bytes +
// archive comment). The file ends with the end record's comment.
//
// The local entries are walked by their sizes; an entry whose sizes follow
// in a data descriptor (flag bit 3) is passed by searching for the next
// signature whose preceding descriptor names the length just passed. The
// find is named by its content: "mimetype" for OpenDocument and EPUB, the
// main part of Office Open XML, a manifest for JAR.
#include <cstring>
#include <string>

#include "engine/byte_order.h"
#include "carving/format.h"

namespace carving {
namespace {

constexpr uint32_t kLocal = 0x04034b50, kCentral = 0x02014b50, kEnd = 0x06054b50, kEnd64 = 0x06064b50,
                   kLocator64 = 0x07064b50, kDescriptor = 0x08074b50;
// More entries than this is damage (or an archive we will not name by content).
constexpr uint32_t kMaxEntries = 1u << 20;

struct Naming {
  std::string extension;
  void Name(const std::string& name, FinderContext& c, uint64_t dataAt, uint32_t method, uint64_t size) {
    if (!extension.empty()) return;
    if (name == "word/document.xml") extension = "docx";
    else if (name == "xl/workbook.xml") extension = "xlsx";
    else if (name == "ppt/presentation.xml") extension = "pptx";
    else if (name == "META-INF/MANIFEST.MF") extension = "jar";
    else if (name == "mimetype" && method == 0 && size < 80) {
      const uint8_t* p = c.in.At(dataAt, static_cast<uint32_t>(size));
      const std::string type(reinterpret_cast<const char*>(p), static_cast<size_t>(size));
      static constexpr const char* kTypes[][2] = {
          {"application/vnd.oasis.opendocument.text", "odt"},
          {"application/vnd.oasis.opendocument.spreadsheet", "ods"},
          {"application/vnd.oasis.opendocument.presentation", "odp"},
          {"application/vnd.oasis.opendocument.graphics", "odg"},
          {"application/epub+zip", "epub"},
      };
      for (const auto& t : kTypes)
        if (type == t[0]) extension = t[1];
    }
  }
};

// After data that started at dataAt, the next record at "at": true when a
// descriptor in front of it (with or without its signature, 32- or 64-bit
// sizes) gives the compressed length at - descriptor - dataAt.
bool DescriptorBefore(FinderContext& c, uint64_t dataAt, uint64_t at) {
  struct Form { uint32_t back; bool signature; bool wide; };
  static constexpr Form kForms[] = {{16, true, false}, {12, false, false}, {24, true, true}, {20, false, true}};
  for (const Form& f : kForms) {
    if (at < dataAt + f.back) continue;
    const uint64_t d = at - f.back;
    const uint8_t* p = c.in.At(d, f.back);
    if (f.signature && zr::le32(p) != kDescriptor) continue;
    const uint8_t* sizes = p + (f.signature ? 8 : 4);
    const uint64_t compressed = f.wide ? zr::le64(sizes) : zr::le32(sizes);
    if (compressed == d - dataAt) return true;
  }
  return false;
}

}  // namespace

bool MeasureZip(FinderContext& c, Find& r);

// Where the entries cannot be walked (a damaged entry, sizes in a descriptor
// that none names): the end record (22 bytes plus its comment) whose central
// directory offset and size lead back to it ends the archive. An archive
// stored inside this one has end records too, but theirs point elsewhere.
// Zip64 archives keep 0xFFFFFFFF there. None within the row's default size:
// the default size.
static void EndRecordSearch(FinderContext& c, Find& r) {
  const uint64_t limit = SearchLimit(c, r, c.defaultSize ? c.defaultSize : uint64_t{1} << 30);
  uint64_t from = 0, firstEnd = 0;
  while (c.Running()) {
    const uint64_t hit = SearchForward(c, from, limit, "PK\5\6", 4);
    if (hit == kNotFound || hit + 22 > limit) break;
    const uint8_t* e = c.in.At(hit, 22);
    const uint64_t end = hit + 22 + zr::le16(e + 20);
    if (!firstEnd) firstEnd = end;
    const uint32_t directorySize = zr::le32(e + 12), directoryOffset = zr::le32(e + 16);
    if (directoryOffset == 0xFFFFFFFFu || directorySize == 0xFFFFFFFFu ||
        uint64_t{directoryOffset} + directorySize == hit) {
      // The entries did not walk: the end is found, the inside is not sound.
      r.Broken(end);
      return;
    }
    from = hit + 1;
  }
  if (firstEnd) r.Broken(firstEnd);
  else r.Unknown();
}

bool FindZip(FinderContext& c, Find& r) {
  const uint8_t* first = c.in.At(0, 30);
  // The version needed is at most 6.3; some writers put their system in the high byte.
  if (zr::le32(first) != kLocal || first[4] > 63 || zr::le16(first + 26) == 0) return false;
  if (!MeasureZip(c, r)) EndRecordSearch(c, r);
  return true;
}

bool MeasureZip(FinderContext& c, Find& r) {
  const uint64_t limit = SearchLimit(c, r, kMaxFoundSize);
  Naming naming;
  uint64_t at = 0;
  uint32_t entries = 0;
  bool walked = false;
  // Local entries.
  while (c.Running() && entries < kMaxEntries) {
    if (at + 30 > limit) return false;
    const uint8_t* h = c.in.At(at, 30);
    const uint32_t signature = zr::le32(h);
    if (signature != kLocal) {
      walked = signature == kCentral || (signature == kEnd && entries > 0);
      break;
    }
    const uint16_t flags = zr::le16(h + 6), method = zr::le16(h + 8);
    uint64_t compressed = zr::le32(h + 18);
    const uint16_t nameLength = zr::le16(h + 26), extraLength = zr::le16(h + 28);
    const uint64_t dataAt = at + 30 + nameLength + extraLength;
    const std::string name(reinterpret_cast<const char*>(c.in.At(at + 30, nameLength)), nameLength);
    // ZIP64: the real sizes sit in extra field 0x0001.
    if (compressed == 0xFFFFFFFFu && extraLength >= 4) {
      const uint8_t* x = c.in.At(at + 30 + nameLength, extraLength);
      for (uint32_t e = 0; e + 4 <= extraLength;) {
        const uint16_t id = zr::le16(x + e), size = zr::le16(x + e + 2);
        if (id == 1 && size >= 16 && e + 4 + 16 <= extraLength) compressed = zr::le64(x + e + 4 + 8);
        e += 4u + size;
      }
    }
    naming.Name(name, c, dataAt, method, compressed);
    ++entries;
    if (flags & 8) {
      // The sizes follow the data: find the next record that a descriptor precedes.
      uint64_t from = dataAt;
      uint64_t next = kNotFound;
      while (c.Running()) {
        const uint64_t hit = SearchForward(c, from, limit, "PK", 2);
        if (hit == kNotFound) return false;
        const uint32_t s = zr::le32(c.in.At(hit, 4));
        if ((s == kLocal || s == kCentral) && DescriptorBefore(c, dataAt, hit)) {
          next = hit;
          break;
        }
        from = hit + 1;
      }
      if (next == kNotFound) return false;
      at = next;
    } else {
      if (compressed > limit) return false;
      at = dataAt + compressed;
    }
    if (at > limit) return false;
  }
  if (!walked) return false;
  // Central directory.
  for (uint32_t n = 0; c.Running() && n <= entries; ++n) {
    if (at + 46 > limit) return false;
    const uint8_t* h = c.in.At(at, 46);
    if (zr::le32(h) != kCentral) break;
    if (naming.extension.empty()) {
      const uint16_t n = zr::le16(h + 28);
      const std::string name(reinterpret_cast<const char*>(c.in.At(at + 46, n)), n);
      naming.Name(name, c, 0, 1, 0);
      h = c.in.At(at, 46);
    }
    at += 46ull + zr::le16(h + 28) + zr::le16(h + 30) + zr::le16(h + 32);
  }
  if (at + 22 > limit) return false;
  if (zr::le32(c.in.At(at, 4)) == kEnd64) {
    const uint64_t recordSize = zr::le64(c.in.At(at + 4, 8));
    if (recordSize > limit) return false;
    at += 12 + recordSize;
    if (at + 42 > limit) return false;
  }
  if (zr::le32(c.in.At(at, 4)) == kLocator64) at += 20;
  const uint8_t* end = c.in.At(at, 22);
  if (zr::le32(end) != kEnd) return false;
  const uint64_t size = at + 22 + zr::le16(end + 20);
  if (size > limit) return false;
  if (!naming.extension.empty()) r.extension = naming.extension;
  else r.extension = "zip";
  SetExact(r, size);
  return true;
}

}  // namespace carving

namespace carving {
namespace {
using namespace std::string_view_literals;
constexpr Signature ZipSignatures[] = {{"\x50\x4b\x03\x04"sv, 0}, {"mimetype"sv, 30}};
}  // namespace
extern const Format kZipFormat{kFinderZip, "ZIP archive", FindZip, ZipSignatures};
}  // namespace carving
