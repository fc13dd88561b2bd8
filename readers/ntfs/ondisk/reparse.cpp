/*
 * Extracts link targets as UTF-16 text from two forms: reparse point values (symbolic links and
 * mount points) and the data of Interix link files. Both parsers clear the target first and return
 * true only with a non-empty one.
 */
#include "readers/ntfs/ondisk/reparse.h"

#include <algorithm>
#include <cstring>

#include "engine/byte_order.h"

namespace zr {

namespace {

std::u16string Utf16At(std::span<const uint8_t> bytes, size_t offset, size_t length) {
  std::u16string text;
  for (size_t at = offset; at + 1 < offset + length; at += 2) text.push_back(static_cast<char16_t>(le16(bytes, at)));
  return text;
}

}  // namespace

bool ParseNtfsReparseLink(std::span<const uint8_t> value, std::u16string& target) {
  target.clear();
  if (value.size() < 16) return false;
  const uint32_t tag = le32(value, 0);
  if (tag != kNtfsTagSymlink && tag != kNtfsTagMountPoint) return false;
  // A symbolic link has four bytes of flags at 16, so its path buffer starts at 20 instead.
  const size_t buffer = tag == kNtfsTagSymlink ? 20 : 16;
  if (value.size() < buffer) return false;
  // The data length in the header bounds the buffer as much as the value does.
  const size_t end = std::min<size_t>(value.size(), 8 + size_t(le16(value, 4)));
  if (end < buffer) return false;
  const std::span<const uint8_t> paths = value.subspan(buffer, end - buffer);
  const auto name = [&](size_t field) -> std::u16string {
    // Offset and length are in bytes, the offset relative to the path buffer. A pair that does not
    // fit yields an empty name.
    const size_t offset = le16(value, field), length = le16(value, field + 2);
    if (length == 0 || length % 2 != 0 || offset > paths.size() || length > paths.size() - offset) return {};
    return Utf16At(paths, offset, length);
  };
  // The print name at 12 is preferred; the substitute name at 8 serves when it is empty or does
  // not fit.
  target = name(12);
  if (target.empty()) target = name(8);
  if (target.empty()) return false;
  // Only relative symbolic links get forward slashes; absolute targets keep their backslashes.
  const bool relative = tag == kNtfsTagSymlink && (le32(value, 16) & 1) != 0;
  if (relative)
    for (char16_t& unit : target)
      if (unit == u'\\') unit = u'/';
  return true;
}

bool IsInterixLink(std::span<const uint8_t> data) {
  return data.size() >= kInterixHeaderBytes && std::memcmp(data.data(), "IntxLNK\x01", kInterixHeaderBytes) == 0;
}

bool ParseInterixLink(std::span<const uint8_t> data, std::u16string& target) {
  target.clear();
  if (!IsInterixLink(data) || data.size() == kInterixHeaderBytes || (data.size() - kInterixHeaderBytes) % 2 != 0)
    return false;
  target = Utf16At(data, kInterixHeaderBytes, data.size() - kInterixHeaderBytes);
  // A NUL ends a target a writer padded.
  if (const size_t nul = target.find(u'\0'); nul != std::u16string::npos) target.resize(nul);
  return !target.empty();
}

}  // namespace zr
