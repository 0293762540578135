#pragma once

#include <QWidget>

namespace pagora {

// A flat app bar: the app bar colour, a title in the app bar's title style, no elevation.
class AppBar : public QWidget {
    Q_OBJECT
public:
    static constexpr int kHeight = 64;

    explicit AppBar(QWidget *parent = nullptr);

    QString title() const { return _title; }
    void setTitle(const QString &title);

    QSize sizeHint() const override { return QSize(320, kHeight); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString _title;
};

} // namespace pagora
