/*
 * Draws one laid-out page as a card with its text, lists, quotes, images and tables, and records
 * where text, links, marks and images landed, so that a point can later be turned back into what
 * lies under it. paint walks the items from top to bottom, lays their texts out as PageTextRuns
 * and hands each to paintText, which records its boxes, draws it and stores it in the hit map. A
 * run's text layout has its own units, tied to page units by the run's scale and squeeze. With a
 * null target the same walk only fills the hit map.
 */
#include "epub_v3/render/page_painter.h"

#include "epub_v3/layout/page_layout_engine.h"
#include "epub_v3/layout/page_typography.h"
#include "epub_v3/parser/text_whitespace.h"
#include "widgets/reader/reader_chapter_decor.h"

#include <QFontMetricsF>
#include <QGlyphRun>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPicture>
#include <QRawFont>
#include <QTextBoundaryFinder>
#include <algorithm>
#include <cmath>

namespace pagora::epub {

namespace {

// Room left of a list entry's text for its number or bullet. The text's own width comes from
// PageTypography::listEntryWidth, so the two have to agree.
constexpr double kListMarkerWidth = 24;
constexpr double kQuoteBar = 4;
constexpr double kQuoteInset = 14;
// The quote box reaches this far into the gaps above and below its measured text.
constexpr double kQuoteOverhang = 6;

// Builds the outline clockwise from just right of the top left corner. Qt measures arc angles
// anticlockwise from three o'clock, so each corner sweeps -90, and each arc's box is twice its
// radius wide. In a spread the outer corners take 22 and the inner ones 12; a single page has 20
// all round.
QPainterPath cardPath(const QRectF &r, PageSide side) {
    double tl = 20, tr = 20, br = 20, bl = 20;
    if (side == PageSide::left) {
        tl = bl = 22;
        tr = br = 12;
    } else if (side == PageSide::right) {
        tl = bl = 12;
        tr = br = 22;
    }
    QPainterPath path;
    path.moveTo(r.left() + tl, r.top());
    path.lineTo(r.right() - tr, r.top());
    path.arcTo(QRectF(r.right() - 2 * tr, r.top(), 2 * tr, 2 * tr), 90, -90);
    path.lineTo(r.right(), r.bottom() - br);
    path.arcTo(QRectF(r.right() - 2 * br, r.bottom() - 2 * br, 2 * br, 2 * br), 0, -90);
    path.lineTo(r.left() + bl, r.bottom());
    path.arcTo(QRectF(r.left(), r.bottom() - 2 * bl, 2 * bl, 2 * bl), 270, -90);
    path.lineTo(r.left(), r.top() + tl);
    path.arcTo(QRectF(r.left(), r.top(), 2 * tl, 2 * tl), 180, -90);
    path.closeSubpath();
    return path;
}

void paintCardDirectly(QPainter &painter, const QRectF &card, PageSide side, const QColor &paper) {
    const QPointF shadowOffset = side == PageSide::single ? QPointF(0, 10)
                                 : side == PageSide::left ? QPointF(-2, 10)
                                                          : QPointF(2, 10);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    // A soft shadow: black at 6% spread over about 18 px.
    constexpr int kSteps = 6;
    // Six stacked outlines, the widest and faintest first. The outermost (i = 6) grows 9 px on
    // each side at alpha 0.016 / 6, the innermost (i = 1) grows 1.5 px at alpha 0.016. Where all
    // six overlap, the alphas add up to about 0.016 * 3.5 = 0.056.
    for (int i = kSteps; i >= 1; --i) {
        const double grow = 18.0 * i / kSteps;
        QColor shade(0, 0, 0);
        shade.setAlphaF(0.06 / kSteps * 1.6 * (1.0 - double(i - 1) / kSteps));
        painter.setBrush(shade);
        painter.drawPath(cardPath(card.translated(shadowOffset).adjusted(-grow / 2, -grow / 2, grow / 2, grow / 2), side));
    }
    painter.setBrush(paper);
    QColor border(0, 0, 0);
    border.setAlphaF(0.04);
    painter.setPen(QPen(border, 1));
    // Inset by half a pixel so that the 1 px border, which is centred on the path, stays inside
    // the card. It comes last because the paper has to cover the shadow layers beneath it.
    painter.drawPath(cardPath(card.adjusted(0.5, 0.5, -0.5, -0.5), side));
    painter.restore();
}

// Where a card falls on the device of a painter that moves by (dx, dy) and does not scale: the key of its
// image and the device pixel its image starts at.
struct CardKey {
    QSizeF size;
    // Where the card falls within its first pixel decides its antialiased edges.
    QPointF phase;
    PageSide side;
    QRgb paper;
    double scale;
    bool operator==(const CardKey &) const = default;
};

struct CardPlace {
    CardKey key;
    QPoint origin;
};

// The shadow reaches 11 px to the sides, 1 px above and 19 px below the card.
constexpr double kShadowReach = 24;

// Shifts the card by the painter's move, converts it to device pixels and starts its image at the
// whole pixel at or before the shadow's reach. The phase therefore contains that reach: a left
// edge at 31 with scale 1.5 lies at 46.5, the origin is floor(46.5 - 36) = 10 and the phase 36.5.
// Cards whose places differ by whole device pixels share a key.
CardPlace placeCard(const QRectF &card, PageSide side, const QColor &paper, QPointF move, double scale) {
    const QRectF onDevice((card.topLeft() + move) * scale, card.size() * scale);
    const QPoint origin(int(std::floor(onDevice.left() - kShadowReach * scale)),
                        int(std::floor(onDevice.top() - kShadowReach * scale)));
    return {{onDevice.size(), onDevice.topLeft() - QPointF(origin), side, paper.rgba(), scale}, origin};
}

// The card drawn small: along its straight sides every row (and every column) of a card and its shadow is
// the same, so a card shorter and narrower by whole device pixels is drawn, small enough to draw at once,
// and its middle row and column stand for the rows and columns cut out.
struct CardPicture {
    QImage small;
    // The whole card and shadow, in device pixels; the columns and rows cut out, and where.
    QSize full;
    int cutWidth = 0;
    int cutHeight = 0;
    // The column that is repeated to fill the cut, and the first one copied after it; middleY is
    // the same for rows.
    int middleX = 0;
    int middleY = 0;
};

// Worked through at scale 1 for a card 400 wide at phase 24: full is 24 + 400 + 24 + 1 = 449 wide,
// cutWidth is 400 - 80 = 320, small is 129 wide, and middleX is 24 + 80 / 2 = 64, the centre of
// the shortened card.
CardPicture drawCardPicture(const QRectF &card, const QColor &paper, QPointF move, const CardPlace &place) {
    const CardKey &key = place.key;
    CardPicture picture;
    picture.full = QSize(int(std::ceil(key.phase.x() + key.size.width() + kShadowReach * key.scale)) + 1,
                         int(std::ceil(key.phase.y() + key.size.height() + kShadowReach * key.scale)) + 1);
    // The corners' arcs and their shadows' reach at most 31 px into the card from its top and 23 px from
    // its other sides.
    constexpr double kCornerRoom = 40;
    // Only whole device pixels are cut, so the far edges keep their fraction of a pixel and with
    // it their antialiasing. A card less than 80 units wide or high is not cut in that direction.
    picture.cutWidth = std::max(0, int(std::floor((card.width() - 2 * kCornerRoom) * key.scale)));
    picture.cutHeight = std::max(0, int(std::floor((card.height() - 2 * kCornerRoom) * key.scale)));
    picture.small = QImage(picture.full.width() - picture.cutWidth, picture.full.height() - picture.cutHeight,
                           QImage::Format_ARGB32_Premultiplied);
    picture.small.fill(Qt::transparent);
    QPainter painter(&picture.small);
    // Together these three steps map a page point p to (p + move) * scale - origin, its place on
    // the device counted from the image's first pixel.
    painter.translate(-QPointF(place.origin));
    painter.scale(key.scale, key.scale);
    painter.translate(move);
    paintCardDirectly(painter,
                      QRectF(card.topLeft(), card.size() - QSizeF(picture.cutWidth, picture.cutHeight) / key.scale),
                      key.side, paper);
    painter.end();
    picture.middleX = int(key.phase.x() + (key.size.width() - picture.cutWidth) / 2);
    picture.middleY = int(key.phase.y() + (key.size.height() - picture.cutHeight) / 2);
    return picture;
}

// Copies the whole card onto the painter's device from its origin, a band of rows at a time, each row
// made from the small card's with its middle column repeated: a page-sized picture of it is never held.
void copyCard(QPainter &painter, const CardPicture &picture, QPoint origin, double scale) {
    constexpr int kBandRows = 32;
    const QImage &small = picture.small;
    const int width = picture.full.width();
    QImage band(width, std::min(kBandRows, picture.full.height()), QImage::Format_ARGB32_Premultiplied);
    // Makes one pixel of the band cover one pixel of the device. The painter still counts in
    // device-independent units, which is why the position below is divided by the same scale.
    band.setDevicePixelRatio(scale);
    for (int top = 0; top < picture.full.height(); top += kBandRows) {
        const int rows = std::min(kBandRows, picture.full.height() - top);
        for (int r = 0; r < rows; ++r) {
            const int y = top + r;
            // Rows inside the cut all read row middleY, and rows after it read cutHeight further
            // up. With middleY 64 and cutHeight 320, row 200 reads row 64 and row 400 reads row
            // 80.
            const int from = y < picture.middleY ? y : std::max(picture.middleY, y - picture.cutHeight);
            const auto *source = reinterpret_cast<const QRgb *>(small.constScanLine(from));
            auto *target = reinterpret_cast<QRgb *>(band.scanLine(r));
            // The three parts fill the row exactly: middleX pixels, cutWidth repeats, then the
            // small row from middleX to its end, which adds up to the full width.
            std::copy(source, source + picture.middleX, target);
            std::fill(target + picture.middleX, target + picture.middleX + picture.cutWidth, source[picture.middleX]);
            std::copy(source + picture.middleX, source + small.width(), target + picture.middleX + picture.cutWidth);
        }
        // The band is reused, so a shorter last band still holds rows of the one before; the
        // source rectangle keeps those from being drawn.
        painter.drawImage(QPointF(origin + QPoint(0, top)) / scale, band, QRectF(0, 0, width, rows));
    }
}

// The card as paintCardDirectly draws it, kept small per size, side, paper and device scale and copied:
// the shadow's layers are antialiased fills the size of the card, which the raster engine hands to its
// threads a few dozen scan lines at a time, several milliseconds for every card. Only for painters that
// move but do not scale or turn what they draw.
void paintCard(QPainter &painter, const QRectF &card, PageSide side, const QColor &paper) {
    const QTransform world = painter.worldTransform();
    // The kept pixels can only be copied one to one, so a scaled or turned card is drawn afresh
    // and never enters the cache.
    if (world.type() > QTransform::TxTranslate) {
        paintCardDirectly(painter, card, side, paper);
        return;
    }
    const QPointF move(world.dx(), world.dy());
    const CardPlace place = placeCard(card, side, paper, move, painter.device()->devicePixelRatioF());
    // Single pages and the two sides of a spread; pages are painted on one thread.
    constexpr size_t kKept = 3;
    thread_local std::vector<std::pair<CardKey, CardPicture>> drawn;
    auto found = std::find_if(drawn.begin(), drawn.end(), [&](const auto &entry) { return entry.first == place.key; });
    if (found == drawn.end()) {
        // Drops the entry that was drawn first, not the one unused for longest, since finding an
        // entry does not move it. Adding one may relocate the vector, so the new entry is taken
        // through prev afterwards.
        if (drawn.size() == kKept) {
            drawn.erase(drawn.begin());
        }
        drawn.emplace_back(place.key, drawCardPicture(card, paper, move, place));
        found = std::prev(drawn.end());
    }
    painter.save();
    // The origin is in device pixels and already contains the painter's move; with the transform
    // left on, the card would be shifted twice.
    painter.resetTransform();
    copyCard(painter, found->second, place.origin, place.key.scale);
    painter.restore();
}

// What one call of paint shares with its helpers. It holds references to the caller's objects, so
// it must not outlive that call. The painter is null when only the hit map is wanted, and
// selection is a range of chapter offsets with an exclusive end.
struct PaintContext {
    QPainter *painter;
    const PageStyle &style;
    const std::vector<LinkRange> &links;
    std::optional<std::pair<int, int>> selection;
    PageHitMap &hits;
    const TextHighlights &highlights;
};

// Takes the run by value because it ends up in the hit map. Callers move it in, so they have to
// read what they still need from it, such as its height, beforehand.
void drawRun(PaintContext &ctx, PageTextRun run, QPointF origin, std::optional<int> chapterStart,
             bool withLinks) {
    PagePainter::paintText(ctx.painter, std::move(run), origin, chapterStart, withLinks, ctx.style, ctx.links,
                           ctx.selection, ctx.hits, ctx.highlights);
}

// Calls `visit(line, lineIndex, x1, x2)` for every line of a run that holds part of [s, e) (offsets in the
// run's text), with the part's left and right edges in layout units.
template <class Visit> void forEachLineSpan(const PageTextRun &run, int s, int e, Visit visit) {
    const QTextLayout &layout = *run.layout;
    for (int i = 0; s < e && i < layout.lineCount(); ++i) {
        const QTextLine line = layout.lineAt(i);
        const int ls = std::max(line.textStart(), s);
        const int le = std::min(line.textStart() + line.textLength(), e);
        if (ls >= le) {
            continue;
        }
        const double x1 = line.cursorToX(ls);
        const double x2 = line.cursorToX(le);
        // In right-to-left text the part's start lies to the right of its end, so the two edges
        // are sorted.
        visit(line, i, std::min(x1, x2), std::max(x1, x2));
    }
}

void debugOutline(PaintContext &ctx, const QRectF &rect) {
    if (!ctx.style.debugLayout || !ctx.painter) {
        return;
    }
    QColor c = ctx.style.primary;
    c.setAlphaF(0.25);
    ctx.painter->save();
    ctx.painter->setRenderHint(QPainter::Antialiasing);
    ctx.painter->setPen(QPen(c, 1));
    ctx.painter->setBrush(Qt::NoBrush);
    ctx.painter->drawRoundedRect(rect.adjusted(-8, -6, 8, 6), 8, 8);
    ctx.painter->restore();
}

} // namespace

// Lays the text out in layout units, then stacks its lines in page units, one lineBox apart. The
// run starts at (0, 0) and has no chapter offset until paintText places it. Its rectangle has the
// width asked for, not the width of the ink, and the summed height of the lines that take up room.
PageTextRun PagePainter::layOutText(const QString &text, double fontSize, double lineHeight, double width,
                                    Qt::Alignment align, bool collapseBlankLines, double firstLineIndent) {
    TypesetText typeset = PageTypography::typeset(text, fontSize, lineHeight, width, firstLineIndent, align);
    PageTextRun run;
    run.scale = typeset.scale();
    run.lineBox = PageTypography::lineBoxHeight(fontSize, lineHeight);
    run.layout = std::move(typeset).takeLayout();
    double top = 0;
    for (int i = 0; i < run.layout->lineCount(); ++i) {
        QTextLine line = run.layout->lineAt(i);
        const double shift = i * run.lineBox - top;
        if (shift > 1e-9) {
            line.setPosition(QPointF(line.x(), line.y() - shift * run.scale));
        }
        run.lineTops.push_back(top);
        // A line without characters counts as blank as well. The loop reads the text passed in at
        // the layout's positions, so it relies on both having the same offsets.
        bool blank = true;
        for (int c = line.textStart(); c < line.textStart() + line.textLength() && blank; ++c) {
            blank = isUnicodeWhitespace(text.at(c).unicode());
        }
        if (!(collapseBlankLines && blank)) {
            top += run.lineBox;
        }
    }
    run.length = int(text.size());
    run.rect = QRectF(0, 0, std::max(width, 0.0), top);
    return run;
}

// Places a run, records its link and mark boxes, draws it and stores it. The order matters,
// because the boxes and the drawing read the run and the last step moves it away. A run without
// chapterStart is drawn and stored but gets no boxes; with withLinks false, links in it are
// neither recorded nor coloured.
void PagePainter::paintText(QPainter *painter, PageTextRun run, QPointF origin,
                            std::optional<int> chapterStart, bool withLinks, const PageStyle &style,
                            const std::vector<LinkRange> &links, std::optional<std::pair<int, int>> selection,
                            PageHitMap &hits, const TextHighlights &highlights) {
    run.origin = origin;
    run.rect.moveTopLeft(origin);
    run.chapterStart = chapterStart;
    run.withLinks = withLinks;
    // A span's box on the page, line by line.
    const auto box = [&](int i, double x1, double x2) {
        // Turns layout units into page units: with scale 4 and squeeze 0.5, an x of 400 becomes
        // 400 * 0.125 = 50. Squeezing only works sideways, so the line's top and height are used
        // as they are.
        const double k = run.squeeze / run.scale;
        return QRectF(origin.x() + x1 * k, origin.y() + run.lineTops[size_t(i)], (x2 - x1) * k, run.lineBox);
    };
    if (chapterStart && withLinks) {
        const int start = *chapterStart;
        const int end = start + run.length;
        for (const LinkRange &link : links) {
            // The link's chapter offsets are cut to the run and made relative to it. A link broken
            // over two lines gives two boxes with the same href, and one that lies outside the run
            // gives none.
            forEachLineSpan(run, std::max(link.start, start) - start, std::min(link.end, end) - start,
                            [&](const QTextLine &, int i, double x1, double x2) {
                                hits.links.push_back({box(i, x1, x2), link.href});
                            });
        }
    }
    if (chapterStart && !highlights.marks.empty()) {
        const std::vector<LinkRange> none;
        for (const TextPiece &piece :
             cutTextPieces(*chapterStart, run.length, highlights, withLinks ? links : none)) {
            if (piece.annotation < 0) {
                continue;
            }
            forEachLineSpan(run, piece.start - *chapterStart, piece.end - *chapterStart,
                            [&](const QTextLine &, int i, double x1, double x2) {
                                hits.marks.push_back({box(i, x1, x2), piece.annotation});
                            });
        }
    }
    if (painter) {
        drawPlacedText(*painter, run, style, links, selection, highlights);
    }
    hits.texts.push_back(std::move(run));
}

// Paints in layers: fills first, then the text with link colours and selection, then underlines
// and the strokes that make a piece bold. A run without chapterStart has no pieces, so its text is
// drawn plainly in the style's text colour.
void PagePainter::drawPlacedText(QPainter &painter, const PageTextRun &run, const PageStyle &style,
                                 const std::vector<LinkRange> &links,
                                 std::optional<std::pair<int, int>> selection,
                                 const TextHighlights &highlights) {
    QList<QTextLayout::FormatRange> formats;
    std::vector<TextPiece> pieces;
    if (run.chapterStart) {
        const int start = *run.chapterStart;
        const std::vector<LinkRange> none;
        pieces = cutTextPieces(start, run.length, highlights, run.withLinks ? links : none);
        for (const TextPiece &piece : pieces) {
            if (piece.link < 0 || piece.start >= piece.end) {
                continue;
            }
            QTextLayout::FormatRange range;
            range.start = piece.start - start;
            range.length = piece.end - piece.start;
            // The piece's own text colour has to be set here too: a format's foreground overrides
            // the painter's pen, so the link colour would otherwise win when the piece is redrawn
            // further down.
            range.format.setForeground(piece.foreground.value_or(style.link));
            // Under a mark's underline the link keeps that line (in the link's colour).
            range.format.setFontUnderline(!piece.underline);
            formats.append(range);
        }
        if (selection) {
            // Cuts the selection to this run: [95, 120) over a run of 30 characters starting at
            // 100 becomes start 0 and length 20. The layout paints this background itself, so it
            // comes out above the pieces' fills.
            const int s = std::max(selection->first, start);
            const int e = std::min(selection->second, start + run.length);
            if (s < e) {
                QTextLayout::FormatRange range;
                range.start = s - start;
                range.length = e - s;
                range.format.setBackground(style.selection);
                formats.append(range);
            }
        }
    }
    painter.save();
    painter.setPen(style.text);
    // The move comes before the scaling, so the origin stays in page units. From here to the final
    // restore everything is drawn in layout units.
    painter.translate(run.origin);
    painter.scale(run.squeeze / run.scale, 1.0 / run.scale);
    const int runStart = run.chapterStart.value_or(0);
    // Fills under the text, from the line's own glyph positions.
    for (const TextPiece &piece : pieces) {
        if (piece.background) {
            forEachLineSpan(run, piece.start - runStart, piece.end - runStart,
                            [&](const QTextLine &line, int, double x1, double x2) {
                                painter.fillRect(QRectF(x1, line.y(), x2 - x1, line.height()), *piece.background);
                            });
        }
    }
    // A piece with its own text colour is drawn in it within its spans, the rest around them (drawing
    // one colour over the other would leave the first one's edges showing).
    QPainterPath recoloured;
    for (const TextPiece &piece : pieces) {
        if (piece.foreground) {
            forEachLineSpan(run, piece.start - runStart, piece.end - runStart,
                            [&](const QTextLine &line, int, double x1, double x2) {
                                recoloured.addRect(QRectF(x1, line.y(), x2 - x1, line.height()));
                            });
        }
    }
    // Without recoloured pieces one pass is enough. Otherwise the text is drawn once outside all
    // their boxes and once more within each box, so a glyph that crosses an edge changes colour
    // exactly there.
    if (recoloured.isEmpty()) {
        run.layout->draw(&painter, QPointF(0, 0), formats);
    } else {
        QPainterPath around;
        // Reaches far beyond the layout's bounds so that glyphs overhanging their lines are not
        // clipped.
        around.addRect(run.layout->boundingRect().adjusted(-1000, -1000, 1000, 1000));
        painter.save();
        painter.setClipPath(around.subtracted(recoloured), Qt::IntersectClip);
        run.layout->draw(&painter, QPointF(0, 0), formats);
        painter.restore();
        for (const TextPiece &piece : pieces) {
            if (!piece.foreground) {
                continue;
            }
            forEachLineSpan(run, piece.start - runStart, piece.end - runStart,
                            [&](const QTextLine &line, int, double x1, double x2) {
                                painter.save();
                                painter.setClipRect(QRectF(x1, line.y(), x2 - x1, line.height()), Qt::IntersectClip);
                                painter.setPen(*piece.foreground);
                                run.layout->draw(&painter, QPointF(0, 0), formats);
                                painter.restore();
                            });
        }
    }
    const QFontMetricsF metrics(run.layout->font());
    for (const TextPiece &piece : pieces) {
        if (piece.underline) {
            const double width = metrics.lineWidth() * (piece.dashed ? 1.5 : 2.0);
            QPen pen(piece.link >= 0 ? style.link : *piece.underline, width);
            // A flat cap ends the line at x1 and x2, where a square or round one would run on into
            // the neighbouring text.
            pen.setCapStyle(Qt::FlatCap);
            if (piece.dashed) {
                pen.setStyle(Qt::DashLine);
            }
            painter.setPen(pen);
            forEachLineSpan(run, piece.start - runStart, piece.end - runStart,
                            [&](const QTextLine &line, int, double x1, double x2) {
                                // The pen is centred on the line it draws, so half its width is
                                // added to bring the stroke's upper edge to the font's underline
                                // position. The metrics are those of the layout's font and thus in
                                // layout units.
                                const double y = line.y() + line.ascent() + metrics.underlinePos() + width / 2;
                                painter.drawLine(QPointF(x1, y), QPointF(x2, y));
                            });
        }
        // The stroke grows with the font: a height of 56 layout units gives a width of 2, and
        // anything under 14 gets the minimum of 0.5.
        if (piece.bold && piece.end > piece.start) {
            // Bold without moving a glyph: the hit's outlines are stroked in its text colour.
            QPen pen(piece.foreground.value_or(style.text), std::max(0.5, metrics.height() / 28));
            pen.setJoinStyle(Qt::RoundJoin);
            painter.setPen(pen);
            painter.setBrush(Qt::NoBrush);
            for (const QGlyphRun &glyphs : run.layout->glyphRuns(piece.start - runStart, piece.end - piece.start)) {
                const QRawFont font = glyphs.rawFont();
                const QList<quint32> indexes = glyphs.glyphIndexes();
                const QList<QPointF> positions = glyphs.positions();
                QPainterPath outline;
                // An outline is given relative to its glyph's own origin, so it is moved to the
                // glyph's place in the layout. Text that mixes fonts arrives as several glyph
                // runs, each with its own raw font.
                for (qsizetype g = 0; g < indexes.size(); ++g) {
                    outline.addPath(font.pathForGlyph(indexes[g]).translated(positions[g]));
                }
                painter.drawPath(outline);
            }
        }
    }
    painter.restore();
}

// Fits the card into its slot and the text into the card. A slot 600 wide and a page 540 wide give
// a margin of (600 - 540 - 44) / 2 = 8, a card 584 wide and 22 on either side of the text. The
// margin stays within 2 and 20, so for a narrow page the remaining room goes beside the text,
// inside the card.
PageFrame PagePainter::frameFor(const QRectF &slot, QSizeF pageSize, PageSide side) {
    Q_UNUSED(side);
    PageFrame frame;
    // A page less than 120 high gets the text height of one that is 120 high. The card does not
    // follow this; its height depends on the slot alone.
    const double usable = PageLayoutEngine::usableHeight(std::max(pageSize.height(), 120.0));
    const double margin = std::clamp((slot.width() - pageSize.width() - 44) / 2, 2.0, 20.0);
    frame.card = QRectF(slot.left() + margin, slot.top() + 18, slot.width() - 2 * margin, slot.height() - 36);
    frame.textOrigin = QPointF(frame.card.left() + (frame.card.width() - pageSize.width()) / 2,
                               frame.card.top() + kCardTopInset);
    frame.textSize = QSizeF(pageSize.width(), usable);
    return frame;
}

// A missing or unknown word, such as "start", falls back to left. Case and surrounding spaces make
// no difference.
Qt::Alignment PagePainter::mapTextAlign(const std::optional<QString> &textAlign) {
    if (!textAlign) {
        return Qt::AlignLeft;
    }
    const QString word = textAlign->trimmed().toLower();
    if (word == QStringLiteral("center")) {
        return Qt::AlignHCenter;
    }
    if (word == QStringLiteral("right")) {
        return Qt::AlignRight;
    }
    if (word == QStringLiteral("justify")) {
        return Qt::AlignJustify;
    }
    return Qt::AlignLeft;
}

// The first entry gets no marker when it carries on an entry begun earlier, but it still counts:
// with firstNumber 4, entry 1 is "5." whether or not entry 0 is such a continuation.
std::optional<QString> PagePainter::listMarker(const LayoutListItem &list, int entry) {
    if (entry == 0 && list.continuesEntry) {
        return std::nullopt;
    }
    return list.ordered ? QString::number(list.firstNumber + entry) + u'.' : QStringLiteral("•");
}

// Each item's place follows from the stored heights and gapBelow, not from the text laid out here,
// so a text that comes out taller than expected does not push the items after it down. The
// selection, like the items' start offsets, counts characters of the chapter.
PageHitMap PagePainter::paint(QPainter *target, const LayoutPage &page, const PageFrame &frame, PageSide side,
                              const PageStyle &style, const std::vector<LinkRange> &links,
                              PageImageSource *images, std::optional<std::pair<int, int>> selection,
                              const TextHighlights &highlights) {
    PageHitMap hits;
    hits.textArea = QRectF(frame.textOrigin, frame.textSize);
    // Without a target the drawing goes to a picture that is thrown away.
    QPicture scratch;
    // Declared after the picture so that it is destroyed first; a painter must not outlive the
    // device it draws on.
    QPainter scratchPainter;
    if (!target) {
        scratchPainter.begin(&scratch);
    }
    QPainter &painter = target ? *target : scratchPainter;
    const bool drawing = target != nullptr;
    if (drawing) {
        paintCard(painter, frame.card, side, style.paper);
    }
    // Gets target rather than painter: without a target the runs skip their drawing altogether,
    // and only the shapes drawn below go to the scratch picture.
    PaintContext ctx{target, style, links, selection, hits, highlights};
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);

