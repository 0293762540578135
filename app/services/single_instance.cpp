#include "services/single_instance.h"

#include "core/paths.h"

#include <QCryptographicHash>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>

namespace pagora {

namespace {

// A forwarded message is the arguments joined by NUL characters; larger messages are dropped.
constexpr qint64 kMaxMessageBytes = 1 << 20;

} // namespace

QString SingleInstance::defaultSocketPath() {
    QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (runtime.isEmpty()) {
        runtime = temporaryDirectory();
    }
    const QByteArray library =
        QCryptographicHash::hash(QDir(documentsDirectory()).absolutePath().toUtf8(), QCryptographicHash::Sha1);
    return runtime + QStringLiteral("/pagora-") + QString::fromLatin1(library.toHex().left(12)) +
           QStringLiteral(".socket");
}

SingleInstance::SingleInstance(QString socketPath, QObject *parent)
    : QObject(parent), _socketPath(std::move(socketPath)) {}

SingleInstance::~SingleInstance() = default;

bool SingleInstance::forwardToRunning(const QStringList &arguments, int timeoutMs) {
    QLocalSocket socket;
    socket.connectToServer(_socketPath);
    if (!socket.waitForConnected(timeoutMs)) {
        return false;
    }
    socket.write(arguments.join(QChar(0)).toUtf8());
    if (!socket.waitForBytesWritten(timeoutMs)) {
        return false;
    }
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState) {
        socket.waitForDisconnected(timeoutMs);
    }
    return true;
}

bool SingleInstance::listen() {
    if (_server) {
        return _server->isListening();
    }
    _server = new QLocalServer(this);
    // Only this user may connect.
    _server->setSocketOptions(QLocalServer::UserAccessOption);
    connect(_server, &QLocalServer::newConnection, this, &SingleInstance::_accept);
    if (_server->listen(_socketPath)) {
        return true;
    }
    // Nobody answered forwardToRunning, so a socket left at the path belongs to a process that has
    // ended: remove it and try once more.
    if (_server->serverError() == QAbstractSocket::AddressInUseError) {
        QLocalServer::removeServer(_socketPath);
        return _server->listen(_socketPath);
    }
    return false;
}

void SingleInstance::_accept() {
    while (QLocalSocket *socket = _server->nextPendingConnection()) {
        auto buffer = std::make_shared<QByteArray>();
        const auto read = [socket, buffer] {
            buffer->append(socket->readAll());
            if (buffer->size() > kMaxMessageBytes) {
                buffer->clear();
                socket->abort();
            }
        };
        const auto finish = [this, socket, buffer, read] {
            read();
            socket->deleteLater();
            const QStringList arguments = QString::fromUtf8(*buffer).split(QChar(0), Qt::SkipEmptyParts);
            // Also without files: a plain second launch brings the first window forward.
            emit activated(arguments);
        };
        connect(socket, &QLocalSocket::readyRead, socket, read);
        if (socket->state() == QLocalSocket::UnconnectedState) {
            finish(); // everything arrived before the connection was taken
        } else {
            connect(socket, &QLocalSocket::disconnected, this, finish);
        }
    }
}

} // namespace pagora
