#pragma once

#include <QColor>
#include <QRectF>
#include <QString>

class QPainter;

// The decorations of a chapter's pages: the opening drawn in place of a chapter's first heading, and
// the small ornament closing its last page. Both are painted into the room the page layout left them.
namespace pagora {

class ReaderChapterIntro {
public:
    // "第 三 章" for 3: the Chinese numeral for 1 to 99, decimal digits from 100, nothing below 1.
    static QString formatOrdinal(int n);
    // The Chinese numeral of 0 to 99: 一, 十, 十二, 二十, 三十五.
    static QString cn(int n);
    // The title size for a reader font size: font size + 10 within [22, 32].
    static double titleSize(double fontSize);

    // Paints the ordinal, the title and the short rule centred in `room` (top aligned); a title too long
    // for the room is set smaller until it fits. Returns the height used.
    static double paint(QPainter &painter, const QRectF &room, int ordinal, const QString &title,
                        double fontSize, const QColor &textColor, bool dark);
    // The height the opening takes at the title size it would be drawn with in `room`.
    static double heightFor(const QRectF &room, const QString &title, double fontSize);
};

class ReaderChapterOrnament {
public:
    static constexpr double kWidth = 48;
    static constexpr double kSpace = 32;
    // The whole ornament's height, its space above and below included.
    static double height();
    // Paints the ornament centred at the top of `room`, tinted for the theme. Nothing when it does not
    // fit; returns whether it was drawn.
    static bool paint(QPainter &painter, const QRectF &room, bool dark);
};

} // namespace pagora
