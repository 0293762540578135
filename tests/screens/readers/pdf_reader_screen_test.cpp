// The PDF reader on real documents, offscreen: turning, saving on every way out, the frame's two
// shapes, the drawer, and text selection over the view.
#include "core/platform_providers.h"
#include "core/provider.h"
#include "l10n/app_localizations.h"
#include "providers/refresh_signals.h"
#include "repositories/data_repository_provider.h"
#include "screens/readers/controller/pdf_reader_controller.h"
#include "screens/readers/pdf_reader_screen.h"
#include "screens/readers/pdf_selection_layer.h"
#include "screens/readers/pdf_zoom.h"
#include "screens/readers/reader_drawer.h"
#include "screens/readers/reader_frame.h"
#include "screens/readers/reader_test_support.h"
#include "theme/app_scope.h"
#include "utils/logger.h"
#include "widgets/kit_button.h"
#include "widgets/list_entry.h"
#include "widgets/navigator.h"
#include "widgets/reader/reader_cannot_open.h"

#include <QApplication>
#include <QClipboard>
#include <QFileInfo>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPdfDocument>
#include <QPdfPageNavigator>
#include <QPdfView>
#include <QPointingDevice>
#include <QScrollBar>
#include <QTest>
#include <cmath>
#include <gtest/gtest.h>

namespace pagora::test {
namespace {

// Installed documents, not test data, so a test that needs one is skipped where it is absent. The
// page counts expected below, such as 17 for this one, belong to these files.
const QString kMimePdf = QStringLiteral("/usr/share/doc/shared-mime-info/shared-mime-info-spec.pdf");
const QString kTasn1 = QStringLiteral("/usr/share/doc/libtasn1-doc/libtasn1.pdf");

// Counts the lines of the session log that contain the text. SetUp empties the log, so the counts
// start at zero for each test but add up within it, even over several openings.
int logLines(const QString &part) {
    const auto &logs = Logger::sessionLogs();
    return int(
        std::count_if(logs.begin(), logs.end(), [&](const QString &line) { return line.contains(part); }));
}

// Runs the reader inside a real AppScope against the base fixture's store and preferences. A test
// saves a book with pdfBook, opens it with open and then watches three things: the stored record,
// the log lines and the refresh signal. The popped flag ties the test to the reader's life: open
// clears it, and it is set again once the push has been answered.
class PdfReaderTest : public ReaderTestBase {
protected:
    void SetUp() override {
        ReaderTestBase::SetUp();
        Logger::resetForTesting();
        // The overrides are in place before a screen is created, so the reader reads and writes
        // this fixture's store from its first access.
        container.override(dataRepositoryProvider,
                           std::static_pointer_cast<DataRepository>(borrowed(*store)));
        container.override(preferencesProvider, std::static_pointer_cast<Preferences>(borrowed(preferences)));
        host = std::make_unique<AppScope>();
    }
    void TearDown() override {
        // The host goes first, while the store and the container that the reader uses are still
        // alive.
        host.reset();
        // Destroying the host answers the reader's push through the event loop, and that answer is
        // written into this fixture: wait for it here.
        EXPECT_TRUE(waitUntil([&] { return popped; }));
        ReaderTestBase::TearDown();
    }
    // The returned copy is also the reference for expectUnchanged. The page count and progress
    // keep their defaults, so a save that should not have happened shows up against them.
    Book pdfBook(const QString &path, int currentPage = 0) {
        Book book;
        book.title = QFileInfo(path).completeBaseName();
        book.author = QStringLiteral("A");
        book.format = QStringLiteral("pdf");
        book.filePath = path;
        book.currentPage = currentPage;
        book.lastReadAt = DateTime::now();
        store->saveBook(book);
        return book;
    }
    // Pushes the reader over the application view; waits until the document is ready when asked.
    PdfReaderScreen *open(const Book &book, std::optional<double> jump = std::nullopt,
                          QSize size = QSize(600, 900), bool waitReady = true) {
        // Sized and shown before the push, so the reader is laid out in its final shape, portrait
        // or landscape, from the start.
        host->resize(size);
        host->show();
        auto *screen = new PdfReaderScreen(container, book, jump, PdfReaderScreen::Options{3600000, nullptr});
        popped = false;
        // The coroutine takes everything as parameters and captures nothing. The lambda object is
        // gone when open returns, while the coroutine stays suspended until the reader is popped,
        // so captures would dangle.
        auto run = [](QWidget *anchor, QWidget *s, bool *done) -> QCoro::Task<> {
            co_await Navigator::of(anchor).push(s);
            *done = true;
        };
        // The task runs at once up to its first wait and goes on after the returned handle is
        // dropped. The flag it writes is a member of the fixture, which outlives it because
        // TearDown waits for the answer.
        run(host.get(), screen, &popped);
        if (waitReady) {
            // A page count above zero is the sign that the document has loaded. A file that cannot
            // be opened never gets there, so such tests must pass false for waitReady.
            EXPECT_TRUE(waitUntil([&] { return screen->controller()->totalPages() > 0; }));
        }
        return screen;
    }
    // Reads the record anew from the store and compares the four fields a save would touch. The
    // book must still exist, since the result is dereferenced unchecked.
    void expectUnchanged(const Book &book) {
        const Book stored = *store->getBookById(book.id);
        EXPECT_EQ(stored.currentPage, book.currentPage);
        EXPECT_EQ(stored.totalPages, book.totalPages);
        EXPECT_EQ(stored.progress, book.progress);
        EXPECT_EQ(stored.lastReadAt, book.lastReadAt);
    }
    // The signal's state is used as a counter: it starts at 0 and goes up by one for each refresh
    // asked for.
    int refreshes() { return container.read(assistantHomeRefreshSignalProvider).state(); }

