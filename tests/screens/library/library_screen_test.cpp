/*
 * Drives a real LibraryScreen with keyboard, mouse and context menu events, over a fake store and
 * a recording router. The fixture puts the store into the container before a screen is built,
 * because the screen takes its repository from there. Loading is asynchronous, so tests wait for
 * the book view before they touch it; filtering is checked straight after the input. Writing to
 * the store's vectors does not tell the screen anything: such a change shows only after a reload,
 * which follows opening a book or notifyBooksChanged.
 */
#include "providers/refresh_signals.h"
#include "providers/search_command_provider.h"
#include "repositories/data_repository_provider.h"
#include "screens/library/book_shelf_view.h"
#include "screens/library/controller/shelf_controller.h"
#include "screens/library/fake_store.h"
#include "screens/library/library_screen.h"
#include "support/await.h"
#include "theme/system_appearance.h"
#include "widgets/chip.h"
#include "widgets/chip_row.h"
#include "widgets/icon_button.h"
#include "widgets/overlay.h"
#include "widgets/search_field.h"

#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

using namespace pagora;

namespace {

// Each test gets three books: python.epub tagged red, Go tagged red and Work, and Emma without
// tags. Screens are locals of the tests, so they are destroyed before the container and router
// they were built with.
class LibraryScreenTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Fixed values keep the result independent of the machine's own appearance settings. They
        // are static, so TearDown has to clear them for the tests that follow.
        SystemAppearance::setOverrides(false, false);
        store = std::make_shared<test::FakeStore>();
        // The container sees the store as a DataRepository, while the fixture keeps the FakeStore
        // pointer to the same object for seeding and inspection.
        container.override(dataRepositoryProvider, std::shared_ptr<DataRepository>(store));
        red = store->addTag(QStringLiteral("red"));
        work = store->addTag(QStringLiteral("Work"), QStringLiteral("Work"));
        addBook(QStringLiteral("python.epub"), QStringLiteral("Guido"), {red});
        addBook(QStringLiteral("Go"), QStringLiteral("Spy"), {red, work});
        addBook(QStringLiteral("Emma"), QStringLiteral("Jane Austen"), {});
    }
    void TearDown() override { SystemAppearance::setOverrides(std::nullopt, std::nullopt); }

    void addBook(const QString &title, const QString &author, std::vector<Tag> tags) {
        Book book;
        book.title = title;
        book.author = author;
        book.tags = std::move(tags);
        // Each book is one second older than the one added before it: 1700000000000 for
        // python.epub, 1699999999000 for Go and 1699999998000 for Emma. The shelf, which puts the
        // latest read first, therefore shows them in the order they were added.
        book.lastReadAt = DateTime::fromMillisecondsSinceEpoch(1700000000000 - store->books.size() * 1000);
        store->add(book);
    }

    std::unique_ptr<LibraryScreen> showScreen(QSize size = QSize(600, 900)) {
        auto screen = std::make_unique<LibraryScreen>(container, router);
        screen->resize(size);
        screen->show();
        return screen;
    }

    // A screen whose books have been loaded and are shown.
    std::unique_ptr<LibraryScreen> showLoadedScreen() {
        auto screen = showScreen();
        EXPECT_TRUE(test::waitUntil([&] { return screen->currentBody() == screen->bookView(); }));
        return screen;
    }

    QStringList shownTitles(LibraryScreen &screen) {
        QStringList out;
        // Read from the view's model, so the list reflects both the current filter and the sort
        // order.
        for (const Book &book : screen.bookView()->books()->books()) {
            out << book.title;
        }
        return out;
    }

    QPoint centreOf(LibraryScreen &screen, int row) {
        // visualRect gives viewport coordinates, which is why the mouse events below are sent to
        // viewport() and not to the view.
        return screen.bookView()->visualRect(screen.bookView()->books()->index(row)).center();
    }

    ProviderContainer container;
    std::shared_ptr<test::FakeStore> store;
    test::RecordingRouter router;
    Tag red, work;
};

} // namespace

