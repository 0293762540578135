/*
 * Paints and arranges the destinations of a navigation bar or rail. setDestinations() makes one
 * button per entry and places it with destinationRect(), which the bar and the rail compute in
 * their own way. A click only emits destinationSelected(); the highlight moves once the owner
 * calls setSelectedIndex(), which checks the button and runs the indicator from 0 to 1. Each step
 * of that run repaints the selected button, which reads its entry, the layout and the progress
 * back from the control.
 */
#include "widgets/navigation.h"

#include "theme/app_scope.h"
#include "theme/motion.h"
#include "widgets/kit_paint.h"
#include "widgets/property_animator.h"

#include <QPainter>
#include <QPainterPath>

namespace pagora {

NavigationDestinationButton::NavigationDestinationButton(NavigationControl *control, int index)
    : KitAbstractButton(control), _control(control), _index(index) {
    // QAbstractButton ignores setChecked() on a button that is not checkable, so without this the
    // control could not mark the selection.
    setCheckable(true);
}

void NavigationDestinationButton::paintEvent(QPaintEvent *) {
    const ThemeData &theme = AppScope::themeOf(this);
    // The index never changes after construction; it stays in range because setDestinations()
    // keeps as many buttons as entries.
    const NavigationDestination &d = _control->destinations()[_index];
    const NavigationControl::DestinationLayout look = _control->destinationLayout();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    const QPointF iconCentre(width() / 2.0, look.iconCentreY);
    // In a bar cell 90 wide the icon centre is (45, 28), so the 64 by 32 pill spans 13 to 77
    // across and 12 to 44 down.
    const QRectF pill(iconCentre.x() - look.indicator.width() / 2,
                      iconCentre.y() - look.indicator.height() / 2, look.indicator.width(),
                      look.indicator.height());
    const qreal radius = pill.height() / 2;
    painter.setPen(Qt::NoPen);
    const bool selected = isChecked();
    if (selected) {
        // The indicator grows out from the icon when a destination becomes selected.
        const qreal progress = _control->indicatorProgress();
        QRectF shown = pill;
        // Width and opacity grow together: a 64 wide pill is 32 wide and invisible at progress 0,
        // 48 wide at 6 % at 0.5, and 64 wide at 12 % at 1. setWidth() keeps the left edge, hence
        // the recentring after it.
        shown.setWidth(pill.width() * (0.5 + 0.5 * progress));
        shown.moveCenter(pill.center());
        painter.setBrush(withOpacity(theme.scheme.primary, 0.12 * progress));
        painter.drawRoundedRect(shown, radius, radius);
    }
    if (isDown() || isHovered()) {
        painter.setBrush(withOpacity(theme.scheme.onSurface, isDown() ? 0.10 : 0.06));
        painter.drawRoundedRect(pill, radius, radius);
    }
    const QColor iconColor =
        selected ? (theme.scheme.tertiary.isValid() ? theme.scheme.tertiary : theme.scheme.secondary)
                 : theme.scheme.onSurfaceVariant;
    paintIcon(painter, QRectF(iconCentre.x() - 12, iconCentre.y() - 12, 24, 24),
              selected ? d.selectedIcon : d.icon, iconColor);
    TextStyle label = theme.style(TextRole::labelMedium);
    label.color = selected ? theme.scheme.onSurface : theme.scheme.onSurfaceVariant;
    drawTextLine(painter, QRectF(0, look.labelTop, width(), 16), label, d.label,
                 Qt::AlignHCenter | Qt::AlignTop);
    if (showsFocusRing(this)) {
        QPainterPath ring;
        ring.addRoundedRect(pill.adjusted(-2, -2, 2, 2), radius + 2, radius + 2);
        paintFocusRing(painter, ring, theme);
    }
}

NavigationControl::NavigationControl(QWidget *parent) : QWidget(parent) {
    _indicator = new PropertyAnimator(this, "indicatorProgress");
}

void NavigationControl::setDestinations(const QList<NavigationDestination> &destinations) {
    _destinations = destinations;
    // Buttons go and come at the end of the list only, so the ones that stay keep the index their
    // click handler captured.
    while (_buttons.size() > _destinations.size()) {
        delete _buttons.takeLast();
    }
    while (_buttons.size() < _destinations.size()) {
        auto *button = new NavigationDestinationButton(this, int(_buttons.size()));
        connect(button, &QAbstractButton::clicked, this,
                [this, index = button->index()] { emit destinationSelected(index); });
        button->show();
        _buttons.append(button);
    }
    for (int i = 0; i < _buttons.size(); ++i) {
        _buttons[i]->setText(_destinations[i].label);
        _buttons[i]->setChecked(i == _selected);
    }
    placeButtons();
}

void NavigationControl::setSelectedIndex(int index) {
    if (index == _selected) {
        return;
    }
    // Stored before the animation starts, because setIndicatorProgress() uses it to find the
    // button to repaint.
    _selected = index;
    for (int i = 0; i < _buttons.size(); ++i) {
        _buttons[i]->setChecked(i == index);
    }
    _indicator->run(0.0, 1.0, motion::kIndicatorMs, motion::standardDecelerate());
}

void NavigationControl::setIndicatorProgress(qreal progress) {
    _indicatorProgress = progress;
    // The selection starts at 0 even before there are buttons and setSelectedIndex() takes
    // whatever it is given, so the range is checked here.
    if (_selected >= 0 && _selected < _buttons.size()) {
        _buttons[_selected]->update();
    }
}

// Relies on the pure virtual destinationRect(), so it must not be called from this class's
// constructor.
void NavigationControl::placeButtons() {
    for (int i = 0; i < _buttons.size(); ++i) {
        _buttons[i]->setGeometry(destinationRect(i));
    }
}

void NavigationControl::resizeEvent(QResizeEvent *event) {
    placeButtons();
    QWidget::resizeEvent(event);
}

void NavigationControl::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    painter.fillRect(rect(), AppScope::themeOf(this).scheme.surface);
}

NavigationBar::NavigationBar(QWidget *parent) : NavigationControl(parent) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(kHeight);
}

// Both edges are rounded from the full width, so neighbouring cells meet without gaps: three cells
// in a width of 100 are 33, 33 and 34 wide. The minimum count of 1 avoids dividing by zero.
QRect NavigationBar::destinationRect(int index) const {
    const int count = std::max<int>(1, int(destinations().size()));
    const int left = width() * index / count;
    const int right = width() * (index + 1) / count;
    return QRect(left, 0, right - left, height());
}

NavigationRail::NavigationRail(QWidget *parent) : NavigationControl(parent) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    setFixedWidth(kWidth);
}

QRect NavigationRail::destinationRect(int index) const {
    return QRect(0, kTopPadding + index * kDestinationHeight, width(), kDestinationHeight);
}

} // namespace pagora
