/*
 * Shows sheets and dialogs over a host view and hands their result to the waiting caller. open()
 * shows the overlay, takes the keyboard and runs the progress from 0 to 1, while the caller waits
 * on a shared OverlayCompletion. finish() answers the caller at once and then runs the progress
 * back to 0, where setProgress() removes the overlay. Every progress step calls the virtual
 * layoutPanel(), which slides a sheet or fades and scales a dialog, so the subclass must have set
 * its panel before open().
 */
#include "widgets/overlay.h"

#include "core/task.h"
#include "theme/app_scope.h"
#include "theme/motion.h"
#include "widgets/keyboard_layers.h"
#include "widgets/kit_button.h"
#include "widgets/property_animator.h"
#include "widgets/scale_effect.h"
#include "widgets/text_label.h"

#include <QApplication>
#include <QCoro/QCoroSignal>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace pagora {
OverlayPanel::OverlayPanel(ColorRole fill, qreal radius, bool topOnly, QWidget *parent)
    : QWidget(parent), _fill(fill), _radius(radius), _topOnly(topOnly) {}

void OverlayPanel::paintEvent(QPaintEvent *) {
    const ThemeData &theme = AppScope::themeOf(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    const QRectF box = rect();
    if (_topOnly) {
        // The rounded box reaches one radius below the widget, so its lower corners fall outside
        // and the intersection leaves a straight bottom edge.
        path.addRoundedRect(box.adjusted(0, 0, 0, _radius), _radius, _radius);
        path = path.intersected([&] {
            QPainterPath clip;
            clip.addRect(box);
            return clip;
        }());
    } else {
        path.addRoundedRect(box, _radius, _radius);
    }
    painter.fillPath(path, theme.color(_fill));
    if (_topOnly) {
        // The drag handle.
        const QRectF handle(box.center().x() - 16, 16, 32, 4);
        painter.setPen(Qt::NoPen);
        painter.setBrush(withOpacity(theme.scheme.onSurfaceVariant, 0.4));
        painter.drawRoundedRect(handle, 2, 2);
    }
}

// An ignored press would travel on to the overlay behind the panel, whose handler closes it;
// accepting it here keeps the overlay open.
void OverlayPanel::mousePressEvent(QMouseEvent *event) {
    event->accept();
}

// Only the first answer counts. Since the flag is set before the signal, a call made in response
// to it is ignored too, as is the destructor's empty answer after finish().
void OverlayCompletion::complete(const QVariant &value) {
    if (_done) {
        return;
    }
    _done = true;
    _value = value;
    emit completed();
}

// The shared pointer is taken by value, so the completion outlives the overlay for as long as
// someone waits. A completion already done is not awaited: its signal has passed and would not
// come again.
QCoro::Task<QVariant> OverlayCompletion::wait(std::shared_ptr<OverlayCompletion> completion) {
    if (!completion->isDone()) {
        co_await qCoro(completion.get(), &OverlayCompletion::completed);
    }
    co_return completion->value();
}

// The widget found here becomes the overlay's parent and sets the area it covers: the anchor's own
// scope first, then a scope inside its window, and the plain window if there is neither.
QWidget *overlayHost(QWidget *anchor) {
    if (AppScope *scope = AppScope::of(anchor)) {
        return scope;
    }
    // A window around the application's views (the host's main window): their scope, so the
    // overlay takes their theme and language.
    if (AppScope *inner = anchor->window()->findChild<AppScope *>()) {
        return inner;
    }
    return anchor->window();
}

Overlay::Overlay(QWidget *anchor, int enterMs, int exitMs)
    : QWidget(overlayHost(anchor)), _enterMs(enterMs), _exitMs(exitMs),
      _completion(std::make_shared<OverlayCompletion>()) {
    _progress = new PropertyAnimator(this, "progress");
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::StrongFocus);
    // A child widget does not follow its parent's size by itself; eventFilter() watches the host's
    // resizes for that.
    parentWidget()->installEventFilter(this);
    setGeometry(parentWidget()->rect());
}

Overlay::~Overlay() {
    delete _progress; // no frame may reach the half-destroyed overlay
    // Answers a caller still waiting when the overlay is deleted without finish(), for instance
    // along with its host.
    _completion->complete(QVariant());
}

