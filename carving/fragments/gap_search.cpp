// The search over (split, gap) pairs. The split is a cluster boundary where
// the current last fragment is taken to end, between the last point the
// walk held and the point where the damage showed; the gap is a whole
// number of clusters skipped after it. Gaps go from small to large and, for
// each gap, splits from early to late: the first pair whose joined bytes
// hold past the split wins (a wrong continuation fails the check of the
// unit spanning the split: its CRC, its decoding, its offsets).
#include <algorithm>
#include <chrono>
#include <cstring>

#include "carving/fragments/fragments.h"
#include "carving/fragments/validator.h"
#include "carving/finder.h"

namespace carving::fragments {
namespace {

const ValidatorFormat* const kValidators[] = {&kJpegValidator, &kPngValidator, &kZipValidator};

const ValidatorFormat* ValidatorOf(uint32_t formatId) {
  for (const ValidatorFormat* v : kValidators)
    if (v->formatId == formatId && v->make) return v;
  return nullptr;
}

// Splits tried per break: a unit (chunk, member) longer than this many
// clusters is searched at its first boundaries only; the cap bounds the work.
constexpr size_t kMaxSplits = 1024;

struct Search {
  DiskBytes& bytes;
  Validator& validator;
  const Limits& limits;
  const std::atomic<uint32_t>& run;
  uint32_t cluster;
  std::chrono::steady_clock::time_point began;  // of the whole find: the budget spans every cluster size
  uint64_t walks = 0;  // spent on this find, every cluster size
  std::string stop;  // why the budget ended the search

