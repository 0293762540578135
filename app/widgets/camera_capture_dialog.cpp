/*
 * Shows a live camera picture and saves one still. The capture session joins the camera to a video
 * sink, which feeds the view frame by frame, and to an image capture, which the shutter triggers.
 * A captured image is written to the folder, and only a successful save accepts the dialog; errors
 * appear under the picture and leave it open.
 */
#include "widgets/camera_capture_dialog.h"

#include "l10n/app_localizations.h"

#include <QCamera>
#include <QDateTime>
#include <QDialogButtonBox>
#include <QImageCapture>
#include <QLabel>
#include <QMediaCaptureSession>
#include <QPushButton>
#include <QVBoxLayout>
#include <QPainter>
#include <QVideoFrame>
#include <QVideoSink>

namespace pagora {

// The camera's live picture, scaled to fit.
class CameraView : public QWidget {
public:
    explicit CameraView(QWidget *parent) : QWidget(parent) { setMinimumSize(480, 360); }

    void setFrame(const QImage &frame) {
        _frame = frame;
        update();
    }

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter painter(this);
        painter.fillRect(rect(), Qt::black);
        if (_frame.isNull()) {
            // Until the first frame arrives the view stays black.
            return;
        }
        // Fits the frame inside the view and centres it: 1920 × 1080 in 480 × 360 becomes 480 ×
        // 270 with 45 of black above and below.
        const QSize size = _frame.size().scaled(this->size(), Qt::KeepAspectRatio);
        const QRect target(QPoint((width() - size.width()) / 2, (height() - size.height()) / 2), size);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(target, _frame);
    }

private:
    QImage _frame;
};

CameraCaptureDialog::CameraCaptureDialog(const QCameraDevice &device, const QString &folder, QWidget *parent)
    : QDialog(parent), _folder(folder) {
    const AppLocalizations &l = AppLocalizations::of(parent);
    setWindowTitle(l.text(QStringLiteral("拍照"), QStringLiteral("Take Photo")));
    auto *layout = new QVBoxLayout(this);
    _view = new CameraView(this);
    layout->addWidget(_view, 1);
    _error = new QLabel(this);
    // Messages from the camera are shown literally, never parsed as rich text.
    _error->setTextFormat(Qt::PlainText);
    _error->setWordWrap(true);
    _error->hide();
    layout->addWidget(_error);
    auto *buttons = new QDialogButtonBox(this);
    // The box's accepted signal is left unconnected, so pressing the shutter does not close the
    // dialog; _saveCaptured does that once the file exists.
    _shutter = buttons->addButton(l.text(QStringLiteral("拍照"), QStringLiteral("Take Photo")),
                                  QDialogButtonBox::AcceptRole);
    buttons->addButton(l.text(texts::cancel), QDialogButtonBox::RejectRole);
    layout->addWidget(buttons);

    _session = new QMediaCaptureSession(this);
    _camera = new QCamera(device, this);
    _capture = new QImageCapture(this);
    _session->setCamera(_camera);
    _session->setImageCapture(_capture);
    _sink = new QVideoSink(this);
    _session->setVideoSink(_sink);
    connect(_sink, &QVideoSink::videoFrameChanged, this,
            [this](const QVideoFrame &frame) { _view->setFrame(frame.toImage()); });

    // Disabled until the capture reports that it is ready, and from then on following that signal.
    _shutter->setEnabled(false);
    connect(_capture, &QImageCapture::readyForCaptureChanged, _shutter, &QPushButton::setEnabled);
    connect(_shutter, &QPushButton::clicked, this, [this] {
        // Disabled at once, so that a second click cannot ask for another photo while this one is
        // being taken.
        _shutter->setEnabled(false);
        _capture->capture();
    });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(_capture, &QImageCapture::imageCaptured, this,
            [this](int, const QImage &image) { _saveCaptured(image); });
    connect(_capture, &QImageCapture::errorOccurred, this,
            [this](int, QImageCapture::Error, const QString &text) { _showError(text); });
    connect(_camera, &QCamera::errorOccurred, this,
            [this](QCamera::Error, const QString &text) { _showError(text); });
    // Started last, when the connections are in place, so an early error or readiness change is
    // not missed.
    _camera->start();
}

CameraCaptureDialog::~CameraCaptureDialog() {
    // The camera and the session are children, still alive here; QObject deletes them after this
    // body has run.
    _camera->stop();
}

void CameraCaptureDialog::_saveCaptured(const QImage &image) {
    // Local time down to the millisecond keeps the names of successive photos apart.
    const QString path = _folder + QStringLiteral("/IMG_") +
                         QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd_HHmmsszzz")) +
                         QStringLiteral(".jpg");
    if (image.isNull() || !image.save(path, "JPEG", 92)) {
        _showError(AppLocalizations::of(parentWidget())
                       .text(QStringLiteral("照片保存失败"), QStringLiteral("The photo could not be saved")));
        // The user may try again, but only if the capture is ready at this moment; otherwise the
        // readiness signal enables the button later.
        _shutter->setEnabled(_capture->isReadyForCapture());
        return;
    }
    // Set only after the save, so photoPath() stays empty when the dialog is cancelled.
    _photoPath = path;
    accept();
}

void CameraCaptureDialog::_showError(const QString &text) {
    _error->setText(text);
    _error->show();
}

} // namespace pagora
