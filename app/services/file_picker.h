#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <optional>

namespace pagora {

// Where the user picks files. The application asks the desktop's file dialog; tests give answers.
class FilePicker {
public:
    virtual ~FilePicker() = default;
    // One image file (png, jpg, jpeg, webp, gif, bmp); nothing when the user cancels.
    virtual QCoro::Task<std::optional<QString>> pickImage() = 0;
};

} // namespace pagora
