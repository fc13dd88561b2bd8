// Size finders: each checks that the data at a candidate really has its
// format's structure and measures the file into a Find: the size (64-bit),
// whether it is exact, how the walk ended, and the extension the content
// names. true = the candidate becomes a found file.
//
// Every finder works from offsets relative to the candidate's first sector,
// stops when the run flag is cleared, and never trusts a length: a walk
// ends at the disk end, at the user's maximum size, or when a structure
// would not move forward.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>
#include <unordered_set>

#include "carving/carve_disk.h"

namespace carving {

// Start sectors already claimed during one scan; emptied when a scan starts.
struct ScanLists {
  std::unordered_set<uint64_t> mpegAudio;
  std::unordered_set<uint64_t> mpegPack;
  std::unordered_set<uint64_t> tarMembers;  // member headers of archives walked
};

struct FinderContext {
  FinderInput& in;
  const std::atomic<uint32_t>& run;
  ScanLists& lists;
  // The user's maximum file size (0: none); bounds every walk.
  uint64_t maxSize = 0;
  // The matching row's default size (0: none); bounds searches that stop at
  // a mark which may never come (text to its first zero byte).
  uint64_t defaultSize = 0;
  bool Running() const { return run.load(std::memory_order_relaxed) != 0; }
};

// How a find's size was decided.
enum class Ending : uint8_t {
  kMeasured,  // the structure was walked to its end
  kFooter,    // a closing mark was found and the structure checks around it agree
  kDefault,   // no length known: the type's default size applies
  kBroken,    // the structure failed part-way; the size is as far as it held
};

// What a finder decides about one candidate.
struct Find {
  uint64_t size = 0;  // 0: the type's default size
  bool exact = false;
  Ending ending = Ending::kDefault;
  // On entry the extension of the catalogue row that matched; a finder that
  // tells the type from the content (docx, m4a, aifc ...) replaces it.
  std::string extension;

  void Measured(uint64_t bytes) { Set(bytes, true, Ending::kMeasured); }
  // A length one header field states and nothing else confirms (a picture's
  // sides, a stated file size): exact when the file is whole, but a cut file
  // keeps it too, so the find claims nothing.
  void Stated(uint64_t bytes) {
    Set(bytes, true, Ending::kMeasured);
    confirmed = false;
  }
  void Footer(uint64_t bytes) { Set(bytes, true, Ending::kFooter); }
  // A length the header states but nothing confirms.
  void Estimate(uint64_t bytes) { Set(bytes, false, bytes ? Ending::kMeasured : Ending::kDefault); }
  void Broken(uint64_t bytes) { Set(bytes, false, bytes ? Ending::kBroken : Ending::kDefault); }
  void Unknown() { Set(0, false, Ending::kDefault); }

  // A find whose structure held may claim its span: the scan passes over
  // the sectors it covers. Any other find leaves them to be looked at.
  bool Claims() const {
    return exact && confirmed && size != 0 && (ending == Ending::kMeasured || ending == Ending::kFooter);
  }

