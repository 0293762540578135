// The PDF reader on gnuplot.pdf (gnuplot-doc, 311 pages) in a 1280 × 800 window:
//  - BM_PdfFirstPage: from making the reader screen to page 1's ink in a polled grab of the view
//    (opening the document, the view's layout of every page, rendering page 1); reports also the part
//    until the document was ready (`ready_ms`).
#include "core/platform_providers.h"
#include "core/preferences.h"
#include "core/provider.h"
#include "repositories/data_repository_provider.h"
#include "repositories/local_data_repository.h"
#include "screens/readers/controller/pdf_reader_controller.h"
#include "screens/readers/pdf_reader_screen.h"
#include "screens/readers/pdf_selection_layer.h"
#include "theme/app_scope.h"
#include "widgets/navigator.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QPdfDocument>
#include <QPdfView>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <functional>

namespace {

using namespace pagora;

// An empty PAGORA_BENCH_PDF counts as unset, so the installed manual is used in both cases.
QString bookPath() {
    const QString given = qEnvironmentVariable("PAGORA_BENCH_PDF");
    return given.isEmpty() ? QStringLiteral("/usr/share/doc/gnuplot/gnuplot.pdf") : given;
}

// Runs the event loop on the calling thread until the condition holds, so the screen's own events
// go on being handled during the wait. The condition is tested before the deadline, so one that
// already holds returns true without handling an event; false means 120 seconds passed.
bool waitFor(const std::function<bool()> &condition) {
    QDeadlineTimer deadline(120000);
    while (!condition()) {
        if (deadline.hasExpired()) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
    }
    return true;
}

// Whether page 1's rectangle in the view holds anything but white paper.
bool pageOneHasInk(PdfReaderScreen *screen) {
    const QRectF page =
        screen->selection()->viewportRectOf(0, QRectF(QPointF(0, 0), screen->document()->pagePointSize(0)));
    // Without an area for page 1 in the view there is nothing to sample, so the caller polls
    // again.
    if (page.isEmpty()) {
        return false;
    }
    const QImage shot = screen->view()->viewport()->grab().toImage();
    // The grab is sized in device pixels and the page in logical ones; dividing by the ratio lets
    // the two be intersected, which leaves only the visible part of the page.
    const QRect area = page.toRect().intersected(QRect(QPoint(0, 0), shot.size() / shot.devicePixelRatio()));
    for (int y = area.top(); y < area.bottom(); y += 2) {
        for (int x = area.left(); x < area.right(); x += 2) {
            // Back to device pixels: at a ratio of 2, the logical point (10, 20) reads the pixel
            // (20, 40).
            const QRgb pixel = shot.pixel(QPoint(x, y) * shot.devicePixelRatio());
            if (qGray(pixel) < 128) {
                return true;
            }
        }
    }
    return false;
}

void BM_PdfFirstPage(benchmark::State &state) {
    if (!QFileInfo::exists(bookPath())) {
        state.SkipWithError("gnuplot.pdf is missing: install gnuplot-doc");
        return;
    }
    QTemporaryDir dir;
    qputenv("XDG_DATA_HOME", dir.filePath(QStringLiteral("data")).toUtf8());
    auto store = std::make_shared<LocalDataRepository>();
    store->init();
    MemoryPreferences preferences;
    ProviderContainer container;
    container.override(dataRepositoryProvider, std::static_pointer_cast<DataRepository>(store));
    // The preferences live on the stack, so the deleter does nothing; they are declared before the
    // container and so outlive it.
    container.override(preferencesProvider, std::shared_ptr<Preferences>(&preferences, [](Preferences *) {}));
    Book book;
    book.title = QStringLiteral("gnuplot");
    book.author = QStringLiteral("-");
    book.format = QStringLiteral("pdf");
    book.filePath = bookPath();
    book.lastReadAt = DateTime::now();
    store->saveBook(book);
    AppScope host;
    host.resize(1280, 800);
    host.show();
    double readyTotal = 0;
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        auto *screen = new PdfReaderScreen(container, book);
        // The host owns the screen from here, so the early returns below don't leak it: the host
        // is destroyed before the container the screen was given.
        screen->setParent(&host);
        screen->setGeometry(host.rect());
        screen->show();
        if (!waitFor([&] { return screen->controller()->totalPages() > 0; })) {
            state.SkipWithError("the document did not open");
            return;
        }
        // Read from the same running clock as the iteration time, so this part is contained in
        // that total.
        readyTotal += double(clock.nsecsElapsed()) / 1e6;
        if (!waitFor([&] { return pageOneHasInk(screen); })) {
            state.SkipWithError("page 1 was never drawn");
            return;
        }
        // Taken before the screen is deleted, which keeps teardown out of the result; the grabs
        // made while polling are included.
        state.SetIterationTime(double(clock.nsecsElapsed()) / 1e9);
        delete screen;
        QCoreApplication::processEvents();
    }
    state.counters["ready_ms"] = readyTotal / double(state.iterations());
    state.counters["pages"] = 311;
}
BENCHMARK(BM_PdfFirstPage)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace
