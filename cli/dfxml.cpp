/*
 * Builds one XML report through stdio: the header with program and source, then an element per
 * saved file, then the closing tag. Names, paths and the command line pass through XmlText, and
 * times through IsoTime. The command line is read from the global commandLine, which has to be set
 * before WriteDfxml runs. Single prints are not checked; success is judged once at the end.
 */
#include "cli/dfxml.h"

#include <cerrno>
#include <cstdio>
#include <ctime>

#include "cli/json_records.h"

#ifndef ZR_VERSION
#define ZR_VERSION "unknown"
#endif

namespace cli {
namespace {

// Formats in UTC, which the fixed Z promises: 86400 becomes 1970-01-02T00:00:00Z.
std::string IsoTime(int64_t seconds) {
  const time_t t = static_cast<time_t>(seconds);
  struct tm parts {};
  gmtime_r(&t, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text;
}

}  // namespace

std::string CommandLineText(int argc, char** argv) {
  std::string text;
  for (int i = 0; i < argc; ++i) {
    if (i) text += ' ';
    const std::string word = argv[i];
    // An empty word is not plain, so it shows up as '' instead of vanishing between two spaces.
    const bool plain = !word.empty() && word.find_first_of(" \t\n'\"\\$`*?[]#;&|<>()") == std::string::npos;
    if (plain) {
      text += word;
      continue;
    }
    text += '\'';
    // A single quote cannot stand inside single quotes, so the quoting is closed, an escaped quote
    // added and the quoting reopened: it's becomes 'it'\''s'.
    for (char c : word) text += c == '\'' ? std::string("'\\''") : std::string(1, c);
    text += '\'';
  }
  return text;
}

std::string XmlText(const std::string& bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size();) {
    const unsigned char c = static_cast<unsigned char>(bytes[i]);
    // The lead byte gives the sequence length: 0xC3 shifted right by 5 is 6, so 2 bytes. A stray
    // continuation byte such as 0xA9 matches nothing and gets 0, which marks the byte for
    // escaping.
    size_t length = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (length > 1 && !ValidUtf8(std::string_view(bytes).substr(i, length))) length = 0;
    // U+FFFE and U+FFFF are no XML characters either.
    if (length == 3 && c == 0xEF && static_cast<unsigned char>(bytes[i + 1]) == 0xBF &&
        static_cast<unsigned char>(bytes[i + 2]) >= 0xBE)
      length = 0;
    // Only one byte is escaped before the scan resumes at the next, so a bad lead byte does not
    // swallow valid text after it. A newline becomes \x0a, while a tab is kept.
    if (length == 0 || (length == 1 && c < 0x20 && c != '\t') || c == 0x7F) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
      out += escaped;
      ++i;
      continue;
    }
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out.append(bytes, i, length);
    }
    i += length;
  }
  return out;
}

// Opening with "w" empties an existing file at once, and a report that fails later is left behind
// incomplete.
bool WriteDfxml(const std::string& path, const std::string& imagePath, uint64_t imageSize,
                const std::vector<DfxmlFile>& files) {
  std::FILE* out = std::fopen(path.c_str(), "w");
  if (!out) return false;
  std::fprintf(out,
               "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
               "<dfxml xmlns=\"http://www.forensicswiki.org/wiki/Category:Digital_Forensics_XML\"\n"
               "       xmlns:dc=\"http://purl.org/dc/elements/1.1/\" version=\"1.0\">\n"
               "  <metadata>\n    <dc:type>Recovered files</dc:type>\n  </metadata>\n"
               "  <creator version=\"1.0\">\n"
               "    <program>zarorura-cli</program>\n    <version>%s</version>\n"
               "    <execution_environment>\n      <command_line>%s</command_line>\n"
               "      <start_time>%s</start_time>\n    </execution_environment>\n"
               "  </creator>\n"
               "  <source>\n    <image_filename>%s</image_filename>\n    <image_size>%llu</image_size>\n  </source>\n",
               ZR_VERSION, XmlText(commandLine).c_str(), IsoTime(static_cast<int32_t>(std::time(nullptr))).c_str(),
               XmlText(imagePath).c_str(), static_cast<unsigned long long>(imageSize));
  for (const DfxmlFile& file : files) {
    std::fprintf(out, "  <fileobject>\n    <filename>%s</filename>\n    <filesize>%llu</filesize>\n",
                 XmlText(file.filename).c_str(), static_cast<unsigned long long>(file.size));
    if (file.mtime) std::fprintf(out, "    <mtime>%s</mtime>\n", IsoTime(*file.mtime).c_str());
    if (file.crtime) std::fprintf(out, "    <crtime>%s</crtime>\n", IsoTime(*file.crtime).c_str());
    // A file with known but empty runs still gets an empty byte_runs element, which sets it apart
    // from one whose runs are unknown.
    if (file.runsKnown) {
      std::fprintf(out, "    <byte_runs>\n");
      for (const SourceRun& run : file.runs)
        std::fprintf(out, "      <byte_run file_offset=\"%llu\" img_offset=\"%llu\" len=\"%llu\"/>\n",
                     static_cast<unsigned long long>(run.fileOffset), static_cast<unsigned long long>(run.sourceOffset),
                     static_cast<unsigned long long>(run.length));
      std::fprintf(out, "    </byte_runs>\n");
    }
    if (!file.sha256.empty()) std::fprintf(out, "    <hashdigest type=\"sha256\">%s</hashdigest>\n", file.sha256.c_str());
    if (!file.md5.empty()) std::fprintf(out, "    <hashdigest type=\"md5\">%s</hashdigest>\n", file.md5.c_str());
    std::fprintf(out, "  </fileobject>\n");
  }
  std::fprintf(out, "</dfxml>\n");
  // Output is buffered, so a full disk may only show when it is flushed; ferror also catches a
  // print that failed earlier.
  const bool written = std::fflush(out) == 0 && !std::ferror(out);
  // fclose may change errno, so the value is kept across it for the caller. The close has its own
  // statement so that it also happens after a failed write.
  const int error = errno;
  const bool closed = std::fclose(out) == 0;
  errno = error;
  return written && closed;
}

}  // namespace cli