    ProviderContainer container;
    std::unique_ptr<AppScope> host;
    // Until a push (or the router) started by the test is answered.
    bool popped = true;
};

// A macro and not a function, because GTEST_SKIP returns from the function it stands in. Inside a
// helper it would leave only the helper and the test would run on.
#define REQUIRE_FILE(path)                                                                                   \
    if (!QFileInfo::exists(path)) {                                                                          \
        GTEST_SKIP() << "missing " << QString(path).toStdString();                                           \
    }

// Follows one reading session through its two kinds of save: the delayed one after turning, and
// the one on leaving, which alone asks the home screen to refresh.
TEST_F(PdfReaderTest, TenQuickTurnsSaveOnceAfterTheDelayAndLeavingSavesAgainWithOneRefresh) {
    REQUIRE_FILE(kMimePdf);
    const Book book = pdfBook(kMimePdf);
    PdfReaderScreen *screen = open(book);
    PdfReaderController *pdf = screen->controller();
    EXPECT_EQ(pdf->totalPages(), 17);
    EXPECT_EQ(screen->frame()->indicator(), QStringLiteral("1 / 17"));
    // Each turn is awaited before the next key, so ten presses give exactly ten pages and end on
    // page 11.
    for (int page = 2; page <= 11; ++page) {
        QTest::keyClick(screen->view(), Qt::Key_Right);
        ASSERT_TRUE(waitUntil([&] { return pdf->currentPage() == page; })) << page;
    }
    EXPECT_EQ(screen->frame()->indicator(), QStringLiteral("11 / 17"));
    EXPECT_EQ(logLines(QStringLiteral("Saved PDF progress")), 0);
    // Ten turns have left a single save waiting and nothing written yet.
    EXPECT_TRUE(pdf->isSavePending());
    // The debounce's delay passing (driven here) writes once.
    pdf->flushPendingSave();
    // The log rounds the progress to three decimals: 11 / 17 = 0.647. The record checked at the
    // end holds the full value.
    EXPECT_EQ(logLines(QStringLiteral("Saved PDF progress: 0.647 (Trigger: Debounce)")), 1);
    EXPECT_EQ(refreshes(), 0);
    QTest::keyClick(screen->view(), Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return popped; }));
    EXPECT_EQ(logLines(QStringLiteral("Saved PDF progress: 0.647 (Trigger: Manual/Pop)")), 1);
    // Leaving writes again although the page has not changed since the delayed save, which makes
    // two in all.
    EXPECT_EQ(logLines(QStringLiteral("Saved PDF progress")), 2);
    EXPECT_EQ(refreshes(), 1);
    const Book stored = *store->getBookById(book.id);
    EXPECT_EQ(stored.currentPage, 11);
    EXPECT_EQ(stored.totalPages, 17);
    EXPECT_DOUBLE_EQ(stored.progress, 11.0 / 17.0);
}

