#pragma once

#include "widgets/kit_abstract_button.h"

#include <QColor>
#include <optional>

namespace pagora {

// A compact choice: a label with an optional leading icon and count badge. It shows the selection it
// is given (setChecked) and reports clicks; a click does not change the selection by itself.
// The filter look has an outline, and a primary border and a tint when selected (the given colour at
// 30 %, else the primary colour); the tinted look fills with a colour (30 % opaque, 80 % when
// selected) and draws a dark border when selected.
class Chip : public KitAbstractButton {
    Q_OBJECT
public:
    enum class Look { filter, tinted };

    explicit Chip(const QString &label, QWidget *parent = nullptr);

    void setLook(Look look, const QColor &tint = QColor());
    void setIconName(const QString &icon);
    // A count shown in a small badge after the label; none or 0: no badge.
    void setBadge(std::optional<int> count);
    std::optional<int> badge() const { return _badge; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;
    void nextCheckState() override {}

private:
    int labelSize() const;
    QString badgeText() const;

    Look _look = Look::filter;
    QColor _tint;
    QString _icon;
    std::optional<int> _badge;
};

} // namespace pagora
