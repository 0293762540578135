#pragma once

#include "widgets/haptics.h"

#include <QPointF>
#include <QWidget>
#include <functional>
#include <optional>

class QTimer;

namespace pagora {

class ScaleEffect;
class ValueAnimator;

// Makes any content pressable: it presses in to 97 % while the pointer is down (120 ms for the
// full way, both ways), gives a haptic tick and runs the tap action on a tap, and runs the
// long-press action (without feedback) on a long press. The whole area takes the pointer,
// transparent parts included; the content itself receives no mouse input.
class PagoraPressable : public QWidget {
    Q_OBJECT
public:
    static constexpr int kPressMs = 120;
    static constexpr qreal kPressedScale = 0.97;
    static constexpr int kLongPressMs = 500;
    // Movement beyond this many pixels from the press turns it into a drag, which runs nothing.
    static constexpr qreal kSlop = 18.0;

    PagoraPressable(QWidget *content, PagoraHaptic haptic, QWidget *parent = nullptr);

    QWidget *content() const { return _content; }
    void setOnTap(std::function<void()> action) { _onTap = std::move(action); }
    void setOnLongPress(std::function<void()> action) { _onLongPress = std::move(action); }
    // Clips the content to a rounded rectangle.
    void setCornerRadius(std::optional<qreal> radius);

    // 0 at rest, 1 fully pressed.
    qreal pressValue() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool event(QEvent *event) override;

private:
    void release();
    void applyValue(qreal v);

    QWidget *_content;
    PagoraHaptic _haptic;
    std::function<void()> _onTap;
    std::function<void()> _onLongPress;
    std::optional<qreal> _radius;
    ScaleEffect *_effect;
    ValueAnimator *_press;
    QTimer *_longPressTimer;
    QPointF _pressPos;
    bool _down = false;
    bool _tapPossible = false;
};

} // namespace pagora
