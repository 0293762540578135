#pragma once

#include "epub_v3/parser/epub_package.h"
#include "epub_v3/render/page_painter.h"

#include <QByteArray>
#include <QColor>
#include <QFont>
#include <QImage>
#include <QObject>
#include <QSizeF>
#include <QString>
#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace pagora {

// What a book's image turned out to be once its bytes were asked for.
struct V3ImageBytes {
    // None: the book has no such image, or its archive could not be read.
    std::optional<QByteArray> bytes;
    bool isSvg = false;
};

// The images of the open book as drawn on its pages: bytes read once through the engine's asset
// resolver, SVG told from raster, rasters decoded no wider than the place they are drawn in needs
// (256 to 2048 device pixels), and a failure box with the reason, the alt text and the source where
// an image cannot be shown.
class V3ImageBlock : public QObject, public epub::PageImageSource {
    Q_OBJECT
public:
    struct Texts {
        QString loadFailed;
        QString decodeFailed;
        QString loadingVector;
    };
    struct Colors {
        QColor box;
        QColor text;
        QFont font;
    };

    // `book` answers the open book, or null while it is not parsed yet.
    using BookSource = std::function<const epub::ParsedEpub *()>;
    V3ImageBlock(BookSource book, Texts texts, Colors colors, QObject *parent = nullptr);

    // The device-pixel width a raster is decoded at for a logical width.
    static int decodeWidth(double width, double devicePixelRatio);
    // A ".svg"/".svgz" source (any case), or "<svg" or "<?xml" in the first 160 bytes.
    static bool looksLikeSvg(const QByteArray &bytes, const QString &src);

    // The bytes of an image, read once.
    const V3ImageBytes &bytesFor(const QString &src);
    // The size an image has of its own (an SVG's default size), read once; none when it cannot be read
    // or its header cannot be decoded. It gives the image's shape.
    std::optional<QSizeF> naturalSize(const QString &src);
    // The largest size, in logical pixels, that an image is drawn at: the size its element's width and
    // height give (one of them alone with the image's own shape), else its own size (a raster's pixels,
    // an SVG's width and height where its root element sets them). None when neither is known, and for
    // a chapter's only image, which fills its place.
    std::optional<QSizeF> displayLimit(const epub::LayoutImageItem &item);
    // Where an image of shape `shape` goes in `box`: as large as the box allows but no larger than
    // `limit`, centred. One pixel of the image is one logical pixel (device pixel ratio of them on the
    // screen), so a small picture is never blown up and blurred; a large one still shrinks to fit.
    static QRectF drawnRect(QSizeF shape, std::optional<QSizeF> limit, const QRectF &box);

    void paintImage(QPainter &painter, const epub::LayoutImageItem &item, const QRectF &rect, double dpr) override;

    void setColors(Colors colors) { _colors = std::move(colors); }
    void setTexts(Texts texts) { _texts = std::move(texts); }

private:
    void _paintFallback(QPainter &painter, const epub::LayoutImageItem &item, const QRectF &rect,
                        const QString &message);

    BookSource _book;
    Texts _texts;
    Colors _colors;
    std::map<QString, V3ImageBytes> _bytes;
    std::map<std::pair<QString, int>, QImage> _decoded;
    std::map<QString, std::optional<QSizeF>> _sizes;
    std::map<QString, std::optional<QSizeF>> _ownSizes;
};

// Decodes image bytes for the full-screen viewer: at their own size but at most 4096 pixels per side
// and within the toolkit's allocation limit. A null image when the bytes cannot be decoded.
QImage decodeForViewer(const QByteArray &bytes);

} // namespace pagora
