// The place a reader keeps: whichever way a page is reached, the place stored once the save's delay
// has passed is that page's start (the left page of a spread, the top of the scrolled column), so
// closing and opening the book shows the same page.
#include "providers/refresh_signals.h"
#include "screens/library/book_shelf_view.h"
#include "screens/library/controller/shelf_controller.h"
#include "screens/library/library_screen.h"
#include "screens/notes/notes_screen.h"
#include "screens/notes/notes_test_support.h"
#include "screens/readers/reader_test_support.h"
#include "screens/readers/v3/paged_view.h"
#include "screens/readers/v3/reader_chrome.h"
#include "screens/readers/v3/reader_toc_sheet.h"
#include "widgets/icon_button.h"
#include "widgets/overlay.h"
#include "widgets/reader/reader_search_sheet.h"
#include "widgets/search_field.h"

#include <QLineEdit>
#include <QStackedLayout>
#include <QTest>
#include <QWheelEvent>
#include <map>
#include <gtest/gtest.h>

namespace pagora::test {
namespace {

using namespace epub;

std::string describe(const ReadingPosition &place) {
    return "chapter " + std::to_string(place.chapterIndex) + " offset " + std::to_string(place.charOffset);
}

class SavedPlaceTest : public ReaderScreenTestBase {
protected:
    // The place on screen: the start of the first page of the item shown, or the top of the column.
    static ReadingPosition shownPlace(EpubV3ReaderController &c) {
        if (c.mode() == ReaderMode::scrolled) {
            return {c.currentChapterIndex(), c.currentCharOffset()};
        }
        const LayoutPage &page = c.pages().at(size_t(c.displayItemPages(c.currentDisplayIndex()).first));
        return {page.chapterIndex, page.startOffset};
    }
    // Waits for the layout and the save's delay, then opens the stored record as the shelf would:
    // where it opens.
    ReadingPosition storedPlace(EpubV3ReaderController &shown, qint64 bookId) {
        EXPECT_TRUE(waitUntil([&] { return !shown.hasPendingSave(); }));
        const std::optional<Book> stored = store->getBookById(bookId);
        EXPECT_TRUE(stored && stored->epubCfi);
        EpubV3ReaderController reopened(EpubV3ReaderController::Params{*stored, std::nullopt, std::nullopt, std::nullopt},
                                        *store, preferences);
        reopened.start();
        EXPECT_TRUE(waitUntil([&] { return !reopened.isLoading(); }));
        return reopened.resolveInitialReadingPosition();
    }
    // Shows the chapter from its start, as a contents entry does.
    static void showChapter(EpubV3ReaderController &c, int chapter) {
        await(c.jumpToTocEntry(TocEntry{QString(), c.parsedEpub()->spine.at(size_t(chapter)).href, {}}));
        ASSERT_TRUE(waitUntil([&] { return settled(c) && c.currentChapterIndex() == chapter; }));
    }
    // Laid out at the size shown, with the chapters on either side of the page laid out too.
    static bool settled(EpubV3ReaderController &c) {
        c.firePendingPreload();
        return !c.isRebuildingPages() && c.layoutPageSize() && c.pageViewportSize() &&
               *c.layoutPageSize() == *c.pageViewportSize();
    }
    static void press(PagedView *paged, Qt::Key key) {
        QTest::keyClick(paged, key);
        paged->finishMotion();
    }
};

// Each row is one way of reaching a page; after it, the stored place is the shown page's start.
TEST_F(SavedPlaceTest, EveryWayOfReachingAPageSavesItsPlace) {
    // Six chapters of a few pages each; chapter 0 links to an anchor on one of its later pages and to
    // chapter 4; chapter 3 holds the one "narwhal"; chapter 5 ends in sentences.
    QStringList bodies;
    for (int i = 0; i < 6; ++i) {
        QString body = QStringLiteral("<h1>Chapter %1</h1><p>%2</p>").arg(i + 1).arg(paragraphOfLength(3000));
        if (i == 0) {
            body = QStringLiteral("<p><a href=\"#far\">far</a> <a href=\"c4.xhtml\">on</a></p>") + body +
                   QStringLiteral("<p id=\"far\">Far.</p>");
        }
        if (i == 3) {
            body += QStringLiteral("<p>%1 narwhal.</p>").arg(paragraphOfLength(1500));
        }
        if (i == 5) {
            // Sentences, one unit each when read aloud.
            for (int p = 0; p < 6; ++p) {
                body += QStringLiteral("<p>%1.</p>").arg(paragraphOfLength(500));
            }
        }
        bodies << body;
    }
    const Book book = saveBook(bodies);
    EpubV3ReaderScreen *screen = openReader(book, QSize(668, 800));
    ASSERT_NE(screen, nullptr);
    EpubV3ReaderController &c = *screen->controller();
    ASSERT_TRUE(waitUntil([&] { return c.bookTextsComplete(); }));
    screen->searchNotifier().setDebounceInterval(0);
    PagedView *paged = screen->pagedView();
    const auto chrome = [&](bool shown) {
        if (screen->topCapsule()->isVisible() != shown) {
            c.toggleChrome();
        }
    };
    const auto scrubTo = [&](double fraction) {
        chrome(true);
        ReaderScrubber *scrubber = screen->bottomCapsule()->scrubber();
        const QRectF track = scrubber->trackRect();
        const QPoint at(int(track.left() + fraction * track.width()), scrubber->height() / 2);
        QTest::mousePress(scrubber, Qt::LeftButton, Qt::NoModifier, at);
        QTest::mouseRelease(scrubber, Qt::LeftButton, Qt::NoModifier, at);
        chrome(false);
    };
    const auto searchAndChoose = [&] {
        chrome(true);
        auto opened = screen->openSearchSheet();
        ReaderSearchSheet *sheet = nullptr;
        ASSERT_TRUE(waitUntil([&] { return (sheet = host->findChild<ReaderSearchSheet *>()) != nullptr; }));
        QTest::keyClicks(sheet->field()->lineEdit(), QStringLiteral("narwhal"));
        ASSERT_TRUE(waitUntil([&] { return sheet->model()->rowCount() == 1; }));
        sheet->choose(0);
        ASSERT_TRUE(waitUntil([&] { return opened.isReady(); }));
        chrome(false);
    };
    const auto chooseContents = [&](int row) {
        chrome(true);
        screen->topCapsule()->contentsButton()->click();
        ReaderTocSheet *sheet = screen->tocSheet();
        ASSERT_TRUE(sheet);
        // A tile answers through the sheet it is shown in.
        ASSERT_TRUE(waitUntil([&] { return BottomSheet::of(sheet) != nullptr; }));
        sheet->tiles()[row]->click();
        chrome(false);
    };
    const auto wheelNotch = [&] {
        const QPointF pos(paged->width() / 2.0, paged->height() / 2.0);
        QWheelEvent event(pos, paged->mapToGlobal(pos), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(paged, &event);
        paged->finishMotion();
    };
    const auto current = [&]() -> const LayoutPage & { return c.pages().at(size_t(c.currentPageIndex())); };
    const auto searchHitShown = [&] { return current().chapterIndex == 3 && current().endOffset > 3000; };
    struct Row {
        const char *way;
        std::function<void()> act;
        // The move has landed.
        std::function<bool()> arrived;
    };
    const std::vector<Row> rows{
        {"PageDown", [&] { press(paged, Qt::Key_PageDown); }, [&] { return c.currentPageIndex() == 1; }},
        {"wheel notch", wheelNotch, [&] { return c.currentPageIndex() == 2; }},
        {"arrow key back", [&] { press(paged, Qt::Key_Left); }, [&] { return c.currentPageIndex() == 1; }},
        {"inline link to an anchor", [&] { c.handleInlineLinkTap(QStringLiteral("#far")); },
         [&] { return current().chapterIndex == 0 && current().isChapterEnd; }},
        {"inline link to a chapter", [&] { c.handleInlineLinkTap(QStringLiteral("c4.xhtml")); },
         [&] { return c.currentChapterIndex() == 4; }},
        {"scrubber released at a half", [&] { scrubTo(0.5); },
         [&] { return c.currentChapterIndex() == 2 || c.currentChapterIndex() == 3; }},
        {"contents entry", [&] { chooseContents(1); }, [&] { return c.currentChapterIndex() == 1; }},
        {"search hit", searchAndChoose, searchHitShown},
        {"read-aloud following a unit", [&] { await(c.syncReaderToListenUnit(5, EpubListenSource::tts, 7)); },
         [&] { return c.currentChapterIndex() == 5 && c.currentPageIndex() > 0; }},
        {"space key", [&] { press(paged, Qt::Key_Space); }, [] { return true; }},
        {"font size", [&] { c.setFontTier(ReaderFontTier::large); },
         [&] { return c.layoutFontSize() == c.fontSize(); }},
        {"window widened to spreads", [&] { host->resize(1280, 800); },
         [&] { return c.isPaginatedSpread() && c.layoutPageSize()->width() < 640; }},
        {"scrolled mode", [&] { await(c.switchReaderMode(QStringLiteral("scrolled"))); },
         [&] { return c.mode() == ReaderMode::scrolled; }},
        {"scrubber released while scrolled", [&] { scrubTo(0.1); },
         [&] { return c.currentChapterIndex() == 0; }},
        {"search hit while scrolled", searchAndChoose,
         [&] { return c.currentChapterIndex() == 3 && c.currentCharOffset() > 3000; }},
        {"paged mode again", [&] { await(c.switchReaderMode(QStringLiteral("paginated"))); },
         [&] { return c.mode() == ReaderMode::paginated; }},
    };
    // The place stored after each way, by way.
    std::map<std::string, QString> storedCfis;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.way);
        const ReadingPosition before = shownPlace(c);
        row.act();
        ASSERT_TRUE(waitUntil([&] {
            paged->finishMotion();
            return row.arrived() && settled(c);
        })) << describe(before);
        // A scrolled column reaches its place once it has been laid out and scrolled.
        QCoreApplication::processEvents();
        const ReadingPosition stored = storedPlace(c, book.id);
        EXPECT_EQ(describe(stored), describe(shownPlace(c))) << "moved from " << describe(before);
        storedCfis[row.way] = store->getBookById(book.id)->epubCfi.value_or(QString());
    }

