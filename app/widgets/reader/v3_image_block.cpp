#include "widgets/reader/v3_image_block.h"

#include "core/app_exception.h"
#include "core/task.h"
#include "core/worker.h"
#include "epub_v3/parser/epub_archive.h"
#include "epub_v3/parser/epub_asset_resolver.h"
#include "utils/image_format.h"
#include "utils/logger.h"

#include <QBuffer>
#include <QImageIOHandler>
#include <QImageReader>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QSvgRenderer>
#include <QXmlStreamReader>
#include <algorithm>
#include <cmath>

namespace pagora {

namespace {

constexpr int kMinDecodeWidth = 256;
constexpr int kMaxDecodeWidth = 2048;
constexpr int kViewerMaxSide = 4096;
constexpr int kSniffBytes = 160;
// The pixel budget of one decode, in megabytes of decoded image: an image whose pixels would take more
// (a few bytes of PNG can claim 30000 x 30000 pixels) fails to decode rather than take the memory.
// Formats that decode at a smaller scale (JPEG) are judged by the pixels they actually produce.
constexpr int kDecodeAllocationLimitMb = 96;
constexpr double kRadius = 12;
// The decoded pictures kept for drawing again, in bytes. A book's pages drawn one after another would
// otherwise keep every picture of the book. The pictures of the view and its neighbours fit at one device
// pixel per point (about 4 MB a spread of two full-page pictures); at two, those of the view still do
// (about 15 MB). A picture forgotten is decoded again when its page is drawn again.
constexpr qint64 kPictureBudgetBytes = qint64(24) << 20;

// Whether decoding every pixel of a picture of `size` would take more than the budget.
bool overDecodeBudget(QSize size) {
    return size.isValid() &&
           qint64(size.width()) * size.height() * 4 > (qint64(kDecodeAllocationLimitMb) << 20);
}

// Decodes at most `maxWidth` pixels wide (and `maxSide` per side), keeping the aspect ratio.
QImage decode(const QByteArray &bytes, int maxWidth, int maxSide, DecodeError *error) {
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    readAsOwnFormat(reader);
    reader.setAutoTransform(true);
    reader.setAllocationLimit(kDecodeAllocationLimitMb);
    const QSize size = reader.size();
    const auto tooLarge = [&] {
        if (error) {
            *error = {QStringLiteral("Image too large: %1x%2 pixels").arg(size.width()).arg(size.height()),
                      true};
        }
        return QImage();
    };
    // A format that cannot decode at a smaller scale would first decode every pixel: refuse a picture
    // over the budget from its header alone, before any of it is read.
    if (!reader.supportsOption(QImageIOHandler::ScaledSize) && overDecodeBudget(size)) {
        return tooLarge();
    }
    if (size.isValid() && size.width() > 0 && size.height() > 0) {
        double factor = std::min(1.0, double(maxWidth) / size.width());
        factor = std::min(factor, double(maxSide) / std::max(size.width(), size.height()));
        if (factor < 1.0) {
            reader.setScaledSize(QSize(std::max(1, int(std::lround(size.width() * factor))),
                                       std::max(1, int(std::lround(size.height() * factor)))));
        }
    }
    QImage image = reader.read();
    if (image.isNull()) {
        // Some formats that take a smaller scale still decode every pixel first, and the allocation
        // limit stops them: a picture over the budget failed for its size.
        if (overDecodeBudget(size)) {
            return tooLarge();
        }
        if (error) {
            *error = {reader.errorString(), false};
        }
    }
    return image;
}

// An SVG's own size: the width and height its root element sets in pixels (a bare number or "px");
// none where it sets only a view box or other units, as such a drawing has no size of its own.
std::optional<QSizeF> svgOwnSize(const QByteArray &bytes) {
    QXmlStreamReader reader(bytes);
    while (!reader.atEnd() && !reader.isStartElement()) {
        reader.readNext();
    }
    if (!reader.isStartElement()) {
        return std::nullopt;
    }
    const auto pixels = [&](const char *name) -> std::optional<double> {
        QString value = reader.attributes().value(QLatin1String(name)).toString().trimmed();
        if (value.endsWith(QLatin1String("px"))) {
            value.chop(2);
        }
        bool ok = false;
        const double number = value.toDouble(&ok);
        return ok && number > 0 && std::isfinite(number) ? std::optional<double>(number) : std::nullopt;
    };
    const std::optional<double> width = pixels("width");
    const std::optional<double> height = pixels("height");
    if (!width || !height) {
        return std::nullopt;
    }
    return QSizeF(*width, *height);
}

} // namespace

V3ImageBlock::V3ImageBlock(BookSource book, Texts texts, Colors colors, QObject *parent)
    : QObject(parent), _book(book), _texts(std::move(texts)), _colors(std::move(colors)), _decoder(decodeImage) {}

QImage V3ImageBlock::decodeImage(const V3ImageBytes &image, QSize pixels, DecodeError *error) {
    if (!image.bytes) {
        return {};
    }
    if (!image.isSvg) {
        return decode(*image.bytes, pixels.width(), kMaxDecodeWidth * 4, error);
    }
    QSvgRenderer svg(*image.bytes);
    if (!svg.isValid() || pixels.isEmpty()) {
        if (error) {
            *error = {QStringLiteral("invalid SVG"), false};
        }
        return {};
    }
    QImage drawn(pixels, QImage::Format_ARGB32_Premultiplied);
    drawn.fill(Qt::transparent);
    QPainter painter(&drawn);
    painter.setRenderHint(QPainter::Antialiasing);
    svg.render(&painter, QRectF(QPointF(0, 0), QSizeF(pixels)));
    painter.end();
    return drawn;
}

int V3ImageBlock::decodeWidth(double width, double devicePixelRatio) {
    return std::clamp(int(std::lround(width * devicePixelRatio)), kMinDecodeWidth, kMaxDecodeWidth);
}

bool V3ImageBlock::looksLikeSvg(const QByteArray &bytes, const QString &src) {
    const QString lower = src.toLower();
    if (lower.endsWith(QStringLiteral(".svg")) || lower.endsWith(QStringLiteral(".svgz"))) {
        return true;
    }
    const QByteArray head = bytes.left(kSniffBytes).toLower();
    return head.contains("<svg") || head.contains("<?xml");
}

V3ImageBlock::Read V3ImageBlock::_read(const QString &bookPath, const QString &member, const QString &src) {
    Read read;
    try {
        // An archive of this thread's own: opening one reads only the file's directory.
        const std::shared_ptr<epub::EpubArchive> zip = epub::EpubArchive::open(bookPath);
        if (const ZipArchive::Entry *entry = zip->findFile(member)) {
            read.image.bytes = zip->readBytes(*entry, ZipArchive::kMaxImageMemberBytes);
        }
    } catch (const std::exception &e) {
        // An archive that cannot be read shows the failure box rather than a placeholder forever.
        read.error = errorText(e);
        return read;
    }
    if (!read.image.bytes) {
        return read;
    }
    const QByteArray &bytes = *read.image.bytes;
    read.image.isSvg = looksLikeSvg(bytes, src);
    if (read.image.isSvg) {
        const QSvgRenderer svg(bytes);
        if (svg.isValid() && !svg.defaultSize().isEmpty()) {
            read.shape = QSizeF(svg.defaultSize());
        }
        read.ownSize = svgOwnSize(bytes);
    } else {
        QBuffer buffer;
        buffer.setData(bytes);
        QImageReader reader(&buffer);
        readAsOwnFormat(reader);
        if (reader.size().isValid() && !reader.size().isEmpty()) {
            read.shape = QSizeF(reader.size());
        }
        read.ownSize = read.shape;
    }
    return read;
}

const V3ImageBytes *V3ImageBlock::bytesFor(const QString &src) {
    const auto found = _reads.find(src);
    if (found != _reads.end()) {
        return &found->second.image;
    }
    if (_reading.count(src)) {
        return nullptr;
    }
    const epub::ParsedEpub *book = _book ? _book() : nullptr;
    if (!book) {
        // Not parsed yet: nothing is remembered, the next call looks again.
        return nullptr;
    }
    const epub::EpubAssetRef *item = epub::EpubAssetResolver::findItem(book->manifest, src);
    if (!item) {
        return &_reads.emplace(src, Read()).first->second.image;
    }
    // The worker reads the picture from the file: nothing of the archive is read on this thread.
    _reading.insert(src);
    detach(_startRead(src, book->filePath, item->fullPath));
    // (A worker quicker than the await has it read already.)
    const auto read = _reads.find(src);
    return read == _reads.end() ? nullptr : &read->second.image;
}

QCoro::Task<> V3ImageBlock::_startRead(QString src, QString bookPath, QString member) {
    const QPointer<V3ImageBlock> self(this);
    auto work = [bookPath, member, src] { return _read(bookPath, member, src); };
    Read read = co_await runOnWorker(std::move(work));
    if (!self) {
        co_return;
    }
    if (!read.error.isEmpty()) {
        Logger::log(QStringLiteral("[EpubV3][Image][Error] Load failed: href=") + src + QStringLiteral(", error=") +
                    read.error);
    }
    _reading.erase(src);
    _reads.insert_or_assign(src, std::move(read));
    _announce(src);
}

const V3ImageBlock::Picture *V3ImageBlock::_decoded(const Read &read, const QString &src, QSize pixels) {
    DecodeKey key(src, pixels.width(), pixels.height());
    const auto found = _pictures.find(key);
    if (found != _pictures.end()) {
        found->second.lastUse = ++_uses;
        return &found->second;
    }
    if (_decoding.insert(key).second) {
        detach(_startDecode(key, read.image));
    }
    const auto decoded = _pictures.find(key);
    return decoded == _pictures.end() ? nullptr : &decoded->second;
}

QCoro::Task<> V3ImageBlock::_startDecode(DecodeKey key, V3ImageBytes image) {
    const QPointer<V3ImageBlock> self(this);
    const QSize pixels(std::get<1>(key), std::get<2>(key));
    auto work = [decoder = _decoder, image = std::move(image), pixels] {
        DecodeError error;
        QImage decoded = decoder(image, pixels, &error);
        return std::make_pair(Picture{std::move(decoded), error.tooLarge}, error.text);
    };
    auto [decoded, error] = co_await runOnWorker(std::move(work));
    if (!self) {
        co_return;
    }
    const QString src = std::get<0>(key);
    if (decoded.image.isNull()) {
        Logger::log(QStringLiteral("[EpubV3][Image][Error] Decode failed: href=") + src + QStringLiteral(", error=") +
                    error);
    }
    _decoding.erase(key);
    decoded.lastUse = ++_uses;
    _pictures.insert_or_assign(key, std::move(decoded));
    _keepPicturesWithinBudget(key);
    _announce(src);
}

void V3ImageBlock::_keepPicturesWithinBudget(const DecodeKey &kept) {
    qint64 held = 0;
    for (const auto &[key, picture] : _pictures) {
        held += picture.image.sizeInBytes();
    }
    while (held > kPictureBudgetBytes) {
        auto oldest = _pictures.end();
        for (auto it = _pictures.begin(); it != _pictures.end(); ++it) {
            if (it->first != kept && !it->second.image.isNull() &&
                (oldest == _pictures.end() || it->second.lastUse < oldest->second.lastUse)) {
                oldest = it;
            }
        }
        if (oldest == _pictures.end()) {
            return;
        }
        held -= oldest->second.image.sizeInBytes();
        _pictures.erase(oldest);
    }
}

void V3ImageBlock::_announce(const QString &src) {
    // Never from inside a paint: work that ended before its await resumes at once, within the paint
    // that started it (which then draws what came in).
    QMetaObject::invokeMethod(this, [this, src] { emit imageReady(src); }, Qt::QueuedConnection);
}

std::optional<QSizeF> V3ImageBlock::naturalSize(const QString &src) {
    bytesFor(src);
    const auto found = _reads.find(src);
    return found == _reads.end() ? std::nullopt : found->second.shape;
}

std::optional<QSizeF> V3ImageBlock::displayLimit(const epub::LayoutImageItem &item) {
    if (item.isOnlyBlock) {
        return std::nullopt;
    }
    const std::optional<QSizeF> shape = naturalSize(item.src);
    const std::optional<double> width = item.declaredWidth;
    const std::optional<double> height = item.declaredHeight;
    if (width && height) {
        return QSizeF(*width, *height);
    }
    if (width && shape) {
        return QSizeF(*width, *width * shape->height() / shape->width());
    }
    if (height && shape) {
        return QSizeF(*height * shape->width() / shape->height(), *height);
    }
    const auto found = _reads.find(item.src);
    return found == _reads.end() ? std::nullopt : found->second.ownSize;
}

QRectF V3ImageBlock::drawnRect(QSizeF shape, std::optional<QSizeF> limit, const QRectF &box) {
    if (shape.isEmpty()) {
        return box;
    }
    QSizeF size = shape.scaled(box.size(), Qt::KeepAspectRatio);
    if (limit && !limit->isEmpty()) {
        const QSizeF largest = shape.scaled(*limit, Qt::KeepAspectRatio);
        if (largest.width() < size.width()) {
            size = largest;
        }
    }
    return QRectF(box.center().x() - size.width() / 2, box.center().y() - size.height() / 2, size.width(),
                  size.height());
}

void V3ImageBlock::paintImage(QPainter &painter, const epub::LayoutImageItem &item, const QRectF &rect, double dpr) {
    if (!bytesFor(item.src)) {
        // Still being read: the placeholder without a message.
        _paintFallback(painter, item, rect, QString());
        return;
    }
    const Read &read = _reads.at(item.src);
    if (!read.image.bytes) {
        _paintFallback(painter, item, rect, _texts.loadFailed);
        return;
    }
    const double radius = item.isOnlyBlock ? 0 : kRadius;
    const std::optional<QSizeF> limit = displayLimit(item);
    QRectF target;
    QSize pixels;
    if (read.image.isSvg) {
        target = drawnRect(read.shape.value_or(QSizeF()), limit, rect);
        const int width = decodeWidth(target.width(), dpr);
        pixels = QSize(width, std::max(1, int(std::lround(width * target.height() / std::max(1.0, target.width())))));
    } else {
        pixels = QSize(decodeWidth(limit ? std::min(rect.width(), limit->width()) : rect.width(), dpr), 0);
    }
    const Picture *decoded = _decoded(read, item.src, pixels);
    if (!decoded) {
        if (read.image.isSvg) {
            _paintFallback(painter, item, rect, _texts.loadingVector);
        } else {
            // Decoding: the box the picture will fill.
            _paintBox(painter, read.shape ? drawnRect(*read.shape, limit, rect) : rect, radius);
        }
        return;
    }
    const QImage &picture = decoded->image;
    if (picture.isNull()) {
        _paintFallback(painter, item, rect, decoded->tooLarge ? _texts.tooLarge : _texts.decodeFailed);
        return;
    }
    if (!read.image.isSvg) {
        target = drawnRect(picture.size(), limit, rect);
    }
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath clip;
    clip.addRoundedRect(target, radius, radius);
    painter.setClipPath(clip);
    painter.drawImage(target, picture);
    painter.restore();
}

void V3ImageBlock::_paintBox(QPainter &painter, const QRectF &rect, double radius) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(_colors.box);
    painter.drawRoundedRect(rect, radius, radius);
    painter.restore();
}

void V3ImageBlock::_paintFallback(QPainter &painter, const epub::LayoutImageItem &item, const QRectF &rect,
                                  const QString &message) {
    QStringList lines;
    if (!message.isEmpty()) {
        lines << message;
    }
    if (!item.alt.isEmpty()) {
        lines << item.alt;
    }
    lines << QStringLiteral("图片：") + item.src;
    _paintBox(painter, rect, kRadius);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(_colors.text);
    painter.setFont(_colors.font);
    painter.drawText(rect.adjusted(12, 12, -12, -12), Qt::AlignCenter | Qt::TextWordWrap, lines.join(u'\n'));
    painter.restore();
}

QImage decodeForViewer(const QByteArray &bytes, DecodeError *error) {
    return decode(bytes, kViewerMaxSide, kViewerMaxSide, error);
}

} // namespace pagora