void Overlay::setProgress(qreal progress) {
    _progressValue = progress;
    layoutPanel(progress);
    update();
    // Progress is also 0 when the overlay opens, so only a finishing one is removed. deleteLater()
    // is needed because this runs from the animator, which the destructor deletes.
    if (progress <= 0.0 && _finishing) {
        hide();
        deleteLater();
    }
}

// The height the panel needs at a given width. Wrapped text gets taller as the panel gets
// narrower, so a layout that depends on width is asked for that width; the total sizes include the
// layout's margins.
int Overlay::panelHeightFor(int width) const {
    const QLayout *layout = _panel ? _panel->layout() : nullptr;
    if (!layout) {
        return _panel ? _panel->sizeHint().height() : 0;
    }
    return layout->hasHeightForWidth() ? layout->totalHeightForWidth(width)
                                       : layout->totalSizeHint().height();
}

QCoro::Task<QVariant> Overlay::open() {
    // Held locally because the overlay may be gone when the coroutine resumes; nothing after the
    // wait touches a member.
    auto completion = _completion;
    // Has to be read before setFocus() below moves the focus to the overlay.
    _previousFocus = QApplication::focusWidget();
    // Puts the panel in its starting state before show(), so the first frame does not flash it
    // elsewhere.
    layoutPanel(0.0);
    keyboard::setLayer(this, true);
    show();
    raise();
    setFocus(Qt::OtherFocusReason);
    _progress->run(0.0, 1.0, _enterMs, motion::emphasizedDecelerate());
    co_return co_await OverlayCompletion::wait(completion);
}

// Closes the overlay once; later calls return early, so a second press or Escape during the exit
// cannot change the result.
void Overlay::finish(const QVariant &result) {
    if (_finishing) {
        return;
    }
    _finishing = true;
    // During the exit animation, presses already go to the view below.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // The keyboard goes back to where it was, or, when that is gone or hidden, to the layer below.
    keyboard::setLayer(this, false);
    if (_previousFocus && _previousFocus->isVisible() && _previousFocus->isEnabled()) {
        _previousFocus->setFocus(Qt::OtherFocusReason);
    } else {
        keyboard::focusTopLayer(parentWidget());
    }
    // The caller is answered before the exit animation, so it does not wait for the overlay to
    // disappear.
    _completion->complete(result);
    // Finished before the first step of the entrance: there is nothing to animate back, so the
    // overlay goes at once.
    if (progress() <= 0.0) {
        hide();
        deleteLater();
        return;
    }
    // Starts from the current progress: an overlay closed at 0.4 of its entrance fades from 0.4
    // and does not jump to fully open first.
    _progress->run(progress(), 0.0, _exitMs, motion::emphasizedAccelerate());
}

void Overlay::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    QColor scrim = AppScope::themeOf(this).scheme.scrim;
    // Replaces the scheme colour's own alpha, so the scrim darkens and clears in step with the
    // panel.
    scrim.setAlphaF(float(kScrimOpacity * progress()));
    painter.fillRect(rect(), scrim);
}

void Overlay::mousePressEvent(QMouseEvent *event) {
    event->accept();
    finish();
}

void Overlay::keyPressEvent(QKeyEvent *event) {
    if (event->key() == Qt::Key_Escape) {
        finish();
        return;
    }
    QWidget::keyPressEvent(event);
}

bool Overlay::eventFilter(QObject *watched, QEvent *event) {
    if (watched == parentWidget() && event->type() == QEvent::Resize) {
        // The overlay is resized first, since layoutPanel() measures from its size; the current
        // progress keeps a running animation where it is.
        setGeometry(parentWidget()->rect());
        layoutPanel(progress());
    }
    return QWidget::eventFilter(watched, event);
}

