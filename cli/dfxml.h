// --dfxml FILE of `recover` and `carve`: a DFXML 1.x report of the files a
// run saved, for case tools (fiwalk's and bulk_extractor's readers): the
// program and its command line, the source image, and per saved file its
// name (relative to --out), size, times, where its bytes lay on the image
// (byte runs) and its SHA-256. docs/formats/cli-json.md names the elements.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/file_data.h"

namespace cli {

struct DfxmlFile {
  std::string filename;  // relative to the --out folder
  uint64_t size = 0;
  std::optional<int64_t> mtime, crtime;  // seconds since 1970 UTC
  std::vector<SourceRun> runs;  // image byte offsets, in file order
  bool runsKnown = true;        // false: where the bytes lay is not (all) known; no <byte_runs>
  std::string sha256, md5;      // lower-case hexadecimal; empty when not computed
};

// The command line as it was given, for <command_line>.
std::string CommandLineText(int argc, char** argv);
inline std::string commandLine;  // set by main

// Writes the report to `path`; false (with errno) when it could not be
// written whole.
bool WriteDfxml(const std::string& path, const std::string& imagePath, uint64_t imageSize,
                const std::vector<DfxmlFile>& files);

// XML 1.0 text of name bytes: & < > " ' as entities; bytes that are no valid
// UTF-8, and characters XML cannot hold (control characters), as "\xNN"
// (saved names hold no backslash, so this cannot be read two ways).
std::string XmlText(const std::string& bytes);

}  // namespace cli
