#pragma once

#include "widgets/kit_abstract_button.h"

#include <QColor>
#include <optional>

namespace pagora {

// One entry of a list in a sheet, dialog or drawer: an optional icon, a title and an optional second
// line across the full width, with hover, press and selected tints. Colours follow the theme unless
// a screen with its own ground (a black drawer) gives one.
class ListEntry : public KitAbstractButton {
    Q_OBJECT
public:
    ListEntry(const QString &icon, const QString &title, const QString &subtitle = QString(),
              QWidget *parent = nullptr);

    QString title() const { return text(); }
    QString subtitle() const { return _subtitle; }
    void setSelected(bool selected);
    bool isSelected() const { return _selected; }
    void setForeground(const QColor &color);
    // An icon at the end (a chevron, a check mark); none by default.
    void setTrailingIcon(const QString &icon);
    QString trailingIcon() const { return _trailingIcon; }

    QSize sizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    qreal _textLeft() const;
    qreal _textRight() const;

    QString _icon;
    QString _subtitle;
    QString _trailingIcon;
    bool _selected = false;
    std::optional<QColor> _foreground;
};

} // namespace pagora
