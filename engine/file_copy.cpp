// A file's copy with its own report: what the copy hands to its output is
// counted, and every read the copying thread does meanwhile is charged to
// the report by the source.
#include "engine/content_output.h"
#include "engine/copy_report.h"
#include "engine/disk_controller.h"
#include "engine/node_store.h"

namespace {

// Counts what a copy hands to its output.
class CountingOutput final : public ContentOutput {
 public:
  CountingOutput(ContentOutput& inner, CopyReport& report) : inner_(inner), report_(report) {}
  uint32_t Write(const uint8_t* data, size_t count) override {
    const uint32_t error = inner_.Write(data, count);
    if (error == 0) report_.bytesWritten.fetch_add(count);
    return error;
  }
  uint8_t* Reserve(size_t count) override { return inner_.Reserve(count); }
  uint32_t Commit(size_t count) override {
    const uint32_t error = inner_.Commit(count);
    if (error == 0) report_.bytesWritten.fetch_add(count);
    return error;
  }
  bool IsPreview() const override { return inner_.IsPreview(); }

 private:
  ContentOutput& inner_;
  CopyReport& report_;
};

}  // namespace

int CFileNode::Copy(ContentOutput& output, CopyReport& report) {
  CountingOutput counted(output, report);
  CopyReportScope scope(&report);
  const int result = WriteContent(counted, report);
  if (!result && controller && controller->Running.load() == 0) report.stopped = true;
  return result;
}
