#pragma once

#include <QWidget>

class QPlainTextEdit;

namespace pagora {

// A multi-line text field in the theme's outlined look: it grows with its text from `minLines` to
// `maxLines` lines and scrolls beyond that. Plain text only.
class TextArea : public QWidget {
    Q_OBJECT
public:
    TextArea(int minLines, int maxLines, QWidget *parent = nullptr);

    QPlainTextEdit *editor() const { return _edit; }
    QString text() const;
    // Replaces the text (the cursor goes to its end); does nothing when it is the same.
    void setText(const QString &text);
    void setPlaceholderText(const QString &text);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    // Every change of the text, typed or set.
    void textChanged(const QString &text);

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void applyPalette();
    int heightForLines(int lines) const;

    int _minLines;
    int _maxLines;
    QPlainTextEdit *_edit;
};

} // namespace pagora
