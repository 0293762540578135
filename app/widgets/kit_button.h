#pragma once

#include "widgets/kit_abstract_button.h"

namespace pagora {

// A pill-shaped button in the label style: a text button (primary text on no fill) or a filled
// button (on-primary text on primary). Hover and press lay a tint over it. Its label is its text
// (and its accessible name).
class KitButton : public KitAbstractButton {
    Q_OBJECT
public:
    enum class Kind { text, filled };

    KitButton(Kind kind, const QString &label, QWidget *parent = nullptr);

    Kind kind() const { return _kind; }
    // A label colour in place of the kind's own (a snack bar's action, for one).
    void setLabelColor(const QColor &color);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    Kind _kind;
    QColor _labelColor;
};

} // namespace pagora
