// Windows Media (ASF: WMV, WMA): objects of a 16-byte GUID and a LE u64
// size. The header object comes first and holds the file properties object
// (GUID 8CABDCA1-A947-11CF-8EE4-00C00C205365), whose file size at 40 is the
// whole file's. Without it, the top-level objects are walked.
#include <cstring>

#include "engine/byte_order.h"
#include "carving/format.h"

namespace carving {
namespace {

// Recognises a Windows Media file by its header object and takes the file's length from a field
// inside that header. One pass over the header's child objects collects the stated size and notes
// which kinds of stream occur; only then are the extension and the kind of result chosen. A size
// that cannot be used still leaves the candidate accepted.
constexpr uint8_t kHeader[16] = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                 0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
constexpr uint8_t kFileProperties[16] = {0xA1, 0xDC, 0xAB, 0x8C, 0x47, 0xA9, 0xCF, 0x11,
                                         0x8E, 0xE4, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
constexpr uint8_t kStreamProperties[16] = {0x91, 0x07, 0xDC, 0xB7, 0xB7, 0xA9, 0xCF, 0x11,
                                           0x8E, 0xE6, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
constexpr uint8_t kAudioMedia[16] = {0x40, 0x9E, 0x69, 0xF8, 0x4D, 0x5B, 0xCF, 0x11,
                                     0xA8, 0xFD, 0x00, 0x80, 0x5F, 0x5C, 0x44, 0x2B};
constexpr uint8_t kVideoMedia[16] = {0xC0, 0xEF, 0x19, 0xBC, 0x4D, 0x5B, 0xCF, 0x11,
                                     0xA8, 0xFD, 0x00, 0x80, 0x5F, 0x5C, 0x44, 0x2B};

bool FindAsf(FinderContext& c, Find& r) {
  const uint8_t* h = c.in.At(0, 30);
  if (std::memcmp(h, kHeader, 16) != 0) return false;
  const uint64_t headerSize = zr::le64(h + 16);
  const uint32_t objects = zr::le32(h + 24);
  const uint64_t limit = SearchLimit(c, r, kMaxFoundSize);
  if (headerSize < 30 || headerSize > limit || objects > 4096) return false;
  uint64_t at = 30, fileSize = 0;
  bool video = false, audio = false;
  for (uint32_t i = 0; i < objects && at + 24 <= headerSize && c.Running(); ++i) {
    const uint8_t* o = c.in.At(at, 80);
    const uint64_t size = zr::le64(o + 16);
    // The lower bound keeps the walk moving forward; the upper one is a subtraction because at +
    // size could wrap. With a header of 5000 bytes and at 4900, a size of 101 is refused.
    if (size < 24 || size > headerSize - at) return false;
    if (std::memcmp(o, kFileProperties, 16) == 0 && size >= 104) fileSize = zr::le64(o + 40);
    if (std::memcmp(o, kStreamProperties, 16) == 0) {
      video = video || std::memcmp(o + 24, kVideoMedia, 16) == 0;
      audio = audio || std::memcmp(o + 24, kAudioMedia, 16) == 0;
    }
    at += size;
  }
  // One video stream outweighs any number of audio streams.
  if (!video && audio) r.extension = "wma";
  // fileSize stays 0 when no properties object was found, and headerSize is at least 30, so that
  // case ends in Unknown, as does a stated size smaller than the header.
  if (fileSize >= headerSize && fileSize <= limit) {
    r.Measured(fileSize);
  } else if (fileSize > limit) {
    r.Broken(limit);
  } else {
    r.Unknown();
  }
  return true;
}

using namespace std::string_view_literals;
constexpr Signature kAsfSignatures[] = {{"\x30\x26\xB2\x75\x8E\x66\xCF\x11"sv, 0}};
}  // namespace

extern const Format kAsfFormat{kFinderAsf, "Windows Media file", FindAsf, kAsfSignatures};

}  // namespace carving