// The window title is checked along the way: the book's name is put before the title that was
// there, and leaving brings the old title back.
TEST_F(PdfReaderTest, PagingKeysTurnAndHomeAndEndGoToTheEnds) {
    REQUIRE_FILE(kMimePdf);
    const Book book = pdfBook(kMimePdf);
    host->setWindowTitle(QStringLiteral("书帆"));
    PdfReaderScreen *screen = open(book);
    PdfReaderController *pdf = screen->controller();
    // The window names the book while it is read.
    EXPECT_EQ(host->windowTitle(), book.title + QStringLiteral(" — 书帆"));
    // The rows build on each other, each starting on the page the one before reached: 1, 2, 3, 2,
    // 1, 17, 1. A row moved or removed changes what the next ones expect.
    const struct {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        int page;
    } keys[] = {{Qt::Key_PageDown, {}, 2}, {Qt::Key_Space, {}, 3}, {Qt::Key_Space, Qt::ShiftModifier, 2},
                {Qt::Key_PageUp, {}, 1},   {Qt::Key_End, {}, 17},  {Qt::Key_Home, {}, 1}};
    for (const auto &k : keys) {
        QTest::keyClick(screen->view(), k.key, k.modifiers);
        ASSERT_TRUE(waitUntil([&] { return pdf->currentPage() == k.page; }))
            << k.key << " " << int(k.modifiers) << " left page " << pdf->currentPage();
    }
    QTest::keyClick(screen->view(), Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return popped; }));
    EXPECT_EQ(host->windowTitle(), QStringLiteral("书帆"));
}

// Opens the same book three times: closed before it is ready, opened with a jump, and opened at
// its stored page. The log counts run over all three, so each expected message has to be specific
// to its opening.
TEST_F(PdfReaderTest, AStoredPageAndAJumpOpenTheirPagesAndLeavingBeforeReadyWritesNothing) {
    REQUIRE_FILE(kTasn1);
    const Book book = pdfBook(kTasn1, 5);
    {
        // Opened without waiting and closed at once, so the page count is not known yet. Saving
        // then could overwrite page 5 with a page the reader had not reached.
        PdfReaderScreen *screen = open(book, 0.5, QSize(600, 900), false);
        screen->close();
        ASSERT_TRUE(waitUntil([&] { return popped; }));
        EXPECT_EQ(logLines(QStringLiteral("Saved PDF progress")), 0);
        EXPECT_EQ(refreshes(), 0);
        expectUnchanged(book);
    }
    // The jump wins over the stored page 5. The navigator counts from 0 and the controller from 1,
    // so index 17 and page 18 are the same page.
    PdfReaderScreen *jumped = open(book, 0.5);
    // 36 pages × 0.5 → page 18, and the view shows it.
    EXPECT_TRUE(waitUntil([&] { return jumped->view()->pageNavigator()->currentPage() == 17; }));
    EXPECT_EQ(jumped->controller()->currentPage(), 18);
    EXPECT_EQ(logLines(QStringLiteral("[Reader][PDF] Jump to progress: 0.5 -> Page: 18")), 1);
    jumped->close();
    ASSERT_TRUE(waitUntil([&] { return popped; }));

    // The view shows the stored page alone first, then every page once their sizes are known, still on
    // that page: the reader follows no move of the view's own in between.
    PdfReaderScreen *stored = open(book, std::nullopt, QSize(600, 900), false);
    // The book passed in still says page 5, and that is the page the reader opens, whatever the
    // jump before it did to the stored record. The mode is checked before the event loop runs
    // again, while the view still shows one page.
    EXPECT_EQ(stored->view()->pageMode(), QPdfView::PageMode::SinglePage);
    QList<int> followed;
    QObject::connect(stored->controller(), &PdfReaderController::changed, stored,
                     [&] { followed.append(stored->controller()->currentPage()); });
    // The switch to all pages is the event to wait for: the positions checked below have their
    // meaning only once the pages lie one under another.
    ASSERT_TRUE(waitUntil([&] { return stored->view()->pageMode() == QPdfView::PageMode::MultiPage; }));
    EXPECT_EQ(stored->view()->pageNavigator()->currentPage(), 4);
    EXPECT_EQ(stored->controller()->currentPage(), 5);
    EXPECT_FALSE(followed.isEmpty());
    // Each page reported while opening must be 5. The check before it matters because an empty
    // list would pass this one too.
    EXPECT_EQ(followed.count(5), followed.size()) << followed.size();
    EXPECT_EQ(logLines(QStringLiteral("[Reader][PDF] Jump to page: 5")), 1);
    // Page 5 is the one at the top of the view.
    const QRectF page = stored->selection()->viewportRectOf(4, QRectF(QPointF(0, 0), stored->document()->pagePointSize(4)));
    // Together the two limits say that page 5 covers the height of 12 px in the view: it starts at
    // or above that height and ends below it.
    EXPECT_LE(page.top(), 12);
    EXPECT_GT(page.bottom(), 12);
}

