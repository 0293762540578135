#pragma once

#include <QWidget>

namespace pagora {

class IconButton;

// A flat app bar: the app bar colour, a title in the app bar's title style, no elevation; a page
// pushed over the shell also shows a back button at its start.
class AppBar : public QWidget {
    Q_OBJECT
public:
    static constexpr int kHeight = 64;

    explicit AppBar(QWidget *parent = nullptr);

    QString title() const { return _title; }
    void setTitle(const QString &title);

    // Shows the back button (arrow_back) with that tool tip; a click emits backRequested.
    IconButton *showBackButton(const QString &label);

    QSize sizeHint() const override { return QSize(320, kHeight); }

signals:
    void backRequested();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString _title;
    IconButton *_back = nullptr;
};

} // namespace pagora
