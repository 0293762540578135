// The notes screen over a large library: a library of 300,000 notes (or the count given) is made once
// in a fresh folder, then each run opens the notes screen in a fresh process (offscreen, 1280 x 800)
// and prints the time from opening the library to the first painted screen of notes (the default
// grouped list), the time to switch to the flat list of cards and paint it, and the process's peak
// resident memory. Goals: the first screen within 1 s, at most 300 MB.
//
//   build/bench/notes_first_screen [notes [runs]]      (default: 300000 notes, 3 runs)
//
// The notes are small, as a restored backup of highlights makes them: one or two text blocks, a third
// with a comment, spread over 300 books and free notes, a fifth of them tagged.
#include "core/paths.h"
#include "core/provider.h"
#include "repositories/data_repository_provider.h"
#include "repositories/library_database.h"
#include "repositories/library_schema.h"
#include "repositories/local_data_repository.h"
#include "screens/notes/notes_list_view.h"
#include "screens/notes/notes_screen.h"
#include "theme/app_scope.h"
#include "theme/app_theme.h"
#include "theme/system_appearance.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <sys/resource.h>

using namespace pagora;

namespace {

constexpr int kBooks = 300;
constexpr int kTags = 12;

// Points the documents and settings folders of this process into `home`.
void useHome(const QString &home) {
    qputenv("XDG_DATA_HOME", QDir(home).filePath(QStringLiteral("data")).toUtf8());
    qputenv("XDG_CONFIG_HOME", QDir(home).filePath(QStringLiteral("config")).toUtf8());
}

void makeLibrary(int count) {
    LocalDataRepository store;
    store.init();
    std::vector<Tag> tags;
    for (int i = 0; i < kTags; ++i) {
        tags.push_back(store.getOrCreateTag(QStringLiteral("标签 %1").arg(i), QStringLiteral("bench")));
    }
    store.close();
    // One transaction through the database itself: a save per note would commit 300,000 times.
    LibraryDatabase db(QDir(documentsDirectory()).filePath(QString::fromLatin1(libraryDatabaseFileName)));
    const QStringList passages = {
        QStringLiteral("满纸荒唐言，一把辛酸泪。都云作者痴，谁解其中味？"),
        QStringLiteral(
            "Call me Ishmael. Some years ago, never mind how long precisely, having little money."),
        QStringLiteral("人生若只如初见，何事秋风悲画扇。"),
        QStringLiteral("It was the best of times, it was the worst of times, it was the age of wisdom."),
    };
    db.writeTransaction([&] {
        for (int i = 0; i < count; ++i) {
            Note note;
            const int book = i % (kBooks + 1);
            note.bookId = book == kBooks ? -1 : book + 1;
            note.bookTitle =
                book == kBooks ? QStringLiteral("自由笔记") : QStringLiteral("书 %1").arg(book + 1);
            std::vector<NoteBlock> blocks = {
                NoteBlock::textBlock(passages[i % passages.size()] + QString::number(i))};
            if (i % 2 == 0) {
                blocks.push_back(NoteBlock::textBlock(passages[(i / 2) % passages.size()]));
            }
            if (i % 3 == 0) {
                blocks.push_back(NoteBlock::commentBlock(QStringLiteral("批注 %1").arg(i)));
            }
            note.setBlocks(std::move(blocks));
            note.createdAt = DateTime::fromMicrosecondsSinceEpoch(1700000000000000 + int64_t(i) * 60000000);
            note.updatedAt = note.createdAt;
            db.putNote(note);
            if (i % 5 == 0) {
                db.saveTags(LibraryDatabase::Links::note, note.id,
                            {tags[size_t(i % kTags)], tags[size_t((i / 5) % kTags)]});
            }
        }
    });
}

// Runs the event loop until `done` holds (at most a minute); false when it never did.
template <class Condition> bool waitFor(Condition done) {
    QElapsedTimer limit;
    limit.start();
    while (!done()) {
        if (limit.elapsed() > 60000) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

// Counts the paints of the list.
struct PaintCounter : QObject {
    int count = 0;
    bool eventFilter(QObject *, QEvent *event) override {
        count += event->type() == QEvent::Paint ? 1 : 0;
        return false;
    }
};

int openScreen(int argc, char **argv, const QString &home) {
    useHome(home);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    SystemAppearance::setOverrides(false, false);
    QElapsedTimer clock;
    clock.start();
    ProviderContainer container;
    container.read(dataRepositoryProvider).init();
    AppScope scope;
    scope.setTheme(AppTheme::light());
    scope.resize(1280, 800);
    auto *screen = new NotesScreen(container, &scope);
    screen->resize(scope.size());
    PaintCounter paints;
    screen->listView()->viewport()->installEventFilter(&paints);
    scope.show();
    // The first screen of notes: the list has rows and has painted them.
    int paintsBefore = 0;
    const bool shown = waitFor([&] {
        if (screen->listView()->model()->rowCount() == 0 || !screen->listView()->isVisible()) {
            paintsBefore = paints.count;
            return false;
        }
        return paints.count > paintsBefore;
    });
    const qint64 firstScreen = clock.elapsed();
    if (!shown) {
        std::fprintf(stderr, "the notes list showed no notes within a minute\n");
        return 1;
    }
    clock.restart();
    screen->notes().toggleGroupByBook();
    screen->listView()->viewport()->repaint();
    const qint64 flat = clock.elapsed();
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("first screen %lld ms, flat list %lld ms, %d rows held, peak RSS %.0f MB\n",
                static_cast<long long>(firstScreen), static_cast<long long>(flat),
                screen->listView()->model()->rowCount(), double(usage.ru_maxrss) / 1024.0);
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    if (argc == 3 && QByteArray(argv[1]) == "--open") {
        return openScreen(argc, argv, QString::fromLocal8Bit(argv[2]));
    }
    const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 300000;
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    QCoreApplication app(argc, argv);
    QTemporaryDir home;
    useHome(home.path());
    QElapsedTimer clock;
    clock.start();
    makeLibrary(count);
    std::printf("made a library of %d notes in %.1f s\n", count, double(clock.elapsed()) / 1000.0);
    std::fflush(stdout);
    for (int run = 1; run <= runs; ++run) {
        QProcess child;
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--open"), home.path()});
        if (!child.waitForFinished(-1) || child.exitCode() != 0) {
            std::fprintf(stderr, "run %d failed:\n%s", run, child.readAllStandardError().constData());
            return 1;
        }
        std::printf("run %d: %s", run, child.readAllStandardOutput().constData());
        std::fflush(stdout);
    }
    return 0;
}
