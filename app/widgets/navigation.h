#pragma once

#include "widgets/kit_abstract_button.h"

#include <QList>
#include <QString>

namespace pagora {

class NavigationControl;
class PropertyAnimator;

// One destination of a navigation bar or rail: icon names (unselected, selected) and a label.
struct NavigationDestination {
    QString icon;
    QString selectedIcon;
    QString label;
};

// The button of one destination: the indicator pill behind the icon when selected, the icon, and
// the label under it. A page tab to screen readers, checked when selected; a click asks for the
// destination and leaves the selection to the control's owner. Every destination is a Tab stop.
class NavigationDestinationButton : public KitAbstractButton {
    Q_OBJECT
public:
    NavigationDestinationButton(NavigationControl *control, int index);

    int index() const { return _index; }
    QAccessible::Role accessibleRole() const override { return QAccessible::PageTab; }

protected:
    void paintEvent(QPaintEvent *event) override;
    // The selection follows the owner, never the click itself.
    void nextCheckState() override {}

private:
    NavigationControl *_control;
    int _index;
};

// What the bar and the rail share: destinations, the selected one, and the indicator that grows
// in behind a newly selected destination. Both paint the theme's surface, the indicator in the
// primary colour at 12 % and the selected icon in the tertiary colour.
class NavigationControl : public QWidget {
    Q_OBJECT
    // How far the selected destination's indicator has grown in: 0 just selected, 1 at rest.
    Q_PROPERTY(qreal indicatorProgress READ indicatorProgress WRITE setIndicatorProgress)
public:
    // Where a destination's parts sit inside its cell.
    struct DestinationLayout {
        qreal iconCentreY;
        QSizeF indicator;
        qreal labelTop;
    };

    void setDestinations(const QList<NavigationDestination> &destinations);
    const QList<NavigationDestination> &destinations() const { return _destinations; }
    int selectedIndex() const { return _selected; }
    void setSelectedIndex(int index);
    QList<NavigationDestinationButton *> buttons() const { return _buttons; }

    qreal indicatorProgress() const { return _indicatorProgress; }
    void setIndicatorProgress(qreal progress);

    // The cell of a destination, which takes the pointer for it.
    virtual QRect destinationRect(int index) const = 0;
    virtual DestinationLayout destinationLayout() const = 0;

signals:
    // The user chose a destination (also the selected one).
    void destinationSelected(int index);

protected:
    explicit NavigationControl(QWidget *parent);

    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void placeButtons();

    QList<NavigationDestination> _destinations;
    QList<NavigationDestinationButton *> _buttons;
    int _selected = 0;
    qreal _indicatorProgress = 1.0;
    PropertyAnimator *_indicator;
};

// The bottom bar of a portrait window: destinations side by side, 80 high.
class NavigationBar : public NavigationControl {
    Q_OBJECT
public:
    static constexpr int kHeight = 80;

    explicit NavigationBar(QWidget *parent = nullptr);
    QRect destinationRect(int index) const override;
    DestinationLayout destinationLayout() const override { return {28, QSizeF(64, 32), 48}; }
    QSize sizeHint() const override { return QSize(360, kHeight); }
};

// The side rail of a landscape window: destinations stacked from the top, labels always shown.
class NavigationRail : public NavigationControl {
    Q_OBJECT
public:
    static constexpr int kWidth = 80;
    static constexpr int kTopPadding = 20;
    static constexpr int kDestinationHeight = 72;

    explicit NavigationRail(QWidget *parent = nullptr);
    QRect destinationRect(int index) const override;
    DestinationLayout destinationLayout() const override { return {20, QSizeF(56, 32), 40}; }
    QSize sizeHint() const override { return QSize(kWidth, 360); }
};

} // namespace pagora
