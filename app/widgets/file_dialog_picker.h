#pragma once

#include "core/provider.h"
#include "services/file_picker.h"

#include <memory>

namespace pagora {

// The desktop's file dialog, opened over the active window without a nested event loop.
class FileDialogPicker final : public FilePicker {
public:
    QCoro::Task<std::optional<QString>> pickImage() override;
};

inline const Provider<FilePicker> filePickerProvider{
    [](ProviderContainer &) -> std::shared_ptr<FilePicker> { return std::make_shared<FileDialogPicker>(); }};

} // namespace pagora
