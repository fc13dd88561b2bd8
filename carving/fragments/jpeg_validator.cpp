// JPEG: the file is decoded with libjpeg as far as its entropy-coded data,
// through a source that reads the candidate layout. The first error or
// corrupt-data warning is the break; the bytes the decoder had taken by then
// show where. A clean file decodes every MCU row and reaches its EOI.
//
// Entropy-coded data never holds 0xFF followed by 0x01..0xBF (data bytes
// 0xFF are stuffed with 0x00; markers are 0xC0 and up), and never fills a
// cluster with one repeated byte: a cluster with either is not the file's,
// which finds the end of a fragment (the first such cluster) and rejects
// most candidate continuations without decoding them. A continuation that
// passes is decoded: it must take the decoder further than the split.
//
// Without libjpeg at build time there is no JPEG validator.
#include "carving/finder.h"
#include "carving/fragments/validator.h"

#if ZR_HAVE_LIBJPEG
#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <vector>

#include <jpeglib.h>
#endif

namespace carving::fragments {

// Whether count bytes can be a piece of a JPEG's scans (see above). Bytes
// after an EOI are not looked at: a file's last cluster goes on with slack.
bool EntropyLike(const uint8_t* bytes, size_t count) {
  if (count == 0) return false;
  bool uniform = true;
  for (size_t i = 1; i < count && uniform; ++i) uniform = bytes[i] == bytes[0];
  if (uniform && count > 64) return false;
  for (size_t i = 0; i + 1 < count; ++i) {
    if (bytes[i] != 0xFF) continue;
    const uint8_t next = bytes[i + 1];
    if (next == 0xD9) return true;
    if (next != 0x00 && next < 0xC0) return false;
  }
  return true;
}

#if ZR_HAVE_LIBJPEG
namespace {

constexpr size_t kFeed = 1024;

struct Decoding {
  jpeg_decompress_struct info;
  jpeg_error_mgr errors;
  jpeg_source_mgr source;
  std::jmp_buf escape;
  FileView* view = nullptr;
  uint64_t fed = 0;
  bool ranOut = false;
  // The first corrupt-data warning: where, and in which MCU row.
  bool warned = false;
  uint64_t warnedAt = 0;
  uint32_t warnedRow = 0;
  // rowStart[k]: an offset at or before the first byte of MCU row k (first scan).
  std::vector<uint64_t> rowStart;
  uint8_t buffer[kFeed];
  uint64_t Consumed() const { return fed - source.bytes_in_buffer; }
};

Decoding* Of(j_common_ptr info) { return static_cast<Decoding*>(info->client_data); }
Decoding* Of(j_decompress_ptr info) { return static_cast<Decoding*>(info->client_data); }

void ErrorExit(j_common_ptr info) { std::longjmp(Of(info)->escape, 1); }
void EmitMessage(j_common_ptr info, int level) {
  // Level -1 is a corrupt-data warning. Decoding goes on (libjpeg recovers)
  // so that the rows before it can still be looked at.
  Decoding* d = Of(info);
  if (level < 0 && !d->warned) {
    d->warned = true;
    d->warnedAt = d->Consumed();
    d->warnedRow = d->info.input_iMCU_row;
  }
}
void OutputMessage(j_common_ptr) {}
void InitSource(j_decompress_ptr) {}
void TermSource(j_decompress_ptr) {}
boolean FillInput(j_decompress_ptr info) {
  Decoding* d = Of(info);
  if (info->input_scan_number <= 1 && info->global_state > 0) {
    // Everything before this fill is consumed; the row now being decoded
    // began within the last feed.
    const uint64_t before = d->fed > kFeed ? d->fed - kFeed : 0;
    while (d->rowStart.size() <= info->input_iMCU_row && d->rowStart.size() < (1u << 20)) d->rowStart.push_back(before);
  }
  const size_t got = d->view->Read(d->fed, kFeed, d->buffer);
  if (got == 0) {
    // Past the layout's end: a fake EOI, and the walk counts it a break.
    d->ranOut = true;
    d->buffer[0] = 0xFF;
    d->buffer[1] = JPEG_EOI;
    d->source.next_input_byte = d->buffer;
    d->source.bytes_in_buffer = 2;
    return TRUE;
  }
  d->fed += got;
  d->source.next_input_byte = d->buffer;
  d->source.bytes_in_buffer = got;
  return TRUE;
}
void SkipInput(j_decompress_ptr info, long count) {
  Decoding* d = Of(info);
  if (count <= 0) return;
  const uint64_t skip = static_cast<uint64_t>(count);
  if (skip <= d->source.bytes_in_buffer) {
    d->source.next_input_byte += skip;
    d->source.bytes_in_buffer -= skip;
    return;
  }
  d->fed += skip - d->source.bytes_in_buffer;
  d->source.bytes_in_buffer = 0;
}

enum class Outcome { kNotJpeg, kClean, kBroken };

// The first MCU row that decoded to garbage, or UINT32_MAX. Garbage: the
// DC of component 0 jumps between vertically adjacent blocks far more than
// it did in the rows before, in two rows running (bits that are not the
// file's decode to random DC differences; a real edge is one row).
uint32_t GarbageRow(const std::vector<int32_t>& dc, uint32_t width, uint32_t blockRows, uint32_t rowsPerMcu) {
  if (width == 0 || blockRows < 3) return UINT32_MAX;
  std::vector<double> jump(blockRows, 0.0);
  for (uint32_t r = 1; r < blockRows; ++r) {
    double sum = 0;
    for (uint32_t c = 0; c < width; ++c) sum += std::abs(dc[size_t{r} * width + c] - dc[size_t{r - 1} * width + c]);
    jump[r] = sum / width;
  }
  std::vector<double> seen;
  for (uint32_t r = 1; r + 1 < blockRows; ++r) {
    if (seen.size() >= 4) {
      std::vector<double> sorted = seen;
      std::nth_element(sorted.begin(), sorted.begin() + sorted.size() / 2, sorted.end());
      const double limit = 6 * sorted[sorted.size() / 2] + 24;
      if (jump[r] > limit && jump[r + 1] > limit) return r / rowsPerMcu;
    }
    seen.push_back(jump[r]);
  }
  return UINT32_MAX;
}

// Runs the decoder; no object with a destructor lives in this frame, since
// libjpeg's errors leave it by longjmp. headerEnd: where the first scan's
// data starts; garbage: the first MCU row of garbage (UINT32_MAX: none).
Outcome Decode(Decoding& d, uint64_t& headerEnd, uint32_t& garbage, std::vector<int32_t>& dc) {
  jpeg_decompress_struct& info = d.info;
  info.err = jpeg_std_error(&d.errors);
  info.client_data = &d;  // kept by jpeg_create_decompress
  d.errors.error_exit = ErrorExit;
  d.errors.emit_message = EmitMessage;
  d.errors.output_message = OutputMessage;
  volatile bool header = false;  // read after a longjmp
  if (setjmp(d.escape)) {
    jpeg_destroy_decompress(&info);
    return header ? Outcome::kBroken : Outcome::kNotJpeg;
  }
  jpeg_create_decompress(&info);
  info.src = &d.source;
  d.source.init_source = InitSource;
  d.source.fill_input_buffer = FillInput;
  d.source.skip_input_data = SkipInput;
  d.source.resync_to_restart = jpeg_resync_to_restart;
  d.source.term_source = TermSource;
  d.source.bytes_in_buffer = 0;
  d.source.next_input_byte = nullptr;
  if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK || d.ranOut || d.warned) {
    jpeg_destroy_decompress(&info);
    return Outcome::kNotJpeg;
  }
  // Coefficients of the whole image are held: refuse what would not fit.
  const uint64_t samples = uint64_t{info.image_width} * info.image_height * static_cast<uint64_t>(info.num_components);
  if (samples == 0 || samples > (uint64_t{1} << 28)) {
    jpeg_destroy_decompress(&info);
    return Outcome::kNotJpeg;
  }
  header = true;
  headerEnd = d.Consumed();
  d.rowStart.assign(1, headerEnd);
  // Entropy decoding alone finds the breaks; no pixels are made.
  jvirt_barray_ptr* arrays = jpeg_read_coefficients(&info);
  const bool complete = jpeg_input_complete(&info);
  if (arrays && !info.progressive_mode) {
    const jpeg_component_info& component = info.comp_info[0];
    const uint32_t width = component.width_in_blocks, rows = component.height_in_blocks;
    dc.assign(size_t{width} * rows, 0);
    for (uint32_t r = 0; r < rows; ++r) {
      JBLOCKARRAY line = (*info.mem->access_virt_barray)(reinterpret_cast<j_common_ptr>(&info), arrays[0], r, 1, FALSE);
      for (uint32_t c = 0; c < width; ++c) dc[size_t{r} * width + c] = line[0][c][0];
    }
    garbage = GarbageRow(dc, width, rows, static_cast<uint32_t>(std::max(component.v_samp_factor, 1)));
  }
  if (d.ranOut || !complete) {
    jpeg_destroy_decompress(&info);
    return Outcome::kBroken;
  }
  jpeg_finish_decompress(&info);
  const bool ok = !d.ranOut && !d.warned;
  jpeg_destroy_decompress(&info);
  return ok ? Outcome::kClean : Outcome::kBroken;
}

class JpegValidator final : public Validator {
 public:
  Verdict Walk(FileView& view, uint64_t trustedTo, const std::atomic<uint32_t>&) override {
    Verdict v;
    auto d = std::make_unique<Decoding>();
    d->view = &view;
    uint64_t headerEnd = 0;
    uint32_t garbage = UINT32_MAX;
    const Outcome outcome = Decode(*d, headerEnd, garbage, dc_);
    if (outcome == Outcome::kNotJpeg) {
      v.recognised = false;
      v.what = "no JPEG header libjpeg accepts";
      return v;
    }
    const uint64_t consumed = std::min(d->Consumed(), view.Size());
    // A clean decode is trusted as it is: garbage rows are looked for only
    // to place a break that libjpeg reported.
    if (outcome == Outcome::kClean) {
      v.clean = true;
      v.size = v.progress = consumed;
      return v;
    }
    const uint64_t cluster = clusterSize_;
    v.what = d->ranOut ? "data ends before the image does" : "decoding error or corrupt data";
    // Where the break shows: the warning, the first garbage row, or (an
    // error that ended decoding) as far as the decoder read.
    uint32_t row = d->warned ? d->warnedRow : UINT32_MAX;
    if (garbage < row) {
      row = garbage;
      v.what = "decodes to garbage";
    }
    const auto& starts = d->rowStart;
    if (row != UINT32_MAX && !starts.empty()) {
      const size_t before = std::min<size_t>(row > 0 ? row - 1 : 0, starts.size() - 1);
      v.heldTo = v.progress = starts[before];
      v.brokenBy = row + 2 < starts.size() ? starts[row + 2] : (d->warned ? std::max(d->warnedAt, consumed) : consumed);
      v.brokenBy = std::max(v.brokenBy, v.heldTo + cluster);
    } else {
      v.brokenBy = d->warned ? d->warnedAt : consumed;
      v.heldTo = v.brokenBy > 16 * cluster ? v.brokenBy - 16 * cluster : 0;
      v.progress = v.brokenBy > cluster ? v.brokenBy - cluster : 0;
    }
    // The first cluster after the header (and after what was accepted) that
    // cannot be entropy-coded data ends the fragment, wherever the decoder
    // noticed it.
    const uint64_t from = std::max(headerEnd, trustedTo) / cluster * cluster;
    std::vector<uint8_t> bytes(cluster);
    for (uint64_t at = from; at < v.brokenBy + cluster && at < view.Size(); at += cluster) {
      const size_t got = view.Read(at, cluster, bytes.data());
      // The header's own cluster holds markers of every kind: look past it.
      const size_t skip = at < headerEnd ? static_cast<size_t>(headerEnd - at) : 0;
      if (skip < got && !EntropyLike(bytes.data() + skip, got - skip)) {
        if (at > trustedTo && at <= v.brokenBy) {
          v.heldTo = v.brokenBy = at;
          v.progress = std::min(v.progress, at);
          v.what = "a cluster that is not entropy-coded data";
        }
        break;
      }
    }
    return v;
  }
  bool MayContinue(const uint8_t* bytes, size_t count) const override { return EntropyLike(bytes, count); }
  // Bits that are not the file's often decode for a row or so before
  // libjpeg objects: a continuation must carry decoding a cluster further.
  uint64_t MinimumHold() const override { return clusterSize_; }

 private:
  std::vector<int32_t> dc_;  // kept between walks to spare the allocation
};

std::unique_ptr<Validator> Make() { return std::make_unique<JpegValidator>(); }

}  // namespace

extern const ValidatorFormat kJpegValidator{kFinderJpeg, "JPEG", Make};
#else
extern const ValidatorFormat kJpegValidator{kFinderJpeg, "JPEG", nullptr};
#endif

}  // namespace carving::fragments
