// The EPUB reader on moby-dick.epub (or the book PAGORA_BENCH_BOOK names) in a 668 × 800 window
// (page 584 × 716, 17 px, line height 1.75; PAGORA_BENCH_WINDOW sets another size):
//  - BM_ReaderFirstPage: from opening the book (parse, index, lay out its first chapter) to its first
//    page painted at the screen's pixel density;
//  - BM_ReaderTurnPaint: the frames of standard page turns, painted from the cached pages; reports the
//    median and the 99th percentile of one frame (wall time, and the thread's CPU time);
//  - BM_ReaderWholeBook: paging through every page of the book (neighbours laid out as the reader
//    goes, each page painted), reporting the process's peak resident memory;
//  - BM_ReaderCurlPaint: the frames of "physical" page turns (the curl over the cached pages), 16 frames
//    a turn; the median and 99th percentile of one frame, wall and thread CPU time;
//  - BM_ScrolledLongestChapter: the book's longest chapter laid out whole in scrolled mode (every block
//    typeset and placed), wall and thread CPU time;
//  - BM_ScrolledThroughBook: reading the whole book in scrolled mode as a reader scrolls it (End, then
//    PageDown pulls past each chapter's end into the next), reporting the chapters whose pages are
//    held at the end and the process's resident memory, now and at its peak;
//  - BM_ReaderSearch: in-book search for "whale" (or PAGORA_BENCH_QUERY) over the whole book's chapter
//    texts, the texts handed to the search sheet included (goal: at most 50 ms), with the number of hits;
//  - BM_ReaderSearchAtOpening: the same search started as soon as the book is open, before its texts
//    are read, as the search sheet runs it (the hits grow as the worker reads the chapters): the time
//    to the first hits and to all of them, and the longest the window's thread was held meanwhile.
// Each reports the machine's load average (1 minute) when it ran.
#include "bench_support.h"
#include "repositories/local_data_repository.h"
#include "core/preferences.h"
#include "screens/readers/v3/controller/epub_v3_reader_controller.h"
#include "screens/readers/v3/paged_view.h"
#include "screens/readers/v3/scrolled_chapter_view.h"
#include "providers/epub_search_provider.h"
#include "services/epub_search_service.h"
#include "theme/app_theme.h"
#include "screens/readers/v3/controller/reader_change.h"
#include "epub_v3/parser/book_texts.h"
#include "widgets/reader/physical_turn_page_host.h"
#include "core/task.h"
#include "core/worker.h"
#include "widgets/reader/v3_image_block.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QKeyEvent>
#include <QPixmap>
#include <QTemporaryDir>
#include <QTimer>
#include <QVariantAnimation>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <memory>

