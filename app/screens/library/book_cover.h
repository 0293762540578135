#pragma once

#include "models/book.h"

#include <QCache>
#include <QColor>
#include <QImage>
#include <QObject>
#include <QPixmap>
#include <QSet>
#include <QString>

class QPainter;
class QRectF;

namespace pagora {

// The shelf's covers: images decoded off the UI thread and kept, scaled down, in a bounded cache, and
// every cover drawn at the size shown kept too, so that a repaint only copies pixels. Until an image
// is ready (and for ever when it cannot be read), the typographic cover stands in.
class CoverImageCache : public QObject {
    Q_OBJECT
public:
    // Covers are kept at most this tall (twice the largest grid cover).
    static constexpr int kMaxHeight = 720;

    explicit CoverImageCache(QObject *parent = nullptr);

    // The decoded cover of a stored cover path, or a null image while it is decoded or when it
    // cannot be; the first ask starts the decoding.
    QImage image(const QString &storedPath);
    // How a cover is shown: its box, rounded corners, and optionally a soft shadow around it and the
    // reading progress along its bottom edge.
    struct Look {
        QSizeF size;
        qreal radius = 8;
        qreal devicePixelRatio = 1;
        bool shadow = false;
        bool dark = false;
        // The progress bar's colour; invalid: no bar.
        QColor progressColor;
    };
    // Room the shadow takes around the cover, in logical pixels.
    static constexpr int kShadowMargin = 6;

    // The book's cover in a look, drawn once and kept (a repaint then only copies pixels): its image
    // cropped to fill the box when decoded, its typographic cover until then (and when the image
    // cannot be read). With a shadow, the picture extends kShadowMargin beyond the box on every side.
    QPixmap cover(const Book &book, const Look &look);

signals:
    // A cover finished decoding (successfully or not).
    void ready();

private:
    QCache<QString, QImage> _images;
    QCache<QString, QPixmap> _tiles;
    QSet<QString> _pending;
    QSet<QString> _failed;
};

// The typographic cover, drawn live at any size: the colour the cover generator gives the title, its
// first character large and faint, the cleaned title and the format's glyph.
void paintTypographyCover(QPainter &painter, const QRectF &rect, const QString &title, const QString &format);

// Paints the book's cover into the box in a look (its size and pixel ratio are taken from the box and
// the painter).
void paintBookCover(QPainter &painter, const QRectF &rect, const Book &book, CoverImageCache &cache,
                    CoverImageCache::Look look);

} // namespace pagora
