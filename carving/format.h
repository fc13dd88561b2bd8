// One carvable format: its id, its name, the signatures that announce it
// and the finder that checks and measures a candidate. Each format's file in
// carving/formats/ exports one descriptor; carving/format_list.cpp lists
// them, one line per format. Zediziz's catalogue (zediziz/catalogue) and the
// raw volume's types (readers/raw/raw_types.tsv) are views of this list:
// their rows pick a format by id, offer one of its signatures and set the
// default size and category.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "carving/finder.h"

namespace carving {

struct Signature {
  std::string_view bytes;
  uint16_t offset = 0;
};

struct Format {
  uint32_t id = 0;
  std::string_view name;
  bool (*find)(FinderContext&, Find&) = nullptr;
  std::span<const Signature> signatures;
};

// Every format, in list order.
std::span<const Format* const> Formats();
const Format* FormatById(uint32_t id);

// True when a catalogue row's signature (bytes at offset) agrees with one of
// the format's own over the length both have: a row may name a longer
// signature (a camera raw's TIFF header with its maker mark) or a shorter one.
bool OffersSignature(const Format& format, std::span<const uint8_t> bytes, uint16_t offset);

}  // namespace carving