TEST_F(LibraryScreenTest, SkeletonUntilTheFirstLoadThenAGridThatFollowsTheWindowShape) {
    auto screen = showScreen();
    // Checked before any waiting, while the first load has not been shown yet.
    EXPECT_EQ(screen->currentBody(), screen->skeletonPage());
    ASSERT_TRUE(test::waitUntil([&] { return screen->currentBody() == screen->bookView(); }));
    EXPECT_EQ(shownTitles(*screen), QStringList({"python.epub", "Go", "Emma"}));

    struct Case {
        QSize size;
        int columns;
    };
    // The square 700x700 window gets 3 columns like the tall one; only the window that is wider
    // than tall gets 5. With at least 3 columns all three books fit in the first row, so rows 0
    // and 1 are always neighbours below.
    for (const Case c : {Case{{600, 900}, 3}, Case{{1280, 800}, 5}, Case{{700, 700}, 3}}) {
        screen->resize(c.size);
        SCOPED_TRACE(c.columns);
        BookShelfView *view = screen->bookView();
        const QSize cell = view->cellSize();
        EXPECT_EQ(view->columns(), c.columns);
        EXPECT_NEAR(double(cell.width()) / cell.height(), BookShelfView::kCellRatio, 0.01);
        // Items of one row share a line; the next row starts one cell lower.
        const QRect first = view->visualRect(view->books()->index(0));
        const QRect second = view->visualRect(view->books()->index(1));
        EXPECT_EQ(first.top(), second.top());
        EXPECT_EQ(second.left() - first.left(), cell.width() + BookShelfView::kSpacing);
    }

    // The view toggle flips to the list and back.
    QTest::mouseClick(screen->viewToggle(), Qt::LeftButton);
    EXPECT_FALSE(screen->bookView()->isGridMode());
    EXPECT_EQ(screen->viewToggle()->iconName(), QStringLiteral("grid_view"));
}

TEST_F(LibraryScreenTest, TypingFiltersAtOnceAndTheClearButtonShowsOnlyWithText) {
    auto screen = showLoadedScreen();
    SearchField *field = screen->searchField();
    EXPECT_FALSE(field->clearButton()->isVisible());
    QTest::keyClicks(field->lineEdit(), QStringLiteral("PY"));
    EXPECT_EQ(screen->shelf().state().searchQuery, QStringLiteral("PY"));
    // "PY" matches without regard to case and in more than the title: python.epub by its title, Go
    // by its author Spy.
    EXPECT_EQ(shownTitles(*screen), QStringList({"python.epub", "Go"}));
    EXPECT_TRUE(field->clearButton()->isVisible());

    // The field now holds "PYzz", which matches no book, so the message page takes the place of
    // the book view.
    QTest::keyClicks(field->lineEdit(), QStringLiteral("zz"));
    EXPECT_EQ(screen->currentBody(), screen->messagePage());
    QTest::mouseClick(field->clearButton(), Qt::LeftButton);
    EXPECT_EQ(screen->shelf().state().searchQuery, QString());
    EXPECT_EQ(shownTitles(*screen).size(), 3);
    EXPECT_FALSE(field->clearButton()->isVisible());
}

TEST_F(LibraryScreenTest, SearchCommandsReplaceTheFieldTextAndKeepTheRest) {
    auto screen = showLoadedScreen();
    // The red filter leaves python.epub and Go, and has to survive both search commands below.
    screen->shelf().toggleTag(red);
    QTest::keyClicks(screen->searchField()->lineEdit(), QStringLiteral("typed"));

    container.read(librarySearchCommandProvider).issue(QStringLiteral("go"));
    // Meant for the notes search, so the library field must not pick it up; a mix-up would put
    // "emma" there instead of "go".
    container.read(notesSearchCommandProvider).issue(QStringLiteral("emma"));
    ASSERT_TRUE(test::waitUntil([&] { return screen->searchField()->text() == QStringLiteral("go"); }));
    EXPECT_EQ(shownTitles(*screen), QStringList({"Go"}));
    EXPECT_TRUE(screen->shelf().state().selectedTagIds.contains(red.id)); // the chips stay

    container.read(librarySearchCommandProvider).issue(QString());
    ASSERT_TRUE(test::waitUntil([&] { return screen->searchField()->text().isEmpty(); }));
    // Two books and not three: the text is gone, but the red filter still holds Emma back.
    EXPECT_EQ(shownTitles(*screen), QStringList({"python.epub", "Go"}));
}

