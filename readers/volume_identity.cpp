/*
 * Reads a volume's label and identifier from fixed offsets in its boot sector or superblock,
 * picking the layout by the volume's kind. Each case fetches its bytes through one bounds-checked
 * read, whose empty result means failure, then formats the fields it finds. A detached volume, an
 * unlisted kind or a failed read gives empty strings rather than an error. An identifier that is
 * all zeros counts as absent and stays empty too.
 */
#include "readers/volume_identity.h"

#include <array>
#include <cstdio>
#include <vector>

#include "engine/byte_order.h"
#include "engine/partition.h"
#include "engine/volume_kind.h"

namespace zr {
namespace {

constexpr uint32_t kUfs1Magic = 0x00011954;
constexpr uint32_t kUfs2Magic = 0x19540119;

// Returns exactly `length` bytes or an empty vector, never a partial read, so callers need only
// test the size before indexing. ReadBytes reports success as 0.
std::vector<uint8_t> Bytes(CPartition& volume, uint64_t offset, uint32_t length) {
  std::vector<uint8_t> bytes(length, 0);
  if (volume.SizeInBytes() < offset + length || volume.ReadBytes(bytes.data(), length, offset) != 0) return {};
  return bytes;
}

// Up to the first NUL, trailing spaces dropped; control characters shown as
// '?', since the bytes are the disk's, not ours.
std::string Label(const std::vector<uint8_t>& bytes, size_t at, size_t length) {
  // Bytes from 0x80 up pass through unchanged, so the result is not necessarily ASCII or valid
  // UTF-8.
  std::string text;
  for (size_t i = at; i < at + length && i < bytes.size() && bytes[i] != 0; ++i)
    text.push_back(bytes[i] < 0x20 || bytes[i] == 0x7F ? '?' : static_cast<char>(bytes[i]));
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

// Does no bounds check of its own; the caller must first make sure that at + length lies within
// the vector.
bool AllZero(const std::vector<uint8_t>& bytes, size_t at, size_t length) {
  for (size_t i = at; i < at + length; ++i)
    if (bytes[i] != 0) return false;
  return true;
}

// 16 bytes in the 8-4-4-4-12 form.
std::string Uuid(const std::vector<uint8_t>& bytes, size_t at) {
  if (bytes.size() < at + 16 || AllZero(bytes, at, 16)) return {};
  std::string text;
  char hex[3];
  for (size_t i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text.push_back('-');
    std::snprintf(hex, sizeof hex, "%02x", bytes[at + i]);
    text += hex;
  }
  return text;
}

// `signature` is the offset of the 0x29 byte that says the serial and label fields are present;
// both are placed relative to it. With 38 the serial is at 39 and the label at 43; with 66 they
// are at 67 and 71.
VolumeIdentity Fat(CPartition& volume, size_t signature) {
  VolumeIdentity identity;
  const std::vector<uint8_t> boot = Bytes(volume, 0, 512);
  if (boot.size() < 512 || boot[signature] != 0x29) return identity;
  const uint32_t serial = le32(boot.data() + signature + 1);
  char text[16];
  // High half first: a serial of 0x1234ABCD becomes "1234-ABCD".
  std::snprintf(text, sizeof text, "%04X-%04X", serial >> 16, serial & 0xFFFF);
  if (serial != 0) identity.uuid = text;
  identity.label = Label(boot, signature + 5, 11);
  // Label has already dropped the padding, so the 11-byte field "NO NAME" plus four spaces matches
  // here and counts as no label.
  if (identity.label == "NO NAME") identity.label.clear();
  return identity;
}

VolumeIdentity Ufs(CPartition& volume) {
  VolumeIdentity identity;
  // The first offset holding a known magic wins. A volume too short for the read at 65536 still
  // gets its chance at 8192.
  for (uint64_t offset : {uint64_t(65536), uint64_t(8192)}) {
    const std::vector<uint8_t> sb = Bytes(volume, offset, 2048);
    if (sb.size() < 2048) continue;
    const uint32_t magic = le32(sb.data() + 1372);
    bool swapped = false;
    // The magic also settles the byte order: stored bytes 00 01 19 54 read little-endian as
    // 0x54190100, which matches nothing, but big-endian as 0x00011954, so the volume is swapped.
    if (magic != kUfs1Magic && magic != kUfs2Magic) {
      if (be32(sb.data() + 1372) != kUfs1Magic && be32(sb.data() + 1372) != kUfs2Magic) continue;
      swapped = true;
    }
    auto field = [&](size_t at) { return swapped ? be32(sb.data() + at) : le32(sb.data() + at); };
    char text[20];
    // Each half is decoded in the volume's own byte order, so the same two numbers print alike on
    // either kind of volume.
    std::snprintf(text, sizeof text, "%08x%08x", field(144), field(148));
    if (field(144) != 0 || field(148) != 0) identity.uuid = text;
    identity.label = Label(sb, 680, 32);
    return identity;
  }
  return identity;
}

}  // namespace

VolumeIdentity ReadVolumeIdentity(const CPartition& constVolume) {
  // Reading goes through the volume's own read call, which changes nothing
  // of the volume's description.
  CPartition& volume = const_cast<CPartition&>(constVolume);
  VolumeIdentity identity;
  if (!volume.Attached()) return identity;
  switch (volume.VolumeKind) {
    case volume_kind::kXfs: {
      const std::vector<uint8_t> sb = Bytes(volume, 0, 512);
      if (sb.size() < 512) break;
      identity.uuid = Uuid(sb, 32);
      identity.label = Label(sb, 108, 12);
      break;
    }
    case volume_kind::kExt: {
      const std::vector<uint8_t> sb = Bytes(volume, 1024, 1024);
      if (sb.size() < 1024) break;
      identity.uuid = Uuid(sb, 104);
      identity.label = Label(sb, 120, 16);
      break;
    }
    case volume_kind::kFat16: return Fat(volume, 38);
    case volume_kind::kFat32: return Fat(volume, 66);
    case volume_kind::kExfat: {
      const std::vector<uint8_t> boot = Bytes(volume, 0, 512);
      if (boot.size() < 512) break;
      const uint32_t serial = le32(boot.data() + 100);
      char text[16];
      std::snprintf(text, sizeof text, "%04X-%04X", serial >> 16, serial & 0xFFFF);
      if (serial != 0) identity.uuid = text;
      break;
    }
    case volume_kind::kNtfs: {
      const std::vector<uint8_t> boot = Bytes(volume, 0, 512);
      if (boot.size() < 512) break;
      const uint64_t serial = le64(boot.data() + 72);
      char text[20];
      std::snprintf(text, sizeof text, "%016llX", static_cast<unsigned long long>(serial));
      if (serial != 0) identity.uuid = text;
      break;
    }
    case volume_kind::kHfs:
    case volume_kind::kHfsAlt16:
    case volume_kind::kHfsAlt1024: {
      const std::vector<uint8_t> header = Bytes(volume, 1024, 512);
      if (header.size() < 512) break;
      const uint64_t id = be64(header.data() + 104);
      char text[20];
      std::snprintf(text, sizeof text, "%016llX", static_cast<unsigned long long>(id));
      if (id != 0) identity.uuid = text;
      break;
    }
    case volume_kind::kUfs:
    case volume_kind::kUfsSwapped: return Ufs(volume);
    default: break;
  }
  return identity;
}

}  // namespace zr