// A damaged or missing file: the reader says so in the interface language over the page area, with a
// button back (the portrait frame has no back button), follows a change of language, writes nothing and
// leaves by that button.
TEST_F(PdfReaderTest, ADamagedOrMissingFileSaysSoWithAWayBackAndWritesNothing) {
    // Static, so that both still exist when TearDown destroys the host they were given to, after
    // the locals of the test body are gone.
    static const AppLocalizationsZh zh;
    static const AppLocalizationsEn en;
    const struct {
        const char *name;
        QString path;
        QSize size;
        bool english; // the language at the opening; then it changes to the other
    } cases[] = {
        {"damaged, portrait", writeFile(QStringLiteral("broken.pdf"), QByteArray("%PDF-1.4\nnot really")),
         QSize(600, 900), false},
        {"missing, landscape", root() + QStringLiteral("/gone.pdf"), QSize(1000, 700), true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A new window for each case, so the language and the screens of the case before do not
        // carry over. The previous reader has been popped by then.
        host = std::make_unique<AppScope>();
        // Set before the reader opens, so that the notice first appears in this language. The cast
        // gives both branches of the choice a common type.
        host->setLocalizations(c.english ? static_cast<const AppLocalizations &>(en) : zh);
        const Book book = pdfBook(c.path);
        // Not waiting for the document is essential here, since its page count never rises above
        // zero. The notice becoming visible is the event waited for instead.
        PdfReaderScreen *screen = open(book, std::nullopt, c.size, false);
        ASSERT_TRUE(waitUntil([&] { return screen->cannotOpenView() && screen->cannotOpenView()->isVisible(); }));
        ReaderCannotOpenView *notice = screen->cannotOpenView();
        test::expectCannotOpenNotice(*host, zh, en, c.english, *notice, *screen->frame()->pageArea());
        // The line is looked up by the book's id, so the two cases do not count each other's
        // errors.
        EXPECT_EQ(logLines(QStringLiteral("[Reader][Error] Cannot open book: bookId=%1").arg(book.id)), 1);
        // A paging key while the notice is up must do no harm: there is no page to turn to, and
        // the checks below show that it saved nothing.
        QTest::keyClick(screen->view(), Qt::Key_Right);
        QTest::mouseClick(notice->backButton(), Qt::LeftButton);
        ASSERT_TRUE(waitUntil([&] { return popped; }));
        EXPECT_EQ(logLines(QStringLiteral("Saved PDF progress")), 0);
        expectUnchanged(book);
    }
}

// The result is checked straight after close, without running the event loop. The save therefore
// has to finish inside the close itself, because the program may end right afterwards.
TEST_F(PdfReaderTest, ClosingTheWindowSavesThePage) {
    REQUIRE_FILE(kMimePdf);
    const Book book = pdfBook(kMimePdf);
    PdfReaderScreen *screen = open(book);
    QTest::keyClick(screen->view(), Qt::Key_Right);
    ASSERT_TRUE(waitUntil([&] { return screen->controller()->currentPage() == 2; }));
    host->close();
    EXPECT_EQ(logLines(QStringLiteral("(Trigger: Manual/Pop)")), 1);
    EXPECT_EQ(store->getBookById(book.id)->currentPage, 2);
}

// Walks one open reader through the landscape shape, its tap zones and the drawer, and then
// narrows the window to portrait. The steps share the current page, so their order matters.
TEST_F(PdfReaderTest, LandscapeHasTheRailAndTapZonesAroundAPageAreaOfAtMost800AndTheDrawerJumps) {
    REQUIRE_FILE(kMimePdf);
    PdfReaderScreen *screen = open(pdfBook(kMimePdf), std::nullopt, QSize(1280, 800));
    ReaderFrame *frame = screen->frame();
    ASSERT_TRUE(frame->isLandscape());
    EXPECT_EQ(frame->pageArea()->width(), 800);
    // The page area stops at 800, and what is left is shared equally: 1280 − 60 − 800 = 420, which
    // gives 210 for each zone.
    EXPECT_EQ(frame->leftZone()->width(), (1280 - 60 - 800) / 2);
    EXPECT_TRUE(frame->rightZone()->isVisible());
    QTest::mouseClick(frame->rightZone(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return screen->controller()->currentPage() == 2; }));
    QTest::mouseClick(frame->leftZone(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return screen->controller()->currentPage() == 1; }));
    // At the first page a previous tap does nothing.
    QTest::mouseClick(frame->leftZone(), Qt::LeftButton);
    QCoreApplication::processEvents(); // what the press queued has run
    EXPECT_EQ(screen->controller()->currentPage(), 1);
    // A drag over a zone is not a tap.
    QTest::mousePress(frame->rightZone(), Qt::LeftButton, {}, QPoint(20, 300));
    // The pointer travels 40 px between press and release, which must turn the tap into a drag. As
    // nothing is expected to change, there is no condition to wait for, only queued events to run.
    QTest::mouseMove(frame->rightZone(), QPoint(60, 300));
    QTest::mouseRelease(frame->rightZone(), Qt::LeftButton, {}, QPoint(60, 300));
    QCoreApplication::processEvents(); // what the press queued has run
    EXPECT_EQ(screen->controller()->currentPage(), 1);

    bool drawerDone = false;
    // Takes the screen and the flag as parameters for the same reason as the coroutine in open: it
    // is suspended until the drawer closes.
    auto drawer = [](PdfReaderScreen *s, bool *done) -> QCoro::Task<> {
        co_await s->openDrawer();
        *done = true;
    };
    drawer(screen, &drawerDone);
    // Can be looked up at once, because the call above has already run up to the point where the
    // drawer is open and waiting for an answer.
    auto *panel = host->findChild<ReaderDrawer *>();
    ASSERT_NE(panel, nullptr);
    // The drawer lists one entry for each page, counted from 0, so entry 16 is page 17 and entry
    // 0, the current page, is the selected one.
    ASSERT_EQ(panel->entries().size(), 17);
    EXPECT_EQ(panel->entries()[16]->title(), QStringLiteral("第 17 页"));
    EXPECT_TRUE(panel->entries()[0]->isSelected());
    panel->entries()[16]->click();
    // The drawer is answered first and the reader jumps afterwards, so the two are awaited one
    // after the other.
    ASSERT_TRUE(waitUntil([&] { return drawerDone; }));
    ASSERT_TRUE(waitUntil([&] { return screen->controller()->currentPage() == 17; }));
    EXPECT_EQ(logLines(QStringLiteral("Jump from table of contents to page: 17")), 1);

    // Portrait: the app bar with the indicator; the zones are gone.
    host->resize(600, 900);
    // Nothing is awaited after the resize: the frame has to change its shape within the call, so
    // that it is never seen half changed.
    EXPECT_FALSE(frame->isLandscape());
    EXPECT_FALSE(frame->rightZone()->isVisible());
    EXPECT_EQ(frame->pageArea()->geometry(),
              QRect(0, ReaderFrame::kBarHeight, 600, 900 - ReaderFrame::kBarHeight));
}

