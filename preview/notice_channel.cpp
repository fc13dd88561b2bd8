/*
 * Implements both ends of a blocking request and answer over a local socket. Send writes an
 * eight-byte header and the data as one frame, then waits for four bytes of answer. OnConnection
 * rebuilds such frames from whatever pieces arrive, emits received and writes the result back.
 * Listen must have succeeded under a name before Send can reach it.
 */
#include "preview/notice_channel.h"

#include <QCoreApplication>
#include <QLocalSocket>
#include <QRandomGenerator>
#include <QtEndian>

namespace notice {

// Padding to eight hex digits keeps the parts a fixed width: process 4660 shows as 00001234.
QString GenerateClassName(const QString& prefix) {
  // Shaped like a generated window class: prefix, process id and a random part.
  return QString("%1:%2:8:%3")
      .arg(prefix)
      .arg(QCoreApplication::applicationPid(), 8, 16, QChar('0'))
      .arg(QRandomGenerator::global()->generate(), 8, 16, QChar('0'));
}

bool Send(const QString& className, uint32_t code, const QByteArray& data, uint32_t* answer,
          int timeoutMs) {
  if (static_cast<uint64_t>(data.size()) > kMaxData) return false;
  QLocalSocket socket;
  socket.connectToServer(className);
  if (!socket.waitForConnected(timeoutMs)) return false;
  QByteArray frame(8, '\0');
  qToLittleEndian<quint32>(code, frame.data());
  qToLittleEndian<quint32>(static_cast<quint32>(data.size()), frame.data() + 4);
  frame += data;
  socket.write(frame);
  if (!socket.waitForBytesWritten(timeoutMs)) return false;
  // The answer may come in pieces, and timeoutMs limits each wait separately, not the whole call.
  while (socket.bytesAvailable() < 4) {
    if (!socket.waitForReadyRead(timeoutMs)) return false;
  }
  const QByteArray reply = socket.read(4);
  if (answer) *answer = qFromLittleEndian<quint32>(reply.constData());
  socket.disconnectFromServer();
  return true;
}

Receiver::Receiver(QObject* parent) : QObject(parent) {
  connect(&server_, &QLocalServer::newConnection, this, &Receiver::OnConnection);
}

bool Receiver::Listen(const QString& className) {
  QLocalServer::removeServer(className);  // a socket file left by a crashed run
  server_.setSocketOptions(QLocalServer::UserAccessOption);
  return server_.listen(className);
}

QString Receiver::Name() const { return server_.serverName(); }

void Receiver::OnConnection() {
  while (QLocalSocket* socket = server_.nextPendingConnection()) {
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
      while (socket->bytesAvailable() >= 8) {
        // Peeking leaves the header in the buffer, so an incomplete frame is read again from its
        // start on the next readyRead.
        const QByteArray head = socket->peek(8);
        const uint32_t code = qFromLittleEndian<quint32>(head.constData());
        const uint32_t length = qFromLittleEndian<quint32>(head.constData() + 4);
        if (length > kMaxData) {
          socket->abort();
          return;
        }
        // With 100 bytes of data, nothing is consumed until 108 are buffered.
        if (socket->bytesAvailable() < 8 + static_cast<qint64>(length)) return;
        socket->read(8);
        const QByteArray data = socket->read(length);
        // A handler must set this before emit returns, since the answer is built from it
        // immediately afterwards.
        uint32_t result = 1;
        emit received(code, data, &result);
        QByteArray reply(4, '\0');
        qToLittleEndian<quint32>(result, reply.data());
        socket->write(reply);
        socket->flush();
      }
    });
  }
}

}  // namespace notice