    // A note opened from elsewhere opens the reader at its place (here, the contents entry's): that
    // place is kept too.
    screen->close();
    ASSERT_TRUE(waitUntil([&] { return routerDone; }));
    const QString noteCfi = storedCfis["contents entry"];
    ASSERT_NE(noteCfi.toStdString(), store->getBookById(book.id)->epubCfi.value_or(QString()).toStdString());
    screen = openReader(*store->getBookById(book.id), QSize(668, 800), true, noteCfi);
    ASSERT_NE(screen, nullptr);
    ASSERT_TRUE(waitUntil([&] { return settled(*screen->controller()); }));
    EXPECT_EQ(screen->controller()->currentChapterIndex(), 1);
    EXPECT_EQ(describe(storedPlace(*screen->controller(), book.id)), describe(shownPlace(*screen->controller())));
    EXPECT_EQ(store->getBookById(book.id)->epubCfi.value_or(QString()).toStdString(), noteCfi.toStdString());
}

// A drag of the scrubber leaves the keyboard with the page: each page key then turns one page forward
// and the place stored is the page shown. The scrubber reached by Tab moves the way the book reads.
TEST_F(SavedPlaceTest, PageKeysAfterAScrubberDragTurnForward) {
    QStringList bodies;
    for (int i = 0; i < 10; ++i) {
        bodies << QStringLiteral("<h1>Chapter %1</h1><p>%2</p>").arg(i + 1).arg(paragraphOfLength(3000));
    }
    const Book book = saveBook(bodies);
    EpubV3ReaderScreen *screen = openReader(book, QSize(668, 800));
    ASSERT_NE(screen, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowActive(host.get()));
    EpubV3ReaderController &c = *screen->controller();
    ASSERT_TRUE(waitUntil([&] { return c.bookTextsComplete(); }));
    PagedView *paged = screen->pagedView();
    // Keys as the user types them: to the window, which hands them to the widget holding the focus.
    const auto type = [&](Qt::Key key) {
        QTest::keyClick(host->windowHandle(), key);
        paged->finishMotion();
    };
    const auto forwardOf = [](const ReadingPosition &a, const ReadingPosition &b) {
        return std::pair(a.chapterIndex, a.charOffset) > std::pair(b.chapterIndex, b.charOffset);
    };
    // The stored place once a move has landed, after the one before: the page shown, further on.
    const auto expectMovedForwardAndStored = [&](const ReadingPosition &before) {
        ASSERT_TRUE(waitUntil([&] {
            paged->finishMotion();
            return settled(c) && shownPlace(c) != before;
        })) << describe(before);
        EXPECT_TRUE(forwardOf(shownPlace(c), before))
            << describe(shownPlace(c)) << " after " << describe(before);
        EXPECT_EQ(describe(storedPlace(c, book.id)), describe(shownPlace(c)));
    };

    QTest::mouseClick(paged, Qt::LeftButton, Qt::NoModifier, paged->rect().center());
    ASSERT_TRUE(waitUntil([&] { return screen->bottomCapsule()->isVisible(); }));
    ReaderScrubber *scrubber = screen->bottomCapsule()->scrubber();
    const QRectF track = scrubber->trackRect();
    const auto at = [&](double fraction) {
        return QPoint(int(track.left() + fraction * track.width()), scrubber->height() / 2);
    };
    QTest::mousePress(scrubber, Qt::LeftButton, Qt::NoModifier, at(0.2));
    QTest::mouseMove(scrubber, at(0.35));
    QTest::mouseMove(scrubber, at(0.45));
    QTest::mouseRelease(scrubber, Qt::LeftButton, Qt::NoModifier, at(0.45));
    ASSERT_TRUE(waitUntil([&] { return settled(c) && c.currentChapterIndex() == 4; }));

    const std::pair<const char *, Qt::Key> pageKeys[] = {
        {"PageDown", Qt::Key_PageDown}, {"Space", Qt::Key_Space}, {"Right", Qt::Key_Right}};
    for (const auto &[name, key] : pageKeys) {
        SCOPED_TRACE(name);
        const ReadingPosition before = shownPlace(c);
        type(key);
        expectMovedForwardAndStored(before);
    }

    for (int tabs = 0; tabs < 20 && QApplication::focusWidget() != scrubber; ++tabs) {
        type(Qt::Key_Tab);
    }
    ASSERT_EQ(QApplication::focusWidget(), scrubber);
    const ReadingPosition before = shownPlace(c);
    type(Qt::Key_PageDown);
    expectMovedForwardAndStored(before);
}

// A book read from a note after the shelf listed it opens from the shelf at the place the note's
// reading left, not at the shelf's older copy of the book.
TEST_F(SavedPlaceTest, TheShelfOpensABookWhereANoteLeftIt) {
    QStringList bodies;
    for (int i = 0; i < 10; ++i) {
        bodies << QStringLiteral("<h1>Chapter %1</h1><p>%2</p>").arg(i + 1).arg(paragraphOfLength(3000));
    }
    const Book book = saveBook(bodies);
    // The two tabs, one shown at a time.
    host = std::make_unique<AppScope>();
    host->resize(1280, 800);
    auto *tabs = new QStackedLayout(host.get());
    auto *shelf = new LibraryScreen(container, host.get());
    auto *notes = new NotesScreen(container, host.get());
    tabs->addWidget(shelf);
    tabs->addWidget(notes);
    host->show();
    ASSERT_TRUE(waitUntil([&] { return !shelf->shelf().state().isLoading; }));
    BookShelfView *tiles = shelf->bookView();
    const auto reader = [&] { return qobject_cast<EpubV3ReaderScreen *>(Navigator::of(host.get()).top()); };
    const auto shownReader = [&] {
        EpubV3ReaderScreen *shown = nullptr;
        EXPECT_TRUE(waitUntil([&] {
            return (shown = reader()) && !shown->controller()->pages().empty() &&
                   settled(*shown->controller());
        }));
        return shown;
    };
    const auto closeReader = [&](EpubV3ReaderScreen *shown) {
        EXPECT_TRUE(waitUntil([&] { return !shown->controller()->hasPendingSave(); }));
        shown->close();
        EXPECT_TRUE(waitUntil([&] { return !reader(); }));
    };
    const auto clickTile = [&] {
        QTest::mouseClick(tiles->viewport(), Qt::LeftButton, Qt::NoModifier,
                          tiles->visualRect(tiles->books()->index(0)).center());
        return shownReader();
    };

    // Read from the shelf: chapter 3 (where the note is made), then on to chapter 9.
    EpubV3ReaderScreen *shown = clickTile();
    ASSERT_TRUE(shown);
    showChapter(*shown->controller(), 2);
    ASSERT_TRUE(waitUntil([&] { return !shown->controller()->hasPendingSave(); }));
    const std::optional<QString> noteCfi = store->getBookById(book.id)->epubCfi;
    ASSERT_TRUE(noteCfi);
    showChapter(*shown->controller(), 8);
    closeReader(shown);
    ASSERT_TRUE(waitUntil([&] {
        const QList<Book> &listed = tiles->books()->books();
        return listed.size() == 1 && listed.front().epubCfi && listed.front().epubCfi != noteCfi;
    })) << "the shelf lists the book at chapter 9";

    Note note = test::noteWith({NoteBlock::textBlock(QStringLiteral("here"))}, book.title, book.id);
    note.sourceCfi = noteCfi;
    store->saveNote(note);
    notifyNotesChanged(container);
    tabs->setCurrentWidget(notes);
    ASSERT_TRUE(waitUntil([&] { return notes->notes().state().notes.size() == 1; }));
    notes->openNote(note);
    ASSERT_TRUE(notes->paneDetail());
    QTest::mouseClick(notes->paneDetail()->backToBookButton(), Qt::LeftButton);
    shown = shownReader();
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->controller()->currentChapterIndex(), 2);
    const ReadingPosition noteShown = shownPlace(*shown->controller());
    closeReader(shown);
    EXPECT_EQ(store->getBookById(book.id)->epubCfi, noteCfi);

