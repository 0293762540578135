/*
 * Lays out and paints a list line: an optional icon, a wrapping title and subtitle, and at the end
 * a value, a badge and an icon. Setters for content that can alter the size ask for a new layout
 * as well as a repaint; those for mere colours only repaint. The text column is what the icon and
 * the end leave over, and both heightForWidth and paintEvent go by it. The two kinds share this
 * code but differ in metrics, tints and ring shape; a face is the setting kind without mouse or
 * focus.
 */
#include "widgets/list_entry.h"

#include "theme/app_scope.h"
#include "widgets/kit_paint.h"

#include <QPainter>
#include <QPainterPath>
#include <cmath>

namespace pagora {

// The measures of a kind: the sides, the end icon and its gap, the gap between the lines, the
// smallest height and text width, and the second line's type.
struct ListEntry::Metrics {
    qreal side;
    qreal endIcon;
    qreal endIconGap;
    qreal lineGap;
    int minHeight;
    qreal minTextWidth;
    TextRole subtitleRole;
};

namespace {
constexpr ListEntry::Kind kRow = ListEntry::Kind::row;
constexpr qreal kIcon = 24;
constexpr qreal kIconGap = 20;
constexpr qreal kValueGap = 12;
constexpr qreal kBadgePad = 10;
constexpr int kPadding = 24;

TextStyle badgeStyle(const ThemeData &theme) {
    return theme.style(TextRole::labelMedium).withColor(theme.scheme.onSecondaryContainer);
}
} // namespace

ListEntry::ListEntry(const QString &icon, const QString &title, const QString &subtitle, QWidget *parent)
    : ListEntry(Kind::row, parent) {
    _icon = icon;
    _subtitle = subtitle;
    setText(title);
    _updateAccessibleName();
}

ListEntry::ListEntry(Kind kind, QWidget *parent) : KitAbstractButton(parent), _kind(kind) {
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Makes layouts ask heightForWidth, since the text wraps and the height depends on the width
    // given.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

ListEntry *ListEntry::setting(QWidget *parent) {
    return new ListEntry(Kind::setting, parent);
}

ListEntry *ListEntry::settingFace(QWidget *parent) {
    auto *face = new ListEntry(Kind::setting, parent);
    face->_face = true;
    // Mouse events pass through to the widget beneath, and with no focus policy the face is no Tab
    // stop of its own.
    face->setAttribute(Qt::WA_TransparentForMouseEvents);
    face->setFocusPolicy(Qt::NoFocus);
    return face;
}

const ListEntry::Metrics &ListEntry::_metrics() const {
    static const Metrics row{24, kIcon, 12, 4, 52, 40, TextRole::bodyMedium};
    static const Metrics setting{16, 20, 4, 2, 56, 60, TextRole::bodySmall};
    return _kind == kRow ? row : setting;
}

void ListEntry::_changed() {
    // The layout has to ask for the height again, as new content can change the wrapping; the
    // repaint is still needed when the size stays the same.
    updateGeometry();
    update();
}

void ListEntry::_updateAccessibleName() {
    if (_face) {
        return;
    }
    setAccessibleName(_subtitle.isEmpty() ? text() : text() + QStringLiteral(", ") + _subtitle);
}

void ListEntry::setTitle(const QString &title) {
    setText(title);
    _updateAccessibleName();
    _changed();
}

void ListEntry::setSubtitle(const QString &subtitle) {
    _subtitle = subtitle;
    _updateAccessibleName();
    _changed();
}

void ListEntry::setValue(const QString &value) {
    _value = value;
    _changed();
}

void ListEntry::setBadge(const QString &badge) {
    _badge = badge;
    _changed();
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
    _changed();
}

void ListEntry::setDangerous(bool dangerous) {
    _dangerous = dangerous;
    update();
}

void ListEntry::setChosen(bool chosen) {
    _chosen = chosen;
    // The check icon takes room from the text, so unlike setSelected this needs a new layout.
    _changed();
}

QString ListEntry::_endIcon() const {
    // The check takes the place of a trailing icon, which comes back when the entry is no longer
    // chosen.
    return _chosen ? QStringLiteral("check") : _trailingIcon;
}

qreal ListEntry::_textLeft() const {
    // A row with an icon starts its text at 24 + 24 + 20 = 68, one without at 24.
    return _icon.isEmpty() ? _metrics().side : _metrics().side + kIcon + kIconGap;
}

qreal ListEntry::_textRight() const {
    const Metrics &m = _metrics();
    const ThemeData &theme = AppScope::themeOf(this);
    // A row with a 50 wide value and an end icon keeps 24 + 50 + 12 + 24 + 12 = 122 free at the
    // right. paintEvent steps over the same amounts, so a change here needs the same change there.
    qreal right = m.side;
    if (!_value.isEmpty()) {
        right += textWidth(theme.style(TextRole::bodyMedium), _value) + kValueGap;
    }
    if (!_badge.isEmpty()) {
        right += textWidth(badgeStyle(theme), _badge) + 2 * kBadgePad + kValueGap;
    }
    if (!_endIcon().isEmpty()) {
        right += m.endIcon + m.endIconGap;
    }
    return right;
}

qreal ListEntry::_textWidth(int width) const {
    // A 320 wide row with an icon and nothing at the end has 320 - 68 - 24 = 228 for text. At 100
    // only 8 would be left, so the minimum of 40 applies; the wrap width is never zero or
    // negative.
    return std::max<qreal>(_metrics().minTextWidth, width - _textLeft() - _textRight());
}

int ListEntry::heightForWidth(int width) const {
    const Metrics &m = _metrics();
    const ThemeData &theme = AppScope::themeOf(this);
    const qreal lineWidth = _textWidth(width);
    qreal height = paragraphHeight(theme.style(TextRole::bodyLarge), text(), lineWidth);
    if (!_subtitle.isEmpty()) {
        height += m.lineGap + paragraphHeight(theme.style(m.subtitleRole), _subtitle, lineWidth);
    }
    // A row with a 24 high title alone gives 24 + 24 = 48 and is raised to 52; with a 20 high
    // subtitle it is 24 + 4 + 20 + 24 = 72.
    return std::max(m.minHeight, int(std::ceil(height)) + kPadding);
}

QSize ListEntry::sizeHint() const {
    return QSize(320, heightForWidth(320));
}

void ListEntry::paintEvent(QPaintEvent *) {
    const Metrics &m = _metrics();
    const ThemeData &theme = AppScope::themeOf(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The first that applies wins: a set foreground, then selected, then dangerous, so a selected
    // dangerous entry is painted in primary.
    const QColor fg = _foreground.value_or(_selected    ? theme.scheme.primary
                                           : _dangerous ? theme.scheme.error
                                                        : theme.scheme.onSurface);
    if (_kind == kRow) {
        const qreal layer = isDown() ? 0.12 : (underMouse() || hasFocus()) ? 0.08 : _selected ? 0.10 : 0.0;
        if (layer > 0) {
            painter.fillRect(rect(), withOpacity(_selected ? theme.scheme.primary : fg, layer));
        }
    } else if (!_face) {
        // A face inside a pressable leaves the tints to it.
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 12, 12);
        const qreal layer = isDown() ? 0.12 : isHovered() ? 0.08 : 0.0;
        if (layer > 0) {
            painter.fillPath(shape, withOpacity(theme.scheme.onSurface, layer));
        }
    }
    if (showsFocusRing(this)) {
        QPainterPath shape;
        if (_kind == kRow) {
            shape.addRect(QRectF(rect()).adjusted(1, 1, -1, -1));
        } else {
            shape.addRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 12, 12);
        }
        paintFocusRing(painter, shape, theme);
    }

    const qreal left = _textLeft();
    const qreal lineWidth = _textWidth(width());
    TextStyle titleStyle = theme.style(TextRole::bodyLarge).withColor(fg);
    if (_chosen) {
        titleStyle.weight = 700;
    }
    const qreal titleHeight = paragraphHeight(titleStyle, text(), lineWidth);
    TextStyle subtitleStyle = theme.style(m.subtitleRole);
    subtitleStyle.color = _foreground ? withOpacity(*_foreground, 0.7) : theme.scheme.onSurfaceVariant;
    // Includes the gap, so that both heights together centre the block; the gap is taken off again
    // when the subtitle is drawn. In a 72 high row with 24 + 24 of text, top is 12.
    const qreal subtitleHeight =
        _subtitle.isEmpty() ? 0 : m.lineGap + paragraphHeight(subtitleStyle, _subtitle, lineWidth);
    const qreal top = (height() - titleHeight - subtitleHeight) / 2;
    const QColor iconColor =
        _foreground.value_or(_selected || _chosen ? theme.scheme.primary : theme.scheme.onSurfaceVariant);
    if (!_icon.isEmpty()) {
        paintIcon(painter, QRectF(m.side, (height() - kIcon) / 2.0, kIcon, kIcon), _icon, iconColor);
    }
    drawParagraph(painter, QRectF(left, top, lineWidth, titleHeight), titleStyle, text());
    if (!_subtitle.isEmpty()) {
        drawParagraph(painter,
                      QRectF(left, top + titleHeight + m.lineGap, lineWidth, subtitleHeight - m.lineGap),
                      subtitleStyle, _subtitle);
    }

    // The end, from the right: the icon, the badge, the value.
    qreal right = width() - m.side;
    const qreal middle = height() / 2.0;
    if (!_endIcon().isEmpty()) {
        paintIcon(painter, QRectF(right - m.endIcon, middle - m.endIcon / 2, m.endIcon, m.endIcon),
                  _endIcon(), iconColor);
        right -= m.endIcon + m.endIconGap;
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
        // In a 320 wide row with an end icon, right goes from 296 to 260; a badge with 20 wide
        // text fills 220 to 260 and leaves 208 as the value's right edge.
        right -= w + kValueGap;
    }
    if (!_value.isEmpty()) {
        const TextStyle style = theme.style(TextRole::bodyMedium).withColor(theme.scheme.onSurfaceVariant);
        const qreal w = textWidth(style, _value);
        drawTextLine(painter, QRectF(right - w, 0, w, height()), style, _value,
                     Qt::AlignRight | Qt::AlignVCenter);
    }
}

} // namespace pagora
