#include "screens/library/book_cover.h"

#include "services/cover_generator.h"
#include "theme/app_theme.h"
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
    reader.setAutoTransform(true);
    const QSize size = reader.size();
    if (size.isValid() && size.height() > CoverImageCache::kMaxHeight) {
        reader.setScaledSize(size.scaled(QSize(INT_MAX, CoverImageCache::kMaxHeight), Qt::KeepAspectRatio));
    }
    QImage image = reader.read();
    if (image.isNull()) {
        return image;
    }
    return image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

TextStyle coverStyle(int weight, qreal size, qreal lineHeight, const QColor &color) {
    TextStyle style;
    style.families = AppTheme::sansFamilies();
    style.size = std::max(1, int(std::round(size)));
    style.weight = weight;
    style.lineHeight = lineHeight;
    style.color = color;
    return style;
}

} // namespace

CoverImageCache::CoverImageCache(QObject *parent) : QObject(parent), _images(64 * 1024 * 1024) {}

QImage CoverImageCache::image(const QString &storedPath) {
    if (const QImage *cached = _images.object(storedPath)) {
        return *cached;
    }
    if (_failed.contains(storedPath) || _pending.contains(storedPath)) {
        return QImage();
    }
    _pending.insert(storedPath);
    const QString absolute = StorageHelper::getAbsolutePath(storedPath);
    auto *watcher = new QFutureWatcher<QImage>(this);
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
        emit ready();
    });
    watcher->setFuture(QtConcurrent::run(decodeCover, absolute));
    return QImage();
}

void paintTypographyCover(QPainter &painter, const QRectF &rect, const QString &title,
                          const QString &format) {
    const QString clean = CoverGenerator::cleanTitle(title);
    const qreal h = rect.height();
    painter.fillRect(rect, CoverGenerator::colorForTitle(clean));

    const qreal glyphSize = std::clamp(0.45 * h, 16.0, 200.0);
    drawTextLine(painter, rect, coverStyle(700, glyphSize, 1.0, QColor(255, 255, 255, 71)),
                 CoverGenerator::watermarkText(clean), Qt::AlignCenter);

    const qreal iconSize = std::clamp(0.1 * h, 8.0, 20.0);
    const qreal iconBottom = std::clamp(0.01 * h, 2.0, 6.0);
    const QRectF icon(rect.center().x() - iconSize / 2, rect.bottom() - iconBottom - iconSize, iconSize,
                      iconSize);
    paintSvgTinted(painter, icon, CoverGenerator::glyphResourcePath(CoverGenerator::formatGlyphName(format)),
                   QColor(255, 255, 255, 179));

    if (clean.isEmpty()) {
        return;
    }
    const TextStyle titleStyle = coverStyle(600, std::clamp(0.1 * h, 8.0, 15.0), 1.2, Qt::white);
    const qreal lineBox = std::max(titleStyle.lineBox(), QFontMetricsF(titleStyle.font()).height());
    // Kept clear of the icon below it.
    const qreal bottom = std::max(std::clamp(0.07 * h, 4.0, 20.0), iconBottom + iconSize + 2);
    const QRectF titleBox(rect.left() + 4, rect.bottom() - bottom - 2 * lineBox, rect.width() - 8,
                          2 * lineBox);
    // Bottom-aligned: a one-line title sits right above the icon.
    const qreal used = std::min(paragraphHeight(titleStyle, clean, titleBox.width()), titleBox.height());
    drawParagraphElided(painter, titleBox.adjusted(0, titleBox.height() - used, 0, 0), titleStyle, clean, 2,
                        Qt::AlignHCenter);
}

void paintBookCover(QPainter &painter, const QRectF &rect, const Book &book, CoverImageCache &cache,
                    qreal radius) {
    painter.save();
    QPainterPath clip;
    clip.addRoundedRect(rect, radius, radius);
    painter.setClipPath(clip, Qt::IntersectClip);
    const QImage image =
        book.coverPath && !book.coverPath->isEmpty() ? cache.image(*book.coverPath) : QImage();
    if (image.isNull()) {
        paintTypographyCover(painter, rect, book.title, book.format);
    } else {
        // Scaled to cover the whole box; what overflows is cropped.
        const QSizeF size = QSizeF(image.size()).scaled(rect.size(), Qt::KeepAspectRatioByExpanding);
        const QRectF target(rect.center() - QPointF(size.width() / 2, size.height() / 2), size);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(target, image);
    }
    painter.restore();
}

} // namespace pagora