// The first line of a page holding at least `minLength` characters: its start index and text.
std::pair<int, QString> lineOf(const QString &pageText, int minLength) {
    // Counts in the page's own text, because the result is used as an index into the document. The
    // copy below is only for splitting.
    int start = 0;
    QString text = pageText;
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    for (const QString &line : text.split(QLatin1Char('\n'))) {
        // The length is judged without outer spaces, but the line is returned with them, so the
        // start still points to its first character.
        if (line.trimmed().size() >= minLength && !line.contains(QLatin1Char('\r'))) {
            return {start, line};
        }
        // Adds the line and its break, which is two characters where the page uses "\r\n". With
        // "ab\r\nxyz" the second line starts at 2 + 2 = 4. The page is taken to use one kind of
        // break throughout.
        start += int(line.size()) + (pageText.contains(QStringLiteral("\r\n")) ? 2 : 1);
    }
    return {-1, QString()};
}

// The text is found through the document and clicked through the layer's mapping, so a wrong
// mapping would select other text. For that reason the mapping is first checked against the
// painted pixels.
TEST_F(PdfReaderTest, ADragCopiesALineADoubleClickSelectsAWordAndCopyWithoutSelectionDoesNothing) {
    REQUIRE_FILE(kMimePdf);
    PdfReaderScreen *screen = open(pdfBook(kMimePdf), std::nullopt, QSize(800, 1000));
    QPdfDocument *document = screen->document();
    PdfSelectionLayer *selection = screen->selection();
    QWidget *viewport = screen->view()->viewport();

    // Where the layer believes page 1 lies is where the view paints it (white on the grey ground).
    const QRectF page = selection->viewportRectOf(0, QRectF(QPointF(0, 0), document->pagePointSize(0)));
    const QImage shot = viewport->grab().toImage();
    const qreal dpr = shot.devicePixelRatio();
    // Two pixels inside the page's left edge must be white and two pixels outside must be ground.
    // The grabbed image is in device pixels, hence the factor.
    EXPECT_EQ(shot.pixelColor((QPointF(page.left() + 2, page.top() + 2) * dpr).toPoint()), QColor(Qt::white));
    EXPECT_EQ(shot.pixelColor((QPointF(page.left() - 2, page.top() + 2) * dpr).toPoint()),
              QColor(0xEE, 0xEE, 0xEE));

    // A known text on the clipboard shows whether copy leaves it alone. An empty clipboard could
    // not tell that apart from copying an empty selection.
    QApplication::clipboard()->setText(QStringLiteral("sentinel"));
    selection->copy();
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("sentinel"));

    const QString pageText = document->getAllText(0).text();
    const auto [start, line] = lineOf(pageText, 12);
    ASSERT_GE(start, 0);
    // The document gives the line's bounds in page points, and the layer turns them into viewport
    // pixels for the mouse.
    const QRectF bounds = document->getSelectionAtIndex(0, start, int(line.size())).boundingRectangle();
    const QRectF onScreen = selection->viewportRectOf(0, bounds);
    // One pixel inside each end at mid-height, so that the first and last characters are hit and
    // not the gaps beside them.
    const QPoint from(int(onScreen.left()) + 1, int(onScreen.center().y()));
    const QPoint to(int(onScreen.right()) - 1, int(onScreen.center().y()));
    QTest::mousePress(viewport, Qt::LeftButton, {}, from);
    for (const QPoint &at : {(from + to) / 2, to}) {
        // Built by hand so that the event reports the left button as held, which is what makes it
        // a drag. The stop halfway gives the layer a partial selection that it then has to extend.
        QMouseEvent move(QEvent::MouseMove, at, viewport->mapToGlobal(at), Qt::NoButton, Qt::LeftButton,
                         Qt::NoModifier);
        QApplication::sendEvent(viewport, &move);
    }
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, to);
    ASSERT_TRUE(selection->hasSelection());
    // Trimmed on both sides, because spaces at the ends of a line may or may not be part of what
    // the drag covers.
    EXPECT_EQ(selection->selectedText().trimmed(), line.trimmed());
    QTest::keyClick(screen->view(), Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text().trimmed(), line.trimmed());

    // A double click on the line's first word selects that word alone.
    const QString word = line.trimmed().section(QLatin1Char(' '), 0, 0);
    // Finding the word in the untrimmed line adds back the leading spaces: with two of them, the
    // word starts at start + 2.
    const int wordStart = start + int(line.indexOf(word));
    const QRectF wordBounds = selection->viewportRectOf(
        0, document->getSelectionAtIndex(0, wordStart, int(word.size())).boundingRectangle());
    QTest::mouseDClick(viewport, Qt::LeftButton, {}, wordBounds.center().toPoint());
    ASSERT_TRUE(selection->hasSelection());
    EXPECT_EQ(selection->selectedText().trimmed(), word);
}

