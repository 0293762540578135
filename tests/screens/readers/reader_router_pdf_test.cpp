// The router's PDF branches with a converter the test controls: the open-mode question, the
// conversion's dialogs and what is remembered per book; and one real conversion.
#include "core/app_exception.h"
#include "core/platform_providers.h"
#include "core/provider.h"
#include "repositories/data_repository_provider.h"
#include "screens/readers/image_reader_screen.h"
#include "screens/readers/pdf_reader_screen.h"
#include "screens/readers/reader_router.h"
#include "screens/readers/reader_test_support.h"
#include "screens/readers/v3/epub_v3_reader_screen.h"
#include "assistant/memory/assistant_event_logger.h"
#include "support/await.h"
#include "theme/app_scope.h"
#include "utils/logger.h"
#include "utils/storage_helper.h"
#include "widgets/kit_button.h"
#include "widgets/list_entry.h"
#include "widgets/navigator.h"
#include "widgets/overlay.h"
#include "widgets/snack_bar.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

namespace pagora::test {
namespace {

// Writes a small EPUB into the library for each conversion, once the gate opens; or fails.
class FakeConverter final : public PdfToEpubConverter {
public:
    // Stands in for a conversion in three steps: it records the call, waits if a gate is set, then
    // throws or writes a one-paragraph book. Recording comes before the wait, so a test can
    // inspect the request while the conversion is still held up.
    QCoro::Task<CompiledPublication> compilePdf(QString path, QString title, QString,
                                                PdfToEpubMode mode) override {
        calls.append({path, title, mode});
        // The local copy shares ownership of the completion across the suspension, even if the
        // test puts another gate into the field meanwhile.
        auto gate = this->gate;
        if (gate) {
            co_await OverlayCompletion::wait(gate);
        }
        if (!failure.isEmpty()) {
            throw AppException(failure);
        }
        // The call is already in the list, so numbering starts at one: the first conversion writes
        // converted_1.epub.
        const QString name = QStringLiteral("converted_%1.epub").arg(calls.size());
        writeReaderBook(StorageHelper::getLibraryPath() + QLatin1Char('/') + name,
                        {QStringLiteral("<p>Converted</p>")});
        // Hands back the bare file name, not the full path it wrote to. That name is what the
        // router stores in the preferences.
        co_return CompiledPublication{name, {}};
    }
    struct Call {
        QString path;
        QString title;
        PdfToEpubMode mode;
    };
    QList<Call> calls;
    // Looked at after the gate, so a test could set it while a conversion is waiting. Empty means
    // success.
    QString failure;
    // Null lets a conversion run through without pausing.
    std::shared_ptr<OverlayCompletion> gate;
};

class RouterPdfTest : public ReaderTestBase {
protected:
    // The container is pointed at the fixture's own store, preferences and converter, so a test
    // can read directly what the router wrote. Clearing the log matters because one test searches
    // the session's lines, and a line left by an earlier test could satisfy it.
    void SetUp() override {
        ReaderTestBase::SetUp();
        Logger::resetForTesting();
        container.override(dataRepositoryProvider,
                           std::static_pointer_cast<DataRepository>(borrowed(*store)));
        container.override(preferencesProvider, std::static_pointer_cast<Preferences>(borrowed(preferences)));
        container.override(pdfToEpubConverterProvider,
                           std::static_pointer_cast<PdfToEpubConverter>(borrowed(converter)));
        // Set beforehand so that the immersive hint counts as already seen when a reader opens.
        preferences.setBool(QStringLiteral("reader_immersive_hint_seen"), true);
        host = std::make_unique<AppScope>();
        host->resize(600, 900);
        host->show();
    }
    // The wait ends at once for tests that never went through openThroughRouter, because
    // routerDone starts out true. The base fixture is torn down last, since the router's answer
    // may still need what it holds.
    void TearDown() override {
        host.reset();
        // Destroying the host answers the reader's push through the event loop, and that answer is
        // written into this fixture: wait for it here.
        EXPECT_TRUE(waitUntil([&] { return routerDone; }));
        ReaderTestBase::TearDown();
    }
    Book pdfBook(int64_t id = 0) {
        Book book;
        book.title = QStringLiteral("Manual");
        book.author = QStringLiteral("A");
        book.format = QStringLiteral("pdf");
        // The file holds nothing but a PDF header: it exists on disk but has no pages.
        book.filePath = writeFile(QStringLiteral("manual.pdf"), QByteArray("%PDF-1.4"));
        book.lastReadAt = DateTime::now();
        if (id == 0) {
            store->saveBook(book);
        } else {
            book.id = id;
        }
        return book;
    }
    void openThroughRouter(const Book &book) {
        routerDone = false;
        // The lambda captures nothing on purpose. A coroutine's parameters are copied into its
        // frame, but captures belong to the lambda object, which is gone once this function
        // returns. The book is passed by value for the same reason; the container and the flag go
        // by pointer and have to outlive the coroutine.
        auto run = [](QWidget *context, ProviderContainer *c, Book b, bool *done) -> QCoro::Task<> {
            co_await ReaderRouter::openBook(context, *c, std::move(b));
            *done = true;
        };
        // A QCoro task starts running at the call and goes on to its first suspension, so dropping
        // the returned task does not stop it. The flag is cleared before this, because the
        // coroutine may set it without ever suspending.
        run(host.get(), &container, book, &routerDone);
    }
    // The dialog shown now with that title (none: the untitled blocking one).
    Dialog *dialog(const QString &title) {
        // A dialog on its way out can still be a child of the host, so those that are finishing
        // are passed over. Otherwise a test could click one that has already been answered.
        for (Dialog *d : host->findChildren<Dialog *>()) {
            if (!d->isFinishing() && d->accessibleName() == title) {
                return d;
            }
        }
        return nullptr;
    }
    // Buttons are tried first, then list entries, since the open-mode question is answered by
    // buttons or entries alike. It returns right after the click, because the click may close the
    // dialog and leave the rest of the list pointing at deleted widgets.
    void choose(Dialog *d, const QString &label) {
        for (KitButton *button : d->findChildren<KitButton *>()) {
            if (button->text() == label) {
                button->click();
                return;
            }
        }
        for (ListEntry *entry : d->findChildren<ListEntry *>()) {
            if (entry->title() == label) {
                entry->click();
                return;
            }
        }
        ADD_FAILURE() << "no action " << label.toStdString();
    }
    QString snack() { return SnackBar::current() ? SnackBar::current()->message() : QString(); }
    // Uses the router's own suffix, so the tests follow its naming: a book with id 12 gives
    // "pdf_open_mode_id_12".
    QString key(const char *prefix, const Book &book) {
        return QString::fromLatin1(prefix) + ReaderRouter::_pdfPreferenceSuffix(book);
    }

