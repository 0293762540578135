#pragma once

#include <QWidget>

class QLineEdit;

namespace pagora {

class IconButton;

// A pill-shaped search field, 36 high: a search icon, the text, and a clear button at the end while
// the field holds text. Escape clears it too.
class SearchField : public QWidget {
    Q_OBJECT
public:
    static constexpr int kHeight = 36;

    explicit SearchField(QWidget *parent = nullptr);

    QString text() const;
    // Replaces the text (textEdited is not emitted, textChanged is).
    void setText(const QString &text);
    void setPlaceholderText(const QString &text);
    void setClearLabel(const QString &label);
    QLineEdit *lineEdit() const { return _edit; }
    IconButton *clearButton() const { return _clear; }

    QSize sizeHint() const override { return QSize(240, kHeight); }
    QSize minimumSizeHint() const override { return QSize(120, kHeight); }

signals:
    // Every change of the text, typed or set.
    void textChanged(const QString &text);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void applyPalette();
    void arrange();

    QLineEdit *_edit;
    IconButton *_clear;
};

} // namespace pagora
