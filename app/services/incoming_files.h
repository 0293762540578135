#pragma once

#include "core/provider.h"

#include <QObject>
#include <QStringList>
#include <optional>

namespace pagora {

// Why a local file may not be opened, naming the path, in both interface languages (the English one
// is also the log's).
struct LocalFileRefusal {
    QString zh;
    QString en;
};

// None when `path` is absolute and names an existing, readable regular file of this user; else why
// not. Links, folders, FIFOs, devices and other users' files are refused without being opened (a FIFO
// would block its reader).
std::optional<LocalFileRefusal> refuseLocalFile(const QString &path);

// Files handed to the application from outside: paths on its command line, files dropped onto its
// window and paths forwarded by a second launch. Each is checked (a local absolute path or a
// "file:" URL of a file that refuseLocalFile accepts; anything else is dropped, but for a path whose
// name was not valid UTF-8, delivered so that its refusal is shown) and kept until the shelf
// subscribes, then delivered one by one in the order received.
class IncomingFiles : public QObject {
    Q_OBJECT
public:
    explicit IncomingFiles(QObject *parent = nullptr);

    // The local path of a received argument, or nothing when it is not taken.
    static std::optional<QString> localPathOf(const QString &uriOrPath);

    // Checks and keeps (or delivers) each argument; returns how many were taken.
    int receive(const QStringList &urisOrPaths);
    // From now on files are delivered through `received`; those kept so far are delivered at once.
    void subscribe();
    void unsubscribe();
    bool isSubscribed() const { return _subscribed; }
    QStringList pending() const { return _pending; }

signals:
    void received(const QString &path);

private:
    QStringList _pending;
    bool _subscribed = false;
};

inline const Provider<IncomingFiles> incomingFilesProvider{
    [](ProviderContainer &) { return std::make_shared<IncomingFiles>(); }};

} // namespace pagora
