#pragma once

#include <QGraphicsEffect>

namespace pagora {

// Draws a widget (with its children) scaled about its centre, at an opacity, optionally clipped to
// a rounded rectangle. At scale 1, full opacity and no corners it draws the widget untouched.
class ScaleEffect : public QGraphicsEffect {
    Q_OBJECT
public:
    explicit ScaleEffect(QObject *parent = nullptr);

    qreal scale() const { return _scale; }
    qreal opacity() const { return _opacity; }
    void setScale(qreal scale);
    void setOpacity(qreal opacity);
    void setCornerRadius(qreal radius);

protected:
    void draw(QPainter *painter) override;

private:
    qreal _scale = 1.0;
    qreal _opacity = 1.0;
    qreal _radius = 0.0;
};

} // namespace pagora
