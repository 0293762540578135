#include "screens/library/book_cover.h"

#include "screens/library/controller/shelf_state.h"
#include "theme/app_theme.h"
#include "utils/storage_helper.h"
#include "widgets/kit_paint.h"

#include <QFile>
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

// The eight colours of typographic covers.
constexpr QRgb kPalette[8] = {0xFF8B9A94, 0xFFC4BBAF, 0xFF9E9296, 0xFF8E95A5,
                              0xFFB1A296, 0xFF858C96, 0xFFB2A4A4, 0xFF9EAC99};

// Jenkins' one-at-a-time hash over UTF-16 units, 30 bits, never 0.
uint32_t titleHash(const QString &text) {
    uint32_t hash = 0;
    for (const QChar c : text) {
        hash += c.unicode();
        hash += hash << 10;
        hash ^= hash >> 6;
    }
    hash += hash << 3;
    hash ^= hash >> 11;
    hash += hash << 15;
    hash &= 0x3FFFFFFF;
    return hash == 0 ? 1 : hash;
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

QString formatIconName(const QString &format) {
    const QString lower = format.toLower();
    QString name = QStringLiteral("book");
    if (lower == QLatin1String("txt")) {
        name = QStringLiteral("description");
    } else if (lower == QLatin1String("pdf")) {
        name = QStringLiteral("picture_as_pdf");
    } else if (lower == QLatin1String("epub")) {
        name = QStringLiteral("import_contacts");
    } else if (lower == QLatin1String("docx")) {
        name = QStringLiteral("article");
    } else if (lower == QLatin1String("gallery") || lower == QLatin1String("image")) {
        name = QStringLiteral("collections");
    }
    return QFile::exists(QStringLiteral(":/icons/") + name + QStringLiteral(".svg")) ? name
                                                                                     : QStringLiteral("book");
}

void paintTypographyCover(QPainter &painter, const QRectF &rect, const QString &title,
                          const QString &format) {
    const QString clean = cleanTitle(title);
    const qreal h = rect.height();
    painter.fillRect(rect, QColor::fromRgba(kPalette[titleHash(clean) % 8]));

    const qreal glyphSize = std::clamp(0.45 * h, 16.0, 200.0);
    drawTextLine(painter, rect, coverStyle(700, glyphSize, 1.0, QColor(255, 255, 255, 71)), coverGlyph(title),
                 Qt::AlignCenter);

    const qreal iconSize = std::clamp(0.1 * h, 8.0, 20.0);
    const qreal iconBottom = std::clamp(0.01 * h, 2.0, 6.0);
    const QRectF icon(rect.center().x() - iconSize / 2, rect.bottom() - iconBottom - iconSize, iconSize,
                      iconSize);
    paintIcon(painter, icon, formatIconName(format), QColor(255, 255, 255, 179));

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
