#pragma once

#include <QWidget>

namespace pagora {

class PropertyAnimator;

// A turning ring in the primary colour that tells the user work is under way. It turns only while
// shown (and stands still when animations are off).
class BusyIndicator : public QWidget {
    Q_OBJECT
    Q_PROPERTY(qreal phase READ phase WRITE setPhase)
public:
    explicit BusyIndicator(int size = 20, QWidget *parent = nullptr);

    qreal phase() const { return _phase; }
    void setPhase(qreal phase);

    QSize sizeHint() const override { return QSize(_size, _size); }

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    // Plain members first: children are added in the constructor's body.
    int _size;
    qreal _phase = 0.0;
    PropertyAnimator *_spin = nullptr;
};

} // namespace pagora