    tabs->setCurrentWidget(shelf);
    shown = clickTile();
    ASSERT_TRUE(shown);
    EXPECT_EQ(describe(shownPlace(*shown->controller())), describe(noteShown));
    closeReader(shown);
}

// Turned forward onto a chapter of one page and back, the reader keeps the page it shows, not the one
// before: in every sample book with such a chapter, in a landscape window (spreads) and a narrow one.
TEST_F(SavedPlaceTest, BackFromAOnePageChapterKeepsThePageShown) {
    [[maybe_unused]] const QString dir = PAGORA_SHARED_FIXTURE("epub");
    int turns = 0;
    for (const Book &book : saveSampleBooks()) {
        for (const QSize window : {QSize(1280, 800), QSize(668, 800)}) {
            SCOPED_TRACE(QStringLiteral("%1 at %2").arg(book.title).arg(window.width()).toStdString());
            EpubV3ReaderScreen *screen = openReader(book, window, false);
            ASSERT_NE(screen, nullptr);
            EpubV3ReaderController &c = *screen->controller();
            ASSERT_TRUE(waitUntil([&] { return !c.isLoading() && !c.isRebuildingPages() && c.layoutSignature(); }));
            PagedView *paged = screen->pagedView();
            // The first few chapters of one page that follow a chapter with pages.
            std::vector<int> onePage;
            for (int i = 1; !c.pages().empty() && i < c.spineLength() && onePage.size() < 3; ++i) {
                if (await(c.pageStore()->ensureChapter(i))->size() == 1 &&
                    await(c.pageStore()->ensureChapter(i - 1))->size() > 1) {
                    onePage.push_back(i);
                }
            }
            for (const int chapter : onePage) {
                SCOPED_TRACE("chapter " + std::to_string(chapter));
                showChapter(c, chapter);
                press(paged, Qt::Key_PageUp);
                ASSERT_TRUE(waitUntil([&] { return settled(c) && c.currentChapterIndex() == chapter - 1; }));
                press(paged, Qt::Key_PageDown);
                ASSERT_TRUE(waitUntil([&] { return settled(c) && c.currentChapterIndex() == chapter; }));
                press(paged, Qt::Key_PageUp);
                ASSERT_TRUE(waitUntil([&] { return settled(c) && c.currentChapterIndex() == chapter - 1; }));
                const ReadingPosition shown = shownPlace(c);
                EXPECT_EQ(describe(storedPlace(c, book.id)), describe(shown));
                EXPECT_EQ(describe(shownPlace(c)), describe(shown));
                ++turns;
            }
            screen->close();
            ASSERT_TRUE(waitUntil([&] { return routerDone; }));
        }
    }
    EXPECT_GT(turns, 0);
}

} // namespace
} // namespace pagora::test
