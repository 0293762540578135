#pragma once

#include <QColor>
#include <QPixmap>
#include <QRectF>
#include <QString>
#include <functional>

class QPainter;

namespace pagora {

struct ThemeData;

// Pieces drawn alike by the catalogue's tiles and the book's detail page.
namespace remote_epub_paint {

inline constexpr qreal kCoverWidth = 58;
inline constexpr qreal kCoverHeight = 84;
inline constexpr qreal kRingSize = 18;

// A picture of `size` drawn once by `draw` (in its own coordinates) and then kept in the pixmap cache
// under `key`, at the pixel ratio `dpr`. Scrolling lists blit these instead of rasterising the same
// antialiased shapes and thin borders again for every row of every frame.
QPixmap cachedPicture(const QString &key, QSize size, qreal dpr, const std::function<void(QPainter &)> &draw);

// The generated cover: the colour with rounded corners and the title's first character in white.
void paintCover(QPainter &painter, const QRectF &rect, const QString &title, const QColor &color);

// A short label in small muted text on a slightly raised surface; `left`,`top` is its corner. Gives
// its width (at most `maxWidth`, the label elided).
qreal paintMetaChip(QPainter &painter, const ThemeData &theme, qreal left, qreal top, const QString &label,
                    qreal maxWidth);
qreal metaChipHeight();
qreal metaChipWidth(const ThemeData &theme, const QString &label);

// A turning progress ring of 18 × 18 centred in `rect`; `turn` runs from 0 to 1 once a turn.
void paintRing(QPainter &painter, const QRectF &rect, const QColor &color, qreal turn);

} // namespace remote_epub_paint
} // namespace pagora
