#pragma once

#include "widgets/kit_abstract_button.h"

namespace pagora {

// A pill-shaped button in the label style: a text button (primary text on no fill), a filled
// button (on-primary text on primary) or an outlined one (primary text inside an outline), with an
// optional icon before the label. Hover and press lay a tint over it. Its label is its text
// (and its accessible name).
class KitButton : public KitAbstractButton {
    Q_OBJECT
public:
    enum class Kind { text, filled, outlined };

    KitButton(Kind kind, const QString &label, QWidget *parent = nullptr);

    Kind kind() const { return _kind; }
    // A label colour in place of the kind's own (a snack bar's action, for one).
    void setLabelColor(const QColor &color);
    // An icon (":/icons/<name>.svg") before the label, in the label's colour; empty for none.
    void setIconName(const QString &icon);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    static constexpr int kIconSize = 18;
    static constexpr int kIconGap = 8;
    Kind _kind;
    QColor _labelColor;
    QString _icon;
};

} // namespace pagora