namespace {

using namespace pagora;
using namespace pagora::bench;

const QString kBook = benchBook();
// PAGORA_BENCH_WINDOW=1280x800 runs them at another window size (a wide one shows two pages side by side).
QSize benchWindow() {
    const QStringList given = qEnvironmentVariable("PAGORA_BENCH_WINDOW").split(u'x');
    if (given.size() == 2 && given[0].toInt() > 0 && given[1].toInt() > 0) {
        return {given[0].toInt(), given[1].toInt()};
    }
    return {668, 800};
}
const QSize kWindow = benchWindow();

// Paints a view at even steps of a running animation, timing each frame (wall and thread CPU, ms).
void paintFrames(QVariantAnimation *animation, int count, QWidget &view, QPixmap &target, std::vector<double> &wall,
                 std::vector<double> &cpu) {
    for (int f = 1; f <= count; ++f) {
        if (animation->state() == QAbstractAnimation::Running) {
            animation->setCurrentTime(animation->duration() * f / count);
        }
        QElapsedTimer timer;
        timer.start();
        const double start = threadCpuMs();
        view.render(&target);
        cpu.push_back(threadCpuMs() - start);
        wall.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
}

bool waitFor(const std::function<bool()> &condition) {
    QDeadlineTimer deadline(60000);
    while (!condition()) {
        if (deadline.hasExpired()) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

// A reader over a store in its own folder: the controller and its paged view.
struct Reader {
    QTemporaryDir dir;
    std::unique_ptr<LocalDataRepository> store;
    MemoryPreferences preferences;
    std::unique_ptr<EpubV3ReaderController> controller;
    std::unique_ptr<V3ImageBlock> images;
    std::unique_ptr<PagedView> view;

    explicit Reader(EpubV3ReaderController::Clock clock = {}) {
        qputenv("XDG_DATA_HOME", dir.filePath(QStringLiteral("data")).toUtf8());
        store = std::make_unique<LocalDataRepository>();
        store->init();
        Book book;
        book.id = 1;
        book.title = QStringLiteral("Moby-Dick");
        book.author = QStringLiteral("-");
        book.format = QStringLiteral("epub");
        book.filePath = kBook;
        preferences.setBool(QStringLiteral("reader_immersive_hint_seen"), true);
        controller = std::make_unique<EpubV3ReaderController>(EpubV3ReaderController::Params{book, {}, {}, {}},
                                                              *store, preferences, ReaderIntervals{},
                                                              std::move(clock));
        // The picture boxes in the reader's own colours and type (their captions name the picture in
        // Chinese, so the type decides which CJK face draws them).
        const ThemeData &theme = AppTheme::light();
        images = std::make_unique<V3ImageBlock>(
            [c = controller.get()] { return c->parsedEpub() ? &*c->parsedEpub() : nullptr; },
            V3ImageBlock::Texts{},
            V3ImageBlock::Colors{theme.scheme.surfaceContainerHigh, theme.scheme.onSurface,
                                 theme.style(TextRole::bodyMedium).font()});
        view = std::make_unique<PagedView>(controller.get(), images.get());
        view->resize(kWindow);
    }
    // Opens the book and paints its first page.
    void open() {
        controller->start();
        controller->handleBodySize(QSizeF(kWindow));
        waitFor([&] { return !controller->isLoading() && !controller->pages().empty() && !controller->isRebuildingPages(); });
        view->cachedItem(controller->currentDisplayIndex());
    }
};

void BM_ReaderFirstPage(benchmark::State &state) {
    if (!QFile::exists(kBook)) {
        state.SkipWithError("shared sample books absent");
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        auto reader = std::make_unique<Reader>();
        state.ResumeTiming();
        reader->open();
        state.PauseTiming();
        // Closing the book and its store is not part of opening it.
        reader.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ReaderFirstPage)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_ReaderTurnPaint(benchmark::State &state) {
    if (!QFile::exists(kBook)) {
        state.SkipWithError("shared sample books absent");
        return;
    }
    Reader reader;
    reader.open();
    // Start where there are pages on both sides.
    reader.controller->firePendingPreload();
    waitFor([&] { return reader.controller->loadedChapterIndexes().size() > 3; });
    QPixmap target(kWindow);
    std::vector<double> frames;
    std::vector<double> cpuFrames;
    constexpr int kFramesPerTurn = 17; // 280 ms at 60 frames a second
    for (auto _ : state) {
        for (int turn = 0; turn < 40; ++turn) {
            const int before = reader.controller->currentPageIndex();
            reader.view->showDisplayItem(reader.controller->currentDisplayIndex() + 1, true);
            paintFrames(reader.view->motion(), kFramesPerTurn, *reader.view, target, frames, cpuFrames);
            reader.view->finishMotion();
            // Idle time between turns: the pager prepares the pages beside the new one.
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            benchmark::DoNotOptimize(before);
        }
    }
    state.counters["frames"] = double(frames.size());
    state.counters["p99_cpu_ms"] = percentile(cpuFrames, 0.99);
    state.counters["p50_ms"] = percentile(frames, 0.5);
    state.counters["p99_ms"] = percentile(frames, 0.99);
    state.counters["max_ms"] = percentile(frames, 1);
}
BENCHMARK(BM_ReaderTurnPaint)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ReaderWholeBook(benchmark::State &state) {
    if (!QFile::exists(kBook)) {
        state.SkipWithError("shared sample books absent");
        return;
    }
    int pages = 0;
    for (auto _ : state) {
        Reader reader;
        reader.open();
        EpubV3ReaderController &c = *reader.controller;
        if (c.pages().empty()) {
            state.SkipWithError("the book opened without a page to walk from");
            return;
        }
        const int lastChapter = c.spineLength() - 1;
        while (true) {
            const int next = c.currentPageIndex() + 1;
            if (next >= int(c.pages().size())) {
                // The next chapter arrives with the neighbour loading; the book's end stops the walk.
                if (c.pages().back().chapterIndex >= lastChapter) {
                    break;
                }
                if (!waitFor([&] { return next < int(c.pages().size()); })) {
                    // A walk that stops moving is a fault of the reader, not a long book.
                    state.SkipWithError(QStringLiteral("the walk stopped after page %1 of chapter %2: the next page "
                                                       "never came")
                                            .arg(c.pages()[size_t(c.currentPageIndex())].pageIndexInChapter + 1)
                                            .arg(c.currentChapterIndex())
                                            .toStdString()
                                            .c_str());
                    return;
                }
                continue;
            }
            c.handlePageChanged(next);
            reader.view->showDisplayItem(c.currentDisplayIndex(), false);
            reader.view->cachedItem(c.currentDisplayIndex());
            QCoreApplication::processEvents(QEventLoop::AllEvents);
            ++pages;
        }
        c.flushPendingSave();
    }
    state.counters["pages"] = pages;
    state.counters["peak_rss_mb"] = statusMiB("VmHWM");
}
BENCHMARK(BM_ReaderWholeBook)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_ReaderCurlPaint(benchmark::State &state) {
    if (!QFile::exists(kBook)) {
        state.SkipWithError("shared sample books absent");
        return;
    }
    Reader reader;
    reader.preferences.setString(QString::fromLatin1(EpubV3ReaderController::kPageTurnAnimationKey),
                                 QStringLiteral("physical"));
    reader.open();
    reader.controller->firePendingPreload();
    waitFor([&] { return reader.controller->loadedChapterIndexes().size() > 3; });
    PhysicalTurnPageHost *host = reader.view->physicalHost();
    if (!host) {
        state.SkipWithError("no page-curl host");
        return;
    }
    QPixmap target(kWindow);
    std::vector<double> frames;
    std::vector<double> cpuFrames;
    constexpr int kFramesPerTurn = 16; // 260 ms at 60 frames a second
    for (auto _ : state) {
        for (int turn = 0; turn < 20; ++turn) {
            PageCurlView *curl = host->curlView();
            curl->turn(1);
            paintFrames(curl->turnAnimation(), kFramesPerTurn, *reader.view, target, frames, cpuFrames);
            reader.view->finishMotion();
            // The host reports the turn 260 ms later; the reader then lays out and paints around it.
            waitFor([&] { return host->pendingReports() == 0; });
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            host = reader.view->physicalHost();
        }
    }
    state.counters["frames"] = double(frames.size());
    state.counters["p50_ms"] = percentile(frames, 0.5);
    state.counters["p99_ms"] = percentile(frames, 0.99);
    state.counters["p99_cpu_ms"] = percentile(cpuFrames, 0.99);
    state.counters["load1"] = loadAverage();
}
BENCHMARK(BM_ReaderCurlPaint)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_ScrolledLongestChapter(benchmark::State &state) {
    if (!QFile::exists(kBook)) {
        state.SkipWithError("shared sample books absent");
        return;
    }
    Reader reader;
    reader.preferences.setString(QString::fromLatin1(EpubV3ReaderController::kReaderModeKey),
                                 QStringLiteral("scrolled"));
    reader.open();
    EpubV3ReaderController &c = *reader.controller;
    int longest = 0;
    for (int i = 0; i < int(c.chapterLengths().size()); ++i) {
        if (c.chapterLengths()[size_t(i)] > c.chapterLengths()[size_t(longest)]) {
            longest = i;
        }
    }
    const auto load = [](EpubV3ReaderController *controller, int chapter) -> QCoro::Task<> {
        co_await controller->ensureChapterLoaded(chapter, true);
    };
    detach(load(&c, longest));
    waitFor([&] { return c.currentChapterIndex() == longest && !c.pages().empty(); });
    ScrolledChapterView view(&c, reader.images.get());
    view.resize(kWindow);
    view.show();
    std::vector<double> wall;
    std::vector<double> cpu;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        const double start = threadCpuMs();
        view.invalidate();
        cpu.push_back(threadCpuMs() - start);
        wall.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    state.counters["chapter"] = longest;
    state.counters["chars"] = c.chapterLengths()[size_t(longest)];
    state.counters["blocks"] = double(c.chapterBlockEntries(longest).size());
    state.counters["p50_ms"] = percentile(wall, 0.5);
    state.counters["max_ms"] = percentile(wall, 1);
    state.counters["p50_cpu_ms"] = percentile(cpu, 0.5);
    state.counters["load1"] = loadAverage();
}
BENCHMARK(BM_ScrolledLongestChapter)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_ScrolledThroughBook(benchmark::State &state) {
    if (!QFile::exists(kBook)) {
        state.SkipWithError("shared sample books absent");
        return;
    }
    // The pause after a chapter switch passes on this clock, not the wall's.
    DateTime now = DateTime::fromMicrosecondsSinceEpoch(1'700'000'000'000'000);
    Reader reader([&now] { return now; });
    reader.preferences.setString(QString::fromLatin1(EpubV3ReaderController::kReaderModeKey),
                                 QStringLiteral("scrolled"));
    reader.open();
    EpubV3ReaderController &c = *reader.controller;
    waitFor([&] { return c.bookTextsComplete(); });
    ScrolledChapterView view(&c, reader.images.get());
    view.resize(kWindow);
    view.show();
    const auto press = [&view](Qt::Key key) {
        QKeyEvent event(QEvent::KeyPress, key, Qt::NoModifier);
        QCoreApplication::sendEvent(&view, &event);
    };
    int chapters = 0;
    for (auto _ : state) {
        while (c.currentChapterIndex() + 1 < c.spineLength()) {
            const int next = c.currentChapterIndex() + 1;
            press(Qt::Key_End);
            press(Qt::Key_PageDown);
            if (!waitFor([&] { return c.currentChapterIndex() == next && !c.isScrolledChapterTransitioning(); })) {
                break;
            }
            QCoreApplication::processEvents(QEventLoop::AllEvents);
            now = DateTime::fromMicrosecondsSinceEpoch(now.microsecondsSinceEpoch() +
                                                       (ReaderScrolledMode::kCooldownMs + 1) * 1000LL);
            ++chapters;
        }
    }
    state.counters["chapters_read"] = chapters;
    state.counters["chapters_held"] = double(c.pageStore()->heldChapters().size());
    state.counters["pages_held"] = c.pageStore()->totalLoadedPageCount();
    state.counters["rss_mb"] = statusMiB("VmRSS");
    state.counters["peak_rss_mb"] = statusMiB("VmHWM");
    state.counters["load1"] = loadAverage();
}
BENCHMARK(BM_ScrolledThroughBook)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_ReaderSearch(benchmark::State &state) {
    if (!QFile::exists(kBook)) {
        state.SkipWithError("shared sample books absent");
        return;
    }
    const QString query = qEnvironmentVariable("PAGORA_BENCH_QUERY", QStringLiteral("whale"));
    Reader reader;
    reader.open();
    // The rest of the book is read on a worker after the first page; search then finds the texts made.
    waitFor([&] { return reader.controller->bookTextsComplete(); });
    qsizetype chars = 0;
    size_t hits = 0;
    std::vector<double> wall;
    std::vector<double> textWall;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        const std::map<int, QString> texts = reader.controller->buildSearchChapterTexts();
        const std::map<int, QString> titles = reader.controller->buildSearchChapterTitles();
        textWall.push_back(double(timer.nsecsElapsed()) / 1e6);
        const std::vector<EpubSearchResult> results = EpubSearchService::search(texts, titles, query);
        wall.push_back(double(timer.nsecsElapsed()) / 1e6);
        hits = results.size();
        chars = 0;
        for (const auto &[index, text] : texts) {
            chars += text.size();
        }
        benchmark::DoNotOptimize(results.data());
    }
    state.counters["hits"] = double(hits);
    state.counters["chars"] = double(chars);
    state.counters["p50_ms"] = percentile(wall, 0.5);
    state.counters["texts_p50_ms"] = percentile(textWall, 0.5);
    state.counters["max_ms"] = percentile(wall, 1);
    state.counters["load1"] = loadAverage();
}
BENCHMARK(BM_ReaderSearch)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_ReaderSearchAtOpening(benchmark::State &state) {
    if (!QFile::exists(kBook)) {
        state.SkipWithError("shared sample books absent");
        return;
    }
    const QString query = qEnvironmentVariable("PAGORA_BENCH_QUERY", QStringLiteral("whale"));
    std::vector<double> firstHits;
    std::vector<double> allHits;
    std::vector<double> held;
    size_t hits = 0;
    long reads = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // Each opening reads the book's texts anew, as the first opening in a process does.
        epub::BookTexts::clearAll();
        auto reader = std::make_unique<Reader>();
        reader->controller->start();
        reader->controller->handleBodySize(QSizeF(kWindow));
        waitFor([&] { return !reader->controller->isLoading(); });
        state.ResumeTiming();
        const long readsBefore = epub::BookTexts::chaptersRead();
        EpubV3ReaderController &c = *reader->controller;
        // The longest stretch in which the window's thread did not come back to its event loop.
        QElapsedTimer sinceTick;
        double longest = 0;
        QTimer ticker;
        ticker.setInterval(1);
        QObject::connect(&ticker, &QTimer::timeout, [&] {
            longest = std::max(longest, double(sinceTick.nsecsElapsed()) / 1e6);
            sinceTick.restart();
        });
        QElapsedTimer timer;
        timer.start();
        sinceTick.start();
        ticker.start();
        // As the search sheet runs it: the chapters known now, then those the worker reads.
        EpubSearchNotifier search(0);
        int given = c.knownChapterCount();
        search.search(c.buildSearchChapterTexts(), c.buildSearchChapterTitles(), query, c.buildSearchChapterBreaks(),
                      c.bookTextsComplete());
        QObject::connect(&c, &EpubV3ReaderController::changed, [&](unsigned flags) {
            if ((flags & readerBookTextsChanged) && c.knownChapterCount() > given) {
                const int from = std::exchange(given, c.knownChapterCount());
                search.addChapters(c.buildSearchChapterTexts(from), c.buildSearchChapterBreaks(from), c.bookTextsComplete());
            }
        });
        double first = -1;
        waitFor([&] {
            if (first < 0 && !search.state().results->empty()) {
                first = double(timer.nsecsElapsed()) / 1e6;
            }
            return !search.hasPendingSearch() && !search.state().isSearching;
        });
        allHits.push_back(double(timer.nsecsElapsed()) / 1e6);
        firstHits.push_back(first);
        held.push_back(std::max(longest, double(sinceTick.nsecsElapsed()) / 1e6));
        hits = search.state().results->size();
        state.PauseTiming();
        workerPool().waitForDone();
        reads = epub::BookTexts::chaptersRead() - readsBefore;
        reader.reset();
        state.ResumeTiming();
    }
    state.counters["hits"] = double(hits);
    state.counters["chapter_reads"] = double(reads);
    state.counters["first_hits_ms"] = percentile(firstHits, 0.5);
    state.counters["all_hits_ms"] = percentile(allHits, 0.5);
    state.counters["ui_held_max_ms"] = percentile(held, 1);
    state.counters["load1"] = loadAverage();
}
BENCHMARK(BM_ReaderSearchAtOpening)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace
