// Size finders: each checks that the data at a candidate really has its
// format's structure and measures the file, writing FoundSize, SkipSize,
// SizeExact (and, for compound documents, Extension) into the engine's copy
// of the catalogue record. true = the candidate becomes a found file.
//
// Every finder works from offsets relative to the candidate's first sector,
// stops when the run flag is cleared, and never trusts a length: a walk
// ends at the disk end, at 4 GiB (the record's sizes are 32-bit), or when a
// structure would not move forward.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <unordered_set>

#include "zediziz/engine/carve_disk.h"
#include "zediziz/engine/signature_record.h"

namespace zz {

// Start sectors already claimed during one scan; emptied when a scan starts.
struct ScanLists {
  std::unordered_set<uint64_t> mpegAudio;
  std::unordered_set<uint64_t> mpegPack;
};

struct FinderContext {
  FinderInput& in;
  const std::atomic<uint32_t>& run;
  ScanLists& lists;
  bool Running() const { return run.load(std::memory_order_relaxed) != 0; }
};

// TypeId values that select a finder.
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
  // Formats measured beyond the original set.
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
};

bool IsFinderId(uint32_t typeId);

// Runs the finder of a TypeId (one of the ids above other than 0).
bool RunFinder(uint32_t typeId, FinderContext& c, SignatureRecord& r);

bool FindLengthField(FinderContext& c, SignatureRecord& r);
bool FindBmp(FinderContext& c, SignatureRecord& r);
bool FindRasterBigEndian(FinderContext& c, SignatureRecord& r);
bool FindAtoms(FinderContext& c, SignatureRecord& r);
bool FindMpegProgram(FinderContext& c, SignatureRecord& r);
bool FindMidi(FinderContext& c, SignatureRecord& r);
bool FindMp3(FinderContext& c, SignatureRecord& r);
bool FindWave(FinderContext& c, SignatureRecord& r);
bool FindPdf(FinderContext& c, SignatureRecord& r);
bool FindGif(FinderContext& c, SignatureRecord& r);
bool FindJpeg(FinderContext& c, SignatureRecord& r);
bool FindPng(FinderContext& c, SignatureRecord& r);
bool FindTiff(FinderContext& c, SignatureRecord& r, bool eitherByteOrder);
bool FindCompound(FinderContext& c, SignatureRecord& r);
bool FindZip(FinderContext& c, SignatureRecord& r);
bool FindRiff(FinderContext& c, SignatureRecord& r);
bool FindOgg(FinderContext& c, SignatureRecord& r);
bool FindMatroska(FinderContext& c, SignatureRecord& r);
bool FindSqlite(FinderContext& c, SignatureRecord& r);
bool FindSevenZip(FinderContext& c, SignatureRecord& r);
bool FindGzip(FinderContext& c, SignatureRecord& r);
bool FindTar(FinderContext& c, SignatureRecord& r);
bool FindFlac(FinderContext& c, SignatureRecord& r);
bool FindRar(FinderContext& c, SignatureRecord& r);
bool FindXz(FinderContext& c, SignatureRecord& r);
bool FindBzip2(FinderContext& c, SignatureRecord& r);

// Offset of the first copy of pattern in [from, limit) of the candidate, or
// kNotFound. Stops with the run flag.
inline constexpr uint64_t kNotFound = UINT64_MAX;
uint64_t SearchForward(FinderContext& c, uint64_t from, uint64_t limit, const void* pattern, uint32_t length);
// How far a walk may go: the disk end, at most the record's 32-bit sizes,
// at most fallback.
uint64_t SearchLimit(FinderContext& c, const SignatureRecord& r, uint64_t fallback);

// Marks a measured size: exact sizes also let the scan skip the file.
inline void SetExact(SignatureRecord& r, uint64_t size) {
  r.SetFoundSize(static_cast<uint32_t>(size));
  r.SetSkipSize(static_cast<uint32_t>(size));
  r.SetSizeExact(1);
}

// The found sizes are 32-bit; a structure measured beyond that is cut here.
inline constexpr uint64_t kMaxFoundSize = 0xFFFFFFFFull;
inline uint32_t Clamp32(uint64_t v) { return v > kMaxFoundSize ? 0xFFFFFFFFu : static_cast<uint32_t>(v); }

}  // namespace zz
