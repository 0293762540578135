#pragma once

#include "core/provider.h"
#include "services/file_picker.h"

#include <memory>

namespace pagora {

// The desktop's file dialog, opened over the active window without a nested event loop (or answered
// by the pick script, see pick_answer_script.h).
class FileDialogPicker final : public FilePicker {
public:
    QCoro::Task<QList<PickedFile>> pickFiles() override;
    QCoro::Task<std::optional<QString>> pickDirectory() override;
};

// Paths as picked files, named by their file names.
QList<PickedFile> pickedFiles(const QStringList &paths);

// Opens a file dialog for existing files over the active window and gives the chosen paths (empty
// when cancelled). An empty name filter shows every file.
QCoro::Task<QStringList> chooseExistingFiles(bool several, QString nameFilter, QString directory);

inline const Provider<FilePicker> filePickerProvider{
    [](ProviderContainer &) -> std::shared_ptr<FilePicker> { return std::make_shared<FileDialogPicker>(); }};

} // namespace pagora
