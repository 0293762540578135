// An image book in the EPUB reader: its pages are recognised in the background once it is open, and
// in-book search finds the recognised text and shows the page it was found on.
#include "core/method_channel.h"
#include "l10n/app_localizations.h"
#include "providers/image_ocr_providers.h"
#include "screens/readers/reader_test_support.h"
#include "screens/readers/v3/paged_view.h"
#include "services/image_ocr_service.h"
#include "services/native_ocr_platform.h"
#include "services/unified_epub_compiler.h"
#include "support/await.h"
#include "widgets/overlay.h"
#include "widgets/reader/reader_search_sheet.h"
#include "widgets/search_field.h"

#include <QBuffer>
#include <QCoroTimer>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <gtest/gtest.h>

namespace pagora::test {
namespace {

// The label is only there to make a valid picture with something on it. The OCR handlers below
// never look at the pixels and build their text from the file name, so a change to the drawing
// cannot change what a search finds.
QByteArray drawnPage(const QString &label) {
    QImage image(120, 160, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.drawText(image.rect(), Qt::AlignCenter, label);
    // Ends painting before the image is encoded, so the painter no longer holds the image when
    // save() reads it.
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Works by replacing the native OCR channel for the length of each test, so the service, the
// reader and the search run their own code and only the recognition itself is played.
class ReaderImageOcrTest : public ReaderScreenTestBase {
protected:
    void SetUp() override {
        ReaderScreenTestBase::SetUp();
        // The host's OCR, played by the test: every page reads "page text of <file name>", later.
        MethodChannelRegistry::instance().setHandler(
            NativeOcrPlatform::kChannel, [](QString method, QVariant arguments) -> QCoro::Task<ChannelResult> {
                // Suspends even for a zero delay, so the reply comes from the event loop and not
                // inside the call. Both parameters are taken by value because they are read after
                // this point.
                co_await QCoro::sleepFor(std::chrono::milliseconds(0));
                if (method == QStringLiteral("getAvailability")) {
                    co_return QVariant(QVariantMap{{"available", true},
                                                   {"engine", "tesseract"},
                                                   {"engineVersion", "5"},
                                                   {"supportedLanguages", QVariantList{"zh-Hans", "en-US"}}});
                }
                // Any method but getAvailability lands here and is answered as a recognition that
                // succeeds. "/a/b/x.png" gives "page text of x.png", and the searches below use
                // only the fixed words, not the file name.
                const QString name = QFileInfo(arguments.toMap().value("absolutePath").toString()).fileName();
                const QString text = QStringLiteral("page text of ") + name;
                co_return QVariant(QVariantMap{{"text", text},
                                               {"blocks", QVariantList{QVariantMap{{"text", text}, {"confidence", 0.9}}}},
                                               {"averageConfidence", 0.9},
                                               {"lowConfidenceLineCount", 0}});
            });
    }
    // The handler goes first, while the base fixture is still up. This also removes the one a test
    // has put in its place, whose captured locals are already gone by now.
    void TearDown() override {
        MethodChannelRegistry::instance().removeHandler(NativeOcrPlatform::kChannel);
        ReaderScreenTestBase::TearDown();
    }
};

TEST_F(ReaderImageOcrTest, RecognisedPagesAreFoundAndAHitShowsItsPage) {
    QStringList images;
    for (int i = 1; i <= 3; ++i) {
        const QString path = root() + QStringLiteral("/scan%1.png").arg(i);
        images << path;
        if (i != 2) {  // the second page's image is missing
            // Closed at the end of this block, which flushes the bytes to disk before the images
            // are compiled.
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(drawnPage(QStringLiteral("Page %1").arg(i)));
        }
    }
    // All three paths are passed, the missing one included, so the third image keeps its number:
    // the hits below are expected on pages 1 and 3, not 1 and 2.
    const CompiledPublication publication =
        await(UnifiedEpubCompiler::compileImageCollection(images, QStringLiteral("Scans"), QStringLiteral("Me")));
    Book book;
    book.title = QStringLiteral("Scans");
    book.author = QStringLiteral("Me");
    book.format = QStringLiteral("epub");
    book.filePath = publication.epubRelativePath;
    book.filePaths = publication.sourceImagePaths;
    book.lastReadAt = DateTime::now();
    store->saveBook(book);

    EpubV3ReaderScreen *screen = openReader(book);
    ASSERT_TRUE(screen);
    EpubV3ReaderController *controller = screen->controller();
    ASSERT_TRUE(controller->isImageBook());
    // Recognised in the background after opening: pages 1 and 3 hold text, page 2 failed.
    ASSERT_TRUE(waitUntil([&] {
        // Counted afresh at each poll. The handler never reports a failure and does not check that
        // the file exists, so page 2 has to fail before the host's answer counts for it.
        int succeeded = 0;
        for (const ImageOcrPage &page : controller->imageOcrPages()) {
            succeeded += page.status == QStringLiteral("succeeded") ? 1 : 0;
        }
        return succeeded == 2;
    }));
    // Without the typing delay the search starts as soon as the text is set.
    screen->searchNotifier().setDebounceInterval(0);
    // Kept because it becomes ready only when the sheet has closed, which is how the test sees
    // that choosing a hit closes it.
    auto opened = screen->openSearchSheet();
    ReaderSearchSheet *sheet = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (sheet = host->findChild<ReaderSearchSheet *>()) != nullptr; }));
    // Upper case on purpose: the recognised text is "page text of …", so a hit shows that case is
    // ignored.
    sheet->field()->setText(QStringLiteral("PAGE TEXT"));
    ASSERT_TRUE(waitUntil([&] { return sheet->model()->rowCount() == 2; }));
    EXPECT_EQ(sheet->model()->resultAt(0)->chapterTitle, QStringLiteral("第 1 页"));
    EXPECT_EQ(sheet->model()->resultAt(1)->chapterTitle, QStringLiteral("第 3 页"));
    // Rows count from 0, so this is the second hit, page 3.
    sheet->choose(1);
    ASSERT_TRUE(waitUntil([&] { return opened.isReady(); }));
    // The jump may still be under way when the sheet has closed. Each poll ends any page motion,
    // and the size check keeps the index inside a page list that may be empty or shorter for a
    // moment. The page shown is then traced through its chapter index to the spine entry.
    ASSERT_TRUE(waitUntil([&] {
        screen->pagedView()->finishMotion();
        const auto &pages = controller->pages();
        const int current = controller->currentPageIndex();
        return current < int(pages.size()) &&
               controller->parsedEpub()->spine[size_t(pages[size_t(current)].chapterIndex)].href.endsWith(
                   QStringLiteral("page_0003.xhtml"));
    }));
}

// The shelf starts recognising a new image book right after its import; the book is opened while
// that job runs. The reader shows the recognition running with its count of pages, and a search
// finds each page as soon as it is recognised, without closing and reopening the book.
TEST_F(ReaderImageOcrTest, PagesRecognisedByARunningJobAreFoundAtOnceAndTheReaderShowsTheJob) {
    // The host recognises one page each time the test lets it.
    struct Gate {
        // A request waits while released <= served. At 0 and 0 it waits; one release makes it 1
        // and 0, the page is answered and served becomes 1, so the next request waits again at 1
        // and 1.
        int released = 0;
        int served = 0;
    } gate;
    MethodChannelRegistry::instance().setHandler(
        NativeOcrPlatform::kChannel,
        [&gate](QString method, QVariant arguments) -> QCoro::Task<ChannelResult> {
            // Availability is answered without the gate, so the job can start and report itself
            // running before a page is let through.
            if (method == QStringLiteral("getAvailability")) {
                co_return QVariant(QVariantMap{{"available", true},
                                               {"engine", "tesseract"},
                                               {"engineVersion", "5"},
                                               {"supportedLanguages", QVariantList{"zh-Hans", "en-US"}}});
            }
            while (gate.released <= gate.served) {
                co_await QCoro::sleepFor(std::chrono::milliseconds(1));
            }
            // Nothing suspends between leaving the loop and this line, so one release cannot let
            // two requests through.
            ++gate.served;
            const QString name = QFileInfo(arguments.toMap().value("absolutePath").toString()).fileName();
            const QString text = QStringLiteral("page text of ") + name;
            co_return QVariant(
                QVariantMap{{"text", text},
                            {"blocks", QVariantList{QVariantMap{{"text", text}, {"confidence", 0.9}}}},
                            {"averageConfidence", 0.9},
                            {"lowConfidenceLineCount", 0}});
        });
    const auto release = [&gate] { ++gate.released; };

    QStringList images;
    for (int i = 1; i <= 3; ++i) {
        images << root() + QStringLiteral("/scan%1.png").arg(i);
        QFile file(images.last());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(drawnPage(QStringLiteral("Page %1").arg(i)));
    }
    const CompiledPublication publication = await(
        UnifiedEpubCompiler::compileImageCollection(images, QStringLiteral("Scans"), QStringLiteral("Me")));
    Book book;
    book.title = QStringLiteral("Scans");
    book.author = QStringLiteral("Me");
    book.format = QStringLiteral("epub");
    book.filePath = publication.epubRelativePath;
    book.filePaths = publication.sourceImagePaths;
    book.lastReadAt = DateTime::now();
    store->saveBook(book);
    ImageOcrService &ocr = container.read(imageOcrServiceProvider);
    // With the gate shut this job cannot finish, so it is certain to be still running when the
    // reader opens.
    auto shelfJob = ocr.recognizeBookBestEffort(book);
    ASSERT_TRUE(waitUntil([&] { return ocr.activity().state().running; }));

    EpubV3ReaderScreen *screen = openReader(book);
    ASSERT_TRUE(screen);
    screen->searchNotifier().setDebounceInterval(0);
    // Opens the sheet, searches, and returns the chapter titles in row order. It checks with
    // EXPECT because ASSERT returns no value and cannot be used in a lambda that returns a list.
    const auto hitsFor = [&](const QString &query) {
        auto opened = screen->openSearchSheet();
        ReaderSearchSheet *sheet = nullptr;
        // The sheet of this opening (the one closed before may still be sliding away).
        EXPECT_TRUE(waitUntil([&] {
            for (ReaderSearchSheet *shown : host->findChildren<ReaderSearchSheet *>()) {
                if (!BottomSheet::of(shown)->isFinishing()) {
                    sheet = shown;
                }
            }
            return sheet != nullptr;
        }));
        sheet->field()->setText(query);
        EXPECT_TRUE(waitUntil([&] {
            // Matching the query as well as the idle flag keeps a later call from taking the
            // finished state of an earlier search for its own.
            const EpubSearchState &state = screen->searchNotifier().state();
            return state.query == query && !state.isSearching;
        }));
        QStringList titles;
        for (int row = 0; row < sheet->model()->rowCount(); ++row) {
            titles << sheet->model()->resultAt(row)->chapterTitle;
        }
        // Closed and waited for before returning, so the next call can open a sheet of its own.
        BottomSheet::of(sheet)->finish();
        EXPECT_TRUE(waitUntil([&] { return opened.isReady(); }));
        return titles;
    };

    ASSERT_TRUE(waitUntil([&] { return screen->ocrStatusText() == QStringLiteral("正在识别文字 0/3 页"); }))
        << screen->ocrStatusText().toStdString();
    release();
    // A stable state to wait for: the second page is held at the gate, so the count stays at 1/3
    // through the search and the change of language below.
    ASSERT_TRUE(waitUntil([&] { return screen->ocrStatusText() == QStringLiteral("正在识别文字 1/3 页"); }))
        << screen->ocrStatusText().toStdString();
    EXPECT_EQ(hitsFor(QStringLiteral("page text")), QStringList{QStringLiteral("第 1 页")});
    // Static, so it outlives the test body, as the fixture's host does.
    static const AppLocalizationsEn en;
    host->setLocalizations(en);
    EXPECT_EQ(screen->ocrStatusText(), QStringLiteral("Recognising text: 1/3 pages"));

    // Two releases in a row bring released to 3 with served at 1, enough for both remaining pages.
    release();
    release();
    // Once the job is done no request is left waiting on gate, which the handler holds by
    // reference and which ends with this body.
    ASSERT_TRUE(waitUntil([&] { return shelfJob.isReady(); }));
    ASSERT_TRUE(waitUntil([&] { return screen->ocrStatusText().isEmpty(); })) << "nothing runs any more";
    // Words from the middle of the text, in the other case, searched on the same open screen. The
    // page titles are expected unchanged although the host now speaks English.
    EXPECT_EQ(hitsFor(QStringLiteral("TEXT OF")),
              (QStringList{QStringLiteral("第 1 页"), QStringLiteral("第 2 页"), QStringLiteral("第 3 页")}));
}

} // namespace
} // namespace pagora::test
