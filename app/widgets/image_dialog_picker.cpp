#include "widgets/image_dialog_picker.h"

#include "core/paths.h"
#include "widgets/camera_capture_dialog.h"
#include "widgets/file_dialog_picker.h"
#include "widgets/pick_answer_script.h"

#include <QApplication>
#include <QCoro/QCoroSignal>
#include <QFileDialog>
#include <QMediaDevices>
#include <QPointer>
#include <QStandardPaths>

namespace pagora {

bool ImageDialogPicker::hasCamera() {
    return !QMediaDevices::videoInputs().isEmpty();
}

QCoro::Task<std::optional<PickedFile>> ImageDialogPicker::pickImage(ImageSource source) {
    if (source == ImageSource::camera) {
        co_return co_await _takePhoto();
    }
    const QList<PickedFile> picked = co_await _pickFromGallery(false);
    if (picked.isEmpty()) {
        co_return std::nullopt;
    }
    co_return picked.constFirst();
}

QCoro::Task<QList<PickedFile>> ImageDialogPicker::pickMultiImage() {
    co_return co_await _pickFromGallery(true);
}

QCoro::Task<QList<PickedFile>> ImageDialogPicker::_pickFromGallery(bool several) {
    const QStringList paths = co_await chooseExistingFiles(
        several,
        QFileDialog::tr("Images") + QStringLiteral(" (*.png *.jpg *.jpeg *.webp *.gif *.bmp *.PNG *.JPG *.JPEG)"),
        QStandardPaths::writableLocation(QStandardPaths::PicturesLocation));
    co_return pickedFiles(paths);
}

QCoro::Task<std::optional<PickedFile>> ImageDialogPicker::_takePhoto() {
    if (std::optional<QStringList> scripted = nextScriptedPick()) {
        if (scripted->isEmpty()) {
            co_return std::nullopt;
        }
        co_return pickedFiles(scripted->mid(0, 1)).constFirst();
    }
    const QList<QCameraDevice> cameras = QMediaDevices::videoInputs();
    if (cameras.isEmpty()) {
        co_return std::nullopt;
    }
    if (!_photos || !_photos->isValid()) {
        _photos = std::make_unique<QTemporaryDir>(temporaryDirectory() + QStringLiteral("/pagora_camera_XXXXXX"));
        if (!_photos->isValid()) {
            co_return std::nullopt;
        }
    }
    QPointer<CameraCaptureDialog> dialog =
        new CameraCaptureDialog(cameras.constFirst(), _photos->path(), QApplication::activeWindow());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->open();
    const int result = co_await qCoro(dialog.data(), &QDialog::finished);
    if (!dialog || result != QDialog::Accepted || dialog->photoPath().isEmpty()) {
        co_return std::nullopt;
    }
    co_return pickedFiles({dialog->photoPath()}).constFirst();
}

} // namespace pagora
