#include "widgets/navigation.h"

#include "theme/app_scope.h"
#include "widgets/kit_paint.h"
#include "widgets/value_animator.h"

#include <QMouseEvent>
#include <QPainter>

namespace pagora {

NavigationControl::NavigationControl(QWidget *parent)
    : ItemRowControl(parent), _indicator(new ValueAnimator(
                           1.0, [this](qreal) { update(); }, this)) {
    setCursor(Qt::PointingHandCursor);
}

void NavigationControl::setDestinations(const QList<NavigationDestination> &destinations) {
    _destinations = destinations;
    update();
}

void NavigationControl::setSelectedIndex(int index) {
    if (index == _selected) {
        return;
    }
    _selected = index;
    _indicator->run(0.0, 1.0, kIndicatorMs, QEasingCurve::OutCubic);
    update();
}

void NavigationControl::paintEvent(QPaintEvent *) {
    const ThemeData &theme = AppScope::themeOf(this);
    QPainter painter(this);
    painter.fillRect(rect(), theme.scheme.surface);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    paintDestinations(painter);
}

void NavigationControl::paintDestination(QPainter &painter, int index, QPointF iconCentre,
                                         QSizeF indicatorSize, qreal labelTop) const {
    const ThemeData &theme = AppScope::themeOf(this);
    const NavigationDestination &d = _destinations[index];
    const bool selected = index == _selected;
    const QRectF pill(iconCentre.x() - indicatorSize.width() / 2, iconCentre.y() - indicatorSize.height() / 2,
                      indicatorSize.width(), indicatorSize.height());
    const qreal radius = pill.height() / 2;
    painter.setPen(Qt::NoPen);
    if (selected) {
        // The indicator grows out from the icon when a destination becomes selected.
        const qreal grow = 0.5 + 0.5 * _indicator->value();
        QRectF shown = pill;
        shown.setWidth(pill.width() * grow);
        shown.moveCenter(pill.center());
        painter.setBrush(withOpacity(theme.scheme.primary, 0.12 * _indicator->value()));
        painter.drawRoundedRect(shown, radius, radius);
    }
    if (index == pressedItem() || index == hoveredItem()) {
        painter.setBrush(withOpacity(theme.scheme.onSurface, index == pressedItem() ? 0.10 : 0.06));
        painter.drawRoundedRect(pill, radius, radius);
    }
    const QColor iconColor =
        selected ? (theme.scheme.tertiary.isValid() ? theme.scheme.tertiary : theme.scheme.secondary)
                 : theme.scheme.onSurfaceVariant;
    paintIcon(painter, QRectF(iconCentre.x() - 12, iconCentre.y() - 12, 24, 24),
              selected ? d.selectedIcon : d.icon, iconColor);
    TextStyle label = theme.style(TextRole::labelMedium);
    label.color = selected ? theme.scheme.onSurface : theme.scheme.onSurfaceVariant;
    const qreal width = std::max<qreal>(indicatorSize.width() + 16, destinationRect(index).width());
    drawTextLine(painter, QRectF(iconCentre.x() - width / 2, labelTop, width, 16), label, d.label,
                 Qt::AlignHCenter | Qt::AlignTop);
}

NavigationBar::NavigationBar(QWidget *parent) : NavigationControl(parent) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(kHeight);
}

QRect NavigationBar::destinationRect(int index) const {
    const int count = std::max<int>(1, int(destinations().size()));
    const int left = width() * index / count;
    const int right = width() * (index + 1) / count;
    return QRect(left, 0, right - left, height());
}

void NavigationBar::paintDestinations(QPainter &painter) const {
    for (int i = 0; i < destinations().size(); ++i) {
        const QRect r = destinationRect(i);
        paintDestination(painter, i, QPointF(r.center().x() + 0.5, 28), QSizeF(64, 32), 48);
    }
}

NavigationRail::NavigationRail(QWidget *parent) : NavigationControl(parent) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    setFixedWidth(kWidth);
}

QRect NavigationRail::destinationRect(int index) const {
    return QRect(0, kTopPadding + index * kDestinationHeight, width(), kDestinationHeight);
}

void NavigationRail::paintDestinations(QPainter &painter) const {
    for (int i = 0; i < destinations().size(); ++i) {
        const QRect r = destinationRect(i);
        paintDestination(painter, i, QPointF(width() / 2.0, r.top() + 20), QSizeF(56, 32), r.top() + 40);
    }
}

} // namespace pagora
