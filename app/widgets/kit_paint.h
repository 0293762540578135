#pragma once

#include "theme/app_theme.h"

#include <QRectF>
#include <QString>

class QPainter;
class QPainterPath;
class QWidget;

namespace pagora {

// Paints the SVG icon ":/icons/<name>.svg" into the rectangle, tinted in one colour.
void paintIcon(QPainter &painter, const QRectF &rect, const QString &name, const QColor &color);
// Paints an SVG resource into the rectangle, tinted in one colour.
void paintSvgTinted(QPainter &painter, const QRectF &rect, const QString &resourcePath, const QColor &color);

// One line of text in a style, elided to the rectangle's width.
void drawTextLine(QPainter &painter, const QRectF &rect, const TextStyle &style, const QString &text,
                  Qt::Alignment alignment = Qt::AlignLeft | Qt::AlignVCenter);
// The width of one line of text in a style.
qreal textWidth(const TextStyle &style, const QString &text);

// Wrapped text in a style with the style's line height.
qreal paragraphHeight(const TextStyle &style, const QString &text, qreal width);
void drawParagraph(QPainter &painter, const QRectF &rect, const TextStyle &style, const QString &text,
                   Qt::Alignment alignment = Qt::AlignLeft);

// The kit's text inputs: an editor's colours and font on a transparent ground, and the outline drawn
// around it, 2 wide in the primary colour while the editor has the focus.
void applyInputPalette(QWidget *editor, const ThemeData &theme);
void paintInputOutline(QPainter &painter, const QRectF &rect, qreal radius, bool focused, const ThemeData &theme);

// Whether a control shows its focus ring: it has the focus and the focus last moved by keyboard.
bool showsFocusRing(const QWidget *control);
// The one focus ring of the kit: a 2-wide line in the primary colour along the control's shape.
void paintFocusRing(QPainter &painter, const QPainterPath &shape, const ThemeData &theme);

} // namespace pagora

namespace pagora {

// Wrapped text in a style with the style's line height, at most `maxLines` lines; the last shown
// line ends in an ellipsis when text is left over. Gives the height drawn.
qreal drawParagraphElided(QPainter &painter, const QRectF &rect, const TextStyle &style, const QString &text,
                          int maxLines, Qt::Alignment alignment = Qt::AlignLeft);

} // namespace pagora
