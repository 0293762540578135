#pragma once

#include "widgets/text_field.h"

namespace pagora {

// A pill-shaped search field, 36 high: a search icon, the text, and a clear button at the end while
// the field holds text. Escape clears it too.
class SearchField : public TextField {
    Q_OBJECT
public:
    static constexpr int kHeight = 36;

    explicit SearchField(QWidget *parent = nullptr);

    void setClearLabel(const QString &label);
    IconButton *clearButton() const { return _clear; }

    QSize sizeHint() const override { return QSize(240, kHeight); }
    QSize minimumSizeHint() const override { return QSize(120, kHeight); }

signals:
    // Every change of the text, typed or set.
    void textChanged(const QString &text);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    IconButton *_clear;
};

} // namespace pagora
