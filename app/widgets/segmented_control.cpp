/*
 * Splits one capsule among child buttons that each paint their own slice of it. A click or an
 * arrow key ends in segmentChosen() and changes nothing here; the selection moves only when
 * setSelectedIndex() is called, which updates the checked states. Segments and buttons are
 * parallel lists, kept the same length by setSegments(), and a button finds its segment by index.
 */
#include "widgets/segmented_control.h"

#include "theme/app_scope.h"
#include "widgets/kit_paint.h"

#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <cmath>

namespace pagora {
namespace {

constexpr int kIconSize = 18;
constexpr int kIconGap = 8;
constexpr int kPadding = 12;

} // namespace

SegmentButton::SegmentButton(SegmentedControl *control, int index)
    : KitAbstractButton(control), _control(control), _index(index) {
    setCheckable(true);
}

void SegmentButton::keyPressEvent(QKeyEvent *event) {
    if (event->key() == Qt::Key_Left || event->key() == Qt::Key_Right) {
        const int next = _index + (event->key() == Qt::Key_Left ? -1 : 1);
        const QList<SegmentButton *> buttons = _control->buttons();
        // The ends do not wrap: Left on the first segment and Right on the last do nothing, yet
        // the key is still accepted so that it goes no further.
        if (next >= 0 && next < buttons.size()) {
            buttons[next]->setFocus(event->key() == Qt::Key_Left ? Qt::BacktabFocusReason
                                                                 : Qt::TabFocusReason);
            buttons[next]->click();
        }
        event->accept();
        return;
    }
    KitAbstractButton::keyPressEvent(event);
}

void SegmentButton::paintEvent(QPaintEvent *) {
    const ThemeData &theme = AppScope::themeOf(this);
    const Segment &segment = _control->segments()[_index];
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    // Drawn in the control's coordinates: this segment's share of the control's capsule.
    painter.translate(-pos());
    // The half-pixel inset puts the one-pixel outline in the middle of the pixels, so it is drawn
    // sharp and not cut off at the control's edge.
    const QRectF outer = QRectF(_control->rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const qreal radius = outer.height() / 2;
    QPainterPath capsule;
    capsule.addRoundedRect(outer, radius, radius);
    const QRectF r = geometry();
    QPainterPath cell;
    cell.addRect(r);
    // Cutting the capsule with this button's rectangle rounds the outer corners of the first and
    // last segments and leaves inner ones square.
    const QPainterPath shape = capsule.intersected(cell);

    const bool selected = isChecked();
    if (selected) {
        painter.fillPath(shape, theme.scheme.secondaryContainer);
    }
    if (isDown() || isHovered()) {
        const QColor base = selected ? theme.scheme.onSecondaryContainer : theme.scheme.onSurface;
        painter.fillPath(shape, withOpacity(base, isDown() ? 0.10 : 0.06));
    }
    const QColor fg = selected ? theme.scheme.onSecondaryContainer : theme.scheme.onSurface;
    const TextStyle label = theme.style(TextRole::labelLarge).withColor(fg);
    // A long label is limited to what the padding and the icon's place leave: in a segment 100
    // wide that is 100 - 24 - 18 - 8 = 50, and the content then starts 12 from the left edge.
    const qreal textW =
        std::min(textWidth(label, segment.label), r.width() - 2 * kPadding - kIconSize - kIconGap);
    const qreal contentW = kIconSize + kIconGap + textW;
    const qreal x = r.left() + (r.width() - contentW) / 2;
    // The icon's place is kept when a segment has none, so the label stays put when it is chosen.
    const QString icon = selected ? QStringLiteral("check") : segment.icon;
    if (!icon.isEmpty()) {
        paintIcon(painter, QRectF(x, r.center().y() - kIconSize / 2.0, kIconSize, kIconSize), icon, fg);
    }
    drawTextLine(painter, QRectF(x + kIconSize + kIconGap, r.top(), textW + 1, r.height()), label,
                 segment.label);

    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(theme.scheme.outline, 1));
    // The whole outline is drawn by every button, but the widget's clip keeps just its own
    // stretch. It comes after the fills so that they do not cover it.
    painter.drawPath(capsule);
    if (_index > 0) {
        const qreal divider = r.left() + 0.5;
        painter.drawLine(QPointF(divider, outer.top()), QPointF(divider, outer.bottom()));
    }
    if (showsFocusRing(this)) {
        paintFocusRing(painter, capsule.intersected([&] {
            QPainterPath inner;
            inner.addRect(r.adjusted(1, 1, -1, -1));
            return inner;
        }()),
                       theme);
    }
}

SegmentedControl::SegmentedControl(QWidget *parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(kHeight);
}

// Buttons that still have a segment are reused, so focus and connections survive a change of
// labels. Surplus ones are deleted from the end, which keeps each button's fixed index equal to
// its place in the list.
void SegmentedControl::setSegments(const QList<Segment> &segments) {
    _segments = segments;
    while (_buttons.size() > _segments.size()) {
        delete _buttons.takeLast();
    }
    while (_buttons.size() < _segments.size()) {
        auto *button = new SegmentButton(this, int(_buttons.size()));
        connect(button, &QAbstractButton::clicked, this,
                [this, index = button->index()] { emit segmentChosen(index); });
        // A child added to a parent that is already visible stays hidden until it is shown.
        button->show();
        _buttons.append(button);
    }
    for (int i = 0; i < _buttons.size(); ++i) {
        _buttons[i]->setText(_segments[i].label);
        // The selected index is kept even when it lies outside the new list; no button is checked
        // then.
        _buttons[i]->setChecked(i == _selected);
    }
    placeButtons();
    updateGeometry();
}

void SegmentedControl::setSelectedIndex(int index) {
    if (index == _selected) {
        return;
    }
    _selected = index;
    for (int i = 0; i < _buttons.size(); ++i) {
        _buttons[i]->setChecked(i == index);
    }
}

QSize SegmentedControl::sizeHint() const {
    const TextStyle &style = AppScope::themeOf(this).style(TextRole::labelLarge);
    int widest = 0;
    for (const Segment &s : _segments) {
        widest = std::max(widest, int(std::ceil(textWidth(style, s.label))));
    }
    // Every segment gets the room of the widest label: with a label of 40 that is 40 + 18 + 8 + 24
    // = 90, so three segments ask for 270.
    const int segment = widest + kIconSize + kIconGap + 2 * kPadding;
    return QSize(std::max(1, int(_segments.size())) * segment, kHeight);
}

QSize SegmentedControl::minimumSizeHint() const {
    return QSize(int(_segments.size()) * 56, kHeight);
}

QRect SegmentedControl::segmentRect(int index) const {
    const int count = std::max<int>(1, int(_segments.size()));
    // Both edges come from the same formula, so one segment's right edge is the next one's left
    // and rounding leaves no gap: a width of 100 in three gives 0-33, 33-66 and 66-100.
    const int left = width() * index / count;
    const int right = width() * (index + 1) / count;
    return QRect(left, 0, right - left, height());
}

void SegmentedControl::placeButtons() {
    for (int i = 0; i < _buttons.size(); ++i) {
        _buttons[i]->setGeometry(segmentRect(i));
    }
}

void SegmentedControl::resizeEvent(QResizeEvent *event) {
    placeButtons();
    QWidget::resizeEvent(event);
}

} // namespace pagora
