// How the names the readers store are turned into bytes for Linux, for
// listings and for the desktop.
#include <string>
#include <string_view>

#include "engine/node_store.h"
#include "engine/utf.h"

// Converts entry names between stored UTF-16 units, UTF-8 bytes and text for display. A stored
// name may hold one raw byte per unit, so a unit of 0x100 or more marks it as real Unicode text.
// WidenUtf8 and NarrowToUtf8 do the plain conversions; the Linux functions give raw bytes back or
// fall back to UTF-8, and NameForDisplay widens bytes that pass IsValidUtf8. No state is kept
// between calls.
std::u16string WidenUtf8(const std::string& text) {
  std::u16string out;
  for (size_t i = 0; i < text.size();) {
    uint32_t c = static_cast<uint8_t>(text[i]);
    // The top bits of the lead byte give the sequence length: 0xC3 >> 5 is 6, so two bytes. A
    // stray continuation byte such as 0x80 fits no pattern and gives 0.
    size_t length = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (length == 0 || i + length > text.size()) {
      out.push_back(static_cast<char16_t>(c));  // not UTF-8: widen the byte
      ++i;
      continue;
    }
    // Keeps the lead byte's payload bits. For C3 A9 the mask is 0x1F, leaving 3, and the loop
    // makes 3 << 6 | 0x29 = 0xE9.
    uint32_t code = length == 1 ? c : c & (0x7F >> length);
    bool valid = true;
    for (size_t k = 1; k < length; ++k) {
      uint8_t next = static_cast<uint8_t>(text[i + k]);
      if ((next & 0xC0) != 0x80) valid = false;
      code = code << 6 | (next & 0x3F);
    }
    if (!valid) {
      // Consumes the lead byte alone, so the bytes after it are tried again as starts of their
      // own.
      out.push_back(static_cast<char16_t>(c));
      ++i;
      continue;
    }
    if (code >= 0x10000) {
      // U+1F600 becomes 0xF600 here, which splits into D83D and DE00.
      code -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (code >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (code & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(code));
    }
    i += length;
  }
  return out;
}

std::string NarrowToUtf8(const std::u16string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    uint32_t code = text[i];
    // A surrogate without its partner fails this test and is written as three bytes below.
    if (code >= 0xD800 && code < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] < 0xE000) {
      code = 0x10000 + ((code - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    }
    if (code < 0x80) {
      out.push_back(static_cast<char>(code));
    } else if (code < 0x800) {
      out.push_back(static_cast<char>(0xC0 | code >> 6));
      out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | code >> 12));
      out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | code >> 18));
      out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
  }
  return out;
}

std::string NameForLinux(const std::u16string& name, NameForm form) {
  std::string bytes;
  AppendNameForLinux(bytes, name, form);
  return bytes;
}

void AppendNameForLinux(std::string& out, const std::u16string& name, NameForm form) {
  if (form == NameForm::Unicode) {
    out += NarrowToUtf8(name);
    return;
  }
  const size_t at = out.size();
  out.resize(at + name.size());
  for (size_t i = 0; i < name.size(); ++i) {
    if (name[i] >= 0x100) {
      // Drops the bytes copied so far but keeps what the caller already had in `out`, so one name
      // never mixes raw bytes with UTF-8.
      out.resize(at);
      out += NarrowToUtf8(name);
      return;
    }
    out[at + i] = static_cast<char>(name[i]);
  }
}

bool IsValidUtf8(std::string_view bytes) {
  for (size_t i = 0; i < bytes.size();) {
    const unsigned char c = static_cast<unsigned char>(bytes[i]);
    const size_t length = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (length == 0 || i + length > bytes.size()) return false;
    uint32_t code = length == 1 ? c : length == 2 ? c & 0x1F : length == 3 ? c & 0x0F : c & 0x07;
    for (size_t k = 1; k < length; ++k) {
      const unsigned char next = static_cast<unsigned char>(bytes[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      code = code << 6 | (next & 0x3F);
    }
    // No overlong forms, no surrogates, nothing past U+10FFFF.
    static constexpr uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    // C0 AF decodes to 0x2F, below the 0x80 a two-byte form must reach, and is refused.
    if (code < kSmallest[length] || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) return false;
    i += length;
  }
  return true;
}

// Units C3 A9 come back as the single unit E9; pure ASCII, wide names and bytes that are not UTF-8
// come back unchanged.
std::u16string NameForDisplay(const std::u16string& name) {
  bool high = false;
  for (char16_t unit : name) {
    if (unit >= 0x100) return name;
    if (unit >= 0x80) high = true;
  }
  if (!high) return name;
  std::string bytes(name.begin(), name.end());
  for (size_t i = 0; i < name.size(); ++i) bytes[i] = static_cast<char>(name[i]);
  return IsValidUtf8(bytes) ? WidenUtf8(bytes) : name;
}

CFileNode::~CFileNode() = default;
