/*
 * Runs the exchange with the started program: Listen makes the class name that Launch hands over,
 * so it must come first, and the peer's own name arrives later by notice and is what CloseZediziz
 * sends to.
 */
#include "app/zediziz_link.h"

#include <QProcess>

ZedizizLink::ZedizizLink(QObject* parent) : QObject(parent), receiver_(this) {
  connect(&receiver_, &notice::Receiver::received, this,
          [this](uint32_t code, const QByteArray& data, uint32_t* result) { *result = HandleNotice(code, data); });
}

bool ZedizizLink::Listen() {
  className_ = notice::GenerateClassName("Afx");
  return receiver_.Listen(className_);
}

bool ZedizizLink::Launch(const QString& programPath) {
  return QProcess::startDetached(programPath, {className_});
}

void ZedizizLink::CloseZediziz() {
  // Until a started notice has brought a name there is nobody to ask, so the call does nothing.
  if (!peerClassName_.isEmpty()) notice::Send(peerClassName_, notice::kClose, {}, nullptr, 2000);
}

uint32_t ZedizizLink::HandleNotice(uint32_t code, const QByteArray& data) {
  // The data belongs to the sender: keep copies only.
  auto text = [&data] {
    // Cuts at the first NUL; without one the whole buffer is the text.
    const int end = data.indexOf('\0');
    return QString::fromLocal8Bit(end < 0 ? data : data.left(end));
  };
  switch (code) {
    case notice::kZedizizStarted:
      peerClassName_ = text();
      break;
    case notice::kZedizizClosed:
      emit showMainWindow();
      break;
    case notice::kZedizizCrashed:
      emit crashReport(text());
      emit showMainWindow();
      break;
    default:
      break;
  }
  return 1;
}
