/*
 * Checks what the reader draws by number rather than against stored pictures. The page tests build
 * a LayoutPage by hand or through PageLayoutEngine, get a PageFrame from PagePainter::frameFor and
 * hand both to PagePainter::paint. With a null painter they read the returned PageHitMap, and with
 * a painter on a QImage they compare pixels. The turn, chapter and image tests call their
 * functions directly, the image ones on bytes that the tests encode, assemble or cut short. No
 * state is shared between tests, so each can run alone and in any order.
 */
#include "epub_v3/layout/page_layout_engine.h"
#include "epub_v3/layout/page_typography.h"
#include "epub_v3/render/page_painter.h"
#include "support/painted_text.h"
#include "support/png.h"
#include "widgets/reader/full_screen_image_viewer.h"
#include "widgets/reader/page_turn.h"
#include "widgets/reader/reader_chapter_decor.h"
#include "widgets/reader/v3_image_block.h"

#include <QBuffer>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QRegularExpression>
#include <QtEndian>
#include <gtest/gtest.h>
#include <limits>

namespace pagora::test {
namespace {

using namespace epub;

// The sign of t gives the side: the item moves 76 px towards it, and only a positive t is shaded
// from the left. The fast flag leaves place, scale and opacity alone and deepens only the shadow
// (0.30 to 0.36) and the shade (0.21 to 0.25).
TEST(StandardTurnTest, AnItemOneFullPageAwayIsMovedScaledFadedAndShaded) {
    struct Case {
        double t;
        bool fast;
        double translate, scale, opacity, shadow, shade;
        bool fromLeft;
    };
    const Case cases[] = {
        // s = paperShape(1) = 1: 76 px right, 0.88, 0.58; shadow 0.16 + 0.14; shade 0.16 + 0.05.
        {1, false, 76, 0.88, 0.58, 0.30, 0.21, true},
        {1, true, 76, 0.88, 0.58, 0.36, 0.25, true},
        // At rest: unmoved, unscaled, opaque, with the faint resting shadow and shade.
        {0, false, 0, 1, 1, 0.14, 0.05, false},
        {-1, false, -76, 0.88, 0.58, 0.30, 0.21, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.t << (c.fast ? " fast" : ""));
        const StandardTurnLook look = standardTurnLook(c.t, c.fast);
        EXPECT_NEAR(look.translateX, c.translate, 1e-9);
        EXPECT_NEAR(look.scale, c.scale, 1e-9);
        EXPECT_NEAR(look.opacity, c.opacity, 1e-9);
        EXPECT_NEAR(look.shadowOpacity, c.shadow, 1e-9);
        EXPECT_NEAR(look.shade, c.shade, 1e-9);
        EXPECT_EQ(look.shadeFromLeft, c.fromLeft);
    }
}

// Drawing a sheet at opacity o over paper gives o × sheet + (1 − o) × paper, which is also what an
// opaque sheet gives with paper laid over it at 1 − o. The veil can therefore carry both the
// fading and the shading in one brush, and this test holds it to the two-step result.
TEST(StandardTurnTest, TheVeilOverAnOpaqueSheetPaintsTheSheetFadedAndShaded) {
    // A sheet with dark and coloured marks on light paper, on a paper of another tone.
    const QSize size(300, 120);
    // The format has no alpha, which matters here: the veil stands in for the sheet's opacity only
    // while the sheet covers the paper completely.
    QImage sheet(size, QImage::Format_RGB32);
    sheet.fill(QColor(0xFF, 0xFC, 0xF5));
    {
        QPainter p(&sheet);
        // The step of 37 is odd, so x alternates between even and odd (10, 47, 84 and so on) and
        // the marks alternate between red and near black.
        for (int x = 10; x < size.width(); x += 37) {
            p.fillRect(QRect(x, 20, 12, 80), x % 2 ? QColor(0x20, 0x20, 0x20) : QColor(0xC0, 0x30, 0x50));
        }
    }
    const QColor paper(0xF2, 0xEE, 0xE6);
    for (const bool fast : {false, true}) {
        // Both signs are needed because the gradient runs the other way for a negative t, and 0
        // checks the faint shade that remains at rest.
        for (const double t : {0.0, 0.2, -0.35, 0.6, -1.0}) {
            SCOPED_TRACE(testing::Message() << t << (fast ? " fast" : ""));
            const StandardTurnLook look = standardTurnLook(t, fast);
            // As a turn was drawn before: the sheet at its opacity on the paper, then the shading
            // (one row at full strength, stretched over the sheet) at its opacity.
            QImage strip(size.width(), 1, QImage::Format_ARGB32_Premultiplied);
            strip.fill(Qt::transparent);
            {
                QPainter p(&strip);
                const double w = size.width();
                // The gradient starts on the shaded side: black at the edge, clear at 45 % of the
                // width, then white towards the far edge. Swapping the end points mirrors it for
                // the other side.
                QLinearGradient gradient(look.shadeFromLeft ? QPointF(0, 0) : QPointF(w, 0),
                                         look.shadeFromLeft ? QPointF(w, 0) : QPointF(0, 0));
                gradient.setColorAt(0, QColor(0, 0, 0, 255));
                gradient.setColorAt(0.45, QColor(0, 0, 0, 0));
                gradient.setColorAt(1, QColor(255, 255, 255, int(std::lround(255 * 0.7))));
                p.fillRect(strip.rect(), gradient);
            }
            QImage before(size, QImage::Format_RGB32);
            before.fill(paper);
            {
                QPainter p(&before);
                p.setOpacity(look.opacity);
                p.drawImage(0, 0, sheet);
                // Setting the opacity replaces the sheet's value instead of multiplying with it,
                // so the strip is blended at look.shade alone.
                p.setOpacity(look.shade);
                p.drawImage(QRectF(QPointF(0, 0), QSizeF(size)), strip);
            }
            QImage now(size, QImage::Format_RGB32);
            now.fill(paper);
            {
                QPainter p(&now);
                p.drawImage(0, 0, sheet);
                // The painter's opacity stays at 1 here. The veil needs the paper colour because
                // it has to paint the paper showing through the faded sheet, and the width because
                // its gradient spans the sheet.
                p.fillRect(QRectF(QPointF(0, 0), QSizeF(size)), standardTurnVeil(look, paper, size.width()));
            }
            // The largest difference in one colour channel over the whole picture. Two blends in 8
            // bits round differently from a single one, so up to 3 levels of 255 are accepted.
            int worst = 0;
            for (int y = 0; y < size.height(); ++y) {
                for (int x = 0; x < size.width(); ++x) {
                    const QRgb a = before.pixel(x, y);
                    const QRgb b = now.pixel(x, y);
                    worst = std::max({worst, std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                                      std::abs(qBlue(a) - qBlue(b))});
                }
            }
            EXPECT_LE(worst, 3);
        }
    }
}

// A table split over pages repeats its header rows at the top of each later chunk. Those copies
// must report no chapter offset, or the same text would be counted twice and all the offsets after
// it would shift.
TEST(PagePainterTest, TableCellsCountFromTheFirstNewRow) {
    // Each case: the item's rows, how many repeat an earlier chunk's header rows, and the chapter offset
    // each drawn cell reports (none for a repeated cell).
    struct Case {
        const char *name;
        std::vector<QStringList> rows;
        int repeated;
        std::vector<std::optional<int>> starts;
    };
    const std::optional<int> none;
    const Case cases[] = {
        // Cell lengths 2, 1 and 3, 1: +0, +2, +3, +6.
        {"first chunk", {{"ab", "c"}, {"def", "g"}}, 0, {100, 102, 103, 106}},
        {"continued, one header row", {{"ab", "c"}, {"def", "g"}, {"hi", ""}}, 1, {none, none, 100, 103, 104, 106}},
        // A leading empty row still starts at the item's start, and an empty header row is still repeated.
        {"empty first row", {{""}, {"ab"}}, 0, {100, 100}},
        {"empty repeated row", {{""}, {"ab"}}, 1, {none, 100}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Only the new rows count towards the item's range. In the continued case that is 3 + 1 +
        // 2 + 0 = 6, so the item covers 100 to 106 and its last, empty cell starts at 106, right
        // at the end.
        int length = 0;
        for (size_t r = size_t(c.repeated); r < c.rows.size(); ++r) {
            for (const QString &cell : c.rows[r]) {
                length += int(cell.size());
            }
        }
        LayoutPage page;
        page.items.push_back(std::make_shared<LayoutTableItem>(120, 100, 100 + length, std::nullopt, c.rows, c.repeated));
        PageStyle style;
        const PageFrame frame = PagePainter::frameFor(QRectF(0, 0, 600, 800), QSizeF(516, 716), PageSide::single);
        // With a null painter nothing is drawn, but the layout still runs and the hit map comes
        // back filled.
        const PageHitMap hits = PagePainter::paint(nullptr, page, frame, PageSide::single, style, {}, nullptr);
        std::vector<std::optional<int>> starts;
        // The runs are expected row by row, left to right. Empty and repeated cells must have a
        // run too, or the lists would differ in length.
        for (const PageTextRun &run : hits.texts) {
            starts.push_back(run.chapterStart);
        }
        EXPECT_EQ(starts, c.starts);
    }
}

// An ordered list whose middle entry is several pages long at 40 px: the entry's pieces stay inside
// the text area, only its first piece has a marker, and the entry after it is numbered 3.
TEST(PagePainterTest, AnEntryLongerThanAPageGoesOnWithoutAMarkerAndTheNumbersCountOn) {
    QStringList words;
    // Each word carries its own number, so a piece that is lost, doubled or out of order changes
    // the collected text.
    for (int i = 0; i < 600; ++i) {
        words << QStringLiteral("word%1").arg(i);
    }
    const QStringList entries{QStringLiteral("One."), words.join(u' '), QStringLiteral("Three.")};
    std::vector<ListBlock::Item> items;
    for (const QString &entry : entries) {
        TextRun run;
        run.text = entry;
        items.push_back({RunList{run}});
    }
    const BlockList blocks{std::make_shared<ListBlock>(true, std::move(items), std::nullopt)};
    const QSizeF pageSize(584, 760);
    // The page height goes in before the width. A line takes 40 × 1.75 = 70 px, so a 760 px page
    // holds about ten lines and the 600 words need several pages.
    const std::vector<LayoutPage> pages = PageLayoutEngine::shared()->paginate(blocks, 0, 40, 1.75, pageSize.height(), pageSize.width());
    ASSERT_GE(pages.size(), 4u);
    PageStyle style;
    // The painter lays the text out again from the style, so font size and line height must equal
    // the values given to paginate. Otherwise the pieces would not fill the pages they were cut
    // for.
    style.fontSize = 40;
    style.lineHeight = 1.75;
    QStringList markers;
    QString drawn;
    for (const LayoutPage &page : pages) {
        const PageFrame frame = PagePainter::frameFor(QRectF(0, 0, 668, 800), pageSize, PageSide::single);
        const PageHitMap hits = PagePainter::paint(nullptr, page, frame, PageSide::single, style, {}, nullptr);
        for (const PageTextRun &run : hits.texts) {
            // Half a pixel is allowed for rounding. A larger overrun means that measuring and
            // painting disagree.
            EXPECT_LE(run.rect.bottom(), hits.textArea.bottom() + 0.5) << "page " << page.pageIndexInChapter;
            drawn += run.layout->text();
        }
        // The cast is unchecked. It holds because the only block is a list, which makes the first
        // item of each page a piece of that list.
        const auto &list = static_cast<const LayoutListItem &>(*page.items.at(0));
        for (int i = 0; i < list.items.size(); ++i) {
            // A continued entry has no marker and is noted as "-", so its place in the sequence is
            // still checked.
            markers << PagePainter::listMarker(list, i).value_or(QStringLiteral("-"));
        }
    }
    QStringList expected{QStringLiteral("1."), QStringLiteral("2.")};
    // The long entry starts on the first page and ends on the last, which gives one unmarked piece
    // for each page after the first. With five pages the markers are 1., 2., four dashes and 3.
    for (size_t i = 1; i < pages.size(); ++i) {
        expected << QStringLiteral("-");
    }
    expected << QStringLiteral("3.");
    EXPECT_EQ(markers, expected);
    // The pieces are joined without a separator, so a space at a page break must be kept in one of
    // the two pieces and not in both.
    EXPECT_EQ(drawn, entries.join(QString()));
    // Unordered lists mark every entry alike.
    const LayoutListItem bullets(40, 0, 2, std::nullopt, false, {QStringLiteral("a"), QStringLiteral("b")}, 4, false);
    EXPECT_EQ(PagePainter::listMarker(bullets, 1), QStringLiteral("•"));
}

TEST(PagePainterTest, ParagraphsAreIndentedAsMeasuredAndANaNIndentIsNone) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char *name;
        double fontSize;
        std::optional<double> textIndentEm;
        std::optional<double> leftIndentEm;
        double left;
        double firstLine;
    };
    // An indent is em × font size up to a cap: 2 × 17 = 34, but 10 × 17 = 170 becomes 96, and a
    // left indent of 5 × 20 = 100 becomes 72. A value that is not finite counts as no indent, so
    // infinity gives 0 and not the cap.
    const Case cases[] = {
        {"2 em at 17", 17, 2.0, std::nullopt, 0, 34},
        {"10 em: the cap", 17, 10.0, std::nullopt, 0, 96},
        {"left 5 em at 20: the cap", 20, std::nullopt, 5.0, 72, 0},
        {"NaN", 17, nan, nan, 0, 0},
        {"infinite", 17, std::numeric_limits<double>::infinity(), std::nullopt, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString text = QStringLiteral("One two three four five six seven eight nine ten eleven twelve. ").repeated(4);
        LayoutPage page;
        page.items.push_back(std::make_shared<LayoutTextItem>(200, 0, int(text.size()), std::nullopt, text, 3, false,
                                                              std::nullopt, c.textIndentEm, c.leftIndentEm,
                                                              std::nullopt));
        PageStyle style;
        style.fontSize = c.fontSize;
        const PageFrame frame = PagePainter::frameFor(QRectF(0, 0, 600, 800), QSizeF(516, 716), PageSide::single);
        const PageHitMap hits = PagePainter::paint(nullptr, page, frame, PageSide::single, style, {}, nullptr);
        ASSERT_EQ(hits.texts.size(), 1u);
        const PageTextRun &run = hits.texts.front();
        EXPECT_DOUBLE_EQ(run.origin.x() - hits.textArea.left(), c.left);
        ASSERT_GE(run.layout->lineCount(), 2);
        // Positions inside the layout are in the run's own scale, so dividing by it gives page
        // units that compare with the expected indent.
        EXPECT_NEAR(run.layout->lineAt(0).x() / run.scale, c.firstLine, 1e-9);
        EXPECT_NEAR(run.layout->lineAt(1).x(), 0, 1e-9);
    }
}

// On the dark page the search hit's light fill carries dark text: plain text and a link alike.
TEST(PagePainterTest, TheSearchHitIsDarkOnItsFillOnADarkPage) {
    const QString text = QStringLiteral("Call me Ishmael. Some years ago, never mind how long precisely.");
    LayoutPage page;
    page.items.push_back(std::make_shared<LayoutTextItem>(200, 0, int(text.size()), std::nullopt, text, 3, false,
                                                          std::nullopt, std::nullopt, std::nullopt, std::nullopt));
    PageStyle style;
    style.fontSize = 24;
    style.dark = true;
    style.paper = QColor(0x12, 0x12, 0x12);
    style.text = QColor(0xEE, 0xEE, 0xEE);
    style.link = QColor(0xA0, 0xC8, 0xFF);
    TextHighlights highlights;
    highlights.search = std::pair{8, 15}; // "Ishmael"
    // The end of a range is exclusive. The link covers characters 0 to 15, "Call me Ishmael.", so
    // the hit at 8 lies wholly inside it and the link colour competes with the hit's dark colour.
    const struct {
        const char *name;
        std::vector<LinkRange> links;
    } cases[] = {{"plain text", {}}, {"a link", {{0, 16, QStringLiteral("#a")}}}};
    const QColor fill = QColor::fromRgba(kSearchHitFill);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QImage image(600, 800, QImage::Format_RGB32);
        image.fill(style.paper);
        QPainter painter(&image);
        const PageFrame frame = PagePainter::frameFor(QRectF(0, 0, 600, 800), QSizeF(516, 716), PageSide::single);
        PagePainter::paint(&painter, page, frame, PageSide::single, style, c.links, nullptr, std::nullopt, highlights);
        painter.end();
        // Grows into the box around the pixels that have exactly the fill colour. Glyph pixels do
        // not match, but they lie between matching ones and so end up inside the box.
        QRect hit;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                if (image.pixelColor(x, y) == fill) {
                    hit |= QRect(x, y, 1, 1);
                }
            }
        }
        // Also stops the test when no fill was found, since the counts below would then look at
        // nothing.
        ASSERT_GT(hit.width(), 40);
        // Inside the fill's edges (a neighbouring link's underline may touch them).
        hit.adjust(2, 0, -2, 0);
        int dark = 0;
        int lighterThanFill = 0;
        for (int y = hit.top(); y <= hit.bottom(); ++y) {
            for (int x = hit.left(); x <= hit.right(); ++x) {
                const QColor p = image.pixelColor(x, y);
                dark += p.lightness() < 90 ? 1 : 0;
                // Blue is compared because the page's text (0xEE) and link (0xFF) colours are both
                // strong in it. The 8 levels leave room for rounding at the glyph edges.
                lighterThanFill += p.blue() > fill.blue() + 8 ? 1 : 0;
            }
        }
        EXPECT_GT(dark, 40) << "the word is drawn in a dark colour";
        EXPECT_EQ(lighterThanFill, 0) << "no light text on the fill";
    }
}

