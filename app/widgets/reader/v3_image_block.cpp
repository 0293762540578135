#include "widgets/reader/v3_image_block.h"

#include "core/app_exception.h"
#include "epub_v3/parser/epub_asset_resolver.h"
#include "utils/logger.h"

#include <QBuffer>
#include <QImageIOHandler>
#include <QImageReader>
#include <QPainter>
#include <QPainterPath>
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

// Decodes at most `maxWidth` pixels wide (and `maxSide` per side), keeping the aspect ratio.
QImage decode(const QByteArray &bytes, int maxWidth, int maxSide, QString *error) {
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    reader.setAllocationLimit(kDecodeAllocationLimitMb);
    const QSize size = reader.size();
    // A format that cannot decode at a smaller scale would first decode every pixel: refuse a picture
    // over the budget from its header alone, before any of it is read.
    if (size.isValid() && !reader.supportsOption(QImageIOHandler::ScaledSize) &&
        qint64(size.width()) * size.height() * 4 > (qint64(kDecodeAllocationLimitMb) << 20)) {
        if (error) {
            *error = QStringLiteral("Image too large: %1x%2 pixels").arg(size.width()).arg(size.height());
        }
        return {};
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
    if (image.isNull() && error) {
        *error = reader.errorString();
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
    : QObject(parent), _book(book), _texts(std::move(texts)), _colors(std::move(colors)) {}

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

const V3ImageBytes &V3ImageBlock::bytesFor(const QString &src) {
    auto found = _bytes.find(src);
    if (found != _bytes.end()) {
        return found->second;
    }
    const epub::ParsedEpub *book = _book ? _book() : nullptr;
    if (!book) {
        // Not parsed yet: nothing is remembered, the next call looks again.
        static const V3ImageBytes none;
        return none;
    }
    V3ImageBytes result;
    {
        try {
            result.bytes = epub::EpubAssetResolver().loadBytes(*book, src, ZipArchive::kMaxImageMemberBytes);
        } catch (const std::exception &e) {
            // An archive that cannot be read shows the failure box rather than a placeholder forever.
            Logger::log(QStringLiteral("[EpubV3][Image][Error] Load failed: href=") + src +
                        QStringLiteral(", error=") + errorText(e));
        }
        result.isSvg = result.bytes && looksLikeSvg(*result.bytes, src);
    }
    return _bytes.emplace(src, std::move(result)).first->second;
}

std::optional<QSizeF> V3ImageBlock::naturalSize(const QString &src) {
    const auto found = _sizes.find(src);
    if (found != _sizes.end()) {
        return found->second;
    }
    std::optional<QSizeF> size;
    const V3ImageBytes &image = bytesFor(src);
    if (image.bytes && image.isSvg) {
        const QSvgRenderer svg(*image.bytes);
        if (svg.isValid() && !svg.defaultSize().isEmpty()) {
            size = QSizeF(svg.defaultSize());
        }
    } else if (image.bytes) {
        QBuffer buffer;
        buffer.setData(*image.bytes);
        QImageReader reader(&buffer);
        if (reader.size().isValid() && !reader.size().isEmpty()) {
            size = QSizeF(reader.size());
        }
    }
    return _sizes.emplace(src, size).first->second;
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
    auto own = _ownSizes.find(item.src);
    if (own == _ownSizes.end()) {
        const V3ImageBytes &image = bytesFor(item.src);
        const std::optional<QSizeF> size = image.bytes && image.isSvg ? svgOwnSize(*image.bytes) : shape;
        own = _ownSizes.emplace(item.src, size).first;
    }
    return own->second;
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
    const V3ImageBytes &image = bytesFor(item.src);
    if (!image.bytes) {
        _paintFallback(painter, item, rect, _texts.loadFailed);
        return;
    }
    const double radius = item.isOnlyBlock ? 0 : kRadius;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    if (image.isSvg) {
        QSvgRenderer svg(*image.bytes);
        if (!svg.isValid()) {
            painter.restore();
            Logger::log(QStringLiteral("[EpubV3][Image][Error] Decode failed: href=") + item.src +
                        QStringLiteral(", error=invalid SVG"));
            _paintFallback(painter, item, rect, _texts.decodeFailed);
            return;
        }
        const QRectF target = drawnRect(svg.defaultSize(), displayLimit(item), rect);
        QPainterPath clip;
        clip.addRoundedRect(target, radius, radius);
        painter.setClipPath(clip);
        svg.render(&painter, target);
        painter.restore();
        return;
    }
    const std::optional<QSizeF> limit = displayLimit(item);
    const int width = decodeWidth(limit ? std::min(rect.width(), limit->width()) : rect.width(), dpr);
    const auto key = std::make_pair(item.src, width);
    auto found = _decoded.find(key);
    if (found == _decoded.end()) {
        QString error;
        QImage decoded = decode(*image.bytes, width, kMaxDecodeWidth * 4, &error);
        if (decoded.isNull()) {
            Logger::log(QStringLiteral("[EpubV3][Image][Error] Decode failed: href=") + item.src +
                        QStringLiteral(", error=") + error);
        }
        found = _decoded.emplace(key, std::move(decoded)).first;
    }
    if (found->second.isNull()) {
        painter.restore();
        _paintFallback(painter, item, rect, _texts.decodeFailed);
        return;
    }
    const QRectF target = drawnRect(found->second.size(), limit, rect);
    QPainterPath clip;
    clip.addRoundedRect(target, radius, radius);
    painter.setClipPath(clip);
    painter.drawImage(target, found->second);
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
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(_colors.box);
    painter.drawRoundedRect(rect, kRadius, kRadius);
    painter.setPen(_colors.text);
    painter.setFont(_colors.font);
    painter.drawText(rect.adjusted(12, 12, -12, -12), Qt::AlignCenter | Qt::TextWordWrap, lines.join(u'\n'));
    painter.restore();
}

QImage decodeForViewer(const QByteArray &bytes) {
    return decode(bytes, kViewerMaxSide, kViewerMaxSide, nullptr);
}

} // namespace pagora
