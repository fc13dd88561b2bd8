/*
 * Turns the built-in text table into signature types and picks from them by extension. ParseTable
 * splits the text into lines and tab-separated fields and keeps the rows in which every check
 * succeeds. Catalogue does this once and shares the result, while Select and Extensions work on
 * whatever list they are given and keep its order.
 */
#include "readers/raw/raw_types.h"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "readers/raw/raw_types_table.h"

namespace raw_types {
namespace {

// Empty fields are kept, so "a,,b" gives three and an empty line gives one. The views point into
// the caller's text, which must outlive them.
std::vector<std::string_view> Split(std::string_view line, char separator) {
  std::vector<std::string_view> fields;
  size_t start = 0;
  while (true) {
    const size_t end = line.find(separator, start);
    fields.push_back(line.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) return fields;
    start = end + 1;
  }
}

template <class T>
bool Number(std::string_view text, T& value, int base = 10) {
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value, base);
  // The whole field must be consumed, so "12x" fails, as does a value too large for T, such as
  // 70000 for a 16-bit offset.
  return result.ec == std::errc() && result.ptr == text.data() + text.size();
}

std::string Lower(std::string_view text) {
  std::string lower(text);
  // The cast matters because tolower is undefined for negative values, which a plain char can
  // have.
  for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return lower;
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  return text;
}

}  // namespace

std::vector<Sig> ParseTable(std::string_view text, size_t* rejected) {
  std::vector<Sig> rows;
  size_t bad = 0;
  for (std::string_view line : Split(text, '\n')) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (Trim(line).empty() || line.front() == '#') continue;
    const std::vector<std::string_view> f = Split(line, '\t');
    Sig sig;
    uint64_t value = 0;
    // Stays empty when the field count is wrong, so no missing field is accessed.
    const std::string_view hex = f.size() == 7 ? f[3] : std::string_view();
    // Two to sixteen digits in pairs make 1 to 8 bytes. "FFD8FF" gives length 3 and value
    // 0xFFD8FF; the length comes from the digits, so leading zero bytes still count.
    bool ok = f.size() == 7 && !f[1].empty() && hex.size() >= 2 && hex.size() <= 16 && hex.size() % 2 == 0 &&
              Number(hex, value, 16) && Number(f[4], sig.SigOffset) && Number(f[5], sig.DefaultSize) &&
              Number(f[6], sig.CarverId);
    if (!ok) {
      ++bad;
      continue;
    }
    sig.SigLength = static_cast<uint8_t>(hex.size() / 2);
    sig.SigValue = value;
    sig.SetDescription(std::string(f[0]));
    sig.SetExtension(std::string(f[1]));
    sig.SetCategory(std::string(f[2]));
    rows.push_back(std::move(sig));
  }
  if (rejected) *rejected = bad;
  return rows;
}

const std::vector<Sig>& Catalogue() {
  // Parsed on the first call; the reference stays valid until the program ends.
  static const std::vector<Sig> rows = ParseTable(kRawTypesTable);
  return rows;
}

bool Select(const std::vector<Sig>& catalogue, std::string_view list, std::vector<Sig>& out, std::string& unknown) {
  // Cleared before the catalogue is read, so `out` must not be the catalogue itself.
  out.clear();
  unknown.clear();
  std::vector<std::string> wanted;
  for (std::string_view name : Split(list, ',')) {
    name = Trim(name);
    if (!name.empty() && name.front() == '.') name.remove_prefix(1);
    if (!name.empty()) wanted.push_back(Lower(name));
  }
  if (wanted.empty()) {
    out = catalogue;
    return true;
  }
  for (const std::string& name : wanted) {
    const bool known = std::any_of(catalogue.begin(), catalogue.end(),
                                   [&](const Sig& sig) { return Lower(sig.Extension) == name; });
    if (!known) unknown += (unknown.empty() ? "" : ",") + name;
  }
  // Known names are still delivered when others are unknown; the result only tells whether all
  // were found.
  for (const Sig& sig : catalogue)
    if (std::find(wanted.begin(), wanted.end(), Lower(sig.Extension)) != wanted.end()) out.push_back(sig);
  return unknown.empty();
}

// Compares case-sensitively, unlike Select, so "jpg" and "JPG" would both be listed.
std::vector<std::string> Extensions(const std::vector<Sig>& catalogue) {
  std::vector<std::string> names;
  for (const Sig& sig : catalogue)
    if (std::find(names.begin(), names.end(), sig.Extension) == names.end()) names.push_back(sig.Extension);
  return names;
}

}  // namespace raw_types
