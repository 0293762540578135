#include "app_main.h"
#include "core/json.h"
#include "core/paths.h"
#include "core/platform_providers.h"
#include "core/preferences.h"
#include "core/provider.h"
#include "core/task.h"
#include "epub_v3/parser/epub_book_text_source.h"
#include "providers/app_tab_index_provider.h"
#include "providers/locale_provider.h"
#include "providers/tts_service_provider.h"
#include "repositories/data_repository_provider.h"
#include "screens/main_tab_screen.h"
#include "screens/readers/reader_router.h"
#include "screens/solvane_app.h"
#include "services/error_reporter.h"
#include "support/await.h"
#include "support/loopback_server.h"
#include "support/temp_dir.h"
#include "theme/system_appearance.h"
#include "utils/logger.h"

#include <QApplication>
#include <QCoro/QCoroTimer>
#include <QDir>
#include <QMainWindow>
#include <QMessageBox>
#include <QSemaphore>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace pagora;

namespace {

// A speech engine that answers from a script and records what it was told.
struct ScriptedSpeech : SpeechEngine {
    enum class Answer { zhAvailable, zhMissing, broken } answer = Answer::zhAvailable;
    QStringList calls;
    Handlers handlers;
    bool *closed = nullptr;

    ~ScriptedSpeech() override {
        if (closed) {
            *closed = true;
        }
    }

    void setHandlers(Handlers h) override {
        handlers = std::move(h);
        calls << "handlers";
    }
    bool isLanguageAvailable(const QString &tag) override {
        calls << "available? " + tag;
        if (answer == Answer::broken) {
            throw std::runtime_error("no speech engine");
        }
        return answer == Answer::zhAvailable;
    }
    void setLanguage(const QString &tag) override { calls << "language " + tag; }
    void setSpeechRate(double rate) override { calls << QStringLiteral("rate %1").arg(rate); }
    void setVolume(double volume) override { calls << QStringLiteral("volume %1").arg(volume); }
    void setPitch(double pitch) override { calls << QStringLiteral("pitch %1").arg(pitch); }
    int speak(const QString &text) override {
        calls << "speak " + text;
        return 1;
    }
    void stop() override { calls << "stop"; }
};

// The messages logged since the last reset, oldest first, without their time stamps.
QStringList loggedMessages() {
    QStringList messages;
    for (auto it = Logger::sessionLogs().rbegin(); it != Logger::sessionLogs().rend(); ++it) {
        messages << it->section(QStringLiteral("] "), 1);
    }
    return messages;
}

class StartupTest : public test::TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        Logger::resetForTesting();
        SystemAppearance::setOverrides(false, false);
    }
    void TearDown() override {
        SystemAppearance::setOverrides(std::nullopt, std::nullopt);
        Logger::resetForTesting();
        TempDirTest::TearDown();
    }

    // A container as the start-up makes it, with the preferences in memory and a scripted engine.
    // With a gate, opening the engine blocks its worker until the test opens the gate.
    std::unique_ptr<ProviderContainer> container(ScriptedSpeech::Answer answer,
                                                 std::shared_ptr<QSemaphore> gate = nullptr) {
        auto c = std::make_unique<ProviderContainer>();
        c->override(preferencesProvider, std::shared_ptr<Preferences>(std::make_shared<MemoryPreferences>()));
        auto engine = std::make_shared<std::unique_ptr<SpeechEngine>>(std::make_unique<ScriptedSpeech>());
        speech = static_cast<ScriptedSpeech *>(engine->get());
        speech->answer = answer;
        c->override(ttsServiceProvider, std::make_shared<TtsService>([engine, gate] {
                        if (gate && !gate->tryAcquire(1, 30000)) {
                            throw std::runtime_error("the test never opened the gate");
                        }
                        return std::move(*engine);
                    }));
        return c;
    }

    // Shows the root view as the application's window, at the window's usual size (a window with no
    // size is never put on screen).
    static void showWindow(QWidget &root) {
        root.resize(1180, 820);
        root.show();
    }

    // The start-up's own lines, from "App Main initialized" on.
    static QStringList startupLines() {
        QStringList lines = loggedMessages();
        // The notes screen logs each load of its list, the Home tab the loading of its conversation:
        // the screens' work, not start-up steps.
        lines.removeIf([](const QString &line) {
            return line.startsWith(QStringLiteral("[Notes][Search]")) || line.startsWith(QStringLiteral("[Mippo]")) ||
                   line.startsWith(QStringLiteral("[Assistant]"));
        });
        return lines.mid(lines.indexOf(QStringLiteral("App Main initialized")));
    }

    ScriptedSpeech *speech = nullptr;
};

} // namespace