 private:
  bool confirmed = true;
  void Set(uint64_t bytes, bool isExact, Ending how) {
    size = bytes;
    exact = isExact && bytes != 0;
    ending = how;
    confirmed = true;
  }
};

// Marks a measured size: exact sizes also let the scan skip the file.
inline void SetExact(Find& r, uint64_t size) { r.Measured(size); }

// Ids that select a finder. They are the TypeId of Zediziz's catalogue
// records and the carver id of the raw volume's types: one number per format.
enum FinderId : uint32_t {
  kFinderNone = 0,
  kFinderLengthField = 4,
  kFinderAtoms = 15,
  kFinderMpegProgram = 18,
  kFinderMidi = 61,
  kFinderMp3 = 62,
  kFinderAtomsToo = 63,
  kFinderWave = 68,
  kFinderPdf = 110,
  kFinderBmp = 142,
  kFinderGif = 161,
  kFinderJpeg = 167,
  kFinderPng = 185,
  kFinderTiffAny = 203,
  kFinderRasterBigEndian = 207,
  kFinderTiffLittle = 208,
  kFinderCompound = 235,
  kFinderZip = 300,
  kFinderRiff = 301,
  kFinderOgg = 302,
  kFinderMatroska = 303,
  kFinderSqlite = 304,
  kFinderSevenZip = 305,
  kFinderGzip = 306,
  kFinderTar = 307,
  kFinderFlac = 308,
  kFinderRar = 309,
  kFinderXz = 310,
  kFinderBzip2 = 311,
  // Formats the raw volume carved with rules of its own.
  kFinderCanonRaw = 320,
  kFinderNikonRaw = 321,
  kFinderSonyRaw = 322,
  kFinderText = 323,
  kFinderAiff = 324,
  kFinderBigEndianSize = 325,
  kFinderPlainTiff = 326,  // TIFF that is not one of the camera raws above
  // Formats measured since the two catalogues became one.
  kFinderIcon = 330,
  kFinderPe = 331,
  kFinderPostScript = 332,
  kFinderFont = 333,
  kFinderWoff = 334,
  kFinderSvg = 335,
  kFinderIcns = 336,
  kFinderXcf = 337,
  kFinderBlend = 338,
  kFinderXml = 339,
  kFinderPsd = 340,
  kFinderFlv = 341,
  kFinderElf = 342,
  kFinderCab = 343,
  kFinderAsf = 345,
  kFinderRtf = 346,
  kFinderHtml = 347,
  kFinderAu = 348,
  kFinderJpeg2000 = 350,
  kFinderTransport = 351,
  kFinderZstd = 352,
  kFinderLz4 = 353,
  kFinderAr = 354,
  kFinderIcc = 355,
  kFinderPem = 356,
  kFinderVcard = 357,
  kFinderIcalendar = 358,
  kFinderNetpbm = 359,
  kFinderSunRaster = 360,
  kFinderSgi = 361,
  kFinderDpx = 362,
  kFinderFits = 363,
  kFinderMng = 364,
  kFinderWavPack = 365,
  kFinderTta = 366,
  kFinderAc3 = 367,
  kFinderPcx = 368,
  kFinderXwd = 369,
  kFinderXpm = 370,
  kFinderDds = 371,
  kFinderSvx = 373,
  kFinderWave64 = 374,
  kFinderCaf = 375,
  kFinderBinaryPlist = 376,
  kFinderShapefile = 377,
  kFinderJavaClass = 378,
};

bool IsFinderId(uint32_t typeId);

// Runs the finder of a TypeId (one of the ids above other than 0).
bool RunFinder(uint32_t typeId, FinderContext& c, Find& r);

bool FindLengthField(FinderContext& c, Find& r);
bool FindBmp(FinderContext& c, Find& r);
bool FindRasterBigEndian(FinderContext& c, Find& r);
bool FindAtoms(FinderContext& c, Find& r);
bool FindMpegProgram(FinderContext& c, Find& r);
bool FindMidi(FinderContext& c, Find& r);
bool FindMp3(FinderContext& c, Find& r);
bool FindWave(FinderContext& c, Find& r);
bool FindPdf(FinderContext& c, Find& r);
bool FindGif(FinderContext& c, Find& r);
bool FindJpeg(FinderContext& c, Find& r);
bool FindPng(FinderContext& c, Find& r);
bool FindTiff(FinderContext& c, Find& r, bool eitherByteOrder);
bool FindCompound(FinderContext& c, Find& r);
bool FindZip(FinderContext& c, Find& r);
bool FindRiff(FinderContext& c, Find& r);
bool FindOgg(FinderContext& c, Find& r);
bool FindMatroska(FinderContext& c, Find& r);
bool FindSqlite(FinderContext& c, Find& r);
bool FindSevenZip(FinderContext& c, Find& r);
bool FindGzip(FinderContext& c, Find& r);
bool FindTar(FinderContext& c, Find& r);
bool FindFlac(FinderContext& c, Find& r);
bool FindRar(FinderContext& c, Find& r);
bool FindXz(FinderContext& c, Find& r);
bool FindBzip2(FinderContext& c, Find& r);

// Offset of the first copy of pattern in [from, limit) of the candidate, or
// kNotFound. Stops with the run flag.
inline constexpr uint64_t kNotFound = UINT64_MAX;
uint64_t SearchForward(FinderContext& c, uint64_t from, uint64_t limit, const void* pattern, uint32_t length);
// How far a walk may go: the disk end, at most kMaxFoundSize, at most
// fallback, at most the user's maximum.
uint64_t SearchLimit(FinderContext& c, const Find& r, uint64_t fallback);

// No file is measured beyond this (16 TiB): a bound for walks, not a format limit.
inline constexpr uint64_t kMaxFoundSize = 1ull << 44;

}  // namespace carving
