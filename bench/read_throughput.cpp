// Reads a whole source sequentially through CDiskController::ReadSectors and
// prints the throughput. Usage: zr-read-throughput SOURCE [REQUEST_SECTORS]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "engine/disk_controller.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s SOURCE [REQUEST_SECTORS]\n", argv[0]);
    return 2;
  }
  const uint32_t requestSectors = argc > 2 ? static_cast<uint32_t>(std::atoi(argv[2])) : 2048;
  CDiskController disk;
  if (!disk.OpenSource(argv[1])) {
    std::fprintf(stderr, "cannot open %s\n", argv[1]);
    return 2;
  }
  disk.Running = 1;
  const uint32_t bytes = requestSectors * disk.bytesPerSector;
  std::vector<uint8_t> buffer(bytes);
  uint64_t checksum = 0;
  const auto start = std::chrono::steady_clock::now();
  // Steps by the full request, so the last one can reach past the end: with 5000 sectors and 2048
  // per request, reads start at 0, 2048 and 4096, the last with only 904 sectors left.
  for (uint64_t sector = 0; sector < disk.diskSizeSectors; sector += requestSectors) {
    if (disk.ReadSectors(buffer.data(), bytes, sector) != 0) {
      std::fprintf(stderr, "read error at sector %llu\n", static_cast<unsigned long long>(sector));
      return 1;
    }
    // One byte per request gives the buffer a visible use; it is no check of the contents.
    checksum += buffer[0];
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // Decimal megabytes of the source's own size, so a last request that overshoots does not raise
  // the figure.
  const double megabytes = static_cast<double>(disk.diskSizeBytes) / 1e6;
  std::printf("%.1f MB in %.3f s = %.1f MB/s (request %u sectors, checksum %llu)\n", megabytes, seconds,
              megabytes / seconds, requestSectors, static_cast<unsigned long long>(checksum));
  return 0;
}
