/*
 * Checks that a picture's format is told from its first bytes and that decoding then loads no more
 * image plugins than needed. The samples are embedded as bytes, and the plugins are observed from
 * outside by reading the process's memory map. Plugins stay visible there once loaded, so the
 * decoder test depends on running before anything else loads one.
 */
#include "utils/image_format.h"

#include <QBuffer>
#include <QFile>
#include <gtest/gtest.h>

using namespace pagora;

namespace {

// Two pixels, red then blue, as PNG (decoded by Qt itself) and as GIF (decoded by a plugin).
const QByteArray kPng = QByteArray::fromRawData(
    "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x02\x00\x00\x00\x01\x08\x02"
    "\x00\x00\x00\x7b\x40\xe8\xdd\x00\x00\x00\x0d\x49\x44\x41\x54\x78\x9c\x63\xf8\xcf\x00\x04\xff\x01\x07\x00"
    "\x01\xff\xe2\x23\x9e\x59\x00\x00\x00\x00\x49\x45\x4e\x44\xae\x42\x60\x82",
    70);
// The length is given because the data contains NULs, which would end a plain C string early.
const QByteArray kGif = QByteArray::fromRawData("GIF89a\x02\x00\x01\x00\x80\x00\x00\xff\x00\x00\x00\x00\xff\x2c"
                                                "\x00\x00\x00\x00\x02\x00\x01\x00\x00\x02\x02\x44\x0a\x00\x3b",
                                                35);

// The image plugins this process has loaded, by file name.
QStringList loadedImagePlugins() {
    QFile maps(QStringLiteral("/proc/self/maps"));
    QStringList plugins;
    if (maps.open(QIODevice::ReadOnly)) {
        for (const QByteArray &line : maps.readAll().split('\n')) {
            // The 14 below is the length of "/imageformats/", leaving the bare file name, such as
            // "libqgif.so". A library is mapped in several pieces, so repeated names are dropped.
            const qsizetype at = line.indexOf("/imageformats/");
            const QString name = at < 0 ? QString() : QString::fromUtf8(line.mid(at + 14));
            if (!name.isEmpty() && !plugins.contains(name)) {
                plugins.append(name);
            }
        }
    }
    return plugins;
}

// A literal's bytes, NULs included.
template <size_t N>
QByteArray bytes(const char (&literal)[N]) {
    // N counts the literal's closing NUL: "\xff\xd8" has N = 3 and gives two bytes.
    return QByteArray(literal, qsizetype(N) - 1);
}

} // namespace

TEST(ImageFormatTest, NamesTheFormatFromThePicturesFirstBytes) {
    const struct {
        QByteArray head;
        QByteArray format;
    } cases[] = {
        {kPng, "png"},
        {bytes("\xff\xd8\xff\xe0\x00\x10JFIF"), "jpeg"},
        {kGif, "gif"},
        {bytes("GIF87a\x01\x00"), "gif"},
        {bytes("RIFF\x24\x00\x00\x00WEBPVP8 "), "webp"},
        // Other pictures, other files and cut-off signatures name none.
        {bytes("RIFF\x24\x00\x00\x00WAVEfmt "), ""},
        {bytes("BM\x36\x00\x00\x00"), ""},
        {bytes("<svg xmlns="), ""},
        {kPng.left(7), ""},
        {bytes("\xff\xd8"), ""},
        {bytes("RIFF\x24\x00\x00\x00WEB"), ""},
        {QByteArray(), ""},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(imageFormatOf(c.head), c.format) << c.head.toHex().constData();
    }
}

TEST(ImageFormatTest, APictureIsReadByItsOwnDecoderAlone) {
    // A plugin loaded earlier would show up in the final list and make the result meaningless.
    if (!loadedImagePlugins().isEmpty()) {
        GTEST_SKIP() << "image plugins were loaded before this test";
    }
    for (const QByteArray &picture : {kPng, kGif}) {
        const QImage image = imageFromBytes(picture);
        ASSERT_EQ(image.size(), QSize(2, 1));
        EXPECT_EQ(image.pixel(0, 0), qRgb(255, 0, 0));
        EXPECT_EQ(image.pixel(1, 0), qRgb(0, 0, 255));
    }
    // Both pictures are decoded by now, yet the GIF plugin alone is mapped: the PNG brought in
    // none.
    EXPECT_EQ(loadedImagePlugins().join(u' ').toStdString(), "libqgif.so");

    // A format the first bytes do not name is still found by the reader.
    QByteArray bmp;
    {
        QBuffer buffer(&bmp);
        buffer.open(QIODevice::WriteOnly);
        ASSERT_TRUE(imageFromBytes(kPng).save(&buffer, "BMP"));
    }
    // The empty name proves that the read below goes through the fallback.
    EXPECT_EQ(imageFormatOf(bmp), QByteArray());
    EXPECT_EQ(imageFromBytes(bmp).pixel(1, 0), qRgb(0, 0, 255));
}
