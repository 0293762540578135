#pragma once

#include "theme/app_theme.h"

#include "widgets/kit_abstract_button.h"

namespace pagora {

// A round button that shows one icon (":/icons/<name>.svg") in a colour role, with a hover and press
// tint and the kit's focus ring. Its accessible name is its tool tip.
class IconButton : public KitAbstractButton {
    Q_OBJECT
public:
    IconButton(const QString &icon, const QString &toolTip, QWidget *parent = nullptr, int size = 40,
               int iconSize = 22);

    QString iconName() const { return _icon; }
    void setIconName(const QString &icon);
    // Tool tip and accessible name together.
    void setLabel(const QString &label);
    void setColorRole(ColorRole role);
    // A fixed colour in place of the role's (a control on a ground of its own, such as black).
    void setColor(const QColor &color);

    QSize sizeHint() const override { return QSize(_size, _size); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString _icon;
    ColorRole _role = ColorRole::onSurfaceVariant;
    QColor _color;
    int _size;
    int _iconSize;
};

} // namespace pagora
