#pragma once

#include <QWidget>

class QLineEdit;

namespace pagora {

class IconButton;

// A one-line text field in the theme: outlined (a rounded border that turns primary with focus),
// borderless, or a filled pill (a primary border with focus), with an optional icon at its start and
// an optional icon button at its end.
class TextField : public QWidget {
    Q_OBJECT
public:
    enum class Look { outlined, borderless, pill };

    explicit TextField(Look look = Look::outlined, QWidget *parent = nullptr);

    QLineEdit *lineEdit() const { return _edit; }
    QString text() const;
    void setText(const QString &text);
    void setPlaceholderText(const QString &text);
    // Hides what is typed, showing "•" per character.
    void setPassword(bool password);
    // Shows an icon (":/icons/<name>.svg") at the start.
    void setLeadingIcon(const QString &icon);
    // Shows an icon button at the end (hidden while the button is); gives it for connecting.
    IconButton *setTrailingButton(const QString &icon, const QString &label);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    // Enter in the field.
    void submitted();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

    // Places the text and the end button.
    void arrange();

private:
    void applyPalette();

    Look _look;
    QString _leadingIcon;
    QLineEdit *_edit;
    IconButton *_trailing = nullptr;
};

} // namespace pagora
