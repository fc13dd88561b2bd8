#include "engine/save_names.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "engine/node_store.h"
#include "engine/save_worker.h"

namespace saved_name {

std::pair<std::string, std::string> SplitExtension(const std::string& name, bool folder) {
  size_t dot = folder ? std::string::npos : name.rfind('.');
  if (dot == 0 || dot == std::string::npos || dot + 1 >= name.size() || name.size() - dot > 32)
    return {name, std::string()};
  return {name.substr(0, dot), name.substr(dot)};
}

namespace {

// The longest head of `text` of at most `bytes` bytes that ends between
// UTF-8 characters.
void CutAt(std::string& text, size_t bytes) {
  if (text.size() <= bytes) return;
  size_t cut = bytes;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  text.resize(cut);
}

}  // namespace

std::string Fitted(std::string stem, const std::string& insert, const std::string& extension, size_t limit) {
  if (insert.size() + extension.size() >= limit) {
    // No room for the extension: the name keeps its stem and the insert.
    std::string whole = stem + insert;
    if (whole.size() > limit) {
      CutAt(stem, limit > insert.size() ? limit - insert.size() : 0);
      whole = stem + insert;
      CutAt(whole, limit);
    }
    return whole;
  }
  CutAt(stem, limit - insert.size() - extension.size());
  return stem + insert + extension;
}

size_t NameLimitOf(int folderFd) {
  errno = 0;
  const long limit = ::fpathconf(folderFd, _PC_NAME_MAX);
  if (limit <= 0) return kNameMax;  // no limit known (or none at all): what Linux file systems hold
  return std::max<size_t>(16, static_cast<size_t>(std::min<long>(limit, 4096)));
}

std::string NameTag(std::string_view name) {
  uint32_t hash = 2166136261u;
  for (const char c : name) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 16777619u;
  }
  char text[16];
  std::snprintf(text, sizeof text, "~%08x", hash);
  return text;
}

std::string Shortened(const std::string& name, size_t limit, bool folder) {
  if (name.size() <= limit) return name;
  const auto [stem, extension] = SplitExtension(name, folder);
  return Fitted(stem, NameTag(name), extension, limit);
}

std::string SafeBytes(std::string name, uint64_t id, const char** why, size_t limit, bool folder) {
  bool blanked = false;
  for (char& c : name) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u < 32 || c == '"' || c == '*' || c == '/' || c == ':' || c == '<' || c == '>' || c == '?' ||
        c == '\\' || c == '|') {
      c = ' ';
      blanked = true;
    }
  }
  if (why) *why = blanked ? kBlankedName : nullptr;
  // "." and ".." would name the folder itself or its parent, and an empty
  // name the folder: none of them may be created or entered as a child.
  if (name.empty() || name == "." || name == "..") {
    name = std::to_string(id);
    name.insert(name.begin(), '#');
    if (why) *why = kUnusableName;
  } else if (name.size() > limit) {
    // UTF-16 names of 255 units (NTFS, FAT, HFS+) can take up to 765 bytes.
    name = Shortened(name, limit, folder);
    if (why) *why = limit == kNameMax ? kLongName : kLongNameHere;
  }
  return name;
}

std::string Escaped(std::string_view name) {
  const bool utf8 = IsValidUtf8(name);
  std::string out;
  out.reserve(name.size());
  for (const char c : name) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u < 0x20 || u == 0x7F || (u >= 0x80 && !utf8)) {
      static constexpr char kHex[] = "0123456789abcdef";
      out += "\\x";
      out += kHex[u >> 4];
      out += kHex[u & 15];
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace saved_name

std::string CSaver::SafeName(const std::u16string& name, uint64_t id, NameForm form) {
  return saved_name::SafeBytes(NameForLinux(name, form), id);
}

std::string CSaver::NumberedName(const std::string& name, unsigned n, bool folder, size_t limit) {
  const auto [stem, extension] = saved_name::SplitExtension(name, folder);
  return saved_name::Fitted(stem, " (" + std::to_string(n) + ")", extension, limit);
}

size_t CSaver::CurrentNameLimit() {
  Folder& current = folders_.back();
  if (current.nameLimit == 0) current.nameLimit = nameLimitOf ? nameLimitOf(current.fd) : saved_name::NameLimitOf(current.fd);
  return current.nameLimit;
}
