#include "zediziz/engine/signature_record.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "engine/byte_order.h"
#include "platform/data_paths.h"

namespace zz {

uint16_t SignatureRecord::SignatureOffset() const { return zr::le16(bytes + kSignatureOffset); }
uint32_t SignatureRecord::U32(size_t offset) const { return zr::le32(bytes + offset); }
void SignatureRecord::SetU32(size_t offset, uint32_t value) { zr::put_le32(bytes + offset, value); }

std::string SignatureRecord::Text(size_t offset, size_t width) const {
  const auto* begin = reinterpret_cast<const char*>(bytes + offset);
  return std::string(begin, strnlen(begin, width));
}

void SignatureRecord::SetText(size_t offset, size_t width, std::string_view text) {
  // Clearing the whole field first leaves nothing of a longer old text behind. At most width - 1
  // bytes are then copied, so a NUL still ends the field: a 40-byte extension is cut to 31. The
  // width must be at least 1.
  std::memset(bytes + offset, 0, width);
  std::memcpy(bytes + offset, text.data(), std::min(text.size(), width - 1));
}

std::list<SignatureRecord> ParseCatalogue(std::span<const uint8_t> bytes) {
  std::list<SignatureRecord> out;
  for (size_t at = 0; at + kSignatureRecordSize <= bytes.size(); at += kSignatureRecordSize) {
    SignatureRecord& record = out.emplace_back();
    std::memcpy(record.bytes, bytes.data() + at, kSignatureRecordSize);
    // The record with MoreFollows zero is itself kept. For 2000 bytes the loop takes records at 0
    // and 848 and stops at 1696, where only 304 bytes are left.
    if (record.MoreFollows() == 0) break;
  }
  return out;
}

bool LoadCatalogue(const std::string& path, std::list<SignatureRecord>& out) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::vector<uint8_t> bytes;
  uint8_t chunk[65536];
  bool ok = true;
  // A real catalogue holds a few hundred records; a file far beyond that is not one.
  constexpr size_t kMaxCatalogueBytes = 64u << 20;
  for (;;) {
    const ssize_t got = ::read(fd, chunk, sizeof chunk);
    if (got < 0) {
      ok = false;
      break;
    }
    if (got == 0) break;
    bytes.insert(bytes.end(), chunk, chunk + got);
    if (bytes.size() > kMaxCatalogueBytes) break;
  }
  ::close(fd);
  if (!ok) return false;
  // Assigned only after reading ended without an error, so a failed open or read leaves the
  // caller's list as it was.
  out = ParseCatalogue(bytes);
  return true;
}

std::string FindCatalogue() { return zr::FindDataFile("Signature"); }

uint32_t MaxSizeField(uint64_t bytes) { return bytes > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(bytes); }

std::list<SignatureRecord> CommitSelection(const std::list<SignatureRecord>& catalogue, uint32_t maxSize,
                                           uint32_t* selectedCount) {
  std::list<SignatureRecord> selected;
  uint32_t count = 0;
  for (const SignatureRecord& record : catalogue) {
    if (!record.Selected()) continue;
    ++count;
    SignatureRecord copy = record;
    copy.SetMaxSize(maxSize);
    // Adding at the front reverses the order: A, B, C becomes C, B, A. The entries are copies, so
    // the catalogue keeps its own MaxSize values.
    selected.push_front(copy);
  }
  if (selectedCount) *selectedCount = count;
  return selected;
}

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

std::string Latin1ToUtf8(std::string_view text) {
  std::string out;
  for (unsigned char c : text) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      // The top two bits go into the first byte and the low six into the second: 0xE9 becomes 0xC3
      // 0xA9.
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

}  // namespace zz