BottomSheet::BottomSheet(QWidget *anchor, QWidget *content, std::optional<SheetHeight> height)
    : Overlay(anchor, motion::kSheetEnterMs, motion::kSheetExitMs), _content(content), _height(height) {
    // With a height given, the sheet takes a share of the overlay and can be dragged; without one
    // it follows its content.
    if (_height) {
        _fraction = _height->initial;
    }
    setAccessibleName(content->accessibleName());
    auto *panel = new OverlayPanel(ColorRole::surfaceContainerLow, kRadius, true, this);
    auto *layout = new QVBoxLayout(panel);
    // The top margin keeps the content clear of the drag handle, so presses there reach the panel
    // and can start a drag.
    layout->setContentsMargins(0, kHandleArea, 0, 16);
    // Makes the content a child of the panel, so it is deleted together with the sheet.
    layout->addWidget(content);
    content->show();
    setPanel(panel);
    content->installEventFilter(this);
    panel->installEventFilter(this);
}

bool BottomSheet::eventFilter(QObject *watched, QEvent *event) {
    // The content posts a layout request when its size needs change. The panel's cached sizes are
    // dropped before the sheet is measured again, or it would keep its old height.
    if (watched == _content && event->type() == QEvent::LayoutRequest && !isFinishing()) {
        panel()->layout()->invalidate();
        layoutPanel(progress());
    }
    // The height check guards the division in the drag below.
    if (watched == panel() && _height && !isFinishing() && height() > 0) {
        // Only the three mouse events below are QMouseEvents.
        const auto mouse = [event] { return static_cast<QMouseEvent *>(event); };
        switch (event->type()) {
        case QEvent::MouseButtonPress:
            if (mouse()->button() == Qt::LeftButton && mouse()->position().y() < kHandleArea) {
                _dragging = true;
                return true;
            }
            break;
        case QEvent::MouseMove:
            if (_dragging) {
                // The sheet's top edge follows the pointer, within the allowed shares.
                const qreal y = mapFromGlobal(mouse()->globalPosition()).y();
                // In an overlay 800 high, a pointer at y 200 gives (800 - 200) / 800 = 0.75, which
                // is then held between the two limits; the minimum must not exceed the maximum.
                _fraction = std::clamp((height() - y) / height(), _height->minimum, _height->maximum);
                layoutPanel(progress());
                return true;
            }
            break;
        case QEvent::MouseButtonRelease:
            if (_dragging) {
                _dragging = false;
                return true;
            }
            break;
        default:
            break;
        }
    }
    return Overlay::eventFilter(watched, event);
}

QCoro::Task<QVariant> BottomSheet::show(QWidget *anchor, QWidget *content, std::optional<SheetHeight> height) {
    auto *sheet = new BottomSheet(anchor, content, height);
    co_return co_await sheet->open();
}

// Walks up from the view, itself included, so content can reach the sheet it sits in; null when
// there is none.
BottomSheet *BottomSheet::of(const QWidget *view) {
    for (const QWidget *w = view; w; w = w->parentWidget()) {
        if (auto *sheet = qobject_cast<BottomSheet *>(const_cast<QWidget *>(w))) {
            return sheet;
        }
    }
    return nullptr;
}

void BottomSheet::layoutPanel(qreal v) {
    const int width = std::min(this->width(), kMaxWidth);
    const int height = _fraction ? int(std::round(this->height() * *_fraction))
                                 : std::min(panelHeightFor(width), int(this->height() * 0.9));
    const int x = (this->width() - width) / 2;
    const int y = this->height() - int(std::round(height * v));
    panel()->setGeometry(x, y, width, height);
}

CentredDialog::CentredDialog(QWidget *anchor, int minWidth, int maxWidth)
    : Overlay(anchor, motion::kDialogEnterMs, motion::kDialogExitMs), _minWidth(minWidth),
      _maxWidth(maxWidth) {
    auto *panel = new OverlayPanel(ColorRole::surfaceContainerHigh, 28, false, this);
    setPanel(panel);
    _effect = new ScaleEffect(panel);
}

QRect CentredDialog::panelGeometry() const {
    // Aims for 24 on each side, but the minimum wins: a host 400 wide gives a dialog 352 wide, one
    // 300 wide gives 280 with 10 left on each side.
    const int width = std::clamp(this->width() - 48, _minWidth, _maxWidth);
    const int height = std::min(panelHeightFor(width), this->height() - 48);
    return QRect((this->width() - width) / 2, (this->height() - height) / 2, width, height);
}

