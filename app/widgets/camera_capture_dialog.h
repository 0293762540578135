#pragma once

#include <QCameraDevice>
#include <QDialog>

class QCamera;
class QImageCapture;
class QLabel;
class QMediaCaptureSession;
class QPushButton;
class QVideoSink;

namespace pagora {

// Takes one photo: the camera's live picture with a shutter button. Accepted once the photo is saved
// as a JPEG in the given folder (photoPath()); rejected when cancelled.
class CameraCaptureDialog : public QDialog {
    Q_OBJECT
public:
    CameraCaptureDialog(const QCameraDevice &device, const QString &folder, QWidget *parent = nullptr);
    ~CameraCaptureDialog() override;

    QString photoPath() const { return _photoPath; }

private:
    void _saveCaptured(const QImage &image);
    void _showError(const QString &text);

    QString _folder;
    QString _photoPath;
    QMediaCaptureSession *_session = nullptr;
    QCamera *_camera = nullptr;
    QImageCapture *_capture = nullptr;
    QVideoSink *_sink = nullptr;
    class CameraView *_view = nullptr;
    QLabel *_error = nullptr;
    QPushButton *_shutter = nullptr;
};

} // namespace pagora