// Zooming has to keep the spot under its anchor in place. Each step notes which page point lies
// there, zooms and then looks the point up again, so the check does not depend on scroll values.
TEST_F(PdfReaderTest, CtrlWheelPinchAndZoomKeysZoomAroundTheirSpotAndThePageStaysRight) {
    REQUIRE_FILE(kMimePdf);
    PdfReaderScreen *screen = open(pdfBook(kMimePdf), std::nullopt, QSize(800, 1000));
    PdfReaderController *pdf = screen->controller();
    QPdfView *view = screen->view();
    QWidget *viewport = view->viewport();
    ASSERT_TRUE(waitUntil([&] { return view->pageMode() == QPdfView::PageMode::MultiPage; }));
    for (int page = 2; page <= 4; ++page) {
        QTest::keyClick(view, Qt::Key_Right);
        ASSERT_TRUE(waitUntil([&] { return pdf->currentPage() == page; }));
    }
    // Somewhere inside page 4 rather than at its top.
    view->verticalScrollBar()->setValue(view->verticalScrollBar()->value() + 150);
    ASSERT_EQ(pdf->currentPage(), 4);
    // The zoom at which the page fits the width. Ctrl+0 must come back to it, and it is the
    // measure for when the page is narrower than the view.
    const qreal fitted = screen->zoom()->zoom();

    // The keys have no pointer, so they zoom around the middle of the view at 40 % of its height.
    // Wheel and pinch zoom around the pointer.
    const QPoint readingLine(viewport->width() / 2, int(viewport->height() * 0.4));
    const QPoint pointer(250, 300);
    const auto wheel = [&](int notches) {
        // One wheel notch is 120 units, and a positive count zooms in.
        QWheelEvent event(pointer, viewport->mapToGlobal(pointer), QPoint(), QPoint(0, 120 * notches),
                          Qt::NoButton, Qt::ControlModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(viewport, &event);
    };
    const auto pinch = [&](qreal value) {
        // The gesture's value is the change relative to the current zoom, so 0.5 multiplies it by
        // 1.5.
        QNativeGestureEvent event(Qt::ZoomNativeGesture, QPointingDevice::primaryPointingDevice(), 2, pointer,
                                  pointer, viewport->mapToGlobal(pointer), value, QPointF());
        QApplication::sendEvent(viewport, &event);
    };
    const auto key = [&](Qt::Key k) { QTest::keyClick(view, k, Qt::ControlModifier); };
    // The steps run on from each other. With k for the key step and w for the wheel step, the zoom
    // relative to the fitted one goes k, k·w², w², w²/k and then 1/(k·w), where the page is
    // narrower than the view. The pinch multiplies that by 1.5, and the last step fits the page
    // again.
    const struct {
        const char *what;
        std::function<void()> act;
        QPoint anchor;
        qreal factor; // of the zoom before; 0: fitted to the width again
        // A page narrower than the view is centred: the spot keeps its place across only while the
        // page is wider than the view before and after.
        bool keepsAcross;
    } steps[] = {
        {"Ctrl+=", [&] { key(Qt::Key_Equal); }, readingLine, PdfZoom::kKeyStep, true},
        {"Ctrl+wheel", [&] { wheel(2); }, pointer, PdfZoom::kWheelStep * PdfZoom::kWheelStep, true},
        {"Ctrl+-", [&] { key(Qt::Key_Minus); }, readingLine, 1 / PdfZoom::kKeyStep, true},
        {"Ctrl+- again", [&] { key(Qt::Key_Minus); }, readingLine, 1 / PdfZoom::kKeyStep, false},
        {"Ctrl+wheel back", [&] { wheel(-3); }, pointer, std::pow(PdfZoom::kWheelStep, -3), false},
        {"pinch", [&] { pinch(0.5); }, pointer, 1.5, false},
        {"Ctrl+0", [&] { key(Qt::Key_0); }, readingLine, 0, false},
    };
    for (const auto &step : steps) {
        SCOPED_TRACE(step.what);
        const qreal zoomBefore = screen->zoom()->zoom();
        // Must be taken before the step acts. It is empty where no page lies under the point, so
        // the anchor has to be on a page.
        const auto spotBefore = screen->selection()->pagePointAt(step.anchor);
        ASSERT_TRUE(spotBefore);
        step.act();
        QCoreApplication::processEvents();
        EXPECT_NEAR(screen->zoom()->zoom(), step.factor ? zoomBefore * step.factor : fitted, 1e-3);
        // A chosen zoom switches the view to its custom mode. Going back to fitting restores the
        // mode and not just the number, so the page goes on following the width.
        EXPECT_EQ(view->zoomMode(),
                  step.factor ? QPdfView::ZoomMode::Custom : QPdfView::ZoomMode::FitToWidth);
        // The page's spot under the anchor is still under it; the page shown and its indicator follow
        // the view.
        const auto spotAfter = screen->selection()->pagePointAt(step.anchor);
        ASSERT_TRUE(spotAfter);
        EXPECT_EQ(spotAfter->first, spotBefore->first);
        if (step.keepsAcross) {
            EXPECT_NEAR(spotAfter->second.x(), spotBefore->second.x(), 2.0);
        }
        // Height is checked in each step, unlike the place across. The tolerance is there because
        // scroll positions are whole pixels and the spot can land slightly off.
        EXPECT_NEAR(spotAfter->second.y(), spotBefore->second.y(), 2.0);
        EXPECT_EQ(pdf->currentPage(), view->pageNavigator()->currentPage() + 1);
        EXPECT_EQ(screen->frame()->indicator(), QStringLiteral("%1 / 17").arg(pdf->currentPage()));
        // Ten percent below the fitted zoom leaves a clear strip of ground beside the page. Closer
        // to it, the point two pixels outside might not be on the ground at all.
        if (step.factor && screen->zoom()->zoom() < fitted * 0.9) {
            // Narrower than the view: the page lies where the layer believes it is (white on grey).
            const QRectF page =
                screen->selection()->viewportRectOf(spotAfter->first, QRectF(QPointF(0, 0), QSizeF(1, 1)));
            const QImage shot = viewport->grab().toImage();
            const qreal dpr = shot.devicePixelRatio();
            // Sampled at the anchor's height because the check above has shown that the page lies
            // there. Only the left edge of the rectangle is used, so mapping one unit at the
            // page's corner is enough.
            const int y = step.anchor.y();
            EXPECT_EQ(shot.pixelColor((QPointF(page.left() - 2, y) * dpr).toPoint()), QColor(0xEE, 0xEE, 0xEE));
            EXPECT_EQ(shot.pixelColor((QPointF(page.left() + 2, y) * dpr).toPoint()), QColor(Qt::white));
        }
    }
    // Seven zooms in and out have not moved the reader off its page.
    EXPECT_EQ(pdf->currentPage(), 4);

    // Zoomed in, turning still goes page by page and the indicator follows.
    key(Qt::Key_Equal);
    // Zoomed in, the page is larger than the view, yet the key must go to the next page and not
    // just scroll within this one.
    QTest::keyClick(view, Qt::Key_Right);
    ASSERT_TRUE(waitUntil([&] { return pdf->currentPage() == 5; }));
    EXPECT_EQ(view->pageNavigator()->currentPage(), 4);
    EXPECT_EQ(screen->frame()->indicator(), QStringLiteral("5 / 17"));
}

} // namespace
} // namespace pagora::test
