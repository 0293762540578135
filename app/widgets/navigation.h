#pragma once

#include <QList>
#include <QString>
#include "widgets/item_row_control.h"

namespace pagora {

class ValueAnimator;

// One destination of a navigation bar or rail: icon names (unselected, selected) and a label.
struct NavigationDestination {
    QString icon;
    QString selectedIcon;
    QString label;
};

// What the bar and the rail share: destinations, the selected one, hover and press, and the
// indicator that grows in behind a newly selected destination. Both paint the theme's surface,
// the indicator in the primary colour at 12 % and the selected icon in the tertiary colour.
class NavigationControl : public ItemRowControl {
    Q_OBJECT
public:
    static constexpr int kIndicatorMs = 200;

    void setDestinations(const QList<NavigationDestination> &destinations);
    const QList<NavigationDestination> &destinations() const { return _destinations; }
    int selectedIndex() const { return _selected; }
    void setSelectedIndex(int index);

    // The area that takes the pointer for a destination.
    virtual QRect destinationRect(int index) const = 0;

signals:
    // The user chose a destination (also the selected one).
    void destinationSelected(int index);

protected:
    explicit NavigationControl(QWidget *parent);

    // Paints one destination: the indicator (pill of `indicatorSize`, centred on `iconCentre`),
    // the icon, and the label centred under the indicator.
    void paintDestination(QPainter &painter, int index, QPointF iconCentre, QSizeF indicatorSize,
                          qreal labelTop) const;

    void paintEvent(QPaintEvent *event) override;
    int itemCount() const override { return int(_destinations.size()); }
    QRect itemRect(int index) const override { return destinationRect(index); }
    void itemClicked(int index) override { emit destinationSelected(index); }

    virtual void paintDestinations(QPainter &painter) const = 0;

private:
    QList<NavigationDestination> _destinations;
    int _selected = 0;
    ValueAnimator *_indicator;
};

// The bottom bar of a portrait window: destinations side by side, 80 high.
class NavigationBar : public NavigationControl {
    Q_OBJECT
public:
    static constexpr int kHeight = 80;

    explicit NavigationBar(QWidget *parent = nullptr);
    QRect destinationRect(int index) const override;
    QSize sizeHint() const override { return QSize(360, kHeight); }

protected:
    void paintDestinations(QPainter &painter) const override;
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
    QSize sizeHint() const override { return QSize(kWidth, 360); }

protected:
    void paintDestinations(QPainter &painter) const override;
};

} // namespace pagora
