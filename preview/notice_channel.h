// The notices the two desktop programs exchange, carried over a local socket
// named after the receiving window's class name. A notice is a code and a
// block of data; the sender waits for the receiver's answer, so the data only
// has to live while the send lasts.
//
// Wire format (little-endian): u32 code, u32 data length, data; the answer is
// one u32.
#pragma once

#include <QByteArray>
#include <QLocalServer>
#include <QObject>
#include <QString>
#include <cstdint>

namespace notice {

inline constexpr uint32_t kZedizizStarted = 10;  // data: Zediziz's class name
inline constexpr uint32_t kZedizizClosed = 20;
inline constexpr uint32_t kZedizizCrashed = 30;  // data: path of the crash report
inline constexpr uint32_t kClose = 0x0010;       // ask the receiver to close its window

// Largest data block accepted; anything larger drops the connection.
inline constexpr uint32_t kMaxData = 64 * 1024;

// A generated class name for a main window, unique per process, usable as a
// local socket name.
QString GenerateClassName(const QString& prefix);

// Sends one notice and waits up to timeoutMs for the answer. Returns false
// when nobody listens under that name or no answer came.
bool Send(const QString& className, uint32_t code, const QByteArray& data, uint32_t* answer = nullptr,
          int timeoutMs = 5000);

// Listens under a class name; every complete notice is handed to the handler
// on the listening thread, and its result is sent back as the answer.
class Receiver : public QObject {
  Q_OBJECT
 public:
  explicit Receiver(QObject* parent = nullptr);
  bool Listen(const QString& className);
  QString Name() const;

 signals:
  // Connected handlers may set *result (defaults to 1).
  void received(uint32_t code, const QByteArray& data, uint32_t* result);

 private:
  void OnConnection();
  QLocalServer server_;
};

}  // namespace notice
