#pragma once

#include <QWidget>

class QVariantAnimation;

namespace pagora {

// A pill telling a first-time reader how to bring up the controls. It fades in over 220 ms, starts
// fading out 4 s after it was made, and 220 ms later reports dismissed. It lets all input through.
class ReaderImmersiveHint : public QWidget {
    Q_OBJECT
public:
    static constexpr int kFadeMs = 220;
    static constexpr int kVisibleUntilMs = 4000;

    explicit ReaderImmersiveHint(const QString &text, QWidget *parent = nullptr);

    qreal opacity() const { return _opacity; }
    const QString &text() const { return _text; }
    void setText(const QString &text);
    // Its timeline: tests set the time.
    QVariantAnimation *timeline() const { return _timeline; }
    QSize sizeHint() const override;

signals:
    void dismissed();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString _text;
    qreal _opacity = 0;
    QVariantAnimation *_timeline;
};

} // namespace pagora