TEST_F(StartupTest, OpensTheStoreSeedsTagsPreparesSpeechAndShowsTheShell) {
    auto c = container(ScriptedSpeech::Answer::zhAvailable);
    std::unique_ptr<QWidget> root(test::await(bootstrapApp(c.get())));
    showWindow(*root);

    auto *app = qobject_cast<SolvaneApp *>(root.get());
    ASSERT_TRUE(app);
    EXPECT_TRUE(app->home());
    EXPECT_EQ(c->read(appTabIndexProvider).state(), 0);
    EXPECT_TRUE(QFileInfo::exists(Logger::currentLogFile()));
    TtsService &tts = c->read(ttsServiceProvider);
    ASSERT_TRUE(test::waitUntil([&] { return tts.status() != TtsService::Status::uninitialized; }));
    EXPECT_EQ(speech->calls, (QStringList{"handlers", "available? zh-CN", "language zh-CN", "rate 1",
                                          "volume 1", "pitch 1"}));
    EXPECT_EQ(tts.status(), TtsService::Status::ready);
    speech->handlers.started();
    EXPECT_TRUE(tts.isSpeaking());
    speech->handlers.error("audio device lost");
    EXPECT_FALSE(tts.isSpeaking());
    EXPECT_EQ(loggedMessages().last(), QStringLiteral("[TTS] Error event: audio device lost"));
    EXPECT_EQ(startupLines().mid(0, 5),
              (QStringList{"App Main initialized", "[System][Repository] Initialization success",
                           "[System][Tags] Built-in tags initialized", "[TTS] Initializing service...",
                           "[TTS][Status] Ready (Engine: system)"}));
}

TEST_F(StartupTest, ADatabaseThatCannotBeOpenedIsLoggedTwiceAndTheShellStillShows) {
    // A folder where the database file belongs: the store cannot open it.
    ASSERT_TRUE(QDir().mkpath(root() + "/data/pagora/library.sqlite/x"));
    auto c = container(ScriptedSpeech::Answer::zhMissing);
    std::unique_ptr<QWidget> root(test::await(bootstrapApp(c.get())));
    showWindow(*root);
    ASSERT_TRUE(test::waitUntil(
        [&] { return c->read(ttsServiceProvider).status() != TtsService::Status::uninitialized; }));

    ASSERT_TRUE(qobject_cast<SolvaneApp *>(root.get()));
    const QStringList lines = startupLines();
    ASSERT_GE(lines.size(), 5);
    EXPECT_TRUE(lines[1].startsWith("[System][Repository] Initialization failed: "))
        << lines[1].toStdString();
    EXPECT_TRUE(lines[2].startsWith("[System][Tags] Built-in tags initialization failed: "))
        << lines[2].toStdString();
    EXPECT_GT(lines[1].size(),
              QString("[System][Repository] Initialization failed: ").size()); // carries the error
    EXPECT_EQ(lines.mid(3), (QStringList{"[TTS] Initializing service...",
                                         "[TTS][Status] Language zh-CN not supported or data missing"}));
    EXPECT_EQ(c->read(ttsServiceProvider).status(), TtsService::Status::noData);
}

TEST_F(StartupTest, ABrokenSpeechEngineIsLoggedAndLeavesTheServiceUninitialised) {
    auto c = container(ScriptedSpeech::Answer::broken);
    std::unique_ptr<QWidget> root(test::await(bootstrapApp(c.get())));
    showWindow(*root);
    const QString failed = QStringLiteral("[TTS] Status check failed: no speech engine");
    ASSERT_TRUE(test::waitUntil([&] { return startupLines().last() == failed; }));
    EXPECT_EQ(c->read(ttsServiceProvider).status(), TtsService::Status::uninitialized);
    EXPECT_FALSE(c->read(ttsServiceProvider).isSpeaking());
}

