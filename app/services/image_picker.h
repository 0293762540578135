#pragma once

#include "services/file_picker.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <optional>

namespace pagora {

enum class ImageSource { camera, gallery };

// Where the user takes or picks photos: the camera gives one photo, the gallery one or several
// images. The application uses the desktop's image dialog and, when the computer has one, its
// camera; tests give answers.
class ImagePicker {
public:
    virtual ~ImagePicker() = default;
    // Whether a camera can be offered; callers show camera actions only when it is true.
    virtual bool hasCamera() = 0;
    // One photo from the camera or one image from the gallery; nothing when the user cancels.
    virtual QCoro::Task<std::optional<PickedFile>> pickImage(ImageSource source) = 0;
    // Several images from the gallery, in the order picked; empty when the user cancels.
    virtual QCoro::Task<QList<PickedFile>> pickMultiImage() = 0;
};

} // namespace pagora
