#pragma once

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QSize>

namespace pagora::test {

// The bytes of `image` saved as a PNG file.
inline QByteArray pngOf(const QImage &image) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// A PNG picture of one colour.
inline QByteArray solidPng(QSize size, QColor color) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(color);
    return pngOf(image);
}

// A one-pixel PNG whose header claims `size`: a reader that trusts the header sees a picture of
// that size without the memory to hold it.
inline QByteArray pngClaiming(QSize size) {
    QByteArray bytes = solidPng(QSize(1, 1), Qt::white);
    // The signature (8 bytes), then IHDR: length (4), type (4), width and height (4 each), ...
    const auto putBig = [&bytes](int at, quint32 value) {
        for (int i = 0; i < 4; ++i) {
            bytes[at + i] = char((value >> (24 - 8 * i)) & 0xFF);
        }
    };
    putBig(16, quint32(size.width()));
    putBig(20, quint32(size.height()));
    // ... and the chunk's CRC-32 over its type and 13 data bytes.
    quint32 crc = 0xFFFFFFFF;
    for (int i = 12; i < 12 + 4 + 13; ++i) {
        crc ^= quint8(bytes[i]);
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc >> 1) ^ (0xEDB88320 & (0u - (crc & 1)));
        }
    }
    putBig(12 + 4 + 13, ~crc);
    return bytes;
}

} // namespace pagora::test
