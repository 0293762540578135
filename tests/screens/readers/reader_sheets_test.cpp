/*
 * Checks the contents, settings and debug sheets of the reader, from the plain functions beneath
 * them up to the sheets opened on a screen. The plain tests feed literal tables to the href,
 * font-tier and debug-info functions. The middle group drives a controller without a screen, and
 * the last group clicks the sheets' widgets and reads the effect back from the controller, the
 * preferences and the overlay. The controller works asynchronously, so loading, body size and
 * pages must come in that order, and each result is awaited before it is read. Layouts are counted
 * by comparing rebuildGeneration before and after a change.
 */
#include "epub_v3/render/layout_debug_overlay.h"
#include "screens/readers/reader_test_support.h"
#include "screens/readers/v3/controller/epub_v3_reader_controller.h"
#include "screens/readers/v3/controller/reader_debug_info.h"
#include "screens/readers/v3/controller/reader_toc.h"
#include "screens/readers/v3/paged_view.h"
#include "screens/readers/v3/reader_chrome.h"
#include "screens/readers/v3/reader_debug_sheet.h"
#include "screens/readers/v3/reader_settings_sheet.h"
#include "screens/readers/v3/reader_toc_sheet.h"
#include "screens/readers/v3/scrolled_chapter_view.h"
#include "utils/logger.h"
#include "widgets/haptics.h"
#include "widgets/icon_button.h"
#include "widgets/navigator.h"
#include "widgets/overlay.h"
#include "widgets/segmented_control.h"

#include <QApplication>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>
#include <algorithm>
#include <gtest/gtest.h>