TEST_F(LibraryScreenTest, ClickOpensAndReloadsRightClickMenuKeyAndHeldPressAskForManagement) {
    auto screen = showLoadedScreen();
    BookShelfView *view = screen->bookView();
    QSignalSpy manage(view, &BookShelfView::manageRequested);

    // The screen still holds the copy from its first load, so finding 0.5 below proves that it
    // loaded again after the reader was opened.
    store->books[1].progress = 0.5; // what the reader will have saved
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, centreOf(*screen, 1));
    ASSERT_TRUE(test::waitUntil([&] { return router.opened == QStringList({"Go"}); }));
    EXPECT_EQ(screen->shelf().bookById(store->books[1].id)->progress, 0.5);

    QContextMenuEvent rightClick(QContextMenuEvent::Mouse, centreOf(*screen, 2),
                                 view->viewport()->mapToGlobal(centreOf(*screen, 2)));
    // sendEvent delivers directly, so manageRequested has been emitted by the time it returns and
    // no wait is needed.
    QApplication::sendEvent(view->viewport(), &rightClick);
    ASSERT_EQ(manage.count(), 1);
    EXPECT_EQ(manage.last().at(0).value<Book>().title, QStringLiteral("Emma"));
    // The management sheet that opened owns the keyboard until it is closed.
    BottomSheet *sheet = screen->window()->findChild<BottomSheet *>();
    ASSERT_TRUE(sheet);
    sheet->finish();

    // Keyboard: arrows move, Enter opens, the Menu key asks for management.
    view->setFocus(Qt::TabFocusReason);
    view->setCurrentIndex(view->books()->index(0));
    // Moves from row 0 to row 1, which is Go.
    QTest::keyClick(view, Qt::Key_Right);
    // Later than every seeded time, so the next reload sorts Go first.
    store->books[1].lastReadAt = DateTime::fromMillisecondsSinceEpoch(1800000000000); // read just now
    QTest::keyClick(view, Qt::Key_Return);
    ASSERT_TRUE(test::waitUntil([&] { return router.opened == QStringList({"Go", "Go"}); }));
    // The reload moves the book to the front; the keyboard stays on it, so Enter opens it again.
    ASSERT_TRUE(test::waitUntil([&] { return shownTitles(*screen) == QStringList({"Go", "python.epub", "Emma"}); }));
    // Had the selection stayed on row 1 instead of following the book, this would open
    // python.epub.
    QTest::keyClick(view, Qt::Key_Return);
    ASSERT_TRUE(test::waitUntil([&] { return router.opened == QStringList({"Go", "Go", "Go"}); }));
    QContextMenuEvent menuKey(QContextMenuEvent::Keyboard, QPoint(0, 0), view->mapToGlobal(QPoint(0, 0)));
    QApplication::sendEvent(view, &menuKey);
    ASSERT_EQ(manage.count(), 2);
    EXPECT_EQ(manage.last().at(0).value<Book>().title, QStringLiteral("Go"));

    // A press held for 500 ms is a long press, and its release opens nothing.
    QTest::mousePress(view->viewport(), Qt::LeftButton, {}, centreOf(*screen, 0));
    // Waiting runs the event loop with the button still down, which lets the long press timer
    // fire.
    ASSERT_TRUE(test::waitUntil([&] { return manage.count() == 3; }));
    QTest::mouseRelease(view->viewport(), Qt::LeftButton, {}, centreOf(*screen, 0));
    QCoreApplication::processEvents(); // a release that opened something has asked for it by now
    EXPECT_EQ(router.opened.size(), 3);
}

TEST_F(LibraryScreenTest, ChipsFilterAndTheRowTogglesBeyondThreeChips) {
    auto screen = showLoadedScreen();
    ChipRow *row = screen->chipRow();
    ASSERT_EQ(row->chips().size(), 3); // No Tag, red (2), Work (1)
    EXPECT_FALSE(row->toggle()->isVisibleTo(row));
    EXPECT_EQ(row->chips()[1]->text(), QStringLiteral("红")); // the colour tag by its colour name
    EXPECT_EQ(row->chips()[1]->badge(), 2);

    QTest::mouseClick(row->chips()[0], Qt::LeftButton);
    EXPECT_EQ(shownTitles(*screen), QStringList({"Emma"}));
    EXPECT_TRUE(row->chips()[0]->isChecked());
    // The second click switches the "No Tag" filter off again; otherwise it would still be active
    // when Work is chosen.
    QTest::mouseClick(row->chips()[0], Qt::LeftButton);
    QTest::mouseClick(row->chips()[2], Qt::LeftButton);
    EXPECT_EQ(shownTitles(*screen), QStringList({"Go"}));

    Tag third = store->addTag(QStringLiteral("third"), QStringLiteral("x"));
    // Emma was the only book without a tag, so the untagged count drops to zero and that chip
    // loses its badge. The new tag brings the row to four chips, one more than fits without the
    // toggle.
    store->books[2].tags = {third};
    notifyBooksChanged(container);
    ASSERT_TRUE(test::waitUntil([&] { return row->chips().size() == 4; })); // "No Tag" keeps its chip
    EXPECT_EQ(row->chips()[0]->badge(), std::nullopt);
    EXPECT_TRUE(row->toggle()->isVisibleTo(row));
    // Taken before the window narrows and the row expands, as the height to compare with.
    const int collapsed = row->height();
    screen->resize(300, 900);
    QTest::mouseClick(row->toggle(), Qt::LeftButton);
    EXPECT_TRUE(screen->shelf().state().isTagRowExpanded);
    EXPECT_GT(row->height(), collapsed); // wraps onto more lines in a narrow window
}
