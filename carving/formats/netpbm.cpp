// Netpbm pictures with binary samples: "P4" (bitmap), "P5" (grey), "P6"
// (colour) and then, as decimal text separated by white space and "#"
// comments, the width, the height and (not for P4) the largest sample
// value; one white-space byte, then the samples: rows of width bits (P4,
// padded to a byte), or width x channels samples of one byte, two when the
// largest value exceeds 255.
#include <cctype>
#include <cstring>

#include "carving/format.h"

namespace carving {
namespace {

bool FindNetpbm(FinderContext& c, Find& r) {
  const uint8_t* h = c.in.At(0, 512);
  if (h[0] != 'P' || h[1] < '4' || h[1] > '6' || !std::isspace(h[2])) return false;
  const int kind = h[1] - '0';
  uint64_t values[3] = {};
  const int wanted = kind == 4 ? 2 : 3;
  uint32_t i = 2;
  for (int v = 0; v < wanted; ++v) {
    while (i < 500 && (std::isspace(h[i]) || h[i] == '#')) {
      if (h[i] == '#')
        while (i < 500 && h[i] != '\n') ++i;
      else
        ++i;
    }
    int digits = 0;
    while (i < 500 && std::isdigit(h[i]) && digits < 9) values[v] = values[v] * 10 + (h[i++] - '0'), ++digits;
    if (digits == 0 || values[v] == 0) return false;
  }
  if (i >= 500 || !std::isspace(h[i])) return false;
  const uint64_t header = i + 1;
  const uint64_t width = values[0], height = values[1], maximum = values[2];
  if (kind != 4 && maximum > 65535) return false;
  const uint64_t bytes = kind == 4 ? (width + 7) / 8 * height
                                   : width * height * (kind == 6 ? 3 : 1) * (maximum > 255 ? 2 : 1);
  const uint64_t end = header + bytes;
  r.extension = kind == 4 ? "pbm" : kind == 5 ? "pgm" : "ppm";
  if (end > SearchLimit(c, r, kMaxFoundSize)) r.Broken(c.in.BytesToDiskEnd());
  else r.Stated(end);
  return true;
}

using namespace std::string_view_literals;
constexpr Signature kNetpbmSignatures[] = {{"P4"sv, 0}, {"P5"sv, 0}, {"P6"sv, 0}};
}  // namespace

extern const Format kNetpbmFormat{kFinderNetpbm, "Netpbm picture", FindNetpbm, kNetpbmSignatures};

}  // namespace carving
