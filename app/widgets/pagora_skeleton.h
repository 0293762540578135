#pragma once

#include <QWidget>

namespace pagora {

class ValueAnimator;

// A placeholder box shown while content loads: the box in the theme's highest surface container
// colour with a highlight band sweeping across it from left to right every 1.5 s.
class PagoraSkeleton : public QWidget {
    Q_OBJECT
public:
    static constexpr int kSweepMs = 1500;

    PagoraSkeleton(int width, int height, qreal cornerRadius, QWidget *parent = nullptr);

    // The placeholder of a book card: 120 × 168, corners of 12.
    static PagoraSkeleton *bookCard(QWidget *parent = nullptr);

    // Where the sweep is, 0 to 1.
    qreal phase() const;
    bool isSweeping() const;

    QColor fillColor() const;
    QColor highlightColor() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    qreal _radius;
    ValueAnimator *_sweep;
};

} // namespace pagora
