#include "services/single_instance.h"

#include "core/paths.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QThread>
#include <algorithm>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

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
    return runtime + QStringLiteral("/pagora-") + libraryKey() + QStringLiteral(".socket");
}

QString SingleInstance::defaultLockPath() {
    return documentsDirectory() + QStringLiteral("/.instance.lock");
}

SingleInstance::SingleInstance(QString socketPath, QString lockPath, QObject *parent)
    : QObject(parent), _socketPath(std::move(socketPath)), _lockPath(std::move(lockPath)) {}

SingleInstance::~SingleInstance() {
    if (_lockFd >= 0) {
        ::close(_lockFd);
    }
}

SingleInstance::Role SingleInstance::start(const QStringList &arguments, int timeoutMs) {
    QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        if (_lock()) {
            return _listen() ? Role::owner : Role::failed;
        }
        // The owner may still be starting: its socket comes up after its lock.
        if (forwardToRunning(arguments, int(std::min<qint64>(deadline.remainingTime(), 1000)))) {
            return Role::forwarded;
        }
        const QString ownerSocket = _ownerSocketPath();
        if (!ownerSocket.isEmpty() && ownerSocket != _socketPath) {
            return Role::elsewhere; // waiting would not bring its socket here
        }
        if (deadline.hasExpired()) {
            return Role::failed;
        }
        QThread::msleep(20);
    }
}

bool SingleInstance::_lock() {
    if (_lockFd >= 0) {
        return true;
    }
    const QByteArray path = QFile::encodeName(_lockPath);
    const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        return false;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return false;
    }
    _lockFd = fd;
    // The lock file names the owner's socket, so that a launch can tell an owner of its own session
    // (still starting, or hung) from one it cannot reach.
    const QByteArray socket = QFile::encodeName(_socketPath);
    if (::ftruncate(fd, 0) == 0 &&
        ::pwrite(fd, socket.constData(), size_t(socket.size()), 0) != socket.size()) {
        // Part of a name would send launches of this session away; no name makes them wait instead.
        [[maybe_unused]] const int cleared = ::ftruncate(fd, 0);
    }
    return true;
}

QString SingleInstance::_ownerSocketPath() const {
    QFile lock(_lockPath);
    if (!lock.open(QIODevice::ReadOnly)) {
        return {};
    }
    return QFile::decodeName(lock.readAll());
}

bool SingleInstance::forwardToRunning(const QStringList &arguments, int timeoutMs) {
    QLocalSocket socket;
    socket.connectToServer(_socketPath);
    if (!socket.waitForConnected(timeoutMs)) {
        return false;
    }
    // A launch without files has nothing to write: the connection alone brings the owner forward.
    const QByteArray message = arguments.join(QChar(0)).toUtf8();
    if (!message.isEmpty()) {
        socket.write(message);
        if (!socket.waitForBytesWritten(timeoutMs)) {
            return false;
        }
    }
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState) {
        socket.waitForDisconnected(timeoutMs);
    }
    return true;
}

bool SingleInstance::_listen() {
    if (_server) {
        return _server->isListening();
    }
    _server = new QLocalServer(this);
    // Only this user may connect.
    _server->setSocketOptions(QLocalServer::UserAccessOption);
    connect(_server, &QLocalServer::newConnection, this, &SingleInstance::_accept);
    // This process holds the lock, so no live instance listens here: a socket left at the path
    // belongs to one that has ended.
    QLocalServer::removeServer(_socketPath);
    return _server->listen(_socketPath);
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
