#include "assistant/memory/assistant_event_logger.h"
#include "assistant/memory/mippo_memory_facade.h"
#include "assistant/reader_assistant.h"
#include "assistant/sources/assistant_local_responder.h"
#include "epub_v3/layout/page_typography.h"
#include "epub_v3/parser/chapter_text.h"
#include "epub_v3/parser/chapter_xhtml_parser.h"
#include "l10n/app_localizations.h"
#include "providers/assistant_providers.h"
#include "screens/library/controller/shelf_state.h"
#include "screens/readers/reader_test_support.h"
#include "screens/readers/v3/paged_view.h"
#include "screens/readers/v3/reader_chrome.h"
#include "screens/readers/v3/reader_text_actions.h"
#include "screens/readers/v3/scrolled_chapter_view.h"
#include "support/await.h"
#include "support/images_drawn.h"
#include "support/painted_text.h"
#include "support/png.h"
#include "utils/logger.h"
#include "widgets/icon_button.h"
#include "widgets/kit_button.h"
#include "widgets/overlay.h"
#include "widgets/reader/full_screen_image_viewer.h"
#include "widgets/reader/physical_turn_page_host.h"
#include "widgets/reader/reader_immersive_hint.h"
#include "widgets/reader/v3_image_block.h"

#include <QApplication>
#include <QBuffer>
#include <QScopeGuard>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QVariantAnimation>
#include <QWheelEvent>
#include <algorithm>
#include <array>
#include <atomic>
#include <gtest/gtest.h>
#include <memory>
#include <set>

namespace pagora::test {
namespace {

class ReaderScreenTest : public ReaderScreenTestBase {
protected:
    // A chapter with a 40 × 30 blue PNG "pic.png" on its first page and a broken SVG further on.
    Book imageBook() {
        QImage picture(40, 30, QImage::Format_RGB32);
        picture.fill(Qt::blue);
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        picture.save(&buffer, "PNG");
        return saveBook({QStringLiteral("<p>Before.</p><img src=\"pic.png\" alt=\"A picture\"/>"
                                        "<p>Between.</p><img src=\"bad.svg\" alt=\"\"/><p>After.</p>")},
                        {{QStringLiteral("pic.png"), png}, {QStringLiteral("bad.svg"), QByteArray("<svg><g")}});
    }
    // Paints every display item until the pictures they show are read and decoded.
    static void paintWithImages(EpubV3ReaderScreen *screen) {
        auto *images = screen->findChild<V3ImageBlock *>();
        ASSERT_NE(images, nullptr);
        ASSERT_TRUE(paintUntilImagesDrawn(*images, [&] {
            for (int i = 0; i < screen->controller()->displayItemCount(); ++i) {
                screen->pagedView()->cachedItem(i);
            }
        }));
    }
    QStringList longChapters(int count, int length = 3000) {
        QStringList bodies;
        for (int i = 0; i < count; ++i) {
            bodies << QStringLiteral("<h1>Chapter %1</h1><p>%2</p>").arg(i + 1).arg(paragraphOfLength(length));
        }
        return bodies;
    }
    static void send(QWidget *target, QEvent::Type type, QPointF pos, Qt::MouseButton button,
                     Qt::MouseButtons buttons) {
        QMouseEvent event(type, pos, target->mapToGlobal(pos), button, buttons, Qt::NoModifier);
        QApplication::sendEvent(target, &event);
    }
    static void wheel(QWidget *target, QPoint pixels, QPoint angle, Qt::ScrollPhase phase) {
        const QPointF pos(target->width() / 2.0, target->height() / 2.0);
        QWheelEvent event(pos, target->mapToGlobal(pos), pixels, angle, Qt::NoButton, Qt::NoModifier, phase, false);
        QApplication::sendEvent(target, &event);
    }
};

TEST_F(ReaderScreenTest, TheRouterOpensAnEpubOverTheShellAndWaitsUntilItCloses) {
    Book book = saveBook(longChapters(2));
    book.format = QStringLiteral("EPUB");
    store->saveBook(book);
    EpubV3ReaderScreen *screen = openReader(book);
    ASSERT_NE(screen, nullptr);
    EXPECT_FALSE(routerDone);
    ASSERT_TRUE(waitUntil([&] { return !AssistantEventStore(preferences).loadRecentEvents(1).empty(); }));
    const std::vector<AssistantEvent> events = AssistantEventStore(preferences).loadRecentEvents(1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].eventType, QStringLiteral("book.opened"));
    EXPECT_EQ(events[0].metadata.dump(),
              R"({"title":"Test","format":"EPUB","jump_to_progress":null,"has_jump_to_cfi":false})");
    PagedView *paged = screen->pagedView();
    ASSERT_EQ(host->focusWidget(), paged) << "the keyboard is on the page as soon as it shows";
    QTest::keyClick(paged, Qt::Key_Right);
    paged->finishMotion();
    EXPECT_EQ(screen->controller()->currentPageIndex(), 1);
    // Esc closes the reader at once; the move is saved although its delay had not passed.
    QTest::keyClick(paged, Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return routerDone; }));
    EXPECT_EQ(Navigator::of(host.get()).depth(), 0);
    EXPECT_TRUE(store->getBookById(book.id)->epubCfi.has_value());
}

// The book being read is the current book everywhere: B was imported after A, then A is opened and
// read. From the opening on, the shelf's last-read order, the assistant's current book and its
// "继续阅读" name A, and after a page A's record holds the progress the assistant reports.
TEST_F(ReaderScreenTest, TheBookBeingReadIsTheCurrentBookOfTheShelfAndTheAssistant) {
    const Book a = saveBook(longChapters(2));
    Book b;
    b.title = QStringLiteral("tang300-gbk.txt");
    b.author = QStringLiteral("B");
    b.format = QStringLiteral("epub");
    b.filePath = root() + QStringLiteral("/b.epub");
    b.createdAt = b.lastReadAt = DateTime::now();
    store->saveBook(b);
    std::optional<AssistantClientContext> context;
    const auto current = [&] {
        MippoMemoryFacade facade(*store, preferences);
        context = await(facade.buildAssistantContext());
        ShelfState shelf;
        shelf.isLoading = false;
        for (const Book &book : store->getAllBooks()) {
            shelf.books << book;
        }
        QString continued;
        for (const AssistantAction &action :
             AssistantLocalResponder::buildHomePayload(*context).openingMessage.suggestedActions) {
            if (action.label == u"继续阅读") {
                continued = store->getBookById(action.payload.at("book_id").get<int64_t>())->title;
            }
        }
        return QStringList{filteredBooks(shelf).first().title,
                           context->currentBook ? context->currentBook->title : QString(), continued};
    };
    ASSERT_EQ(current(), QStringList(3, b.title));

    EpubV3ReaderScreen *screen = openReader(a);
    ASSERT_NE(screen, nullptr);
    // Opening alone makes it the book being read, once its first page shows.
    EXPECT_TRUE(waitUntil([&] { return current() == QStringList(3, a.title); }));
    QTest::keyClick(screen->pagedView(), Qt::Key_Right);
    screen->pagedView()->finishMotion();
    QTest::keyClick(screen->pagedView(), Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return routerDone; }));

    const Book stored = *store->getBookById(a.id);
    EXPECT_GT(stored.progress, 0.0);
    EXPECT_GT(stored.lastReadAt, b.lastReadAt);
    EXPECT_EQ(current(), QStringList(3, a.title));
    EXPECT_EQ(context->currentBook->progress, stored.progress);
}

