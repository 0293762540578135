#pragma once

#include "epub_v3/parser/epub_package.h"
#include "epub_v3/render/page_painter.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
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
#include <set>
#include <tuple>

namespace pagora {

// What a book's image turned out to be once its bytes were read.
struct V3ImageBytes {
    // None: the book has no such image, or its archive could not be read.
    std::optional<QByteArray> bytes;
    bool isSvg = false;
};

// Why a picture could not be decoded: the decoder's words, and whether the picture was only too large to
// draw (its pixels would take more memory than a decode may).
struct DecodeError {
    QString text;
    bool tooLarge = false;
};

// The images of the open book as drawn on its pages. Nothing of an image is read or decoded on the UI
// thread: its bytes are read from the book's archive on a worker, with its size from the header (an
// SVG's default size), SVG told from raster; pictures are decoded on a worker no wider than the place
// they are drawn in needs (256 to 2048 device pixels). Meanwhile a placeholder stands in the image's
// box, and `imageReady` asks the views to draw again. A failure box shows the reason, the alt text and
// the source where an image cannot be shown.
class V3ImageBlock : public QObject, public epub::PageImageSource {
    Q_OBJECT
public:
    struct Texts {
        QString loadFailed;
        QString decodeFailed;
        QString tooLarge;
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

    // Turns an image's bytes into the picture drawn, on a worker: a raster no wider than
    // `pixels.width()`, an SVG drawn at `pixels`. A null image (and the reason) when it cannot.
    using Decoder = std::function<QImage(const V3ImageBytes &image, QSize pixels, DecodeError *error)>;
    static QImage decodeImage(const V3ImageBytes &image, QSize pixels, DecodeError *error);
    // Replaces the decoder (decodeImage).
    void setDecoder(Decoder decoder) { _decoder = std::move(decoder); }

    // The device-pixel width a raster is decoded at for a logical width.
    static int decodeWidth(double width, double devicePixelRatio);
    // A ".svg"/".svgz" source (any case), or "<svg" or "<?xml" in the first 160 bytes.
    static bool looksLikeSvg(const QByteArray &bytes, const QString &src);

    // The bytes of an image once they are read; null while they are being read (reading starts on a
    // worker, and `imageReady` follows) and while the book is not parsed yet.
    const V3ImageBytes *bytesFor(const QString &src);
    // The size an image has of its own (an SVG's default size), from its header; none when its bytes
    // are not read yet, cannot be read or its header cannot be decoded. It gives the image's shape.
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

    // Draws the picture once decoded; until then a placeholder of its box, and the work is started.
    void paintImage(QPainter &painter, const epub::LayoutImageItem &item, const QRectF &rect, double dpr) override;
    // Images being read or decoded.
    int pendingCount() const { return int(_reading.size() + _decoding.size()); }

    void setColors(Colors colors) { _colors = std::move(colors); }
    void setTexts(Texts texts) { _texts = std::move(texts); }

signals:
    // The bytes of `src` were read or a picture of it was decoded: what shows it is to be drawn again.
    void imageReady(const QString &src);

private:
    // What reading an image found.
    struct Read {
        V3ImageBytes image;
        // Its shape (naturalSize) and its own size (displayLimit).
        std::optional<QSizeF> shape;
        std::optional<QSizeF> ownSize;
        // Why its archive could not be read.
        QString error;
    };
    // A picture decoded at a size: the source and the device pixels asked for.
    using DecodeKey = std::tuple<QString, int, int>;
    // A decoded picture: null when it could not be decoded, and then whether it was too large. `lastUse`
    // orders the pictures by when they were last drawn (or decoded).
    struct Picture {
        QImage image;
        bool tooLarge = false;
        quint64 lastUse = 0;
    };

    static Read _read(const QString &bookPath, const QString &member, const QString &src);
    QCoro::Task<> _startRead(QString src, QString bookPath, QString member);
    // The decoded picture, or none while it is being decoded (decoding is started then).
    const Picture *_decoded(const Read &read, const QString &src, QSize pixels);
    QCoro::Task<> _startDecode(DecodeKey key, V3ImageBytes image);
    // Forgets the pictures drawn longest ago, all but `kept`, until those held fit the budget.
    void _keepPicturesWithinBudget(const DecodeKey &kept);
    // Emits imageReady from the event loop.
    void _announce(const QString &src);
    void _paintBox(QPainter &painter, const QRectF &rect, double radius);
    void _paintFallback(QPainter &painter, const epub::LayoutImageItem &item, const QRectF &rect,
                        const QString &message);

    BookSource _book;
    Texts _texts;
    Colors _colors;
    Decoder _decoder;
    std::map<QString, Read> _reads;
    std::set<QString> _reading;
    std::map<DecodeKey, Picture> _pictures;
    quint64 _uses = 0;
    std::set<DecodeKey> _decoding;
};

// Decodes image bytes for the full-screen viewer: at their own size but at most 4096 pixels per side
// and within the toolkit's allocation limit. A null image (and why, in `error`) when the bytes cannot be
// decoded.
QImage decodeForViewer(const QByteArray &bytes, DecodeError *error = nullptr);

} // namespace pagora
