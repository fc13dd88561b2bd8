// Starting Zediziz and hearing from it: it is started from this program's
// folder with the main window's class name as its only argument, and answers
// with notices 10 (its own class name), 20 (it has closed) and 30 (it
// crashed; the data is the crash report's path).
#pragma once

#include <QObject>
#include <QString>

#include "preview/notice_channel.h"

class ZedizizLink : public QObject {
  Q_OBJECT
 public:
  explicit ZedizizLink(QObject* parent = nullptr);

  // Listens under a freshly generated class name.
  bool Listen();
  QString ClassName() const { return className_; }
  QString PeerClassName() const { return peerClassName_; }

  // Starts programPath (normally "zediziz" beside this executable) with the
  // class name as its argument. True when the process started.
  bool Launch(const QString& programPath);
  // Asks a running Zediziz to close (at exit).
  void CloseZediziz();

  // The handler of one notice; returns 1 for every code, as designed.
  uint32_t HandleNotice(uint32_t code, const QByteArray& data);

 signals:
  void showMainWindow();
  void crashReport(const QString& path);

 private:
  notice::Receiver receiver_;
  QString className_;
  QString peerClassName_;
};