// The real entry point, once per process: the process's own container, real preferences in the
// test's folders and the system's speech engine.
TEST_F(StartupTest, TheEntryPointShowsTheShellAndReportsEscapingErrorsAsZoneErrors) {
    test::LoopbackServer backend;
    qputenv("PAGORA_BACKEND_BASE_URL", backend.baseUrl().toUtf8());
    QMainWindow window;
    appMain(&window);
    window.show();
    auto *app = qobject_cast<SolvaneApp *>(window.centralWidget());
    ASSERT_TRUE(app);
    EXPECT_EQ(window.windowTitle(), QStringLiteral("书帆"));
    EXPECT_TRUE(app->home());

    // Work started and left alone: what escapes it reaches the error reporter as a zone error.
    detach([]() -> QCoro::Task<> {
        co_await QCoro::sleepFor(std::chrono::milliseconds(10));
        throw std::runtime_error("late failure");
    }());
    const bool reported = backend.waitForRequests(1);
    qunsetenv("PAGORA_BACKEND_BASE_URL");
    ASSERT_TRUE(reported);
    const Json body = json::parse(backend.requests().first().body);
    EXPECT_EQ(body["error_type"], "zone_error");
    EXPECT_EQ(body["message"], "late failure");

    // Nothing is left half-done when the test ends: the report has ended and the system's speech
    // engine has answered (or failed).
    EXPECT_TRUE(test::waitUntil([] { return ErrorReporter::reportsInFlight() == 0; }));
    EXPECT_TRUE(test::waitUntil([] {
        const QStringList lines = startupLines();
        return std::any_of(lines.begin(), lines.end(), [](const QString &line) {
            return line.startsWith("[TTS][Status]") || line.startsWith("[TTS] Status check failed");
        });
    }));
}

// The speech engine's set-up waits for the window's first frame, and the window is on screen while
// the engine is still opening.
TEST_F(StartupTest, TheSpeechEngineOpensAfterTheWindowsFirstFrame) {
    auto gate = std::make_shared<QSemaphore>(0);
    auto c = container(ScriptedSpeech::Answer::zhAvailable, gate);
    std::unique_ptr<QWidget> root(test::await(bootstrapApp(c.get())));
    const QString opening = QStringLiteral("[TTS] Initializing service...");
    for (int turn = 0; turn < 5; ++turn) {
        QCoreApplication::processEvents();
    }
    EXPECT_FALSE(startupLines().contains(opening));

    showWindow(*root);
    ASSERT_TRUE(test::waitUntil([&] { return startupLines().contains(opening); }));
    EXPECT_TRUE(root->windowHandle()->isExposed());
    TtsService &tts = c->read(ttsServiceProvider);
    EXPECT_EQ(tts.status(), TtsService::Status::uninitialized);
    EXPECT_TRUE(speech->calls.isEmpty());
    EXPECT_EQ(startupLines().last(), opening);

    gate->release(); // the engine has started
    ASSERT_TRUE(test::waitUntil([&] { return tts.status() == TtsService::Status::ready; }));
    EXPECT_EQ(startupLines().last(), QStringLiteral("[TTS][Status] Ready (Engine: system)"));
}

TEST_F(StartupTest, AServiceGoneBeforeItsEngineOpenedIsLeftAlone) {
    auto gate = std::make_shared<QSemaphore>(0);
    auto c = container(ScriptedSpeech::Answer::zhAvailable, gate);
    bool closed = false;
    speech->closed = &closed;
    detach(c->read(ttsServiceProvider).initTts());
    c.reset();
    gate->release();
    // The engine opened for nobody is closed, and nothing of the gone service is touched.
    ASSERT_TRUE(test::waitUntil([&] { return closed; }));
    EXPECT_EQ(startupLines().last(), QStringLiteral("[TTS] Initializing service..."));
}

