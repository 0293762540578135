/*
 * Paints the covers, label chips and progress rings of the catalogue. Covers are drawn once into a
 * cached pixmap and then copied, while chips and rings are drawn directly on each call. Chip
 * measuring and chip painting share one style and one padding, so a layout computed from the
 * measured width matches what is painted.
 */
#include "screens/library/remote_epub/remote_epub_paint.h"

#include "screens/library/remote_epub/controller/remote_epub_catalog_controller.h"
#include "theme/app_theme.h"
#include "widgets/kit_paint.h"

#include <QPainter>
#include <QPixmapCache>

namespace pagora::remote_epub_paint {

namespace {

constexpr qreal kChipPadding = 6;

TextStyle chipStyle(const ThemeData &theme) {
    TextStyle style = theme.style(TextRole::labelSmall).withColor(theme.scheme.onSurfaceVariant);
    style.size = 11;
    style.weight = 400;
    style.lineHeight = 1.4;
    return style;
}

} // namespace

// The full key adds size and pixel ratio, as in "key|58x84@2". Anything else that changes the
// picture must be part of `key`, or a stale picture is returned.
QPixmap cachedPicture(const QString &key, QSize size, qreal dpr, const std::function<void(QPainter &)> &draw) {
    const QString fullKey = key + QLatin1Char('|') + QString::number(size.width()) + QLatin1Char('x') +
                            QString::number(size.height()) + QLatin1Char('@') + QString::number(dpr);
    QPixmap pixmap;
    if (QPixmapCache::find(fullKey, &pixmap)) {
        return pixmap;
    }
    // Allocated in device pixels: 58 × 84 at ratio 2 gives 116 × 168. Setting the ratio afterwards
    // lets `draw` work in logical units.
    pixmap = QPixmap(size * dpr);
    pixmap.setDevicePixelRatio(dpr);
    // A new pixmap's content is undefined; the fill keeps the area outside rounded corners clear.
    pixmap.fill(Qt::transparent);
    {
        // The inner scope ends the painter before the pixmap is cached and returned.
        QPainter painter(&pixmap);
        draw(painter);
    }
    QPixmapCache::insert(fullKey, pixmap);
    return pixmap;
}

void paintCover(QPainter &painter, const QRectF &rect, const QString &title, const QColor &color) {
    const QString character = RemoteEpubCatalogController::_coverCharacter(title);
    const QSize size = rect.size().toSize();
    const qreal dpr = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    // The key holds the character and colour instead of the title, so books that agree in both
    // share one picture.
    const QPixmap cover = cachedPicture(
        QStringLiteral("remote-epub-cover|") + character + QLatin1Char('|') + QString::number(color.rgba(), 16),
        size, dpr, [&](QPainter &p) {
            p.setRenderHint(QPainter::Antialiasing);
            p.setPen(Qt::NoPen);
            p.setBrush(color);
            p.drawRoundedRect(QRectF(QPointF(0, 0), QSizeF(size)), 6, 6);
            TextStyle style;
            style.families = AppTheme::sansFamilies();
            style.size = 30;
            style.weight = 800;
            style.color = Qt::white;
            drawTextLine(p, QRectF(QPointF(0, 0), QSizeF(size)), style, character, Qt::AlignCenter);
        });
    painter.drawPixmap(rect.topLeft().toPoint(), cover);
}

qreal metaChipHeight() {
    return 11 * 1.4 + 4;
}

qreal metaChipWidth(const ThemeData &theme, const QString &label) {
    return textWidth(chipStyle(theme), label) + 2 * kChipPadding + 1;
}

qreal paintMetaChip(QPainter &painter, const ThemeData &theme, qreal left, qreal top, const QString &label,
                    qreal maxWidth) {
    const TextStyle style = chipStyle(theme);
    const qreal width = std::min(maxWidth, metaChipWidth(theme, label));
    // At 12 or less the padding uses up the whole width, so nothing is drawn and 0 tells the
    // caller that no space was taken.
    if (width <= 2 * kChipPadding) {
        return 0;
    }
    const QRectF box(left, top, width, metaChipHeight());
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(theme.scheme.surfaceContainerHighest);
    painter.drawRoundedRect(box, 6, 6);
    drawTextLine(painter, box.adjusted(kChipPadding, 0, -kChipPadding, 0), style, label);
    painter.restore();
    return width;
}

void paintRing(QPainter &painter, const QRectF &rect, const QColor &color, qreal turn) {
    // The square is inset by 1, half the pen's width, so the stroke stays within kRingSize.
    const QRectF ring(rect.center().x() - kRingSize / 2 + 1, rect.center().y() - kRingSize / 2 + 1,
                      kRingSize - 2, kRingSize - 2);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(color, 2, Qt::SolidLine, Qt::RoundCap));
    painter.setBrush(Qt::NoBrush);
    // Qt counts arc angles in sixteenths of a degree, counter-clockwise. The minus sign makes the
    // ring turn clockwise: a turn of 0.25 starts at -1440, or -90 degrees. The arc spans three
    // quarters of the circle.
    painter.drawArc(ring, int(-turn * 360 * 16), 270 * 16);
    painter.restore();
}

} // namespace pagora::remote_epub_paint
