// The full backup at library scale: a generated library of 2,000 books with 1 GB of book files (plus
// covers, notes and annotations) is exported without and with a password, and each archive is restored
// into an empty library. Every run reports its wall time and the process's peak resident memory
// during the run ("peak_MiB"; "base_MiB" is the resident memory before it), which must stay far below
// the size of the library, and the longest time the UI thread was busy in one piece ("ui_block_ms").
// Everything lives in one temporary folder that is removed at the end.
//
// A second library holds 100 notes, each with a 1 MiB picture: its data.json is large (each picture
// stands in it three times), and the export and the restore must each stay below twice that size in
// peak memory ("data_json_MiB" beside "peak_MiB").
//
// The 1 GB library is also exported and restored the way a user does it, from the settings screen,
// its dialogs answered as they come up, while a 16 ms timer runs on the UI thread: how late its ticks
// came ("max_late_ms", "p99_late_ms"; the goal is no tick more than 50 ms late) tells whether the
// window would have frozen.
//
//   pagora_bench --benchmark_filter=Backup
#include "bench_support.h"
#include "core/paths.h"
#include "core/platform_providers.h"
#include "core/preferences.h"
#include "core/secure_store.h"
#include "epub_v3/parser/book_text_source.h"
#include "l10n/app_localizations.h"
#include "providers/refresh_signals.h"
#include "repositories/backup_archive.h"
#include "repositories/data_repository_provider.h"
#include "repositories/local_data_repository.h"
#include "screens/settings/settings_dialogs.h"
#include "screens/settings/settings_screen.h"
#include "support/fake_pickers.h"
#include "theme/app_scope.h"
#include "widgets/file_dialog_picker.h"
#include "widgets/overlay.h"
#include "widgets/pagora_pressable.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPointer>
#include <QTemporaryDir>
#include <QTimer>
#include <benchmark/benchmark.h>
#include <algorithm>
#include <cstring>
#include <exception>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>

using namespace pagora;

namespace {

constexpr int kBooks = 2000;
constexpr qint64 kBookFileBytes = 500'000; // 2,000 x 500 kB = 1 GB
constexpr qint64 kCoverBytes = 8'000;
constexpr int kTags = 20;
constexpr int kPictureNotes = 100;
constexpr qint64 kPictureBytes = 1 << 20;
const QString kPassword = QStringLiteral("bench password");

// Starts a new peak: the kernel's high-water mark drops to the present resident size.
void resetPeakMemory() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

// The longest stretch the last awaitTask() spent in one piece of work on this (the UI) thread, in ms:
// the task's synchronous start, or one turn of the event loop (which otherwise waits at most 20 ms).
double longestUiBlockMs = 0;

// Runs the event loop until the task ends; rethrows what it threw.
template <class T> T awaitTask(QCoro::Task<T> task) {
    std::exception_ptr error;
    std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> result;
    bool done = false;
    auto runner = [&](QCoro::Task<T> inner) -> QCoro::Task<> {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await std::move(inner);
                result = true;
            } else {
                result = co_await std::move(inner);
            }
        } catch (...) {
            error = std::current_exception();
        }
        done = true;
    };
    QElapsedTimer timer;
    timer.start();
    auto wrapper = runner(std::move(task));
    longestUiBlockMs = double(timer.nsecsElapsed()) / 1e6;
    while (!done) {
        timer.restart();
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
        longestUiBlockMs = std::max(longestUiBlockMs, double(timer.nsecsElapsed()) / 1e6);
    }
    if (error) {
        std::rethrow_exception(error);
    }
    if constexpr (!std::is_void_v<T>) {
        return std::move(*result);
    }
}

// Incompressible bytes, as book files and pictures mostly are.
QByteArray noise(qint64 size, uint64_t seed) {
    QByteArray bytes(size, Qt::Uninitialized);
    uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
    for (qint64 i = 0; i + 8 <= size; i += 8) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        std::memcpy(bytes.data() + i, &x, 8);
    }
    return bytes;
}

void writeNoise(const QString &path, qint64 size, uint64_t seed) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(noise(size, seed)) != size) {
        throw std::runtime_error("cannot write " + path.toStdString());
    }
}

// One temporary folder for the whole run: HOME, TMPDIR and each library's documents directory point
// into it, so nothing lands in the real home or temporary folder.
class Scratch {
public:
    Scratch() : _dir(QDir::tempPath() + QStringLiteral("/pagora-backup-bench-XXXXXX")) {
        for (const char *name : {"HOME", "TMPDIR", "XDG_DATA_HOME"}) {
            _saved.emplace_back(name, qgetenv(name));
        }
        QDir().mkpath(path("home"));
        QDir().mkpath(path("tmp"));
        qputenv("HOME", path("home").toUtf8());
        qputenv("TMPDIR", path("tmp").toUtf8());
    }
    ~Scratch() {
        store.reset();
        for (const auto &[name, value] : _saved) {
            qputenv(name, value);
        }
    }

    QString path(const QString &relative) const { return _dir.path() + '/' + relative; }

    // Opens the library whose documents live under `name`.
    void openLibrary(const QString &name) {
        store.reset();
        qputenv("XDG_DATA_HOME", path(name).toUtf8());
        store = std::make_unique<LocalDataRepository>();
        store->init();
    }
    void removeLibrary(const QString &name) {
        store.reset();
        QDir(path(name)).removeRecursively();
    }
    // Removes everything generated (the object stays, empty).
    void removeAll() {
        store.reset();
        _dir.remove();
    }

    void generateLibrary() {
        openLibrary(QStringLiteral("source"));
        std::vector<Tag> tags;
        for (int i = 0; i < kTags; ++i) {
            tags.push_back(store->getOrCreateTag(QStringLiteral("tag %1").arg(i)));
        }
        const QString library = documentsDirectory() + QStringLiteral("/solvane_library");
        const QString covers = documentsDirectory() + QStringLiteral("/covers");
        QDir().mkpath(library);
        QDir().mkpath(covers);
        for (int i = 0; i < kBooks; ++i) {
            const QString file = QStringLiteral("%1_Book %2.epub").arg(1700000000000 + i).arg(i);
            writeNoise(library + '/' + file, kBookFileBytes, uint64_t(i) + 1);
            const QString cover = QStringLiteral("cover_%1.png").arg(1700000000000 + i);
            writeNoise(covers + '/' + cover, kCoverBytes, uint64_t(i) + 100000);
            libraryBytes += kBookFileBytes + kCoverBytes;

            Book book;
            book.title = QStringLiteral("Book %1").arg(i);
            book.author = QStringLiteral("Author %1").arg(i % 97);
            book.format = QStringLiteral("epub");
            book.filePath = file;
            book.coverPath = QStringLiteral("covers/") + cover;
            book.progress = (i % 100) / 100.0;
            book.epubCfi = QStringLiteral("epubcfi(/6/%1!/4/2/1:0)").arg(2 * (i % 40));
            book.lastReadAt = DateTime::now();
            store->saveBook(book);
            store->updateBookTags(book, {tags[size_t(i % kTags)], tags[size_t((i * 7 + 3) % kTags)]});

            if (i % 4 == 0) {
                Note note;
                note.bookId = book.id;
                note.bookTitle = book.title;
                note.setBlocks(
                    {NoteBlock::textBlock(QStringLiteral("A passage of book %1. ").repeated(8).arg(i)),
                     NoteBlock::commentBlock(QStringLiteral("Comment %1").arg(i))});
                store->saveNote(note);
            }
        }
        // The annotation side file is rewritten whole on every save: write it once.
        std::vector<ReadingAnnotation> annotations;
        for (int i = 0; i < kBooks; ++i) {
            ReadingAnnotation annotation;
            annotation.id = i + 1;
            annotation.bookId = i + 1;
            annotation.textQuote = QStringLiteral("quoted text %1").arg(i);
            annotation.sourceCfiRange = QStringLiteral("epubcfi(/6/4!/4/2/1:0)|epubcfi(/6/4!/4/2/1:20)");
            annotations.push_back(annotation);
        }
        QFile side(documentsDirectory() + QStringLiteral("/reading_annotations.json"));
        side.open(QIODevice::WriteOnly);
        Json list = Json::array();
        for (const ReadingAnnotation &a : annotations) {
            Json o = Json::object();
            o["id"] = a.id;
            o["bookId"] = a.bookId;
            o["textQuote"] = json::str(*a.textQuote);
            o["sourceCfiRange"] = json::str(a.sourceCfiRange);
            list.push_back(o);
        }
        side.write(json::dump(list));
    }

