#pragma once

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <optional>

namespace pagora {

// A file the user picked: its absolute path and the name to show for it.
struct PickedFile {
    QString path;
    QString name;

    bool operator==(const PickedFile &) const = default;
};

// Where the user picks documents. The application asks the desktop's file dialog; tests give answers.
class FilePicker {
public:
    virtual ~FilePicker() = default;
    // Several files of any type; empty when the user cancels.
    virtual QCoro::Task<QList<PickedFile>> pickFiles() = 0;
    // One existing directory's absolute path; none when the user cancels.
    virtual QCoro::Task<std::optional<QString>> pickDirectory() = 0;
};

} // namespace pagora
