#include "services/cover_generator.h"
#include "support/await.h"
#include "support/temp_dir.h"
#include "utils/logger.h"
#include "utils/storage_helper.h"

#include <QFontMetricsF>
#include <QImage>
#include <QRegularExpression>
#include <QSvgRenderer>

using namespace pagora;

namespace {

TEST(CoverGeneratorTest, HashesTitlesIntoThePalette) {
    const struct {
        QString title;
        uint32_t hash;
        int index;
        QRgb color;
    } cases[] = {
        {"", 1, 1, 0xC4BBAF},
        {"a", 170824770, 2, 0x9E9296},
        {"abc", 756227931, 3, 0x8E95A5},
        {"Book", 535983714, 2, 0x9E9296},
        {u"红楼梦"_qs, 764516774, 6, 0xB2A4A4},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.title.toStdString());
        EXPECT_EQ(CoverGenerator::titleHash(c.title), c.hash);
        EXPECT_EQ(int(c.hash % CoverGenerator::kPaletteSize), c.index);
        EXPECT_EQ(CoverGenerator::colorForTitle(c.title).rgb() & 0xFFFFFF, c.color);
    }
}

TEST(CoverGeneratorTest, CleanTitleAndWatermark) {
    // Woman, ZWJ, woman, ZWJ, girl: one user-perceived character of five code points.
    const QString family =
        QString::fromUtf8("\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7");
    const struct {
        QString title, clean, watermark;
    } cases[] = {
        {u"红楼梦.txt"_qs, u"红楼梦"_qs, u"红"_qs},
        {".txt", "", u"澜"_qs}, // only an extension: empty title, colour index 1
        {"notes.tar.gz", "notes.tar", "n"},
        {"draft.", "draft.", "d"},              // a dot alone is no extension
        {u"书.ТХТ"_qs, u"书.ТХТ"_qs, u"书"_qs}, // not ASCII letters
        {family + u" 家谱.epub"_qs, family + u" 家谱"_qs, family},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.title.toStdString());
        const QString clean = CoverGenerator::cleanTitle(c.title);
        EXPECT_EQ(clean, c.clean);
        EXPECT_EQ(CoverGenerator::watermarkText(clean), c.watermark);
    }
    EXPECT_EQ(CoverGenerator::colorForTitle(CoverGenerator::cleanTitle(".txt")),
              CoverGenerator::paletteColor(1));
    EXPECT_TRUE(CoverGenerator::titleLines("").isEmpty());
}

TEST(CoverGeneratorTest, LongTitlesEndTheirSecondLineWithAnEllipsis) {
    QFont font;
    font.setPixelSize(24);
    font.setWeight(QFont::DemiBold);
    const QFontMetricsF metrics(font);

    EXPECT_EQ(CoverGenerator::titleLines(u"红楼梦"_qs), QStringList{u"红楼梦"_qs});

    const QString longTitle = u"春江潮水连海平海上明月共潮生"_qs.repeated(6);
    const QStringList lines = CoverGenerator::titleLines(longTitle);
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[1].endsWith("...")) << lines[1].toStdString();
    EXPECT_TRUE(longTitle.startsWith(lines[0] + lines[1].chopped(3)));
    for (const QString &line : lines) {
        EXPECT_LE(metrics.horizontalAdvance(line), 340.0) << line.toStdString();
    }

    const QStringList english = CoverGenerator::titleLines(QString("The quick brown fox jumps ").repeated(8));
    ASSERT_EQ(english.size(), 2);
    EXPECT_TRUE(english[1].endsWith("..."));
    EXPECT_FALSE(english[0].endsWith(' '));
}

TEST(CoverGeneratorTest, FormatGlyphs) {
    const struct {
        const char *format, *glyph;
    } cases[] = {
        {"txt", "description"},
        {"PDF", "picture_as_pdf"},
        {"epub", "import_contacts"},
        {"Docx", "article"},
        {"gallery", "collections"},
        {"image", "collections"},
        {"png", "book"},
        {"jpg", "book"},
        {"", "book"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.format);
        const QString glyph = CoverGenerator::formatGlyphName(c.format);
        EXPECT_EQ(glyph, c.glyph);
        EXPECT_TRUE(QSvgRenderer(CoverGenerator::glyphResourcePath(glyph)).isValid());
    }
}

class CoverGeneratorFileTest : public test::TempDirTest {};

TEST_F(CoverGeneratorFileTest, StoresA400x600PngInTheCoversFolder) {
    Logger::resetForTesting();
    const QString stored = test::await(CoverGenerator::generateTypographyCover(u"红楼梦.txt"_qs, "txt"));
    EXPECT_TRUE(QRegularExpression("^covers/cover_\\d{13}\\.png$").match(stored).hasMatch())
        << stored.toStdString();
    EXPECT_EQ(Logger::sessionLogs().front().section("] ", 1),
              u"[Library][Cover] Generated typography cover for '红楼梦.txt' (txt) -> "_qs + stored);

    const QImage image(StorageHelper::getAbsolutePath(stored), "PNG");
    ASSERT_EQ(image.size(), QSize(400, 600));
    const QColor background = CoverGenerator::paletteColor(6); // 红楼梦
    EXPECT_EQ(image.pixelColor(0, 0), background);
    EXPECT_EQ(image.pixelColor(399, 599), background);
    // Watermark, title and glyph are drawn in lighter tones over the background.
    const auto lighterPixelsIn = [&](QRect area) {
        int count = 0;
        for (int y = area.top(); y <= area.bottom(); ++y) {
            for (int x = area.left(); x <= area.right(); ++x) {
                count += qGray(image.pixel(x, y)) > qGray(background.rgb()) + 20;
            }
        }
        return count;
    };
    EXPECT_GT(lighterPixelsIn({80, 100, 240, 240}), 200); // watermark
    EXPECT_GT(lighterPixelsIn({140, 480, 120, 29}), 50);  // title
    EXPECT_GT(lighterPixelsIn({188, 556, 24, 24}), 20);   // glyph
    EXPECT_EQ(lighterPixelsIn({0, 0, 400, 60}), 0);

    // A second cover in the same millisecond gets a name of its own.
    const QString second = test::await(CoverGenerator::generateTypographyCover("Book", "png"));
    EXPECT_NE(second, stored);
}

} // namespace
