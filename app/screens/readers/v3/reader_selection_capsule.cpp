/*
 * Shows a row of actions while the controller has an active selection, fading and sliding it in
 * and out. _sync follows the controller's signal, sets _visible and starts the animation; each
 * step of it goes through _place, which alone sets the body's position and opacity. The widget is
 * a strip, with the visible body centred at its bottom edge. Clicking an action copies the
 * selected text first, then clears the selection, which is also what sends the capsule away, and
 * only then announces the action. The labels are put off until the first showing.
 */
#include "screens/readers/v3/reader_selection_capsule.h"

#include "core/task.h"
#include "epub_v3/selection/selection_host_controller.h"
#include "l10n/app_localizations.h"
#include "l10n/app_texts.h"
#include "screens/readers/v3/reader_chrome.h"
#include "theme/app_scope.h"
#include "theme/motion.h"
#include "widgets/haptics.h"
#include "widgets/kit_abstract_button.h"
#include "widgets/kit_paint.h"
#include "widgets/snack_bar.h"

#include <QApplication>
#include <QClipboard>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>
#include <cmath>

namespace pagora {

namespace {

// One action: an icon of 22 above its label (11), both in the action's colour, with a round tint
// (radius 32) under the pointer and while pressed.
class CapsuleActionButton : public KitAbstractButton {
public:
    CapsuleActionButton(const QString &icon, bool accent, QWidget *parent)
        : KitAbstractButton(parent), _icon(icon), _accent(accent) {}

    // At least 56 wide, so short labels give equal buttons: a label of 52.4 gives 53 + 16 = 69,
    // while one of 20 stays at 56.
    QSize sizeHint() const override {
        const QFontMetricsF metrics(_labelStyle().font());
        return QSize(std::max(56, int(std::ceil(metrics.horizontalAdvance(text()))) + 16), 56);
    }

protected:
    void paintEvent(QPaintEvent *) override {
        const ThemeData &theme = AppScope::themeOf(this);
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QColor color = _color(theme);
        if (isDown() || isHovered()) {
            const QPointF centre = QRectF(rect()).center();
            // The tint's circle must fit inside the button, so at the hinted height of 56 its
            // radius is 28, and 32 is reached only from 64 by 64 up.
            const double radius = std::min(32.0, std::min(width(), height()) / 2.0);
            painter.setPen(Qt::NoPen);
            painter.setBrush(withOpacity(color, isDown() ? 0.16 : 0.08));
            painter.drawEllipse(centre, radius, radius);
        }
        // The icon takes 7 to 29 and the label 32 to 50 of the height of 56.
        paintIcon(painter, QRectF((width() - 22) / 2.0, 7, 22, 22), _icon, color);
        drawTextLine(painter, QRectF(2, 32, width() - 4, 18), _labelStyle().withColor(color), text(), Qt::AlignCenter);
        if (showsFocusRing(this)) {
            QPainterPath shape;
            shape.addRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 12, 12);
            paintFocusRing(painter, shape, theme);
        }
    }

private:
    // Only the size differs from the theme's small label. sizeHint and paintEvent both use this
    // style, so the measured width fits the drawn text.
    TextStyle _labelStyle() const {
        TextStyle style = AppScope::themeOf(this).style(TextRole::labelSmall);
        style.size = 11;
        return style;
    }
    // The accent has a fixed colour for dark and for light themes; other actions follow the
    // theme's text colour.
    QColor _color(const ThemeData &theme) const {
        if (_accent) {
            return QColor::fromRgba(theme.dark ? 0xFFD4AF7A : 0xFFA77B3D);
        }
        return withOpacity(theme.scheme.onSurface, 0.92);
    }

    QString _icon;
    bool _accent;
};

} // namespace