// The painter has two ways to draw a card: in place, or copied from a kept image. This test
// compares them over slot size, page side, device scale, fractional position and paper colour,
// then repeats the copied way to show that a kept image is never mixed up with another card's.
TEST(PagePainterTest, ACardIsTheSameWhereverAndHoweverOftenItIsPainted) {
    // A shear far too small to move anything makes the painter draw the card's layers in place; without
    // it the card is copied from an image drawn once. Both must give the same picture.
    const auto paintCard = [](QSizeF slot, PageSide side, double scale, QPointF move, const QColor &paper,
                              bool inPlace) {
        PageStyle style;
        style.paper = paper;
        // Sized in device pixels, with 40 to spare so that a moved card is not cut off. The
        // largest move is 5 units at scale 2, which is 10 pixels.
        QImage image((slot * scale).toSize() + QSize(40, 40), QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(scale);
        image.fill(QColor(0x80, 0x90, 0xA0));
        QPainter painter(&image);
        // The shear adds x × 1e-9 to y, about a millionth of a pixel across the widest card. It
        // moves nothing visible, but the transform is no longer a plain shift.
        painter.setWorldTransform(QTransform(1, inPlace ? 1e-9 : 0, 0, 1, move.x(), move.y()));
        const PageFrame frame = PagePainter::frameFor(QRectF(QPointF(0, 0), slot),
                                                      slot - QSizeF(84, 84), side);
        // The page has no items, so the picture holds the card alone and no text can add
        // differences.
        PagePainter::paint(&painter, LayoutPage(), frame, side, style, {}, nullptr);
        return image;
    };
    // The loops follow the first image's size, so both images must have the same size. Alpha is
    // compared as well as the colours.
    const auto largestDifference = [](const QImage &a, const QImage &b) {
        int largest = 0;
        for (int y = 0; y < a.height(); ++y) {
            for (int x = 0; x < a.width(); ++x) {
                const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
                largest = std::max({largest, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                                    std::abs(qBlue(p) - qBlue(q)), std::abs(qAlpha(p) - qAlpha(q))});
            }
        }
        return largest;
    };
    const QColor light(0xFB, 0xF8, 0xF1), dark(0x1E, 0x1E, 0x1E);
    const struct {
        QSizeF slot;
        PageSide side;
        double scale;
        QPointF move;
        QColor paper;
    } cases[] = {
        {{600, 800}, PageSide::single, 1, {0, 0}, light},    {{600, 800}, PageSide::single, 1, {0.5, 0.25}, light},
        {{600, 800}, PageSide::single, 1, {0, 0}, dark},     {{600, 800}, PageSide::left, 1, {0.3, 0.7}, light},
        {{600, 800}, PageSide::right, 2, {5, 0.5}, dark},    {{130, 120}, PageSide::single, 1, {0, 0}, light},
        {{1240, 764}, PageSide::single, 1.5, {0.25, 0}, dark},
    };
    std::vector<QImage> copied;
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.slot.width() << "x" << c.slot.height() << " side " << int(c.side)
                                        << " scale " << c.scale << " at " << c.move.x() << "," << c.move.y());
        copied.push_back(paintCard(c.slot, c.side, c.scale, c.move, c.paper, false));
        // Blending the layers onto the page or onto a clear image first rounds apart by a few levels.
        EXPECT_LE(largestDifference(copied.back(), paintCard(c.slot, c.side, c.scale, c.move, c.paper, true)), 4);
    }
    // Painted again, in the other order, after other cards, each is the same picture.
    for (size_t i = std::size(cases); i-- > 0;) {
        const auto &c = cases[i];
        // Exact equality, unlike the tolerance above: both pictures come from the same drawing
        // path, so even one level of difference would mean that the earlier cards left a trace.
        EXPECT_TRUE(paintCard(c.slot, c.side, c.scale, c.move, c.paper, false) == copied[i]) << "case " << i;
    }
}

