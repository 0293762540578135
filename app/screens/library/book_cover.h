#pragma once

#include "models/book.h"

#include <QCache>
#include <QImage>
#include <QObject>
#include <QSet>
#include <QString>

class QPainter;
class QRectF;

namespace pagora {

// Cover images of the shelf, decoded off the UI thread and kept, scaled down, in a bounded cache.
// Until an image is ready (and for ever when it cannot be read), the typographic cover stands in.
class CoverImageCache : public QObject {
    Q_OBJECT
public:
    // Covers are kept at most this tall (twice the largest grid cover).
    static constexpr int kMaxHeight = 720;

    explicit CoverImageCache(QObject *parent = nullptr);

    // The decoded cover of a stored cover path, or a null image while it is decoded or when it
    // cannot be; the first ask starts the decoding.
    QImage image(const QString &storedPath);

signals:
    // A cover finished decoding (successfully or not).
    void ready();

private:
    QCache<QString, QImage> _images;
    QSet<QString> _pending;
    QSet<QString> _failed;
};

// The typographic cover, drawn live at any size: the colour the cover generator gives the title, its
// first character large and faint, the cleaned title and the format's glyph.
void paintTypographyCover(QPainter &painter, const QRectF &rect, const QString &title, const QString &format);

// The book's cover image cropped to fill the box, or its typographic cover; rounded corners.
void paintBookCover(QPainter &painter, const QRectF &rect, const Book &book, CoverImageCache &cache,
                    qreal radius);

} // namespace pagora
