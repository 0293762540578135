#include "widgets/list_entry.h"

#include "theme/app_scope.h"
#include "widgets/kit_paint.h"

#include <QPainter>
#include <QPainterPath>

namespace pagora {
namespace {
constexpr qreal kSide = 24;
constexpr qreal kIcon = 24;
constexpr qreal kIconGap = 20;
constexpr qreal kLineGap = 4;
constexpr int kMinHeight = 52;
} // namespace

ListEntry::ListEntry(const QString &icon, const QString &title, const QString &subtitle, QWidget *parent)
    : KitAbstractButton(parent), _icon(icon), _subtitle(subtitle) {
    setText(title);
    setAccessibleName(subtitle.isEmpty() ? title : title + QStringLiteral(", ") + subtitle);
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void ListEntry::setSelected(bool selected) {
    _selected = selected;
    update();
}

void ListEntry::setForeground(const QColor &color) {
    _foreground = color;
    update();
}

void ListEntry::setTrailingIcon(const QString &icon) {
    _trailingIcon = icon;
    updateGeometry();
    update();
}

qreal ListEntry::_textLeft() const {
    return _icon.isEmpty() ? kSide : kSide + kIcon + kIconGap;
}

qreal ListEntry::_textRight() const {
    return _trailingIcon.isEmpty() ? kSide : kSide + kIcon + 12;
}

int ListEntry::heightForWidth(int width) const {
    const ThemeData &theme = AppScope::themeOf(this);
    const qreal textWidth = std::max<qreal>(40, width - _textLeft() - _textRight());
    qreal height = paragraphHeight(theme.style(TextRole::bodyLarge), text(), textWidth);
    if (!_subtitle.isEmpty()) {
        height += kLineGap + paragraphHeight(theme.style(TextRole::bodyMedium), _subtitle, textWidth);
    }
    return std::max(kMinHeight, int(std::ceil(height)) + 24);
}

QSize ListEntry::sizeHint() const {
    return QSize(320, heightForWidth(320));
}

void ListEntry::paintEvent(QPaintEvent *) {
    const ThemeData &theme = AppScope::themeOf(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor fg = _foreground.value_or(_selected ? theme.scheme.primary : theme.scheme.onSurface);
    const qreal layer = isDown() ? 0.12 : (underMouse() || hasFocus()) ? 0.08 : _selected ? 0.10 : 0.0;
    if (layer > 0) {
        painter.fillRect(rect(), withOpacity(_selected ? theme.scheme.primary : fg, layer));
    }
    if (showsFocusRing(this)) {
        QPainterPath shape;
        shape.addRect(QRectF(rect()).adjusted(1, 1, -1, -1));
        paintFocusRing(painter, shape, theme);
    }
    const qreal left = _textLeft();
    const qreal textWidth = width() - left - _textRight();
    const TextStyle titleStyle = theme.style(TextRole::bodyLarge).withColor(fg);
    const qreal titleHeight = paragraphHeight(titleStyle, text(), textWidth);
    qreal subtitleHeight = 0;
    TextStyle subtitleStyle = theme.style(TextRole::bodyMedium);
    subtitleStyle.color = _foreground ? withOpacity(*_foreground, 0.7) : theme.scheme.onSurfaceVariant;
    if (!_subtitle.isEmpty()) {
        subtitleHeight = kLineGap + paragraphHeight(subtitleStyle, _subtitle, textWidth);
    }
    const qreal top = (height() - titleHeight - subtitleHeight) / 2;
    if (!_icon.isEmpty()) {
        paintIcon(painter, QRectF(kSide, (height() - kIcon) / 2.0, kIcon, kIcon), _icon,
                  _foreground.value_or(_selected ? theme.scheme.primary : theme.scheme.onSurfaceVariant));
    }
    if (!_trailingIcon.isEmpty()) {
        paintIcon(painter, QRectF(width() - kSide - kIcon, (height() - kIcon) / 2.0, kIcon, kIcon), _trailingIcon,
                  _foreground.value_or(_selected ? theme.scheme.primary : theme.scheme.onSurfaceVariant));
    }
    drawParagraph(painter, QRectF(left, top, textWidth, titleHeight), titleStyle, text());
    if (!_subtitle.isEmpty()) {
        drawParagraph(painter,
                      QRectF(left, top + titleHeight + kLineGap, textWidth, subtitleHeight - kLineGap),
                      subtitleStyle, _subtitle);
    }
}

} // namespace pagora