// The panel sits at its final place from the start; only opacity and scale move, the scale from
// 0.92 through 0.96 halfway to 1.
void CentredDialog::layoutPanel(qreal v) {
    panel()->setGeometry(panelGeometry());
    _effect->setOpacity(std::clamp(v, 0.0, 1.0));
    _effect->setScale(0.92 + 0.08 * v);
}

Dialog::Dialog(QWidget *anchor, const QString &title, const QString &message, QWidget *content,
               const QList<DialogAction> &actions, bool dismissible)
    : CentredDialog(anchor, 280, 560), _dismissible(dismissible) {
    setAccessibleName(title);
    QWidget *panel = this->panel();
    auto *layout = new QVBoxLayout(panel);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(16);
    if (!title.isEmpty()) {
        auto *titleLabel = new TextLabel(TextRole::headlineSmall, ColorRole::onSurface, panel);
        titleLabel->setWordWrap(true);
        titleLabel->setText(title);
        layout->addWidget(titleLabel);
    }
    if (!message.isEmpty()) {
        auto *messageLabel = new TextLabel(TextRole::bodyMedium, ColorRole::onSurfaceVariant, panel);
        messageLabel->setWordWrap(true);
        messageLabel->setText(message);
        layout->addWidget(messageLabel);
    }
    if (content) {
        content->setParent(panel);
        layout->addWidget(content);
        content->show();
    }
    if (actions.isEmpty()) {
        return;
    }
    auto *row = new QHBoxLayout();
    row->setSpacing(8);
    row->addStretch(1);
    for (int i = 0; i < actions.size(); ++i) {
        auto *button = new KitButton(actions[i].filled ? KitButton::Kind::filled : KitButton::Kind::text,
                                     actions[i].label, panel);
        if (actions[i].destructive) {
            button->setLabelColor(AppScope::themeOf(anchor).scheme.error);
        }
        // The result is the button's position in the actions list, so the second of two buttons
        // answers 1.
        connect(button, &KitButton::clicked, this, [this, i] { finish(i); });
        row->addWidget(button);
    }
    layout->addSpacing(8);
    layout->addLayout(row);
}

QCoro::Task<int> Dialog::show(QWidget *anchor, const QString &title, const QString &message,
                              const QList<DialogAction> &actions) {
    auto *dialog = new Dialog(anchor, title, message, nullptr, actions, true);
    const QVariant answer = co_await dialog->open();
    // An invalid answer means the dialog went without a choice; it becomes -1, as 0 is the first
    // action.
    co_return answer.isValid() ? answer.toInt() : -1;
}

QCoro::Task<QVariant> Dialog::showContent(QWidget *anchor, const QString &title, QWidget *content,
                                          const QList<DialogAction> &actions) {
    auto *dialog = new Dialog(anchor, title, QString(), content, actions, true);
    co_return co_await dialog->open();
}

// Neither a press outside nor Escape closes this dialog; it stays until finish() is called or its
// host is deleted.
Dialog *Dialog::showBlocking(QWidget *anchor, QWidget *content) {
    auto *dialog = new Dialog(anchor, QString(), QString(), content, {}, false);
    // The task runs up to its wait as soon as open() is called, so the dialog is already showing
    // when the pointer is returned; the result is dropped.
    detach(dialog->open().then([](const QVariant &) {}));
    return dialog;
}

Dialog *Dialog::of(const QWidget *view) {
    for (const QWidget *w = view; w; w = w->parentWidget()) {
        if (auto *dialog = qobject_cast<Dialog *>(const_cast<QWidget *>(w))) {
            return dialog;
        }
    }
    return nullptr;
}

void Dialog::mousePressEvent(QMouseEvent *event) {
    if (_dismissible) {
        Overlay::mousePressEvent(event);
        return;
    }
    // Still accepted, so the press does not travel on to the view below.
    event->accept();
}

void Dialog::keyPressEvent(QKeyEvent *event) {
    // Escape is swallowed here; left unaccepted, it would be offered to the parent widgets.
    if (!_dismissible && event->key() == Qt::Key_Escape) {
        event->accept();
        return;
    }
    Overlay::keyPressEvent(event);
}

} // namespace pagora
