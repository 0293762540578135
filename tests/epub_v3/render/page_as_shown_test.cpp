// Faults seen reading real books, each reproduced by a small fixture and checked as a reader sees it:
// the blocks and items a chapter gives, the pixels a page or a chapter's opening is painted with, the
// snippet a search shows.
#include "epub_v3/chapter/chapter_test_util.h"
#include "epub_v3/layout/page_layout_engine.h"
#include "epub_v3/layout/page_typography.h"
#include "epub_v3/parser/chapter_text.h"
#include "epub_v3/parser/epub_asset_resolver.h"
#include "epub_v3/parser/epub_parser.h"
#include "epub_v3/parser/epub_test_book.h"
#include "epub_v3/render/page_painter.h"
#include "services/epub_search_service.h"
#include "support/images_drawn.h"
#include "support/png.h"
#include "theme/app_theme.h"
#include "widgets/kit_paint.h"
#include "widgets/reader/reader_chapter_decor.h"
#include "widgets/reader/v3_image_block.h"

#include <QGlyphRun>
#include <QImage>
#include <QPainter>
#include <QRawFont>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>

namespace pagora::epub::test {
namespace {

// layOut breaks pages to this size and paintPage builds its frame from it; if the two differed,
// items would be painted in a frame they were not laid out for.
constexpr double kPageWidth = 584;
constexpr double kPageHeight = 716;

std::vector<LayoutPage> layOut(const BlockList &blocks) {
    return PageLayoutEngine::shared()->paginate(blocks, 0, 17, 1.75, kPageHeight, kPageWidth);
}

// A page painted on white with black text; the search hit and images as given.
QImage paintPage(const LayoutPage &page, PageImageSource *images = nullptr, const TextHighlights &highlights = {}) {
    // The image is 684 by 836, larger than the page on both axes, so the frame has room around the
    // page. It is filled with opaque white because inkBox looks at each pixel of it, margins
    // included.
    QImage image(int(kPageWidth) + 100, int(kPageHeight) + 120, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    PageStyle style;
    style.paper = Qt::white;
    style.text = Qt::black;
    style.primary = Qt::blue;
    style.divider = Qt::gray;
    style.raised = QColor(0xEE, 0xEE, 0xEE);
    style.link = Qt::blue;
    style.selection = Qt::cyan;
    QPainter painter(&image);
    const PageFrame frame =
        PagePainter::frameFor(QRectF(image.rect()), QSizeF(kPageWidth, kPageHeight), PageSide::single);
    PagePainter::paint(&painter, page, frame, PageSide::single, style, {}, images, std::nullopt, highlights);
    return image;
}

// The bounding box of the pixels matching `match`.
QRect inkBox(const QImage &image, const std::function<bool(QRgb)> &match) {
    // Starts as a null rectangle, which a union ignores, so the first match sets the box. Matches
    // at (10, 5) and (12, 9) give a box 3 wide and 5 high. With no match it stays null: isEmpty()
    // is true and the width is 0.
    QRect box;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (match(image.pixel(x, y))) {
                box |= QRect(x, y, 1, 1);
            }
        }
    }
    return box;
}

bool isInk(QRgb p) {
    // On white paper this keeps the dark core of black glyphs and drops the palest antialiased
    // edge pixels, so widths measured with it can be a little under the painted ones.
    return qGray(p) < 160;
}

// The colour is how a picture is recognised after painting, so it must differ from those of the
// other pictures, the paper, the text and the placeholder.
struct Picture {
    QString name;
    QSize size;
    QRgb color;
};

// The size each picture of a one-chapter book is drawn at by the page painter, by its colour.
std::vector<QSize> drawnPictures(const QString &body, const std::vector<Picture> &pictures) {
    // Must outlive the loading below: the book is read from this folder when the chapter and the
    // pictures are fetched, and the folder is deleted when the function returns.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("book.epub"));
    pagora::test::ArchiveFiles files = {{QStringLiteral("OEBPS/ch.xhtml"), pagora::test::xhtml(body)}};
    QString manifest = QStringLiteral("<item id='c' href='ch.xhtml' media-type='application/xhtml+xml'/>");
    // Picture i is stored beside the chapter under its own name and gets the manifest id p0, p1
    // and so on. The spine lists the chapter alone, so spine.at(0) is the chapter built from
    // `body`.
    for (size_t i = 0; i < pictures.size(); ++i) {
        files.emplace_back(u"OEBPS/"_qs + pictures[i].name, pagora::test::solidPng(pictures[i].size, pictures[i].color));
        manifest += QStringLiteral("<item id='p%1' href='%2' media-type='image/png'/>").arg(i).arg(pictures[i].name);
    }
    pagora::test::writeZip(path, pagora::test::bookFiles(pagora::test::opfXml(manifest, u"<itemref idref='c'/>"_qs),
                                                         files));
    const ParsedEpub book = EpubParser().parse(QStringLiteral("1"), path, QStringLiteral("b"));
    const std::optional<QByteArray> chapter = EpubAssetResolver().loadBytes(book, book.spine.at(0).href);
    // The callback hands out a pointer to the local `book`. It is declared before `images` and so
    // destroyed after it, which keeps the pointer valid for as long as the image block can ask.
    V3ImageBlock images([&book] { return &book; }, {}, {Qt::gray, Qt::black, QFont()});
    // A default QSize is -1 by -1, so a picture that no page shows keeps a negative size and fails
    // the callers' lower bounds.
    std::vector<QSize> sizes(pictures.size());
    for (const LayoutPage &page : layOut(ChapterXhtmlParser().parse(book.spine.at(0).href, *chapter).blocks)) {
        QImage painted;
        // Painting may have to be repeated until the pictures are there. Each pass replaces
        // `painted` with a fresh image, so the measurements below see the last pass and no
        // leftovers of an earlier one.
        EXPECT_TRUE(pagora::test::paintUntilImagesDrawn(images, [&] { painted = paintPage(page, &images); }));
        for (size_t i = 0; i < pictures.size(); ++i) {
            // The match is exact, so edge pixels blended with the paper fall outside the box. That
            // is why the callers allow a difference of 2 pixels.
            const QRect box = inkBox(painted, [&](QRgb p) { return p == pictures[i].color; });
            if (!box.isEmpty()) {
                sizes[i] = box.size();
            }
        }
    }
    // Keyed by file path, and done while the temporary folder still exists.
    EpubAssetResolver().clearBook(book.filePath);
    return sizes;
}

// The family of the font each character of a laid-out text is drawn with.
QString familyAt(const PageTextRun &run, int position) {
    // Asks for the glyphs of one character and returns the family of the first run, which is the
    // font really used after fallback and not the one requested. A position without glyphs gives
    // an empty string.
    for (const QGlyphRun &glyphs : run.layout->glyphRuns(position, 1)) {
        return glyphs.rawFont().familyName();
    }
    return {};
}

TEST(PageAsShown, FaultsFoundInRealBooks) {
    // Each row is a small test of its own. A failed ASSERT inside a check returns from that lambda
    // alone, so the rows after it still run; the trace set in the loop tells which row failed.
    struct Row {
        const char *name;
        std::function<void()> check;
    };
    const Row rows[] = {
        {"definition list and nested list keep their blocks and lines",
         [] {
             const NormalizedChapter chapter = parseBody(
                 u"<dl><dt>Latest version:</dt><dd><p>http://www.w3.org/TR/jlreq/</p></dd>"
                 u"<dt>Editors (first edition):</dt><dd><p>Yasuhiro Anan (阿南 康宏), Invited Expert</p></dd>"
                 u"<dd><p>Hiroyuki Chiba</p></dd></dl>"
                 u"<ol><li>1 Introduction<ol><li>1.1 Scope</li></ol></li><li>2 Basics</li></ol>"_qs);
             QStringList texts;
             QStringList lists;
             for (const LayoutPage &page : layOut(chapter.blocks)) {
                 for (const LayoutItemPtr &item : page.items) {
                     if (const auto *text = itemAs<LayoutTextItem>(*item)) {
                         // Four spaces stand for any indent, so the expected list can show which
                         // lines are indented without fixing the amount.
                         texts << (text->leftIndentEm ? QStringLiteral("    ") : QString()) + text->text;
                     } else if (const auto *list = itemAs<LayoutListItem>(*item)) {
                         lists << list->items;
                     }
                 }
             }
             // Terms stand at the margin and descriptions are indented. The second description of
             // the same term is a line of its own, not joined to the first.
             EXPECT_EQ(texts, (QStringList{u"Latest version:"_qs, u"    http://www.w3.org/TR/jlreq/"_qs,
                                           u"Editors (first edition):"_qs,
                                           u"    Yasuhiro Anan (阿南 康宏), Invited Expert"_qs, u"    Hiroyuki Chiba"_qs}));
             // The nested entry stays inside its parent's item, after a line break: two items, not
             // three.
             EXPECT_EQ(lists, (QStringList{u"1 Introduction\n1.1 Scope"_qs, u"2 Basics"_qs}));
         }},
        {"a small picture is drawn at its size, a large one shrinks to the page",
         [] {
             // A 72×48 logo given by its attributes (its file twice as large), the same logo as a converted
             // DOCX writes it (no attributes), and a picture wider than the page.
             const std::vector<QSize> sizes = drawnPictures(
                 u"<p>Logo</p><img src='logo2x.png' width='72' height='48' alt='logo'/>"
                 u"<figure><img src='logo.png' alt=''/></figure><img src='wide.png'/><p>end</p>"_qs,
                 {{u"logo2x.png"_qs, {144, 96}, qRgb(255, 0, 0)},
                  {u"logo.png"_qs, {72, 48}, qRgb(0, 160, 0)},
                  {u"wide.png"_qs, {2000, 1000}, qRgb(0, 0, 255)}});
             // The sizes come in the order of the pictures, not of the page, and the indexing
             // below needs three of them.
             ASSERT_EQ(sizes.size(), 3u);
             EXPECT_NEAR(sizes[0].width(), 72, 2);
             EXPECT_NEAR(sizes[0].height(), 48, 2);
             EXPECT_NEAR(sizes[1].width(), 72, 2);
             EXPECT_NEAR(sizes[1].height(), 48, 2);
             EXPECT_LE(sizes[2].width(), int(kPageWidth));
             // Guards the check above, which a picture that was never drawn (width -1) would also
             // pass. At full page width the 2:1 picture would be 584 by 292.
             EXPECT_GT(sizes[2].width(), 300);
         }},
        {"a right quote in English is the Latin face's, a quote in Chinese the CJK face's",
         [] {
             // The chapter opening's title: with a full-width quote the curly title is about an em wider
             // than the one with a straight apostrophe.
             const auto titleWidth = [](const QString &title) {
                 QImage image(540, 200, QImage::Format_ARGB32_Premultiplied);
                 image.fill(Qt::white);
                 QPainter painter(&image);
                 ReaderChapterIntro::paint(painter, QRectF(0, 0, 540, 200), 1, title, 17, Qt::black, false);
                 painter.end();
                 return inkBox(image, isInk).width();
             };
             EXPECT_NEAR(titleWidth(u"Transcriber’s Notes"_qs), titleWidth(u"Transcriber's Notes"_qs), 6);
             // Page text: the quote of "Transcriber’s" in the Latin face, those around 引号 in the CJK face.
             const QString text = u"Transcriber’s Notes 中文“引号”"_qs;
             const PageTextRun run = PagePainter::layOutText(text, 17, 1.75, 500, Qt::AlignLeft);
             // The positions are UTF-16 indices, one per character here: the apostrophe is at 11,
             // the opening quote at 22 and the closing one at 25. The same kind of mark must take
             // its face from the text around it.
             EXPECT_EQ(familyAt(run, int(text.indexOf(u'’'))), u"Noto Sans"_qs);
             EXPECT_EQ(familyAt(run, int(text.indexOf(u'“'))), u"Noto Sans CJK SC"_qs);
             EXPECT_EQ(familyAt(run, int(text.indexOf(u'”'))), u"Noto Sans CJK SC"_qs);
         }},
        {"letter spacing never tears a Devanagari title apart",
         [] {
             // The large label style is letter-spaced; a book's title in it (heading the scrolled chapter) is
             // drawn exactly as without spacing.
             TextStyle spaced = AppTheme::light().style(TextRole::labelLarge).withColor(Qt::black);
             // Without spacing in the style both drawings would be equal for any script and the
             // comparisons below would prove nothing.
             ASSERT_TRUE(spaced.letterSpacing);
             TextStyle plain = spaced;
             plain.letterSpacing.reset();
             const auto draw = [](const TextStyle &style, const QString &text) {
                 QImage image(300, 40, QImage::Format_ARGB32_Premultiplied);
                 image.fill(Qt::white);
                 QPainter painter(&image);
                 drawTextLine(painter, QRectF(0, 0, 300, 40), style, text);
                 return image;
             };
             // Compares whole images, so a shift of a single pixel fails. The Arabic word must be
             // left unspaced too, as its letters join; the Latin word is the counter-check that
             // spacing does change the drawing.
             EXPECT_EQ(draw(spaced, u"महाभारत"_qs), draw(plain, u"महाभारत"_qs));
             EXPECT_EQ(draw(spaced, u"مقدمة"_qs), draw(plain, u"مقدمة"_qs));
             EXPECT_NE(draw(spaced, u"Notes"_qs), draw(plain, u"Notes"_qs));
         }},
        {"search snippets keep blocks apart and hits in tables, lists and quotes are drawn",
         [] {
             const NormalizedChapter chapter =
                 parseBody(u"<ul><li>2.2.3 Page Formats</li><li>2.2.4 Elements of Kihon-hanmen</li></ul>"
                           u"<table><tr><td>alpha</td><td>beta</td></tr></table>"
                           u"<blockquote><p>gamma</p></blockquote>"_qs);
             const QString text = chapterLayoutText(chapter.blocks);
             const std::map<int, QString> texts{{0, text}};
             // Text and breaks are both keyed by chapter 0. The breaks tell the search where one
             // block or item ends and the next begins.
             const std::map<int, std::vector<int>> breaks{{0, chapterLayoutBreaks(chapter.blocks)}};
             const std::vector<EpubSearchResult> found =
                 EpubSearchService::search(texts, {}, u"formats"_qs, breaks);
             ASSERT_EQ(found.size(), 1u);
             // The break between the two items shows up in the snippet as a line feed. The match
             // start counts within the snippet, not the chapter: "Formats" begins at 11, and the
             // lower-case query finds it.
             EXPECT_EQ(found[0].snippet, u"2.2.3 Page Formats\n2.2.4 Elements of Kihon-hanmen"_qs);
             EXPECT_EQ(found[0].snippet.mid(found[0].snippetMatchStart, 7), u"Formats"_qs);
             // This query runs from the end of one item into the start of the next, which must not
             // count as a hit.
             EXPECT_TRUE(EpubSearchService::search(texts, {}, u"formats2.2.4"_qs, breaks).empty());

             const std::vector<LayoutPage> pages = layOut(chapter.blocks);
             // The loop paints the first page alone, so the three words must all be on it.
             ASSERT_EQ(pages.size(), 1u);
             for (const QString &word : {u"Elements"_qs, u"beta"_qs, u"gamma"_qs}) {
                 SCOPED_TRACE(word.toStdString());
                 // An offset in the chapter's layout text is used directly as the highlight's
                 // offset. It works only while the painter counts list, table and quote text as
                 // chapterLayoutText does; otherwise the fill would land elsewhere or be missing.
                 const int at = int(text.indexOf(word));
                 TextHighlights highlights;
                 highlights.search = std::pair{at, at + int(word.size())};
                 // Glyph pixels over the fill do not match, but the fill around them still spans
                 // the box. A null box, meaning no highlight was painted, has width 0.
                 const QRect hit = inkBox(paintPage(pages[0], nullptr, highlights),
                                          [](QRgb p) { return p == kSearchHitFill; });
                 EXPECT_GT(hit.width(), 10);
             }
         }},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        row.check();
    }
}

} // namespace
} // namespace pagora::epub::test
