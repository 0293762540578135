// TXT to EPUB as the import service runs it (read, decode, split, stage, zip, move into the library):
// the Tang poems of the shared samples in GBK, and the file named by PAGORA_IMPORT_TXT (a GBK text of
// more than 10 MiB made from fortunes-zh by bench/compare_pandoc.sh, which sets our time against
// pandoc's on the same text).
//
//   PAGORA_IMPORT_TXT=big-gbk.txt pagora_bench --benchmark_filter=Import
#include "services/unified_epub_compiler.h"
#include "support/await.h"
#include "utils/storage_helper.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

using namespace pagora;

namespace {

// The documents directory of the benchmark: a fresh folder, so nothing reaches the user's library.
struct ScratchDocuments {
    QTemporaryDir dir;
    QByteArray savedDataHome = qgetenv("XDG_DATA_HOME");

    ScratchDocuments() { qputenv("XDG_DATA_HOME", dir.path().toUtf8()); }
    ~ScratchDocuments() { qputenv("XDG_DATA_HOME", savedDataHome); }
};

void runImport(benchmark::State &state, const QString &path) {
    if (!QFileInfo(path).isFile()) {
        state.SkipWithError(("no file " + path.toStdString()).c_str());
        return;
    }
    ScratchDocuments documents;
    qint64 epubBytes = 0;
    for (auto _ : state) {
        const CompiledPublication publication = test::await(
            UnifiedEpubCompiler::compileTxt(path, QStringLiteral("bench"), QStringLiteral("bench")), 600000);
        const QString file = StorageHelper::getAbsolutePath(publication.epubRelativePath);
        epubBytes = QFileInfo(file).size();
        QFile::remove(file);
    }
    state.counters["source_MiB"] = double(QFileInfo(path).size()) / (1024.0 * 1024.0);
    state.counters["epub_MiB"] = double(epubBytes) / (1024.0 * 1024.0);
}

void BM_ImportTxtTang300(benchmark::State &state) {
    runImport(state, QStringLiteral(PAGORA_SHARED_FIXTURES "/txt/tang300-gbk.txt"));
}

void BM_ImportTxtLarge(benchmark::State &state) {
    runImport(state, qEnvironmentVariable("PAGORA_IMPORT_TXT"));
}

} // namespace

BENCHMARK(BM_ImportTxtTang300)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ImportTxtLarge)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