  bool Budget() {
    if (run.load(std::memory_order_relaxed) == 0) stop = "stopped";
    else if (walks >= limits.maxWalks) stop = "work budget of " + std::to_string(limits.maxWalks) + " walks spent";
    else if (std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count() > limits.maxSeconds)
      stop = "time budget spent";
    return stop.empty();
  }
};

Reassembly SearchWith(DiskBytes& bytes, uint64_t start, Validator& validator, const Limits& limits,
                      const std::atomic<uint32_t>& run, uint32_t cluster,
                      std::chrono::steady_clock::time_point began, uint64_t spent) {
  Reassembly result;
  result.clusterSize = cluster;
  Search s{bytes, validator, limits, run, cluster, began, spent, {}};
  std::vector<Fragment> layout{{start, bytes.Size() - start}};
  FileView whole(bytes, layout);
  Verdict v = validator.Walk(whole, 0, run);
  ++s.walks;
  if (!v.recognised) {
    result.note = "not recognised: " + v.what;
    result.walks = s.walks;
    return result;
  }
  validator.Keep();
  uint64_t trusted = 0;        // logical offset of the last split
  uint64_t lastStart = 0;      // logical offset of the last fragment
  const uint64_t maxGapClusters = std::max<uint64_t>(1, limits.maxGapBytes / cluster);
  // The first KiB (or cluster) names a copy: a cut copy's first cluster
  // may end in other data.
  const size_t headBytes = std::min<size_t>(cluster, 1024);
  std::vector<uint8_t> clusterBytes(cluster), head(headBytes), copyHead(headBytes);
  whole.Read(0, headBytes, head.data());
  while (!v.clean && layout.size() < std::max<uint32_t>(limits.maxFragments, 1)) {
    // Splits: cluster boundaries in [heldTo, brokenBy], past the last split.
    const uint64_t low = std::max(v.heldTo, trusted + 1);
    uint64_t first = (low + cluster - 1) / cluster * cluster;
    const uint64_t last = v.brokenBy / cluster * cluster;
    std::vector<uint64_t> splits;
    for (uint64_t split = first; split <= last && splits.size() < kMaxSplits; split += cluster)
      if (split > lastStart) splits.push_back(split);
    if (splits.empty()) {
      result.note = "damage at " + std::to_string(v.brokenBy) + " (" + v.what + ") with no cluster boundary before it";
      break;
    }
    bool found = false;
    Verdict best;
    std::vector<Fragment> bestLayout;
    uint64_t bestSplit = 0;
    const Fragment tail = layout.back();
    std::vector<char> copyInGap(splits.size(), 0);
    for (uint64_t gap = 1; gap <= maxGapClusters && !found && s.Budget(); ++gap) {
      bool pastDisk = true;
      for (size_t i = 0; i < splits.size(); ++i) {
        const uint64_t split = splits[i];
        const uint64_t splitDisk = tail.offset + (split - lastStart);
        const uint64_t next = splitDisk + gap * cluster;
        if (next >= bytes.Size()) continue;
        pastDisk = false;
        // A copy of this file starting in the gap (a cut copy, then a whole
        // one) owns what follows it: no continuation past it for this split.
        if (copyInGap[i]) continue;
        const uint64_t newest = next - cluster;
        if (bytes.Read(newest, headBytes, copyHead.data()) == headBytes &&
            std::memcmp(copyHead.data(), head.data(), headBytes) == 0) {
          copyInGap[i] = 1;
          continue;
        }
        const size_t got = bytes.Read(next, cluster, clusterBytes.data());
        if (!validator.MayContinue(clusterBytes.data(), got)) continue;
        // Another copy of the same file (a cut copy before a whole one) would
        // join cleanly, but its bytes are the other file's: refuse a
        // continuation at the same place within a copy that starts as this file.
        if (next >= split && bytes.Read(next - split, headBytes, copyHead.data()) == headBytes &&
            std::memcmp(copyHead.data(), head.data(), headBytes) == 0)
          continue;
        std::vector<Fragment> candidate(layout.begin(), layout.end() - 1);
        candidate.push_back({tail.offset, split - lastStart});
        candidate.push_back({next, bytes.Size() - next});
        FileView view(bytes, candidate);
        ++s.walks;
        const Verdict w = validator.Walk(view, split, run);
        if (w.recognised && (w.clean || w.progress > split + validator.MinimumHold())) {
          found = true;
          best = w;
          bestLayout = std::move(candidate);
          bestSplit = split;
          break;
        }
        if (!s.Budget()) break;
      }
      if (pastDisk) break;
    }
    if (!found) {
      result.note = "broken at " + std::to_string(v.brokenBy) + " (" + v.what + "): no continuation within " +
                    std::to_string(maxGapClusters) + " clusters of " + std::to_string(cluster) + " bytes";
      if (!s.stop.empty()) result.note += " (" + s.stop + ")";
      break;
    }
    layout = std::move(bestLayout);
    v = best;
    validator.Keep();
    trusted = bestSplit;
    lastStart = bestSplit;
  }
  if (!v.clean && result.note.empty())
    result.note = "broken at " + std::to_string(v.brokenBy) + " (" + v.what + ") after " +
                  std::to_string(layout.size()) + " fragments, the most searched";
  // The last fragment ends where the file does (clean) or where it held.
  uint64_t keep = v.clean ? v.size : v.progress;
  uint64_t logical = 0;
  for (Fragment f : layout) {
    if (logical >= keep) break;
    f.length = std::min(f.length, keep - logical);
    logical += f.length;
    if (f.length) result.fragments.push_back(f);
  }
  result.clean = v.clean;
  result.walks = s.walks;
  return result;
}

// The JPEG finder passes over entropy-coded data up to the next marker, so
// a gap of zeros or of bytes without markers is measured as part of the
// file. Any cluster after the first scan's start that cannot be entropy
// data shows that the find is not one piece.
bool JpegHoldsForeignCluster(CarveDisk& disk, uint64_t start, uint64_t size) {
  DiskBytes bytes(disk);
  std::vector<uint8_t> cluster(4096);
  bool scans = false;
  for (uint64_t at = 0; at < size; at += cluster.size()) {
    const size_t got = bytes.Read(start + at, static_cast<size_t>(std::min<uint64_t>(cluster.size(), size - at)),
                                  cluster.data());
    if (got < 2) break;
    if (!scans) {
      for (size_t i = 0; i + 1 < got && !scans; ++i) scans = cluster[i] == 0xFF && cluster[i + 1] == 0xDA;
      continue;
    }
    if (!EntropyLike(cluster.data(), got)) return true;
  }
  return false;
}

}  // namespace

bool HasValidator(uint32_t formatId) { return ValidatorOf(formatId) != nullptr; }

bool WorthSearching(CarveDisk& disk, uint64_t start, uint32_t formatId, const Find& find) {
  if (!HasValidator(formatId)) return false;
  if (!find.Claims()) return true;
  // An EOI whose last byte opens a cluster (or closes one) may be a 0xFF
  // ending one piece followed by a 0xD9 that begins the gap: worth a look.
  if (formatId == kFinderJpeg) return find.size % 4096 <= 1 || JpegHoldsForeignCluster(disk, start, find.size);
  if (formatId != kFinderPng || find.size < 12) return false;
  // The PNG finder measures as far as its chunk walk went: a whole file
  // ends with the IEND chunk.
  DiskBytes bytes(disk);
  uint8_t end[12];
  static constexpr uint8_t kEnd[12] = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
  return bytes.Read(start + find.size - 12, 12, end) != 12 || std::memcmp(end, kEnd, 12) != 0;
}

std::vector<Fragment> PutBack(CarveDisk& disk, uint64_t start, uint32_t formatId, const Find& find,
                              const std::atomic<uint32_t>& run) {
  if (!WorthSearching(disk, start, formatId, find)) return {};
  Reassembly r = Reassemble(disk, start, formatId, Limits{}, run);
  if (!r.clean || r.fragments.size() < 2) return {};
  return std::move(r.fragments);
}

Reassembly Reassemble(CarveDisk& disk, uint64_t start, uint32_t formatId, const Limits& limits,
                      const std::atomic<uint32_t>& run) {
  Reassembly result;
  const ValidatorFormat* format = ValidatorOf(formatId);
  DiskBytes bytes(disk);
  if (!format || start >= bytes.Size()) {
    result.note = format ? "start past the disk end" : "no validator for this format";
    return result;
  }
  std::vector<uint32_t> clusters;
  if (limits.clusterSize) clusters.push_back(limits.clusterSize);
  else {
    clusters.push_back(4096);
    if (disk.SectorSize() < 4096) clusters.push_back(disk.SectorSize());
  }
  uint64_t walks = 0;
  const auto began = std::chrono::steady_clock::now();
  for (const uint32_t cluster : clusters) {
    // Fragments start on sectors: the saver reads them by sector.
    if (cluster == 0 || cluster % disk.SectorSize() != 0) continue;
    std::unique_ptr<Validator> validator = format->make();
    validator->SetClusterSize(cluster);
    Reassembly tried = SearchWith(bytes, start, *validator, limits, run, cluster, began, walks);
    walks = tried.walks;
    const bool better = result.fragments.empty() || tried.clean || tried.Size() > result.Size();
    if (better) result = std::move(tried);
    if (result.clean || run.load() == 0) break;
  }
  result.walks = walks;
  return result;
}

}  // namespace carving::fragments
