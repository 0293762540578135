/*
 * Runs OCR jobs over the page images of a small book and checks what they leave behind: page
 * records in the store, progress events, log lines and the files the host was asked to read. A
 * fake host answers on the method channel that the platform object calls, while the store and the
 * image files are real ones. A test builds a book, starts a job with the service, and turns the
 * event loop until the job ends. The store outlives single jobs, so later jobs meet the records of
 * earlier ones.
 */
#include "core/paths.h"
#include "repositories/local_data_repository.h"
#include "services/image_ocr_service.h"
#include "support/await.h"
#include "support/temp_dir.h"
#include "utils/file_fingerprint.h"
#include "utils/logger.h"
#include "utils/storage_helper.h"

#include <QCoroTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

using namespace pagora;

namespace {

// The host's OCR channel played by the test: availability from a queue of replies (then the last
// one again), pages recognised as "text of <file name>" unless the file is listed as failing.
class FakeOcrHost {
public:
    explicit FakeOcrHost(MethodChannelRegistry &channels) : _channels(channels) { install(); }
    // Called again before each test or case, so it also undoes an earlier uninstall(). It leaves
    // availabilityReplies alone; a test that changes them keeps its own list.
    void install() {
        failing.clear();
        recognized.clear();
        availabilityCalls = 0;
        // The handler keeps a pointer to this object, so the host must live as long as calls can
        // come through the channel.
        _channels.setHandler(NativeOcrPlatform::kChannel, [this](QString method, QVariant arguments) {
            return handle(method, arguments);
        });
    }
    void uninstall() { _channels.removeHandler(NativeOcrPlatform::kChannel); }

    // Must hold at least one reply, since handle() falls back on the last one.
    std::vector<ChannelResult> availabilityReplies{
        QVariant(QVariantMap{{"available", true},
                             {"engine", "tesseract"},
                             {"engineVersion", "5.3.0"},
                             {"supportedLanguages", QVariantList{"zh-Hans", "zh-Hant", "en-US"}}})};
    QStringList failing;
    int availabilityCalls = 0;
    // Files the host was asked to read, in order, including those that then failed.
    QStringList recognized;

private:
    // The arguments are taken by value because the coroutine suspends before it reads them;
    // references could be gone by then.
    QCoro::Task<ChannelResult> handle(QString method, QVariant arguments) {
        // The host answers later, never inside the call.
        co_await QCoro::sleepFor(std::chrono::milliseconds(0));
        if (method == "getAvailability") {
            // With two replies, calls 0, 1 and 2 get replies 0, 1 and 1.
            const ChannelResult reply =
                availabilityReplies[std::min<size_t>(availabilityCalls, availabilityReplies.size() - 1)];
            ++availabilityCalls;
            co_return reply;
        }
        const QString name = QFileInfo(arguments.toMap().value("absolutePath").toString()).fileName();
        // Noted before the failure check, so a failing page still shows that it was tried.
        recognized.append(name);
        if (failing.contains(name)) {
            co_return ChannelError{"recognition_failed", "cannot read " + name};
        }
        // The block carries no bounding box and no lines, which lets the record test see what is
        // stored in their place.
        co_return QVariant(QVariantMap{
            {"text", "text of " + name},
            {"blocks", QVariantList{QVariantMap{{"text", "text of " + name}, {"confidence", 0.5}}}},
            {"averageConfidence", 0.5},
            {"lowConfidenceLineCount", 1}});
    }

    MethodChannelRegistry &_channels;
};

struct JobOutcome {
    int events = 0;
    bool finished = false;
    // Set only by the failed signal, and then finished stays false.
    std::optional<QString> failure;
};

class ImageOcrServiceTest : public test::TempDirTest {
public:
    // The log is emptied here so that logged() finds only lines of the current case, and the
    // service comes last because it is built on the store.
    void SetUp() override {
        TempDirTest::SetUp();
        Logger::resetForTesting();
        host.install();
        store = std::make_unique<LocalDataRepository>();
        service = std::make_unique<ImageOcrService>(*store, platform);
    }
    // The service goes before the store it was built on. JobsByBookAndHost also calls this pair
    // itself between cases, so both must work more than once in a test.
    void TearDown() override {
        service.reset();
        store.reset();
        TempDirTest::TearDown();
    }