    // The library of picture notes.
    void generatePictureNotes() {
        openLibrary(QStringLiteral("pictures"));
        for (int i = 0; i < kPictureNotes; ++i) {
            Note note;
            note.bookId = -1;
            note.bookTitle = QStringLiteral("Pictures");
            note.setBlocks({NoteBlock::imageBlock(noise(kPictureBytes, uint64_t(i) + 500000)),
                            NoteBlock::textBlock(QStringLiteral("Picture %1").arg(i))});
            store->saveNote(note);
        }
    }

    std::unique_ptr<LocalDataRepository> store;
    qint64 libraryBytes = 0;
    // Archives written by the export runs, by password use.
    QString archives[2];

private:
    QTemporaryDir _dir;
    std::vector<std::pair<const char *, QByteArray>> _saved;
};

// A scratch folder with a library made by `Generate`, on first use.
template <void (Scratch::*Generate)()> Scratch &generated() {
    static const std::unique_ptr<Scratch> instance = [] {
        auto s = std::make_unique<Scratch>();
        (s.get()->*Generate)();
        return s;
    }();
    return *instance;
}

// One of the two libraries: where it lives and what a run of it reports.
struct Library {
    Scratch &scratch;
    QString name;
    // What was restored is checked against the source.
    std::function<bool(LocalDataRepository &)> restoredWhole;
};

Library books() {
    return {generated<&Scratch::generateLibrary>(), QStringLiteral("source"),
            [](LocalDataRepository &store) { return store.getAllBooks().size() == size_t(kBooks); }};
}

Library pictureNotes() {
    return {generated<&Scratch::generatePictureNotes>(), QStringLiteral("pictures"),
            [](LocalDataRepository &store) {
                const std::vector<Note> notes = store.getAllNotes();
                return notes.size() == size_t(kPictureNotes) && notes.back().imageData() &&
                       notes.back().imageData()->size() == kPictureBytes;
            }};
}

void reportMemory(benchmark::State &state, const Library &library, double base, const QString &archive) {
    state.counters["base_MiB"] = base;
    state.counters["peak_MiB"] = bench::statusMiB("VmHWM");
    state.counters["data_json_MiB"] =
        double(BackupArchiveReader(archive).find(QStringLiteral("data.json"))->size) / (1024.0 * 1024.0);
    state.counters["ui_block_ms"] = longestUiBlockMs;
    if (library.scratch.libraryBytes > 0) {
        state.counters["library_MiB"] = double(library.scratch.libraryBytes) / (1024.0 * 1024.0);
        state.SetBytesProcessed(state.iterations() * library.scratch.libraryBytes);
    }
}

void exportLibrary(benchmark::State &state, const Library &library) {
    Scratch &s = library.scratch;
    const bool encrypted = state.range(0) == 1;
    s.openLibrary(library.name);
    const double base = bench::statusMiB("VmRSS");
    resetPeakMemory();
    for (auto _ : state) {
        const QString written =
            awaitTask(s.store->exportData(encrypted ? std::optional(kPassword) : std::nullopt));
        state.PauseTiming();
        s.archives[encrypted] =
            s.path(library.name + (encrypted ? QStringLiteral("-encrypted.pgb") : QStringLiteral(".pgb")));
        QFile::remove(s.archives[encrypted]);
        QFile::rename(written, s.archives[encrypted]);
        state.ResumeTiming();
    }
    reportMemory(state, library, base, s.archives[encrypted]);
    state.counters["archive_MiB"] = double(QFileInfo(s.archives[encrypted]).size()) / (1024.0 * 1024.0);
    // The best-effort copy under HOME is not needed further.
    QDir(s.path(QStringLiteral("home"))).removeRecursively();
}

