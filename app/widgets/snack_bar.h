#pragma once

#include "theme/motion.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>
#include <memory>

class QTimer;

namespace pagora {

class KitButton;
class OverlayCompletion;
class PropertyAnimator;
class ScaleEffect;

// A short message floating at the bottom of a screen, with an optional action. It does not block
// the screen below; a newer snack bar replaces the one shown. Its message is its accessible name.
class SnackBar : public QWidget {
    Q_OBJECT
    // How far it has faded in: 0 hidden, 1 shown.
    Q_PROPERTY(qreal progress READ progress WRITE setProgress)
public:
    static constexpr int kMaxWidth = 600;

    // Shows the message over the bottom of `anchor` (a screen) and gives true when the action was
    // chosen, false when it timed out, was replaced or closed.
    static QCoro::Task<bool> show(QWidget *anchor, const QString &message, const QString &action = QString(),
                                  int durationMs = motion::kSnackBarDurationMs);
    // Shows the message over `anchor` (nothing when it is null); nobody waits for it.
    static void post(QWidget *anchor, const QString &message, int durationMs = motion::kSnackBarDurationMs);

    ~SnackBar() override;

    // The snack bar shown now, if any.
    static SnackBar *current();

    QString message() const { return _message; }
    // Closes it with an answer (once).
    void finish(bool actionChosen);

    qreal progress() const { return _progressValue; }
    void setProgress(qreal progress);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    SnackBar(QWidget *anchor, const QString &message, const QString &action, int durationMs);
    void place();
    int heightFor(int width) const;

    // Plain members first: children are added in the constructor's body.
    bool _finishing = false;
    qreal _progressValue = 0.0;
    QPointer<QWidget> _anchor;
    QString _message;
    std::shared_ptr<OverlayCompletion> _completion;
    KitButton *_action = nullptr;
    QTimer *_timer = nullptr;
    ScaleEffect *_effect = nullptr;
    PropertyAnimator *_progress = nullptr;
};

} // namespace pagora
