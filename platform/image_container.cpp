/*
 * Tells disk image containers apart by their signatures and opens them as a SectorDevice that
 * reads the media inside. OpenContainerDevice picks a device class by kind; the class's Open fills
 * info_ and sectorSize_ before the device is handed out, and a failure comes back as a reason in
 * words. Reads go through ContainerDevice::ReadAt, which takes the lock, calls the library through
 * ReadMedia and consults a map of media ranges found damaged. The ZR_HAVE_ switches decide which
 * classes exist, so ContainerSupported and the cases of OpenContainerDevice have to agree.
 */
#include "platform/image_container.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <map>
#include <mutex>
#include <vector>

#include "platform/win32_error.h"

#if ZR_HAVE_LIBEWF
#include <libewf.h>
#endif
#if ZR_HAVE_LIBVMDK
#include <libvmdk.h>
#endif
#if ZR_HAVE_LIBVHDI
#include <libvhdi.h>
#endif
#if ZR_HAVE_LIBQCOW
#include <libqcow.h>
#endif

namespace zr {

// The switch has no default label, so a compiler that warns about unhandled enumerators points
// here when a kind is added. None gives an empty string, not a null pointer, which lets callers
// append the result directly.
const char* ContainerKindName(ContainerKind kind) {
  switch (kind) {
    case ContainerKind::Ewf: return "E01";
    case ContainerKind::Ewf2: return "Ex01";
    case ContainerKind::Vmdk: return "VMDK";
    case ContainerKind::Vhd: return "VHD";
    case ContainerKind::Vhdx: return "VHDX";
    case ContainerKind::Qcow: return "qcow2";
    case ContainerKind::None: break;
  }
  return "";
}

// Names the library even when this build lacks it: OpenContainerDevice needs the name for exactly
// that message.
const char* ContainerLibraryName(ContainerKind kind) {
  switch (kind) {
    case ContainerKind::Ewf:
    case ContainerKind::Ewf2: return "libewf";
    case ContainerKind::Vmdk: return "libvmdk";
    case ContainerKind::Vhd:
    case ContainerKind::Vhdx: return "libvhdi";
    case ContainerKind::Qcow: return "libqcow";
    case ContainerKind::None: break;
  }
  return "";
}

// The optional parts are left out when they say nothing: three segments of 1,048,576 bytes without
// hashes give "E01 in 3 segment files, media 1048576 bytes".
std::string DescribeContainer(const ContainerInfo& info) {
  std::string text = ContainerKindName(info.kind);
  if (info.segmentFiles > 1) text += " in " + std::to_string(info.segmentFiles) + " segment files";
  text += ", media " + std::to_string(info.mediaSize) + " bytes";
  if (!info.storedMd5.empty()) text += ", MD5 " + info.storedMd5;
  if (!info.storedSha1.empty()) text += ", SHA1 " + info.storedSha1;
  return text;
}

// The switches are used here as values, not just in #if, so the build must define each as a
// number; an undefined one would not compile.
bool ContainerSupported(ContainerKind kind) {
  switch (kind) {
    case ContainerKind::Ewf:
    case ContainerKind::Ewf2: return ZR_HAVE_LIBEWF != 0;
    case ContainerKind::Vmdk: return ZR_HAVE_LIBVMDK != 0;
    case ContainerKind::Vhd:
    case ContainerKind::Vhdx: return ZR_HAVE_LIBVHDI != 0;
    case ContainerKind::Qcow: return ZR_HAVE_LIBQCOW != 0;
    case ContainerKind::None: break;
  }
  return false;
}

namespace {

// The length is passed in because some signatures hold a zero byte, where a string function would
// stop. A buffer shorter than the signature is no match and is not read.
bool StartsWith(std::span<const uint8_t> bytes, const char* magic, size_t length) {
  return bytes.size() >= length && std::memcmp(bytes.data(), magic, length) == 0;
}

}  // namespace

// The signatures at the start are tried first and the VHD footer last, since only the footer needs
// the end of the file. Either span may be short or empty; the tests that need more bytes then
// fail.
ContainerKind RecogniseContainer(std::span<const uint8_t> head, std::span<const uint8_t> tail) {
  // EWF segment files open with "EVF" 09 0D 0A FF 00; the version 2 files
  // (Ex01) with "EVF2" 0D 0A 81 00.
  if (StartsWith(head, "EVF\x09\x0d\x0a\xff\x00", 8)) return ContainerKind::Ewf;
  if (StartsWith(head, "EVF2\x0d\x0a\x81\x00", 8)) return ContainerKind::Ewf2;
  // A sparse VMDK extent opens with "KDMV"; a descriptor file (of flat or
  // split extents) is text that opens with its own comment line.
  if (StartsWith(head, "KDMV", 4) || StartsWith(head, "# Disk DescriptorFile", 21)) return ContainerKind::Vmdk;
  if (StartsWith(head, "vhdxfile", 8)) return ContainerKind::Vhdx;
  // qcow: "QFI" FB, then a big-endian version (2 or 3 read by libqcow).
  if (StartsWith(head, "QFI\xfb", 4)) return ContainerKind::Qcow;
  // A VHD ends with its 512-byte footer (a dynamic one also opens with a
  // copy of it); old tools wrote a 511-byte footer.
  if (StartsWith(head, "conectix", 8)) return ContainerKind::Vhd;
  // `tail` has to start exactly 512 bytes before the end of the file. A 512-byte footer then
  // begins at byte 0 and a 511-byte one at byte 1.
  if (tail.size() >= 512 && (std::memcmp(tail.data(), "conectix", 8) == 0 ||
                             std::memcmp(tail.data() + 1, "conectix", 8) == 0))
    return ContainerKind::Vhd;
  return ContainerKind::None;
}

namespace {

// Two lower-case digits a byte, high half first: 0A FF gives "0aff". Bytes that are all zero count
// as no hash and give an empty string, which DescribeContainer leaves out.
[[maybe_unused]] std::string HexText(const uint8_t* bytes, size_t count) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  bool allZero = true;
  for (size_t i = 0; i < count; ++i) {
    text.push_back(kDigits[bytes[i] >> 4]);
    text.push_back(kDigits[bytes[i] & 15]);
    allZero = allZero && bytes[i] == 0;
  }
  return allZero ? std::string() : text;
}

// The library's message, one line: the last line of its back trace names
// what failed first.
[[maybe_unused]] std::string LastLine(const char* text) {
  // Line ends at the close are trimmed first; otherwise the search below would find the final one
  // and return an empty line. "a\nb\n" gives "b", and an empty text stays empty.
  std::string message(text);
  while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
  const size_t newline = message.rfind('\n');
  return newline == std::string::npos ? message : message.substr(newline + 1);
}

// The base of the four: the media size, one lock around the library handle
// (none of the handles may be used by two threads at once), and the ranges
// the container itself could not give back (a chunk whose checksum fails),
// which read as unreadable sectors from then on, so that the read fallback
// above finds exactly those sectors whatever the size of its later reads.
class ContainerDevice : public SectorDevice {
 public:
  DeviceReadResult ReadAt(void* buffer, uint32_t byteCount, uint64_t offset) final {
    // The library takes signed 64-bit offsets. The end of the request is checked by subtraction,
    // because offset + byteCount could wrap around.
    if (offset > static_cast<uint64_t>(INT64_MAX) || byteCount > static_cast<uint64_t>(INT64_MAX) - offset)
      return {win32::kNegativeSeek, true};
    // A read of nothing, or one at or past the media end, succeeds without touching the buffer or
    // the library.
    if (byteCount == 0 || offset >= info_.mediaSize) return {};
    // A request across the media end is cut to it: with 1,000 bytes of media, 200 bytes at offset
    // 900 become 100, and the rest of the buffer stays as it was.
    const uint64_t count = std::min<uint64_t>(byteCount, info_.mediaSize - offset);
    auto* out = static_cast<uint8_t*>(buffer);
    // Taken before the first look at lost_, because NoteLostRanges changes that map during reads.
    // The helpers below take no lock themselves; the mutex is not recursive, so locking in them
    // would deadlock.
    std::lock_guard<std::mutex> lock(mutex_);
    // A range known to be damaged fails at once, without asking the library to decode it again.
    if (TouchesLost(offset, count)) return {win32::kIoDevice, false};
    uint64_t done = 0;
    // The library may return fewer bytes than asked, so the read goes on from where it stopped.
    // Zero bytes before the count is reached is treated as a failure; otherwise the loop would not
    // end.
    while (done < count) {
      const int64_t got = ReadMedia(out + done, count - done, offset + done);
      if (got <= 0) {
        // The damage is recorded even though this read fails, so that a later, smaller read beside
        // the damaged range can still succeed.
        NoteLostRanges(offset, count);
        return {win32::kIoDevice, false};
      }
      done += static_cast<uint64_t>(got);
    }
    NoteLostRanges(offset, count);
    // Checked again after a read that seemed to succeed: the library can deliver bytes from a
    // chunk and list that chunk as damaged, and NoteLostRanges has only now learned of it.
    if (TouchesLost(offset, count)) return {win32::kIoDevice, false};
    return {};
  }
  uint64_t SizeInBytes() const final { return info_.mediaSize; }
  uint32_t LogicalSectorSize() const final { return sectorSize_; }
  // The pointer leads into the device itself, so it is valid only while the device lives.
  const ContainerInfo* Container() const final { return &info_; }

 protected:
  // One read of the library at a media offset: the bytes read, or -1.
  virtual int64_t ReadMedia(uint8_t* out, uint64_t count, uint64_t offset) = 0;
  // Adds to lost_ what the library found damaged by the read of
  // [offset, offset + count).
  virtual void NoteLostRanges(uint64_t /*offset*/, uint64_t /*count*/) {}
  // Whether a lost range ends where the read starts or starts where it ends.
  bool BordersLost(uint64_t offset, uint64_t count) const {
    // With 100 to 200 lost, a read of 0 to 100 matches here, as its end is the lost start; a read
    // of 200 to 300 matches below, as its start is the lost end.
    auto after = lost_.lower_bound(offset + count);
    if (after != lost_.end() && after->first == offset + count) return true;
    auto it = lost_.upper_bound(offset);
    return it != lost_.begin() && std::prev(it)->second == offset;
  }
  // Kept as disjoint ranges, merged on the way in, so a read looks at one.
  void AddLost(uint64_t offset, uint64_t length) {
    if (length == 0) return;
    uint64_t start = offset, end = offset + length;
    auto it = lost_.upper_bound(start);
    // The ranges are disjoint, so just the one before can reach the new start. The comparison
    // includes equality, so ranges that merely touch are joined too.
    if (it != lost_.begin() && std::prev(it)->second >= start) --it;
    // Swallows each range that overlaps or touches the growing one. With 0 to 10 and 20 to 30
    // stored, adding 10 to 20 erases both and leaves 0 to 30.
    while (it != lost_.end() && it->first <= end) {
      start = std::min(start, it->first);
      end = std::max(end, it->second);
      it = lost_.erase(it);
    }
    lost_[start] = end;
  }

  // Filled by Open and read without the lock afterwards, so it must not change once the device is
  // in use.
  ContainerInfo info_;
  uint32_t sectorSize_ = 512;

 private:
  bool TouchesLost(uint64_t offset, uint64_t count) const {
    // Needs count of at least 1, which ReadAt ensures; 0 at offset 0 would wrap. As the ranges are
    // disjoint and sorted, the last one starting within or before the request has the furthest
    // end, so testing it is enough. With 512 to 1024 lost, a read at 1024 is clear and one at 1023
    // is not.
    auto it = lost_.upper_bound(offset + count - 1);  // the first range starting past the request
    return it != lost_.begin() && std::prev(it)->second > offset;
  }

  std::mutex mutex_;
  // Ends are exclusive. Ranges are only added, so a sector once found lost stays lost for the life
  // of the device.
  std::map<uint64_t, uint64_t> lost_;  // start -> end, bytes of the media
};

// Accepts powers of two from 512 to 65,536: 4096 is kept, while 0 and 520 give 512. The result is
// therefore never zero and can be divided by.
[[maybe_unused]] uint32_t SectorSizeOrDefault(uint64_t value) {
  return value >= 512 && value <= 65536 && (value & (value - 1)) == 0 ? static_cast<uint32_t>(value) : 512;
}

#if ZR_HAVE_LIBEWF
// Reads EWF images, and alone among the devices here overrides NoteLostRanges, since it asks its
// library for a list of checksum errors.
class EwfDevice final : public ContainerDevice {
 public:
  ~EwfDevice() override {
    if (handle_) {
      libewf_handle_close(handle_, nullptr);
      libewf_handle_free(&handle_, nullptr);
    }
  }

  bool Open(ContainerKind kind, const std::string& path, std::string& reason) {
    libewf_error_t* error = nullptr;
    // Turns the pending library error into the reason and frees it, so it must run before anything
    // else clears `error`. It returns false so that callers can return its result directly.
    auto failed = [&](const char* what) {
      char text[2048] = "";
      if (error) {
        libewf_error_sprint(error, text, sizeof text);
        libewf_error_free(&error);
      }
      reason = std::string(what) + ": " + LastLine(text);
      return false;
    };
    // The segment files (.E01, .E02 ... .EAA ...) are found from the name;
    // a file named otherwise is read alone.
    char** names = nullptr;
    int nameCount = 0;
    // libewf wants an array of non-const names; this one-entry array stands in for the list when
    // the search by name finds nothing.
    std::vector<char*> alone{const_cast<char*>(path.c_str())};
    const bool globbed = libewf_glob(path.c_str(), path.size(), LIBEWF_FORMAT_UNKNOWN, &names, &nameCount, &error) == 1 &&
                         nameCount > 0;
    // A failed search is not fatal. Its error is dropped here so that it does not end up in the
    // message of a later step.
    if (error) libewf_error_free(&error);
    if (libewf_handle_initialize(&handle_, &error) != 1) return failed("libewf could not start");
    const int opened = globbed ? libewf_handle_open(handle_, names, nameCount, libewf_get_access_flags_read(), &error)
                               : libewf_handle_open(handle_, alone.data(), 1, libewf_get_access_flags_read(), &error);
    info_.segmentFiles = globbed ? static_cast<uint32_t>(nameCount) : 1;
    // The name list is freed right after the open, before the early return below, so that both
    // outcomes release it.
    if (globbed) libewf_glob_free(names, nameCount, nullptr);
    if (opened != 1) {
      // Freed and nulled here so that the destructor does not close a handle that was not opened.
      // The free is given no error pointer, which keeps the open's error for the message.
      libewf_handle_free(&handle_, nullptr);
      handle_ = nullptr;
      return failed("libewf could not open it");
    }
    size64_t mediaSize = 0;
    // From here on the handle is open; a failure leaves it set, and the destructor closes and
    // frees it.
    if (libewf_handle_get_media_size(handle_, &mediaSize, &error) != 1) return failed("libewf gives no media size");
    uint32_t bytesPerSector = 512;
    if (libewf_handle_get_bytes_per_sector(handle_, &bytesPerSector, &error) != 1) libewf_error_free(&error);
    bytesPerSector_ = SectorSizeOrDefault(bytesPerSector);
    sectorSize_ = bytesPerSector_;
    size32_t chunkSize = 0;
    // An absent or too small value keeps the default of chunkBytes_. Being at least one sector, it
    // cannot be zero where NoteLostRanges divides by it.
    if (libewf_handle_get_chunk_size(handle_, &chunkSize, &error) == 1 && chunkSize >= bytesPerSector_)
      chunkBytes_ = chunkSize;
    if (error) libewf_error_free(&error);
    info_.kind = kind;
    info_.mediaSize = mediaSize;
    // The stored hashes are optional: a missing one leaves its string empty and the open still
    // succeeds. They are copied from the image, not calculated from the media.
    uint8_t md5[16] = {}, sha1[20] = {};
    if (libewf_handle_get_md5_hash(handle_, md5, sizeof md5, &error) == 1) info_.storedMd5 = HexText(md5, sizeof md5);
    if (error) libewf_error_free(&error);
    if (libewf_handle_get_sha1_hash(handle_, sha1, sizeof sha1, &error) == 1)
      info_.storedSha1 = HexText(sha1, sizeof sha1);
    if (error) libewf_error_free(&error);
    return true;
  }

 protected:
  int64_t ReadMedia(uint8_t* out, uint64_t count, uint64_t offset) override {
    libewf_error_t* error = nullptr;
    // The cast keeps the value, because ReadAt turns away offsets above INT64_MAX. The error text
    // is dropped; ReadAt judges by the returned count alone.
    const ssize_t got = libewf_handle_read_random(handle_, out, count, static_cast<off64_t>(offset), &error);
    if (error) libewf_error_free(&error);
    return got;
  }

  // A chunk whose checksum fails (or will not inflate) is listed among the
  // handle's checksum errors, in sectors; the list joins adjacent chunks into
  // one entry, so a damaged chunk found next to one known already changes an
  // entry without adding one. The list is read again when its length
  // changed or the read borders a range known lost: each damaged stretch
  // costs a few passes over the list, a sound image none.
  void NoteLostRanges(uint64_t offset, uint64_t count) override {
    // A failure to get the count leaves the map as it is.
    uint32_t entries = 0;
    if (libewf_handle_get_number_of_checksum_errors(handle_, &entries, nullptr) != 1) return;
    // The library reads whole chunks: the chunks of the read are what may border.
    const uint64_t chunkStart = offset / chunkBytes_ * chunkBytes_;
    // Rounds the end up to a whole chunk. With chunks of 32,768 bytes, 1,000 bytes at offset
    // 40,000 give the range 32,768 to 65,536.
    const uint64_t chunkEnd = (offset + count + chunkBytes_ - 1) / chunkBytes_ * chunkBytes_;
    if (entries == 0 || (entries == knownEntries_ && !BordersLost(chunkStart, chunkEnd - chunkStart))) return;
    knownEntries_ = entries;
    // The extra sector covers a last one that is only partly filled. Cutting entries to this limit
    // also keeps the products below from overflowing.
    const uint64_t limit = info_.mediaSize / bytesPerSector_ + 1;
    for (uint32_t index = 0; index < entries; ++index) {
      uint64_t first = 0, sectors = 0;
      if (libewf_handle_get_checksum_error(handle_, index, &first, &sectors, nullptr) != 1) continue;
      if (first >= limit) continue;
      // With 10 sectors of media the limit is 11, so an entry of 100 sectors from sector 9 is cut
      // to 2. The range may reach one sector past the end, where ReadAt does not read.
      sectors = std::min(sectors, limit - first);
      // Entries added in an earlier pass come round again; AddLost merges them, so repeats change
      // nothing.
      AddLost(first * bytesPerSector_, sectors * bytesPerSector_);
    }
  }

 private:
  libewf_handle_t* handle_ = nullptr;
  uint32_t bytesPerSector_ = 512;
  // The length of the error list when it was last read through; an equal length lets
  // NoteLostRanges skip the list unless the read borders known damage.
  uint32_t knownEntries_ = 0;
  uint64_t chunkBytes_ = 32768;
};
#endif

// libvmdk, libvhdi and libqcow share one shape: initialise, open by name,
// media size, read at an offset, close, free.
#define ZR_LIBYAL_DEVICE(Name, prefix, handle_type, open_call, extra_open, size_call, read_call, close_call, free_call) \
  class Name final : public ContainerDevice {                                                                         \
   public:                                                                                                            \
    ~Name() override {                                                                                                \
      if (handle_) {                                                                                                  \
        close_call(handle_, nullptr);                                                                                 \
        free_call(&handle_, nullptr);                                                                                 \
      }                                                                                                               \
    }                                                                                                                 \
    bool Open(ContainerKind kind, const std::string& path, std::string& reason) {                                     \
      prefix##_error_t* error = nullptr;                                                                              \
      auto failed = [&](const char* what) {                                                                           \
        char text[2048] = "";                                                                                         \
        if (error) {                                                                                                  \
          prefix##_error_sprint(error, text, sizeof text);                                                            \
          prefix##_error_free(&error);                                                                                \
        }                                                                                                             \
        reason = std::string(what) + ": " + LastLine(text);                                                           \
        return false;                                                                                                 \
      };                                                                                                              \
      if (prefix##_##handle_type##_initialize(&handle_, &error) != 1) return failed(#prefix " could not start");      \
      if (open_call(handle_, path.c_str(), prefix##_get_access_flags_read(), &error) != 1) {                         \
        free_call(&handle_, nullptr);                                                                                 \
        handle_ = nullptr;                                                                                            \
        return failed(#prefix " could not open it");                                                                  \
      }                                                                                                               \
      extra_open;                                                                                                     \
      size64_t mediaSize = 0;                                                                                         \
      if (size_call(handle_, &mediaSize, &error) != 1) return failed(#prefix " gives no media size");                 \
      info_.kind = kind;                                                                                              \
      info_.mediaSize = mediaSize;                                                                                    \
      return FinishOpen(reason);                                                                                      \
    }                                                                                                                 \
                                                                                                                      \
   protected:                                                                                                         \
    int64_t ReadMedia(uint8_t* out, uint64_t count, uint64_t offset) override {                                       \
      prefix##_error_t* error = nullptr;                                                                              \
      const ssize_t got = read_call(handle_, out, count, static_cast<off64_t>(offset), &error);                       \
      if (error) prefix##_error_free(&error);                                                                         \
      return got;                                                                                                     \
    }                                                                                                                 \
                                                                                                                      \
   private:                                                                                                           \
    bool FinishOpen(std::string& reason);                                                                             \
    prefix##_##handle_type##_t* handle_ = nullptr;                                                                    \
  };

#if ZR_HAVE_LIBVMDK
// A descriptor names its extent files, which sit beside it; a sparse extent
// read alone is its own only extent.
ZR_LIBYAL_DEVICE(VmdkDevice, libvmdk, handle, libvmdk_handle_open,
                 if (libvmdk_handle_open_extent_data_files(handle_, &error) != 1) {
                   // The macro pastes this block into Open after the file is opened, so `failed`,
                   // `error` and `handle_` are Open's own. The handle stays set on this return,
                   // and the destructor closes it.
                   failed("libvmdk could not open its extent files");
                   return false;
                 },
                 libvmdk_handle_get_media_size, libvmdk_handle_read_buffer_at_offset, libvmdk_handle_close,
                 libvmdk_handle_free)
bool VmdkDevice::FinishOpen(std::string& reason) {
  // The size counts the terminating zero, so a value above 1 means that a parent name is present.
  // If the library gives no size, the image is accepted as having no parent.
  size_t nameSize = 0;
  if (libvmdk_handle_get_utf8_parent_filename_size(handle_, &nameSize, nullptr) == 1 && nameSize > 1) {
    reason = "it is a VMDK delta whose blocks are partly in its parent image, which is not read";
    return false;
  }
  return true;
}
#endif

#if ZR_HAVE_LIBVHDI
// The macro joins `libvhdi` and `file` into names such as libvhdi_file_t and
// libvhdi_file_initialize. The (void)0 fills the extra step between opening and asking for the
// size, which this format does without.
ZR_LIBYAL_DEVICE(VhdiDevice, libvhdi, file, libvhdi_file_open, (void)0, libvhdi_file_get_media_size,
                 libvhdi_file_read_buffer_at_offset, libvhdi_file_close, libvhdi_file_free)
bool VhdiDevice::FinishOpen(std::string& reason) {
  // A differencing image is refused because blocks held by its parent would not come from this
  // file. FinishOpen runs last in Open, so the handle is open and the media size known.
  uint32_t diskType = 0;
  if (libvhdi_file_get_disk_type(handle_, &diskType, nullptr) == 1 && diskType == LIBVHDI_DISK_TYPE_DIFFERENTIAL) {
    reason = "it is a differencing image whose blocks are partly in its parent image, which is not read";
    return false;
  }
  // Replaces the default of 512 that the base class sets; the VMDK and qcow2 devices keep that
  // default.
  uint32_t bytesPerSector = 512;
  if (libvhdi_file_get_bytes_per_sector(handle_, &bytesPerSector, nullptr) == 1)
    sectorSize_ = SectorSizeOrDefault(bytesPerSector);
  return true;
}
#endif

#if ZR_HAVE_LIBQCOW
ZR_LIBYAL_DEVICE(QcowDevice, libqcow, file, libqcow_file_open, (void)0, libqcow_file_get_media_size,
                 libqcow_file_read_buffer_at_offset, libqcow_file_close, libqcow_file_free)
bool QcowDevice::FinishOpen(std::string& reason) {
  // As with VMDK, the size includes the terminating zero, so an empty backing name does not count
  // as an overlay.
  size_t nameSize = 0;
  if (libqcow_file_get_utf8_backing_filename_size(handle_, &nameSize, nullptr) == 1 && nameSize > 1) {
    reason = "it is an overlay whose blocks are partly in its backing image, which is not read";
    return false;
  }
  // Any method other than 0 is refused, as no key is ever passed to the library here.
  uint32_t method = 0;
  if (libqcow_file_get_encryption_method(handle_, &method, nullptr) == 1 && method != 0) {
    reason = "it is encrypted";
    return false;
  }
  return true;
}
#endif

// The trailing space belongs to the result, so the kind's name can follow directly: "an E01", "a
// VHD".
const char* Article(ContainerKind kind) {
  return kind == ContainerKind::Ewf || kind == ContainerKind::Ewf2 ? "an " : "a ";
}

// A template because Open is not part of the common base class. When Open fails, the device is
// destroyed on return, which releases what it had opened, and the cause is left in `reason`.
template <typename Device>
std::unique_ptr<SectorDevice> OpenWith(ContainerKind kind, const std::string& path, std::string& reason) {
  auto device = std::make_unique<Device>();
  if (!device->Open(kind, path, reason)) return nullptr;
  return device;
}

}  // namespace

// On success `error` becomes 0, and `systemError` and `reason` are left untouched; both may be
// null. Whatever the cause, a failure gives the same two codes, so the text in `reason` is what
// tells the cases apart.
std::unique_ptr<SectorDevice> OpenContainerDevice(ContainerKind kind, const std::string& path, uint32_t& error,
                                                  int* systemError, std::string* reason) {
  std::string why;
  std::unique_ptr<SectorDevice> device;
  switch (kind) {
#if ZR_HAVE_LIBEWF
    case ContainerKind::Ewf:
    case ContainerKind::Ewf2: device = OpenWith<EwfDevice>(kind, path, why); break;
#endif
#if ZR_HAVE_LIBVMDK
    case ContainerKind::Vmdk: device = OpenWith<VmdkDevice>(kind, path, why); break;
#endif
#if ZR_HAVE_LIBVHDI
    case ContainerKind::Vhd:
    case ContainerKind::Vhdx: device = OpenWith<VhdiDevice>(kind, path, why); break;
#endif
#if ZR_HAVE_LIBQCOW
    case ContainerKind::Qcow: device = OpenWith<QcowDevice>(kind, path, why); break;
#endif
    // Kinds whose library is not built in have no case above and land here.
    default:
      why = std::string("this is ") + Article(kind) + ContainerKindName(kind) + " image and this build has no " +
            ContainerLibraryName(kind);
      break;
  }
  if (device) {
    error = 0;
    return device;
  }
  error = win32::kNotSupported;
  if (systemError) *systemError = ENOTSUP;
  // Without the library, `why` is already a full sentence. With it, `why` is just the cause and
  // gets its opening here, as in "this is a qcow2 image, and it is encrypted".
  if (reason)
    *reason = ContainerSupported(kind) ? std::string("this is ") + Article(kind) + ContainerKindName(kind) + " image, and " + why
                                       : why;
  return nullptr;
}

}  // namespace zr
