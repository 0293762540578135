/*
 * Runs one message from fade-in to removal. show() closes the bar before it, places and fades in
 * the new one, starts the timer and waits on a completion object shared with the widget. The
 * action, the timeout, a newer bar and a hidden anchor all lead to finish(), which answers the
 * waiter at once and then fades the bar out; setProgress() deletes it when the fade reaches zero.
 * The destructor answers for a bar destroyed earlier.
 */
#include "widgets/snack_bar.h"

#include "core/task.h"
#include "theme/app_scope.h"
#include "widgets/kit_button.h"
#include "widgets/kit_paint.h"
#include "widgets/overlay.h"
#include "widgets/property_animator.h"
#include "widgets/scale_effect.h"

#include <QEvent>
#include <QPainter>
#include <QTimer>
#include <cmath>

namespace pagora {
namespace {

constexpr int kMargin = 16;
constexpr int kPaddingH = 16;
constexpr int kMinHeight = 48;

QPointer<SnackBar> &shown() {
    static QPointer<SnackBar> bar;
    return bar;
}

} // namespace

SnackBar::SnackBar(QWidget *anchor, const QString &message, const QString &action, int durationMs)
    : QWidget(overlayHost(anchor)), _anchor(anchor), _message(message),
      _completion(std::make_shared<OverlayCompletion>()) {
    _timer = new QTimer(this);
    _progress = new PropertyAnimator(this, "progress");
    setAccessibleName(message);
    _effect = new ScaleEffect(this);
    if (!action.isEmpty()) {
        _action = new KitButton(KitButton::Kind::text, action, this);
        connect(_action, &KitButton::clicked, this, [this] { finish(true); });
    }
    _timer->setSingleShot(true);
    _timer->setInterval(durationMs);
    connect(_timer, &QTimer::timeout, this, [this] { finish(false); });
    // The bar lies outside any layout, so it watches its host, and below its anchor, to follow
    // their changes of size and place.
    parentWidget()->installEventFilter(this);
    if (_anchor) {
        _anchor->installEventFilter(this);
    }
}

void SnackBar::setProgress(qreal progress) {
    _progressValue = progress;
    _effect->setOpacity(progress);
    // The effect is needed only while the bar is partly transparent; at full opacity the widget
    // paints without it.
    _effect->setEnabled(progress < 1.0);
    // Progress is also zero at the start of the fade-in, so zero alone must not remove the bar.
    if (progress <= 0.0 && _finishing) {
        hide();
        deleteLater();
    }
}

SnackBar::~SnackBar() {
    // The animator drives this object's progress, so it goes first, while the members that
    // setProgress() uses are still there.
    delete _progress;
    // When the host destroys the bar before finish() ran, this releases the waiter with false.
    // After finish() it is a second call, and the first answer has to stand.
    _completion->complete(false);
}

namespace {

// The arguments are taken by value because post() returns while this coroutine is still suspended;
// references to the caller's strings could dangle.
QCoro::Task<> showUnwaited(QPointer<QWidget> anchor, QString message, int durationMs) {
    if (anchor) {
        co_await SnackBar::show(anchor, message, QString(), durationMs);
    }
}

} // namespace

void SnackBar::post(QWidget *anchor, const QString &message, int durationMs) {
    detach(showUnwaited(anchor, message, durationMs));
}

QCoro::Task<bool> SnackBar::show(QWidget *anchor, const QString &message, const QString &action,
                                 int durationMs) {
    if (SnackBar *previous = shown()) {
        previous->finish(false);
    }
    auto *bar = new SnackBar(anchor, message, action, durationMs);
    shown() = bar;
    // This second owner keeps the completion alive in the coroutine after the bar has deleted
    // itself. The bar must not be used after the wait.
    auto completion = bar->_completion;
    bar->place();
    bar->QWidget::show();
    bar->raise();
    bar->_progress->run(0.0, 1.0, motion::kSnackBarFadeMs);
    bar->_timer->start();
    const QVariant answer = co_await OverlayCompletion::wait(completion);
    co_return answer.toBool();
}

SnackBar *SnackBar::current() {
    return shown();
}

void SnackBar::finish(bool actionChosen) {
    if (_finishing) {
        return;
    }
    _finishing = true;
    _timer->stop();
    // A bar that is fading out no longer counts as the current one, and the check keeps it from
    // clearing the entry of another.
    if (shown() == this) {
        shown() = nullptr;
    }
    _completion->complete(actionChosen);
    // Nothing is visible yet, so there is no fade whose end could remove the bar. Otherwise the
    // fade starts from the present value, which avoids a jump when the fade-in is cut short.
    if (_progressValue <= 0.0) {
        hide();
        deleteLater();
        return;
    }
    _progress->run(_progressValue, 0.0, motion::kSnackBarFadeMs);
}

int SnackBar::heightFor(int width) const {
    const ThemeData &theme = AppScope::themeOf(this);
    const int actionWidth = _action ? _action->sizeHint().width() + 8 : 0;
    const qreal textHeight =
        paragraphHeight(theme.style(TextRole::bodyMedium), _message, width - 2 * kPaddingH - actionWidth);
    // The text gets 24 of vertical room in all: a text 20 high would give 44 and is raised to 48,
    // while one 40 high gives 64.
    return std::max(kMinHeight, int(std::ceil(textHeight)) + 24);
}

QSize SnackBar::sizeHint() const {
    return QSize(kMaxWidth, heightFor(kMaxWidth));
}

void SnackBar::place() {
    QWidget *host = parentWidget();
    QRect area = host->rect();
    if (_anchor && _anchor->isVisible()) {
        area = QRect(_anchor->mapTo(host, QPoint(0, 0)), _anchor->size());
    }
    const int width = std::min(area.width() - 2 * kMargin, kMaxWidth);
    const int height = heightFor(width);
    // QRect::bottom() is the last row inside, hence the + 1. In an area of 1000 by 700 at the
    // origin, a bar 48 high is 600 wide, starts at x = 200 and y = 636, and ends 16 above the
    // edge.
    setGeometry(area.left() + (area.width() - width) / 2, area.bottom() + 1 - kMargin - height, width,
                height);
    if (_action) {
        const QSize hint = _action->sizeHint();
        _action->setGeometry(width - 8 - hint.width(), (height - hint.height()) / 2, hint.width(),
                             hint.height());
    }
}

bool SnackBar::eventFilter(QObject *watched, QEvent *event) {
    if (event->type() == QEvent::Resize || event->type() == QEvent::Move) {
        place();
    }
    if (watched == _anchor && event->type() == QEvent::Hide) {
        finish(false);
    }
    return QWidget::eventFilter(watched, event);
}

void SnackBar::paintEvent(QPaintEvent *) {
    const ThemeData &theme = AppScope::themeOf(this);
    if (_action) {
        _action->setLabelColor(theme.scheme.inversePrimary);
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(theme.scheme.inverseSurface);
    painter.drawRoundedRect(QRectF(rect()), 4, 4);
    const int actionWidth = _action ? _action->sizeHint().width() + 8 : 0;
    const TextStyle style = theme.style(TextRole::bodyMedium).withColor(theme.scheme.onInverseSurface);
    // The wrapping width must be the same as in heightFor(), or the text could break into more
    // lines than the bar has room for.
    const qreal textHeight = paragraphHeight(style, _message, width() - 2 * kPaddingH - actionWidth);
    drawParagraph(
        painter,
        QRectF(kPaddingH, (height() - textHeight) / 2, width() - 2 * kPaddingH - actionWidth, textHeight),
        style, _message);
}

} // namespace pagora
