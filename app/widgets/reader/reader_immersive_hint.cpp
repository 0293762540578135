/*
 * Shows a line of text in a rounded pill whose opacity is driven by one animation. The constructor
 * starts that animation, each tick recomputes the opacity and asks for a repaint, and painting
 * applies it to the whole pill. The end of the animation is passed on as the dismissed signal; the
 * widget does not hide or delete itself, so its owner acts on that signal.
 */
#include "widgets/reader/reader_immersive_hint.h"

#include "theme/app_scope.h"

#include <QPainter>
#include <QVariantAnimation>
#include <algorithm>

namespace pagora {

ReaderImmersiveHint::ReaderImmersiveHint(const QString &text, QWidget *parent)
    : QWidget(parent), _text(text), _timeline(new QVariantAnimation(this)) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_TranslucentBackground);
    setFocusPolicy(Qt::NoFocus);
    // One timeline from creation to dismissal: fade in, stay, fade out.
    _timeline->setStartValue(0);
    _timeline->setEndValue(kVisibleUntilMs + kFadeMs);
    _timeline->setDuration(kVisibleUntilMs + kFadeMs);
    // The opacity is the smaller of the two ramps. At 110 ms the fade in is at 0.5 and the fade
    // out at 0, giving 0.5; at 4110 ms they are 1 and 0.5, giving 0.5 again.
    connect(_timeline, &QVariantAnimation::valueChanged, this, [this] {
        const int t = _timeline->currentTime();
        const qreal in = std::clamp(qreal(t) / kFadeMs, 0.0, 1.0);
        const qreal out = std::clamp(qreal(t - kVisibleUntilMs) / kFadeMs, 0.0, 1.0);
        _opacity = std::min(in, 1 - out);
        update();
    });
    connect(_timeline, &QVariantAnimation::finished, this, &ReaderImmersiveHint::dismissed);
    _timeline->start();
}

// The timeline is left running, so a new text gets only the time that remains.
void ReaderImmersiveHint::setText(const QString &text) {
    _text = text;
    updateGeometry();
    update();
}

QSize ReaderImmersiveHint::sizeHint() const {
    const ThemeData &theme = AppScope::themeOf(this);
    const QFontMetrics metrics(theme.style(TextRole::bodySmall).font());
    return QSize(metrics.horizontalAdvance(_text) + 32, metrics.height() + 16);
}

void ReaderImmersiveHint::paintEvent(QPaintEvent *) {
    if (_opacity <= 0) {
        return;
    }
    const ThemeData &theme = AppScope::themeOf(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(_opacity);
    painter.setPen(Qt::NoPen);
    painter.setBrush(withOpacity(theme.scheme.surface, 0.85));
    // A hairline keeps the pill apart from a page of the same colour.
    painter.setPen(QPen(withOpacity(theme.scheme.onSurface, 0.12), 1));
    // Inset by half the pen's width so that the hairline stays inside the widget.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 20, 20);
    painter.setFont(theme.style(TextRole::bodySmall).font());
    painter.setPen(withOpacity(theme.scheme.onSurface, 0.8));
    painter.drawText(rect(), Qt::AlignCenter, _text);
}

} // namespace pagora
