// The text of one line of the hex preview, in either program's layout. Kept
// free of Qt so the exact texts can be checked on their own.
//
//   Zarorura: 16 bytes a line, "%08X" offset, then four blanks, eight bytes
//             "XX ", "- ", eight more, four blanks and the bytes as
//             characters (outside 32..126 shown as ".").
//   Zediziz:  32 bytes a line, "Line %08u:    " and every byte as one
//             character followed by a blank.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "preview/program.h"

namespace preview {

int HexBytesPerLine(Program program);
uint64_t HexLineCount(Program program, uint64_t size);

// Zarorura's offset column ("%08X" of line x 16); empty for Zediziz.
std::string HexOffsetText(Program program, uint64_t line);
// The rest of the line (Zarorura: drawn after the offset column); positions
// past the end of the data are blanks.
std::string HexBodyText(Program program, std::span<const uint8_t> data, uint64_t line);
// Offset and body as one line of text.
std::string HexLineText(Program program, std::span<const uint8_t> data, uint64_t line);

}  // namespace preview
