/*
 * Images come from one of two places: existing files through the shared file dialog helpers, or a
 * new photo through a capture dialog. Both ways await a dialog and turn the chosen paths into
 * picked files. A single pick answers nothing when no image results, a multiple pick an empty
 * list.
 */
#include "widgets/image_dialog_picker.h"

#include "core/paths.h"
#include "l10n/app_localizations.h"
#include "widgets/camera_capture_dialog.h"
#include "widgets/dialog_answer.h"
#include "widgets/file_dialog_picker.h"

#include <QApplication>
#include <QMediaDevices>

namespace pagora {

namespace {

// (Built outside the coroutines: GCC 12 cannot keep string-literal initialiser lists in a coroutine
// frame.)
FileKind imageFileKind() {
    const AppLocalizations &l = AppLocalizations::of(QApplication::activeWindow());
    return FileKind{l.text(QStringLiteral("图片"), QStringLiteral("Images")),
                    {QStringLiteral("png"), QStringLiteral("jpg"), QStringLiteral("jpeg"),
                     QStringLiteral("webp"), QStringLiteral("gif"), QStringLiteral("bmp")}};
}

} // namespace

bool ImageDialogPicker::hasCamera() {
    // Asked afresh on each call, so a camera plugged in or removed while the program runs is
    // noticed.
    return !QMediaDevices::videoInputs().isEmpty();
}

QCoro::Task<std::optional<PickedFile>> ImageDialogPicker::pickImage(ImageSource source) {
    if (source == ImageSource::camera) {
        co_return co_await _takePhoto();
    }
    // The dialog allows one file here, so the list holds one entry, or none when it was cancelled.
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
    const QStringList paths = co_await chooseExistingFiles(several, imageFileKind(),
                                                           dialogFolder(QStandardPaths::PicturesLocation));
    co_return pickedFiles(paths);
}

QCoro::Task<std::optional<PickedFile>> ImageDialogPicker::_takePhoto() {
    // Looked up again rather than relying on hasCamera, because the camera may have gone since.
    const QList<QCameraDevice> cameras = QMediaDevices::videoInputs();
    if (cameras.isEmpty()) {
        co_return std::nullopt;
    }
    // The folder is made for the first photo and reused for later ones. If making it failed, the
    // next photo tries again with a new one.
    if (!_photos || !_photos->isValid()) {
        _photos = std::make_unique<QTemporaryDir>(temporaryDirectory() + QStringLiteral("/pagora_camera_XXXXXX"));
        if (!_photos->isValid()) {
            co_return std::nullopt;
        }
    }
    // The capture dialog writes into _photos, so the picker must outlive the dialog and any use of
    // the returned path: destroying the picker removes the folder.
    auto *dialog =
        new CameraCaptureDialog(cameras.constFirst(), _photos->path(), QApplication::activeWindow());
    const std::optional<QString> photo = co_await askDialog(dialog, &CameraCaptureDialog::photoPath);
    if (!photo || photo->isEmpty()) {
        co_return std::nullopt;
    }
    // The list is built from exactly one path, so constFirst is valid.
    co_return pickedFiles({*photo}).constFirst();
}

} // namespace pagora