TEST_F(StartupTest, RegistersTheEngineAsTheAssistantsBookTextSource) {
    auto c = container(ScriptedSpeech::Answer::zhAvailable);
    std::unique_ptr<QWidget> root(test::await(bootstrapApp(c.get())));
    EXPECT_TRUE(dynamic_cast<epub::EpubBookTextSource *>(&c->read(bookTextSourceProvider)));
}

namespace {

void makeOld(const QString &path) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite)) << path.toStdString();
    ASSERT_TRUE(file.setFileTime(QDateTime::currentDateTime().addSecs(-600), QFileDevice::FileModificationTime));
}

} // namespace

// Whatever still refers to a file keeps it across restarts: a book row, an OCR page, the preferences
// that name a PDF's converted EPUB. Leftovers of interrupted work go.
TEST_F(StartupTest, TheSweepAtStartKeepsEveryFileTheLibraryStillUsesAcrossARestart) {
    const QString preferencesFile = root() + QStringLiteral("/config/pagora/preferences.ini");
    auto start = [&] {
        auto c = container(ScriptedSpeech::Answer::zhAvailable);
        c->override(preferencesProvider,
                    std::shared_ptr<Preferences>(std::make_shared<SettingsPreferences>(preferencesFile)));
        return c;
    };
    // The first start's sweep ends before the library is filled: it has one leftover to remove.
    const QString earlier = libraryTemporaryDirectory() + QStringLiteral("/.pgb-data-aB12cD");
    writeFile(QDir(root()).relativeFilePath(earlier), "partial");
    makeOld(earlier);
    auto c = start();
    std::unique_ptr<QWidget> app(test::await(bootstrapApp(c.get())));
    ASSERT_TRUE(test::waitUntil([] {
        return loggedMessages().contains(QStringLiteral("[System][Storage] Removed 1 leftovers of interrupted work"));
    }));
    DataRepository &store = c->read(dataRepositoryProvider);
    const QString documents = documentsDirectory();
    const QString library = documents + QStringLiteral("/solvane_library/");
    auto put = [&](const QString &path) {
        writeFile(QDir(root()).relativeFilePath(path), path.toUtf8());
        return path;
    };

    Book pdf;
    pdf.title = QStringLiteral("scan");
    pdf.author = QStringLiteral("未知");
    pdf.format = QStringLiteral("pdf");
    pdf.filePath = QFileInfo(put(library + QStringLiteral("1_scan.pdf"))).fileName();
    pdf.coverPath = QStringLiteral("covers/cover_1.png");
    put(documents + QLatin1Char('/') + *pdf.coverPath);
    store.saveBook(pdf);
    // The converted EPUB is named by the preferences only, as the router leaves it.
    const QString converted = QStringLiteral("2_scan.epub");
    put(library + converted);
    Preferences &preferences = c->read(preferencesProvider);
    preferences.setString(ReaderRouter::pdfPreferenceKeys(pdf).openMode, QStringLiteral("epubText"));
    preferences.setString(ReaderRouter::pdfPreferenceKeys(pdf).convertedEpub, converted);

    Book gallery;
    gallery.title = QStringLiteral("album");
    gallery.author = QStringLiteral("未知");
    gallery.format = QStringLiteral("gallery");
    gallery.filePaths = {QStringLiteral("3_p1.png")};
    gallery.filePath = gallery.filePaths.front();
    put(library + gallery.filePaths.front());
    // A cover chosen from the user's pictures is copied into the library.
    gallery.coverPath = QStringLiteral("4_mine.png");
    put(library + *gallery.coverPath);
    store.saveBook(gallery);
    // A page recognised before the album's pages changed still names its image.
    ImageOcrPage page;
    page.bookId = gallery.id;
    page.pageIndex = 1;
    page.contentKey = QStringLiteral("ocr:old");
    page.imageRelativePath = QStringLiteral("5_p0.png");
    put(library + page.imageRelativePath);
    store.saveImageOcrPage(page);

    struct Kind {
        const char *what;
        QString path;
        bool kept;
    };
    const QString home = homeBackupFolder();
    const Kind kinds[] = {
        {"book file", library + pdf.filePath, true},
        {"cover in the covers folder", documents + QLatin1Char('/') + *pdf.coverPath, true},
        {"converted EPUB", library + converted, true},
        {"gallery page", library + gallery.filePaths.front(), true},
        {"cover copied into the library", library + *gallery.coverPath, true},
        {"OCR page's image", library + page.imageRelativePath, true},
        {"annotations side file", documents + QStringLiteral("/reading_annotations.json"), true},
        {"OCR side file", documents + QStringLiteral("/image_ocr_pages.json"), true},
        {"user memory", documents + QStringLiteral("/mippo_user_memory.json"), true},
        {"backup copied under HOME", home + QStringLiteral("/书帆-备份-20250307090502.pgb"), true},
        {"copy nobody names", library + QStringLiteral("6_orphan.epub"), false},
        // A restore killed after its files moved in: the name is a cover's, the place is not.
        {"restored cover in the library", library + QStringLiteral("cover_1.png"), false},
        {"export killed while writing", libraryTemporaryDirectory() + QStringLiteral("/书帆-备份-20250307090502.pgb"),
         false},
        {"export's archive being written",
         libraryTemporaryDirectory() + QStringLiteral("/书帆-备份-20250307090502.pgb.aB12cD"), false},
        {"copy under HOME cut short",
         home + QStringLiteral("/.书帆-备份-20250307090502.pgb.") + libraryKey() + QStringLiteral(".part"), false},
    };
    for (const Kind &kind : kinds) {
        if (!QFileInfo::exists(kind.path)) {
            put(kind.path);
        }
    }
    app.reset();
    c.reset();
    for (const Kind &kind : kinds) {
        makeOld(kind.path);
    }

    // The next start.
    c = start();
    app.reset(test::await(bootstrapApp(c.get())));
    // The sweep runs once the start-up is over, never in its way.
    for (const Kind &kind : kinds) {
        EXPECT_TRUE(QFileInfo::exists(kind.path)) << kind.what;
    }
    ASSERT_TRUE(test::waitUntil([] {
        return loggedMessages().contains(QStringLiteral("[System][Storage] Removed 5 leftovers of interrupted work"));
    }));
    for (const Kind &kind : kinds) {
        SCOPED_TRACE(kind.what);
        EXPECT_EQ(QFileInfo::exists(kind.path), kind.kept);
    }
    EXPECT_TRUE(ReaderRouter::hasConvertedPdfEpub(*c, *c->read(dataRepositoryProvider).getBookById(pdf.id)));
}

