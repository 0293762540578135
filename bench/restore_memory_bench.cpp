// A restore's memory on backups with very many records or entries: bench/restore_memory.sh writes the
// archives once and restores each in a fresh process, printing the process's peak resident memory.
//
//   BM_RestoreMemoryArchives  writes into PAGORA_RESTORE_BENCH_DIR: "notes" the archive "notes.pgb"
//                             (300,000 small notes, as the export writes them) and the same locked with
//                             a password as "notes-locked.pgb", "entries" the archive "entries.pgb" (one
//                             book, its file and 1,000,000 empty entries outside "files/")
//   BM_RestoreMemory          restores PAGORA_RESTORE_BENCH_ARCHIVE (with the password when
//                             PAGORA_RESTORE_BENCH_LOCKED is set) into an empty library and reports
//                             "base_MiB" (resident before) and "peak_MiB" (the process's peak after)
#include "bench_support.h"
#include "repositories/backup_archive.h"
#include "repositories/backup_crypto.h"
#include "repositories/backup_document.h"
#include "repositories/local_data_repository.h"
#include "support/await.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <benchmark/benchmark.h>
#include <memory>
#include <string>
#include <zip.h>

using namespace pagora;

namespace {

constexpr int kNotes = 300'000;
constexpr int kOutsideEntries = 1'000'000;

const QString kPassword = QStringLiteral("bench password");

// Writes the document of `snapshot` to a file beside `archive` and the archive from it, encrypted
// with kPassword when `locked`.
void writeArchive(const QString &archive, BackupSnapshot snapshot, const std::vector<BackupFileSource> &files,
                  bool locked = false) {
    QTemporaryFile document(archive + QStringLiteral(".XXXXXX"));
    if (!document.open()) {
        throw std::runtime_error("cannot write " + archive.toStdString());
    }
    snapshot.isEncrypted = locked;
    const QByteArray key = BackupCrypto::deriveKey(kPassword);
    std::optional<BackupTextEncoder> encoder;
    if (locked) {
        encoder.emplace(key);
    }
    QByteArray coded;
    BackupDocument::write(snapshot, [&](const QByteArray &piece) {
        if (!encoder) {
            document.write(piece);
            return;
        }
        coded.clear();
        encoder->update(piece.constData(), piece.size(), coded);
        document.write(coded);
    });
    if (encoder) {
        coded.clear();
        encoder->finish(coded);
        document.write(coded);
    }
    document.flush();
    const std::optional<QByteArray> check =
        locked ? std::optional(BackupCrypto::encryptString(QLatin1String(BackupCrypto::kPasswordCheckMarker), kPassword).toUtf8())
               : std::nullopt;
    writeBackupArchive(archive, document.fileName(), check, files, locked ? std::optional(key) : std::nullopt);
}

// The folder PAGORA_RESTORE_BENCH_DIR names, empty (and the benchmark skipped) when none is set.
QString archiveFolder(benchmark::State &state) {
    const QString dir = qEnvironmentVariable("PAGORA_RESTORE_BENCH_DIR");
    if (dir.isEmpty()) {
        state.SkipWithError("set PAGORA_RESTORE_BENCH_DIR (bench/restore_memory.sh does)");
    }
    return dir;
}

void writeNotesArchives(benchmark::State &state) {
    const QString dir = archiveFolder(state);
    if (dir.isEmpty()) {
        return;
    }
    for (auto _ : state) {
        BackupSnapshot snapshot;
        Note note;
        note.bookId = -1;
        note.bookTitle = QStringLiteral("Notes");
        note.setBlocks({NoteBlock::textBlock(QStringLiteral("A short note.")),
                        NoteBlock::commentBlock(QStringLiteral("Its comment"))});
        snapshot.notes.assign(kNotes, note);
        for (int i = 0; i < kNotes; ++i) {
            snapshot.notes[size_t(i)].id = i + 1;
        }
        writeArchive(dir + QStringLiteral("/notes.pgb"), snapshot, {});
        writeArchive(dir + QStringLiteral("/notes-locked.pgb"), snapshot, {}, true);
    }
}

void writeEntriesArchive(benchmark::State &state) {
    const QString dir = archiveFolder(state);
    if (dir.isEmpty()) {
        return;
    }
    for (auto _ : state) {
        const QString bookFile = dir + QStringLiteral("/book.epub");
        QFile file(bookFile);
        file.open(QIODevice::WriteOnly);
        file.write("a book");
        file.close();
        BackupSnapshot snapshot;
        Book book;
        book.id = 1;
        book.title = QStringLiteral("Book");
        book.format = QStringLiteral("epub");
        book.filePath = QStringLiteral("book.epub");
        snapshot.books.push_back(book);
        const QString archive = dir + QStringLiteral("/entries.pgb");
        writeArchive(archive, snapshot, {{QStringLiteral("book.epub"), bookFile}});
        QFile::remove(bookFile);

        int code = 0;
        zip_t *zip = zip_open(QFile::encodeName(archive).constData(), 0, &code);
        for (int i = 0; zip && i < kOutsideEntries; ++i) {
            const std::string name = "extra/" + std::to_string(i);
            const zip_int64_t index =
                zip_file_add(zip, name.c_str(), zip_source_buffer(zip, nullptr, 0, 0), ZIP_FL_ENC_UTF_8);
            zip_set_file_compression(zip, zip_uint64_t(index), ZIP_CM_STORE, 0);
        }
        if (!zip || zip_close(zip) != 0) {
            state.SkipWithError("cannot write entries.pgb");
        }
    }
}

void restoreArchive(benchmark::State &state) {
    const QString archive = qEnvironmentVariable("PAGORA_RESTORE_BENCH_ARCHIVE");
    if (archive.isEmpty()) {
        state.SkipWithError("set PAGORA_RESTORE_BENCH_ARCHIVE (bench/restore_memory.sh does)");
        return;
    }
    // A fresh library in a folder of its own; nothing lands in the real home.
    QTemporaryDir scratch;
    for (const char *name : {"HOME", "TMPDIR", "XDG_DATA_HOME"}) {
        QDir().mkpath(scratch.path() + '/' + name);
        qputenv(name, (scratch.path() + '/' + name).toUtf8());
    }
    auto store = std::make_unique<LocalDataRepository>();
    store->init();
    const double base = bench::statusMiB("VmRSS");
    const std::optional<QString> password =
        qEnvironmentVariableIsSet("PAGORA_RESTORE_BENCH_LOCKED") ? std::optional(kPassword) : std::nullopt;
    for (auto _ : state) {
        test::await(store->importData(archive, password), 3'600'000);
    }
    state.counters["base_MiB"] = base;
    state.counters["peak_MiB"] = bench::statusMiB("VmHWM");
    for (const char *table : {"books", "notes"}) {
        state.counters[table] = bench::libraryRowCount(table);
    }
}

const bool registered = [] {
    benchmark::RegisterBenchmark("BM_RestoreMemoryArchives/notes", writeNotesArchives)
        ->Iterations(1)
        ->UseRealTime()
        ->Unit(benchmark::kSecond);
    benchmark::RegisterBenchmark("BM_RestoreMemoryArchives/entries", writeEntriesArchive)
        ->Iterations(1)
        ->UseRealTime()
        ->Unit(benchmark::kSecond);
    benchmark::RegisterBenchmark("BM_RestoreMemory", restoreArchive)
        ->Iterations(1)
        ->UseRealTime()
        ->Unit(benchmark::kSecond);
    return true;
}();

} // namespace
