/*
 * Keeps a reader's page still while its area is captured. The controller's flag is the state both
 * sides follow: raising it emits a signal that makes the wrapper cover the page with an
 * input-swallowing layer, and lowering it takes the layer away. The wrapper hands its child to the
 * controller when it is built, so it has to exist before a capture is started.
 */
#include "widgets/reader_screenshot_wrapper.h"


#include <QApplication>
#include <QEvent>

namespace pagora {
namespace {

// Takes every input event that reaches it (it lies over the page and holds the focus).
class InputBlocker : public QWidget {
public:
    explicit InputBlocker(QWidget *parent) : QWidget(parent) {
        setAttribute(Qt::WA_NoSystemBackground);
        setFocusPolicy(Qt::StrongFocus);
    }

protected:
    bool event(QEvent *event) override {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseMove:
        case QEvent::Wheel:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        // Accepting this makes Qt deliver the key as a plain key press, taken above, instead of
        // firing a matching shortcut.
        case QEvent::ShortcutOverride:
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
        case QEvent::NativeGesture:
        case QEvent::ContextMenu:
            event->accept();
            return true;
        default:
            return QWidget::event(event);
        }
    }
};

} // namespace

ReaderScreenshotController::ReaderScreenshotController(RegionCropper *cropper, QObject *parent)
    : QObject(parent), _cropper(cropper) {}

void ReaderScreenshotController::_setIsCropping(bool value) {
    _isCropping = value;
    emit isCroppingChanged(value);
}

QCoro::Task<> ReaderScreenshotController::captureAndCrop(QWidget *context, Book book) {
    if (_isCropping) {
        co_return;
    }
    // The controller may be destroyed while the coroutine is suspended, so after the await members
    // are reached only through this guarded pointer.
    QPointer<ReaderScreenshotController> self(this);
    _setIsCropping(true);
    try {
        co_await _cropper->cropAndSave(context, _boundary, std::move(book));
    } catch (...) {
        // Lowered before rethrowing, otherwise a failed capture would leave the page blocked and
        // turn away later captures.
        if (self) {
            self->_setIsCropping(false);
        }
        throw;
    }
    if (self) {
        self->_setIsCropping(false);
    }
}

ReaderScreenshotWrapper::ReaderScreenshotWrapper(ReaderScreenshotController *controller, QWidget *child,
                                                 QWidget *parent)
    : QWidget(parent), _controller(controller), _child(child), _blocker(nullptr) {
    _child->setParent(this);
    _blocker = new InputBlocker(this);
    _blocker->hide();
    _controller->_boundary = _child;
    connect(_controller, &ReaderScreenshotController::isCroppingChanged, this,
            &ReaderScreenshotWrapper::_setBlocked);
    // The signal reports only changes, so a capture already running is picked up here.
    _setBlocked(_controller->isCropping());
}

void ReaderScreenshotWrapper::_setBlocked(bool blocked) {
    if (blocked == _blocker->isVisible()) {
        return;
    }
    if (blocked) {
        // Read before the blocker takes the focus, or it would record the blocker itself.
        _focusBefore = QApplication::focusWidget();
        _blocker->setGeometry(rect());
        _blocker->show();
        _blocker->raise();
        _blocker->setFocus(Qt::OtherFocusReason);
        return;
    }
    _blocker->hide();
    if (_focusBefore && _blocker->hasFocus()) {
        _focusBefore->setFocus(Qt::OtherFocusReason);
    }
}

void ReaderScreenshotWrapper::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    _child->setGeometry(rect());
    // No layout manages these widgets; resizing the blocker too keeps the page covered if the
    // window changes during a capture.
    _blocker->setGeometry(rect());
}

} // namespace pagora