// A library made before its files were created private is made so at the next start: folders 0700,
// files 0600, the backups under HOME too.
TEST_F(StartupTest, AnOlderLibraryIsMadeItsOwnersAloneAtStart) {
    const QString documents = documentsDirectory();
    const QStringList files{documents + QStringLiteral("/solvane_library/1_a.epub"),
                            documents + QStringLiteral("/covers/cover_1.png"),
                            documents + QStringLiteral("/reading_annotations.json"),
                            documents + QStringLiteral("/mippo_user_memory.json"),
                            homeBackupFolder() + QStringLiteral("/书帆-备份-20250307090502.pgb")};
    for (const QString &file : files) {
        writeFile(QDir(root()).relativeFilePath(file), "bytes");
        ASSERT_EQ(::chmod(QFile::encodeName(file).constData(), 0644), 0);
        ASSERT_EQ(::chmod(QFile::encodeName(QFileInfo(file).absolutePath()).constData(), 0755), 0);
    }
    // A link in the library is neither changed nor followed.
    const QString outside = writeFile(QStringLiteral("mine.txt"), "mine");
    ASSERT_EQ(::chmod(QFile::encodeName(outside).constData(), 0644), 0);
    ASSERT_TRUE(QFile::link(outside, documents + QStringLiteral("/solvane_library/link.txt")));

    auto c = container(ScriptedSpeech::Answer::zhAvailable);
    std::unique_ptr<QWidget> app(test::await(bootstrapApp(c.get())));
    auto mode = [](const QString &path) {
        struct stat info {};
        return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode & 0777 : 0u;
    };
    for (const QString &file : files) {
        SCOPED_TRACE(file.toStdString());
        EXPECT_EQ(mode(file), 0600u);
        EXPECT_EQ(mode(QFileInfo(file).absolutePath()), 0700u);
    }
    EXPECT_EQ(mode(outside), 0644u);
    EXPECT_EQ(mode(documents + QStringLiteral("/library.sqlite")), 0600u);
}

