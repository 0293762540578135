/*
 * Keeps a stack of screens over an overlay host, with the Navigator itself as a direct child of
 * that host. push() records the screen, the widget that had the focus and a completion, shows the
 * screen and suspends the caller on the completion. pop() and a screen's own destruction both end
 * in _remove(), which drops the entry, returns the focus and completes the wait.
 */
#include "widgets/navigator.h"

#include "widgets/keyboard_layers.h"
#include "widgets/overlay.h"
#include "widgets/snack_bar.h"

#include <QEvent>

namespace pagora {

Navigator &Navigator::of(QWidget *anchor) {
    QWidget *host = overlayHost(anchor);
    if (auto *existing = host->findChild<Navigator *>(QString(), Qt::FindDirectChildrenOnly)) {
        return *existing;
    }
    return *new Navigator(host);
}

Navigator::Navigator(QWidget *host) : QObject(host), _host(host) {
    _host->installEventFilter(this);
}

// Screens still open when their host goes are answered without a result, as if they had closed
// themselves; otherwise whoever pushed them would wait for ever.
Navigator::~Navigator() {
    // Moved out before anyone is answered, so whatever complete() sets off meets an empty stack
    // and not the list being walked.
    const std::vector<Entry> open = std::move(_entries);
    _entries.clear();
    for (const Entry &entry : open) {
        if (entry.screen) {
            entry.screen->disconnect(this);
        }
        entry.completion->complete(QVariant());
    }
}

QCoro::Task<QVariant> Navigator::push(QWidget *screen) {
    auto completion = std::make_shared<OverlayCompletion>();
    Entry entry{screen, QPointer<QWidget>(_host->window() ? _host->window()->focusWidget() : nullptr), completion};
    if (_entries.empty()) {
        // Saved only for the first screen: with others open, the window may already carry a
        // screen's title, which would then be joined in twice.
        _windowTitle = _host->window()->windowTitle();
    }
    screen->setParent(_host);
    screen->setGeometry(_host->rect());
    keyboard::setLayer(screen, true);
    _entries.push_back(entry);
    // A screen that goes away by itself is popped without a result.
    connect(screen, &QObject::destroyed, this, [this] {
        // The destroyed widget's QPointer is already null when this signal arrives, so an entry
        // without a screen is the one to drop.
        for (size_t i = 0; i < _entries.size(); ++i) {
            if (!_entries[i].screen) {
                _remove(i, QVariant());
                return;
            }
        }
    });
    screen->show();
    screen->raise();
    // A message still showing stays in sight over the new screen (a download that opens its book).
    if (SnackBar *message = SnackBar::current(); message && message->parentWidget() == _host) {
        message->raise();
    }
    screen->setFocus(Qt::OtherFocusReason);
    _updateWindowTitle();
    co_return co_await OverlayCompletion::wait(completion);
}

QWidget *Navigator::top() const {
    return _entries.empty() ? nullptr : _entries.back().screen.data();
}

bool Navigator::pop(QWidget *screen, const QVariant &result) {
    for (size_t i = 0; i < _entries.size(); ++i) {
        if (_entries[i].screen == screen) {
            _remove(i, result);
            _updateWindowTitle();
            return true;
        }
    }
    return false;
}

void Navigator::_remove(size_t index, const QVariant &result) {
    // A copy, since the erase below destroys the original while its focus and completion are still
    // needed.
    Entry entry = _entries[index];
    _entries.erase(_entries.begin() + std::ptrdiff_t(index));
    if (entry.screen) {
        // Cut before deletion, so that the later destroyed signal does not look for an entry
        // again. deleteLater() lets a screen pop itself from one of its own handlers.
        entry.screen->disconnect(this);
        keyboard::setLayer(entry.screen, false);
        entry.screen->hide();
        entry.screen->deleteLater();
    }
    // After the erase, the index equals the size only if the top entry went: removing index 2 of
    // three leaves two. A screen removed from lower down leaves the focus alone.
    if (index == _entries.size()) {
        if (entry.previousFocus && entry.previousFocus->isVisible() && entry.previousFocus->isEnabled()) {
            entry.previousFocus->setFocus(Qt::OtherFocusReason);
        } else {
            keyboard::focusTopLayer(_host);
        }
    }
    entry.completion->complete(result);
}

void Navigator::_updateWindowTitle() {
    QString title = _windowTitle;
    // Searches from the top and skips untitled screens: with the window title "Library", a screen
    // "Atlas" under an untitled one still gives "Atlas — Library". With no titled screen the saved
    // title returns.
    for (auto it = _entries.rbegin(); it != _entries.rend(); ++it) {
        if (it->screen && !it->screen->windowTitle().isEmpty()) {
            title = _windowTitle.isEmpty() ? it->screen->windowTitle()
                                           : it->screen->windowTitle() + QStringLiteral(" — ") + _windowTitle;
            break;
        }
    }
    _host->window()->setWindowTitle(title);
}

bool Navigator::eventFilter(QObject *watched, QEvent *event) {
    if (watched == _host && event->type() == QEvent::Resize) {
        for (const Entry &entry : _entries) {
            if (entry.screen) {
                entry.screen->setGeometry(_host->rect());
            }
        }
    }
    return QObject::eventFilter(watched, event);
}

} // namespace pagora
