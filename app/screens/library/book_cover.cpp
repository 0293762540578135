/*
 * Produces book covers in two cached stages: stored files are decoded on the worker pool into
 * capped images, and finished tiles are composed from those images or from a typographic drawing.
 * Painting asks for a tile, which asks for the image; a missing image starts a decode and the
 * typographic tile is used meanwhile. When the decode ends, ready() tells listeners to repaint,
 * and the next request finds the image. The caches and path sets have no lock, so they belong to
 * the object's own thread, and the worker gets only a path.
 */
#include "screens/library/book_cover.h"

#include "core/worker.h"
#include "services/cover_generator.h"
#include "theme/app_theme.h"
#include "utils/image_format.h"
#include "utils/storage_helper.h"
#include "widgets/kit_paint.h"

#include <QFontMetricsF>
#include <QFutureWatcher>
#include <QImageReader>
#include <QPainter>
#include <QPainterPath>
#include <QtConcurrent/QtConcurrentRun>
#include <cmath>

namespace pagora {
namespace {

QImage decodeCover(const QString &absolutePath) {
    QImageReader reader(absolutePath);
    readAsOwnFormat(reader);
    reader.setAutoTransform(true);
    const QSize size = reader.size();
    if (size.isValid() && size.height() > CoverImageCache::kMaxHeight) {
        // Width is left unbounded, so height alone sets the scale: 1000x1440 is read as 500x720.
        // Setting this before read() lets formats that support it decode straight to the smaller
        // size. Lower images are not enlarged.
        reader.setScaledSize(size.scaled(QSize(INT_MAX, CoverImageCache::kMaxHeight), Qt::KeepAspectRatio));
    }
    QImage image = reader.read();
    if (image.isNull()) {
        return image;
    }
    // Premultiplied ARGB is a format QPainter draws quickly, and converting here keeps that work
    // off the UI thread.
    return image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

TextStyle coverStyle(int weight, qreal size, qreal lineHeight, const QColor &color) {
    TextStyle style;
    style.families = AppTheme::sansFamilies();
    // Rounded to whole units and kept at 1 or more, since a font size of 0 is not valid.
    style.size = std::max(1, int(std::round(size)));
    style.weight = weight;
    style.lineHeight = lineHeight;
    style.color = color;
    return style;
}

// The faint large first character of typographic covers, drawn once per character and size: Qt
// draws glyphs this large as filled outlines, which is slow, and many covers share a first character.
QImage watermarkImage(const QString &glyph, int size) {
    // The limit is in bytes, to match the cost given on insertion. QCache does no locking, so this
    // function must stay on the thread that paints.
    static QCache<QString, QImage> cache(16 * 1024 * 1024);
    const QString key = glyph + QLatin1Char('|') + QString::number(size);
    if (const QImage *cached = cache.object(key)) {
        return *cached;
    }
    const TextStyle style = coverStyle(700, size, 1.0, QColor(255, 255, 255, 71));
    const QFontMetricsF metrics(style.font());
    // Rounded up with two pixels to spare, so fractional metrics do not clip the glyph.
    const QSize box(int(std::ceil(metrics.horizontalAdvance(glyph))) + 2,
                    int(std::ceil(metrics.height())) + 2);
    QImage image(box, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::TextAntialiasing);
        drawTextLine(painter, QRectF(QPointF(0, 0), QSizeF(box)), style, glyph, Qt::AlignCenter);
    }
    // The cache owns the inserted copy and may delete it at once if it exceeds the limit, so the
    // local image is returned, not the cached pointer.
    cache.insert(key, new QImage(image), int(image.sizeInBytes()));
    return image;
}

} // namespace

// Both limits are in bytes. A 480x720 image at 4 bytes a pixel costs 1,382,400, so 48 of them fit
// in the first cache; beyond that the least recently used go and are decoded again when asked for.
CoverImageCache::CoverImageCache(QObject *parent)
    : QObject(parent), _images(64 * 1024 * 1024), _tiles(48 * 1024 * 1024) {}

QImage CoverImageCache::image(const QString &storedPath) {
    if (const QImage *cached = _images.object(storedPath)) {
        return *cached;
    }
    // A failed path is not tried again by this object, and a pending one does not start a second
    // decode however often the shelf repaints.
    if (_failed.contains(storedPath) || _pending.contains(storedPath)) {
        return QImage();
    }
    _pending.insert(storedPath);
    const QString absolute = StorageHelper::getAbsolutePath(storedPath);
    auto *watcher = new QFutureWatcher<QImage>(this);
    // With this object as context, the handler runs on its thread and may change the caches and
    // sets directly.
    connect(watcher, &QFutureWatcher<QImage>::finished, this, [this, watcher, storedPath] {
        const QImage image = watcher->result();
        watcher->deleteLater();
        _pending.remove(storedPath);
        if (image.isNull()) {
            _failed.insert(storedPath);
        } else {
            _images.insert(storedPath, new QImage(image),
                           int(std::min<qsizetype>(image.sizeInBytes(), INT_MAX)));
        }
        // Sent after the sets and cache are updated, so a listener that asks again at once gets
        // the new state.
        emit ready();
    });
    watcher->setFuture(QtConcurrent::run(&workerPool(), decodeCover, absolute));
    return QImage();
}

void paintTypographyCover(QPainter &painter, const QRectF &rect, const QString &title,
                          const QString &format) {
    const QString clean = CoverGenerator::cleanTitle(title);
    const qreal h = rect.height();
    painter.fillRect(rect, CoverGenerator::colorForTitle(clean));

    // A cover 240 high gets a glyph of size 108. The clamp keeps small covers at 16 and those
    // above about 444 at 200.
    const QImage glyph = watermarkImage(CoverGenerator::watermarkText(clean),
                                        int(std::round(std::clamp(0.45 * h, 16.0, 200.0))));
    // Whole coordinates keep the prepared glyph image from being resampled and blurred.
    painter.drawImage(QPointF(std::round(rect.center().x() - glyph.width() / 2.0),
                              std::round(rect.center().y() - glyph.height() / 2.0)),
                      glyph);

    const qreal iconSize = std::clamp(0.1 * h, 8.0, 20.0);
    const qreal iconBottom = std::clamp(0.01 * h, 2.0, 6.0);
    const QRectF icon(rect.center().x() - iconSize / 2, rect.bottom() - iconBottom - iconSize, iconSize,
                      iconSize);
    paintSvgTinted(painter, icon, CoverGenerator::glyphResourcePath(CoverGenerator::formatGlyphName(format)),
                   QColor(255, 255, 255, 179));

    // Colour and icon are already painted, so a title that is empty after cleaning still leaves a
    // complete cover.
    if (clean.isEmpty()) {
        return;
    }
    const TextStyle titleStyle = coverStyle(600, std::clamp(0.1 * h, 8.0, 15.0), 1.2, Qt::white);
    const qreal lineBox = std::max(titleStyle.lineBox(), QFontMetricsF(titleStyle.font()).height());
    // Kept clear of the icon below it.
    const qreal bottom = std::max(std::clamp(0.07 * h, 4.0, 20.0), iconBottom + iconSize + 2);
    // Room for two lines. At height 120 the icon is 12 high and 2 above the edge, so the title
    // ends 16 above the edge: 2 + 12 + 2 exceeds 0.07 * 120 = 8.4.
    const QRectF titleBox(rect.left() + 4, rect.bottom() - bottom - 2 * lineBox, rect.width() - 8,
                          2 * lineBox);
    // Bottom-aligned: a one-line title sits right above the icon.
    const qreal used = std::min(paragraphHeight(titleStyle, clean, titleBox.width()), titleBox.height());
    // The top edge moves down by the unused height, which places a single line in the lower half
    // of the box.
    drawParagraphElided(painter, titleBox.adjusted(0, titleBox.height() - used, 0, 0), titleStyle, clean, 2,
                        Qt::AlignHCenter);
}

QPixmap CoverImageCache::cover(const Book &book, const Look &look) {
    const QString stored = book.coverPath.value_or(QString());
    // The local variable hides the method of the same name, hence this->.
    const QImage image = stored.isEmpty() ? QImage() : this->image(stored);
    const qreal dpr = look.devicePixelRatio;
    // Tiles are composed in device pixels: 100x150 at ratio 1.5 becomes 150x225. At least 1 each
    // way, because QPainter cannot paint on an empty image.
    const QSize pixels(std::max(1, qRound(look.size.width() * dpr)),
                       std::max(1, qRound(look.size.height() * dpr)));
    // A cover image by its path; a typographic cover by what it shows; then the look.
    const QString key = (image.isNull() ? QStringLiteral("t|") + book.title + QLatin1Char('|') + book.format
                                        : QStringLiteral("i|") + stored) +
                        QStringLiteral("|%1x%2|%3|%4|%5|%6|%7")
                            .arg(pixels.width())
                            .arg(pixels.height())
                            .arg(look.radius)
                            .arg(dpr)
                            .arg(look.shadow ? (look.dark ? 2 : 1) : 0)
                            .arg(look.progressColor.isValid() ? look.progressColor.rgba() : 0u)
                            .arg(look.progressColor.isValid() ? book.progress : 0.0);
    // The key changes from the t form to the i form once the image is decoded, so the typographic
    // tile is not returned for it. Progress counts only when a bar colour is set; otherwise
    // reading on does not redraw the tile.
    if (const QPixmap *cached = _tiles.object(key)) {
        return *cached;
    }

    // The picture itself, square-cornered.
    QImage face(pixels, QImage::Format_ARGB32_Premultiplied);
    face.fill(Qt::white); // under a cropped image's rounded edges
    {
        QPainter painter(&face);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::TextAntialiasing);
        const QRectF box(QPointF(0, 0), QSizeF(pixels));
        if (image.isNull()) {
            paintTypographyCover(painter, box, book.title, book.format);
        } else {
            // Scaled to cover the whole box; what overflows is cropped.
            const QSizeF scaled = QSizeF(image.size()).scaled(box.size(), Qt::KeepAspectRatioByExpanding);
            painter.setRenderHint(QPainter::SmoothPixmapTransform);
            // A 100x100 image in a 150x225 box is scaled to 225x225 and starts at x = -37.5, so
            // both sides lose the same amount.
            painter.drawImage(QRectF(box.center() - QPointF(scaled.width() / 2, scaled.height() / 2), scaled),
                              image);
        }
    }

