// The library store at shelf scale: saving 10,000 tagged books one save at a time (as imports do),
// listing them all with their tags, and looking one up by source fingerprint. The database lives in a
// fresh documents directory under TMPDIR.
#include "repositories/local_data_repository.h"

#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <memory>

using namespace pagora;

namespace {

constexpr int kBooks = 10000;
constexpr int kTags = 20;

// Points the documents directory at a new temporary folder for as long as it lives.
class ScratchLibrary {
public:
    // The folder and the saved variable are both ready before this body runs. XDG_DATA_HOME has to
    // change before the store is created and initialised, since it decides which documents
    // directory is used.
    ScratchLibrary() : _saved(qgetenv("XDG_DATA_HOME")) {
        qputenv("XDG_DATA_HOME", _dir.path().toUtf8());
        store = std::make_unique<LocalDataRepository>();
        store->init();
        for (int i = 0; i < kTags; ++i) {
            tags.push_back(store->getOrCreateTag(QStringLiteral("tag %1").arg(i)));
        }
    }
    // The store goes first: members are destroyed only after this body, so the database is let go
    // while its temporary folder still exists.
    ~ScratchLibrary() {
        store.reset();
        qputenv("XDG_DATA_HOME", _saved);
    }

    // Numbering starts at 0 on each call, so a second call on the same library would repeat the
    // titles, paths and fingerprints.
    void addBooks(int count) {
        for (int i = 0; i < count; ++i) {
            Book book;
            book.title = QStringLiteral("Book %1").arg(i);
            book.author = QStringLiteral("Author %1").arg(i % 97);
            book.format = QStringLiteral("epub");
            book.filePath = QStringLiteral("%1_Book.epub").arg(i);
            book.lastReadAt = DateTime::now();
            book.createdAt = DateTime::fromMicrosecondsSinceEpoch(1700000000000000 + int64_t(i) * 1000);
            book.progress = (i % 100) / 100.0;
            book.epubCfi = QStringLiteral("epubcfi(/6/%1!/4/2/1:0)").arg(2 * (i % 40));
            book.importSourceType = QStringLiteral("auto_scan");
            book.sourceFingerprint = fingerprint(i);
            book.sourceOriginalPath = QStringLiteral("/home/reader/Books/Book %1.epub").arg(i);
            book.importedAt = book.createdAt;
            store->saveBook(book);
            // The two tags of a book are never the same, because i and 7i + 3 always differ in
            // parity. Book 1 gets tags 1 and 10; BM_GetAllBooks relies on there being two.
            store->updateBookTags(book, {tags[size_t(i % kTags)], tags[size_t((i * 7 + 3) % kTags)]});
        }
    }

    static QString fingerprint(int i) {
        // The multiplier is odd, so different numbers give different 64-bit products even when
        // they wrap. The result is 16 hex digits with leading zeros: 0 gives sixteen zeros, 1
        // gives 9e3779b97f4a7c15.
        return QStringLiteral("%1").arg(uint64_t(i) * 0x9E3779B97F4A7C15ull, 64, 16, QLatin1Char('0'));
    }

    std::unique_ptr<LocalDataRepository> store;
    std::vector<Tag> tags;

private:
    QTemporaryDir _dir;
    QByteArray _saved;
};

ScratchLibrary &filledLibrary() {
    // Filled on the first call and then shared by both read benchmarks, which must therefore leave
    // its books as they are.
    static ScratchLibrary *library = [] {
        auto *l = new ScratchLibrary; // kept until the process ends
        l->addBooks(kBooks);
        return l;
    }();
    return *library;
}

void BM_SaveTaggedBooks(benchmark::State &state) {
    for (auto _ : state) {
        // Creating the library with its tags, and removing it below, stay outside the measured
        // time; only addBooks counts.
        state.PauseTiming();
        auto library = std::make_unique<ScratchLibrary>();
        state.ResumeTiming();
        library->addBooks(kBooks);
        state.PauseTiming();
        library.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kBooks);
}
BENCHMARK(BM_SaveTaggedBooks)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_GetAllBooks(benchmark::State &state) {
    LocalDataRepository &store = *filledLibrary().store;
    for (auto _ : state) {
        std::vector<Book> books = store.getAllBooks();
        if (books.size() != size_t(kBooks) || books.front().tags.size() != 2) {
            state.SkipWithError("wrong listing");
        }
        benchmark::DoNotOptimize(books);
    }
}
BENCHMARK(BM_GetAllBooks)->Unit(benchmark::kMillisecond);

void BM_GetBookByFingerprint(benchmark::State &state) {
    LocalDataRepository &store = *filledLibrary().store;
    int i = 0;
    for (auto _ : state) {
        std::optional<Book> book = store.getBookByFingerprint(ScratchLibrary::fingerprint(i));
        if (!book) {
            state.SkipWithError("not found");
        }
        benchmark::DoNotOptimize(book);
        // The step shares no factor with 10,000, so every book is looked up once before one
        // repeats: 0, 7919, 5838 and so on.
        i = (i + 7919) % kBooks;
    }
}
BENCHMARK(BM_GetBookByFingerprint)->Unit(benchmark::kMicrosecond);

} // namespace
