#include "widgets/pagora_pressable.h"

#include "theme/app_scope.h"
#include "theme/motion.h"
#include "widgets/kit_paint.h"
#include "widgets/property_animator.h"
#include "widgets/scale_effect.h"

#include <QMetaMethod>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>

namespace pagora {
namespace {

// Draws the pressable's focus ring over its content.
class FocusRingLayer : public QWidget {
public:
    explicit FocusRingLayer(PagoraPressable *owner) : QWidget(owner), _owner(owner) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setFocusPolicy(Qt::NoFocus);
    }

protected:
    void paintEvent(QPaintEvent *) override {
        if (!showsFocusRing(_owner)) {
            return;
        }
        QPainter painter(this);
        QPainterPath ring;
        const qreal radius = _owner->cornerRadius();
        ring.addRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), radius, radius);
        paintFocusRing(painter, ring, AppScope::themeOf(this));
    }

private:
    PagoraPressable *_owner;
};

} // namespace

PagoraPressable::PagoraPressable(QWidget *content, PagoraHaptic haptic, QWidget *parent)
    : KitAbstractButton(parent), _haptic(haptic), _content(content) {
    // Children are made here, not in the initialiser list: each one reaches event() at once.
    _press = new PropertyAnimator(this, "pressValue");
    _longPressTimer = new QTimer(this);
    _content->setParent(this);
    _content->setAttribute(Qt::WA_TransparentForMouseEvents);
    _effect = new ScaleEffect(_content);
    _effect->setEnabled(false);
    _content->show();
    _ring = new FocusRingLayer(this);
    _ring->raise();
    _longPressTimer->setSingleShot(true);
    _longPressTimer->setInterval(motion::kLongPressMs);
    connect(_longPressTimer, &QTimer::timeout, this, [this] {
        if (_pointerDown && _tapPossible) {
            _tapPossible = false; // the release after a long press is not a tap
            emit longPressed();
        }
    });
    // Connected first, so the feedback comes before any action connected to clicked().
    connect(this, &QAbstractButton::clicked, this, [this] { Haptics::feedback(_haptic); });
    setSizePolicy(_content->sizePolicy());
}

void PagoraPressable::setCornerRadius(std::optional<qreal> radius) {
    _radius = radius;
    _effect->setCornerRadius(radius.value_or(0.0));
    setPressValue(_pressValue);
}

void PagoraPressable::setPressValue(qreal value) {
    _pressValue = value;
    _effect->setScale(1.0 - (1.0 - kPressedScale) * value);
    _effect->setEnabled(value > 0.0 || _radius.value_or(0.0) > 0.0);
}

QSize PagoraPressable::sizeHint() const {
    return _content->sizeHint();
}

QSize PagoraPressable::minimumSizeHint() const {
    return _content->minimumSizeHint();
}

bool PagoraPressable::hasHeightForWidth() const {
    return _content->hasHeightForWidth();
}

int PagoraPressable::heightForWidth(int width) const {
    return _content->heightForWidth(width);
}

void PagoraPressable::paintEvent(QPaintEvent *) {
    // The content paints itself, and the ring layer paints the focus ring over it.
}

void PagoraPressable::focusInEvent(QFocusEvent *event) {
    _ring->update();
    KitAbstractButton::focusInEvent(event);
}

void PagoraPressable::focusOutEvent(QFocusEvent *event) {
    _ring->update();
    KitAbstractButton::focusOutEvent(event);
}

void PagoraPressable::mousePressEvent(QMouseEvent *event) {
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    _pointerDown = true;
    _tapPossible = true;
    _pressPos = event->position();
    _press->animateTo(1.0, motion::kPressMs);
    if (isSignalConnected(QMetaMethod::fromSignal(&PagoraPressable::longPressed))) {
        _longPressTimer->start();
    }
    event->accept();
}

void PagoraPressable::mouseMoveEvent(QMouseEvent *event) {
    if (_pointerDown && _tapPossible && (event->position() - _pressPos).manhattanLength() > kSlop) {
        // A drag: neither a tap nor a long press any more; the press-in still follows the pointer.
        _tapPossible = false;
        _longPressTimer->stop();
    }
    event->accept();
}

void PagoraPressable::mouseReleaseEvent(QMouseEvent *event) {
    if (event->button() != Qt::LeftButton || !_pointerDown) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    const bool tap = _tapPossible && rect().contains(event->position().toPoint());
    release();
    event->accept();
    if (tap) {
        click();
    }
}

bool PagoraPressable::event(QEvent *event) {
    // A pointer taken away (another window, a popup, the widget hidden) cancels the press.
    if (_pointerDown && (event->type() == QEvent::UngrabMouse || event->type() == QEvent::Hide ||
                         event->type() == QEvent::WindowDeactivate)) {
        release();
    }
    return KitAbstractButton::event(event);
}

void PagoraPressable::release() {
    _pointerDown = false;
    _tapPossible = false;
    _longPressTimer->stop();
    _press->animateTo(0.0, motion::kPressMs);
}

void PagoraPressable::resizeEvent(QResizeEvent *event) {
    _content->setGeometry(rect());
    _ring->setGeometry(rect());
    QWidget::resizeEvent(event);
}

} // namespace pagora