    // An image book of id 7 whose pages are files of the library folder; names listed in `missing`
    // are stored in the book but never written.
    Book imageBook(const QStringList &pages, const QStringList &missing = {}) {
        Book book;
        book.id = 7;
        book.format = "epub";
        book.filePaths = pages;
        for (const QString &page : pages) {
            if (!missing.contains(page)) {
                // The bytes contain the file name, so no two pages have the same content.
                writeImage(page, "image " + page.toUtf8());
            }
        }
        return book;
    }
    // A failed ASSERT_TRUE leaves only this function, which must return void for it; the calling
    // test goes on.
    void writeImage(const QString &page, const QByteArray &bytes) {
        QFile file(StorageHelper::getAbsolutePath(page));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

    // The book "a.png", "b.png" after a job in which b.png failed; nothing recognised since.
    Book afterAJobWhereBFailed() {
        host.failing = {"b.png"};
        const Book book = imageBook({"a.png", "b.png"});
        run(service->recognizeBook(book));
        // Forgets the first job's requests, so that a case sees only its own. b.png stays in the
        // failing list until the case clears it.
        host.recognized.clear();
        return book;
    }

    // Turns the event loop until the job ends and reports what it signalled. The signals are
    // connected after the job was created, so the counts are right only while a job emits nothing
    // before control returns to the event loop. The lambdas write to locals of this call, so
    // finished or failed has to be the job's last signal.
    JobOutcome run(OcrJob *job) {
        JobOutcome outcome;
        bool done = false;
        QObject::connect(job, &OcrJob::progress, [&] { ++outcome.events; });
        QObject::connect(job, &OcrJob::finished, [&] { outcome.finished = done = true; });
        QObject::connect(job, &OcrJob::failed, [&](const QString &error) {
            outcome.failure = error;
            done = true;
        });
        // The number of turns is bounded; leaving the loop that way shows as a failed check on
        // done.
        for (int turns = 0; !done && turns < 100000; ++turns) {
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
        }
        EXPECT_TRUE(done);
        return outcome;
    }

    // One entry per page of the book, by page index; "-" stands for a page with no record.
    QStringList statuses(const Book &book) {
        QStringList result;
        for (int i = 0; i < book.filePaths.size(); ++i) {
            const auto page = store->getImageOcrPage(book.id, i);
            result.append(page ? page->status : "-");
        }
        return result;
    }

    // Matches any part of a line, so cases may give just the telling piece of a message.
    static bool logged(const QString &text) {
        for (const QString &line : Logger::sessionLogs()) {
            if (line.contains(text)) {
                return true;
            }
        }
        return false;
    }

    // The host and the platform are both built on the channels, so the channels have to be
    // declared first.
    MethodChannelRegistry channels;
    FakeOcrHost host{channels};
    NativeOcrPlatform platform{channels};
    // Held by pointer so that a test can replace the store or the service midway, as the cases
    // without a host do.
    std::unique_ptr<LocalDataRepository> store;
    std::unique_ptr<ImageOcrService> service;
};

} // namespace

TEST_F(ImageOcrServiceTest, JobsByBookAndHost) {
    struct Case {
        const char *name;
        // Runs before the job: sets up the host and the store, returns the book.
        std::function<Book(ImageOcrServiceTest &)> before;
        bool force;
        // Page statuses after the job, in the form statuses() gives.
        QStringList statuses;
        // Files sent to the host by the job under test alone.
        QStringList recognized;
        // A job that goes through n pages gives n + 2 events, so three pages give 5. Failed,
        // missing and unchanged pages count too. A skipped book gives none, and an unsupported one
        // gives a single event.
        int events;
        // Null when the case checks no log line.
        const char *logLine;
    };
    const Case cases[] = {
        {"a gallery book is no image book",
         [](ImageOcrServiceTest &t) {
             // The page is an ordinary image, so only the format can make the job skip the book.
             Book book = t.imageBook({"a.png"});
             book.format = "gallery";
             return book;
         },
         false,
         {"-"},
         {},
         0,
         "[ImageOCR][Job] Skip non-image book: bookId=7, format=gallery"},
        {"an EPUB listing a text file is no image book",
         [](ImageOcrServiceTest &t) {
             return t.imageBook({"a.png", "b.txt"});
         },
         false,
         {"-", "-"},
         {},
         0,
         "Skip non-image book"},
        {"every page recognised, events: start, one per page, end",
         [](ImageOcrServiceTest &t) {
             return t.imageBook({"a.png", "b.JPG", "c.webp"});
         },
         false,
         {"succeeded", "succeeded", "succeeded"},
         {"a.png", "b.JPG", "c.webp"},
         5,
         "[ImageOCR][Job] Completed: bookId=7, pages=3"},
        {"a failing page is recorded and the job goes on",
         [](ImageOcrServiceTest &t) {
             // The log counts pages from 1, so the page stored under index 0 appears as page=1/2.
             t.host.failing = {"a.png"};
             return t.imageBook({"a.png", "b.png"});
         },
         false,
         {"failed", "succeeded"},
         {"a.png", "b.png"},
         4,
         "[ImageOCR][Error] Page failed: bookId=7, page=1/2, error=cannot read a.png"},
        {"a missing middle image costs only its page",
         [](ImageOcrServiceTest &t) {
             // b.png never reaches the host and gets no record, yet it has its progress event like
             // the others.
             return t.imageBook({"a.png", "b.png", "c.png"}, {"b.png"});
         },
         false,
         {"succeeded", "-", "succeeded"},
         {"a.png", "c.png"},
         5,
         "[ImageOCR][Error] Page failed: bookId=7, page=2/3"},
        {"unchanged keys leave succeeded and failed pages as they are",
         [](ImageOcrServiceTest &t) { return t.afterAJobWhereBFailed(); },
         false,
         {"succeeded", "failed"},
         {},
         4,
         nullptr},
        {"force recognises them again",
         [](ImageOcrServiceTest &t) {
             const Book book = t.afterAJobWhereBFailed();
             t.host.failing.clear();
             return book;
         },
         true,
         {"succeeded", "succeeded"},
         {"a.png", "b.png"},
         4,
         nullptr},
        {"a replaced image is recognised again, even after a failure",
         [](ImageOcrServiceTest &t) {
             const Book book = t.afterAJobWhereBFailed();
             t.host.failing.clear();
             // New bytes change the fingerprint and with it the content key. The key of a.png is
             // unchanged, so only b.png goes to the host.
             t.writeImage("b.png", "another image");
             return book;
         },
         false,
         {"succeeded", "succeeded"},
         {"b.png"},
         4,
         nullptr},
        {"without the host's OCR every page is unsupported, recognised text is kept",
         [](ImageOcrServiceTest &t) {
             const Book book = t.imageBook({"a.png", "b.png"});
             t.run(t.service->recognizeBook(book));
             ImageOcrPage second = *t.store->getImageOcrPage(7, 1);
             // Leaves one succeeded and one failed record, to show that the job overwrites the
             // second and keeps the first.
             second.status = "failed";
             t.store->saveImageOcrPage(second);
             t.host.uninstall();
             // The old service has already kept a good availability answer; a new one has to ask,
             // and then finds no handler.
             t.service = std::make_unique<ImageOcrService>(*t.store, t.platform);
             t.host.recognized.clear();
             return book;
         },
         false,
         {"succeeded", "unsupported"},
         {},
         1,
         "[ImageOCR][Capability] Marked unsupported: bookId=7, reason=unsupported_platform"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The framework has already run SetUp() once for the test, so each case first ends the
        // previous state and then starts with an empty store and log.
        TearDown();
        SetUp();
        const Book book = c.before(*this);
        const JobOutcome outcome = run(service->recognizeBook(book, c.force));
        EXPECT_TRUE(outcome.finished);
        EXPECT_EQ(outcome.events, c.events);
        EXPECT_EQ(statuses(book), c.statuses);
        EXPECT_EQ(host.recognized, c.recognized);
        if (c.logLine) {
            EXPECT_TRUE(logged(c.logLine));
        }
        // The flag is shared by all services, so a job left active would make the next case's job
        // be skipped.
        EXPECT_FALSE(ImageOcrService::isJobActive());
    }
}

TEST_F(ImageOcrServiceTest, RecordsOfARecognisedAndAnUnsupportedPage) {
    const Book book = imageBook({"a.png"});
    run(service->recognizeBook(book));
    const ImageOcrPage page = *store->getImageOcrPage(7, 0);
    // Computed from the file on its own, so the record is compared with a value the service did
    // not supply.
    const QString fingerprint = FileFingerprint::generate(StorageHelper::getAbsolutePath("a.png"));
    // The key joins book id, page index, fingerprint, engine, version and languages, so a change
    // in one of them gives another key.
    EXPECT_EQ(page.contentKey, "ocr:7:0:" + fingerprint + ":tesseract:5.3.0:zh-Hans,zh-Hant,en-US");
    EXPECT_EQ(page.imageRelativePath, "a.png");
    EXPECT_EQ(page.imageFingerprint, fingerprint);
    EXPECT_EQ(page.engine, "tesseract");
    EXPECT_EQ(page.engineVersion, "5.3.0");
    EXPECT_EQ(page.languageHintsJson, R"(["zh-Hans","zh-Hant","en-US"])");
    EXPECT_EQ(page.text, "text of a.png");
    // The missing box is stored as zeros and the missing lines as an empty list.
    EXPECT_EQ(page.blocksJson, R"([{"text":"text of a.png","confidence":0.5,)"
                               R"("boundingBox":{"x":0.0,"y":0.0,"width":0.0,"height":0.0},"lines":[]}])");
    EXPECT_EQ(page.lowConfidenceLineCount, 1);
    EXPECT_FALSE(page.errorCode.has_value());
    // "text of a.png" has 13 characters, and the confidence 0.5 is printed with two decimals.
    EXPECT_TRUE(logged("[ImageOCR][Page] Succeeded: bookId=7, page=1/1, chars=13, confidence=0.50"));

    host.uninstall();
    // A second service is needed because the fixture's one has kept the answer from the first job.
    ImageOcrService withoutHost(*store, platform);
    const Book other = [&] {
        Book b = imageBook({"x.png"});
        // imageBook() gives id 7; another id keeps this record apart from the one checked above.
        b.id = 8;
        return b;
    }();
    run(withoutHost.recognizeBook(other));
    const ImageOcrPage unsupported = *store->getImageOcrPage(8, 0);
    // Without an engine the key is just the book, the page and the word unsupported.
    EXPECT_EQ(unsupported.contentKey, "ocr:8:0:unsupported");
    EXPECT_EQ(unsupported.status, "unsupported");
    EXPECT_EQ(unsupported.errorCode, "unsupported_platform");
    EXPECT_EQ(unsupported.errorMessage, "unsupported_platform");
    EXPECT_EQ(unsupported.imageFingerprint, "");
}

TEST_F(ImageOcrServiceTest, AvailabilityFromAnErrorReplyIsAskedAgain) {
    const ChannelResult available = host.availabilityReplies.front();
    // The first availability call gets the error, the later ones the good reply.
    host.availabilityReplies = {ChannelError{"ocr_starting", "not yet"}, available};
    const Book book = imageBook({"a.png"});

    run(service->recognizeBook(book));
    // The code of the error reply ends up in the page record.
    EXPECT_EQ(store->getImageOcrPage(7, 0)->errorCode, "ocr_starting");
    run(service->recognizeBook(book));
    EXPECT_EQ(statuses(book), QStringList{"succeeded"});
    // The good answer is kept.
    run(service->recognizeBook(book));
    // Three jobs make two calls: the error is not kept, the second answer is, and the third job
    // uses it.
    EXPECT_EQ(host.availabilityCalls, 2);
    EXPECT_TRUE(logged("[ImageOCR][Capability] available=false, engine=--, reason=ocr_starting"));
    EXPECT_TRUE(logged("[ImageOCR][Capability] available=true, engine=tesseract, reason=--"));
}

TEST_F(ImageOcrServiceTest, OneJobAtATimeAndCancelStopsAtTheNextEvent) {
    const Book book = imageBook({"a.png", "b.png", "c.png"});
    OcrJob *first = service->recognizeBook(book);
    // Started before the event loop has turned, while the first job is still active, so this one
    // is turned away: it finishes without progress and without failing.
    OcrJob *second = service->recognizeBook(book);
    int firstEvents = 0;
    QObject::connect(first, &OcrJob::progress, [&] {
        // Event 1 is the start and event 2 follows a.png, so cancelling here keeps b.png from
        // being sent and no end event comes.
        if (++firstEvents == 2) {
            first->cancel();
        }
    });
    const JobOutcome dropped = run(second);
    EXPECT_EQ(dropped.events, 0);
    EXPECT_TRUE(dropped.finished);
    EXPECT_TRUE(logged("[ImageOCR][Job] Skip because another OCR job is active: bookId=7"));

    // Waiting for the second job may leave the first one unfinished, so this waits for the shared
    // flag to clear.
    for (int turns = 0; ImageOcrService::isJobActive() && turns < 100000; ++turns) {
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
    }
    EXPECT_FALSE(ImageOcrService::isJobActive());
    EXPECT_EQ(firstEvents, 2);
    EXPECT_EQ(host.recognized, QStringList{"a.png"});

    // A listener that goes away gets nothing more; the job still ends its work.
    auto *reader = new QObject;
    int readerEvents = 0;
    OcrJob *third = service->recognizeBook(book);
    // With reader as the context object, Qt drops the connection when reader is deleted, which
    // happens inside its first event.
    QObject::connect(third, &OcrJob::progress, reader, [&] {
        if (++readerEvents == 1) {
            delete reader;
        }
    });
    // run() adds its own listeners, so the job is still followed to its end after reader is gone.
    EXPECT_TRUE(run(third).finished);
    EXPECT_EQ(readerEvents, 1);
    EXPECT_EQ(statuses(book), (QStringList{"succeeded", "succeeded", "succeeded"}));
}

TEST_F(ImageOcrServiceTest, BestEffortLogsAFailedJob) {
    store.reset();
    // The store's side file is a folder: reading a page record fails, which ends the job.
    QDir().mkpath(documentsDirectory() + "/image_ocr_pages.json");
    // Opened only once the folder is in place, so that this store meets it when reading page
    // records.
    store = std::make_unique<LocalDataRepository>();
    service = std::make_unique<ImageOcrService>(*store, platform);
    const Book book = imageBook({"a.png"});
    // The wait returns normally although the job fails; the error shows only in the log.
    test::await(service->recognizeBookBestEffort(book));
    EXPECT_TRUE(logged("[ImageOCR][Error] Job failed: bookId=7, error="));
    // A failed job has to release the flag too, or the next one would be skipped.
    EXPECT_FALSE(ImageOcrService::isJobActive());

    // The same failure through recognizeBook() reaches the caller, as a failed signal instead of
    // finished.
    const JobOutcome outcome = run(service->recognizeBook(book));
    EXPECT_FALSE(outcome.finished);
    EXPECT_TRUE(outcome.failure.has_value());
}
