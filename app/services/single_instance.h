#pragma once

#include <QObject>
#include <QStringList>

class QLocalServer;

namespace pagora {

// One running application per user and library. The instance that owns the library holds a lock
// file in the library's folder (flock: the system releases it when the holder ends, however it ends)
// and listens on a local socket that only this user may open; any later launch, at any moment, hands
// its arguments to it and ends. The lock lies with the library, not with the socket: two launches
// that do not share a runtime folder (another session) still never both run on one library. The lock
// file holds the owner's socket path, which tells a launch of another session that it cannot reach it.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    // The socket for the library of this process: in the user's runtime folder (XDG_RUNTIME_DIR),
    // named after the documents folder, so that separate libraries (and isolated test runs) do not
    // meet.
    static QString defaultSocketPath();
    // The lock file: ".instance.lock" in the documents folder.
    static QString defaultLockPath();

    explicit SingleInstance(QString socketPath = defaultSocketPath(), QString lockPath = defaultLockPath(),
                            QObject *parent = nullptr);
    ~SingleInstance() override;

    enum class Role {
        // This process owns the library and listens for later launches.
        owner,
        // The arguments went to the instance that owns it: this process ends.
        forwarded,
        // The owner lives in another session (it listens at another socket path): out of reach.
        elsewhere,
        // Neither within the time given: the owner holds the lock but never answered.
        failed,
    };
    // Takes the library, or hands the arguments to its owner: an owner still starting (holding the
    // lock, not yet listening) is waited for, one that ends meanwhile leaves the library to this
    // process, and one of another session is not waited for. Blocks for at most `timeoutMs`; used at
    // start-up only.
    Role start(const QStringList &arguments, int timeoutMs = 10000);

    // Gives the arguments (possibly none) to the running instance; false when none answers. Blocks for
    // at most `timeoutMs`.
    bool forwardToRunning(const QStringList &arguments, int timeoutMs = 3000);
    QString socketPath() const { return _socketPath; }

signals:
    // A later launch forwarded these arguments (none when it was started without files).
    void activated(const QStringList &arguments);

private:
    // Takes the lock file and writes this socket path into it; false while another process holds it.
    bool _lock();
    // The socket path the lock file names: the owner's (empty while it is being written).
    QString _ownerSocketPath() const;
    // Listens at the socket path; a socket left there is stale, since this process holds the lock.
    bool _listen();
    void _accept();

    QString _socketPath;
    QString _lockPath;
    int _lockFd = -1;
    QLocalServer *_server = nullptr;
};

} // namespace pagora
