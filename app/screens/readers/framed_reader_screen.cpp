/*
 * Wires a reader's page area to its drawer, capture and way out. A subclass calls _setUpFrame once
 * its page area exists; capture() and _showCannotOpen rely on the frame objects made there. The
 * back buttons of the frame and of the error view, and the mouse's back button, lead to close().
 */
#include "screens/readers/framed_reader_screen.h"

#include "core/task.h"
#include "screens/readers/global_cropper.h"
#include "utils/logger.h"
#include "widgets/navigator.h"
#include "widgets/reader/reader_cannot_open.h"
#include "widgets/reader_screenshot_wrapper.h"

#include <QMouseEvent>

namespace pagora {

FramedReaderScreen::FramedReaderScreen(ProviderContainer &container, const QString &title, QWidget *parent)
    : QWidget(parent), _container(container) {
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleName(title);
    // Names the window while the book is read.
    setWindowTitle(title);
}

void FramedReaderScreen::_setUpFrame(QWidget *pageArea, ReaderFrame::Look look,
                                     QList<ReaderFrame::Action> actions, RegionCropper *cropper) {
    if (!cropper) {
        // Parented to the screen, so the default cropper is deleted along with it.
        cropper =
            new GlobalCropper(GlobalCropperOptions{GlobalCropper::kSettleMs, nullptr, &_container}, this);
    }
    _screenshots = new ReaderScreenshotController(cropper, this);
    auto *wrapper = new ReaderScreenshotWrapper(_screenshots, pageArea);
    _frame = new ReaderFrame(wrapper, look, std::move(actions), this);
    // A signal handler cannot await, so the drawer's task is detached and runs by itself.
    connect(_frame, &ReaderFrame::menuRequested, this, [this] { detach(openDrawer()); });
    connect(_frame, &ReaderFrame::backRequested, this, &FramedReaderScreen::close);
    connect(_frame, &ReaderFrame::actionTriggered, this, [this](int action) {
        if (action == 0) {
            capture();
        }
    });
}

void FramedReaderScreen::capture() {
    detach(_screenshots->captureAndCrop(this, _book()));
}

void FramedReaderScreen::_showCannotOpen(const QString &cause) {
    Logger::log(QStringLiteral("[Reader][Error] Cannot open book: bookId=%1, cause=%2").arg(_book().id).arg(cause));
    // A repeated failure is logged with its own cause, but the view is created only once.
    if (_cannotOpen) {
        return;
    }
    _cannotOpen = new ReaderCannotOpenView(_frame->pageArea());
    connect(_cannotOpen, &ReaderCannotOpenView::backRequested, this, &FramedReaderScreen::close);
    _cannotOpen->show();
}

void FramedReaderScreen::close() {
    // The position is written first, before listeners of closed() react and before the navigator
    // pops the screen.
    _leave();
    emit closed();
    Navigator::of(this).pop(this);
}

void FramedReaderScreen::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    // A resize can arrive before _setUpFrame has created the frame. No layout holds the frame, so
    // its geometry is set by hand.
    if (_frame) {
        _frame->setGeometry(rect());
    }
}

void FramedReaderScreen::mousePressEvent(QMouseEvent *event) {
    if (event->button() == Qt::BackButton) {
        close();
        // The press stops here; the base class would ignore it and let it travel on to the parent
        // widget.
        return;
    }
    QWidget::mousePressEvent(event);
}

void FramedReaderScreen::changeEvent(QEvent *event) {
    // Moving to another parent sets the texts again, just as a language change does.
    if (event->type() == QEvent::ParentChange || event->type() == QEvent::LanguageChange) {
        _retranslate();
        if (_cannotOpen) {
            _cannotOpen->retranslate();
        }
    }
    QWidget::changeEvent(event);
}

} // namespace pagora