// Without withAsk no ask button is made, so each use of _ask has to allow for null. The controller
// may be null as well: the capsule then never shows itself.
ReaderSelectionCapsule::ReaderSelectionCapsule(epub::SelectionHostController *controller, bool withAsk, QWidget *parent)
    : QWidget(parent), _controller(controller), _animation(new QVariantAnimation(this)) {
    setObjectName(QStringLiteral("readerSelectionCapsule"));
    // Only the body takes input: the rest of the strip lets the page be read and pressed.
    setAttribute(Qt::WA_TransparentForMouseEvents, false);
    _body = new ReaderFloatingCapsule(QMargins(8, 2, 8, 2), this);
    _body->setObjectName(QStringLiteral("reader-selection-capsule-body"));
    // The effect belongs to the body, and _place finds it there again to fade the body with all
    // its buttons.
    auto *opacity = new QGraphicsOpacityEffect(_body);
    _body->setGraphicsEffect(opacity);
    const auto action = [this](const QString &icon, bool accent = false) {
        auto *button = new CapsuleActionButton(icon, accent, _body);
        _body->row()->addWidget(button);
        return button;
    };
    _highlight = action(QStringLiteral("format_underlined"));
    _note = action(QStringLiteral("edit_note"));
    if (withAsk) {
        _ask = action(QStringLiteral("auto_awesome"), true);
    }
    _copy = action(QStringLiteral("content_copy"));
    _body->row()->addSpacing(4);
    _close = action(QStringLiteral("close"));
    connect(_highlight, &QAbstractButton::clicked, this, [this] { _runAction(&ReaderSelectionCapsule::highlightRequested); });
    connect(_note, &QAbstractButton::clicked, this, [this] { _runAction(&ReaderSelectionCapsule::noteRequested); });
    if (_ask) {
        connect(_ask, &QAbstractButton::clicked, this, [this] { _runAction(&ReaderSelectionCapsule::askRequested); });
    }
    connect(_copy, &QAbstractButton::clicked, this, &ReaderSelectionCapsule::_runCopy);
    connect(_close, &QAbstractButton::clicked, this, [this] {
        if (_controller) {
            _controller->clearSelectionIfActive();
        }
    });
    _animation->setDuration(kAnimationMs);
    _animation->setEasingCurve(motion::standardDecelerate());
    connect(_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) { _place(v.toDouble()); });
    // Stopping an animation early does not emit finished, so a fade-out that is turned back cannot
    // hide the capsule. At a real end it is hidden only if the selection is still gone.
    connect(_animation, &QVariantAnimation::finished, this, [this] {
        _place(_animation->endValue().toDouble());
        if (!_visible) {
            hide();
        }
    });
    if (_controller) {
        connect(_controller, &epub::SelectionHostController::hasActiveSelectionChanged, this,
                &ReaderSelectionCapsule::_sync);
    }
    // The labels come with the first showing: measuring them loads fallback fonts for their emoji and
    // Chinese, which opening the book need not wait for. Unlabelled, the body is as high as labelled.
    _body->adjustSize();
    _place(0);
    hide();
    // Catches a selection made before this capsule existed, for which no change signal would come.
    // It must follow hide(), which would otherwise undo the showing.
    _sync(_controller && _controller->hasActiveSelection());
}

// Does nothing before the first showing; _sync sets _labelled and then calls this, so the language
// in force at that moment is used.
void ReaderSelectionCapsule::retranslate() {
    if (!_labelled) {
        return;
    }
    const AppLocalizations &l = AppLocalizations::of(this);
    const auto label = [](KitAbstractButton *button, const QString &text) {
        // The ask button may not exist.
        if (button) {
            button->setText(text);
            button->setAccessibleName(text);
            button->updateGeometry();
        }
    };
    label(_highlight, l.text(QStringLiteral("✏️ 标记"), QStringLiteral("✏️ Highlight")));
    label(_note, l.text(QStringLiteral("📝 笔记"), QStringLiteral("📝 Note")));
    label(_ask, l.text(QStringLiteral("🤖 问小渡"), QStringLiteral("🤖 Ask Mippo")));
    label(_copy, l.text(QStringLiteral("📋 复制"), QStringLiteral("📋 Copy")));
    label(_close, l.text(texts::readerCapsuleClose));
    // New texts change the body's width, so it is measured and centred again at the progress it
    // had. In the call from the first _sync, no value has been animated yet and _visible is still
    // false, so it is placed at 0.
    _body->adjustSize();
    _place(_animation->currentValue().isValid() ? _animation->currentValue().toDouble() : (_visible ? 1.0 : 0.0));
}