// A book whose file is gone or damaged opens to a message in the interface language (the raw
// archive error stays in the log) with the back button at hand, and back closes the reader.
TEST_F(ReaderScreenTest, ABrokenOrMissingBookSaysSoAndKeepsTheWayBack) {
    static const AppLocalizationsEn en;
    const struct {
        const char *name;
        QByteArray bytes; // empty: the file is gone
        bool english;
    } cases[] = {
        {"missing", QByteArray(), false},
        {"not a zip", QByteArray("PK but not a zip"), true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Book book = saveBook(longChapters(1));
        QFile::remove(book.filePath);
        if (!c.bytes.isEmpty()) {
            QFile file(book.filePath);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(c.bytes);
        }
        EpubV3ReaderScreen *screen = openReader(book, QSize(600, 800), false);
        ASSERT_NE(screen, nullptr);
        if (c.english) {
            host->setLocalizations(en);
        }
        const QString expected =
            c.english ? QStringLiteral("This book cannot be opened: its file is damaged or missing")
                      : QStringLiteral("无法打开这本书：文件已损坏或已不存在");
        ASSERT_TRUE(waitUntil([&] { return screen->statusText() == expected; }))
            << screen->statusText().toStdString();
        ASSERT_TRUE(screen->topCapsule()->isVisible());
        ASSERT_TRUE(screen->topCapsule()->backButton()->isVisible());
        screen->topCapsule()->backButton()->click();
        ASSERT_TRUE(waitUntil([&] { return routerDone; }));
        host.reset();
    }
}

// A chapter the reader cannot read (here, blocks nested past the parser's limit) says so where it
// stands, in the interface language; a book none of whose chapters can be read says why in the reader's
// error state, with the way back.
TEST_F(ReaderScreenTest, AnUnreadableChapterSaysWhyInItsPlaceAndABookOfNoneSaysWhy) {
    static const AppLocalizationsEn en;
    QString deep;
    for (int i = 0; i <= epub::ChapterXhtmlParser::kMaxBlockDepth; ++i) {
        deep += QStringLiteral("<div>");
    }
    deep += QStringLiteral("<p>lost</p>");
    for (int i = 0; i <= epub::ChapterXhtmlParser::kMaxBlockDepth; ++i) {
        deep += QStringLiteral("</div>");
    }
    for (const bool english : {false, true}) {
        SCOPED_TRACE(english ? "English" : "Chinese");
        EpubV3ReaderScreen *screen =
            openReader(saveBook({QStringLiteral("<p>First.</p>"), deep, QStringLiteral("<p>Third.</p>")}),
                       QSize(600, 800), false);
        ASSERT_NE(screen, nullptr);
        if (english) {
            host->setLocalizations(en);
        }
        EpubV3ReaderController *c = screen->controller();
        // The chapters beside the first are laid out.
        ASSERT_TRUE(waitUntil([&] {
            c->firePendingPreload();
            return c->pages().size() == 3 && !c->isRebuildingPages();
        }));
        QTest::keyClick(screen->pagedView(), Qt::Key_PageDown);
        screen->pagedView()->finishMotion();
        ASSERT_TRUE(waitUntil([&] { return c->currentChapterIndex() == 1 && !c->isRebuildingPages(); }));
        const epub::LayoutPage &notice = c->pages()[size_t(c->currentPageIndex())];
        ASSERT_EQ(notice.items.size(), 1u);
        EXPECT_EQ(epub::itemAs<epub::LayoutTextItem>(*notice.items.front())->text,
                  english ? QStringLiteral("This chapter cannot be shown: its content is nested too deeply")
                          : QStringLiteral("本章无法显示：内容嵌套过深"));
        // The reader goes on past it.
        QTest::keyClick(screen->pagedView(), Qt::Key_PageDown);
        screen->pagedView()->finishMotion();
        EXPECT_TRUE(waitUntil([&] { return c->currentChapterIndex() == 2; }));
        screen->close();
        ASSERT_TRUE(waitUntil([&] { return routerDone; }));
        host.reset();

        screen = openReader(saveBook({deep}), QSize(600, 800), false);
        ASSERT_NE(screen, nullptr);
        if (english) {
            host->setLocalizations(en);
        }
        const QString expected = english ? QStringLiteral("This book cannot be opened: a chapter is nested too deeply")
                                         : QStringLiteral("无法打开这本书：章节内容嵌套过深");
        ASSERT_TRUE(waitUntil([&] { return screen->statusText() == expected; })) << screen->statusText().toStdString();
        ASSERT_TRUE(screen->topCapsule()->backButton()->isVisible());
        screen->topCapsule()->backButton()->click();
        ASSERT_TRUE(waitUntil([&] { return routerDone; }));
        host.reset();
    }
}

TEST_F(ReaderScreenTest, OtherFormatsRecordTheOpeningAndOpenNothing) {
    Book book = saveBook(longChapters(1));
    book.format = QStringLiteral("txt");
    store->saveBook(book);
    EXPECT_EQ(openReader(book, QSize(600, 800), false), nullptr);
    EXPECT_TRUE(waitUntil([&] { return routerDone; }));
    EXPECT_EQ(AssistantEventStore(preferences).loadRecentEvents(1).size(), 1u);
}

TEST_F(ReaderScreenTest, AFailedOpeningRecordIsLoggedAndTheBookStillOpens) {
    FailingEventPreferences failing;
    failing.setBool(QStringLiteral("reader_immersive_hint_seen"), true);
    container.override(preferencesProvider, std::static_pointer_cast<Preferences>(borrowed(failing)));
    EXPECT_NE(openReader(saveBook(longChapters(1))), nullptr);
    EXPECT_TRUE(waitUntil([] {
        const auto &logs = Logger::sessionLogs();
        return std::any_of(logs.begin(), logs.end(), [](const QString &line) {
            return line.contains(QStringLiteral("book.opened not recorded: disk full"));
        });
    }));
}

TEST_F(ReaderScreenTest, TheOpeningIsWrittenDownOnlyOnceTheFirstPageShows) {
    // Writing the event list out can take long on a busy disk: it must not hold up the first page.
    class WatchedPreferences final : public Preferences {
    public:
        std::function<void()> onEventsWritten;
        bool containsKey(const QString &key) const override { return _values.contains(key); }
        void remove(const QString &key) override { _values.remove(key); }

    protected:
        QVariant read(const QString &key) const override { return _values.value(key); }
        void write(const QString &key, const QVariant &value) override {
            _values.insert(key, value);
            if (key == QLatin1String(AssistantEventStore::kPreferencesKey) && onEventsWritten) {
                onEventsWritten();
            }
        }

    private:
        QHash<QString, QVariant> _values;
    };
    WatchedPreferences watched;
    watched.setBool(QStringLiteral("reader_immersive_hint_seen"), true);
    container.override(preferencesProvider, std::static_pointer_cast<Preferences>(borrowed(watched)));
    std::optional<size_t> pagesShown;
    watched.onEventsWritten = [&] {
        auto *screen = host ? qobject_cast<EpubV3ReaderScreen *>(Navigator::of(host.get()).top()) : nullptr;
        pagesShown = screen && screen->pagedView()->isVisible() ? screen->controller()->pages().size() : 0;
    };
    ASSERT_NE(openReader(saveBook(longChapters(2))), nullptr);
    ASSERT_TRUE(waitUntil([&] { return pagesShown.has_value(); }));
    EXPECT_GT(*pagesShown, 0u);
}

TEST_F(ReaderScreenTest, KeysAndAWheelNotchTurnOnePage) {
    EpubV3ReaderScreen *screen = openReader(saveBook(longChapters(1, 9000)));
    ASSERT_NE(screen, nullptr);
    ASSERT_GE(screen->controller()->pages().size(), 4u);
    PagedView *paged = screen->pagedView();
    struct Case {
        const char *name;
        std::function<void()> input;
        int expectedPage;
    };
    const Case cases[] = {
        {"Right", [&] { QTest::keyClick(paged, Qt::Key_Right); }, 1},
        {"PageDown", [&] { QTest::keyClick(paged, Qt::Key_PageDown); }, 2},
        {"Space", [&] { QTest::keyClick(paged, Qt::Key_Space); }, 3},
        {"Shift+Space", [&] { QTest::keyClick(paged, Qt::Key_Space, Qt::ShiftModifier); }, 2},
        {"PageUp", [&] { QTest::keyClick(paged, Qt::Key_PageUp); }, 1},
        {"Left", [&] { QTest::keyClick(paged, Qt::Key_Left); }, 0},
        {"Left at the book's start", [&] { QTest::keyClick(paged, Qt::Key_Left); }, 0},
        {"wheel notch down", [&] { wheel(paged, {}, {0, -120}, Qt::NoScrollPhase); }, 1},
        {"half a notch", [&] { wheel(paged, {}, {0, 60}, Qt::NoScrollPhase); }, 1},
        {"the other half", [&] { wheel(paged, {}, {0, 60}, Qt::NoScrollPhase); }, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        c.input();
        paged->finishMotion();
        EXPECT_EQ(screen->controller()->currentPageIndex(), c.expectedPage);
        EXPECT_EQ(paged->position(), screen->controller()->currentDisplayIndex());
    }
}

TEST_F(ReaderScreenTest, TouchpadDeltasDragThePagerAndSettleOnTheNearestPage) {
    EpubV3ReaderScreen *screen = openReader(saveBook(longChapters(1, 9000)));
    ASSERT_NE(screen, nullptr);
    PagedView *paged = screen->pagedView();
    // A short pull springs back; a longer one turns the page.
    wheel(paged, {}, {}, Qt::ScrollBegin);
    wheel(paged, {-40, 0}, {-40, 0}, Qt::ScrollUpdate);
    EXPECT_NEAR(paged->position(), 40.0 / paged->width(), 1e-9);
    wheel(paged, {}, {}, Qt::ScrollEnd);
    paged->finishMotion();
    EXPECT_EQ(screen->controller()->currentPageIndex(), 0);
    wheel(paged, {}, {}, Qt::ScrollBegin);
    wheel(paged, {-200, 0}, {-200, 0}, Qt::ScrollUpdate);
    wheel(paged, {}, {}, Qt::ScrollEnd);
    paged->finishMotion();
    EXPECT_EQ(screen->controller()->currentPageIndex(), 1);
    // Back past the book's first page the pager gives way, then springs back.
    QTest::keyClick(paged, Qt::Key_Left);
    paged->finishMotion();
    wheel(paged, {}, {}, Qt::ScrollBegin);
    wheel(paged, {200, 0}, {200, 0}, Qt::ScrollUpdate);
    EXPECT_LT(paged->position(), 0);
    wheel(paged, {}, {}, Qt::ScrollEnd);
    paged->finishMotion();
    EXPECT_EQ(paged->position(), 0);
}

TEST_F(ReaderScreenTest, AClickTogglesTheControlsAndADragSelectsAndHoldsThePage) {
    EpubV3ReaderScreen *screen = openReader(saveBook(longChapters(1, 9000)));
    ASSERT_NE(screen, nullptr);
    PagedView *paged = screen->pagedView();
    EpubV3ReaderController *controller = screen->controller();
    const QPointF margin(paged->width() / 2.0, paged->height() - 4.0);
    send(paged, QEvent::MouseButtonPress, margin, Qt::LeftButton, Qt::LeftButton);
    send(paged, QEvent::MouseButtonRelease, margin, Qt::LeftButton, Qt::NoButton);
    EXPECT_TRUE(controller->showChrome());
    // Drag across the first lines of the page.
    const epub::PageHitMap &hits = paged->hitMapsOf(0)->front();
    ASSERT_FALSE(hits.texts.empty());
    const QRectF first = hits.texts.front().rect;
    const QPointF from = first.topLeft() + QPointF(2, 8);
    const QPointF to = from + QPointF(200, 40);
    send(paged, QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
    send(paged, QEvent::MouseMove, from + QPointF(20, 0), Qt::NoButton, Qt::LeftButton);
    send(paged, QEvent::MouseMove, to, Qt::NoButton, Qt::LeftButton);
    send(paged, QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton);
    EXPECT_TRUE(controller->showChrome()) << "a drag is no click";
    ASSERT_TRUE(controller->selectionController()->hasActiveSelection());
    ASSERT_TRUE(controller->selectedText());
    EXPECT_TRUE(controller->chapter(0)->plainText.contains(*controller->selectedText()));
    // Selected text holds the page.
    QTest::keyClick(paged, Qt::Key_Right);
    paged->finishMotion();
    EXPECT_EQ(controller->currentPageIndex(), 0);
    // Esc drops the selection first; then pages turn again.
    QTest::keyClick(paged, Qt::Key_Escape);
    EXPECT_FALSE(controller->selectionController()->hasActiveSelection());
    QTest::keyClick(paged, Qt::Key_Right);
    paged->finishMotion();
    EXPECT_EQ(controller->currentPageIndex(), 1);
}

TEST_F(ReaderScreenTest, ThePhysicalTurnCurlsOnKeysAndTouchpadAndAMouseDragStillSelects) {
    preferences.setString(QStringLiteral("epub_v3_page_turn_animation"), QStringLiteral("physical"));
    EpubV3ReaderScreen *screen = openReader(saveBook(longChapters(1, 9000)));
    ASSERT_NE(screen, nullptr);
    PagedView *paged = screen->pagedView();
    EpubV3ReaderController *controller = screen->controller();
    PhysicalTurnPageHost *host = paged->physicalHost();
    ASSERT_NE(host, nullptr);
    EXPECT_EQ(host->geometry(), paged->rect());
    // A key runs a whole turn; the reader learns the page when the host reports it.
    QTest::keyClick(paged, Qt::Key_Right);
    EXPECT_TRUE(host->curlView()->isTurning());
    paged->finishMotion();
    ASSERT_TRUE(waitUntil([&] { return controller->currentPageIndex() == 1; }));
    // Touchpad deltas drive the sheet: a short pull springs back, a long one turns.
    wheel(paged, {}, {}, Qt::ScrollBegin);
    wheel(paged, {-90, 0}, {-90, 0}, Qt::ScrollUpdate);
    EXPECT_DOUBLE_EQ(*host->curlView()->turnProgress(), 90.0 / paged->width());
    wheel(paged, {}, {}, Qt::ScrollEnd);
    paged->finishMotion();
    EXPECT_EQ(host->shownIndex(), 1);
    wheel(paged, {}, {}, Qt::ScrollBegin);
    wheel(paged, {-300, 0}, {-300, 0}, Qt::ScrollUpdate);
    wheel(paged, {}, {}, Qt::ScrollEnd);
    paged->finishMotion();
    ASSERT_TRUE(waitUntil([&] { return controller->currentPageIndex() == 2; }));
    // A mouse drag over the text selects it, and selected text holds the page.
    paged->cachedItem(2);
    const QRectF first = paged->hitMapsOf(2)->front().texts.front().rect;
    const QPointF from = first.topLeft() + QPointF(2, 8);
    send(paged, QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
    send(paged, QEvent::MouseMove, from + QPointF(200, 40), Qt::NoButton, Qt::LeftButton);
    send(paged, QEvent::MouseButtonRelease, from + QPointF(200, 40), Qt::LeftButton, Qt::NoButton);
    ASSERT_TRUE(controller->selectionController()->hasActiveSelection());
    QTest::keyClick(paged, Qt::Key_Right);
    EXPECT_FALSE(host->curlView()->isTurning());
    // A move the reader makes by itself (a link, the scrubber) is followed by the curl.
    QTest::keyClick(paged, Qt::Key_Escape);
    controller->moveReaderToPageIndex(0);
    EXPECT_EQ(controller->currentPageIndex(), 0);
    EXPECT_EQ(host->shownIndex(), 0);
}

TEST_F(ReaderScreenTest, ScrolledModeShowsTheChapterWithItsTextsAtTheirChapterOffsetsAndSelects) {
    preferences.setString(QStringLiteral("epub_v3_reader_mode"), QStringLiteral("scrolled"));
    EpubV3ReaderScreen *screen = openReader(saveBook(
        {QStringLiteral("<h1>Heading</h1><p>%1</p><ol><li>One</li><li> </li><li>Two <b>and</b> more</li></ol>"
                        "<blockquote><p>Q</p><p>R</p></blockquote><hr/>"
                        "<table><tr><th> Name </th><th>Age</th></tr><tr><td>Ann</td><td>7</td></tr></table><p>End</p>")
             .arg(paragraphOfLength(600))}));
    ASSERT_NE(screen, nullptr);
    ScrolledChapterView *view = screen->scrolledView();
    ASSERT_NE(view, nullptr);
    EXPECT_TRUE(view->isVisible());
    EXPECT_FALSE(screen->pagedView()->isVisible());
    EpubV3ReaderController *controller = screen->controller();
    // Every text drawn is the piece of the chapter's layout text its offsets name (list entries, quote lines
    // and table cells included), so both modes address the same characters.
    const QString text = epub::chapterLayoutText(controller->chapter(0)->blocks);
    int drawn = 0;
    for (const epub::PageTextRun &run : view->hitMap().texts) {
        ASSERT_TRUE(run.chapterStart);
        // (Line feeds are laid out as line separators.)
        EXPECT_EQ(QString(run.layout->text()).replace(QChar::LineSeparator, u'\n'),
                  text.mid(*run.chapterStart, run.length));
        drawn += run.length;
    }
    EXPECT_EQ(drawn, text.size());
    for (const ChapterBlockEntry &entry : controller->chapterBlockEntries(0)) {
        EXPECT_TRUE(view->blockTop(entry.key)) << entry.key.toStdString();
    }
    // A drag over the text selects it.
    const QRectF first = view->hitMap().texts[1].rect;
    const QPointF from = first.topLeft() + QPointF(2, 8) - QPointF(0, view->scrollPosition());
    send(view->viewport(), QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
    send(view->viewport(), QEvent::MouseMove, from + QPointF(200, 40), Qt::NoButton, Qt::LeftButton);
    send(view->viewport(), QEvent::MouseButtonRelease, from + QPointF(200, 40), Qt::LeftButton, Qt::NoButton);
    ASSERT_TRUE(controller->selectedText());
    EXPECT_TRUE(text.contains(*controller->selectedText()));
}

TEST_F(ReaderScreenTest, ScrolledModeMovesByExactPixelsAndWheelLinesAndKeepsTextStillWhenAnImageGrowsAbove) {
    preferences.setString(QStringLiteral("epub_v3_reader_mode"), QStringLiteral("scrolled"));
    QImage picture(400, 600, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "PNG");
    QString tail;
    for (int i = 0; i < 40; ++i) {
        tail += QStringLiteral("<p>%1</p>").arg(paragraphOfLength(300));
    }
    EpubV3ReaderScreen *screen = openReader(saveBook(
        {QStringLiteral("<p>%1</p><img src=\"pic.png\" alt=\"A picture\"/>%2").arg(paragraphOfLength(9000), tail)},
        {{QStringLiteral("pic.png"), png}}));
    ASSERT_NE(screen, nullptr);
    ScrolledChapterView *view = screen->scrolledView();
    ASSERT_NE(view, nullptr);
    const std::vector<ChapterBlockEntry> &entries = screen->controller()->chapterBlockEntries(0);
    // The picture is far below the first screen: laid out at its placeholder height until it comes near.
    const double imageTop = *view->blockTop(entries[1].key);
    ASSERT_GT(imageTop, view->viewport()->height() + ScrolledChapterView::kCacheExtent);
    // Touchpad deltas move the column by exactly their pixels.
    for (const int dy : {-7, -13, 5}) {
        wheel(view->viewport(), {0, dy}, {0, dy}, Qt::ScrollUpdate);
    }
    EXPECT_EQ(view->scrollPosition(), 15);
    wheel(view->viewport(), {}, {}, Qt::ScrollEnd);
    // A wheel notch scrolls the desktop's number of lines of the reader's line height.
    const double line = epub::PageTypography::lineBoxHeight(screen->controller()->fontSize(),
                                                            screen->controller()->lineHeight());
    wheel(view->viewport(), {}, {0, -120}, Qt::NoScrollPhase);
    EXPECT_EQ(view->scrollPosition(), 15 + std::lround(QApplication::wheelScrollLines() * line));
    // The column is brought below the picture, then the picture is sized: the text in view stays put.
    const QString below = entries[5].key;
    ASSERT_TRUE(view->scrollBlockToTop(below, false));
    const double onScreen = *view->blockTopInViewport(below);
    const int before = view->scrollPosition();
    // Its header is read on a worker; the picture is sized when it comes in.
    view->resolveImageSizes();
    ASSERT_TRUE(waitUntil([&] {
        return *view->blockTop(entries[2].key) - imageTop - 14 > ScrolledChapterView::kImagePlaceholderHeight;
    }));
    const double grown = *view->blockTop(entries[2].key) - imageTop - 14;
    // The 400×600 picture takes the column's width, but never more than its own.
    EXPECT_NEAR(grown, std::min(view->viewport()->width() - 40.0, 400.0) * 1.5, 1);
    // (The column moves by whole pixels: within half a pixel.)
    EXPECT_NEAR(*view->blockTopInViewport(below), onScreen, 0.5);
    EXPECT_NEAR(view->scrollPosition() - before, grown - ScrolledChapterView::kImagePlaceholderHeight, 1);
}

// Switching from pages to the scrolled column and back keeps the place to the character: the line
// holding the page's first character comes to the top of the column, and the page shown again is the one
// holding the first line the column shows, also after the column was scrolled.
TEST_F(ReaderScreenTest, SwitchingBetweenPagesAndTheScrolledColumnKeepsThePlace) {
    EpubV3ReaderScreen *screen = openReader(saveBook({QStringLiteral("<h1>Long</h1><p>%1</p><p>%2</p><p>%3</p>")
                                                          .arg(paragraphOfLength(5000), paragraphOfLength(5000),
                                                               paragraphOfLength(5000))}));
    ASSERT_NE(screen, nullptr);
    EpubV3ReaderController *c = screen->controller();
    for (int turn = 0; turn < 2; ++turn) {
        QTest::keyClick(screen->pagedView(), Qt::Key_PageDown);
        screen->pagedView()->finishMotion();
    }
    // A page that begins inside the first paragraph (its text starts after the heading's 4 characters).
    const int offset = c->currentCharOffset();
    ASSERT_EQ(offset, c->pages()[size_t(c->currentPageIndex())].startOffset);
    ASSERT_GT(offset, 4);
    ASSERT_LT(offset, 5004);
    const auto switchTo = [&](const char *mode) {
        await(c->switchReaderMode(QString::fromLatin1(mode)));
        EXPECT_TRUE(waitUntil([&] {
            ScrolledChapterView *view = screen->scrolledView();
            return !c->isRebuildingPages() && (std::string(mode) == "paginated" ? !view : view && view->topLineRange() &&
                                                                                        view->scrollAnimation()->state() != QAbstractAnimation::Running);
        }));
        // What the settled view posted (its place) is taken in before the test looks.
        QCoreApplication::processEvents();
    };
    switchTo("scrolled");
    ScrolledChapterView *view = screen->scrolledView();
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(c->currentCharOffset(), offset);
    const auto top = view->topLineRange();
    ASSERT_TRUE(top);
    EXPECT_LE(top->first, offset);
    EXPECT_LT(offset, top->second);
    // Three lines on, the place is the line now at the top.
    for (int line = 0; line < 3; ++line) {
        QTest::keyClick(view, Qt::Key_Down);
    }
    ASSERT_TRUE(waitUntil([&] { return view->topLineRange() && view->topLineRange()->first > top->first; }));
    const int scrolled = view->topLineRange()->first;
    ASSERT_TRUE(waitUntil([&] { return c->currentCharOffset() == scrolled; })) << c->currentCharOffset() << " " << scrolled;
    switchTo("paginated");
    const epub::LayoutPage &page = c->pages()[size_t(c->currentPageIndex())];
    EXPECT_LE(page.startOffset, scrolled);
    EXPECT_LT(scrolled, page.endOffset);
    EXPECT_EQ(c->currentCharOffset(), scrolled);
    switchTo("scrolled");
    EXPECT_EQ(c->currentCharOffset(), scrolled);
    EXPECT_EQ(screen->scrolledView()->topLineRange()->first, scrolled);
}

TEST_F(ReaderScreenTest, ALandscapeWindowPairsPagesWithAnEmptyRightHalfAtTheEnd) {
    EpubV3ReaderScreen *screen = openReader(saveBook({QStringLiteral("<p>%1</p>").arg(paragraphOfLength(9000))}),
                                            QSize(1280, 800));
    ASSERT_NE(screen, nullptr);
    EpubV3ReaderController *controller = screen->controller();
    // Laid out again at the spread's page width (half the window less the gutter).
    ASSERT_TRUE(waitUntil([&] {
        return controller->isPaginatedSpread() && !controller->isRebuildingPages() &&
               controller->layoutPageSize()->width() < 640;
    }));
    const int pages = int(controller->pages().size());
    ASSERT_GE(pages, 2);
    EXPECT_EQ(controller->displayItemCount(), (pages + 1) / 2);
    PagedView *paged = screen->pagedView();
    ASSERT_EQ(paged->pageSlots().size(), 2u);
    // Spread pages are drawn at the width the layout measured.
    const QSizeF pageSize = *controller->layoutPageSize();
    paged->cachedItem(0);
    for (const epub::PageHitMap &hit : *paged->hitMapsOf(0)) {
        EXPECT_DOUBLE_EQ(hit.textArea.width(), pageSize.width());
        EXPECT_TRUE(QRectF(paged->rect()).contains(hit.textArea));
    }
    const int last = controller->displayItemCount() - 1;
    paged->cachedItem(last);
    const auto &lastHits = *paged->hitMapsOf(last);
    EXPECT_EQ(lastHits[1].texts.empty(), pages % 2 == 1);
    // A press on the right page makes it the current page.
    const QPointF right = paged->pageSlots()[1].first.center();
    send(paged, QEvent::MouseButtonPress, right, Qt::LeftButton, Qt::LeftButton);
    send(paged, QEvent::MouseButtonRelease, right, Qt::LeftButton, Qt::NoButton);
    EXPECT_EQ(controller->currentPageIndex(), 1);
}

// A book opened in a landscape window shows its first pages at the width they stay at: the chapter is laid
// out once, at the halves' width when it fills a spread, across the area when it is one page.
TEST_F(ReaderScreenTest, ABookOpensLaidOutOnceAtTheWidthItIsShownAt) {
    struct Case {
        const char *name;
        QString firstChapter;
        double width;
    };
    const Case cases[] = {
        // (1280 − 84 − 28) / 2
        {"a long chapter", QStringLiteral("<p>%1</p>").arg(paragraphOfLength(9000)), 584},
        // 1280 − 84
        {"a title page", QStringLiteral("<h1>Title</h1>"), 1196},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Book book = saveBook({c.firstChapter, QStringLiteral("<p>%1</p>").arg(paragraphOfLength(3000))});
        Logger::resetForTesting();
        EpubV3ReaderScreen *screen = openReader(book, QSize(1280, 800), false);
        ASSERT_NE(screen, nullptr);
        EpubV3ReaderController *controller = screen->controller();
        std::vector<double> shownWidths;
        QObject::connect(controller, &EpubV3ReaderController::changed, screen, [&] {
            if (!controller->pages().empty()) {
                shownWidths.push_back(controller->layoutPageSize()->width());
            }
        });
        ASSERT_TRUE(waitUntil([&] {
            return !controller->pages().empty() && !controller->isRebuildingPages() &&
                   controller->layoutPageSize() == controller->pageViewportSize();
        }));
        EXPECT_DOUBLE_EQ(controller->layoutPageSize()->width(), c.width);
        const auto &logs = Logger::sessionLogs();
        EXPECT_EQ(std::count_if(logs.begin(), logs.end(),
                                [](const QString &line) { return line.contains(QStringLiteral("Rebuilt pages:")); }),
                  1);
        // No pages were shown at another width first.
        ASSERT_FALSE(shownWidths.empty());
        EXPECT_EQ(std::count(shownWidths.begin(), shownWidths.end(), c.width), int(shownWidths.size()));
        screen->close();
        ASSERT_TRUE(waitUntil([&] { return routerDone; }));
    }
}

TEST_F(ReaderScreenTest, ATurnFromAOnePageChapterIntoALongOneShowsTwoLaidOutHalfPages) {
    struct Case {
        const char *name;
        std::function<void(EpubV3ReaderController *)> before;
    };
    const Case cases[] = {
        {"turned at once", [](EpubV3ReaderController *) {}},
        {"after a font-size change", [](EpubV3ReaderController *c) { c->setFontTier(ReaderFontTier::large); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A title page, then a chapter of many pages, in a landscape window.
        EpubV3ReaderScreen *screen = openReader(
            saveBook({QStringLiteral("<h1>Title</h1>"), QStringLiteral("<p>%1</p>").arg(paragraphOfLength(9000))}),
            QSize(1280, 800));
        ASSERT_NE(screen, nullptr);
        EpubV3ReaderController *controller = screen->controller();
        c.before(controller);
        ASSERT_TRUE(waitUntil([&] {
            return !controller->isRebuildingPages() && controller->layoutFontSize() == controller->fontSize() &&
                   controller->pages().size() > 1;
        }));
        // A chapter of one page is no spread: laid out across the area (1280 − 84).
        EXPECT_FALSE(controller->isPaginatedSpread());
        EXPECT_DOUBLE_EQ(controller->layoutPageSize()->width(), 1196);
        PagedView *paged = screen->pagedView();
        QTest::keyClick(paged, Qt::Key_PageDown);
        paged->finishMotion();
        ASSERT_TRUE(waitUntil([&] {
            return controller->currentChapterIndex() == 1 && !controller->isRebuildingPages() &&
                   controller->isPaginatedSpread();
        }));
        // Laid out again for the halves: (1196 − 28) / 2.
        const QSizeF pageSize = *controller->layoutPageSize();
        EXPECT_DOUBLE_EQ(pageSize.width(), 584);
        // Every glyph of both pages lies inside its page's card.
        const int item = controller->currentDisplayIndex();
        paged->cachedItem(item);
        const auto cards = paged->pageSlots();
        const std::vector<epub::PageHitMap> &hits = *paged->hitMapsOf(item);
        ASSERT_EQ(cards.size(), 2u);
        ASSERT_EQ(hits.size(), 2u);
        for (size_t side = 0; side < 2; ++side) {
            const QRectF card = epub::PagePainter::frameFor(cards[side].first, pageSize, cards[side].second).card;
            int lines = 0;
            for (const epub::PageTextRun &run : hits[side].texts) {
                const double k = run.squeeze / run.scale;
                for (int i = 0; i < run.layout->lineCount(); ++i) {
                    const QRectF glyphs = run.layout->lineAt(i).naturalTextRect();
                    const double left = run.origin.x() + glyphs.left() * k;
                    const double right = run.origin.x() + glyphs.right() * k;
                    EXPECT_GE(left, card.left()) << "page " << side << " line " << lines;
                    EXPECT_LE(right, card.right()) << "page " << side << " line " << lines;
                    ++lines;
                }
            }
            EXPECT_GT(lines, 1) << "page " << side;
        }
        screen->close();
        ASSERT_TRUE(waitUntil([&] { return routerDone; }));
    }
}

// A chapter of one page is one card across the area whichever way the reader comes to it, and a page
// is never shown twice in a row (a book whose first chapter is one page, as a text book's title).
TEST_F(ReaderScreenTest, AOnePageChapterLooksTheSameForwardAndBackAndNoPageShowsTwice) {
    EpubV3ReaderScreen *screen = openReader(
        saveBook({QStringLiteral("<h1>Title</h1>"), QStringLiteral("<p>%1</p>").arg(paragraphOfLength(7000)),
                  QStringLiteral("<p>Interlude</p>"), QStringLiteral("<p>%1</p>").arg(paragraphOfLength(7000))}),
        QSize(1280, 800));
    ASSERT_NE(screen, nullptr);
    EpubV3ReaderController *c = screen->controller();
    PagedView *paged = screen->pagedView();
    // What is on screen once laid out with the chapters around: each page shown (chapter, page in
    // chapter), and whether as halves of a spread.
    const auto shown = [&] {
        EXPECT_TRUE(waitUntil([&] {
            c->firePendingPreload();
            const int item = c->currentDisplayIndex();
            const int chapter = c->currentChapterIndex();
            return !c->isRebuildingPages() && c->layoutPageSize()->width() == c->pageViewportSize()->width() &&
                   (item > 0 || chapter == 0) && (item + 1 < c->displayItemCount() || chapter == 3);
        }));
        const auto [first, last] = c->displayItemPages(c->currentDisplayIndex());
        QStringList pages;
        for (int p = first; p <= last; ++p) {
            pages << QStringLiteral("%1.%2").arg(c->pages()[size_t(p)].chapterIndex).arg(c->pages()[size_t(p)].pageIndexInChapter);
        }
        return (c->isPaginatedSpread() ? QStringLiteral("spread ") : QStringLiteral("card ")) + pages.join(u',');
    };
    QStringList forward{shown()};
    const auto atBooksEnd = [&] {
        const epub::LayoutPage &last = c->pages()[size_t(c->displayItemPages(c->currentDisplayIndex()).second)];
        return last.chapterIndex == 3 && last.isChapterEnd;
    };
    while (!atBooksEnd()) {
        QTest::keyClick(paged, Qt::Key_PageDown);
        paged->finishMotion();
        const QString now = shown();
        ASSERT_NE(now, forward.back()) << forward.join(u'|').toStdString();
        forward << now;
        ASSERT_LT(forward.size(), 40);
    }
    QStringList back{forward.back()};
    while (back.size() < forward.size()) {
        QTest::keyClick(paged, Qt::Key_PageUp);
        paged->finishMotion();
        back.prepend(shown());
    }
    EXPECT_EQ(back.join(u'|').toStdString(), forward.join(u'|').toStdString());
    EXPECT_EQ(forward.first(), QStringLiteral("card 0.0"));
    EXPECT_TRUE(forward.contains(QStringLiteral("card 2.0"))) << forward.join(u'|').toStdString();
    // No page shows in two items in a row.
    for (int i = 1; i < forward.size(); ++i) {
        const QStringList before = forward[i - 1].section(u' ', 1).split(u',');
        for (const QString &page : forward[i].section(u' ', 1).split(u',')) {
            EXPECT_FALSE(before.contains(page)) << forward[i - 1].toStdString() << " then " << forward[i].toStdString();
        }
    }
}

// A table page looks the same in a spread as alone: its cells are outlines on the page's paper, not
// filled with the brush the spread's gutter was drawn with.
TEST_F(ReaderScreenTest, ATablePageIsDrawnAlikeInASpreadAndAlone) {
    QString rows;
    for (int r = 0; r < 10; ++r) {
        rows += QStringLiteral("<tr><td>Cell %1 a</td><td>Cell %1 b</td></tr>").arg(r);
    }
    const Book book = saveBook({QStringLiteral("<table>%1</table><p>%2</p>").arg(rows, paragraphOfLength(9000))});
    // The colours inside the cells of the first page, a little inside each cell's top-left corner.
    const auto cellColours = [&](QSize window) {
        EpubV3ReaderScreen *screen = openReader(book, window);
        EXPECT_NE(screen, nullptr);
        EpubV3ReaderController *c = screen->controller();
        EXPECT_TRUE(waitUntil([&] {
            return !c->isRebuildingPages() && c->layoutPageSize()->width() < c->pageViewportSize()->width() + 1;
        }));
        EXPECT_EQ(c->isPaginatedSpread(), window.width() > 1000);
        const QImage image = screen->pagedView()->cachedItem(0).toImage();
        const std::vector<epub::PageHitMap> &hits = *screen->pagedView()->hitMapsOf(0);
        std::set<QRgb> colours;
        for (const epub::PageTextRun &run : hits.at(0).texts) {
            const QPointF inside = (run.origin - QPointF(4, 4)) * image.devicePixelRatio();
            colours.insert(image.pixel(inside.toPoint()));
        }
        const QColor paper = image.pixelColor(image.width() / 2, 4);
        screen->close();
        EXPECT_TRUE(waitUntil([&] { return routerDone; }));
        return std::make_pair(colours, paper.rgb());
    };
    const auto [spread, spreadPaper] = cellColours(QSize(1280, 800));
    const auto [alone, alonePaper] = cellColours(QSize(668, 800));
    ASSERT_EQ(alone, (std::set<QRgb>{alonePaper}));
    EXPECT_EQ(spread, alone) << std::hex << *spread.begin();
    EXPECT_EQ(spreadPaper, alonePaper);
}

TEST_F(ReaderScreenTest, CachedPagesCarryTheScreensPixelRatio) {
    EpubV3ReaderScreen *screen = openReader(saveBook(longChapters(1)));
    ASSERT_NE(screen, nullptr);
    PagedView *paged = screen->pagedView();
    const QPixmap item = paged->cachedItem(0);
    EXPECT_EQ(item.devicePixelRatio(), paged->devicePixelRatioF());
    EXPECT_EQ(item.size(), (QSizeF(paged->size()) * paged->devicePixelRatioF()).toSize());
}

TEST_F(ReaderScreenTest, TheHintIsRememberedWhenItEndsNotWhenTheReaderClosesBefore) {
    preferences.remove(QStringLiteral("reader_immersive_hint_seen"));
    EpubV3ReaderScreen *screen = openReader(saveBook(longChapters(1)));
    ASSERT_NE(screen, nullptr);
    ASSERT_NE(screen->hint(), nullptr);
    screen->hint()->timeline()->setCurrentTime(2000);
    EXPECT_EQ(screen->hint()->opacity(), 1.0);
    EXPECT_FALSE(preferences.getBool(QStringLiteral("reader_immersive_hint_seen")));
    // Closed at 2 s: nothing stored, the hint comes again next time.
    screen->close();
    ASSERT_TRUE(waitUntil([&] { return routerDone; }));
    EXPECT_FALSE(preferences.getBool(QStringLiteral("reader_immersive_hint_seen")));
    // Seen to its end (about 4.2 s): stored, and the hint leaves.
    screen = openReader(saveBook(longChapters(1)));
    ASSERT_NE(screen->hint(), nullptr);
    screen->hint()->timeline()->setCurrentTime(4100);
    EXPECT_LT(screen->hint()->opacity(), 1.0);
    EXPECT_FALSE(preferences.getBool(QStringLiteral("reader_immersive_hint_seen")));
    screen->hint()->timeline()->setCurrentTime(ReaderImmersiveHint::kVisibleUntilMs + ReaderImmersiveHint::kFadeMs);
    EXPECT_EQ(preferences.getBool(QStringLiteral("reader_immersive_hint_seen")), true);
    EXPECT_EQ(screen->hint(), nullptr);
}

TEST_F(ReaderScreenTest, ImagesOpenTheViewerAndTheirActionsAndABrokenSvgShowsTheFailureBox) {
    EpubV3ReaderScreen *screen = openReader(imageBook());
    ASSERT_NE(screen, nullptr);
    PagedView *paged = screen->pagedView();
    paintWithImages(screen);
    // Both images are painted (they may stand on different pages).
    std::vector<std::pair<int, QRectF>> pictures;
    for (int i = 0; i < screen->controller()->displayItemCount(); ++i) {
        paged->cachedItem(i);
        for (const auto &image : paged->hitMapsOf(i)->front().images) {
            pictures.emplace_back(i, image.rect);
        }
    }
    ASSERT_EQ(pictures.size(), 2u);
    ASSERT_EQ(pictures[0].first, 0);
    const auto &logs = Logger::sessionLogs();
    EXPECT_TRUE(std::any_of(logs.begin(), logs.end(), [](const QString &line) {
        return line.contains(QStringLiteral("[EpubV3][Image][Error] Decode failed: href=bad.svg"));
    }));
    QSignalSpy actions(paged->textActions(), &ReaderTextActions::imageActionsRequested);
    const QPointF onPicture = pictures[0].second.center();
    send(paged, QEvent::MouseButtonPress, onPicture, Qt::RightButton, Qt::RightButton);
    send(paged, QEvent::MouseButtonRelease, onPicture, Qt::RightButton, Qt::NoButton);
    EXPECT_EQ(actions.count(), 1);
    // A click opens the viewer over the reader; Esc closes it again.
    send(paged, QEvent::MouseButtonPress, onPicture, Qt::LeftButton, Qt::LeftButton);
    send(paged, QEvent::MouseButtonRelease, onPicture, Qt::LeftButton, Qt::NoButton);
    ASSERT_EQ(Navigator::of(host.get()).depth(), 2);
    QWidget *viewer = Navigator::of(host.get()).top();
    QTest::keyClick(viewer, Qt::Key_Escape);
    EXPECT_TRUE(waitUntil([&] { return Navigator::of(host.get()).depth() == 1; }));
    EXPECT_FALSE(screen->controller()->showChrome()) << "an image click is no chrome toggle";
}

// A picture on a page whose pixels would take more memory than a decode may says it is too large, in
// the interface language, not that it is damaged.
TEST_F(ReaderScreenTest, APictureTooLargeToDrawSaysSoOnItsPage) {
    EpubV3ReaderScreen *screen =
        openReader(saveBook({QStringLiteral("<p>Before.</p><img src=\"big.png\" alt=\"\"/>")},
                            {{QStringLiteral("big.png"), pngClaiming(QSize(30000, 30000))}}));
    ASSERT_NE(screen, nullptr);
    ASSERT_TRUE(waitUntil([&] {
        return !screen->controller()->pages().empty() && !screen->controller()->isRebuildingPages();
    }));
    paintWithImages(screen);
    PagedView *paged = screen->pagedView();
    std::vector<epub::PageHitMap::Image> pictures;
    for (int i = 0; i < screen->controller()->displayItemCount(); ++i) {
        paged->cachedItem(i);
        for (const auto &map : *paged->hitMapsOf(i)) {
            pictures.insert(pictures.end(), map.images.begin(), map.images.end());
        }
    }
    ASSERT_EQ(pictures.size(), 1u);
    // Painted at this size until its decode has ended (the page may have been drawn at another).
    V3ImageBlock *images = screen->findChild<V3ImageBlock *>();
    QString painted;
    ASSERT_TRUE(paintUntilImagesDrawn(*images, [&] {
        PaintedText page(paged->size());
        QPainter painter(&page);
        images->paintImage(painter, *pictures.front().item, pictures.front().rect, 1);
        painter.end();
        painted = page.texts().join(u'\n');
    }));
    EXPECT_TRUE(painted.contains(AppLocalizations::of(screen).text(
        QStringLiteral("图片过大，已跳过显示"), QStringLiteral("Image too large, skipped"))))
        << painted.toStdString();
    EXPECT_FALSE(painted.contains(QStringLiteral("图片解码失败")) ||
                 painted.contains(QStringLiteral("decode failed")))
        << painted.toStdString();
}

// Records the image questions asked and the chat screens opened.
class RecordingAssistant final : public ReaderAssistant {
public:
    QStringList questions;
    QList<AssistantImageInput> images;
    int chats = 0;
    QCoro::Task<> sendQuestion(QString question, QList<AssistantImageInput> imageInputs) override {
        questions << question;
        images = imageInputs;
        co_return;
    }
    QCoro::Task<> openChat(QWidget *) override {
        ++chats;
        co_return;
    }
};

TEST_F(ReaderScreenTest, TheImageSheetOffersMippoOnlyWithAnAssistantAndSendsTheImage) {
    EpubV3ReaderScreen *screen = openReader(imageBook());
    ASSERT_NE(screen, nullptr);
    PagedView *paged = screen->pagedView();
    paintWithImages(screen);
    paged->cachedItem(0);
    const QPointF onPicture = paged->hitMapsOf(0)->front().images.front().rect.center();
    // Right-clicks the picture; the labels of the sheet that comes up, and its buttons by label.
    QHash<QString, KitButton *> buttons;
    const auto openSheet = [&] {
        send(paged, QEvent::MouseButtonPress, onPicture, Qt::RightButton, Qt::RightButton);
        send(paged, QEvent::MouseButtonRelease, onPicture, Qt::RightButton, Qt::NoButton);
        BottomSheet *sheet = nullptr;
        for (BottomSheet *open : host->findChildren<BottomSheet *>()) {
            sheet = open->isFinishing() ? sheet : open;
        }
        QStringList labels;
        buttons.clear();
        for (KitButton *button : sheet ? sheet->findChildren<KitButton *>() : QList<KitButton *>{}) {
            labels << button->text();
            buttons.insert(button->text(), button);
        }
        return std::pair(sheet, labels);
    };
    auto [bare, bareLabels] = openSheet();
    ASSERT_NE(bare, nullptr);
    EXPECT_EQ(bareLabels, QStringList{QStringLiteral("查看大图")});
    bare->finish();

    RecordingAssistant assistant;
    container.read(readerAssistantRegistryProvider).registerAssistant(borrowed<ReaderAssistant>(assistant));
    auto [sheet, labels] = openSheet();
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(labels, (QStringList{QStringLiteral("查看大图"), QStringLiteral("问小渡这张图片")}));
    QTest::mouseClick(buttons.value(QStringLiteral("问小渡这张图片")), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return assistant.chats == 1; }));
    ASSERT_EQ(assistant.questions.size(), 1);
    EXPECT_TRUE(assistant.questions[0].contains(QStringLiteral("图片说明：A picture\n\n图片资源：pic.png")));
    ASSERT_EQ(assistant.images.size(), 1);
    EXPECT_EQ(assistant.images[0].assetHref, QStringLiteral("pic.png"));
    EXPECT_EQ(assistant.images[0].altText, QStringLiteral("A picture"));
    EXPECT_TRUE(assistant.images[0].dataUri.startsWith(QStringLiteral("data:image/png;base64,iVBORw0KGgo")));
}

// Opened in its last chapter, the book's earlier chapters are laid out before the page on screen: its
// picture moves to its new place in the pager and is not painted again.
TEST_F(ReaderScreenTest, ChaptersLaidOutBesideTheWindowKeepThePagesAlreadyPainted) {
    const Book book = saveBook(longChapters(3));
    ReaderIntervals intervals;
    intervals.preloadMs = 3600 * 1000; // fired by hand below
    EpubV3ReaderController controller(EpubV3ReaderController::Params{book, 0.9, std::nullopt, std::nullopt}, *store,
                                      preferences, intervals);
    controller.start();
    ASSERT_TRUE(waitUntil([&] { return !controller.isLoading(); }));
    PagedView paged(&controller, nullptr);
    paged.resize(600, 800);
    controller.handleBodySize(QSizeF(600, 800));
    // The page opened is one of its chapter's first two: the chapter before comes with it.
    ASSERT_TRUE(waitUntil([&] { return controller.loadedChapterIndexes() == std::vector<int>{1, 2}; }));
    const int before = controller.currentDisplayIndex();
    const qint64 painted = paged.cachedItem(before).cacheKey();
    controller.firePendingPreload();
    ASSERT_TRUE(waitUntil([&] { return controller.loadedChapterIndexes().size() == 3; }));
    const int after = controller.currentDisplayIndex();
    EXPECT_GT(after, before);
    EXPECT_EQ(paged.cachedItem(after).cacheKey(), painted);

    // Only the pictures beside the one in view are kept, however many were painted (a wide window's
    // picture of two pages takes 4 MB).
    const int count = controller.displayItemCount();
    ASSERT_GT(count, 6);
    for (int i = 0; i < count; ++i) {
        paged.cachedItem(i);
    }
    int kept = 0;
    for (int i = 0; i < count; ++i) {
        kept += paged.hitMapsOf(i) ? 1 : 0;
    }
    EXPECT_LE(kept, 4);
}

// The rows of the drawn picture that hold its blue pixels.
int blueRows(QWidget *widget) {
    const QImage shot = widget->grab().toImage();
    int rows = 0;
    for (int y = 0; y < shot.height(); ++y) {
        for (int x = 0; x < shot.width(); ++x) {
            const QColor c = shot.pixelColor(x, y);
            if (c.blue() > 200 && c.red() < 60 && c.green() < 60) {
                ++rows;
                break;
            }
        }
    }
    return rows;
}

TEST_F(ReaderScreenTest, HoldingAnImageAsksForItsActionsAndCtrlWheelZoomsTheViewer) {
    EpubV3ReaderScreen *screen = openReader(imageBook());
    ASSERT_NE(screen, nullptr);
    PagedView *paged = screen->pagedView();
    paintWithImages(screen);
    paged->cachedItem(0);
    ASSERT_FALSE(paged->hitMapsOf(0)->front().images.empty());
    const QPointF onPicture = paged->hitMapsOf(0)->front().images.front().rect.center();
    QSignalSpy actions(paged->textActions(), &ReaderTextActions::imageActionsRequested);
    Navigator &navigator = Navigator::of(host.get());
    EXPECT_EQ(paged->holdInterval(), 500);
    // The hold is timed by the view's interval, shortened here so the event loop fires it at once.
    paged->setHoldInterval(0);

    // Released before the hold ends: a click, which opens the viewer.
    send(paged, QEvent::MouseButtonPress, onPicture, Qt::LeftButton, Qt::LeftButton);
    send(paged, QEvent::MouseButtonRelease, onPicture, Qt::LeftButton, Qt::NoButton);
    EXPECT_EQ(actions.count(), 0);
    ASSERT_EQ(navigator.depth(), 2);
    auto *viewer = qobject_cast<FullScreenImageViewer *>(navigator.top());
    ASSERT_NE(viewer, nullptr);

    // Ctrl+wheel zooms the picture by 1.25 a notch, between 0.5 and 8 times.
    const auto ctrlWheel = [&](int notches) {
        const QPointF pos(viewer->width() / 2.0, viewer->height() / 2.0);
        QWheelEvent event(pos, viewer->mapToGlobal(pos), QPoint(), QPoint(0, 120 * notches), Qt::NoButton,
                          Qt::ControlModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(viewer, &event);
    };
    const int fitted = blueRows(viewer);
    EXPECT_NEAR(fitted, 450, 2) << "40 x 30 fitted to 600 wide";
    ctrlWheel(-2);
    EXPECT_DOUBLE_EQ(viewer->scale(), 0.64);
    EXPECT_NEAR(blueRows(viewer), 0.64 * fitted, 2);
    ctrlWheel(1);
    EXPECT_DOUBLE_EQ(viewer->scale(), 0.8);
    ctrlWheel(-10);
    EXPECT_DOUBLE_EQ(viewer->scale(), FullScreenImageViewer::kMinScale);
    EXPECT_NEAR(blueRows(viewer), 0.5 * fitted, 2);
    ctrlWheel(30);
    EXPECT_DOUBLE_EQ(viewer->scale(), FullScreenImageViewer::kMaxScale);
    EXPECT_EQ(blueRows(viewer), viewer->height()) << "zoomed past the window";
    QTest::keyClick(viewer, Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return navigator.depth() == 1; }));

    // Held: the actions are asked for, and the release that ends the hold is no click.
    send(paged, QEvent::MouseButtonPress, onPicture, Qt::LeftButton, Qt::LeftButton);
    EXPECT_TRUE(waitUntil([&] { return actions.count() == 1; }));
    send(paged, QEvent::MouseButtonRelease, onPicture, Qt::LeftButton, Qt::NoButton);
    EXPECT_EQ(navigator.depth(), 1);
    EXPECT_FALSE(screen->controller()->showChrome());

    // A press that moves away is a drag: the hold is called off.
    send(paged, QEvent::MouseButtonPress, onPicture, Qt::LeftButton, Qt::LeftButton);
    send(paged, QEvent::MouseMove, onPicture + QPointF(0, 40), Qt::NoButton, Qt::LeftButton);
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    send(paged, QEvent::MouseButtonRelease, onPicture + QPointF(0, 40), Qt::LeftButton, Qt::NoButton);
    EXPECT_EQ(actions.count(), 1);
    EXPECT_EQ(navigator.depth(), 1);
}

// A picture is read and decoded on workers. While its decoding is held, the window goes on: its timers
// fire and the page is drawn with the picture's box standing in for it. Once decoded, the picture is
// drawn in that box.
TEST_F(ReaderScreenTest, PicturesAreDecodedOffTheWindowsThreadAndDrawnWhenReady) {
    EpubV3ReaderScreen *screen = openReader(imageBook(), QSize(600, 800), false);
    ASSERT_NE(screen, nullptr);
    auto *images = screen->findChild<V3ImageBlock *>();
    ASSERT_NE(images, nullptr);
    // Shared with decodings that may still run when the test ends.
    struct Gate {
        QSemaphore open;
        std::atomic<int> held{0};
        std::atomic<int> onUiThread{0};
    };
    const auto gate = std::make_shared<Gate>();
    const auto release = qScopeGuard([gate] { gate->open.release(1000); });
    images->setDecoder(
        [gate, ui = QThread::currentThread()](const V3ImageBytes &image, QSize pixels, DecodeError *error) {
            if (QThread::currentThread() == ui) {
                ++gate->onUiThread;
            } else {
                ++gate->held;
                gate->open.acquire();
            }
            return V3ImageBlock::decodeImage(image, pixels, error);
        });
    ASSERT_TRUE(waitUntil([&] {
        return !screen->controller()->pages().empty() && !screen->controller()->isRebuildingPages();
    }));
    PagedView *paged = screen->pagedView();
    int ticks = 0;
    QTimer frame;
    frame.setInterval(16);
    QObject::connect(&frame, &QTimer::timeout, [&] { ++ticks; });
    frame.start();
    // The page on screen asks for its picture: read, then held in its decoding.
    ASSERT_TRUE(waitUntil([&] {
        paged->grab();
        return gate->held > 0;
    }));
    const int ticksAtHold = ticks;
    EXPECT_TRUE(waitUntil([&] { return ticks >= ticksAtHold + 5; })) << "the window's timer stopped";
    const QRectF box = paged->hitMapsOf(0)->front().images.front().rect;
    const QImage held = paged->grab().toImage();
    EXPECT_EQ(blueRows(paged), 0);
    EXPECT_EQ(held.pixel(box.center().toPoint()), AppScope::themeOf(screen).scheme.surfaceContainerHigh.rgb())
        << "the picture's box stands in for it";
    gate->open.release(1000);
    // Drawn once decoded: 40 × 30 at its own size.
    EXPECT_TRUE(waitUntil([&] { return blueRows(paged) >= 29; }));
    EXPECT_NEAR(blueRows(paged), 30, 1);
    EXPECT_EQ(gate->onUiThread, 0);
}

// Reading on through a book of pictures keeps only the pictures drawn lately, not every one read so
// far: paging to the end holds a few of them at once, and going back to the first page decodes its
// picture again.
TEST_F(ReaderScreenTest, PagingThroughPicturesKeepsOnlyThoseDrawnLately) {
    constexpr int kPlates = 10;
    QStringList bodies;
    ArchiveFiles files;
    for (int i = 0; i < kPlates; ++i) {
        // Plate i is 40 + i pixels wide: its bytes tell which it is.
        bodies << QStringLiteral("<h1>Plate %1</h1><p><img src=\"p%1.png\" alt=\"\"/></p>").arg(i);
        files.push_back({QStringLiteral("p%1.png").arg(i), solidPng(QSize(40 + i, 30), Qt::blue)});
    }
    EpubV3ReaderScreen *screen = openReader(saveBook(bodies, files), QSize(600, 800), false);
    ASSERT_NE(screen, nullptr);
    auto *images = screen->findChild<V3ImageBlock *>();
    ASSERT_NE(images, nullptr);
    // Every picture decodes to 2000 × 1000 pixels (about 7.6 MB); `live` counts those not yet freed.
    struct Decodes {
        std::atomic<int> live{0};
        std::array<std::atomic<int>, kPlates> of{};
    };
    struct Pixels {
        std::vector<uchar> data;
        std::shared_ptr<Decodes> owner;
    };
    const auto decodes = std::make_shared<Decodes>();
    images->setDecoder([decodes](const V3ImageBytes &image, QSize, DecodeError *) {
        ++decodes->of[size_t(std::clamp(QImage::fromData(*image.bytes).width() - 40, 0, kPlates - 1))];
        auto *pixels = new Pixels{std::vector<uchar>(size_t(2000) * 1000 * 4, 0x80), decodes};
        ++decodes->live;
        return QImage(
            pixels->data.data(), 2000, 1000, 2000 * 4, QImage::Format_RGB32,
            [](void *info) {
                auto *held = static_cast<Pixels *>(info);
                --held->owner->live;
                delete held;
            },
            pixels);
    });
    EpubV3ReaderController *c = screen->controller();
    ASSERT_TRUE(waitUntil([&] { return !c->pages().empty() && !c->isRebuildingPages(); }));
    PagedView *paged = screen->pagedView();
    const auto drawn = [&] { return paintUntilImagesDrawn(*images, [&] { paged->grab(); }); };
    const auto at = [&](int chapter) {
        const epub::LayoutPage &page = c->pages()[size_t(c->currentPageIndex())];
        return page.chapterIndex == chapter && page.pageIndexInChapter == 0;
    };
    ASSERT_TRUE(drawn());
    int most = decodes->live;
    while (!at(kPlates - 1)) {
        // The next chapter is laid out as the reader nears it.
        ASSERT_TRUE(waitUntil([&] {
            c->firePendingPreload();
            return c->currentPageIndex() + 1 < int(c->pages().size());
        }));
        QTest::keyClick(paged, Qt::Key_Right);
        paged->finishMotion();
        ASSERT_TRUE(drawn());
        most = std::max(most, decodes->live.load());
    }
    EXPECT_EQ(decodes->of[kPlates - 1], 1);
    EXPECT_LE(most, 4) << "pictures held at once";
    EXPECT_EQ(decodes->of[0], 1);
    while (!at(0)) {
        ASSERT_TRUE(waitUntil([&] {
            c->firePendingPreload();
            return c->currentPageIndex() > 0;
        }));
        QTest::keyClick(paged, Qt::Key_Left);
        paged->finishMotion();
        ASSERT_TRUE(drawn());
    }
    EXPECT_EQ(decodes->of[0], 2) << "the first plate's picture was kept all along";
    EXPECT_LE(decodes->live, 4);
}

} // namespace
} // namespace pagora::test
