// Text formats framed by a first and a last line: PEM keys and certificates
// ("-----BEGIN X-----" ... "-----END X-----", several in a row in a bundle),
// vCard address books ("BEGIN:VCARD" ... "END:VCARD", one card after
// another) and iCalendar files ("BEGIN:VCALENDAR" ... "END:VCALENDAR"). The
// file ends after the last closing line and its line end that another
// block does not follow at once.
#include <cstring>
#include <string>

#include "carving/format.h"

namespace carving {
namespace {

// The end of the block that closes with `close` searched from `from`, its
// line end included; 0 when no close comes within the limit.
uint64_t BlockEnd(FinderContext& c, uint64_t from, uint64_t limit, const std::string& close) {
  const uint64_t hit = SearchForward(c, from, limit, close.data(), static_cast<uint32_t>(close.size()));
  if (hit == kNotFound) return 0;
  uint64_t end = hit + close.size();
  const uint8_t* after = c.in.At(end, 2);
  if (after[0] == '\r') ++end, ++after;
  if (*after == '\n') ++end;
  return end;
}

// The blocks in a row that open with `open`: the end of the last one.
uint64_t BlocksEnd(FinderContext& c, uint64_t limit, const std::string& open, const std::string& close) {
  uint64_t at = 0, end = 0;
  for (uint32_t blocks = 0; blocks < (1u << 20) && c.Running(); ++blocks) {
    if (std::memcmp(c.in.At(at, static_cast<uint32_t>(open.size())), open.data(), open.size()) != 0) break;
    const uint64_t blockEnd = BlockEnd(c, at + open.size(), limit, close);
    if (blockEnd == 0) break;
    end = at = blockEnd;
  }
  return end;
}

bool Finish(FinderContext& c, Find& r, uint64_t end) {
  (void)c;
  if (end) r.Footer(end);
  else r.Unknown();
  return true;
}

bool FindPem(FinderContext& c, Find& r) {
  const uint8_t* h = c.in.At(0, 80);
  if (std::memcmp(h, "-----BEGIN ", 11) != 0) return false;
  const void* dashes = memmem(h + 11, 69, "-----", 5);
  if (!dashes) return false;
  const std::string label(reinterpret_cast<const char*>(h + 11), static_cast<const uint8_t*>(dashes) - (h + 11));
  if (label.empty()) return false;
  if (label.find("PRIVATE KEY") != std::string::npos) r.extension = "key";
  else if (label == "CERTIFICATE") r.extension = "crt";
  const uint64_t limit = SearchLimit(c, r, uint64_t{16} << 20);
  // A bundle holds blocks of any label, each closed by its own END line.
  uint64_t at = 0, end = 0;
  for (uint32_t blocks = 0; blocks < 65536 && c.Running(); ++blocks) {
    const uint8_t* b = c.in.At(at, 80);
    if (std::memcmp(b, "-----BEGIN ", 11) != 0) break;
    const void* close = memmem(b + 11, 69, "-----", 5);
    if (!close) break;
    const std::string name(reinterpret_cast<const char*>(b + 11), static_cast<const uint8_t*>(close) - (b + 11));
    const uint64_t blockEnd = BlockEnd(c, at + 16 + name.size(), limit, "-----END " + name + "-----");
    if (blockEnd == 0) break;
    end = at = blockEnd;
  }
  return Finish(c, r, end);
}

bool FindVcard(FinderContext& c, Find& r) {
  if (std::memcmp(c.in.At(0, 11), "BEGIN:VCARD", 11) != 0) return false;
  return Finish(c, r, BlocksEnd(c, SearchLimit(c, r, uint64_t{16} << 20), "BEGIN:VCARD", "END:VCARD"));
}

bool FindIcalendar(FinderContext& c, Find& r) {
  if (std::memcmp(c.in.At(0, 15), "BEGIN:VCALENDAR", 15) != 0) return false;
  return Finish(c, r, BlocksEnd(c, SearchLimit(c, r, uint64_t{64} << 20), "BEGIN:VCALENDAR", "END:VCALENDAR"));
}

using namespace std::string_view_literals;
constexpr Signature kPemSignatures[] = {{"-----BEGIN "sv, 0}};
constexpr Signature kVcardSignatures[] = {{"BEGIN:VCARD"sv, 0}};
constexpr Signature kIcalendarSignatures[] = {{"BEGIN:VCALENDAR"sv, 0}};
}  // namespace

extern const Format kPemFormat{kFinderPem, "PEM key or certificate", FindPem, kPemSignatures};
extern const Format kVcardFormat{kFinderVcard, "vCard address book", FindVcard, kVcardSignatures};
extern const Format kIcalendarFormat{kFinderIcalendar, "iCalendar file", FindIcalendar, kIcalendarSignatures};

}  // namespace carving
