#pragma once

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>
#include <memory>

class QTimer;

namespace pagora {

class KitButton;
class OverlayCompletion;
class ScaleEffect;
class ValueAnimator;

// A short message floating at the bottom of a screen, with an optional action. It does not block
// the screen below; a newer snack bar replaces the one shown.
class SnackBar : public QWidget {
    Q_OBJECT
public:
    static constexpr int kDefaultDurationMs = 4000;
    static constexpr int kMaxWidth = 600;

    // Shows the message over the bottom of `anchor` (a screen) and gives true when the action was
    // chosen, false when it timed out, was replaced or closed.
    static QCoro::Task<bool> show(QWidget *anchor, const QString &message, const QString &action = QString(),
                                  int durationMs = kDefaultDurationMs);

    ~SnackBar() override;

    // The snack bar shown now, if any.
    static SnackBar *current();

    QString message() const { return _message; }
    // Closes it with an answer (once).
    void finish(bool actionChosen);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    SnackBar(QWidget *anchor, const QString &message, const QString &action, int durationMs);
    void place();
    int heightFor(int width) const;

    QPointer<QWidget> _anchor;
    QString _message;
    KitButton *_action = nullptr;
    QTimer *_timer;
    ScaleEffect *_effect;
    ValueAnimator *_progress;
    std::shared_ptr<OverlayCompletion> _completion;
    bool _finishing = false;
};

} // namespace pagora
