// DOS code pages: how the bytes of a FAT 8.3 name become characters. The
// volume does not say which code page wrote it; the user does (437, the
// code page of US DOS, when nobody says).
#pragma once

#include <cstdint>
#include <vector>

namespace zr {

inline constexpr uint16_t kDefaultDosCodePage = 437;

// The code pages there are tables for, in order: 437, 850, 852, 855, 857,
// 860, 861, 862, 863, 865, 866, 869 and 1252.
std::vector<uint16_t> DosCodePages();
bool IsDosCodePage(uint16_t page);
// The character `byte` stands for in `page` (a page without a table reads
// as 437).
char16_t DosCodePageChar(uint16_t page, uint8_t byte);
// The small letter of a capital the code pages hold (Latin, Greek,
// Cyrillic); any other character as it is. For the lower-case flags of
// short names, which lower every letter of the part they flag.
char16_t DosLowerCase(char16_t c);

}  // namespace zr
