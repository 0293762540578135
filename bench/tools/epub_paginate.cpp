// Developer tool: opens an EPUB and lays out every chapter at a reader's page, each chapter read from
// the archive, parsed and paginated, then let go; prints how many pages it made. One whole process, to
// time beside another program laying out the same book. Chapters are shared out over threads, at most
// one per processor the process may run on (pin it to compare on equal terms) and one per
// kChaptersPerThread chapters: every thread loads its own font faces and learns its own word widths,
// which only a long book repays.
//   epub_paginate book.epub [width height font-size]      (default: 584 716 17, line height 1.75)
#include "epub_v3/layout/page_layout_engine.h"
#include "epub_v3/parser/book_texts.h"
#include "epub_v3/parser/chapter_xhtml_parser.h"
#include "epub_v3/parser/epub_archive.h"
#include "epub_v3/parser/epub_parser.h"

#include <QGuiApplication>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <exception>
#include <sched.h>
#include <thread>
#include <vector>

using namespace pagora::epub;

int main(int argc, char **argv) {
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 2 && args.size() != 5) {
        std::fprintf(stderr, "usage: epub_paginate book.epub [width height font-size]\n");
        return 2;
    }
    const double width = args.size() == 5 ? args[2].toDouble() : 584;
    const double height = args.size() == 5 ? args[3].toDouble() : 716;
    const double fontSize = args.size() == 5 ? args[4].toDouble() : 17;
    constexpr double kLineHeight = 1.75;
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    const int processors = sched_getaffinity(0, sizeof(allowed), &allowed) == 0 ? std::max(1, CPU_COUNT(&allowed)) : 1;
    constexpr int kChaptersPerThread = 32;
    try {
        const ParsedEpub book = EpubParser().parse(QString(), args[1], QStringLiteral("book"));
        const int count = int(book.spine.size());
        const int threads = std::clamp(count / kChaptersPerThread, 1, processors);
        std::atomic<int> next{0};
        std::atomic<long long> pages{0};
        std::atomic<bool> failed{false};
        const auto work = [&] {
            try {
                const std::shared_ptr<const EpubArchive> archive = EpubArchive::open(book.filePath);
                const ChapterXhtmlParser parser;
                for (int i = next++; i < count; i = next++) {
                    std::optional<QByteArray> bytes = readSpineDocument(book, *archive, i);
                    if (!bytes) {
                        continue;
                    }
                    NormalizedChapter chapter;
                    try {
                        chapter = parser.parse(book.spine[size_t(i)].href, std::move(*bytes));
                    } catch (const std::exception &) {
                        continue; // an unreadable chapter has no pages, as in the reader
                    }
                    pages += qsizetype(PageLayoutEngine::shared()
                                           ->paginate(chapter.blocks, i, fontSize, kLineHeight, height, width)
                                           .size());
                }
            } catch (const std::exception &e) {
                std::fprintf(stderr, "%s\n", e.what());
                failed = true;
            }
        };
        std::vector<std::thread> pool;
        for (int t = 1; t < threads; ++t) {
            pool.emplace_back(work);
        }
        work();
        for (std::thread &thread : pool) {
            thread.join();
        }
        if (failed) {
            return 1;
        }
        std::printf("%lld pages, %d chapters, %d threads\n", pages.load(), count, threads);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
