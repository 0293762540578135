/*
 * Draws one row of the settings list and wraps that row as a button for dialogs. Each setter
 * stores a value and asks for a repaint, and for a new layout too where the value can change the
 * row's size. Measuring and painting must agree: heightForWidth and paintEvent both take the space
 * that _trailingWidth reserves at the right end and wrap the title and second line in what is
 * left. SettingsOption puts such a row over its own tinted background and passes size questions on
 * to it.
 */
#include "screens/settings/settings_tile.h"

#include "theme/app_scope.h"
#include "widgets/kit_paint.h"

#include <QPainter>
#include <QPainterPath>
#include <cmath>

namespace pagora {
namespace {
constexpr qreal kSide = 16;
constexpr qreal kGap = 12;
constexpr qreal kChevron = 20;
constexpr qreal kLineGap = 2;
constexpr qreal kBadgePad = 10;
constexpr int kMinHeight = 56;
constexpr int kPadding = 24;

TextStyle badgeStyle(const ThemeData &theme) {
    return theme.style(TextRole::labelMedium).withColor(theme.scheme.onSecondaryContainer);
}
} // namespace

// The height follows from the wrapped text, so the layout is told to ask heightForWidth. The tile
// lets mouse events through, so the button around it receives hover and press.
SettingsTile::SettingsTile(QWidget *parent) : QWidget(parent) {
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

// For values that can alter the height or the width of the trailing parts: the layout asks for the
// size again before the repaint.
void SettingsTile::_changed() {
    updateGeometry();
    update();
}

void SettingsTile::setTitle(const QString &title) {
    _title = title;
    _changed();
}

void SettingsTile::setSubtitle(const QString &subtitle) {
    _subtitle = subtitle;
    _changed();
}

void SettingsTile::setValue(const QString &value) {
    _value = value;
    _changed();
}

void SettingsTile::setBadge(const QString &badge) {
    _badge = badge;
    _changed();
}

void SettingsTile::setChevron(bool shown) {
    _chevron = shown;
    _changed();
}

void SettingsTile::setChosen(bool chosen) {
    _chosen = chosen;
    _changed();
}

// Only the colour changes here, so the layout is left alone.
void SettingsTile::setDangerous(bool dangerous) {
    _dangerous = dangerous;
    update();
}

// Must add up the same widths and gaps that paintEvent steps through from the right, or the text
// would run under the trailing parts. With a value 40 wide, a badge text 30 wide and a chevron, it
// is 52 + 62 + 24 = 138. The check mark takes the chevron's place, so the two together still count
// once.
qreal SettingsTile::_trailingWidth() const {
    const ThemeData &theme = AppScope::themeOf(this);
    qreal width = 0;
    if (!_value.isEmpty()) {
        width += textWidth(theme.style(TextRole::bodyMedium), _value) + kGap;
    }
    if (!_badge.isEmpty()) {
        width += textWidth(badgeStyle(theme), _badge) + 2 * kBadgePad + kGap;
    }
    if (_chevron || _chosen) {
        width += kChevron + 4;
    }
    return width;
}

int SettingsTile::heightForWidth(int width) const {
    const ThemeData &theme = AppScope::themeOf(this);
    // At width 320 with 138 trailing, the text wraps at 320 - 32 - 138 = 150. The floor of 60
    // keeps a wrapping width even when the trailing parts fill the row.
    const qreal lineWidth = std::max<qreal>(60, width - 2 * kSide - _trailingWidth());
    qreal height = paragraphHeight(theme.style(TextRole::bodyLarge), _title, lineWidth);
    if (!_subtitle.isEmpty()) {
        height += kLineGap + paragraphHeight(theme.style(TextRole::bodySmall), _subtitle, lineWidth);
    }
    // Rounded up so that a fraction of a pixel does not cut the last line. A text height of 24
    // gives 48, which the minimum raises to 56.
    return std::max(kMinHeight, int(std::ceil(height)) + kPadding);
}

QSize SettingsTile::sizeHint() const {
    return QSize(320, heightForWidth(320));
}

void SettingsTile::paintEvent(QPaintEvent *) {
    const ThemeData &theme = AppScope::themeOf(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal trailing = _trailingWidth();
    const qreal lineWidth = std::max<qreal>(60, width() - 2 * kSide - trailing);
    TextStyle titleStyle =
        theme.style(TextRole::bodyLarge).withColor(_dangerous ? theme.scheme.error : theme.scheme.onSurface);
    if (_chosen) {
        titleStyle.weight = 700;
    }
    const TextStyle subtitleStyle = theme.style(TextRole::bodySmall).withColor(theme.scheme.onSurfaceVariant);
    const qreal titleHeight = paragraphHeight(titleStyle, _title, lineWidth);
    // The gap is counted in here, so the two heights together are the whole text block. In a row
    // 72 high, a title of 24 and a second line of 16 give 18 here and a top of (72 - 24 - 18) / 2
    // = 15.
    const qreal subtitleHeight =
        _subtitle.isEmpty() ? 0 : kLineGap + paragraphHeight(subtitleStyle, _subtitle, lineWidth);
    qreal top = (height() - titleHeight - subtitleHeight) / 2;
    drawParagraph(painter, QRectF(kSide, top, lineWidth, titleHeight), titleStyle, _title);
    if (!_subtitle.isEmpty()) {
        top += titleHeight + kLineGap;
        drawParagraph(painter, QRectF(kSide, top, lineWidth, subtitleHeight), subtitleStyle, _subtitle);
    }

    // The right edge still free; each part drawn moves it left. In the 320 wide example it goes
    // from 304 to 280 after the chevron and to 218 after the badge, where the value ends.
    qreal right = width() - kSide;
    const qreal middle = height() / 2.0;
    if (_chevron || _chosen) {
        paintIcon(painter, QRectF(right - kChevron, middle - kChevron / 2, kChevron, kChevron),
                  _chosen ? QStringLiteral("check") : QStringLiteral("chevron_right"),
                  _chosen ? theme.scheme.primary : theme.scheme.onSurfaceVariant);
        right -= kChevron + 4;
    }
    if (!_badge.isEmpty()) {
        const TextStyle style = badgeStyle(theme);
        const qreal w = textWidth(style, _badge) + 2 * kBadgePad;
        const qreal h = style.lineBox() + 8;
        const QRectF pill(right - w, middle - h / 2, w, h);
        QPainterPath path;
        path.addRoundedRect(pill, h / 2, h / 2);
        painter.fillPath(path, theme.scheme.secondaryContainer);
        drawTextLine(painter, pill, style, _badge, Qt::AlignCenter);
        right -= w + kGap;
    }
    if (!_value.isEmpty()) {
        const TextStyle style = theme.style(TextRole::bodyMedium).withColor(theme.scheme.onSurfaceVariant);
        const qreal w = textWidth(style, _value);
        drawTextLine(painter, QRectF(right - w, 0, w, height()), style, _value,
                     Qt::AlignRight | Qt::AlignVCenter);
    }
}

SettingsOption::SettingsOption(QWidget *parent) : KitAbstractButton(parent), _tile(new SettingsTile(this)) {
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

QSize SettingsOption::sizeHint() const {
    return _tile->sizeHint();
}

int SettingsOption::heightForWidth(int width) const {
    return _tile->heightForWidth(width);
}

void SettingsOption::resizeEvent(QResizeEvent *event) {
    _tile->setGeometry(rect());
    KitAbstractButton::resizeEvent(event);
}

// A parent paints before its children, so the tint lies under the tile's text. Pressed wins over
// hovered, and with neither no background is drawn.
void SettingsOption::paintEvent(QPaintEvent *) {
    const ThemeData &theme = AppScope::themeOf(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 12, 12);
    const qreal layer = isDown() ? 0.12 : isHovered() ? 0.08 : 0.0;
    if (layer > 0) {
        painter.fillPath(shape, withOpacity(theme.scheme.onSurface, layer));
    }
    if (showsFocusRing(this)) {
        paintFocusRing(painter, shape, theme);
    }
}

} // namespace pagora
