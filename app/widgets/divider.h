#pragma once

#include <QMargins>
#include <QWidget>

namespace pagora {

// A hairline in the theme's divider colour. Horizontal: as tall as the line and the inset's top and
// bottom, the line drawn between the inset's left and right; vertical: the same across.
class Divider : public QWidget {
public:
    explicit Divider(QWidget *parent, Qt::Orientation orientation = Qt::Horizontal, QMargins inset = {},
                     qreal thickness = 1);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    Qt::Orientation _orientation;
    QMargins _inset;
    qreal _thickness;
};

} // namespace pagora