QSize ReaderSelectionCapsule::sizeHint() const {
    return QSize(_body->sizeHint().width(), _body->sizeHint().height());
}

void ReaderSelectionCapsule::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    // The body is placed by hand and not by a layout, so each resize must do it, keeping the point
    // a running animation has reached.
    _place(_visible ? (_animation->state() == QAbstractAnimation::Running ? _animation->currentValue().toDouble() : 1.0)
                    : 0.0);
}

void ReaderSelectionCapsule::_sync(bool active) {
    if (active && !_labelled) {
        _labelled = true;
        retranslate();
    }
    // A repeated signal with the same state must not restart the animation.
    if (active == _visible) {
        return;
    }
    _visible = active;
    // Has to be read before stop(), after which the state is no longer Running. If the selection
    // returns when a fade-out has reached 0.4, the capsule goes from 0.4 to 1 without a jump.
    const double from = _animation->state() == QAbstractAnimation::Running ? _animation->currentValue().toDouble()
                                                                            : (active ? 0.0 : 1.0);
    _animation->stop();
    // Shown before the fade-in starts; on the way out it stays shown until finished hides it.
    if (active) {
        show();
        raise();
    }
    _animation->setStartValue(from);
    _animation->setEndValue(active ? 1.0 : 0.0);
    _animation->start();
}

// Puts the body at a progress from 0, transparent and lowered by 15 % of its height, to 1, opaque
// and at rest on the strip's bottom edge. In a strip 80 high a body of 60 has its top at 80 - 60 +
// 9 = 29 at 0 and at 20 at 1.
void ReaderSelectionCapsule::_place(double progress) {
    const QSize size = _body->sizeHint();
    // A body wider than the strip starts at 0 and is narrowed to the strip's width below.
    const int x = std::max(0, (width() - size.width()) / 2);
    const double slide = (1.0 - progress) * 0.15 * size.height();
    _body->setGeometry(x, int(std::lround(height() - size.height() + slide)), std::min(size.width(), width()),
                       size.height());
    if (auto *effect = static_cast<QGraphicsOpacityEffect *>(_body->graphicsEffect())) {
        effect->setOpacity(std::clamp(progress, 0.0, 1.0));
    }
}

// The shared path of highlight, note and ask; the signal to emit is passed as a member pointer.
// With no text, the click only clears the selection and nothing is emitted.
void ReaderSelectionCapsule::_runAction(void (ReaderSelectionCapsule::*signal)(const QString &)) {
    // A copy, so that the signal still carries the text if clearing the selection changes _text.
    const QString text = _text.value_or(QString());
    if (text.isEmpty()) {
        if (_controller) {
            _controller->clearSelectionIfActive();
        }
        return;
    }
    ReaderHaptics::instance().settle();
    if (_controller) {
        _controller->clearSelectionIfActive();
    }
    // Emitted last, so receivers run after the selection was told to clear.
    emit(this->*signal)(text);
}

void ReaderSelectionCapsule::_runCopy() {
    // Text, message and host are all taken before the selection is cleared, so nothing after that
    // depends on what clearing does to this widget's state.
    const QString text = _text.value_or(QString());
    const QString message = AppLocalizations::of(this).text(QStringLiteral("已复制"), QStringLiteral("Copied"));
    QWidget *host = parentWidget() ? parentWidget() : window();
    if (_controller) {
        _controller->clearSelectionIfActive();
    }
    // The selection is cleared even when there is nothing to copy, but then the clipboard keeps
    // its content and neither copied() nor the message follows.
    if (text.isEmpty()) {
        return;
    }
    QApplication::clipboard()->setText(text);
    emit copied();
    // The message is shown on the parent rather than on this strip, which is fading out by then.
    if (host) {
        detach(SnackBar::show(host, message).then([](bool) {}));
    }
}

} // namespace pagora
