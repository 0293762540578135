/*
 * Runs a callback through up to three stages: an event filter on the widget until it is shown, a
 * filter on its top-level window's QWindow until that is exposed, then a zero timer. Stages
 * already passed are skipped.
 */
#include "widgets/after_first_frame.h"

#include <QEvent>
#include <QTimer>
#include <QWidget>
#include <QWindow>

namespace pagora {

AfterFirstFrame::AfterFirstFrame(QWidget *widget, std::function<void()> then)
    : QObject(widget), _then(std::move(then)) {
    if (widget->isVisible()) {
        _waitForExposure(widget);
    } else {
        widget->installEventFilter(this);
    }
}

bool AfterFirstFrame::eventFilter(QObject *watched, QEvent *event) {
    if (event->type() == QEvent::Show && watched == parent()) {
        // The window exists once the widget is shown; it is exposed later, by the platform.
        watched->removeEventFilter(this);
        _waitForExposure(static_cast<QWidget *>(watched));
    } else if (event->type() == QEvent::Expose && static_cast<QWindow *>(watched)->isExposed()) {
        watched->removeEventFilter(this);
        _ready();
    }
    return false;
}

void AfterFirstFrame::_waitForExposure(QWidget *widget) {
    QWindow *window = widget->window()->windowHandle();
    // Without a native window there is no exposure to wait for, so the callback goes straight to
    // the timer.
    if (window && !window->isExposed()) {
        window->installEventFilter(this);
    } else {
        _ready();
    }
}

void AfterFirstFrame::_ready() {
    QTimer::singleShot(0, this, [this] {
        // Moved to a local because the callback may delete the widget, and this object with it;
        // nothing here touches a member after then().
        const std::function<void()> then = std::move(_then);
        deleteLater();
        then();
    });
}

} // namespace pagora
