/*
 * Measures and paints a selectable label with an optional icon and count badge. The setters store
 * the look, icon and count, then request both a new layout and a repaint, since each can change
 * the width. sizeHint and paintEvent add up the same paddings and gaps, so a change to one must be
 * made in the other.
 */
#include "widgets/chip.h"

#include "theme/app_scope.h"
#include "widgets/kit_paint.h"

#include <QPainter>
#include <QPainterPath>
#include <cmath>

namespace pagora {
namespace {

constexpr int kHeight = 32;
constexpr int kPadding = 12;
constexpr int kIconSize = 18;
constexpr int kBadgeHeight = 18;

// Shared by measuring and painting, for the label and the badge alike, so that the two agree.
TextStyle labelStyle(const ThemeData &theme, int size, bool bold) {
    TextStyle style = theme.style(TextRole::labelLarge);
    style.size = size;
    style.weight = bold ? 700 : 500;
    style.letterSpacing.reset();
    return style;
}

} // namespace

Chip::Chip(const QString &label, QWidget *parent) : KitAbstractButton(parent) {
    setText(label);
    // Needed for setChecked to take effect; the empty nextCheckState keeps clicks from toggling.
    setCheckable(true);
    // Reached with the Tab key; a mouse click leaves the focus where it was.
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void Chip::setLook(Look look, const QColor &tint) {
    _look = look;
    _tint = tint;
    // The look decides the label's size, 13 or 14, and so the chip's width.
    updateGeometry();
    update();
}

void Chip::setIconName(const QString &icon) {
    _icon = icon;
    updateGeometry();
    update();
}

void Chip::setBadge(std::optional<int> count) {
    // Zero and negative counts become no badge here, so the other methods need only test whether a
    // value is present.
    _badge = count && *count > 0 ? count : std::nullopt;
    updateGeometry();
    update();
}

int Chip::labelSize() const {
    return _look == Look::tinted ? 13 : 14;
}

QString Chip::badgeText() const {
    return _badge ? QString::number(*_badge) : QString();
}

QSize Chip::sizeHint() const {
    const ThemeData &theme = AppScope::themeOf(this);
    // Measured bold so that selecting never changes the size.
    const TextStyle style = labelStyle(theme, labelSize(), true);
    // A 40-wide label with an icon and the smallest badge gives 24 + 40 + 24 + 24 = 112.
    qreal width = kPadding * 2 + textWidth(style, text());
    if (!_icon.isEmpty()) {
        width += kIconSize + 6;
    }
    if (_badge) {
        // Never narrower than it is high: text 7 wide gives a circle of 18, text 14 wide a pill of
        // 24.
        width += 6 + std::max<qreal>(kBadgeHeight, textWidth(labelStyle(theme, 11, true), badgeText()) + 10);
    }
    return QSize(int(std::ceil(width)), kHeight);
}

void Chip::paintEvent(QPaintEvent *) {
    const ThemeData &theme = AppScope::themeOf(this);
    const ColorScheme &c = theme.scheme;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const bool selected = isChecked();
    // Half a unit of inset keeps a 1-wide outline inside the widget instead of cutting it at the
    // edge.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QColor fill, border, fg;
    qreal radius = 8;
    if (_look == Look::tinted) {
        radius = 16;
        fill = withOpacity(_tint, selected ? 0.8 : 0.3);
        border = selected ? QColor(0, 0, 0, 222) : QColor(Qt::transparent);
        fg = selected ? QColor(0, 0, 0, 222) : (theme.dark ? QColor(0xE0E0E0) : QColor(0x424242));
    } else {
        // Without a valid tint, a selected filter chip falls back to the primary colour at 12 %.
        fill = !selected        ? QColor(Qt::transparent)
               : _tint.isValid() ? withOpacity(_tint, 0.3)
                                 : withOpacity(c.primary, 0.12);
        border = selected ? c.primary : c.outlineVariant;
        fg = selected ? c.primary : c.onSurfaceVariant;
    }
    // An unselected tinted chip has a transparent border and so gets no pen at all.
    painter.setPen(border.alpha() > 0 ? QPen(border, selected ? 1.5 : 1.0) : Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(box, radius, radius);
    // Pressed wins over hovered; the layer goes over the fill and border but under the icon and
    // text.
    const qreal layer = isDown() ? 0.12 : underMouse() ? 0.06 : 0.0;
    if (layer > 0) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(withOpacity(c.onSurface, layer));
        painter.drawRoundedRect(box, radius, radius);
    }
    if (showsFocusRing(this)) {
        QPainterPath ring;
        ring.addRoundedRect(box.adjusted(1, 1, -1, -1), radius - 1, radius - 1);
        paintFocusRing(painter, ring, theme);
    }
    qreal x = kPadding;
    if (!_icon.isEmpty()) {
        paintIcon(painter, QRectF(x, (height() - kIconSize) / 2.0, kIconSize, kIconSize), _icon, fg);
        x += kIconSize + 6;
    }
    const TextStyle style = labelStyle(theme, labelSize(), selected).withColor(fg);
    // Uses the bold width even when the label is drawn lighter, so the badge does not move when
    // the selection changes.
    const qreal labelWidth = textWidth(labelStyle(theme, labelSize(), true), text());
    drawTextLine(painter, QRectF(x, 0, labelWidth + 1, height()), style, text());
    x += labelWidth;
    if (_badge) {
        const TextStyle badgeStyle =
            labelStyle(theme, 11, true).withColor(selected ? c.onPrimary : c.onSurfaceVariant);
        const qreal w = std::max<qreal>(kBadgeHeight, textWidth(badgeStyle, badgeText()) + 10);
        // With the 112-wide example the icon starts at 12, the label at 36 and the badge at 82,
        // ending at 100 with 12 of padding left.
        const QRectF badge(x + 6, (height() - kBadgeHeight) / 2.0, w, kBadgeHeight);
        painter.setPen(Qt::NoPen);
        painter.setBrush(selected ? c.primary : c.surfaceContainerHighest);
        painter.drawRoundedRect(badge, kBadgeHeight / 2.0, kBadgeHeight / 2.0);
        drawTextLine(painter, badge, badgeStyle, badgeText(), Qt::AlignCenter);
    }
}

} // namespace pagora
