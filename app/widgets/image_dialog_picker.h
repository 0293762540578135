#pragma once

#include "core/provider.h"
#include "services/image_picker.h"

#include <QTemporaryDir>
#include <memory>

namespace pagora {

// The desktop's image picker: the gallery is the file dialog limited to images (several allowed);
// the camera is a capture dialog over the first video input, offered only when the computer has
// one.
class ImageDialogPicker final : public ImagePicker {
public:
    bool hasCamera() override;
    QCoro::Task<std::optional<PickedFile>> pickImage(ImageSource source) override;
    QCoro::Task<QList<PickedFile>> pickMultiImage() override;

private:
    QCoro::Task<QList<PickedFile>> _pickFromGallery(bool several);
    QCoro::Task<std::optional<PickedFile>> _takePhoto();

    // Photos taken with the camera wait here (private to the user) until the caller copies them;
    // the folder goes with the picker.
    std::unique_ptr<QTemporaryDir> _photos;
};

inline const Provider<ImagePicker> imagePickerProvider{
    [](ProviderContainer &) -> std::shared_ptr<ImagePicker> { return std::make_shared<ImageDialogPicker>(); }};

} // namespace pagora
