// XML documents, SVG pictures and HTML pages: text whose root element's
// end tag ends it. After an optional byte-order mark, the XML declaration,
// comments, processing instructions and a document type, the first element
// names the root ("svg" makes the file an SVG picture, "html" a page); the
// file ends after "</root>" and the line end that follows it. A document
// cut before its end tag has no end to find: the default size.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>

#include "engine/byte_order.h"
#include "carving/format.h"

namespace carving {
namespace {

constexpr uint32_t kHead = 4096;  // the prolog is looked for in the first 4 KiB

bool NameCharacter(uint8_t ch) { return std::isalnum(ch) || ch == ':' || ch == '-' || ch == '_' || ch == '.'; }

// The root element's name, lower-cased for HTML's sake; empty when the head
// is not markup.
std::string RootName(const uint8_t* p, uint32_t n) {
  uint32_t i = 0;
  if (n >= 3 && p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF) i = 3;
  for (int items = 0; items < 64 && i < n; ++items) {
    while (i < n && std::isspace(p[i])) ++i;
    if (i + 1 >= n || p[i] != '<') return "";
    auto skipPast = [&](const char* close) {
      const void* at = memmem(p + i, n - i, close, std::strlen(close));
      if (!at) return false;
      i = static_cast<uint32_t>(static_cast<const uint8_t*>(at) - p + std::strlen(close));
      return true;
    };
    if (p[i + 1] == '?') {
      if (!skipPast("?>")) return "";
    } else if (i + 3 < n && std::memcmp(p + i, "<!--", 4) == 0) {
      if (!skipPast("-->")) return "";
    } else if (p[i + 1] == '!') {
      // A document type; an internal subset in brackets may hold '>'.
      const void* bracket = std::memchr(p + i, '[', n - i);
      const void* close = std::memchr(p + i, '>', n - i);
      if (!close) return "";
      if (bracket && bracket < close) {
        if (!skipPast("]")) return "";
        if (!skipPast(">")) return "";
      } else {
        i = static_cast<uint32_t>(static_cast<const uint8_t*>(close) - p + 1);
      }
    } else {
      uint32_t j = i + 1;
      while (j < n && NameCharacter(p[j])) ++j;
      if (j == i + 1 || j >= n || !(std::isspace(p[j]) || p[j] == '>' || p[j] == '/')) return "";
      std::string name(reinterpret_cast<const char*>(p + i + 1), j - i - 1);
      return name;
    }
  }
  return "";
}

bool FindMarkup(FinderContext& c, Find& r) {
  const uint8_t* head = c.in.At(0, kHead);
  uint8_t copy[kHead];
  std::memcpy(copy, head, kHead);
  // Text only: no zero byte before the prolog ends.
  std::string root = RootName(copy, static_cast<uint32_t>(strnlen(reinterpret_cast<const char*>(copy), kHead)));
  if (root.empty()) return false;
  std::string lower = root;
  for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  const bool html = lower == "html";
  if (lower == "svg") r.extension = "svg";
  else if (html) r.extension = "html";
  else if (r.extension != "xml" && r.extension != "svg" && r.extension != "html") r.extension = "xml";
  // HTML writes its tags in either case; XML's are as the root's.
  const std::string close = "</" + (html ? lower : root);
  const uint64_t limit = SearchLimit(c, r, c.defaultSize ? c.defaultSize : uint64_t{64} << 20);
  uint64_t from = 0, end = 0;
  while (c.Running()) {
    uint64_t hit = SearchForward(c, from, limit, close.data(), static_cast<uint32_t>(close.size()));
    if (html) {
      const std::string upper = "</HTML";
      const uint64_t other = SearchForward(c, from, hit == kNotFound ? limit : hit, upper.data(), 6);
      if (other != kNotFound) hit = other;
    }
    if (hit == kNotFound) break;
    const uint8_t* after = c.in.At(hit + close.size(), 16);
    uint32_t k = 0;
    while (k < 8 && (after[k] == ' ' || after[k] == '\t')) ++k;
    if (after[k] != '>') {  // "</svgx": another name
      from = hit + 1;
      continue;
    }
    ++k;
    if (after[k] == '\r') ++k;
    if (after[k] == '\n') ++k;
    end = hit + close.size() + k;
    // A root element closes once; an HTML page may hold a page in a frame,
    // but the first close is taken.
    break;
  }
  if (end) r.Footer(end);
  else r.Unknown();
  return true;
}

using namespace std::string_view_literals;
constexpr Signature kXmlSignatures[] = {{"<?xml"sv, 0}, {"<svg"sv, 0}, {"\xEF\xBB\xBF<?xml"sv, 0}};
constexpr Signature kHtmlSignatures[] = {{"<!DOCTYPE"sv, 0}, {"<!doctype"sv, 0}, {"<html"sv, 0}, {"<HTML"sv, 0}};
}  // namespace

extern const Format kXmlFormat{kFinderXml, "XML document or SVG picture", FindMarkup, kXmlSignatures};
extern const Format kHtmlFormat{kFinderHtml, "HTML page", FindMarkup, kHtmlSignatures};

}  // namespace carving
