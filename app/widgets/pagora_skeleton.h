#pragma once

#include <QWidget>

namespace pagora {

class PropertyAnimator;

// A placeholder box shown while content loads: the box in the theme's highest surface container
// colour with a highlight band sweeping across it from left to right every
// motion::kSkeletonSweepMs.
class PagoraSkeleton : public QWidget {
    Q_OBJECT
    // Where the sweep is, 0 to 1.
    Q_PROPERTY(qreal phase READ phase WRITE setPhase)
public:
    PagoraSkeleton(int width, int height, qreal cornerRadius, QWidget *parent = nullptr);

    // The placeholder of a book card: 120 × 168, corners of 12.
    static PagoraSkeleton *bookCard(QWidget *parent = nullptr);

    qreal phase() const { return _phase; }
    void setPhase(qreal phase);
    bool isSweeping() const;

    QColor fillColor() const;
    QColor highlightColor() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    qreal _radius;
    qreal _phase = 0.0;
    PropertyAnimator *_sweep;
};

} // namespace pagora
