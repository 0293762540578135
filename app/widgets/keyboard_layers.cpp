#include "widgets/keyboard_layers.h"

#include "widgets/overlay.h"

#include <QApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QList>
#include <QWidget>

namespace pagora::keyboard {

namespace {

constexpr char kLayerProperty[] = "pagoraKeyboardLayer";

bool takesFocus(const QWidget *widget) {
    return widget->isVisible() && widget->isEnabled() && widget->focusPolicy() != Qt::NoFocus;
}

// The widget of a layer that gets the keyboard.
QWidget *focusTarget(QWidget *layer) {
    QWidget *last = layer->focusWidget();
    if (last && last != layer && layer->isAncestorOf(last) && takesFocus(last)) {
        return last;
    }
    if (takesFocus(layer)) {
        return layer;
    }
    for (QWidget *next = layer->nextInFocusChain(); next && next != layer; next = next->nextInFocusChain()) {
        if (layer->isAncestorOf(next) && takesFocus(next) && (next->focusPolicy() & Qt::TabFocus)) {
            return next;
        }
    }
    return layer;
}

// The widgets of a layer that Tab stops at, in the window's focus order.
QList<QWidget *> tabStops(QWidget *layer) {
    QList<QWidget *> stops;
    QWidget *start = layer->window();
    QWidget *w = start;
    do {
        if (w != layer && layer->isAncestorOf(w) && takesFocus(w) && (w->focusPolicy() & Qt::TabFocus)) {
            stops.append(w);
        }
        w = w->nextInFocusChain();
    } while (w && w != start);
    return stops;
}

// The layer that owns the keyboard instead of a widget: the top layer of its view when the widget is
// beneath it in the same window; null when the widget is in that layer, in another window, or holds
// the layer (a key climbing from the layer to its parents).
QWidget *layerOver(QWidget *widget) {
    QWidget *view = overlayHost(widget);
    QWidget *top = view ? topLayer(view) : nullptr;
    if (!top || top == widget || top->isAncestorOf(widget) || widget->isAncestorOf(top) ||
        widget->window() != view->window()) {
        return nullptr;
    }
    return top;
}

class Guard : public QObject {
public:
    explicit Guard(QApplication *app) : QObject(app) {
        app->installEventFilter(this);
        connect(app, &QApplication::focusChanged, this, &Guard::_focusChanged);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override {
        const QEvent::Type type = event->type();
        if (type == QEvent::KeyRelease && _isTab(static_cast<QKeyEvent *>(event))) {
            _tab = 0;
        }
        if ((type != QEvent::KeyPress && type != QEvent::ShortcutOverride) || !watched->isWidgetType()) {
            return false;
        }
        auto *key = static_cast<QKeyEvent *>(event);
        if (type == QEvent::KeyPress) {
            _tab = !_isTab(key) ? 0 : (key->key() == Qt::Key_Backtab || (key->modifiers() & Qt::ShiftModifier)) ? -1 : 1;
        }
        QWidget *top = layerOver(static_cast<QWidget *>(watched));
        if (!top) {
            return false;
        }
        QWidget *target = focusTarget(top);
        target->setFocus(Qt::OtherFocusReason);
        QCoreApplication::sendEvent(target, event);
        return true;
    }

private:
    static bool _isTab(const QKeyEvent *key) {
        return (key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) &&
               !(key->modifiers() & (Qt::ControlModifier | Qt::AltModifier));
    }

    void _focusChanged(QWidget *old, QWidget *now) {
        QWidget *top = now ? layerOver(now) : nullptr;
        if (!top) {
            return;
        }
        // Tab walking out of the layer comes round to its first stop, Shift+Tab to its last.
        if (_tab != 0 && old && (old == top || top->isAncestorOf(old))) {
            const QList<QWidget *> stops = tabStops(top);
            if (!stops.isEmpty()) {
                (_tab > 0 ? stops.first() : stops.last())->setFocus(Qt::TabFocusReason);
                return;
            }
        }
        focusTarget(top)->setFocus(Qt::OtherFocusReason);
    }

    // The direction of the Tab key being pressed: 1, −1 with Shift, 0 while none is.
    int _tab = 0;
};

void ensureGuard() {
    static bool installed = false;
    if (!installed) {
        if (auto *app = qobject_cast<QApplication *>(QCoreApplication::instance())) {
            new Guard(app);
            installed = true;
        }
    }
}

} // namespace

void setLayer(QWidget *widget, bool layer) {
    ensureGuard();
    widget->setProperty(kLayerProperty, layer);
}

QWidget *topLayer(QWidget *view) {
    const QObjectList &children = view->children();
    for (auto it = children.rbegin(); it != children.rend(); ++it) {
        if (!(*it)->isWidgetType()) {
            continue;
        }
        auto *child = static_cast<QWidget *>(*it);
        if (child->isVisible() && child->property(kLayerProperty).toBool()) {
            return child;
        }
    }
    return nullptr;
}

void focusTopLayer(QWidget *view) {
    if (QWidget *top = topLayer(view)) {
        focusTarget(top)->setFocus(Qt::OtherFocusReason);
    }
}

} // namespace pagora::keyboard
