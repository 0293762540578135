#pragma once

#include "models/book.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QWidget>

namespace pagora {

// What turns a reader's page area into an image note (GlobalCropper in the app; tests record).
class RegionCropper {
public:
    virtual ~RegionCropper() = default;
    // Runs the whole flow for the page widget `boundary`; never throws for the flow's own failures.
    virtual QCoro::Task<> cropAndSave(QWidget *context, QPointer<QWidget> boundary, Book book) = 0;
};

// Runs one capture of a reader's page area at a time. The page widget the wrapper shows is the
// boundary: a capture takes exactly that widget's area. A second capture asked for while one runs
// does nothing.
class ReaderScreenshotController : public QObject {
    Q_OBJECT
public:
    explicit ReaderScreenshotController(RegionCropper *cropper, QObject *parent = nullptr);

    // The page widget a capture takes (set by the wrapper); null once it is gone.
    QWidget *boundaryKey() const { return _boundary; }
    bool isCropping() const { return _isCropping; }

    // Completes when the cropper's flow has returned; a failure of the cropper is passed on after the
    // page takes input again.
    QCoro::Task<> captureAndCrop(QWidget *context, Book book);

signals:
    void isCroppingChanged(bool isCropping);

private:
    friend class ReaderScreenshotWrapper;
    void _setIsCropping(bool value);

    RegionCropper *_cropper;
    QPointer<QWidget> _boundary;
    bool _isCropping = false;
};

// Shows a reader's page area (the child fills it) and, while its controller captures, a clear layer
// over it that takes every mouse, wheel and key event so the page cannot move under the capture.
class ReaderScreenshotWrapper : public QWidget {
    Q_OBJECT
public:
    ReaderScreenshotWrapper(ReaderScreenshotController *controller, QWidget *child,
                            QWidget *parent = nullptr);

    QWidget *child() const { return _child; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void _setBlocked(bool blocked);

    ReaderScreenshotController *_controller;
    QWidget *_child;
    QWidget *_blocker;
    QPointer<QWidget> _focusBefore;
};

} // namespace pagora
