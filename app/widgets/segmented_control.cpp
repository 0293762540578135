#include "widgets/segmented_control.h"

#include "theme/app_scope.h"
#include "widgets/kit_paint.h"

#include <QFocusEvent>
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

SegmentedControl::SegmentedControl(QWidget *parent) : ItemRowControl(parent) {
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(kHeight);
}

void SegmentedControl::setSegments(const QList<Segment> &segments) {
    _segments = segments;
    updateGeometry();
    update();
}

void SegmentedControl::setSelectedIndex(int index) {
    if (index != _selected) {
        _selected = index;
        update();
    }
}

QSize SegmentedControl::sizeHint() const {
    const TextStyle &style = AppScope::themeOf(this).style(TextRole::labelLarge);
    int widest = 0;
    for (const Segment &s : _segments) {
        widest = std::max(widest, int(std::ceil(textWidth(style, s.label))));
    }
    const int segment = widest + kIconSize + kIconGap + 2 * kPadding;
    return QSize(std::max(1, int(_segments.size())) * segment, kHeight);
}

QSize SegmentedControl::minimumSizeHint() const {
    return QSize(int(_segments.size()) * 56, kHeight);
}

QRect SegmentedControl::segmentRect(int index) const {
    const int count = std::max<int>(1, int(_segments.size()));
    const int left = width() * index / count;
    const int right = width() * (index + 1) / count;
    return QRect(left, 0, right - left, height());
}

void SegmentedControl::paintEvent(QPaintEvent *) {
    const ThemeData &theme = AppScope::themeOf(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    const QRectF outer = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const qreal radius = outer.height() / 2;
    QPainterPath capsule;
    capsule.addRoundedRect(outer, radius, radius);

    for (int i = 0; i < _segments.size(); ++i) {
        const QRectF r = segmentRect(i);
        QPainterPath cell;
        cell.addRect(r);
        const QPainterPath shape = capsule.intersected(cell);
        const bool selected = i == _selected;
        if (selected) {
            painter.fillPath(shape, theme.scheme.secondaryContainer);
        }
        if (i == pressedItem() || i == hoveredItem()) {
            const QColor base = selected ? theme.scheme.onSecondaryContainer : theme.scheme.onSurface;
            painter.fillPath(shape, withOpacity(base, i == pressedItem() ? 0.10 : 0.06));
        }
        const QColor fg = selected ? theme.scheme.onSecondaryContainer : theme.scheme.onSurface;
        const TextStyle label = theme.style(TextRole::labelLarge).withColor(fg);
        const qreal textW =
            std::min(textWidth(label, _segments[i].label), r.width() - 2 * kPadding - kIconSize - kIconGap);
        const qreal contentW = kIconSize + kIconGap + textW;
        const qreal x = r.left() + (r.width() - contentW) / 2;
        paintIcon(painter, QRectF(x, r.center().y() - kIconSize / 2.0, kIconSize, kIconSize),
                  selected ? QStringLiteral("check") : _segments[i].icon, fg);
        drawTextLine(painter, QRectF(x + kIconSize + kIconGap, r.top(), textW + 1, r.height()), label,
                     _segments[i].label);
    }

    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(theme.scheme.outline, 1));
    painter.drawPath(capsule);
    for (int i = 1; i < _segments.size(); ++i) {
        const qreal x = segmentRect(i).left() + 0.5;
        painter.drawLine(QPointF(x, outer.top()), QPointF(x, outer.bottom()));
    }
    if (_keyboardFocus && _selected >= 0) {
        painter.setPen(QPen(theme.scheme.primary, 2));
        painter.drawPath(capsule);
    }
}

void SegmentedControl::keyPressEvent(QKeyEvent *event) {
    const int count = int(_segments.size());
    if (count > 0 && (event->key() == Qt::Key_Left || event->key() == Qt::Key_Right)) {
        const int step = event->key() == Qt::Key_Left ? -1 : 1;
        emit segmentChosen(qBound(0, (_selected < 0 ? 0 : _selected) + step, count - 1));
        return;
    }
    QWidget::keyPressEvent(event);
}

void SegmentedControl::focusInEvent(QFocusEvent *event) {
    _keyboardFocus = event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason;
    update();
    QWidget::focusInEvent(event);
}

void SegmentedControl::focusOutEvent(QFocusEvent *event) {
    _keyboardFocus = false;
    update();
    QWidget::focusOutEvent(event);
}

} // namespace pagora
