// The formats, one line per format. Adding a format: its file in
// carving/formats/ with a descriptor, one line here, rows in the catalogues.
#include <algorithm>
#include <array>

#include "carving/format.h"

namespace carving {

// Gathers the descriptors defined in the format files into one constant table and answers lookups
// on it by linear scan. IsFinderId and RunFinder both go through FormatById, so the id alias it
// resolves holds for them too, while OffersSignature works on a descriptor the caller already has.
// The extern matters: a const at namespace scope is otherwise private to its own file and could
// not be linked from here.
extern const Format kAiffFormat, kAsfFormat, kAtomsFormat, kBigEndianSizeFormat, kBlendFormat, kBmpFormat,
    kBzip2Format, kCabFormat, kCanonRawFormat, kCompoundFormat, kElfFormat, kFlacFormat, kFlvFormat,
    kFontFormat, kGifFormat, kGzipFormat, kHtmlFormat, kIcnsFormat, kIconFormat, kJpegFormat, kLengthFieldFormat,
    kMatroskaFormat, kMidiFormat, kMp3Format, kMpegProgramFormat, kNikonRawFormat, kOggFormat, kPdfFormat,
    kPeFormat, kPlainTiffFormat, kPngFormat, kPostScriptFormat, kPsdFormat, kRarFormat, kRasterBigEndianFormat,
    kRiffFormat, kRtfFormat, kSevenZipFormat, kSonyRawFormat, kSqliteFormat, kTarFormat, kTextFormat,
    kTiffAnyFormat, kTiffLittleFormat, kWaveFormat, kWoffFormat, kXmlFormat, kXzFormat, kZipFormat,
    kAuFormat, kJpeg2000Format, kTransportFormat, kZstdFormat, kLz4Format, kArFormat, kIccFormat, kPemFormat,
    kVcardFormat, kIcalendarFormat, kNetpbmFormat, kSunRasterFormat, kSgiFormat, kDpxFormat, kFitsFormat, kMngFormat,
    kWavPackFormat, kTtaFormat, kAc3Format, kPcxFormat, kXwdFormat, kXpmFormat, kDdsFormat,
    kSvxFormat, kWave64Format, kCafFormat, kBinaryPlistFormat, kShapefileFormat, kJavaClassFormat;

namespace {
// A descriptor declared above but left out of this table still links, yet no lookup finds it.
// Entries must not be null, since FormatById reads through each one, and ids must be unique, since
// the first match hides a later one.
const Format* const kFormats[] = {
    &kJpegFormat,
    &kPngFormat,
    &kGifFormat,
    &kBmpFormat,
    &kTiffAnyFormat,
    &kTiffLittleFormat,
    &kPlainTiffFormat,
    &kCanonRawFormat,
    &kNikonRawFormat,
    &kSonyRawFormat,
    &kRasterBigEndianFormat,
    &kPsdFormat,
    &kIconFormat,
    &kIcnsFormat,
    &kJpeg2000Format,
    &kIccFormat,
    &kNetpbmFormat,
    &kSunRasterFormat,
    &kSgiFormat,
    &kDpxFormat,
    &kFitsFormat,
    &kMngFormat,
    &kPcxFormat,
    &kXwdFormat,
    &kXpmFormat,
    &kDdsFormat,
    &kMp3Format,
    &kWaveFormat,
    &kAiffFormat,
    &kMidiFormat,
    &kFlacFormat,
    &kOggFormat,
    &kAuFormat,
    &kWavPackFormat,
    &kTtaFormat,
    &kAc3Format,
    &kSvxFormat,
    &kWave64Format,
    &kCafFormat,
    &kAtomsFormat,
    &kRiffFormat,
    &kLengthFieldFormat,
    &kMpegProgramFormat,
    &kTransportFormat,
    &kMatroskaFormat,
    &kAsfFormat,
    &kFlvFormat,
    &kPdfFormat,
    &kPostScriptFormat,
    &kCompoundFormat,
    &kRtfFormat,
    &kTextFormat,
    &kXmlFormat,
    &kHtmlFormat,
    &kPemFormat,
    &kVcardFormat,
    &kIcalendarFormat,
    &kFontFormat,
    &kWoffFormat,
    &kZipFormat,
    &kRarFormat,
    &kSevenZipFormat,
    &kGzipFormat,
    &kBzip2Format,
    &kXzFormat,
    &kZstdFormat,
    &kLz4Format,
    &kArFormat,
    &kTarFormat,
    &kCabFormat,
    &kSqliteFormat,
    &kBinaryPlistFormat,
    &kShapefileFormat,
    &kElfFormat,
    &kPeFormat,
    &kJavaClassFormat,
    &kBlendFormat,
    &kBigEndianSizeFormat,
};
}  // namespace

std::span<const Format* const> Formats() { return kFormats; }

// Returns null for an id no descriptor bears. For kFinderAtomsToo the result's own id is
// kFinderAtoms, so it need not equal the id asked for.
const Format* FormatById(uint32_t id) {
  // Two ids name the atom finder (Zediziz's MP4 and QuickTime records).
  if (id == kFinderAtomsToo) id = kFinderAtoms;
  for (const Format* format : kFormats)
    if (format->id == id) return format;
  return nullptr;
}

bool IsFinderId(uint32_t id) { return id != kFinderNone && FormatById(id) != nullptr; }

// False covers an unknown id, a descriptor without a finder and a candidate the finder refused;
// the caller cannot tell them apart.
bool RunFinder(uint32_t id, FinderContext& c, Find& r) {
  const Format* format = FormatById(id);
  return format && format->find && format->find(c, r);
}

bool OffersSignature(const Format& format, std::span<const uint8_t> bytes, uint16_t offset) {
  for (const Signature& own : format.signatures) {
    if (own.offset != offset) continue;
    const size_t common = std::min(own.bytes.size(), bytes.size());
    // An empty signature on either side agrees with nothing. The cast is needed where char is
    // signed: there the byte 0xB2 reads as -78 and would never equal 178.
    if (common && std::equal(bytes.begin(), bytes.begin() + common, own.bytes.begin(),
                             [](uint8_t a, char b) { return a == static_cast<uint8_t>(b); }))
      return true;
  }
  return false;
}

}  // namespace carving