// A launch that can neither take the library nor reach the instance holding it tells the user why
// (that instance does not answer, or runs in another session), in the interface language, which files
// it did not open, and logs them.
TEST_F(StartupTest, ARefusedLaunchSaysWhyAndLogsItsFiles) {
    const QStringList files{QStringLiteral("/books/一本书.epub"), QStringLiteral("/books/other.pdf")};
    const struct {
        SingleInstance::Role why;
        const char *language;
        QString says;
        QString logs;
    } cases[] = {
        {SingleInstance::Role::failed, "zh", QStringLiteral("没有响应"), QStringLiteral("does not answer")},
        {SingleInstance::Role::failed, "en", QStringLiteral("does not answer"),
         QStringLiteral("does not answer")},
        {SingleInstance::Role::elsewhere, "zh", QStringLiteral("已在另一个会话中打开"),
         QStringLiteral("open in another session")},
        {SingleInstance::Role::elsewhere, "en", QStringLiteral("open in another session"),
         QStringLiteral("open in another session")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.language + (" " + c.logs.toStdString()));
        Logger::resetForTesting();
        auto scope = container(ScriptedSpeech::Answer::zhAvailable);
        scope->read(preferencesProvider)
            .setString(LocaleNotifier::kPreferenceKey, QString::fromLatin1(c.language));
        // The message box waits for the user: read it, then press its button.
        QString shown;
        QTimer poll;
        poll.setInterval(10);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
                shown = box->text();
                QTest::keyClick(box, Qt::Key_Return);
            }
        });
        poll.start();
        refuseLaunch(c.why, files, scope.get());
        poll.stop();
        EXPECT_TRUE(shown.contains(c.says)) << shown.toStdString();
        for (const QString &file : files) {
            EXPECT_TRUE(shown.contains(file)) << shown.toStdString();
        }
        const QStringList logged = loggedMessages().filter(QStringLiteral("[System][Instance]"));
        ASSERT_EQ(logged.size(), 1);
        EXPECT_TRUE(logged.front().contains(c.logs)) << logged.front().toStdString();
        EXPECT_TRUE(logged.front().contains(files.join(QStringLiteral(", "))))
            << logged.front().toStdString();
    }
}

// Closing the library as the process ends, after an export and a restore that opened connections of
// their own, leaves it whole in its one file: no "-wal" or "-shm" beside it.
TEST_F(StartupTest, TheLibraryClosedAfterAnExportAndARestoreLeavesNoJournalFiles) {
    auto c = container(ScriptedSpeech::Answer::zhAvailable);
    std::unique_ptr<QWidget> root(test::await(bootstrapApp(c.get())));
    DataRepository &store = c->read(dataRepositoryProvider);
    store.getOrCreateTag(QStringLiteral("kept"));
    const QString backup = test::await(store.exportData(std::nullopt), 300000);
    store.getOrCreateTag(QStringLiteral("after the export"));
    test::await(store.importData(backup, std::nullopt), 300000);
    root.reset();
    const QString database = documentsDirectory() + QStringLiteral("/library.sqlite");
    ASSERT_TRUE(QFileInfo::exists(database + QStringLiteral("-wal"))) << "open, the library keeps a log";

    closeLibrary(c.get());
    EXPECT_FALSE(QFileInfo::exists(database + QStringLiteral("-wal")));
    EXPECT_FALSE(QFileInfo::exists(database + QStringLiteral("-shm")));
    EXPECT_THROW(store.getAllTags(), AppException);
    const std::vector<Tag> tags = LocalDataRepository().getAllTags();
    for (const QString &name : {QStringLiteral("kept"), QStringLiteral("after the export")}) {
        EXPECT_TRUE(std::any_of(tags.begin(), tags.end(), [&](const Tag &tag) { return tag.name == name; }))
            << name.toStdString();
    }
}
