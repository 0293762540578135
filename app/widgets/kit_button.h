#pragma once

#include <QWidget>

namespace pagora {

// A pill-shaped button in the label style: a text button (primary text on no fill) or a filled
// button (on-primary text on primary). Hover and press lay a tint over it.
class KitButton : public QWidget {
    Q_OBJECT
public:
    enum class Kind { text, filled };

    KitButton(Kind kind, const QString &label, QWidget *parent = nullptr);

    QString label() const { return _label; }
    void setLabel(const QString &label);
    // A label colour in place of the kind's own (a snack bar's action, for one).
    void setLabelColor(const QColor &color);

    QSize sizeHint() const override;

signals:
    void clicked();

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    Kind _kind;
    QString _label;
    QColor _labelColor;
    bool _hovered = false;
    bool _pressed = false;
    // Focus that came from the keyboard, which is shown.
    bool _keyboardFocus = false;
};

} // namespace pagora
