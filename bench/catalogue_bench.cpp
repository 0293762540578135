// The catalogue's book list at 2,000 books in a 1280 x 800 application view (offscreen): every frame
// of a wheel scroll from the top to the bottom (the wheel event and the repaint of the list), and
// the frame that appends the last page of 24 books. Books carry a subtitle and five labels, so
// every tile paints all its parts.
#include "bench_support.h"
#include "screens/library/remote_epub/remote_epub_catalog_screen.h"
#include "theme/app_scope.h"
#include "theme/system_appearance.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <QWindow>
#include <algorithm>
#include <benchmark/benchmark.h>

using namespace pagora;

namespace {

constexpr int kBooks = 2000;
constexpr int kPageSize = 24;

// Builds the state after `count` books have been loaded: the items hold every card from 0 on, not
// just one page of them, while `total` stays at the full 2,000. Ids and texts depend only on the
// index, so a shorter page is an exact prefix of a longer one, which the append benchmark relies
// on.
RemoteEpubCatalogPage pageOf(int count) {
    RemoteEpubCatalogPage page;
    const QStringList stems = {QStringLiteral("红楼梦"), QStringLiteral("Moby Dick"),
                               QStringLiteral("唐诗三百首"),
                               QStringLiteral("The Waste Land of a rather long title that needs two lines")};
    for (int i = 0; i < count; ++i) {
        RemoteEpubBookCard card;
        card.id = QString::number(i);
        card.title = QStringLiteral("%1 %2").arg(stems[i % stems.size()]).arg(i);
        card.subtitle = QStringLiteral("第 %1 卷 · 一个不算短的副标题，需要两行才能放下的那种").arg(i % 7);
        card.author = QStringLiteral("作者 %1").arg(i % 97);
        card.dynasty = QStringLiteral("唐");
        card.audienceStage = QStringLiteral("小学");
        card.gradeRange = QStringLiteral("3-4");
        card.categories = {QStringLiteral("诗歌")};
        page.items.push_back(std::move(card));
    }
    page.total = kBooks;
    page.pageSize = kPageSize;
    page.totalPages = (kBooks + kPageSize - 1) / kPageSize;
    // Rounded up, so a partly filled page counts: 1,976 books give page 83 and 2,000 give page 84,
    // the same as `totalPages`.
    page.page = (count + kPageSize - 1) / kPageSize;
    return page;
}

// The list is a Qt child of `scope`, which deletes it; `list` is only a borrowed pointer.
struct ListWindow {
    ListWindow() {
        SystemAppearance::setOverrides(false, false);
        scope.setTheme(AppTheme::light());
        scope.resize(1280, 800);
        auto *layout = new QVBoxLayout(&scope);
        layout->setContentsMargins(0, 0, 0, 0);
        list = new RemoteEpubBookList(&scope);
        layout->addWidget(list);
        scope.show();
        // Showing a window only requests it. Waiting for the exposure keeps window start-up out of
        // the measured frames and lets the later repaints really paint.
        while (!scope.windowHandle()->isExposed()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
    }
    AppScope scope;
    RemoteEpubBookList *list;
};

// Wall time per frame, and the thread's CPU time per frame: a frame over 16 ms on the wall whose CPU
// time is far below it waited for the machine, not for its own work.
void report(benchmark::State &state, const std::vector<double> &frames, const std::vector<double> &cpu) {
    state.counters["frames"] = double(frames.size());
    // A share of 1 is clamped to the last sorted value, the maximum. With few samples the 99th
    // percentile is the same value: for 20 frames, 20 x 0.99 = 19.8 gives index 19, the last.
    state.counters["max_ms"] = bench::percentile(frames, 1);
    state.counters["p99_ms"] = bench::percentile(frames, 0.99);
    state.counters["over_16ms"] =
        double(std::count_if(frames.begin(), frames.end(), [](double f) { return f > 16; }));
    state.counters["max_cpu_ms"] = bench::percentile(cpu, 1);
    state.counters["p99_cpu_ms"] = bench::percentile(cpu, 0.99);
    state.counters["load1"] = bench::loadAverage();
}

// The samples of all iterations go into one list, so the counters describe single frames, while
// the benchmark's own time is that of a whole scroll.
void BM_CatalogueWheelScroll(benchmark::State &state) {
    ListWindow window;
    window.list->books()->setPage(pageOf(kBooks), false);
    window.list->viewport()->repaint();
    QScrollBar *bar = window.list->verticalScrollBar();
    std::vector<double> frames;
    std::vector<double> cpu;
    for (auto _ : state) {
        // The jump back to the top is painted before the first sample, so its cost is not counted
        // as a scroll frame.
        bar->setValue(0);
        window.list->viewport()->repaint();
        // The maximum is read again on every turn, so the scroll still reaches the end if the
        // range changes on the way.
        while (bar->value() < bar->maximum()) {
            QElapsedTimer frame;
            frame.start();
            const double cpuStart = bench::threadCpuMs();
            const QPointF at(640, 400);
            // An angle delta of -120 is one wheel notch downwards; the pixel delta stays empty, as
            // with an ordinary mouse.
            QWheelEvent wheel(at, window.list->viewport()->mapToGlobal(at), QPoint(), QPoint(0, -120),
                              Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
            QApplication::sendEvent(window.list->viewport(), &wheel);
            // Both the event and the repaint are handled synchronously, so the frame's full work
            // falls between the two clock readings.
            window.list->viewport()->repaint();
            cpu.push_back(bench::threadCpuMs() - cpuStart);
            frames.push_back(double(frame.nsecsElapsed()) / 1e6);
        }
    }
    report(state, frames, cpu);
}
BENCHMARK(BM_CatalogueWheelScroll)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_CatalogueAppendLastPage(benchmark::State &state) {
    ListWindow window;
    const RemoteEpubCatalogPage before = pageOf(kBooks - kPageSize);
    const RemoteEpubCatalogPage after = pageOf(kBooks);
    std::vector<double> frames;
    std::vector<double> cpu;
    for (auto _ : state) {
        state.PauseTiming();
        // The previous iteration left 2,000 cards in the list, so it is emptied and refilled with
        // 1,976 to make each append start from the same state.
        window.list->books()->setPage(std::nullopt, false);
        window.list->books()->setPage(before, false);
        // At the bottom, the place where the new cards join is in or next to the view when the
        // measured repaint comes.
        window.list->verticalScrollBar()->setValue(window.list->verticalScrollBar()->maximum());
        window.list->viewport()->repaint();
        state.ResumeTiming();
        QElapsedTimer frame;
        frame.start();
        const double cpuStart = bench::threadCpuMs();
        window.list->books()->setPage(after, false);
        window.list->viewport()->repaint();
        cpu.push_back(bench::threadCpuMs() - cpuStart);
        frames.push_back(double(frame.nsecsElapsed()) / 1e6);
        // Guards against timing an update that added nothing; the error also ends the loop.
        if (window.list->books()->cardCount() != kBooks) {
            state.SkipWithError("the last page was not appended");
        }
    }
    report(state, frames, cpu);
}
BENCHMARK(BM_CatalogueAppendLastPage)->Unit(benchmark::kMillisecond)->Iterations(20);

} // namespace