    // The shown tile: shadow, the picture in its rounded shape, the progress bar.
    const int margin = look.shadow ? qRound(kShadowMargin * dpr) : 0;
    QImage tile(pixels + QSize(2 * margin, 2 * margin), QImage::Format_ARGB32_Premultiplied);
    tile.fill(Qt::transparent);
    {
        QPainter painter(&tile);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        const QRectF box(QPointF(margin, margin), QSizeF(pixels));
        const qreal radius = look.radius * dpr;
        if (look.shadow) {
            const int alpha[] = {look.dark ? 40 : 18, look.dark ? 24 : 10, look.dark ? 12 : 5};
            for (int i = 0; i < 3; ++i) {
                // The layers grow by 1, 2.5 and 4 logical pixels and overlap, so the shadow
                // darkens towards the cover. The widest, moved down by 2, reaches 6 below the box,
                // exactly kShadowMargin; a larger one would be cut off at the tile's edge.
                const qreal grow = (1.0 + i * 1.5) * dpr;
                painter.setBrush(QColor(0, 0, 0, alpha[i]));
                painter.drawRoundedRect(box.adjusted(-grow, -grow + 2 * dpr, grow, grow + 2 * dpr),
                                        radius + grow, radius + grow);
            }
        }
        QBrush brush(face);
        // A texture brush starts at the tile's origin, so it is shifted by the margin to line up
        // with the box. Filling a rounded shape with it gives smooth corners.
        brush.setTransform(QTransform::fromTranslate(margin, margin));
        painter.setBrush(brush);
        painter.drawRoundedRect(box, radius, radius);
        if (look.progressColor.isValid() && book.progress > 0) {
            // The bar follows the rounded bottom: the cover's shape filled within the bar's strip.
            QPainterPath shape;
            shape.addRoundedRect(box, radius, radius);
            const QRectF strip(box.left(), box.bottom() - 4 * dpr, box.width(), 4 * dpr);
            painter.setClipRect(strip);
            painter.fillPath(shape, QColor(0, 0, 0, 77));
            // Replaces the first clip. The dark track stays visible to the right of the filled
            // part: progress 0.5 on a 200 pixel strip fills 100. The clamp keeps values above 1
            // inside the strip.
            painter.setClipRect(
                QRectF(strip.topLeft(),
                       QSizeF(strip.width() * std::clamp(book.progress, 0.0, 1.0), strip.height())));
            painter.fillPath(shape, look.progressColor);
        }
    }
    QPixmap pixmap = QPixmap::fromImage(std::move(tile));
    // Makes the tile draw at its logical size; without it a tile for ratio 2 would appear twice as
    // large.
    pixmap.setDevicePixelRatio(dpr);
    _tiles.insert(key, new QPixmap(pixmap),
                  int(std::min<qsizetype>(pixmap.width() * pixmap.height() * 4, INT_MAX)));
    return pixmap;
}

void paintBookCover(QPainter &painter, const QRectF &rect, const Book &book, CoverImageCache &cache,
                    CoverImageCache::Look look) {
    // The look is a copy, so the caller's size and ratio are overwritten here without touching its
    // own object.
    look.size = rect.size();
    look.devicePixelRatio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    const qreal margin = look.shadow ? CoverImageCache::kShadowMargin : 0;
    // Moved up and left by the shadow's margin, so the cover itself lands on rect, and rounded so
    // that the tile is copied without blurring.
    painter.drawPixmap(QPointF(std::round(rect.x() - margin), std::round(rect.y() - margin)),
                       cache.cover(book, look));
}

} // namespace pagora
