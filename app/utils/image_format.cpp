/*
 * Recognises four picture formats by their leading bytes and fixes Qt's reader to the one found.
 * Pictures held in memory take the same path through a buffer.
 */
#include "utils/image_format.h"

#include <QBuffer>
#include <QIODevice>
#include <QImageReader>

namespace pagora {

namespace {

// The longest signature below: "RIFF", the size, "WEBP".
constexpr qsizetype kHeadBytes = 12;

} // namespace

QByteArray imageFormatOf(QByteArrayView head) {
    if (head.startsWith("\x89PNG\r\n\x1a\n")) {
        return QByteArrayLiteral("png");
    }
    if (head.startsWith("\xff\xd8\xff")) {
        return QByteArrayLiteral("jpeg");
    }
    if (head.startsWith("GIF87a") || head.startsWith("GIF89a")) {
        return QByteArrayLiteral("gif");
    }
    // Bytes 4 to 7 hold a size that varies, so only the tags around it are compared. The length
    // test comes first because sliced needs all 12 bytes.
    if (head.size() >= kHeadBytes && head.startsWith("RIFF") && head.sliced(8, 4) == "WEBP") {
        return QByteArrayLiteral("webp");
    }
    return {};
}

void readAsOwnFormat(QImageReader &reader) {
    QIODevice *device = reader.device();
    if (!device || (!device->isOpen() && !device->open(QIODevice::ReadOnly))) {
        return;
    }
    // Peeking leaves the device's position where it was, so the decoder still reads the signature.
    const QByteArray format = imageFormatOf(device->peek(kHeadBytes));
    if (!format.isEmpty()) {
        reader.setFormat(format);
        reader.setAutoDetectImageFormat(false);
    }
}

QImage imageFromBytes(const QByteArray &bytes) {
    // Declared before the reader, which keeps a pointer to it, so that it is destroyed after the
    // reader.
    QBuffer buffer;
    buffer.setData(bytes);
    QImageReader reader(&buffer);
    readAsOwnFormat(reader);
    return reader.read();
}

} // namespace pagora
