// The automatic folder scan at shelf scale: 2,000 files in 20 watched folders, 1,990 of them already on
// the shelf (recognised by their original path) and 10 new small TXT files that are converted and
// saved. BM_ScanWithTenNewFiles times that first scan; BM_Rescan times the scan after it, which
// imports and fingerprints nothing.
#include "repositories/local_data_repository.h"
#include "services/auto_import_scan_service.h"
#include "support/await.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <memory>

using namespace pagora;

namespace {

constexpr int kFolders = 20;
constexpr int kFilesPerFolder = 100;
constexpr int kNewFiles = 10;

// The watched folders with their files, made once.
class ScanTree {
public:
    ScanTree() {
        for (int f = 0; f < kFolders; ++f) {
            const QString folder = _dir.filePath(QStringLiteral("folder%1").arg(f, 2, 10, QLatin1Char('0')));
            QDir().mkpath(folder);
            folders << folder;
            for (int i = 0; i < kFilesPerFolder; ++i) {
                const bool isNew = f == 0 && i < kNewFiles;
                const QString path = folder + (isNew ? QStringLiteral("/new %1.txt").arg(i)
                                                     : QStringLiteral("/book %1.epub").arg(i));
                QFile file(path);
                file.open(QIODevice::WriteOnly);
                file.write(isNew ? QByteArray("第一章\n\n新的故事，第 ") + QByteArray::number(i) + "。\n"
                                 : QByteArray("PK\x03\x04 shelved ") + path.toUtf8());
                if (!isNew) {
                    shelved << path;
                }
            }
        }
    }
    QStringList folders;
    QStringList shelved;

private:
    QTemporaryDir _dir;
};

const ScanTree &scanTree() {
    static const ScanTree *tree = new ScanTree; // kept until the process ends
    return *tree;
}

// A library in its own documents directory holding the shelved files as books and watching the tree.
class ScanLibrary {
public:
    ScanLibrary() : _saved(qgetenv("XDG_DATA_HOME")) {
        qputenv("XDG_DATA_HOME", _dir.path().toUtf8());
        store = std::make_unique<LocalDataRepository>();
        store->init();
        const ScanTree &tree = scanTree();
        for (const QString &path : tree.shelved) {
            Book book;
            book.title = QFileInfo(path).completeBaseName();
            book.author = QStringLiteral("未知");
            book.format = QStringLiteral("epub");
            book.filePath = QFileInfo(path).fileName();
            book.lastReadAt = DateTime::now();
            book.importSourceType = QStringLiteral("auto_scan");
            book.sourceOriginalPath = path;
            store->saveBook(book);
        }
        for (const QString &path : tree.folders) {
            ScanWatchFolder folder;
            folder.displayName = QFileInfo(path).fileName();
            folder.platformUri = path;
            store->saveScanFolder(folder);
        }
    }
    ~ScanLibrary() {
        store.reset();
        qputenv("XDG_DATA_HOME", _saved);
    }

    ScanResult scan() { return test::await(service.scanAll(*store), 600000); }

    std::unique_ptr<LocalDataRepository> store;
    AutoImportScanService service{{}};

private:
    QTemporaryDir _dir;
    QByteArray _saved;
};

void BM_ScanWithTenNewFiles(benchmark::State &state) {
    for (auto _ : state) {
        state.PauseTiming();
        auto library = std::make_unique<ScanLibrary>();
        state.ResumeTiming();
        const ScanResult result = library->scan();
        state.PauseTiming();
        if (result.newImported != kNewFiles ||
            result.skippedDuplicate != kFolders * kFilesPerFolder - kNewFiles) {
            state.SkipWithError("unexpected scan result");
        }
        library.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ScanWithTenNewFiles)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_Rescan(benchmark::State &state) {
    ScanLibrary library;
    library.scan();
    for (auto _ : state) {
        const ScanResult result = library.scan();
        if (result.newImported != 0) {
            state.SkipWithError("a rescan imported files");
        }
    }
}
BENCHMARK(BM_Rescan)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace
