#pragma once

#include <QGraphicsEffect>

namespace pagora {

// Draws a widget (with its children) scaled about its centre, at an opacity, optionally clipped to
// a rounded rectangle. At scale 1, full opacity and no corners it draws the widget untouched.
// Whenever its look changes (and when it is switched on or off) the whole widget is drawn again.
class ScaleEffect : public QGraphicsEffect {
    Q_OBJECT
public:
    // The effect sets itself on the widget, which owns it.
    explicit ScaleEffect(QWidget *source);

    qreal scale() const { return _scale; }
    qreal opacity() const { return _opacity; }
    void setScale(qreal scale);
    void setOpacity(qreal opacity);
    void setCornerRadius(qreal radius);

protected:
    void draw(QPainter *painter) override;

private:
    void _repaint();

    QWidget *_source;
    qreal _scale = 1.0;
    qreal _opacity = 1.0;
    qreal _radius = 0.0;
};

} // namespace pagora