void restoreLibrary(benchmark::State &state, const Library &library) {
    Scratch &s = library.scratch;
    const bool encrypted = state.range(0) == 1;
    if (s.archives[encrypted].isEmpty()) {
        state.SkipWithError("run the export first");
        return;
    }
    const QString restored = library.name + QStringLiteral("-restored");
    s.openLibrary(restored);
    const double base = bench::statusMiB("VmRSS");
    resetPeakMemory();
    for (auto _ : state) {
        awaitTask(
            s.store->importData(s.archives[encrypted], encrypted ? std::optional(kPassword) : std::nullopt));
    }
    reportMemory(state, library, base, s.archives[encrypted]);
    if (!library.restoredWhole(*s.store)) {
        state.SkipWithError("the library did not come back whole");
    }
    s.removeLibrary(restored);
    QFile::remove(s.archives[encrypted]);
    if (encrypted) {
        s.removeAll(); // the last run: the generated library goes too
    }
}

// --- from the settings screen

// A 16 ms timer on the UI thread: how late each of its ticks came, in ms, after the one before.
class TickLateness {
public:
    static constexpr int kIntervalMs = 16;

    TickLateness() {
        _timer.setTimerType(Qt::PreciseTimer);
        _timer.setInterval(kIntervalMs);
        QObject::connect(&_timer, &QTimer::timeout, [this] {
            const qint64 now = _clock.nsecsElapsed();
            _late.push_back(std::max(0.0, double(now - _last) / 1e6 - kIntervalMs));
            _last = now;
        });
        _clock.start();
        _last = 0;
        _timer.start();
    }

    void report(benchmark::State &state) {
        _timer.stop();
        state.counters["ticks"] = double(_late.size());
        state.counters["max_late_ms"] = bench::percentile(_late, 1);
        state.counters["p99_late_ms"] = bench::percentile(_late, 0.99);
        state.counters["ticks_over_50ms_late"] =
            double(std::count_if(_late.begin(), _late.end(), [](double late) { return late > 50; }));
    }

private:
    QTimer _timer;
    QElapsedTimer _clock;
    qint64 _last = 0;
    std::vector<double> _late;
};