    const double x = frame.textOrigin.x();
    const double width = frame.textSize.width();
    const double top = frame.textOrigin.y();
    double y = top;
    size_t first = 0;
    if (page.isChapterStart) {
        // If the first item is not a heading, this room simply stays free above the text.
        y += PageTypography::firstPageReserve(frame.textSize.height());
        const auto *heading = page.items.empty() ? nullptr : itemAs<LayoutTextItem>(*page.items.front());
        if (heading && heading->isHeading) {
            // The chapter's opening takes the heading's place and the room kept above it.
            y += heading->height + gapBelow(*heading);
            // The loop starts after the heading, so no run is stored for it: its words cannot be
            // hit or selected, and textBetween does not return them.
            first = 1;
            if (drawing) {
                ReaderChapterIntro::paint(painter, QRectF(x, top, width, y - top), page.chapterIndex + 1,
                                          heading->text, style.fontSize, style.text, style.dark);
            }
        }
    }
    const double fontSize = style.fontSize;
    const double lineHeight = style.lineHeight;
    for (size_t index = first; index < page.items.size(); ++index) {
        const LayoutItem &item = *page.items[index];
        if (const auto *text = itemAs<LayoutTextItem>(item)) {
            const double size = text->isHeading ? PageTypography::headingFontSize(fontSize) : fontSize;
            const double lh = text->isHeading ? PageTypography::kHeadingLineHeight : lineHeight;
            if (!text->text.isEmpty()) {
                // A chunk laid out on its own may break a line later than inside its whole paragraph
                // (shaping at the cut); the page width keeps a pixel of room for that.
                // Rarely, in a script without spaces, even that is not enough: the chunk is then laid out a
                // little wider and drawn condensed to the width, rather than taking a line more.
                // Measured at the width the paragraph's margins leave, its first line indented.
                const PageTypography::ParagraphIndents indents =
                    text->isHeading ? PageTypography::ParagraphIndents{}
                                    : PageTypography::paragraphIndents(text->textIndentEm, text->leftIndentEm,
                                                                       text->rightIndentEm, fontSize);
                const double measured =
                    std::max(0.0, PageTypography::paragraphWidth(width) - indents.left - indents.right);
                PageTextRun run;
                // Up to 1 extra, the run is drawn as it comes. Beyond that it is condensed back:
                // measured 396 and extra 4 give 396 / 400 = 0.99, and the rectangle takes the
                // drawn width. If no width brings the text within its stored height, the last try,
                // 32 wider, is kept without this squeeze.
                for (const double extra : {0.0, 0.5, 1.0, 4.0, 8.0, 16.0, 32.0}) {
                    run = PagePainter::layOutText(text->text, size, lh, measured + extra,
                                                  mapTextAlign(text->textAlign), true, indents.firstLine);
                    if (run.rect.height() <= text->height + 0.01) {
                        if (extra > 1.0) {
                            run.squeeze = measured / (measured + extra);
                            run.rect.setWidth(measured);
                        }
                        break;
                    }
                }
                // A run of characters Qt finds no place to break (a long formula) stays on one line wider
                // than the page: that line is condensed as well.
                double widest = 0;
                for (int i = 0; i < run.layout->lineCount(); ++i) {
                    const QRectF glyphs = run.layout->lineAt(i).naturalTextRect();
                    widest = std::max(widest, glyphs.right() / run.scale);
                }
                if (widest > measured) {
                    // The squeeze belongs to the run, so all its lines are condensed along with
                    // the wide one: 500 needed where 400 is available gives 0.8. Taking the
                    // minimum keeps a stronger squeeze set above.
                    run.squeeze = std::min(run.squeeze, measured / widest);
                }
                drawRun(ctx, std::move(run), QPointF(x + indents.left, y), text->startOffset, true);
            }
            debugOutline(ctx, QRectF(x, y, width, item.height));
        } else if (const auto *list = itemAs<LayoutListItem>(item)) {
            double entryTop = y;
            // Entries follow each other in chapter offsets with nothing between them, and markers
            // do not count: a list at 100 with the entries "abc" and "de" has them at 100 and 103.
            int offset = list->startOffset;
            const double markerSize = 16;
            for (int i = 0; i < list->items.size(); ++i) {
                const QString &entry = list->items.at(i);
                PageTextRun run = PagePainter::layOutText(
                    entry, fontSize, lineHeight, PageTypography::listEntryWidth(width), Qt::AlignLeft);
                // Read now, because the run is moved into the hit map before the next entry's top
                // is worked out.
                const double textHeight = run.rect.height();
                if (const std::optional<QString> marker = listMarker(*list, i); marker && drawing) {
                    QFont markerFont = PageTypography::font(markerSize);
                    markerFont.setWeight(QFont::DemiBold);
                    painter.setFont(markerFont);
                    painter.setPen(style.text);
                    // Centred in a single lineBox, so the marker stands beside the entry's first
                    // line however many lines follow.
                    painter.drawText(QRectF(x, entryTop, kListMarkerWidth, run.lineBox),
                                     Qt::AlignLeft | Qt::AlignVCenter, *marker);
                }
                drawRun(ctx, std::move(run), QPointF(x + kListMarkerWidth, entryTop), offset, true);
                offset += int(entry.size());
                entryTop += textHeight + PageTypography::kListEntryPadding;
            }
        } else if (const auto *quote = itemAs<LayoutQuoteItem>(item)) {
            QRectF box(x, y - kQuoteOverhang, width, item.height + 2 * kQuoteOverhang);
            painter.save();
            painter.setPen(Qt::NoPen);
            painter.setBrush(style.raised);
            painter.drawRoundedRect(box, 12, 12);
            QPainterPath clip;
            clip.addRoundedRect(box, 12, 12);
            // Keeps the square-cornered bar inside the box, whose rounded left corners it would
            // otherwise stick out of.
            painter.setClipPath(clip);
            painter.fillRect(QRectF(box.left(), box.top(), kQuoteBar, box.height()), style.primary);
            painter.restore();
            PageTextRun run = PagePainter::layOutText(quote->text, fontSize, lineHeight,
                                                      PageTypography::quoteWidth(width), Qt::AlignLeft);
            drawRun(ctx, std::move(run), QPointF(x + kQuoteInset, y), quote->startOffset, false);
        } else if (itemAs<LayoutDividerItem>(item)) {
            painter.save();
            painter.setPen(QPen(style.divider, 1));
            // Puts the 1 px line on the middle of a pixel row, so that antialiasing does not
            // spread it over two: y 100.3 and height 24 give floor(112.3) + 0.5 = 112.5.
            const double lineY = std::floor(y + item.height / 2) + 0.5;
            painter.drawLine(QPointF(x, lineY), QPointF(x + width, lineY));
            painter.restore();
        } else if (const auto *image = itemAs<LayoutImageItem>(item)) {
            // An image that is its chapter's only block may use the whole text area.
            const bool alone = image->isOnlyBlock && page.items.size() == 1;
            const QRectF rect = alone ? QRectF(x, top, width, frame.textSize.height()) : QRectF(x, y, width, item.height);
            if (images && drawing) {
                const double dpr = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
                images->paintImage(painter, *image, rect, dpr);
            }
            // Recorded even when no image was drawn. The shared pointer keeps the item alive as
            // long as the hit map, even if the page goes first.
            hits.images.push_back({rect, std::static_pointer_cast<const LayoutImageItem>(page.items[index])});
        } else if (const auto *table = itemAs<LayoutTableItem>(item)) {
            const double cellFont = PageTypography::tableFontSize(fontSize);
            double rowTop = y;
            // Cells are outlines on the page's paper, whatever brush the caller left set.
            painter.save();
            painter.setPen(QPen(style.divider, 1));
            painter.setBrush(Qt::NoBrush);
            for (size_t r = 0; r < table->rows.size(); ++r) {
                const QStringList &cells = table->rows[r];
                // Every row is divided by its own number of cells, so the columns of different
                // rows need not line up. The upper bound below is raised to the minimum width when
                // the page is narrower, as std::clamp needs its bounds in order.
                const int columns = std::max<int>(1, int(cells.size()));
                const double columnWidth =
                    std::clamp((width - PageTypography::kTableCellPadding) / columns,
                               PageTypography::kMinTableColumnWidth, std::max(width, PageTypography::kMinTableColumnWidth));
                // The runs wait here until the tallest is known, since all cells of a row are
                // framed at one height. An empty cell counts as one line; a row without cells
                // draws nothing but still takes the minimum height.
                std::vector<PageTextRun> runs;
                double rowHeight = PageTypography::kTableRowMinHeight;
                for (const QString &cell : cells) {
                    runs.push_back(PagePainter::layOutText(cell, cellFont, lineHeight,
                                                           columnWidth - PageTypography::kTableCellPadding,
                                                           Qt::AlignLeft));
                    const double h = std::max(runs.back().rect.height(),
                                              PageTypography::lineBoxHeight(cellFont, lineHeight));
                    rowHeight = std::max(rowHeight, h + PageTypography::kTableCellPadding);
                }
                const double half = PageTypography::kTableCellPadding / 2;
                // Columns never narrower than layout's minimum can add up to more than the page: such a
                // row is drawn condensed to the page width.
                const double squeeze = std::min(1.0, width / (columnWidth * double(runs.size())));
                // Ten columns of 60 on a width of 400 give a squeeze of 400 / 600, so each is
                // drawn 40 wide. The text, its rectangle and its left padding shrink by the same
                // factor, which keeps hits in line with the drawing.
                const double drawnColumn = columnWidth * squeeze;
                for (size_t c = 0; c < runs.size(); ++c) {
                    const QRectF cellRect(x + c * drawnColumn, rowTop, drawnColumn, rowHeight);
                    painter.drawRect(cellRect);
                    // A cell without an offset leaves its run without chapterStart: it is drawn,
                    // but the lookups by offset or by text position pass over it.
                    const std::optional<int> start = table->cellOffset(int(r), int(c));
                    runs[c].squeeze = squeeze;
                    runs[c].rect.setWidth(runs[c].rect.width() * squeeze);
                    drawRun(ctx, std::move(runs[c]), cellRect.topLeft() + QPointF(half * squeeze, half), start, false);
                }
                rowTop += rowHeight;
            }
            painter.restore();
        }
        y += item.height + gapBelow(item);
    }
    // The ornament gets whatever is left between the gap below the last item and the bottom of the
    // text area.
    if (page.isChapterEnd && drawing) {
        ReaderChapterOrnament::paint(painter, QRectF(x, y, width, top + frame.textSize.height() - y), style.dark);
    }
    painter.restore();
    return hits;
}