// Case and surrounding spaces do not matter. "start" and a missing value both give left.
TEST(PagePainterTest, AlignmentWords) {
    EXPECT_EQ(PagePainter::mapTextAlign(QStringLiteral("  CENTER ")), Qt::AlignHCenter);
    EXPECT_EQ(PagePainter::mapTextAlign(QStringLiteral("right")), Qt::AlignRight);
    EXPECT_EQ(PagePainter::mapTextAlign(QStringLiteral("justify")), Qt::AlignJustify);
    EXPECT_EQ(PagePainter::mapTextAlign(QStringLiteral("start")), Qt::AlignLeft);
    EXPECT_EQ(PagePainter::mapTextAlign(std::nullopt), Qt::AlignLeft);
}

TEST(ChapterIntroTest, OrdinalsAndTitleSizes) {
    // Covers the irregular numerals: 11 has no leading 一, 20 has no digit after 十, 100 is written
    // in plain digits, and 0 gives an empty string.
    EXPECT_EQ(ReaderChapterIntro::formatOrdinal(1), QStringLiteral("第 一 章"));
    EXPECT_EQ(ReaderChapterIntro::formatOrdinal(11), QStringLiteral("第 十一 章"));
    EXPECT_EQ(ReaderChapterIntro::formatOrdinal(35), QStringLiteral("第 三十五 章"));
    EXPECT_EQ(ReaderChapterIntro::formatOrdinal(20), QStringLiteral("第 二十 章"));
    EXPECT_EQ(ReaderChapterIntro::formatOrdinal(100), QStringLiteral("第 100 章"));
    EXPECT_EQ(ReaderChapterIntro::formatOrdinal(0), QString());
    // The title is 10 larger than the text, up to 32: 17 gives 27, while 40 would give 50 and
    // stays at 32.
    const std::pair<double, double> sizes[] = {{14, 24}, {17, 27}, {22, 32}, {12, 22}, {40, 32}};
    for (const auto &[font, title] : sizes) {
        EXPECT_EQ(ReaderChapterIntro::titleSize(font), title);
    }
}