// Runs the event loop until `done` holds (checked after every turn). Outside a running loop, widgets
// that asked to be deleted are deleted here.
void runUntil(const std::function<bool()> &done) {
    while (!done()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// The assistant's book reader, which the settings never use.
struct NoBookText final : BookTextSource {
    BookChapterTexts chapterTexts(const QString &, const QString &, const QString &) override { return {}; }
};

// The settings screen over the scratch library's store, in a window of its own; the file picker answers
// the restore with `settingsArchive`.
class SettingsWindow {
public:
    explicit SettingsWindow(Scratch &s) {
        container.override(dataRepositoryProvider, std::shared_ptr<DataRepository>(s.store.get(), [](DataRepository *) {}));
        container.override(preferencesProvider, std::shared_ptr<Preferences>(std::make_shared<MemoryPreferences>()));
        container.override(secureStoreProvider, std::shared_ptr<SecureStore>(std::make_shared<MemorySecureStore>()));
        container.override(filePickerProvider, std::shared_ptr<FilePicker>(picker));
        container.override(bookTextSourceProvider, std::shared_ptr<BookTextSource>(std::make_shared<NoBookText>()));
        scope.setLocalizations(zh);
        scope.resize(1280, 800);
        screen = new SettingsScreen(container, &scope);
        screen->resize(scope.size());
        scope.show();
    }
    ~SettingsWindow() { delete screen; }

    template <class T> T *find() { return scope.findChild<T *>(); }

    ProviderContainer container;
    std::shared_ptr<test::FakeFilePicker> picker = std::make_shared<test::FakeFilePicker>();
    AppLocalizationsZh zh;
    AppScope scope;
    SettingsScreen *screen = nullptr;
};

// The archive the settings export wrote, kept for the settings restore.
QString settingsArchive;

// "数据备份" → "不加密" → the progress dialog → "留在应用" on the success sheet.
void exportFromSettings(benchmark::State &state) {
    Scratch &s = generated<&Scratch::generateLibrary>();
    s.openLibrary(QStringLiteral("source"));
    const QDir folder(privateTemporaryDirectory());
    for (const QString &name : folder.entryList({QStringLiteral("*.pgb")}, QDir::Files)) {
        QFile::remove(folder.filePath(name));
    }
    for (auto _ : state) {
        SettingsWindow window(s);
        TickLateness ticks;
        window.screen->backupEntry()->click();
        BackupPasswordForm *form = nullptr;
        runUntil([&] { return (form = window.find<BackupPasswordForm>()) != nullptr; });
        form->press(BackupPasswordButton::noEncryption);
        BottomSheet *success = nullptr;
        runUntil([&] { return (success = window.find<BottomSheet>()) != nullptr; });
        ticks.report(state);
        const QPointer<BottomSheet> closing(success);
        success->finish(false);
        runUntil([&] { return !closing || !closing->isVisible(); });
    }
    const QStringList written = folder.entryList({QStringLiteral("*.pgb")}, QDir::Files);
    if (written.size() != 1) {
        state.SkipWithError("the export wrote no archive");
        return;
    }
    settingsArchive = s.path(QStringLiteral("settings.pgb"));
    QFile::remove(settingsArchive);
    QFile::rename(folder.filePath(written.first()), settingsArchive);
    state.counters["library_MiB"] = double(s.libraryBytes) / (1024.0 * 1024.0);
    QDir(s.path(QStringLiteral("home"))).removeRecursively();
}

// "数据恢复" → the archive picked → the progress dialog, until the screens are told to reload.
void restoreFromSettings(benchmark::State &state) {
    Scratch &s = generated<&Scratch::generateLibrary>();
    if (settingsArchive.isEmpty()) {
        state.SkipWithError("run the export first");
        return;
    }
    const QString restored = QStringLiteral("settings-restored");
    s.openLibrary(restored);
    for (auto _ : state) {
        SettingsWindow window(s);
        window.picker->answers = {{settingsArchive}};
        BooksRefreshNotifier &books = window.container.read(booksRefreshSignalProvider);
        const int before = books.state();
        TickLateness ticks;
        window.screen->restoreEntry()->click();
        runUntil([&] { return books.state() != before; });
        ticks.report(state);
    }
    if (s.store->getAllBooks().size() != size_t(kBooks)) {
        state.SkipWithError("the library did not come back whole");
    }
    s.removeLibrary(restored);
    QFile::remove(settingsArchive);
}

// Each export runs before its restore, which reads the archive the export wrote.
const bool registered = [] {
    auto add = [](const char *name, void (*run)(benchmark::State &, const Library &), Library (*library)()) {
        benchmark::RegisterBenchmark(name, [run, library](benchmark::State &state) { run(state, library()); })
            ->ArgName("encrypted")
            ->Arg(0)
            ->Arg(1)
            ->Iterations(1)
            ->UseRealTime()
            ->Unit(benchmark::kSecond);
    };
    benchmark::RegisterBenchmark("BM_BackupSettingsExport", exportFromSettings)
        ->Iterations(1)
        ->UseRealTime()
        ->Unit(benchmark::kSecond);
    benchmark::RegisterBenchmark("BM_BackupSettingsRestore", restoreFromSettings)
        ->Iterations(1)
        ->UseRealTime()
        ->Unit(benchmark::kSecond);
    add("BM_BackupExport", exportLibrary, books);
    add("BM_BackupRestore", restoreLibrary, books);
    add("BM_BackupPictureNotesExport", exportLibrary, pictureNotes);
    add("BM_BackupPictureNotesRestore", restoreLibrary, pictureNotes);
    return true;
}();

} // namespace
