#pragma once

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

namespace pagora {

// A file the user picked: its absolute path and the name to show for it.
struct PickedFile {
    QString path;
    QString name;

    bool operator==(const PickedFile &) const = default;
};

// The files a caller takes: a name for them, shown to the user, and their extensions (lower-case,
// without the dot). A picker offers these first and every file beside them.
struct FileKind {
    QString name;
    QStringList extensions;
};

// Where the user picks documents. The application asks the desktop's file dialog; tests give answers.
class FilePicker {
public:
    virtual ~FilePicker() = default;
    // Several files, of the kind offered first or of any other type; empty when the user cancels.
    virtual QCoro::Task<QList<PickedFile>> pickFiles(FileKind kind) = 0;
    // One existing directory's absolute path; none when the user cancels.
    virtual QCoro::Task<std::optional<QString>> pickDirectory() = 0;
};

} // namespace pagora
