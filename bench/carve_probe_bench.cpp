// The whole-disk scan's own cost per GB, without the kernel: the scan runs
// over a disk held in memory (random bytes, as most of a used disk looks to
// the probe, or zeros), with the catalogue beside the program.
//   zz-carve-probe-bench [--benchmark_filter=...]
// Types: the carving benchmark's twelve (bench/carve_bench.sh), or every
// type the catalogue ticks.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>

#include "zediziz/engine/disk_scan.h"

namespace {

constexpr uint64_t kDiskBytes = 256ull << 20;

const std::vector<uint8_t>& DiskBytes(bool random) {
  static std::vector<uint8_t> noise, zeros;
  std::vector<uint8_t>& bytes = random ? noise : zeros;
  if (bytes.empty()) {
    bytes.assign(kDiskBytes, 0);
    if (random) {
      std::mt19937_64 generator(7);
      for (size_t i = 0; i + 8 <= bytes.size(); i += 8) {
        const uint64_t v = generator();
        std::memcpy(bytes.data() + i, &v, 8);
      }
    }
  }
  return bytes;
}

std::list<zz::SignatureRecord> Selected(bool benchTypes) {
  std::list<zz::SignatureRecord> catalogue;
  if (!zz::LoadCatalogue(zz::CatalogueBesideProgram(), catalogue)) return {};
  if (benchTypes) {
    static const char* kTypes[] = {"jpg", "png", "gif", "bmp", "tif", "mp3", "wav", "pdf", "mp4", "mov", "doc", "mid"};
    for (zz::SignatureRecord& r : catalogue) {
      bool listed = false;
      for (const char* type : kTypes) listed = listed || zz::EqualsIgnoreCase(r.Extension(), type);
      r.SetSelected(listed);
    }
  }
  return zz::CommitSelection(catalogue, 0);
}

// range(0): 1 random bytes, 0 zeros; range(1): 1 the benchmark's types, 0 the ticked ones.
void BM_Scan(benchmark::State& state) {
  const std::vector<uint8_t>& bytes = DiskBytes(state.range(0) != 0);
  const std::list<zz::SignatureRecord> selected = Selected(state.range(1) != 0);
  if (selected.empty()) {
    state.SkipWithError("no catalogue beside the program");
    return;
  }
  zz::CarveDisk disk(std::make_unique<zr::MemoryDevice>(bytes));
  for (auto _ : state) {
    zz::FoundTree tree;
    zz::CarveScanner scanner(disk, tree);
    benchmark::DoNotOptimize(scanner.Scan(selected));
    state.counters["finds"] = static_cast<double>(tree.FileCount());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kDiskBytes));
}
BENCHMARK(BM_Scan)->ArgsProduct({{1, 0}, {1, 0}})->ArgNames({"random", "benchtypes"})->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