// --- hit map

int PageTextRun::lineAtY(double y) const {
    int index = 0;
    for (size_t i = 0; i < lineTops.size(); ++i) {
        if (lineTops[i] <= y) {
            index = int(i);
        }
    }
    return index;
}

// Looks for the run under the point or, with nearest set, the closest one, and returns a caret
// position between characters, which can be one past the run's last character. Without nearest, a
// point outside all runs gives no value.
std::optional<int> PageHitMap::offsetAt(QPointF point, bool nearest) const {
    const PageTextRun *best = nullptr;
    double bestDistance = 0;
    for (const PageTextRun &run : texts) {
        if (!run.chapterStart) {
            continue;
        }
        double distance = 0;
        if (!run.rect.contains(point)) {
            const double dx = std::max({run.rect.left() - point.x(), 0.0, point.x() - run.rect.right()});
            const double dy = std::max({run.rect.top() - point.y(), 0.0, point.y() - run.rect.bottom()});
            // Vertical distance weighs four times as much, so a point in the side margin picks the
            // text on its own row: 30 px sideways count as 30, 10 px up or down as 40. On a tie
            // the earlier run stays.
            distance = dx + dy * 4;
            if (!nearest) {
                continue;
            }
        }
        if (!best || distance < bestDistance) {
            best = &run;
            bestDistance = distance;
        }
    }
    if (!best || best->layout->lineCount() == 0) {
        return std::nullopt;
    }
    const QPointF local = point - best->origin;
    const int lineIndex = best->lineAtY(local.y());
    const QTextLine line = best->layout->lineAt(lineIndex);
    // Undoes the scaling used for drawing: with scale 4 and squeeze 0.5, a point 50 from the
    // origin is at 50 / 0.5 * 4 = 400 in the layout.
    const int cursor = line.xToCursor(local.x() / best->squeeze * best->scale);
    return *best->chapterStart + std::clamp(cursor, 0, best->length);
}

