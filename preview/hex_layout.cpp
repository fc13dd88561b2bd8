/*
 * Formats single lines of a hex dump as text in one of two program layouts. A line number times
 * the bytes per line gives the position in the data, so any line can be produced alone and in any
 * order. Nothing is kept between calls.
 */
#include "preview/hex_layout.h"

#include <cstdio>

namespace preview {

int HexBytesPerLine(Program program) { return program == Program::Zarorura ? 16 : 32; }

uint64_t HexLineCount(Program program, uint64_t size) {
  const uint64_t perLine = HexBytesPerLine(program);
  // Rounds up so a partial last line counts: at 16 a line, 33 bytes give 3 lines and 0 bytes give
  // none.
  return (size + perLine - 1) / perLine;
}

std::string HexOffsetText(Program program, uint64_t line) {
  if (program != Program::Zarorura) return {};
  char text[24];
  std::snprintf(text, sizeof text, "%08llX", static_cast<unsigned long long>(line * 16));
  return text;
}

namespace {

// Zediziz widens each byte to a character; control codes would cut the line
// short or draw nothing, so they show as "." like Zarorura's character column.
char32_t ZedizizCharacter(uint8_t byte) {
  if (byte < 32 || (byte >= 127 && byte < 160)) return U'.';
  return byte;
}

// Two bytes reach only to U+07FF, which is enough because ZedizizCharacter never returns more than
// 0xFF. For example 0xE9 becomes C3 A9.
void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

}  // namespace

std::string HexBodyText(Program program, std::span<const uint8_t> data, uint64_t line) {
  const uint64_t perLine = HexBytesPerLine(program);
  const uint64_t first = line * perLine;
  const size_t count = first >= data.size() ? 0 : static_cast<size_t>(std::min<uint64_t>(perLine, data.size() - first));
  const uint8_t* bytes = data.data() + (count ? first : 0);
  std::string out;
  if (program == Program::Zarorura) {
    static const char kDigits[] = "0123456789ABCDEF";
    out = "    ";
    for (size_t i = 0; i < 16; ++i) {
      if (i == 8) out += "- ";
      if (i < count) {
        out.push_back(kDigits[bytes[i] >> 4]);
        out.push_back(kDigits[bytes[i] & 15]);
        out.push_back(' ');
      } else {
        // Three blanks match "XX " so the character column stays aligned on a short last line.
        out += "   ";
      }
    }
    out += "    ";
    for (size_t i = 0; i < 16; ++i)
      out.push_back(i < count ? (bytes[i] >= 32 && bytes[i] <= 126 ? static_cast<char>(bytes[i]) : '.') : ' ');
    return out;
  }
  char prefix[32];
  std::snprintf(prefix, sizeof prefix, "Line %08llu:    ", static_cast<unsigned long long>(line));
  out = prefix;
  for (size_t i = 0; i < 32; ++i) {
    if (i < count)
      AppendUtf8(out, ZedizizCharacter(bytes[i]));
    else
      out.push_back(' ');
    out.push_back(' ');
  }
  return out;
}

std::string HexLineText(Program program, std::span<const uint8_t> data, uint64_t line) {
  return HexOffsetText(program, line) + HexBodyText(program, data, line);
}

}  // namespace preview
