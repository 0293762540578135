#include "app_main.h"
#include "core/app_exception.h"
#include "core/paths.h"
#include "core/platform_providers.h"
#include "core/provider.h"
#include "core/task.h"
#include "epub_v3/parser/epub_book_text_source.h"
#include "providers/tts_service_provider.h"
#include "refused_launch.h"
#include "repositories/data_repository_provider.h"
#include "screens/home/mippo_reader_assistant.h"
#include "screens/readers/reader_router.h"
#include "screens/solvane_app.h"
#include "services/error_reporter.h"
#include "services/incoming_files.h"
#include "services/leftover_sweep.h"
#include "utils/logger.h"
#include "widgets/after_first_frame.h"

#include <QDateTime>
#include <QMainWindow>
#include <QPointer>

namespace pagora {
namespace {

ProviderContainer &processContainer() {
    // Created once and kept until the process ends: holders live as long as the process.
    static ProviderContainer *container = new ProviderContainer();
    return *container;
}

// The window takes any shape the desktop gives it; there is no orientation to ask the platform for.
void allowAllOrientations() {}

QCoro::Task<> runApp(QPointer<QMainWindow> window) {
    QWidget *root = co_await bootstrapApp();
    if (!window) {
        delete root;
        co_return;
    }
    window->setWindowTitle(root->windowTitle());
    window->setCentralWidget(root);
}

} // namespace

QCoro::Task<QWidget *> bootstrapApp(ProviderContainer *container) {
    const QDateTime startedAt = QDateTime::currentDateTime();
    Logger::init();
    Logger::log(QStringLiteral("App Main initialized"));
    allowAllOrientations();
    // Libraries made before their files were created private are made so now (through the paths: the
    // database is not open yet, and is never opened here).
    makeTreePrivate(documentsDirectory());
    makeTreePrivate(homeBackupFolder());
    ProviderContainer &scope = container ? *container : processContainer();
    // The assistant's book search reads text through the engine, which the services do not link.
    scope.override(bookTextSourceProvider,
                   std::shared_ptr<BookTextSource>(std::make_shared<epub::EpubBookTextSource>()));

    // Reading the store opens the library database.
    DataRepository &repository = scope.read(dataRepositoryProvider);
    bool storeOpened = false;
    try {
        repository.init();
        storeOpened = true;
        Logger::log(QStringLiteral("[System][Repository] Initialization success"));
    } catch (const std::exception &e) {
        Logger::log(QStringLiteral("[System][Repository] Initialization failed: ") + errorText(e));
    }
    try {
        repository.initBuiltInTags();
        Logger::log(QStringLiteral("[System][Tags] Built-in tags initialized"));
    } catch (const std::exception &e) {
        Logger::log(QStringLiteral("[System][Tags] Built-in tags initialization failed: ") + errorText(e));
    }
    // What a crash left behind goes on a worker once the window is shown; work started meanwhile is
    // newer than the start and left alone. A store that could not be opened names no book: nothing can
    // be told apart from a leftover.
    if (storeOpened) {
        startLeftoverSweep(repository, [&scope](const std::vector<Book> &books) {
            return ReaderRouter::convertedPdfEpubs(scope.read(preferencesProvider), books);
        }, startedAt);
    }

    TtsService &tts = scope.read(ttsServiceProvider);
    QWidget *root = new SolvaneApp(scope);
    installAssistantScreens(root, scope);
    // The speech engine is opened on a worker and prepared in the background once the window shows its
    // first frame: listing the voices keeps a processor busy that the first frame would otherwise
    // have. The start-up does not wait for it.
    new AfterFirstFrame(root, [&tts] { detach(tts.initTts()); });
    co_return root;
}

void receiveIncomingFiles(const QStringList &urisOrPaths) {
    processContainer().read(incomingFilesProvider).receive(urisOrPaths);
}

void closeLibrary(ProviderContainer *container) {
    ProviderContainer &scope = container ? *container : processContainer();
    scope.read(dataRepositoryProvider).close();
    Logger::log(QStringLiteral("[System][Repository] Closed"));
}

void refuseLaunch(SingleInstance::Role why, const QStringList &files, ProviderContainer *container) {
    tellRefusedLaunch(container ? *container : processContainer(), why, files);
}

void appMain(QMainWindow *window) {
    ErrorReporter::installHandlers();
    // The guarded scope: what escapes the start-up is reported as a "zone_error".
    detach(runApp(window), QStringLiteral("zone_error"));
}

} // namespace pagora
