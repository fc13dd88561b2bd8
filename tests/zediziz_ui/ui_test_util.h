// Helpers for the Zediziz page tests: a navigator that records where the
// pages went, catalogue records built in code, and answered message boxes.
#pragma once

#include <QStringList>
#include <cstring>
#include <list>

#include "app/message_box.h"
#include "zediziz/ui/pages.h"

namespace zd::test {

struct RecordingNavigator : Navigator {
  Session state;
  QStringList calls;
  Session& session() override { return state; }
  void ShowDiskPage() override { calls << "disk"; }
  void ShowFileTypePage() override { calls << "types"; }
  void ShowProcessingPage(ProcessingMode mode) override { calls << (mode == ProcessingMode::Scan ? "scan" : "save"); }
  void ShowFoundPage(bool afterScan) override { calls << (afterScan ? "found after scan" : "found after save"); }
  void Leave() override { calls << "leave"; }
};

inline zz::SignatureRecord Record(const std::string& name, const std::string& extension, const std::string& category,
                                  const std::string& signature, bool selected, uint32_t typeId = 1) {
  using R = zz::SignatureRecord;
  R r;
  r.SetSelected(selected);
  r.bytes[R::kSignatureLength] = static_cast<uint8_t>(signature.size());
  std::memcpy(r.bytes + R::kSignatureBytes, signature.data(), signature.size());
  r.SetText(R::kTypeName, R::kTypeNameWidth, name);
  r.SetExtension(extension);
  r.SetText(R::kCategory, R::kCategoryWidth, category);
  r.SetU32(R::kDefaultSize, 4096);
  r.SetU32(R::kTypeId, typeId);
  r.SetU32(R::kMoreFollows, 1);
  return r;
}

// Answers every message box with `answer` (Yes where Yes is offered, unless
// told otherwise) and keeps what was shown.
struct Messages {
  QList<app::MessageRequest> shown;
  QMessageBox::StandardButton answer = QMessageBox::Yes;
  std::function<void(const app::MessageRequest&)> onShow;
  Messages() {
    app::SetMessageHook([this](const app::MessageRequest& request) {
      shown << request;
      if (onShow) onShow(request);
      return (request.buttons & answer) ? answer : QMessageBox::Ok;
    });
  }
  ~Messages() { app::SetMessageHook({}); }
  QStringList Texts() const {
    QStringList texts;
    for (const auto& r : shown) texts << r.text;
    return texts;
  }
};

}  // namespace zd::test