TEST(ChapterIntroTest, ALongTitleShrinksToTheRoomAndATightOrnamentIsLeftOut) {
    const QString title = QStringLiteral("A very long chapter title that goes on and on across many words indeed");
    const QRectF room(0, 0, 300, 150);
    EXPECT_LE(ReaderChapterIntro::heightFor(room, title, 17), room.height());
    QImage image(400, 400, QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&image);
    // One pixel too little must refuse the ornament and exactly enough must accept it, which pins
    // the limit from both sides.
    EXPECT_FALSE(ReaderChapterOrnament::paint(painter, QRectF(0, 0, 300, ReaderChapterOrnament::height() - 1), false));
    EXPECT_TRUE(ReaderChapterOrnament::paint(painter, QRectF(0, 0, 300, ReaderChapterOrnament::height()), false));
}

TEST(ImageBlockTest, DecodeWidthsAndSvgSniffing) {
    // The width times the device scale, held between 256 and 2048: 300 × 2 = 600 is kept, 80 is
    // raised to 256, and 1500 × 2 = 3000 is lowered to 2048.
    EXPECT_EQ(V3ImageBlock::decodeWidth(300, 2), 600);
    EXPECT_EQ(V3ImageBlock::decodeWidth(80, 1), 256);
    EXPECT_EQ(V3ImageBlock::decodeWidth(1500, 2), 2048);
    // The file name decides first and in either case, even against PNG bytes. Without an SVG name,
    // an XML declaration is enough, whatever the root element is.
    EXPECT_TRUE(V3ImageBlock::looksLikeSvg(QByteArray("\x89PNG"), QStringLiteral("Images/MAP.SVG")));
    EXPECT_FALSE(V3ImageBlock::looksLikeSvg(QByteArray("\x89PNG\r\n\x1a\n....IHDR"), QStringLiteral("a.png")));
    EXPECT_TRUE(V3ImageBlock::looksLikeSvg(QByteArray("<?xml version=\"1.0\"?><html/>"), QStringLiteral("a.xhtml")));
}

quint32 crc32Of(const QByteArray &data) {
    quint32 crc = 0xFFFFFFFFu;
    for (const char byte : data) {
        // A plain char may be signed. Without the cast, a byte from 0x80 up would be sign-extended
        // and flip the upper 24 bits as well.
        crc ^= quint8(byte);
        for (int k = 0; k < 8; ++k) {
            // Subtracting the low bit from zero gives a mask of all ones or all zeros, so the
            // polynomial is applied only when the bit shifted out was 1.
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
        }
    }
    return ~crc;
}

// A PNG that claims 60,000 × 60,000 pixels in a few bytes.
QByteArray pngBomb() {
    // Builds one PNG chunk: the length of the data alone, the four-letter type, the data and then
    // the checksum, with both numbers in big-endian order.
    const auto chunk = [](const char *type, const QByteArray &data) {
        QByteArray out(4, '\0');
        qToBigEndian<quint32>(quint32(data.size()), out.data());
        QByteArray body = QByteArray(type) + data;
        out += body;
        QByteArray crc(4, '\0');
        // The checksum covers type and data but not the length. It has to be right, or a decoder
        // could reject the chunk for that before it gets to the claimed size.
        qToBigEndian<quint32>(crc32Of(body), crc.data());
        return out + crc;
    };
    // The bytes that are not set below stay 0, which selects the standard compression and filter
    // methods and no interlacing.
    QByteArray header(13, '\0');
    qToBigEndian<quint32>(60000, header.data());
    qToBigEndian<quint32>(60000, header.data() + 4);
    header[8] = 8; // bit depth
    header[9] = 2; // RGB
    QByteArray png("\x89PNG\r\n\x1a\n", 8);
    png += chunk("IHDR", header);
    png += chunk("IDAT", QByteArray::fromHex("789c030000000001"));
    png += chunk("IEND", {});
    return png;
}

// Decoding the claimed size at four bytes a pixel would take about 14 GB. A null image or one
// reduced to the limit is accepted, because which of them comes back is up to the decoder.
TEST(ImageBlockTest, AnImageBombAndABrokenSvgShowTheFailureNotAHugeAllocation) {
    // The viewer never decodes more than 4096 pixels a side.
    EXPECT_TRUE(decodeForViewer(pngBomb()).isNull() ||
                std::max(decodeForViewer(pngBomb()).width(), decodeForViewer(pngBomb()).height()) <= 4096);
    QImage big(5000, 100, QImage::Format_RGB32);
    big.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    big.save(&buffer, "PNG");
    // A real picture over the limit is reduced, not refused: 5000 pixels wide becomes exactly
    // 4096.
    EXPECT_EQ(decodeForViewer(bytes).width(), 4096);
    FullScreenImageViewer brokenSvg(QByteArray("<svg><unclosed"), true);
    EXPECT_FALSE(brokenSvg.canShow());
    FullScreenImageViewer bomb(pngBomb(), false);
    EXPECT_FALSE(bomb.canShow() && std::max(bomb.image().width(), bomb.image().height()) > 4096);
}

} // namespace
} // namespace pagora::test

namespace pagora::test {
namespace {

// A picture opened alone that cannot be drawn says why: too large (its pixels would take more memory
// than a decode may) or damaged.
TEST(ImageBlockTest, TheViewerSaysAPictureIsTooLargeRatherThanDamaged) {
    // Both languages are accepted because the test does not choose the viewer's language.
    const QRegularExpression tooLarge(QStringLiteral("图片过大|Image too large"));
    const QRegularExpression damaged(QStringLiteral("图片解码失败|Image decode failed"));
    // The patterns are held by reference, so they must be declared before the cases and outlive
    // them. Each case names the message it wants and the one it must not show, since a viewer that
    // painted both would otherwise pass.
    const struct {
        const char *name;
        QByteArray bytes;
        const QRegularExpression &says;
        const QRegularExpression &never;
    } cases[] = {
        {"30000 x 30000 pixels", pngClaiming(QSize(30000, 30000)), tooLarge, damaged},
        {"cut short", solidPng(QSize(40, 30), Qt::blue).left(60), damaged, tooLarge},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        FullScreenImageViewer viewer(c.bytes, false);
        viewer.resize(400, 300);
        ASSERT_FALSE(viewer.canShow());
        // The message is read from what the widget paints, so it also has to reach the screen and
        // not just be set.
        const QString painted = PaintedText::of(viewer).join(u'\n');
        EXPECT_TRUE(painted.contains(c.says)) << painted.toStdString();
        EXPECT_FALSE(painted.contains(c.never)) << painted.toStdString();
    }
}

} // namespace
} // namespace pagora::test
