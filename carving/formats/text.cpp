// Plain text (RTF, XML, HTML, scripts as the raw volume carves them): up to
// the first zero byte, sector by sector, at most the row's default size.
#include <algorithm>
#include <cstring>

#include "carving/format.h"

namespace carving {
namespace {

bool FindText(FinderContext& c, Find& r) {
  const uint32_t sectorSize = c.in.SectorSize();
  const uint64_t end = std::min(c.defaultSize ? c.defaultSize : uint64_t{64} << 20, c.in.BytesToDiskEnd());
  uint64_t total = 0;
  while (total < end && c.Running()) {
    const uint8_t* s = c.in.At(total, sectorSize);
    const uint64_t length = std::min<uint64_t>(sectorSize, end - total);
    const void* zero = std::memchr(s, 0, length);
    if (zero) {
      total += static_cast<uint64_t>(static_cast<const uint8_t*>(zero) - s);
      break;
    }
    total += length;
  }
  if (total == 0) return false;
  // Where text stops is no structure's end: never exact.
  r.Estimate(total);
  return true;
}

using namespace std::string_view_literals;
constexpr Signature kTextSignatures[] = {{"{\\rtf1"sv, 0}, {"<?xml "sv, 0}, {"<!DOCTYP"sv, 0}, {"#!/bin/"sv, 0}};
}  // namespace

extern const Format kTextFormat{kFinderText, "Text document", FindText, kTextSignatures};

}  // namespace carving