// The first run that holds the point decides, and there is no nearest fallback. CursorOnCharacter
// picks the character under the point, where offsetAt picks the closest gap between two
// characters.
std::optional<std::pair<int, int>> PageHitMap::wordAt(QPointF point) const {
    for (const PageTextRun &run : texts) {
        if (!run.chapterStart || !run.rect.contains(point)) {
            continue;
        }
        const QPointF local = point - run.origin;
        const int lineIndex = run.lineAtY(local.y());
        const int cursor = std::clamp(run.layout->lineAt(lineIndex).xToCursor(local.x() / run.squeeze * run.scale,
                                                                              QTextLine::CursorOnCharacter),
                                      0, run.length);
        const QString &text = run.layout->text();
        QTextBoundaryFinder finder(QTextBoundaryFinder::Word, text);
        finder.setPosition(cursor);
        // On a word's first character the cursor itself is the start, because toPreviousBoundary
        // would step back past it. In "one two", cursor 4 stays at 4 and cursor 5 steps back to 4;
        // both words end at 7.
        int start = finder.isAtBoundary() && (finder.boundaryReasons() & QTextBoundaryFinder::StartOfItem)
                        ? cursor
                        : finder.toPreviousBoundary();
        finder.setPosition(cursor);
        int end = finder.toNextBoundary();
        // The finder returns -1 when no boundary is left in that direction, so the run's own ends
        // stand in. A range that is still empty is not a word.
        if (start < 0) {
            start = 0;
        }
        if (end < 0) {
            end = run.length;
        }
        if (end <= start) {
            return std::nullopt;
        }
        return std::make_pair(*run.chapterStart + start, *run.chapterStart + end);
    }
    return std::nullopt;
}

