// The shelf at 5,000 books in a 1280 x 800 window (offscreen): the first paint from the start of the
// first load (store read, filter, sort, chips, model, grid layout and painting every visible cover),
// and one search keystroke (filter, model, layout and repaint). The library is a real store in a fresh
// documents directory, with 20 tags, two per book, and progress on most books; covers are the live
// typographic ones, the heaviest to paint.
#include "l10n/app_localizations.h"
#include "repositories/data_repository_provider.h"
#include "repositories/local_data_repository.h"
#include "screens/library/book_shelf_view.h"
#include "screens/library/controller/shelf_controller.h"
#include "screens/library/library_screen.h"
#include "theme/app_scope.h"
#include "theme/system_appearance.h"
#include "widgets/search_field.h"

#include <QApplication>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QWindow>
#include <benchmark/benchmark.h>
#include <memory>

using namespace pagora;

namespace {

constexpr int kBooks = 5000;
constexpr int kTags = 20;

// A store of kBooks books in a temporary documents directory, kept for the process.
class ShelfLibrary {
public:
    ShelfLibrary() {
        qputenv("XDG_DATA_HOME", _dir.path().toUtf8());
        store = std::make_shared<LocalDataRepository>();
        store->init();
        std::vector<Tag> tags;
        for (int i = 0; i < kTags; ++i) {
            tags.push_back(store->getOrCreateTag(QStringLiteral("标签 %1").arg(i), QStringLiteral("bench")));
        }
        const QStringList stems = {QStringLiteral("红楼梦"),     QStringLiteral("Moby Dick"),
                                   QStringLiteral("百年孤独"),   QStringLiteral("The Waste Land"),
                                   QStringLiteral("唐诗三百首"), QStringLiteral("Alice in Wonderland"),
                                   QStringLiteral("Dune")};
        for (int i = 0; i < kBooks; ++i) {
            Book book;
            book.title = QStringLiteral("%1 %2.epub").arg(stems[i % stems.size()]).arg(i);
            book.author = QStringLiteral("Author %1").arg(i % 211);
            book.format = i % 5 == 0 ? QStringLiteral("pdf") : QStringLiteral("epub");
            book.filePath = QStringLiteral("%1.epub").arg(i);
            book.progress = (i % 10) / 10.0;
            book.lastReadAt =
                DateTime::fromMicrosecondsSinceEpoch(1760000000000000 + int64_t(i % 977) * 3600000000);
            book.createdAt = DateTime::fromMicrosecondsSinceEpoch(1700000000000000 + int64_t(i) * 1000000);
            store->saveBook(book);
            store->updateBookTags(book, {tags[size_t(i % kTags)], tags[size_t((i * 7 + 3) % kTags)]});
        }
    }

    std::shared_ptr<LocalDataRepository> store;

private:
    QTemporaryDir _dir;
};

ShelfLibrary &library() {
    static auto *shelf = new ShelfLibrary; // kept until the process ends
    return *shelf;
}

// A shelf in its own application view at 1280 x 800, before its first load.
struct ShelfWindow {
    ShelfWindow() {
        SystemAppearance::setOverrides(false, false);
        container.override(dataRepositoryProvider, std::shared_ptr<DataRepository>(library().store));
        scope.setTheme(AppTheme::light());
        scope.resize(1280, 800);
        screen = new LibraryScreen(container, &scope);
        screen->resize(scope.size());
        scope.show();
        while (!scope.windowHandle()->isExposed()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
        screen->bookView()->viewport()->installEventFilter(&paints);
        paint();
    }

    // Paints the whole window into its backing store and flushes it, as the first frame does.
    void paint() { scope.repaint(); }

    // Counts the paints of the book view, to make sure each frame really paints it.
    struct PaintCounter : QObject {
        int count = 0;
        bool eventFilter(QObject *, QEvent *event) override {
            count += event->type() == QEvent::Paint ? 1 : 0;
            return false;
        }
    } paints;
    ProviderContainer container;
    AppScope scope;
    LibraryScreen *screen;
};

void BM_ShelfFirstPaint(benchmark::State &state) {
    library();
    for (auto _ : state) {
        state.PauseTiming();
        auto window = std::make_unique<ShelfWindow>();
        state.ResumeTiming();
        const int paints = window->paints.count;
        window->screen->shelf().loadBooks();
        window->paint();
        state.PauseTiming();
        if (window->paints.count == paints || window->screen->currentBody() != window->screen->bookView() ||
            window->screen->bookView()->books()->rowCount() != kBooks) {
            state.SkipWithError("the shelf shows no books");
        }
        window.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ShelfFirstPaint)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_ShelfSearchKeystroke(benchmark::State &state) {
    ShelfWindow window;
    window.screen->shelf().loadBooks();
    window.paint();
    QLineEdit *field = window.screen->searchField()->lineEdit();
    // Typing "红楼梦 1" and deleting it again, one key at a time. A keystroke's frame repaints what it
    // changed: the field and the books (the chips keep their counts); the offscreen platform's flush
    // of the whole window, which a desktop does by shared memory, is left out here.
    const QString typed = QStringLiteral("红楼梦 1");
    int at = 0;
    bool typing = true;
    for (auto _ : state) {
        if (typing) {
            field->insert(typed.mid(at, 1));
        } else {
            field->backspace();
        }
        window.screen->searchField()->repaint();
        window.screen->bookView()->viewport()->repaint();
        at += typing ? 1 : -1;
        if (at == typed.size() || at == 0) {
            typing = !typing;
        }
    }
    state.counters["shown"] = double(window.screen->bookView()->books()->rowCount());
    state.counters["view paints"] =
        benchmark::Counter(window.paints.count, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_ShelfSearchKeystroke)->Unit(benchmark::kMillisecond);

} // namespace
