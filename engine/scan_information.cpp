// Saving and loading scan information (partition and tree information).
#include "engine/scan_information.h"
#include "engine/volume_names.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <istream>
#include <ostream>
#include <vector>

#include "engine/disk_controller.h"
#include "engine/message_sink.h"
#include "engine/node_store.h"
#include "engine/partition.h"
#include "engine/stream_io.h"
#include "engine/volume_kind.h"
#include "platform/win32_error.h"

namespace {

// A file can list at most this many volumes; the current index is a u8, and
// no drive holds more volumes than this.
constexpr size_t kMaxVolumes = 4096;
constexpr size_t kCopyChunk = 1 << 20;

void Put(std::ostream& out, uint64_t value, int bytes) { zr::WriteLe(out, value, bytes); }
uint64_t Get(std::istream& in, int bytes) { return zr::ReadLe(in, bytes); }

bool PlausibleSectorSize(uint64_t bytes) {
  return bytes >= 512 && bytes <= 65536 && (bytes & (bytes - 1)) == 0;
}

// Bytes left in a seekable stream from the current position, or UINT64_MAX
// when the stream cannot tell.
uint64_t Remaining(std::istream& in) {
  const std::streampos here = in.tellg();
  if (here == std::streampos(-1)) return UINT64_MAX;
  in.seekg(0, std::ios::end);
  const std::streampos end = in.tellg();
  in.seekg(here);
  if (end == std::streampos(-1) || end < here) return UINT64_MAX;
  return static_cast<uint64_t>(end - here);
}

// A store file goes out as its real 64-bit size followed by its bytes.
bool CopyStoreFileOut(std::ostream& out, int fd) {
  struct stat status {};
  if (fd < 0 || ::fstat(fd, &status) != 0) return false;
  const uint64_t size = static_cast<uint64_t>(status.st_size);
  Put(out, size, 8);
  std::vector<char> buffer(kCopyChunk);
  uint64_t done = 0;
  while (done < size) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(kCopyChunk, size - done));
    const ssize_t got = ::pread(fd, buffer.data(), want, static_cast<off_t>(done));
    if (got <= 0) {
      if (got < 0 && errno == EINTR) continue;
      return false;  // the file shrank or failed: the length already written would lie
    }
    out.write(buffer.data(), got);
    if (!out) return false;
    done += static_cast<uint64_t>(got);
  }
  return true;
}

// Copies one store file in. The length is checked against what the file
// still holds before anything is written, so a hostile length costs nothing.
bool CopyStoreFileIn(std::istream& in, const std::string& path) {
  const uint64_t size = Get(in, 8);
  if (!in || size > Remaining(in)) return false;
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  std::vector<char> buffer(static_cast<size_t>(std::min<uint64_t>(kCopyChunk, std::max<uint64_t>(size, 1))));
  uint64_t done = 0;
  bool ok = true;
  while (ok && done < size) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(buffer.size(), size - done));
    in.read(buffer.data(), static_cast<std::streamsize>(want));
    if (static_cast<size_t>(in.gcount()) != want) {
      ok = false;
      break;
    }
    for (size_t written = 0; written < want;) {
      const ssize_t put = ::write(fd, buffer.data() + written, want - written);
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) {
        ok = false;
        break;
      }
      written += static_cast<size_t>(put);
    }
    done += want;
  }
  if (::close(fd) != 0) ok = false;
  return ok;
}

bool ExpectMarker(std::istream& in) {
  return Get(in, 4) == scan_info::kStoreMarker && static_cast<bool>(in);
}

void Log(CDiskController& disk, const std::string& first, const std::string& description, uint8_t icon) {
  PostLogLine(disk.sink, first, description, icon);
}

std::string WithCode(const char* format, uint32_t code) {
  char text[128];
  std::snprintf(text, sizeof text, format, code);
  return text;
}

void SplitPath(const std::string& path, std::string& name, std::string& folder) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) {
    name = path;
    char* cwd = ::getcwd(nullptr, 0);
    folder = cwd ? cwd : ".";
    std::free(cwd);
  } else {
    name = path.substr(slash + 1);
    folder = slash == 0 ? "/" : path.substr(0, slash);
  }
}

// Records of a loaded store whose size or data start the volume cannot
// hold are hostile or damaged: a size is cut to the volume's bytes (saving
// would otherwise write until the destination is full), a start outside
// the volume becomes unknown. Fixed in the store copy, before anything is
// saved from it; a line each, up to a limit, then one line for the rest.
void CheckLoadedRecords(CDiskController& disk, CDiskController& loaded, const std::string& path) {
  CNodeStore* store = loaded.store.get();
  const CPartition* volume = loaded.current;
  if (!store || !volume) return;
  uint64_t volumeBytes = 0;
  if (__builtin_mul_overflow(volume->size, uint64_t(volume->bytesPerSector), &volumeBytes)) volumeBytes = UINT64_MAX;
  const uint64_t first = volume->volumeStart, end = volume->volumeStart + volume->size;  // checked when loaded
  constexpr size_t kBatch = 4096;
  constexpr uint64_t kMaxLines = 16;
  std::vector<NodeRecord> records(kBatch);
  uint64_t fixed = 0;
  const uint64_t count = store->RecordCount();
  for (uint64_t at = 0; at < count; at += kBatch) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(kBatch, count - at));
    const ssize_t got = ::pread(store->entriesFd, records.data(), n * sizeof(NodeRecord),
                                static_cast<off_t>(at * sizeof(NodeRecord)));
    if (got != static_cast<ssize_t>(n * sizeof(NodeRecord))) return;
    for (size_t i = 0; i < n; ++i) {
      NodeRecord& r = records[i];
      if (r.flags & NodeFlags::kFolder) continue;
      std::string text;
      if (r.size > volumeBytes) {
        text = "file size " + std::to_string(r.size) + " is beyond the volume's " + std::to_string(volumeBytes) +
               " bytes: cut to that size";
        r.size = volumeBytes;
      }
      if (r.dataStartSector != 0 && (r.dataStartSector < first || r.dataStartSector >= end)) {
        text += (text.empty() ? "" : "; ") + std::string("data start sector ") + std::to_string(r.dataStartSector) +
                " is outside the volume: taken as unknown";
        r.dataStartSector = 0;
      }
      if (text.empty()) continue;
      const off_t offset = static_cast<off_t>((at + i) * sizeof(NodeRecord));
      if (::pwrite(store->entriesFd, &r, sizeof r, offset) != static_cast<ssize_t>(sizeof r)) return;
      if (++fixed <= kMaxLines)
        Log(disk, "Tree information record " + std::to_string(at + i) + ": " + text, path, kLogError);
    }
  }
  if (fixed > kMaxLines)
    Log(disk, "Tree information: " + std::to_string(fixed - kMaxLines) + " more records cut to the volume", path,
        kLogError);
  if (fixed) store->DropReadWindows();
}

}  // namespace

// --- the common partition record ---

void CPartition::SavePartitionCommon(std::ostream& out, bool moreFollowing) const {
  Put(out, VolumeKind, 4);
  Put(out, sectorsPerCluster, 1);
  Put(out, bytesPerSector, 4);
  Put(out, clusterSize, 4);
  Put(out, foundLocation, 8);
  Put(out, volumeStart, 8);
  Put(out, size, 8);
  Put(out, serial, 8);
  Put(out, moreFollowing ? 1 : 0, 4);
  Put(out, PartitionFlags, 1);
}

// Reads the record after its kind (which chose the class).
void CPartition::LoadPartitionCommon(std::istream& in) {
  sectorsPerCluster = static_cast<uint8_t>(Get(in, 1));
  bytesPerSector = static_cast<uint32_t>(Get(in, 4));
  clusterSize = static_cast<uint32_t>(Get(in, 4));
  foundLocation = Get(in, 8);
  volumeStart = Get(in, 8);
  size = Get(in, 8);
  serial = Get(in, 8);
  moreFollow = static_cast<uint32_t>(Get(in, 4));
  PartitionFlags = static_cast<uint8_t>(Get(in, 1));
  // Every reader divides by the sector size; the flag must be 0 or 1.
  uint64_t end = 0;
  if (!PlausibleSectorSize(bytesPerSector) || moreFollow > 1 || __builtin_add_overflow(volumeStart, size, &end))
    in.setstate(std::ios::failbit);
}

// --- rows 2-12 ---

int CDiskController::Save(std::ostream& out) {
  if (HasTree && (!store || !store->IsOpen())) return 0;
  const StoreTotals totals = Totals();
  Put(out, totals.bytes, 8);
  Put(out, static_cast<uint32_t>(totals.files), 4);
  Put(out, static_cast<uint32_t>(totals.folders), 4);
  Put(out, diskSizeBytes, 8);
  Put(out, currentIndex, 1);
  const std::u16string description = deviceDescription.substr(0, scan_info::kMaxDescriptionBytes / 2);
  Put(out, description.size() * 2, 4);
  for (char16_t unit : description) Put(out, unit, 2);
  Put(out, bytesPerSector, 2);
  Put(out, diskSizeSectors, 8);
  for (CPartition* p = head; p; p = p->Next) {
    p->SavePartitionCommon(out, p->Next != nullptr);
    p->SavePartition(out);
  }
  if (HasTree) {
    store->Flush();
    const int files[] = {store->entriesFd, store->childrenFd, store->namesFd};
    for (int fd : files) {
      Put(out, scan_info::kStoreMarker, 4);
      if (!CopyStoreFileOut(out, fd)) return 0;
    }
    Put(out, scan_info::kStoreMarker, 4);
    // The wide times follow as an extension record, after everything a
    // reader of the earlier layout reads (it sees the 32-bit times).
    if (store->timesFd >= 0) {
      Put(out, scan_info::kTimesTag, 4);
      if (!CopyStoreFileOut(out, store->timesFd)) return 0;
      Put(out, scan_info::kStoreMarker, 4);
    }
  }
  return out.good() ? 1 : 0;
}

// The extension records after the store files. A file of an earlier build
// has none; a damaged or cut one costs only what it held (the times fall
// back to the records' 32 bits), with a line.
void CDiskController::LoadExtensions(std::istream& in) {
  const std::string timesPath = storeFolder + "/" + node_store::kTimesFile;
  ::unlink(timesPath.c_str());  // never the times of a store loaded or scanned before
  for (size_t count = 0; count < scan_info::kMaxExtensions; ++count) {
    if (in.peek() == std::char_traits<char>::eof()) break;
    const uint32_t tag = static_cast<uint32_t>(Get(in, 4));
    bool ok = static_cast<bool>(in);
    if (ok && tag == scan_info::kTimesTag) {
      ok = CopyStoreFileIn(in, timesPath) && ExpectMarker(in);
      if (!ok) ::unlink(timesPath.c_str());
    } else if (ok) {
      const uint64_t length = Get(in, 8);
      ok = in && length <= Remaining(in);
      if (ok) in.seekg(static_cast<std::streamoff>(length), std::ios::cur);
      ok = ok && ExpectMarker(in);
    }
    if (!ok) {
      char text[160];
      std::snprintf(text, sizeof text,
                    "Tree information: extension record %zu (tag 0x%08X) is cut or damaged: it and what follows are "
                    "passed over",
                    count, tag);
      PostLogLine(sink, text, "scan information file", kLogError);
      break;
    }
  }
  in.clear();
}

int CDiskController::Load(std::istream& in) {
  ClearPartitions();
  store.reset();
  // The totals belong to the tree that follows; partition information
  // holds none, so there they are read and dropped.
  StoreTotals totals;
  totals.bytes = Get(in, 8);
  totals.files = Get(in, 4);
  totals.folders = Get(in, 4);
  diskSizeBytes = Get(in, 8);
  currentIndex = static_cast<uint8_t>(Get(in, 1));
  const uint64_t length = Get(in, 4);
  if (!in || length > scan_info::kMaxDescriptionBytes || length % 2 != 0) return 0;
  deviceDescription.clear();
  for (uint64_t i = 0; i < length / 2; ++i) deviceDescription.push_back(static_cast<char16_t>(Get(in, 2)));
  bytesPerSector = static_cast<uint16_t>(Get(in, 2));
  diskSizeSectors = Get(in, 8);
  if (!in || !PlausibleSectorSize(bytesPerSector)) return 0;

  // The list: records until one says nothing follows. A file ending right
  // after the drive block lists no volume.
  bool more = in.peek() != std::char_traits<char>::eof();
  in.clear(in.rdstate() & ~std::ios::eofbit);
  size_t count = 0;
  while (more) {
    if (++count > kMaxVolumes) return 0;
    const uint32_t kind = static_cast<uint32_t>(Get(in, 4));
    if (!in) return 0;
    CPartition* partition = CreatePartition(kind);
    if (!partition) return 0;  // a kind this program has no reader for
    partition->AttachTo(this);
    partition->LoadPartitionCommon(in);
    if (in) partition->LoadPartition(in);
    AppendPartition(partition);  // as listed: the current index counts the saved order
    if (!in) return 0;
    more = partition->moreFollow != 0;
  }
  current = PartitionAt(currentIndex);
  if (head && !current) return 0;

  if (HasTree) {
    if (!current) return 0;
    if (EnsureStoreFolder().empty()) return 0;
    const char* names[] = {node_store::kEntriesFile, node_store::kChildrenFile, node_store::kNamesFile};
    for (const char* name : names) {
      if (!ExpectMarker(in)) return 0;
      if (!CopyStoreFileIn(in, storeFolder + "/" + name)) return 0;
    }
    if (!ExpectMarker(in)) return 0;
    LoadExtensions(in);
    store = std::make_unique<CNodeStore>(this);
    if (!store->ReopenStore(storeFolder)) {
      store.reset();
      return 0;
    }
    store->totals = totals;
  }
  return 1;
}

// --- files ---

std::string ScanInformationPath(const std::string& chosen, bool tree) {
  const std::string extension = tree ? scan_info::kTreeExtension : scan_info::kPartitionExtension;
  if (chosen.size() >= extension.size() &&
      chosen.compare(chosen.size() - extension.size(), extension.size(), extension) == 0)
    return chosen;
  return chosen + extension;
}

std::string ProposedScanInformationName(bool tree, const std::tm& date) {
  static const char* const kWeekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sept", "Oct", "Nov", "Dec"};
  const char* month = kMonths[std::clamp(date.tm_mon, 0, 11)];
  const unsigned year = static_cast<unsigned>(date.tm_year + 1900);
  char text[128];
  if (tree)
    std::snprintf(text, sizeof text, "HM Scan Info# %02d-%s-%u.hmt", date.tm_mday, month, year);
  else
    std::snprintf(text, sizeof text, "HM Scan Information # %s, %02d-%s-%u", kWeekdays[std::clamp(date.tm_wday, 0, 6)],
                  date.tm_mday, month, year);
  return text;
}

bool SaveScanInformation(CDiskController& disk, const std::string& path, bool tree) {
  std::string name, folder;
  SplitPath(path, name, folder);
  Log(disk, "Saving Scan Info File : " + name, "To Location : " + folder, kLogInformation);
  bool ok = false;
  uint32_t error = 0;
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (out) {
      Put(out, scan_info::kFormatMark, 4);
      disk.HasTree = tree ? 1 : 0;
      ok = disk.Save(out) == 1;
      out.flush();
      ok = ok && out.good();
    }
    if (!ok) error = zr::win32::FromErrno(errno);
  }
  if (ok) {
    Log(disk, tree ? "Partition scan information saved successfully." : "Disk scan information saved successfully.",
        path, kLogCompleted);
    return true;
  }
  // A partly written file would only be refused later: remove it.
  ::unlink(path.c_str());
  if (tree)
    Log(disk, WithCode("Failed to save Partition scan information. Errorcode =%u", error), path, kLogError);
  else
    Log(disk, "Unknown error", path, kLogError);
  return false;
}

std::unique_ptr<CDiskController> LoadScanInformation(CDiskController& disk, const std::string& path, bool tree,
                                                     bool openSource) {
  std::string name, folder;
  SplitPath(path, name, folder);
  Log(disk, "Processing Scan Info File : " + name, "Location : " + folder, kLogInformation);
  disk.Reset();
  disk.store.reset();
  if (disk.sink) disk.sink->ClearViews();

  auto fail = [&](const std::string& text) -> std::unique_ptr<CDiskController> {
    Log(disk, text, path, kLogError);
    return nullptr;
  };

  std::ifstream in(path, std::ios::binary);
  if (!in) return fail(WithCode("Failed to open Disk scan information. Errorcode =%u", zr::win32::FromErrno(errno)));
  const uint64_t mark = Get(in, 4);
  if (!in || mark != scan_info::kFormatMark) return fail("Not a valid Disk scan information");

  auto loaded = std::make_unique<CDiskController>();
  loaded->sink = disk.sink;
  // The loaded store lives in `disk`'s folder, which outlives `loaded`.
  if (disk.EnsureStoreFolder().empty()) return fail("Supporting Files couldn't be opened");
  loaded->storeFolder = disk.storeFolder;
  loaded->HasTree = tree ? 1 : 0;
  // A reader that refused its volume's record has said why, with the value.
  if (loaded->Load(in) != 1)
    return loaded->damageReports.load() != 0 ? nullptr : fail("Unknown error");
  if (tree && !zr::DesktopNamesKind(loaded->current->VolumeKind)) return fail("FileSystem not supported");
  if (tree) CheckLoadedRecords(disk, *loaded, path);

  Log(disk, tree ? "Partition scan information opened successfully." : "Disk scan information opened successfully.",
      path, kLogCompleted);
  if (openSource) {
    uint32_t error = 0;
    auto device = zr::OpenSectorDevice(loaded->DevicePath(), zr::OpenMode::Buffered, error);
    if (!device) return fail(WithCode("Failed to open Disk scan information. Errorcode =%u", error));
    // The geometry comes from the file, not from the device.
    const uint16_t sectorBytes = loaded->bytesPerSector;
    const uint64_t sectors = loaded->diskSizeSectors, bytes = loaded->diskSizeBytes;
    loaded->AttachDevice(std::move(device), loaded->deviceDescription, sectorBytes);
    loaded->diskSizeSectors = sectors;
    loaded->diskSizeBytes = bytes;
    // The file keeps a volume's main fields only; the rest of its layout
    // (an XFS volume's version and features, say) is read again from the
    // source. Without it file content would be read from the wrong places.
    if (tree && loaded->current && !loaded->current->Mount())
      return fail("The saved volume could not be read on its source");
  }
  if (tree && loaded->sink) loaded->sink->StatusPanes(1, 0);
  return loaded;
}