// Cuts [start, end) to each run and joins the parts in the order they were stored, with a newline
// between runs. Runs without a chapter offset are left out.
QString PageHitMap::textBetween(int start, int end) const {
    QStringList parts;
    for (const PageTextRun &run : texts) {
        if (!run.chapterStart) {
            continue;
        }
        const int s = std::max(start, *run.chapterStart);
        const int e = std::min(end, *run.chapterStart + run.length);
        if (s < e) {
            QString part = run.layout->text().mid(s - *run.chapterStart, e - s);
            // Qt's text layout breaks lines at U+2028, while plain text expects a newline there.
            part.replace(QChar::LineSeparator, u'\n');
            parts << part;
        }
    }
    return parts.join(u'\n');
}

// Gives the href of the first box that holds the point; a link spread over several lines has a box
// on each of them.
std::optional<QString> PageHitMap::linkAt(QPointF point) const {
    for (const Link &link : links) {
        if (link.rect.contains(point)) {
            return link.href;
        }
    }
    return std::nullopt;
}

// Where boxes overlap, the one recorded first wins, so the result follows the order in which the
// runs were painted.
std::optional<int> PageHitMap::markAt(QPointF point) const {
    for (const Mark &mark : marks) {
        if (mark.rect.contains(point)) {
            return mark.annotation;
        }
    }
    return std::nullopt;
}

// Narrows [start, end) to the first and last character on this page that is not blank. With "  hi
// " at offset 100, the range (100, 105) becomes (102, 104), the end again being exclusive. If the
// range holds only blanks, or no text of this page, there is no value.
std::optional<std::pair<int, int>> PageHitMap::trimmedRange(int start, int end) const {
    std::optional<int> first;
    std::optional<int> last;
    for (const PageTextRun &run : texts) {
        if (!run.chapterStart) {
            continue;
        }
        const QString &text = run.layout->text();
        const int s = std::max(start, *run.chapterStart);
        const int e = std::min(end, *run.chapterStart + run.length);
        for (int at = s; at < e; ++at) {
            const QChar c = text.at(at - *run.chapterStart);
            if (isUnicodeWhitespace(c.unicode()) || c == QChar::LineSeparator) {
                continue;
            }
            // Compared rather than taken in loop order, so the result does not depend on the runs
            // being stored by ascending offset.
            first = first ? std::min(*first, at) : at;
            last = last ? std::max(*last, at) : at;
        }
    }
    if (!first) {
        return std::nullopt;
    }
    return std::make_pair(*first, *last + 1);
}

// The pointer leads into this map's own list, so it is valid only while the map lives and its
// images stay unchanged.
const PageHitMap::Image *PageHitMap::imageAt(QPointF point) const {
    for (const Image &image : images) {
        if (image.rect.contains(point)) {
            return &image;
        }
    }
    return nullptr;
}

} // namespace pagora::epub
