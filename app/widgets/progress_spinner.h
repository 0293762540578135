#pragma once

#include <QWidget>

class QVariantAnimation;

namespace pagora {

// A small circular progress indicator: an arc in the primary colour turning once every 1.2 s (still
// when the desktop asks for no animations).
class ProgressSpinner : public QWidget {
    Q_OBJECT
public:
    explicit ProgressSpinner(int size = 36, qreal stroke = 3.5, QWidget *parent = nullptr);

    QSize sizeHint() const override { return QSize(_size, _size); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    int _size;
    qreal _stroke;
    QVariantAnimation *_spin;
};

} // namespace pagora
