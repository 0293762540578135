/*
 * Paints a text in a style looked up from the theme each time it is needed, so no font or colour
 * is stored. Measuring and painting both go through style(), which keeps the size asked for in
 * step with what is drawn. Setters that can change the size also call updateGeometry().
 */
#include "widgets/text_label.h"

#include "theme/app_scope.h"
#include "widgets/kit_paint.h"

#include <QPainter>
#include <cmath>

namespace pagora {

TextLabel::TextLabel(TextRole role, ColorRole color, QWidget *parent)
    : QWidget(parent), _role(role), _color(color) {
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

TextStyle TextLabel::style() const {
    const ThemeData &theme = AppScope::themeOf(this);
    TextStyle style = theme.style(_role).withColor(theme.color(_color));
    // A value set in the tweak wins over the role's own; an unset one leaves the role's in place.
    style.size = _tweak.size.value_or(style.size);
    style.weight = _tweak.weight.value_or(style.weight);
    if (_tweak.serif) {
        style.families = AppTheme::serifFamilies();
    }
    return style;
}

void TextLabel::setStyleTweak(const TextStyleTweak &tweak) {
    _tweak = tweak;
    updateGeometry();
    update();
}

void TextLabel::setText(const QString &text) {
    if (text == _text) {
        return;
    }
    _text = text;
    updateGeometry();
    update();
}

void TextLabel::setWordWrap(bool wrap) {
    _wrap = wrap;
    // A wrapping label takes the height its width needs: its height cannot be fixed.
    QSizePolicy policy(QSizePolicy::Preferred, wrap ? QSizePolicy::Preferred : QSizePolicy::Fixed);
    // Layouts ask heightForWidth() only if the policy says so.
    policy.setHeightForWidth(wrap);
    setSizePolicy(policy);
    updateGeometry();
}

void TextLabel::setAlignment(Qt::Alignment alignment) {
    _alignment = alignment;
    update();
}

QSize TextLabel::sizeHint() const {
    const TextStyle s = style();
    return QSize(int(std::ceil(textWidth(s, _text))), int(std::ceil(s.lineBox())));
}

QSize TextLabel::minimumSizeHint() const {
    const TextStyle s = style();
    // Unwrapped, the label may shrink to 40 but a shorter text keeps its full width; wrapped, the
    // width may go to zero.
    return QSize(_wrap ? 0 : std::min(sizeHint().width(), 40), int(std::ceil(s.lineBox())));
}

int TextLabel::heightForWidth(int width) const {
    // At least one line high, so an empty label keeps its place.
    return int(std::ceil(std::max(paragraphHeight(style(), _text, width), style().lineBox())));
}

void TextLabel::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::TextAntialiasing);
    if (_wrap) {
        drawParagraph(painter, rect(), style(), _text, _alignment);
    } else {
        drawTextLine(painter, rect(), style(), _text, _alignment);
    }
}

} // namespace pagora