    ProviderContainer container;
    FakeConverter converter;
    std::unique_ptr<AppScope> host;
    // Until a push (or the router) started by the test is answered.
    bool routerDone = true;
};

const QString kChoiceTitle = QStringLiteral("首次打开 PDF");
const QString kModeTitle = QStringLiteral("选择 EPUB 转换方式");

TEST_F(RouterPdfTest, KeysUseTheIdOrTheStoredPathInUrlSafeBase64) {
    Book book;
    book.id = 12;
    // The id wins whenever there is one. The path stands in only at id 0, and its Base64 keeps the
    // padding: five bytes become eight characters ending in "=".
    EXPECT_EQ(ReaderRouter::_pdfPreferenceSuffix(book), QStringLiteral("id_12"));
    book.id = 0;
    book.filePath = QStringLiteral("a.pdf");
    EXPECT_EQ(ReaderRouter::_pdfPreferenceSuffix(book), QStringLiteral("YS5wZGY="));
    book.filePath = QStringLiteral("书?>.pdf"); // bytes that need "-" and "_" in the URL-safe alphabet
    EXPECT_FALSE(ReaderRouter::_pdfPreferenceSuffix(book).contains(QLatin1Char('+')));
    EXPECT_FALSE(ReaderRouter::_pdfPreferenceSuffix(book).contains(QLatin1Char('/')));
}

TEST_F(RouterPdfTest, AStaleConvertedBookIsForgottenAndAskedAgainAndCancelRemembersNothing) {
    const Book book = pdfBook();
    preferences.setString(key("pdf_open_mode_", book), QStringLiteral("epubImages"));
    preferences.setString(key("pdf_converted_epub_", book), QStringLiteral("gone.epub"));
    // The question itself changes state: finding the file missing, it erases the remembered mode.
    // That is why both keys are written again below before the router meets the same stale book.
    EXPECT_FALSE(ReaderRouter::hasConvertedPdfEpub(container, book));
    EXPECT_FALSE(preferences.containsKey(key("pdf_open_mode_", book)));

    preferences.setString(key("pdf_open_mode_", book), QStringLiteral("epubImages"));
    preferences.setString(key("pdf_converted_epub_", book), QStringLiteral("gone.epub"));
    openThroughRouter(book);
    ASSERT_TRUE(waitUntil([&] { return dialog(kChoiceTitle) != nullptr; }));
    EXPECT_FALSE(preferences.containsKey(key("pdf_open_mode_", book)));
    EXPECT_FALSE(preferences.containsKey(key("pdf_converted_epub_", book)));
    choose(dialog(kChoiceTitle), QStringLiteral("取消"));
    ASSERT_TRUE(waitUntil([&] { return routerDone; }));

    // Convert, then dismiss the mode question: nothing is remembered and nothing converted.
    openThroughRouter(book);
    ASSERT_TRUE(waitUntil([&] { return dialog(kChoiceTitle) != nullptr; }));
    choose(dialog(kChoiceTitle), QStringLiteral("转为 EPUB"));
    ASSERT_TRUE(waitUntil([&] { return dialog(kModeTitle) != nullptr; }));
    QTest::mouseClick(dialog(kModeTitle), Qt::LeftButton, {}, QPoint(5, 5)); // the scrim
    ASSERT_TRUE(waitUntil([&] { return routerDone; }));
    // Picking conversion in the first dialog is not remembered by itself. The mode is stored only
    // once a conversion has succeeded, so backing out of the second dialog leaves the book as if
    // it had not been asked about.
    EXPECT_FALSE(preferences.containsKey(key("pdf_open_mode_", book)));
    EXPECT_TRUE(converter.calls.isEmpty());
    EXPECT_EQ(Navigator::of(host.get()).depth(), 0);
}

TEST_F(RouterPdfTest, KeepingThePdfIsRememberedAndLoggedAndNotAskedAgain) {
    const Book book = pdfBook();
    openThroughRouter(book);
    ASSERT_TRUE(waitUntil([&] { return dialog(kChoiceTitle) != nullptr; }));
    choose(dialog(kChoiceTitle), QStringLiteral("继续使用 PDF"));
    ASSERT_TRUE(waitUntil([&] { return qobject_cast<PdfReaderScreen *>(Navigator::of(host.get()).top()); }));
    EXPECT_EQ(preferences.getString(key("pdf_open_mode_", book)), QStringLiteral("pdf"));
    const std::vector<AssistantEvent> events = AssistantEventStore(preferences).loadRecentEvents(5);
    // Searched for by type among the latest five, so the test does not depend on this event being
    // the newest. The iterator is checked before it is used.
    const auto selected = std::find_if(events.begin(), events.end(), [](const AssistantEvent &event) {
        return event.eventType == QStringLiteral("pdf.open_mode_selected");
    });
    ASSERT_NE(selected, events.end());
    EXPECT_EQ(selected->metadata.dump(), R"({"mode":"pdf","title":"Manual"})");
    // Closing the reader answers the router's push, and only then does openBook return and set
    // routerDone.
    qobject_cast<PdfReaderScreen *>(Navigator::of(host.get()).top())->close();
    ASSERT_TRUE(waitUntil([&] { return routerDone; }));
    // The next opening asks nothing.
    openThroughRouter(book);
    EXPECT_TRUE(waitUntil([&] { return qobject_cast<PdfReaderScreen *>(Navigator::of(host.get()).top()); }));
    // Looked at only after the reader has come up, so a missing question means it was skipped and
    // not that it is still to come.
    EXPECT_EQ(dialog(kChoiceTitle), nullptr);
}

TEST_F(RouterPdfTest, AnEventThatCannotBeWrittenIsLoggedAndStopsNoOpening) {
    FailingEventPreferences failing;
    // Replaces the fixture's preferences for the router, so the stored mode is read from this
    // object below. Writing the event fails, but the choice itself is kept.
    container.override(preferencesProvider, std::static_pointer_cast<Preferences>(borrowed(failing)));
    const Book book = pdfBook();
    openThroughRouter(book);
    ASSERT_TRUE(waitUntil([&] { return dialog(kChoiceTitle) != nullptr; }));
    choose(dialog(kChoiceTitle), QStringLiteral("继续使用 PDF"));
    EXPECT_TRUE(waitUntil([&] { return qobject_cast<PdfReaderScreen *>(Navigator::of(host.get()).top()); }));
    EXPECT_EQ(failing.getString(key("pdf_open_mode_", book)), QStringLiteral("pdf"));
    const auto &logs = Logger::sessionLogs();
    EXPECT_TRUE(std::any_of(logs.begin(), logs.end(), [](const QString &line) {
        return line.contains(QStringLiteral("pdf.open_mode_selected not recorded: disk full"));
    }));
}

TEST_F(RouterPdfTest, AConversionShowsAnUndismissableDialogRemembersTheEpubAndOpensIt) {
    const Book book = pdfBook();
    // Set before opening, so the conversion stops at the gate and the blocking dialog stays up
    // while the test tries to dismiss it.
    converter.gate = std::make_shared<OverlayCompletion>();
    openThroughRouter(book);
    ASSERT_TRUE(waitUntil([&] { return dialog(kChoiceTitle) != nullptr; }));
    choose(dialog(kChoiceTitle), QStringLiteral("转为 EPUB"));
    ASSERT_TRUE(waitUntil([&] { return dialog(kModeTitle) != nullptr; }));
    choose(dialog(kModeTitle), QStringLiteral("整页图片模式"));
    ASSERT_TRUE(waitUntil([&] { return dialog(QString()) != nullptr; }));
    // A QPointer turns null when its widget is deleted, so the later check can accept a dialog
    // that is gone as well as one still closing.
    QPointer<Dialog> blocking = dialog(QString());
    QTest::keyClick(blocking, Qt::Key_Escape);
    QTest::mouseClick(blocking, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_FALSE(blocking->isFinishing());
    // The request has been recorded although the gate is shut, so the dialog was tested during a
    // conversion and not before one.
    ASSERT_EQ(converter.calls.size(), 1);
    EXPECT_EQ(converter.calls[0].path, book.filePath);
    EXPECT_EQ(converter.calls[0].mode, PdfToEpubMode::pageImages);
    converter.gate->complete(QVariant());
    ASSERT_TRUE(
        waitUntil([&] { return qobject_cast<EpubV3ReaderScreen *>(Navigator::of(host.get()).top()); }));
    EXPECT_TRUE(blocking.isNull() || blocking->isFinishing());
    EXPECT_EQ(preferences.getString(key("pdf_open_mode_", book)), QStringLiteral("epubImages"));
    EXPECT_EQ(preferences.getString(key("pdf_converted_epub_", book)), QStringLiteral("converted_1.epub"));
    const std::vector<AssistantEvent> events = AssistantEventStore(preferences).loadRecentEvents(1);
    EXPECT_EQ(events[0].eventType, QStringLiteral("pdf.converted"));
    // The exact string also fixes the order of the fields: title comes first here, while the mode
    // event starts with mode.
    EXPECT_EQ(events[0].metadata.dump(),
              R"({"title":"Manual","mode":"epubImages","generated_epub_path":"converted_1.epub"})");
    EXPECT_TRUE(ReaderRouter::hasConvertedPdfEpub(container, book));

    // Asked again for a converted book: the message and true, with no new conversion.
    qobject_cast<EpubV3ReaderScreen *>(Navigator::of(host.get()).top())->close();
    ASSERT_TRUE(waitUntil([&] { return routerDone; }));
    // No gate or dialog answer is prepared for this call. It can finish only if the router sees
    // the existing EPUB and skips both the mode question and the converter, and the count staying
    // at 1 confirms it.
    EXPECT_TRUE(await(ReaderRouter::convertPdfBookToEpub(host.get(), container, book)));
    EXPECT_EQ(snack(), QStringLiteral("已切换为 EPUB 打开"));
    EXPECT_EQ(converter.calls.size(), 1);
}

TEST_F(RouterPdfTest, AFailingConversionSaysWhyClosesTheDialogAndAnswersFalse) {
    const Book book = pdfBook();
    converter.failure = QStringLiteral("PDF 没有可转换页面");
    // Starts as the opposite of the expected answer, so false can only have come from the
    // coroutine.
    bool answer = true;
    bool done = false;
    // Calls the conversion directly rather than opening the book, so it needs its own flag and
    // routerDone stays true. Both results are written through pointers to locals, so the test has
    // to wait for done before it leaves.
    auto run = [](QWidget *context, ProviderContainer *c, Book b, bool *result,
                  bool *finished) -> QCoro::Task<> {
        *result = co_await ReaderRouter::convertPdfBookToEpub(context, *c, std::move(b));
        *finished = true;
    };
    run(host.get(), &container, book, &answer, &done);
    ASSERT_TRUE(waitUntil([&] { return dialog(kModeTitle) != nullptr; }));
    choose(dialog(kModeTitle), QStringLiteral("文本重排模式"));
    ASSERT_TRUE(waitUntil([&] { return done; }));
    EXPECT_FALSE(answer);
    EXPECT_EQ(dialog(QString()), nullptr);
    EXPECT_EQ(snack(), QStringLiteral("PDF 转 EPUB 失败：PDF 没有可转换页面"));
    // A failed conversion stores no mode, so opening the book later asks again.
    EXPECT_FALSE(preferences.containsKey(key("pdf_open_mode_", book)));
    EXPECT_FALSE(ReaderRouter::hasConvertedPdfEpub(container, book));
}

TEST_F(RouterPdfTest, ImageFormatsOpenTheImageReaderAndAnEpubBookHasNoConvertedPdf) {
    Book gallery;
    gallery.title = QStringLiteral("Photos");
    gallery.author = QStringLiteral("A");
    gallery.format = QStringLiteral("gallery");
    gallery.filePath = QStringLiteral("p.png");
    gallery.lastReadAt = DateTime::now();
    store->saveBook(gallery);
    openThroughRouter(gallery);
    // Read without waiting: for an image book the router pushes the reader before its first
    // suspension.
    auto *reader = qobject_cast<ImageReaderScreen *>(Navigator::of(host.get()).top());
    ASSERT_NE(reader, nullptr);
    reader->close();
    ASSERT_TRUE(waitUntil([&] { return routerDone; }));

    // The copy keeps the gallery's id, so both books share one key and the format alone makes the
    // difference. The entry also survives the question, unlike the stale PDF entry, which gets
    // erased.
    Book epub = gallery;
    epub.format = QStringLiteral("epub");
    preferences.setString(key("pdf_converted_epub_", epub), QStringLiteral("x.epub"));
    EXPECT_FALSE(ReaderRouter::hasConvertedPdfEpub(container, epub));
    EXPECT_TRUE(preferences.containsKey(key("pdf_converted_epub_", epub)));
}

TEST_F(RouterPdfTest, ARealConversionOpensInTheEpubReaderWhileTheWindowKeepsTicking) {
    const QString pdf = QStringLiteral("/usr/share/doc/libtasn1-doc/libtasn1.pdf");
    if (!QFileInfo::exists(pdf)) {
        GTEST_SKIP() << "libtasn1-doc is not installed";
    }
    // A container of its own with no converter override, so the real converter runs while store
    // and preferences are still the fixture's.
    ProviderContainer real;
    real.override(dataRepositoryProvider, std::static_pointer_cast<DataRepository>(borrowed(*store)));
    real.override(preferencesProvider, std::static_pointer_cast<Preferences>(borrowed(preferences)));
    Book book;
    book.title = QStringLiteral("libtasn1");
    book.author = QStringLiteral("GNU");
    book.format = QStringLiteral("pdf");
    book.filePath = pdf;
    book.lastReadAt = DateTime::now();
    store->saveBook(book);

    // A 16 ms UI timer runs through the whole conversion; its longest gap is printed.
    QElapsedTimer clock;
    clock.start();
    qint64 last = 0;
    qint64 longest = 0;
    int ticks = 0;
    QTimer timer;
    timer.setInterval(16);
    // A timer fires only when the event loop gets its turn, so a long gap shows how long the UI
    // thread was held up.
    QObject::connect(&timer, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        longest = std::max(longest, now - last);
        last = now;
        ++ticks;
    });
    bool done = false;
    bool answer = false;
    auto run = [](QWidget *context, ProviderContainer *c, Book b, bool *result,
                  bool *finished) -> QCoro::Task<> {
        *result = co_await ReaderRouter::convertPdfBookToEpub(context, *c, std::move(b), std::nullopt,
                                                              std::nullopt, true);
        *finished = true;
    };
    run(host.get(), &real, book, &answer, &done);
    ASSERT_TRUE(waitUntil([&] { return dialog(kModeTitle) != nullptr; }));
    timer.start();
    // Restarts the measurement at the answer to the dialog; otherwise the first gap would include
    // the time spent waiting for the question.
    last = clock.elapsed();
    choose(dialog(kModeTitle), QStringLiteral("文本重排模式"));
    // Converting a whole manual takes far longer than a normal wait, so up to three minutes are
    // allowed.
    ASSERT_TRUE(waitUntil([&] { return qobject_cast<EpubV3ReaderScreen *>(Navigator::of(host.get()).top()); },
                          180000));
    timer.stop();
    std::printf("[ conversion ] %d UI ticks, longest gap %lld ms\n", ticks, static_cast<long long>(longest));
    // A low bar that holds on slow machines. It rules out an event loop that stood still
    // throughout, while the longest gap is printed and not checked.
    EXPECT_GE(ticks, 3);
    auto *reader = qobject_cast<EpubV3ReaderScreen *>(Navigator::of(host.get()).top());
    EXPECT_TRUE(waitUntil([&] { return !reader->controller()->pages().empty(); }));
    reader->close();
    // The call answers only after its reader is closed, and the coroutine writes into locals of
    // this test, so it must have ended before they go out of scope.
    ASSERT_TRUE(waitUntil([&] { return done; }));
    EXPECT_TRUE(answer);
    // The stored value is relative to the library, so it is resolved to an absolute path before
    // the file is looked for.
    EXPECT_TRUE(QFileInfo::exists(StorageHelper::getAbsolutePath(
        *preferences.getString(QStringLiteral("pdf_converted_epub_id_") + QString::number(book.id)))));
}

} // namespace
} // namespace pagora::test
