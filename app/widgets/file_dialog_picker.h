#pragma once

#include "core/provider.h"
#include "services/file_picker.h"

#include <QStandardPaths>
#include <memory>

namespace pagora {

// The desktop's file dialog, opened over the active window without a nested event loop.
class FileDialogPicker final : public FilePicker {
public:
    QCoro::Task<QList<PickedFile>> pickFiles(FileKind kind) override;
    QCoro::Task<std::optional<QString>> pickDirectory() override;
};

// Paths as picked files, named by their file names.
QList<PickedFile> pickedFiles(const QStringList &paths);

// The folder a file dialog opens in: the preferred standard folder when it exists, else the user's
// Documents folder, else the home folder.
QString dialogFolder(QStandardPaths::StandardLocation preferred = QStandardPaths::DocumentsLocation);

// A file dialog's name filters: the kind's files (in either case), then every file.
QStringList nameFiltersFor(const FileKind &kind);

// Opens a file dialog for existing files over the active window and gives the chosen paths (empty
// when cancelled).
QCoro::Task<QStringList> chooseExistingFiles(bool several, FileKind kind, QString folder);

// Opens a file dialog for saving a copy of a file named `fileName` (the name it proposes, the kind
// taken from its extension) and gives the path chosen, or nothing when cancelled.
QCoro::Task<std::optional<QString>> chooseSaveTarget(QString fileName, QString folder);

inline const Provider<FilePicker> filePickerProvider{
    [](ProviderContainer &) -> std::shared_ptr<FilePicker> { return std::make_shared<FileDialogPicker>(); }};

} // namespace pagora
