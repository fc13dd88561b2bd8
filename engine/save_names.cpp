#include "engine/save_names.h"

#include "engine/node_store.h"
#include "engine/save_worker.h"

namespace saved_name {

std::pair<std::string, std::string> SplitExtension(const std::string& name, bool folder) {
  size_t dot = folder ? std::string::npos : name.rfind('.');
  if (dot == 0 || dot == std::string::npos || dot + 1 >= name.size() || name.size() - dot > 32)
    return {name, std::string()};
  return {name.substr(0, dot), name.substr(dot)};
}

std::string Fitted(std::string stem, const std::string& insert, const std::string& extension) {
  const size_t keep = kNameMax - insert.size() - extension.size();  // both are short
  if (stem.size() > keep) {
    size_t cut = keep;
    while (cut > 0 && (static_cast<unsigned char>(stem[cut]) & 0xC0) == 0x80) --cut;
    stem.resize(cut);
  }
  return stem + insert + extension;
}

std::string SafeBytes(std::string name, uint64_t id, const char** why) {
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
  } else if (name.size() > kNameMax) {
    // UTF-16 names of 255 units (NTFS, HFS+) can take up to 765 bytes.
    const auto [stem, extension] = SplitExtension(name, false);
    name = Fitted(stem, "", extension);
    if (why) *why = kLongName;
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

std::string CSaver::NumberedName(const std::string& name, unsigned n, bool folder) {
  const auto [stem, extension] = saved_name::SplitExtension(name, folder);
  return saved_name::Fitted(stem, " (" + std::to_string(n) + ")", extension);
}
