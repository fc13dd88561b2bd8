// zarorura-cli volumes SOURCE [--json] [--save-partitions FILE [--volume INDEX]]
// zarorura-cli volumes --partition-info FILE [--json]
// zarorura-cli volumes SOURCE --verify
#include <cstdio>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/json_records.h"
#include "cli/log_sink.h"
#include "cli/source.h"
#include "cli/volume_listing.h"
#include "engine/md5.h"
#include "engine/partition.h"
#include "engine/scan_information.h"
#include "engine/sha1.h"
#include "engine/sha256.h"
#include "platform/image_container.h"

namespace cli {
namespace {

// An empty string means the option was not given. current is a long so that -1 or 300 arrives
// unchanged and RunVolumes can refuse it, instead of wrapping into the 8-bit index.
struct VolumesOptions {
  std::string source;
  bool json = false;
  std::string savePartitions;
  std::string partitionInfo;
  long current = 0;
  bool verify = false;
};

// Reads the whole media through the source (so an unreadable chunk is said
// and counted like any bad sector) and checks the stored hashes: lines on
// standard output, or with JSON the summary's fields. 0 when every stored
// hash matches, 1 on a mismatch or a read that failed, 2 when the source
// stores no hash.
int VerifyStoredHashes(CDiskController& disk, const std::string& source, JsonRecord* summary) {
  // summary is null for plain output. When it is set, the fields are added to the caller's record,
  // which the caller must still finish.
  const zr::ContainerInfo* info = disk.Container();
  if (!info || (info->storedMd5.empty() && info->storedSha1.empty())) {
    std::fprintf(stderr, "zarorura-cli: --verify: %s stores no hash to check (%s)\n", source.c_str(),
                 info ? zr::ContainerKindName(info->kind) : "not an image container");
    return kExitBadInput;
  }
  disk.Running = 1;
  zr::Md5 md5;
  zr::Sha1 sha1;
  // The piece size has to be a whole number of sectors, because each offset is turned into a
  // sector number by division: 1 MiB is 2048 sectors of 512 bytes or 256 of 4096.
  constexpr uint32_t kPiece = 1 << 20;
  std::vector<uint8_t> buffer(kPiece);
  const uint64_t sectorSize = disk.bytesPerSector ? disk.bytesPerSector : 512;
  // The counter belongs to the disk and may already hold losses from building the volume list, so
  // only the difference is reported.
  const uint64_t lostBefore = disk.unreadableSectors.load();
  uint32_t failure = 0;
  // The last piece may be short: 2.5 MiB of media is read as 1 MiB, 1 MiB and 512 KiB. Hashing
  // exactly count bytes keeps the rest of the buffer out of the digest.
  for (uint64_t at = 0; at < disk.diskSizeBytes && failure == 0; at += kPiece) {
    const auto count = static_cast<uint32_t>(std::min<uint64_t>(kPiece, disk.diskSizeBytes - at));
    // The buffer is reused, so without this a part the read leaves untouched would be hashed with
    // bytes of the previous piece instead of zeros.
    std::fill(buffer.begin(), buffer.begin() + count, 0);
    failure = disk.ReadSectors(buffer.data(), count, at / sectorSize);
    // Only the hashes the image stores are worth their time.
    if (!info->storedMd5.empty()) md5.Update(buffer.data(), count);
    if (!info->storedSha1.empty()) sha1.Update(buffer.data(), count);
  }
  disk.Running = 0;
  // Returns before the digests are taken, since they would cover only part of the media. A JSON
  // summary then gets neither read hashes nor hashes_match.
  if (failure != 0) {
    std::fprintf(stderr, "zarorura-cli: --verify: the media could not be read through (Code =%u)\n", failure);
    return 1;
  }
  bool match = true;
  // Skips a hash the image does not store, and one mismatch keeps match false whatever follows.
  // The comparison is of text, so both sides must use the same letter case.
  auto check = [&](const char* name, const char* key, const std::string& stored, const std::string& read) {
    if (stored.empty()) return;
    const bool same = stored == read;
    match = match && same;
    if (summary)
      summary->Text(key, read);
    else
      std::printf("%s stored %s, read %s: %s\n", name, stored.c_str(), read.c_str(), same ? "match" : "MISMATCH");
  };
  // A hasher that was fed nothing is finished too. Its digest is dropped by check, because the
  // stored text is empty.
  const auto md5Digest = md5.Final();
  const auto sha1Digest = sha1.Final();
  check("MD5", "read_md5", info->storedMd5, zr::HexDigits(md5Digest.data(), md5Digest.size()));
  check("SHA1", "read_sha1", info->storedSha1, zr::HexDigits(sha1Digest.data(), sha1Digest.size()));
  // Lost sectors do not change the result by themselves; only the hash comparison decides it.
  const uint64_t lost = disk.unreadableSectors.load() - lostBefore;
  if (summary)
    summary->Bool("hashes_match", match).Unsigned("unreadable_sectors", lost);
  else if (lost != 0)
    std::printf("%llu unreadable sectors read as zeros\n", static_cast<unsigned long long>(lost));
  return match ? 0 : 1;
}

// Lists from the saved file alone, without opening the source it describes. The records therefore
// name the device path stored in that file, not the file's own path.
int RunPartitionInfo(const VolumesOptions& options) {
  CDiskController disk;
  PrintingSink log(disk, stderr);
  disk.sink = &log;
  auto loaded = LoadScanInformation(disk, options.partitionInfo, false, /*openSource=*/false);
  if (!loaded) return kExitBadInput;
  const RecordContext context{loaded->DevicePath(), -1};
  const int count = PrintVolumes(*loaded, options.json, context);
  if (!loaded->head && !options.json) std::printf("No volumes found.\n");
  std::fprintf(stderr, "Source %s, current volume %u\n", loaded->DevicePath().c_str(), loaded->currentIndex);
  if (options.json) {
    PrintVolumesSummary(context, count, false, loaded->currentIndex, 0);
  }
  return 0;
}

int RunVolumes(const VolumesOptions& options) {
  if (!options.partitionInfo.empty()) {
    if (!options.source.empty() || !options.savePartitions.empty()) {
      std::fprintf(stderr, "zarorura-cli: --partition-info lists a saved file; give no SOURCE or --save-partitions\n");
      return kExitBadInput;
    }
    return RunPartitionInfo(options);
  }
  if (options.source.empty()) {
    std::fprintf(stderr, "zarorura-cli: volumes needs SOURCE or --partition-info FILE\n");
    return kExitBadInput;
  }
  CDiskController disk;
  // Table entries that cannot be right are said while the list is built.
  PrintingSink log(disk, stderr);
  disk.sink = &log;
  if (!OpenSourceOrReport(disk, options.source)) return kExitBadInput;
  // True means that no table entries were found and the source was probed as a single volume; the
  // JSON summary passes this on as whole_source.
  const bool wholeSource = BuildVolumeList(disk);
  if (wholeSource)
    std::fprintf(stderr, "No partition table entries found; probed the whole source as one volume.\n");
  const zr::ContainerInfo* container = disk.Container();
  if (container && !options.json) std::printf("Container: %s\n", zr::DescribeContainer(*container).c_str());
  const RecordContext context{options.source, -1};
  const int count = PrintVolumes(disk, options.json, context);
  if (!disk.head && !options.json) std::printf("No volumes found.\n");
  int status = 0;
  if (!options.savePartitions.empty()) {
    // With three volumes, 0 to 2 are accepted. An empty list skips the count test, so the default
    // 0 can still be saved, and 255 is the limit because currentIndex holds 8 bits. The volumes
    // have already been printed when an index is refused.
    if (options.current < 0 || (disk.head && static_cast<size_t>(options.current) >= disk.PartitionCount()) ||
        options.current > 255) {
      std::fprintf(stderr, "zarorura-cli: no volume %ld to make current\n", options.current);
      status = kExitBadInput;
    }
  }
  if (!options.savePartitions.empty() && status == 0) {
    // The pointer and the index must name the same volume, so they are set together just before
    // saving.
    disk.current = disk.PartitionAt(static_cast<size_t>(options.current));
    disk.currentIndex = static_cast<uint8_t>(options.current);
    if (!SaveScanInformation(disk, ScanInformationPath(options.savePartitions, false), false)) status = 1;
  }
  if (options.json) {
    JsonRecord summary = SummaryRecord("volumes", context);
    summary.Number("volumes", count).Bool("whole_source", wholeSource);
    if (container) {
      summary.Text("container", zr::ContainerKindName(container->kind)).Unsigned("media_size", container->mediaSize);
      if (container->segmentFiles > 1) summary.Unsigned("segment_files", container->segmentFiles);
      if (!container->storedMd5.empty()) summary.Text("stored_md5", container->storedMd5);
      if (!container->storedSha1.empty()) summary.Text("stored_sha1", container->storedSha1);
    }
    // Runs before FinishSummary because it adds its own fields to the record, and its result
    // becomes the exit status. It is skipped when saving has already failed, so that the earlier
    // status is kept.
    if (options.verify && status == 0) status = VerifyStoredHashes(disk, options.source, &summary);
    FinishSummary(summary, status);
  } else if (options.verify && status == 0) {
    status = VerifyStoredHashes(disk, options.source, nullptr);
  }
  return status;
}

}  // namespace

// SOURCE is not marked as required, since --partition-info works without it. RunVolumes checks
// which combinations make sense.
void AddVolumesCommand(CLI::App& app) {
  auto options = std::make_shared<VolumesOptions>();
  CLI::App* command = app.add_subcommand("volumes", "List the volumes of a disk or disk image");
  command->add_option("SOURCE", options->source, "Block device or disk-image file");
  command->add_flag("--json", options->json, "Print JSON lines: one \"volume\" record per volume, then a \"summary\"");
  command->add_option("--save-partitions", options->savePartitions,
                      "Save the volume list as partition information (\".hmd\" is appended when missing)");
  command->add_option("--volume", options->current, "With --save-partitions: the current volume (default 0)");
  command->add_option("--partition-info", options->partitionInfo, "List saved partition information");
  command->add_flag("--verify", options->verify,
                    "Read the whole media of an E01 image and check the hashes it stores (exit 1 on a mismatch)");
  command->callback([options] {
    if (options->json) BeginJsonRun("volumes", options->source.empty() ? options->partitionInfo : options->source);
    exitStatus = RunVolumes(*options);
  });
}

}  // namespace cli
