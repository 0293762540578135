#include "screens/readers/framed_reader_screen.h"

#include "core/task.h"
#include "widgets/global_cropper.h"
#include "widgets/navigator.h"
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
        cropper =
            new GlobalCropper(GlobalCropperOptions{GlobalCropper::kSettleMs, nullptr, &_container}, this);
    }
    _screenshots = new ReaderScreenshotController(cropper, this);
    auto *wrapper = new ReaderScreenshotWrapper(_screenshots, pageArea);
    _frame = new ReaderFrame(wrapper, look, std::move(actions), this);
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

void FramedReaderScreen::close() {
    _leave();
    emit closed();
    Navigator::of(this).pop(this);
}

void FramedReaderScreen::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    if (_frame) {
        _frame->setGeometry(rect());
    }
}

void FramedReaderScreen::mousePressEvent(QMouseEvent *event) {
    if (event->button() == Qt::BackButton) {
        close();
        return;
    }
    QWidget::mousePressEvent(event);
}

void FramedReaderScreen::changeEvent(QEvent *event) {
    if (event->type() == QEvent::ParentChange || event->type() == QEvent::LanguageChange) {
        _retranslate();
    }
    QWidget::changeEvent(event);
}

} // namespace pagora
