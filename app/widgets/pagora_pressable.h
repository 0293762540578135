#pragma once

#include "widgets/haptics.h"
#include "widgets/kit_abstract_button.h"

#include <QPointF>
#include <optional>

class QTimer;

namespace pagora {

class PropertyAnimator;
class ScaleEffect;

// Makes any content pressable: it presses in to 97 % while the pointer is down (over
// motion::kPressMs for the full way, both ways), and on a tap gives a haptic tick and then emits
// clicked(); a long press emits longPressed() instead (without feedback) when something listens to
// it. Space and Enter tap it too. The whole area takes the pointer, transparent parts included;
// the content itself receives no mouse input. Give it an accessible name: it has no text.
class PagoraPressable : public KitAbstractButton {
    Q_OBJECT
    // 0 at rest, 1 fully pressed in.
    Q_PROPERTY(qreal pressValue READ pressValue WRITE setPressValue)
public:
    static constexpr qreal kPressedScale = 0.97;
    // Movement beyond this many pixels from the press turns it into a drag, which runs nothing.
    static constexpr qreal kSlop = 18.0;

    PagoraPressable(QWidget *content, PagoraHaptic haptic, QWidget *parent = nullptr);

    QWidget *content() const { return _content; }
    // Clips the content to a rounded rectangle.
    void setCornerRadius(std::optional<qreal> radius);
    qreal cornerRadius() const { return _radius.value_or(0.0); }

    qreal pressValue() const { return _pressValue; }
    void setPressValue(qreal value);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    // The content's, which fills the pressable (text that wraps grows it at narrow widths only).
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;

signals:
    void longPressed();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    bool event(QEvent *event) override;

private:
    void release();

    // Plain members first: event() reads them as soon as the first child is added.
    bool _pointerDown = false;
    bool _tapPossible = false;
    QPointF _pressPos;
    qreal _pressValue = 0.0;
    std::optional<qreal> _radius;
    PagoraHaptic _haptic;
    QWidget *_content;
    ScaleEffect *_effect = nullptr;
    PropertyAnimator *_press = nullptr;
    QTimer *_longPressTimer = nullptr;
    QWidget *_ring = nullptr;
};

} // namespace pagora