namespace pagora::test {
namespace {

using epub::LayoutPage;
using epub::TocEntry;

// Whether a log line was written since the session began (newest first).
bool logged(const QString &message) {
    for (const QString &line : Logger::sessionLogs()) {
        // The "] " that ends a line's prefix is part of the comparison, so the message has to
        // match from its first character to the end of the line and not merely as a tail.
        if (line.endsWith(QStringLiteral("] ") + message)) {
            return true;
        }
    }
    return false;
}

TEST(ReaderTocTest, ContentsFlattenDepthFirstAndIndentByDepth) {
    // Derives the href from the title, so the tree below can be written with titles alone.
    const auto entry = [](const char *title, std::vector<TocEntry> children = {}) {
        return TocEntry{QString::fromLatin1(title), QString::fromLatin1(title) + QStringLiteral(".xhtml"),
                        std::move(children)};
    };
    const std::vector<TocEntry> toc{entry("A", {entry("A1"), entry("A2", {entry("A2a")})}), entry("B")};
    QStringList seen;
    for (const TocRow &row : flattenToc(toc)) {
        // Packs title, depth and indent into one string, so a single list comparison checks them
        // together with the order. The indent is 16 plus 18 for each level: 16, 34, 52.
        seen << QStringLiteral("%1:%2:%3").arg(row.entry.title).arg(row.depth).arg(tocRowIndent(row.depth));
    }
    EXPECT_EQ(seen, QStringList({"A:0:16", "A1:1:34", "A2:1:34", "A2a:2:52", "B:0:16"}));
    // An empty table of contents gives no rows.
    EXPECT_TRUE(flattenToc({}).empty());
}

TEST(ReaderTocTest, HrefsNameASpineItemExactlyAndKeepTheRestAsFragment) {
    std::vector<epub::SpineChapter> spine(3);
    const char *hrefs[] = {"Text/ch1.xhtml", "Text/ch3.xhtml", "a.xhtml"};
    for (int i = 0; i < 3; ++i) {
        spine[size_t(i)].index = i;
        spine[size_t(i)].href = QString::fromLatin1(hrefs[i]);
    }
    // The href is split at the first '#', so "a.xhtml#x#y" has the fragment "x#y", and spaces
    // around a fragment are trimmed. The part before it must equal a spine href character for
    // character.
    struct Case {
        const char *href;
        int chapter; // -1: leads nowhere
        const char *fragment;
    } cases[] = {
        {"Text/ch3.xhtml#sec2", 1, "sec2"},
        {"Text/ch3.xhtml", 1, ""},
        {"a.xhtml#x#y", 2, "x#y"},
        {"a.xhtml# y ", 2, "y"},
        {"#sec2", -1, ""}, // a fragment alone jumps nowhere
        {"", -1, ""},
        {"text/CH3.xhtml", -1, ""},   // no case folding
        {"Text/ch%33.xhtml", -1, ""}, // no decoding
        {"http://example.com/a.xhtml", -1, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.href);
        const std::optional<TocTarget> target = tocTargetFor(QString::fromUtf8(c.href), spine);
        // Asserts that a target exists exactly when a chapter is expected; the rows with -1 have
        // nothing further to compare.
        ASSERT_EQ(target.has_value(), c.chapter >= 0);
        if (target) {
            EXPECT_EQ(target->chapterIndex, c.chapter);
            EXPECT_EQ(target->fragment, QString::fromUtf8(c.fragment));
        }
    }
}

TEST(ReaderTocTest, RelativeHrefsResolveAgainstTheChaptersFolder) {
    // The folder is the base up to its last slash, so "Text/ch1.xhtml" gives "Text". Each ".."
    // drops one folder, and one too many is ignored: "../../x.xhtml" ends as "x.xhtml". A leading
    // slash leaves the href as it is, and an empty href stays empty instead of becoming the
    // folder.
    struct Case {
        const char *href;
        const char *base;
        const char *resolved;
    } cases[] = {
        {"ch2.xhtml", "Text/ch1.xhtml", "Text/ch2.xhtml"},
        {"../Images/p.xhtml", "Text/ch1.xhtml", "Images/p.xhtml"},
        {"./ch2.xhtml", "Text/ch1.xhtml", "Text/ch2.xhtml"},
        {"../../x.xhtml", "Text/ch1.xhtml", "x.xhtml"},
        {"/abs.xhtml", "Text/ch1.xhtml", "/abs.xhtml"},
        {"ch2.xhtml", "ch1.xhtml", "ch2.xhtml"},
        {"", "Text/ch1.xhtml", ""},
        {"a//b.xhtml", "", "a//b.xhtml"}, // an empty segment is kept
    };
    for (const Case &c : cases) {
        EXPECT_EQ(resolveRelativeHref(QString::fromLatin1(c.href), QString::fromLatin1(c.base)),
                  QString::fromLatin1(c.resolved))
            << c.href << " against " << c.base;
    }
}

TEST(ReaderSettingsTest, FontSizesShowAsTheTierTheyFallIn) {
    // The limits belong to the lower tier: 15 is still small and 20 still medium, while 15.5 and
    // 20.5 fall in the next one.
    struct Case {
        double size;
        ReaderFontTier tier;
    } cases[] = {{12, ReaderFontTier::small},  {15, ReaderFontTier::small},  {15.5, ReaderFontTier::medium},
                 {17, ReaderFontTier::medium}, {20, ReaderFontTier::medium}, {20.5, ReaderFontTier::large},
                 {40, ReaderFontTier::large}};
    for (const Case &c : cases) {
        EXPECT_EQ(fontTierForSize(c.size), c.tier) << c.size;
    }
    for (const ReaderFontTier tier : {ReaderFontTier::small, ReaderFontTier::medium, ReaderFontTier::large}) {
        // The size a tier stands for must fall in that same tier, or choosing it would show
        // another one as selected.
        EXPECT_EQ(fontTierForSize(fontSizeForTier(tier)), tier);
    }
    EXPECT_EQ(fontSizeForTier(ReaderFontTier::small), 14);
    EXPECT_EQ(fontSizeForTier(ReaderFontTier::medium), 18);
    EXPECT_EQ(fontSizeForTier(ReaderFontTier::large), 22);
}

TEST(ReaderDebugInfoTest, BeforeTheBookIsParsedEveryFactIsEmpty) {
    // Without a book every line is still present, with "--" for a missing text and 0 for a count,
    // so the list keeps its length and order.
    const ReaderDebugInfo none = readerDebugInfo(nullptr, 0, 0, 0, std::nullopt);
    EXPECT_EQ(none.lines, QStringList({"标题：--", "作者：--", "OPF：--", "spine 章节数：0", "toc 项数：0",
                                       "固定版面：否", "已解析章节：0", "当前窗口分页：0", "已缓存章节：0",
                                       "示例 CFI：--"}));
    EXPECT_TRUE(none.firstChapters.isEmpty());

    epub::ParsedEpub book;
    book.title = QStringLiteral("Moby");
    book.opfPath = QStringLiteral("OEBPS/content.opf");
    book.isFixedLayout = true;
    for (int i = 0; i < 3; ++i) {
        epub::SpineChapter chapter;
        chapter.index = i;
        chapter.href = QStringLiteral("c%1.xhtml").arg(i);
        // Leaves chapters 1 and 2 without a title, to show what stands in for it.
        if (i == 0) {
            chapter.title = QStringLiteral("Loomings");
        }
        book.spine.push_back(chapter);
    }
    // The three numbers appear as parsed chapters, pages in the window and cached chapters. The
    // spine has three items, yet the list of first chapters stops at two.
    const ReaderDebugInfo info = readerDebugInfo(&book, 2, 7, 1, QStringLiteral("epubcfi(/6/2!/4/2/1:0)"));
    EXPECT_EQ(info.lines, QStringList({"标题：Moby", "作者：--", "OPF：OEBPS/content.opf", "spine 章节数：3",
                                       "toc 项数：0", "固定版面：是", "已解析章节：2", "当前窗口分页：7",
                                       "已缓存章节：1", "示例 CFI：epubcfi(/6/2!/4/2/1:0)"}));
    // An item without a title is named by its href.
    EXPECT_EQ(info.firstChapters, QStringList({"- 0: Loomings", "- 1: c1.xhtml"}));
}

// Runs a controller on a stored book without any screen; the body size that a view would report is
// passed in by hand.
class ReaderJumpTest : public ReaderTestBase {
protected:
    std::unique_ptr<EpubV3ReaderController> open(const Book &book) {
        // The intervals far outlast a test, so timed work such as saving the position stays
        // pending while a test looks at it.
        auto controller = std::make_unique<EpubV3ReaderController>(
            EpubV3ReaderController::Params{book, std::nullopt, std::nullopt, std::nullopt}, *store,
            preferences, ReaderIntervals{3600 * 1000, 3600 * 1000});
        controller->start();
        // EXPECT is used because ASSERT needs a function returning void, and this one returns the
        // controller.
        EXPECT_TRUE(waitUntil([&] { return !controller->isLoading(); }));
        // Pages are laid out for a given size, so this comes before the wait for them.
        controller->handleBodySize(QSizeF(600, 800));
        EXPECT_TRUE(
            waitUntil([&] { return !controller->pages().empty() && !controller->isRebuildingPages(); }));
        return controller;
    }
    // Waits for a task from a plain test body while events go on being handled. Returns false if
    // the task has not finished when waitUntil gives up.
    static bool run(QCoro::Task<> task) {
        bool done = false;
        // Takes the task and the flag as parameters, not captures: parameters are kept in the
        // coroutine's frame, while captures would belong to the lambda object.
        auto wrap = [](QCoro::Task<> t, bool *done) -> QCoro::Task<> {
            co_await std::move(t);
            *done = true;
        };
        // The task returned here is not kept; the coroutine runs on from its own frame and sets
        // the flag at its end.
        wrap(std::move(task), &done);
        return waitUntil([&] { return done; });
    }
    // The page list must not be empty. The reference points into it, so it should be taken again
    // after a jump or a new layout.
    static const LayoutPage &current(const EpubV3ReaderController &c) {
        return c.pages()[size_t(c.currentPageIndex())];
    }
    // Whether a page shows an id: an item carries it, or one of its items holds the id's first character
    // or starts where the id does (a picture).
    static bool shows(const LayoutPage &page, const epub::NormalizedChapter &chapter, const QString &id) {
        // The direct case: the item itself carries the id.
        for (const epub::LayoutItemPtr &item : page.items) {
            if (item->anchorId == id) {
                return true;
            }
        }
        // Otherwise the id is looked up by its place in the chapter's text, which finds ids on
        // inline spans and on wrapping elements that are no items of their own.
        for (const epub::AnchorRange &anchor : chapter.anchorRanges) {
            if (anchor.anchorId == id) {
                for (const epub::LayoutItemPtr &item : page.items) {
                    // For an item covering 100..200, an anchor at 100 or 150 counts and one at 200
                    // does not, as the end is exclusive. The test for equal starts also catches an
                    // item of no length, such as 100..100, which the range test would miss.
                    if (item->startOffset == anchor.start ||
                        (item->startOffset < anchor.start && anchor.start < item->endOffset)) {
                        return true;
                    }
                }
            }
        }
        return false;
    }
};

TEST_F(ReaderJumpTest, ContentsEntriesLandOnTheirAnchorsPageOrTheChaptersFirst) {
    // Chapter 1: a heading deep in the chapter, and a mark inside a paragraph that spans pages.
    const QString text = paragraphOfLength(2500);
    // The mark has about 2000 characters before it and 2500 after it in the same paragraph, and
    // the heading follows that paragraph. Both therefore lie beyond the first page. The chapters
    // are stored as c0.xhtml, c1.xhtml and c2.xhtml.
    auto controller = open(
        saveBook({QStringLiteral("<p>%1</p>").arg(paragraphOfLength(200)),
                  QStringLiteral("<p>%1<span id=\"mark\">x</span>%2</p><h2 id=\"sec2\">Two</h2><p>%3</p>")
                      .arg(paragraphOfLength(2000), text, paragraphOfLength(3000)),
                  QStringLiteral("<p>%1</p>").arg(paragraphOfLength(200))}));
    const epub::NormalizedChapter &chapter = *controller->chapter(1);
    // An id that is not found leads to the chapter's first page, as a missing fragment does. The
    // log tells them apart: the unknown id is named, while a missing fragment is written as "--".
    struct Case {
        const char *href;
        const char *anchor; // the id the page shows; empty: the chapter's first page
        const char *log;
    } cases[] = {
        {"c1.xhtml#sec2", "sec2", "chapter=1, href=c1.xhtml#sec2, fragment=sec2, anchorMatched=true"},
        {"c1.xhtml#mark", "mark", "chapter=1, href=c1.xhtml#mark, fragment=mark, anchorMatched=true"},
        {"c1.xhtml#gone", "", "chapter=1, href=c1.xhtml#gone, fragment=gone, anchorMatched=false"},
        {"c1.xhtml", "", "chapter=1, href=c1.xhtml, fragment=--, anchorMatched=false"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.href);
        ASSERT_TRUE(run(controller->jumpToTocEntry({QString(), QString::fromLatin1(c.href), {}})));
        ASSERT_EQ(controller->currentChapterIndex(), 1);
        const LayoutPage &page = current(*controller);
        EXPECT_EQ(page.chapterIndex, 1);
        if (*c.anchor) {
            // Being past the first page shows that the anchor was followed and the jump did not
            // fall back to the chapter's start.
            EXPECT_GT(page.pageIndexInChapter, 0);
            EXPECT_TRUE(shows(page, chapter, QString::fromLatin1(c.anchor)));
        } else {
            EXPECT_EQ(page.pageIndexInChapter, 0);
        }
        // The reading position is the start of the page reached, not the anchor's own offset
        // within it.
        EXPECT_EQ(controller->currentCharOffset(), page.startOffset);
        // A jump marks the position for saving but does not write it at once.
        EXPECT_TRUE(controller->hasPendingSave());
        EXPECT_TRUE(logged(QStringLiteral("[EpubV3][TOC] Jumped to ") + QString::fromLatin1(c.log)));
    }
    // Hrefs that name no chapter leave the reader where it is.
    const int page = controller->currentPageIndex();
    // A lone fragment, a file outside the spine and a name with the wrong case. The jump's task
    // still finishes for each of them, which is why run is asserted.
    for (const char *href : {"#sec2", "c9.xhtml#sec2", "C1.xhtml"}) {
        ASSERT_TRUE(run(controller->jumpToTocEntry({QString(), QString::fromLatin1(href), {}})));
        EXPECT_EQ(controller->currentPageIndex(), page) << href;
        EXPECT_EQ(controller->currentChapterIndex(), 1) << href;
    }
    // Two jumps asked for back to back: the later one decides.
    bool firstDone = false;
    auto first = [](EpubV3ReaderController *c, bool *done) -> QCoro::Task<> {
        co_await c->jumpToTocEntry({QString(), QStringLiteral("c2.xhtml"), {}});
        *done = true;
    };
    // Started without waiting, so the jump to chapter 2 may still be under way when the next one
    // is asked for.
    first(controller.get(), &firstDone);
    ASSERT_TRUE(run(controller->jumpToTocEntry({QString(), QStringLiteral("c0.xhtml"), {}})));
    // The overtaken jump must finish too; a caller awaiting it would otherwise hang.
    ASSERT_TRUE(waitUntil([&] { return firstDone; }));
    EXPECT_EQ(controller->currentChapterIndex(), 0);
}

TEST_F(ReaderJumpTest, InScrolledModeAnIdAroundOrInsideBlocksBringsItsBlockToTheTop) {
    // Chapter 1 has three blocks: the long paragraph is 0, the caption inside the div is 1 and the
    // last paragraph is 2. The id "fig" sits on the div, which is not a block itself, and "mark"
    // comes at the very end of block 2.
    auto controller = open(saveBook(
        {QStringLiteral("<p>%1</p>").arg(paragraphOfLength(200)),
         QStringLiteral("<p>%1</p><div id=\"fig\"><p>caption</p></div><p>%2<span id=\"mark\">x</span></p>")
             .arg(paragraphOfLength(3000), paragraphOfLength(3000))}));
    // The mode change has to finish first, because the jumps below are checked by the block at the
    // top of the scrolled view.
    ASSERT_TRUE(run(controller->switchReaderMode(QStringLiteral("scrolled"))));
    const struct {
        const char *href;
        int block;
    } cases[] = {{"c1.xhtml#fig", 1}, {"c1.xhtml#mark", 2}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.href);
        ASSERT_TRUE(run(controller->jumpToTocEntry({QString(), QString::fromLatin1(c.href), {}})));
        // Awaited, since the visible block may be updated after the jump's task has ended.
        EXPECT_TRUE(waitUntil([&] { return controller->scrolledVisibleBlockIndex() == c.block; }));
    }
}

TEST_F(ReaderJumpTest, LinksToOtherChaptersResolveAgainstTheChapterAndJump) {
    auto controller =
        open(saveBook({QStringLiteral("<p>%1</p>").arg(paragraphOfLength(200)),
                       QStringLiteral("<p>%1</p><p id=\"note3\">note</p>").arg(paragraphOfLength(4000))}));
    // The tap gives the test no task to wait for, so the change of chapter is what it waits on.
    // The leading "./" is resolved against c0.xhtml, the chapter being read.
    controller->handleInlineLinkTap(QStringLiteral("./c1.xhtml#note3"));
    ASSERT_TRUE(waitUntil([&] { return controller->currentChapterIndex() == 1; }));
    EXPECT_TRUE(shows(current(*controller), *controller->chapter(1), QStringLiteral("note3")));
    EXPECT_TRUE(logged(
        QStringLiteral("[EpubV3][Link] Tapped inline link: raw=./c1.xhtml#note3 resolved=c1.xhtml#note3")));
    // A web address and a file of no chapter go nowhere.
    const int page = controller->currentPageIndex();
    controller->handleInlineLinkTap(QStringLiteral("https://example.com/c0.xhtml"));
    controller->handleInlineLinkTap(QStringLiteral("c9.xhtml#note3"));
    // Lets anything the two taps may have queued run, so that a late jump would be seen by the
    // checks below.
    QCoreApplication::processEvents();
    EXPECT_EQ(controller->currentChapterIndex(), 1);
    EXPECT_EQ(controller->currentPageIndex(), page);
}

TEST_F(ReaderJumpTest, EveryLinkOfASampleBookLandsInItsChapterOnItsAnchorsPage) {
    const QString path = PAGORA_SHARED_FIXTURE("epub/internallinks.epub");
    Book book;
    book.title = QStringLiteral("internallinks");
    book.author = QStringLiteral("-");
    book.format = QStringLiteral("epub");
    book.filePath = path;
    store->saveBook(book);
    auto controller = open(book);
    const std::vector<epub::SpineChapter> &spine = controller->parsedEpub()->spine;
    int followed = 0;
    int anchored = 0;
    for (const epub::SpineChapter &from : spine) {
        const auto chapter = controller->chapter(from.index);
        if (!chapter) {
            continue;
        }
        for (const epub::LinkRange &link : chapter->linkRanges) {
            // Web links lead to no chapter and are left out of the count.
            if (link.href.startsWith(QStringLiteral("http"))) {
                continue;
            }
            SCOPED_TRACE((from.href + QStringLiteral(" → ") + link.href).toStdString());
            // Goes to the chapter holding the link first, because a tapped href is resolved
            // against the current chapter.
            ASSERT_TRUE(run(controller->jumpToTocEntry({QString(), from.href, {}})));
            ASSERT_EQ(controller->currentChapterIndex(), from.index);
            const HrefParts parts = splitHref(link.href);
            // Works out the expected chapter from the path alone; the fragment is used further
            // down to find the page.
            const std::optional<TocTarget> target =
                tocTargetFor(resolveRelativeHref(parts.path, from.href), spine);
            ASSERT_TRUE(target);
            controller->handleInlineLinkTap(link.href);
            // Waits for the page in view as well as the chapter index, so the page checked below
            // belongs to the target chapter.
            ASSERT_TRUE(waitUntil([&] {
                return controller->currentChapterIndex() == target->chapterIndex &&
                       current(*controller).chapterIndex == target->chapterIndex;
            }));
            // For a link within one chapter the wait above is true at once, so pending events are
            // run to let the jump take place.
            QCoreApplication::processEvents();
            const auto to = controller->chapter(target->chapterIndex);
            const epub::LayoutPageList pages = controller->pageStore()->pagesForChapter(target->chapterIndex);
            // Searches the target chapter's pages for the id before asking the reader to show it,
            // so a fragment that no page shows is not blamed on the jump.
            const bool hasAnchor = std::any_of(pages->begin(), pages->end(), [&](const LayoutPage &page) {
                return shows(page, *to, parts.fragment);
            });
            if (hasAnchor) {
                EXPECT_TRUE(shows(current(*controller), *to, parts.fragment));
                ++anchored;
            }
            ++followed;
        }
    }
    // Notes and their returns, the list of figures and tables, links within a chapter: every target is
    // found, most of them on wrapping elements (a figure's or a section's div, a list entry).
    EXPECT_EQ(followed, 29);
    EXPECT_EQ(anchored, 29);
}

// Takes open and run from the jump fixture under a suite name of its own.
class ReaderSettingsControllerTest : public ReaderJumpTest {};

TEST_F(ReaderSettingsControllerTest, TypeChangesAreStoredAndLaidOutOnce) {
    auto controller = open(saveBook({QStringLiteral("<p>%1</p>").arg(paragraphOfLength(3000))}));
    // The stored default 17 shows as medium; choosing medium makes it 18 and lays out once.
    EXPECT_EQ(controller->fontSize(), 17);
    EXPECT_EQ(controller->fontTier(), ReaderFontTier::medium);
    int layouts = controller->rebuildGeneration();
    // The tier shown is already medium, but the size behind it is 17. The choice is judged by
    // size, so it still changes something: 17 becomes 18.
    controller->setFontTier(ReaderFontTier::medium);
    ASSERT_TRUE(waitUntil([&] { return !controller->isRebuildingPages(); }));
    EXPECT_EQ(controller->fontSize(), 18);
    EXPECT_EQ(controller->rebuildGeneration(), layouts + 1);
    EXPECT_EQ(preferences.getDouble(QStringLiteral("epub_v3_font_size")), 18);
    // A change of size writes the mode, the animation and the line height along with it, although
    // these still have their default values.
    EXPECT_EQ(preferences.getString(QStringLiteral("epub_v3_reader_mode")), QStringLiteral("paginated"));
    EXPECT_EQ(preferences.getString(QStringLiteral("epub_v3_page_turn_animation")),
              QStringLiteral("standard"));
    EXPECT_EQ(preferences.getDouble(QStringLiteral("epub_v3_line_height")), 1.75);

    // Dragging the line height shows it but neither stores nor lays out; the pages keep the type they
    // were measured with. The release stores it and lays out once.
    layouts = controller->rebuildGeneration();
    for (const double value : {1.8, 1.9}) {
        controller->dragLineHeight(value);
    }
    // Gives a layout queued by the drag the chance to start, so the unchanged count below means
    // something.
    QCoreApplication::processEvents();
    EXPECT_EQ(controller->lineHeight(), 1.9);
    // Two values are kept: lineHeight follows the slider, while layoutLineHeight stays what the
    // present pages were measured with until they are laid out again.
    EXPECT_EQ(controller->layoutLineHeight(), 1.75);
    EXPECT_EQ(controller->rebuildGeneration(), layouts);
    EXPECT_EQ(preferences.getDouble(QStringLiteral("epub_v3_line_height")), 1.75);
    // The value equals the last one dragged, yet it must not be taken for no change, because the
    // pages and the store still have 1.75.
    controller->setLineHeight(1.9);
    ASSERT_TRUE(waitUntil([&] { return !controller->isRebuildingPages(); }));
    EXPECT_EQ(controller->rebuildGeneration(), layouts + 1);
    EXPECT_EQ(controller->layoutLineHeight(), 1.9);
    EXPECT_EQ(preferences.getDouble(QStringLiteral("epub_v3_line_height")), 1.9);

    // The animation is stored and logged; nothing is laid out.
    layouts = controller->rebuildGeneration();
    controller->setPageTurnAnimation(QStringLiteral("physical"));
    QCoreApplication::processEvents();
    EXPECT_EQ(controller->rebuildGeneration(), layouts);
    EXPECT_EQ(preferences.getString(QStringLiteral("epub_v3_page_turn_animation")),
              QStringLiteral("physical"));
    EXPECT_TRUE(logged(QStringLiteral("[EpubV3][Animation] Page turn mode changed: physical")));
    EXPECT_TRUE(controller->usePhysicalPageTurn());
}

TEST_F(ReaderSettingsControllerTest, SwitchingToTheModeInForceWritesNothing) {
    auto controller = open(saveBook({QStringLiteral("<p>%1</p>").arg(paragraphOfLength(3000))}));
    QSignalSpy changes(controller.get(), &EpubV3ReaderController::changed);
    const int layouts = controller->rebuildGeneration();
    ASSERT_TRUE(run(controller->switchReaderMode(QStringLiteral("paginated"))));
    // The key is still absent, so the default has not been written out as if it had been chosen.
    EXPECT_FALSE(preferences.containsKey(QStringLiteral("epub_v3_reader_mode")));
    EXPECT_EQ(controller->rebuildGeneration(), layouts);
    EXPECT_EQ(changes.count(), 0);

    ASSERT_TRUE(run(controller->switchReaderMode(QStringLiteral("scrolled"))));
    EXPECT_EQ(controller->readerMode(), QStringLiteral("scrolled"));
    EXPECT_EQ(preferences.getString(QStringLiteral("epub_v3_reader_mode")), QStringLiteral("scrolled"));
    // Read straight after the task has ended, without a further wait: the switch includes the new
    // layout, and its pages are there.
    EXPECT_EQ(controller->rebuildGeneration(), layouts + 1);
    EXPECT_FALSE(controller->pages().empty());
    int modeChanges = 0;
    // The signal's argument is a set of flags and one switch may send several signals, so those
    // with the mode flag are counted instead of the signals.
    for (const QList<QVariant> &change : changes) {
        modeChanges += (change[0].toUInt() & readerModeChanged) ? 1 : 0;
    }
    EXPECT_EQ(modeChanges, 1);
}

TEST_F(ReaderSettingsControllerTest, DebugSwitchesAreStoredAndLogged) {
    auto controller = open(saveBook({QStringLiteral("<p>a</p>")}));
    controller->setDebugLayout(true);
    EXPECT_TRUE(controller->debugLayout());
    EXPECT_EQ(preferences.getBool(QStringLiteral("epub_v3_debug_layout")), true);
    EXPECT_TRUE(logged(QStringLiteral("[EpubV3][Debug] Layout overlay: true")));
    controller->setDebugSelection(true);
    // Switching off stores false instead of removing the key, which the comparison below relies
    // on.
    controller->setDebugSelection(false);
    EXPECT_FALSE(controller->debugSelection());
    EXPECT_EQ(preferences.getBool(QStringLiteral("epub_v3_debug_selection")), false);
    EXPECT_TRUE(logged(QStringLiteral("[EpubV3][Debug] Selection overlay: false")));
}

// Opens the full reader screen, so that sheets are reached through its buttons and share its
// controller.
class ReaderSheetsScreenTest : public ReaderScreenTestBase {
protected:
    void TearDown() override {
        // The haptics switch is process-wide.
        ReaderHaptics::instance().setEnabled(preferences, true);
        // Comes after the switch is reset, as the reset still uses the fixture's preferences.
        ReaderScreenTestBase::TearDown();
    }
    static void settle() {
        // Lets a sheet's entry animation finish and its layout settle.
        QTest::qWait(1);
        // Several rounds, because handling one event can post another, such as a layout request
        // after a resize.
        for (int i = 0; i < 5; ++i) {
            QCoreApplication::processEvents();
        }
    }
};

TEST_F(ReaderSheetsScreenTest, TheContentsSheetListsTheBookAndJumpsToTheChosenEntry) {
    QStringList bodies;
    for (int i = 0; i < 3; ++i) {
        bodies << QStringLiteral("<p>%1</p>").arg(paragraphOfLength(2000));
    }
    EpubV3ReaderScreen *screen = openReader(saveBook(bodies));
    ASSERT_TRUE(screen);
    // Brings up the top capsule with its buttons, which are looked at next.
    screen->controller()->toggleChrome();
    ReaderTopCapsule *top = screen->topCapsule();
    ASSERT_FALSE(top->contentsButton()->isHidden());
    EXPECT_FALSE(top->settingsButton()->isHidden());
    // The debug button stays hidden because developer mode is not set here.
    EXPECT_TRUE(top->debugButton()->isHidden());
    top->contentsButton()->click();
    ReaderTocSheet *sheet = screen->tocSheet();
    ASSERT_TRUE(sheet);
    ASSERT_EQ(sheet->tiles().size(), 3);
    EXPECT_EQ(sheet->tiles()[2]->title(), QStringLiteral("Chapter 3"));
    EXPECT_EQ(sheet->tiles()[2]->subtitle(), QStringLiteral("c2.xhtml"));
    settle();
    sheet->tiles()[2]->click();
    ASSERT_TRUE(waitUntil([&] { return screen->controller()->currentChapterIndex() == 2; }));
    // The sheet closed: its overlay goes once its exit has run.
    EXPECT_TRUE(waitUntil([&] {
        // Widgets given to deleteLater may not be destroyed by plain event processing in a test,
        // so their deletion is asked for explicitly on each poll.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return !screen->tocSheet();
    }));
    EXPECT_EQ(screen->topCapsule()->chapterLabel(), QStringLiteral("Chapter 3"));

    // A row without a title is named, with its href under it; rows are inset by depth.
    ReaderTocSheet rows({{0, TocEntry{QString(), QStringLiteral("Text/a.xhtml"), {}}},
                         {2, TocEntry{QStringLiteral("A2a"), QString(), {}}}},
                        host.get());
    EXPECT_EQ(rows.tiles()[0]->title(), QStringLiteral("未命名章节"));
    EXPECT_EQ(rows.tiles()[0]->subtitle(), QStringLiteral("Text/a.xhtml"));
    // The row has depth 2: 16 + 2 * 18 = 52.
    EXPECT_EQ(rows.tiles()[1]->indent(), 52);
    // The second row has no href and so no subtitle, which makes it lower than the first.
    EXPECT_LT(rows.tiles()[1]->sizeHint().height(), rows.tiles()[0]->sizeHint().height());
}

TEST_F(ReaderSheetsScreenTest, TheSettingsSheetShowsEachChangeAtOnce) {
    EpubV3ReaderScreen *screen =
        openReader(saveBook({QStringLiteral("<p>%1</p>").arg(paragraphOfLength(3000))}));
    ASSERT_TRUE(screen);
    EpubV3ReaderController *controller = screen->controller();
    screen->showSettingsSheet();
    ReaderSettingsSheet *sheet = screen->settingsSheet();
    ASSERT_TRUE(sheet);
    settle();
    EXPECT_EQ(sheet->fontControl()->selectedIndex(), 1); // the stored default 17 is medium
    EXPECT_EQ(sheet->modeControl()->selectedIndex(), 0);
    EXPECT_EQ(sheet->lineHeightText(), QStringLiteral("1.75"));
    EXPECT_TRUE(sheet->showsAnimationRow());

    // Scrolled removes the page-turn row at once; paginated brings it back with the stored animation.
    sheet->animationControl()->buttons()[2]->click();
    QWidget *panel = BottomSheet::of(sheet)->panel();
    // Taken before the mode changes, as the panel is a live widget and its height afterwards is
    // compared with this.
    const int tall = panel->height();
    sheet->modeControl()->buttons()[1]->click();
    EXPECT_FALSE(sheet->showsAnimationRow());
    QCoreApplication::processEvents();
    EXPECT_LT(panel->height(), tall); // the sheet shrinks with it
    // The switch back must not start while this one is still laying out, so both the mode and the
    // rebuild are awaited.
    ASSERT_TRUE(waitUntil([&] {
        return controller->readerMode() == QStringLiteral("scrolled") && !controller->isRebuildingPages();
    }));
    sheet->modeControl()->buttons()[0]->click();
    EXPECT_TRUE(sheet->showsAnimationRow());
    // The row was taken away and brought back, so the choice has to come from the controller's
    // setting and not from the old widget.
    EXPECT_EQ(sheet->animationControl()->selectedIndex(), 2);
    ASSERT_TRUE(waitUntil([&] { return !controller->isRebuildingPages(); }));

    // A drag shows each value beside the slider; the pages are laid out once, on release.
    ReaderScrubber *slider = sheet->lineHeightSlider();
    const QRectF track = slider->trackRect();
    // Inverts the slider's scale, which starts at 1.2 and spans 1.2: a line height of 1.8 is the
    // middle of the track, and 2.2 lies at 1.0 / 1.2, about 83 % of its width.
    const auto at = [&](double lineHeight) {
        return QPoint(int(std::lround(track.left() + (lineHeight - 1.2) / 1.2 * track.width())),
                      slider->height() / 2);
    };
    const int layouts = controller->rebuildGeneration();
    QTest::mousePress(slider, Qt::LeftButton, Qt::NoModifier, at(1.8));
    QTest::mouseMove(slider, at(1.9));
    EXPECT_EQ(sheet->lineHeightText(), QStringLiteral("1.90"));
    QTest::mouseMove(slider, at(2.2));
    EXPECT_EQ(sheet->lineHeightText(), QStringLiteral("2.20"));
    // Would let a layout started by the drag show up in the count before the button is released.
    QCoreApplication::processEvents();
    EXPECT_EQ(controller->rebuildGeneration(), layouts);
    QTest::mouseRelease(slider, Qt::LeftButton, Qt::NoModifier, at(2.2));
    ASSERT_TRUE(waitUntil([&] { return !controller->isRebuildingPages(); }));
    EXPECT_EQ(controller->rebuildGeneration(), layouts + 1);
    // The pointer stands on a whole pixel, so an exact 2.2 depends on the slider rounding its
    // value to a step.
    EXPECT_EQ(preferences.getDouble(QStringLiteral("epub_v3_line_height")), 2.2);

    // Large at once; haptics off is stored and silences the reader at once.
    sheet->fontControl()->buttons()[2]->click();
    EXPECT_EQ(sheet->fontControl()->selectedIndex(), 2);
    EXPECT_EQ(controller->fontSize(), 22);
    sheet->hapticsControl()->buttons()[1]->click();
    EXPECT_FALSE(ReaderHaptics::instance().isEnabled());
    EXPECT_EQ(preferences.getBool(QStringLiteral("reader_haptic_enabled")), false);
    EXPECT_EQ(sheet->hapticsControl()->selectedIndex(), 1);
}

// A change of mode made in the sheet rebuilds the page, which takes the keyboard as it appears: Escape
// still closes the sheet first, and the keyboard then goes back to the page.
TEST_F(ReaderSheetsScreenTest, EscapeClosesTheSettingsSheetFirstAndTheKeyboardGoesBackToThePage) {
    EpubV3ReaderScreen *screen =
        openReader(saveBook({QStringLiteral("<p>%1</p>").arg(paragraphOfLength(9000))}));
    ASSERT_TRUE(screen);
    // Keyboard focus needs an active window; without one focusWidget gives null and the keys below
    // would have no receiver.
    QApplication::setActiveWindow(host.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(host.get()));
    EpubV3ReaderController *controller = screen->controller();
    // Asks anew each time, because the focus moves as pages are rebuilt and sheets close.
    const auto focused = [] { return QApplication::focusWidget(); };
    // Paginated comes last, so the test ends in the mode where PageDown turns a page.
    const struct {
        const char *mode;
        int button;
    } modes[] = {{"scrolled", 1}, {"paginated", 0}};
    for (const auto &m : modes) {
        SCOPED_TRACE(m.mode);
        // Toggling blindly would hide the capsule if it were already shown, and its settings
        // button has to be visible for the click.
        if (!controller->showChrome()) {
            controller->toggleChrome();
        }
        QTest::mouseClick(screen->topCapsule()->settingsButton(), Qt::LeftButton);
        // Becomes null if the sheet is destroyed, so the assertion after the key press can tell a
        // sheet still closing from one already gone.
        QPointer<ReaderSettingsSheet> sheet = screen->settingsSheet();
        ASSERT_TRUE(sheet);
        settle();
        QTest::mouseClick(sheet->modeControl()->buttons()[m.button], Qt::LeftButton);
        ASSERT_TRUE(waitUntil([&] {
            return controller->readerMode() == QLatin1String(m.mode) && !controller->isRebuildingPages();
        }));
        // Sent to whatever has the focus, as a real key press would be, even if that is the new
        // page and not the sheet.
        QTest::keyClick(focused(), Qt::Key_Escape);
        ASSERT_TRUE(sheet);
        EXPECT_TRUE(BottomSheet::of(sheet)->isFinishing());
        // The reader is still the top screen, so this Escape did not leave the book as well.
        EXPECT_EQ(Navigator::of(host.get()).top(), screen);
        QWidget *page = m.button == 1 ? static_cast<QWidget *>(screen->scrolledView()) : screen->pagedView();
        EXPECT_TRUE(focused() == page || page->isAncestorOf(focused()))
            << (focused() ? focused()->metaObject()->className() : "nothing");
        // The next round opens a new sheet, so the old one must be gone before settingsSheet is
        // asked again.
        ASSERT_TRUE(waitUntil([&] {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return !screen->settingsSheet();
        }));
    }
    // The next PageDown turns the page; the next Escape leaves the reader.
    const int before = controller->currentPageIndex();
    QTest::keyClick(focused(), Qt::Key_PageDown);
    // Ends the page-turn animation so that the page index is final when it is compared.
    screen->pagedView()->finishMotion();
    EXPECT_EQ(controller->currentPageIndex(), before + 1);
    // Shows that the reader is still open before the last Escape, so the end of the router is due
    // to that key.
    EXPECT_FALSE(routerDone);
    QTest::keyClick(focused(), Qt::Key_Escape);
    EXPECT_TRUE(waitUntil([&] { return routerDone; }));
}

TEST_F(ReaderSheetsScreenTest, TheDebugSheetIsForDevelopersAndItsSwitchesShowAtOnce) {
    QStringList bodies;
    for (int i = 0; i < 8; ++i) {
        bodies << QStringLiteral("<p>%1</p>").arg(paragraphOfLength(300));
    }
    const Book book = saveBook(bodies);
    {
        // Without developer mode there is no debug button, and the sheet does not open.
        EpubV3ReaderScreen *screen = openReader(book);
        ASSERT_TRUE(screen);
        screen->controller()->toggleChrome();
        EXPECT_TRUE(screen->topCapsule()->debugButton()->isHidden());
        // Called directly, past the hidden button, to show that the screen itself refuses to open
        // the sheet.
        screen->showDebugSheet();
        EXPECT_FALSE(screen->debugSheet());
    }
    preferences.setBool(QStringLiteral("is_dev_mode"), true);
    // Opened while the book is still being read (its package is read once the screen is shown).
    EpubV3ReaderScreen *screen = openReader(book, QSize(600, 800), false);
    ASSERT_TRUE(screen);
    // Guards the premise: the placeholders checked next exist only while the book is not yet
    // parsed.
    ASSERT_TRUE(screen->controller()->isLoading());
    screen->showDebugSheet();
    ReaderDebugSheet *sheet = screen->debugSheet();
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->lines().first(), QStringLiteral("标题：--"));
    EXPECT_EQ(sheet->lines().last(), QStringLiteral("示例 CFI：--"));
    EXPECT_FALSE(sheet->lines().contains(QStringLiteral("前两章：")));
    // The same sheet stays open through loading, so the lines read after this must have been
    // refreshed in place.
    ASSERT_TRUE(waitUntil([&] { return !screen->controller()->pages().empty(); }));
    EXPECT_EQ(sheet->lines().first(), QStringLiteral("标题：Test"));
    EXPECT_TRUE(sheet->lines().contains(QStringLiteral("前两章：")));

    epub::LayoutDebugOverlay *overlay = screen->debugOverlay();
    // With both switches off there is no badge text. The names of the active overlays are joined
    // with " + " as they are switched on.
    EXPECT_TRUE(overlay->badgeText().isEmpty());
    settle();
    sheet->layoutSwitch()->click();
    EXPECT_EQ(overlay->badgeText(), QStringLiteral("layout"));
    EXPECT_TRUE(overlay->badge()->isVisible());
    EXPECT_TRUE(sheet->layoutSwitch()->isChecked());
    EXPECT_EQ(preferences.getBool(QStringLiteral("epub_v3_debug_layout")), true);
    sheet->selectionSwitch()->click();
    EXPECT_EQ(overlay->badgeText(), QStringLiteral("layout + selection"));
    // The chrome is shown after developer mode was set, and the debug button is now among its
    // buttons.
    screen->controller()->toggleChrome();
    EXPECT_FALSE(screen->topCapsule()->debugButton()->isHidden());
}

} // namespace
} // namespace pagora::test
