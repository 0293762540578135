#pragma once

#include <QObject>
#include <QStringList>

class QLocalServer;

namespace pagora {

// One running application per user and library: the first launch listens on a local socket that
// only this user may open; a later launch hands its arguments to it and ends.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    // The socket for the library of this process: in the user's runtime folder (XDG_RUNTIME_DIR),
    // named after the documents folder, so that separate libraries (and isolated test runs) do not
    // meet.
    static QString defaultSocketPath();

    explicit SingleInstance(QString socketPath = defaultSocketPath(), QObject *parent = nullptr);
    ~SingleInstance() override;

    // Gives the arguments to the running instance; false when none answers (nothing is running, or
    // only a stale socket is left). Blocks for at most `timeoutMs`; used at start-up only.
    bool forwardToRunning(const QStringList &arguments, int timeoutMs = 3000);
    // Starts listening, replacing a stale socket; false when it cannot.
    bool listen();
    QString socketPath() const { return _socketPath; }

signals:
    // A later launch forwarded these arguments (none when it was started without files).
    void activated(const QStringList &arguments);

private:
    void _accept();

    QString _socketPath;
    QLocalServer *_server = nullptr;
};

} // namespace pagora
