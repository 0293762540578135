#include "widgets/pagora_pressable.h"

#include "widgets/scale_effect.h"
#include "widgets/value_animator.h"

#include <QMouseEvent>
#include <QTimer>

namespace pagora {

PagoraPressable::PagoraPressable(QWidget *content, PagoraHaptic haptic, QWidget *parent)
    : QWidget(parent), _content(content), _haptic(haptic), _effect(new ScaleEffect(this)),
      _press(new ValueAnimator(
          0.0, [this](qreal v) { applyValue(v); }, this)),
      _longPressTimer(new QTimer(this)) {
    _content->setParent(this);
    _content->setAttribute(Qt::WA_TransparentForMouseEvents);
    _content->setGraphicsEffect(_effect);
    _effect->setEnabled(false);
    _content->show();
    _longPressTimer->setSingleShot(true);
    _longPressTimer->setInterval(kLongPressMs);
    connect(_longPressTimer, &QTimer::timeout, this, [this] {
        if (!_down || !_tapPossible || !_onLongPress) {
            return;
        }
        _tapPossible = false; // the release after a long press is not a tap
        _onLongPress();
    });
    setSizePolicy(_content->sizePolicy());
}

void PagoraPressable::setCornerRadius(std::optional<qreal> radius) {
    _radius = radius;
    _effect->setCornerRadius(radius.value_or(0.0));
    applyValue(_press->value());
}

qreal PagoraPressable::pressValue() const {
    return _press->value();
}

QSize PagoraPressable::sizeHint() const {
    return _content->sizeHint();
}

QSize PagoraPressable::minimumSizeHint() const {
    return _content->minimumSizeHint();
}

void PagoraPressable::applyValue(qreal v) {
    _effect->setScale(1.0 - (1.0 - kPressedScale) * v);
    _effect->setEnabled(v > 0.0 || _radius.value_or(0.0) > 0.0);
}

void PagoraPressable::mousePressEvent(QMouseEvent *event) {
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    _down = true;
    _tapPossible = true;
    _pressPos = event->position();
    _press->animateTo(1.0, kPressMs);
    if (_onLongPress) {
        _longPressTimer->start();
    }
    event->accept();
}

void PagoraPressable::mouseMoveEvent(QMouseEvent *event) {
    if (_down && _tapPossible && (event->position() - _pressPos).manhattanLength() > kSlop) {
        // A drag: neither a tap nor a long press any more; the press-in still follows the pointer.
        _tapPossible = false;
        _longPressTimer->stop();
    }
    event->accept();
}

void PagoraPressable::mouseReleaseEvent(QMouseEvent *event) {
    if (event->button() != Qt::LeftButton || !_down) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    const bool tap = _tapPossible && rect().contains(event->position().toPoint());
    release();
    if (tap) {
        Haptics::feedback(_haptic);
        if (_onTap) {
            _onTap();
        }
    }
    event->accept();
}

bool PagoraPressable::event(QEvent *event) {
    // A pointer taken away (another window, a popup, the widget hidden) cancels the press.
    if (_down && (event->type() == QEvent::UngrabMouse || event->type() == QEvent::Hide ||
                  event->type() == QEvent::WindowDeactivate)) {
        release();
    }
    return QWidget::event(event);
}

void PagoraPressable::release() {
    _down = false;
    _tapPossible = false;
    _longPressTimer->stop();
    _press->animateTo(0.0, kPressMs);
}

void PagoraPressable::resizeEvent(QResizeEvent *event) {
    _content->setGeometry(rect());
    QWidget::resizeEvent(event);
}

} // namespace pagora
