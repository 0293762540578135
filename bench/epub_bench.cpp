// The EPUB engine on a whole novel (moby-dick.epub from the shared sample books, or the book
// PAGORA_BENCH_BOOK names): opening the book,
// parsing and indexing every chapter; paginating the whole book at a reader's page of 584 × 716 at
// 17 px with line height 1.75; the slowest single chapter; 10,000 CFI round trips.
// bench/compare_mutool.sh sets the pagination against mutool laying out the same book.
//
//   pagora_bench --benchmark_filter=Epub
#include "bench_support.h"
#include "epub_v3/cfi/chapter_text_index.h"
#include "epub_v3/cfi/epub_cfi_codec.h"
#include "epub_v3/layout/page_layout_engine.h"
#include "epub_v3/parser/chapter_xhtml_parser.h"
#include "epub_v3/parser/epub_asset_resolver.h"
#include "epub_v3/parser/epub_parser.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <benchmark/benchmark.h>
#include <memory>
#include <vector>

using namespace pagora::epub;

namespace {

constexpr double kPageWidth = 584;
constexpr double kPageHeight = 716;
constexpr double kFontSize = 17;
constexpr double kLineHeight = 1.75;
constexpr int kRoundTrips = 10000;

QString bookPath() {
    return pagora::bench::benchBook();
}

struct OpenBook {
    ParsedEpub book;
    // By spine position; null where a chapter could not be loaded or parsed.
    std::vector<std::shared_ptr<const NormalizedChapter>> chapters;
    std::vector<ChapterTextIndex> indexes;
};

// Opens the book, loads, parses and indexes every chapter, as the reader does when it opens a book.
OpenBook openBook() {
    OpenBook open;
    open.book = EpubParser().parse(QString(), bookPath(), QStringLiteral("Moby Dick"));
    const EpubAssetResolver resolver;
    const ChapterXhtmlParser parser;
    const ChapterTextIndexer indexer;
    for (const SpineChapter &spine : open.book.spine) {
        std::shared_ptr<const NormalizedChapter> chapter;
        ChapterTextIndex index;
        if (const std::optional<QByteArray> bytes = resolver.loadBytes(open.book, spine.href)) {
            try {
                chapter = std::make_shared<const NormalizedChapter>(parser.parse(spine.href, *bytes));
                index = indexer.build(*bytes);
            } catch (const std::exception &) {
                chapter.reset();
            }
        }
        open.chapters.push_back(std::move(chapter));
        open.indexes.push_back(std::move(index));
    }
    resolver.clearBook(open.book.filePath);
    return open;
}

const OpenBook *sharedBook(benchmark::State &state) {
    static const std::unique_ptr<const OpenBook> open = [] {
        return QFileInfo::exists(bookPath()) ? std::make_unique<const OpenBook>(openBook()) : nullptr;
    }();
    if (!open) {
        state.SkipWithError("the book is missing");
    }
    return open.get();
}

std::vector<LayoutPage> paginateChapter(const OpenBook &open, int index) {
    return PageLayoutEngine::shared()->paginate(open.chapters[size_t(index)]->blocks, index, kFontSize,
                                                kLineHeight, kPageHeight, kPageWidth);
}

void BM_EpubOpenParseIndexBook(benchmark::State &state) {
    if (!sharedBook(state)) {
        return;
    }
    int chapters = 0;
    for (auto _ : state) {
        const OpenBook open = openBook();
        chapters = int(open.chapters.size());
        benchmark::DoNotOptimize(open.indexes.data());
    }
    state.counters["chapters"] = chapters;
}
BENCHMARK(BM_EpubOpenParseIndexBook)->Unit(benchmark::kMillisecond);

// The whole book, chapter after chapter, as the page store would make it.
void BM_EpubPaginateBook(benchmark::State &state) {
    const OpenBook *open = sharedBook(state);
    if (!open) {
        return;
    }
    int pages = 0;
    for (auto _ : state) {
        pages = 0;
        for (int i = 0; i < int(open->chapters.size()); ++i) {
            if (open->chapters[size_t(i)]) {
                pages += int(paginateChapter(*open, i).size());
            }
        }
    }
    state.counters["pages"] = pages;
}
BENCHMARK(BM_EpubPaginateBook)->Unit(benchmark::kMillisecond);

// The chapter that takes longest to paginate (found by timing each once, best of three).
void BM_EpubPaginateSlowestChapter(benchmark::State &state) {
    const OpenBook *open = sharedBook(state);
    if (!open) {
        return;
    }
    static const int slowest = [open] {
        int worst = -1;
        qint64 worstNs = -1;
        for (int i = 0; i < int(open->chapters.size()); ++i) {
            if (!open->chapters[size_t(i)]) {
                continue;
            }
            qint64 best = -1;
            for (int run = 0; run < 3; ++run) {
                QElapsedTimer timer;
                timer.start();
                benchmark::DoNotOptimize(paginateChapter(*open, i));
                const qint64 ns = timer.nsecsElapsed();
                best = best < 0 ? ns : std::min(best, ns);
            }
            if (best > worstNs) {
                worstNs = best;
                worst = i;
            }
        }
        return worst;
    }();
    int pages = 0;
    for (auto _ : state) {
        pages = int(paginateChapter(*open, slowest).size());
    }
    state.counters["chapter"] = slowest;
    state.counters["pages"] = pages;
    state.SetLabel(open->book.spine[size_t(slowest)].href.toStdString());
}
BENCHMARK(BM_EpubPaginateSlowestChapter)->Unit(benchmark::kMillisecond);

// Positions spread over the whole book, written as CFIs and read back.
void BM_EpubCfiRoundTrips(benchmark::State &state) {
    const OpenBook *open = sharedBook(state);
    if (!open) {
        return;
    }
    std::vector<ReadingPosition> positions;
    std::vector<int> usable;
    for (int i = 0; i < int(open->indexes.size()); ++i) {
        if (!open->indexes[size_t(i)].isEmpty()) {
            usable.push_back(i);
        }
    }
    quint32 seed = 12345;
    for (int n = 0; n < kRoundTrips; ++n) {
        seed = seed * 1664525u + 1013904223u;
        const int chapter = usable[size_t(seed % usable.size())];
        const int length = open->indexes[size_t(chapter)].totalLength();
        positions.push_back({chapter, int((seed >> 8) % quint32(std::max(length, 1)))});
    }
    const EpubCfiCodec codec;
    const EpubCfiCodec::IndexSource source = [open](int chapter) { return open->indexes[size_t(chapter)]; };
    int mismatches = 0;
    for (auto _ : state) {
        mismatches = 0;
        for (const ReadingPosition &position : positions) {
            const QString cfi =
                codec.generate(open->book, open->indexes[size_t(position.chapterIndex)], position);
            if (!(codec.parse(cfi, open->book, source) == position)) {
                ++mismatches;
            }
        }
    }
    state.counters["round_trips"] = kRoundTrips;
    state.counters["mismatches"] = mismatches;
}
BENCHMARK(BM_EpubCfiRoundTrips)->Unit(benchmark::kMillisecond);

} // namespace
