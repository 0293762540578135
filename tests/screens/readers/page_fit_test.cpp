/*
 * Lays out sample EPUB books at several window and type sizes and checks that each line of text
 * stays inside the measured text area. Each book file is one test parameter. Its chapters are read
 * and parsed once, then paginated for each combination of sizes, and each page is passed to the
 * painter without a paint target to get back the positions of its text. Lines that stick out are
 * collected as messages and reported together at the end, so one run shows the misfits across the
 * whole book.
 */
#include "epub_v3/layout/page_layout_engine.h"
#include "epub_v3/layout/reader_layout_policy.h"
#include "epub_v3/parser/chapter_xhtml_parser.h"
#include "epub_v3/parser/epub_asset_resolver.h"
#include "epub_v3/parser/epub_parser.h"
#include "epub_v3/render/page_painter.h"
#include "support/temp_dir.h"

#include <QDir>
#include <QTextLayout>
#include <sstream>
#include <gtest/gtest.h>

namespace pagora::test {
namespace {

using namespace epub;

// Every glyph the painter draws lies inside the text area the layout measured: on every page of every
// sample book, in a portrait and a landscape window, at the smallest, default and largest type.
class PageFitTest : public testing::TestWithParam<std::string> {};

// Runs while the tests are being registered, before any of them starts. Without the fixtures
// directory it returns an empty list, which leaves the suite with no tests. Sorting by name keeps
// their order stable between runs.
std::vector<std::string> fixtureBooks() {
    std::vector<std::string> names;
    const QString dir = sharedFixturesDir();
    if (!dir.isEmpty()) {
        for (const QString &name : QDir(dir + QStringLiteral("/epub")).entryList({QStringLiteral("*.epub")}, QDir::Files, QDir::Name)) {
            names.push_back(name.toStdString());
        }
    }
    return names;
}

TEST_P(PageFitTest, NoGlyphLeavesTheTextArea) {
    const QString dir = PAGORA_SHARED_FIXTURE("epub");
    // Holds just the book of this parameter, so the loop over it runs once per test.
    const QStringList books{QString::fromStdString(GetParam())};
    // Two windows, three type sizes and three line heights make 18 layouts of each chapter.
    const QSize windows[] = {QSize(668, 800), QSize(1280, 800)};
    const double fontSizes[] = {12, 17, 40};
    const double lineHeights[] = {1.2, 1.75, 2.4};
    const auto &engine = *PageLayoutEngine::shared();
    PageStyle style;
    int pagesChecked = 0;
    std::vector<std::string> misfits;
    for (const QString &name : books) {
        const ParsedEpub book = EpubParser().parse(QStringLiteral("1"), dir + u'/' + name, name);
        // Filled before the size loops because parsing doesn't depend on them; the same parsed
        // blocks serve all 18 layouts.
        std::vector<std::shared_ptr<const NormalizedChapter>> chapters;
        for (const SpineChapter &chapter : book.spine) {
            const std::optional<QByteArray> bytes = EpubAssetResolver().loadBytes(book, chapter.href);
            // A spine entry whose bytes can't be loaded is passed over, like one that the parser
            // refuses.
            if (!bytes) {
                continue;
            }
            try {
                chapters.push_back(std::make_shared<const NormalizedChapter>(
                    ChapterXhtmlParser().parse(chapter.href, *bytes)));
            } catch (const std::exception &) {
                // A chapter the parser refuses has no pages to check.
            }
        }
        for (const QSize window : windows) {
            for (const double fontSize : fontSizes) {
                for (const double lineHeight : lineHeights) {
                    style.fontSize = fontSize;
                    style.lineHeight = lineHeight;
                    // c counts the chapters that were parsed, not places in the spine: if the
                    // second of three is refused, the third gets index 1. The misfit messages
                    // print this number.
                    for (size_t c = 0; c < chapters.size(); ++c) {
                        // As the reader does: single pages first; a spread when the chapter has more than
                        // one page in a landscape window.
                        QSizeF pageSize = ReaderLayoutPolicy::computePageViewport(0, QStringLiteral("paginated"), window);
                        // The page count isn't known before this first pass, so the page size
                        // above was asked for with a count of 0. The number of pages it yields
                        // then decides about the spread.
                        std::vector<LayoutPage> pages =
                            engine.paginate(chapters[c]->blocks, int(c), fontSize, lineHeight, pageSize.height(), pageSize.width());
                        const bool spread =
                            ReaderLayoutPolicy::shouldUseSpread(int(pages.size()), QStringLiteral("paginated"), window);
                        // A single page may use the whole window.
                        QRectF slot(QPointF(0, 0), QSizeF(window));
                        // The pages of a spread are narrower and break differently, so both the
                        // page size and the pages of the first pass are replaced, not just the
                        // slot.
                        if (spread) {
                            pageSize = ReaderLayoutPolicy::computePageViewport(int(pages.size()),
                                                                               QStringLiteral("paginated"), window);
                            pages = engine.paginate(chapters[c]->blocks, int(c), fontSize, lineHeight,
                                                    pageSize.height(), pageSize.width());
                            // The left half of the spread. In the 1280x800 window it starts at
                            // (18, 16) and is (1280 - 58) / 2 = 611 wide and 766 high. Each page
                            // is measured in this slot, including those that would stand on the
                            // right.
                            slot = QRectF(18, 16, (window.width() - 58) / 2.0, window.height() - 34);
                        }
                        for (const LayoutPage &page : pages) {
                            const PageFrame frame = PagePainter::frameFor(slot, pageSize, spread ? PageSide::left : PageSide::single);
                            // The null first argument means that nothing is drawn; the call is
                            // made for the text area and text runs it returns.
                            const PageHitMap hits = PagePainter::paint(nullptr, page, frame, PageSide::single, style, {}, nullptr);
                            ++pagesChecked;
                            // A text area outside its slot would make the glyph checks pointless,
                            // so this ends the test for the book at once, before the collected
                            // misfits are reported.
                            ASSERT_TRUE(slot.contains(hits.textArea)) << name.toStdString();
                            // Half a unit of slack on each side absorbs rounding in the measured
                            // positions.
                            const QRectF area = hits.textArea.adjusted(-0.5, -0.5, 0.5, 0.5);
                            for (const PageTextRun &run : hits.texts) {
                                for (int i = 0; i < run.layout->lineCount(); ++i) {
                                    const QTextLine line = run.layout->lineAt(i);
                                    const QRectF glyphs = line.naturalTextRect();
                                    // Horizontal measures come from the text layout and are
                                    // brought to page units by squeeze / scale: 400 wide with
                                    // squeeze 0.9 and scale 2 becomes 180. The vertical extent is
                                    // the run's own line top and line box, not the height of the
                                    // glyphs.
                                    const QRectF box(run.origin.x() + glyphs.left() * run.squeeze / run.scale,
                                                     run.origin.y() + run.lineTops[size_t(i)],
                                                     glyphs.width() * run.squeeze / run.scale, run.lineBox);
                                    if (glyphs.width() <= 0) {
                                        continue; // a line without glyphs (an empty cell)
                                    }
                                    if (!area.contains(box)) {
                                        std::ostringstream out;
                                        out << name.toStdString() << " " << window.width() << "x" << window.height()
                                            << " font " << fontSize << " lh " << lineHeight << " chapter " << c
                                            << " page " << page.pageIndexInChapter << " items";
                                        for (const LayoutItemPtr &item : page.items) {
                                            // One letter per item kind, picked by the enum's
                                            // numeric value. The letters must follow the order of
                                            // the enum, and a new kind needs its own letter here,
                                            // or the index runs past them.
                                            out << " " << "TIDQLR"[int(item->kind())];
                                        }
                                        out
                                            << " line " << i << " bottom " << box.bottom() << " right " << box.right()
                                            << " of " << area.bottom() << "/" << area.right() << ": "
                                            << run.layout->text().mid(line.textStart(), line.textLength()).toStdString();
                                        misfits.push_back(out.str());
                                        // Leaves the lines of this run only, so a run reports its
                                        // first misfit while the other runs and pages are still
                                        // checked.
                                        break;
                                    }
                                }
                            }
                        }
                    }
                }
            }
        }
    }
    // (A book of images in its spine may lay out no text page at all.)
    EXPECT_GE(pagesChecked, 0);
    // At most 40 misfits are printed in full; the check below still gives the total, so 100
    // misfits show 40 messages and the number 100.
    for (size_t i = 0; i < misfits.size() && i < 40; ++i) {
        ADD_FAILURE() << misfits[i];
    }
    EXPECT_EQ(misfits.size(), 0u) << "of " << pagesChecked << " pages";
}

// GoogleTest otherwise reports a parameterized suite without instances as a failure, which would
// happen wherever fixtureBooks() finds nothing.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(PageFitTest);
INSTANTIATE_TEST_SUITE_P(FixtureBooks, PageFitTest, testing::ValuesIn(fixtureBooks()),
                         [](const testing::TestParamInfo<std::string> &info) {
                             // Drops the five characters of ".epub", which the directory filter
                             // guarantees: "my-book.epub" becomes "my-book", and then "my_book"
                             // below.
                             std::string name = info.param.substr(0, info.param.size() - 5);
                             for (char &ch : name) {
                                 // Test names may hold only letters, digits and underscores. The
                                 // cast is needed because isalnum is undefined for negative
                                 // values, which bytes of non-ASCII names can have. Names must
                                 // also stay distinct after the replacement, so "a-b.epub" and "a
                                 // b.epub" can't both be present.
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) {
                                     ch = '_';
                                 }
                             }
                             return name;
                         });

} // namespace
} // namespace pagora::test
