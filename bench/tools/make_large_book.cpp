// Developer tool: writes the large test book the benchmarks compare with (about 2,000 chapters and
// 11 MB, mostly Devanagari with Chinese and Latin paragraphs, tables and lists). The same arguments
// always give the same file.
//   make_large_book out.epub [chapters]
#include "large_book.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <cstdio>
#include <exception>

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 2 || args.size() > 3) {
        std::fprintf(stderr, "usage: make_large_book out.epub [chapters]\n");
        return 2;
    }
    pagora::bench::LargeBookShape shape;
    if (args.size() == 3) {
        bool ok = false;
        shape.chapters = args[2].toInt(&ok);
        if (!ok || shape.chapters < 1) {
            std::fprintf(stderr, "chapters: a positive number\n");
            return 2;
        }
    }
    try {
        pagora::bench::writeLargeBook(args[1], shape);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    std::printf("%s: %d chapters, %lld bytes\n", qPrintable(args[1]), shape.chapters,
                static_cast<long long>(QFileInfo(args[1]).size()));
    return 0;
}
