#include "app_main.h"
#include "core/app_exception.h"
#include "core/provider.h"
#include "core/task.h"
#include "epub_v3/parser/epub_book_text_source.h"
#include "providers/app_tab_index_provider.h"
#include "providers/data_repository_provider.h"
#include "listen/epub_listen_provider.h"
#include "assistant/sources/mippo_model_provider.h"
#include "providers/platform_providers.h"
#include "providers/tts_service_provider.h"
#include "l10n/app_localizations.h"
#include "reader_router.h"
#include "screens/home/mippo_reader_assistant.h"
#include "screens/home/mippo_review.h"
#include "screens/home/tool_confirmation_presenter.h"
#include "assistant/assistant_notifier.h"
#include "screens/library/book_shelf_view.h"
#include "screens/library/controller/shelf_controller.h"
#include "screens/library/controller/shelf_import_flow.h"
#include "screens/library/library_screen.h"
#include "screens/library/remote_epub/remote_epub_review.h"
#include "screens/notes/note_capture_sheet.h"
#include "screens/notes/note_comment_dialog.h"
#include "screens/notes/note_share.h"
#include "screens/notes/notes_list_view.h"
#include "screens/notes/notes_screen.h"
#include "screens/readers/reader_review.h"
#include "screens/readers/v3/epub_reader_review.h"
#include "screens/readers/v3/epub_v3_reader_screen.h"
#include "screens/readers/v3/paged_view.h"
#include "screens/settings/settings_review.h"
#include "screens/solvane_app.h"
#include "services/error_reporter.h"
#include "services/incoming_files.h"
#include "services/leftover_sweep.h"
#include "utils/logger.h"
#include "utils/storage_helper.h"
#include "widgets/kit_button.h"
#include "widgets/navigator.h"
#include "widgets/reader/physical_turn_page_host.h"
#include "widgets/reader/reader_listen_capsule.h"
#include "widgets/share_dialog.h"

#include <QCoreApplication>
#include <QCoroTimer>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QMainWindow>
#include <QPointer>
#include <QRegularExpression>
#include <QTimer>

namespace pagora {
namespace {

ProviderContainer &processContainer() {
    // Created once and kept until the process ends: holders live as long as the process.
    static ProviderContainer *container = new ProviderContainer();
    return *container;
}

// The window takes any shape the desktop gives it; there is no orientation to ask the platform for.
void allowAllOrientations() {}

// For review screenshots: with PAGORA_OPEN_BOOK naming an EPUB file, the book is copied into the
// library, saved as a shelf entry and opened through the reader router at PAGORA_OPEN_CFI, else at
// PAGORA_OPEN_PROGRESS (0..1); with PAGORA_OPEN_CHROME set, its controls are shown; with PAGORA_OPEN_SHEET
// set to "contents", "settings" or "debug", that sheet is opened once the book is parsed; with
// PAGORA_CURL_HOLD (0..1), the page curl is held that far through a turn; with PAGORA_OPEN_LISTEN set, the
// listen capsule is shown as if reading aloud at 1.5x ("speed": with the speed dialog open). A PDF opens
// as one (PAGORA_OPEN_PDF_MODE=pdf skips the first-open question), an image as a gallery of it and the
// images PAGORA_OPEN_IMAGES lists (":"-separated); PAGORA_REVIEW_READER names a state of that reader
// (see showReaderReviewState), PAGORA_REVIEW_EPUB one of the EPUB reader (see showEpubReaderReviewState).
void openReviewBook(QWidget *root) {
    const QString path = qEnvironmentVariable("PAGORA_OPEN_BOOK");
    if (path.isEmpty()) {
        return;
    }
    try {
        Book book;
        book.title = QFileInfo(path).completeBaseName();
        book.author = QStringLiteral("-");
        const QString suffix = QFileInfo(path).suffix().toLower();
        book.format = suffix == QStringLiteral("pdf") ? suffix
                      : suffix == QStringLiteral("epub") ? QStringLiteral("epub")
                                                         : QStringLiteral("gallery");
        book.filePath = StorageHelper::copyToSandbox(path);
        if (book.format == QStringLiteral("gallery")) {
            book.filePaths.append(book.filePath);
            for (const QString &image : qEnvironmentVariable("PAGORA_OPEN_IMAGES").split(u':', Qt::SkipEmptyParts)) {
                book.filePaths.append(StorageHelper::copyToSandbox(image));
            }
        }
        book.lastReadAt = DateTime::now();
        processContainer().read(dataRepositoryProvider).saveBook(book);
        if (book.format == QStringLiteral("pdf") && !qEnvironmentVariable("PAGORA_OPEN_PDF_MODE").isEmpty()) {
            processContainer().read(preferencesProvider)
                .setString(QStringLiteral("pdf_open_mode_") + ReaderRouter::_pdfPreferenceSuffix(book),
                           qEnvironmentVariable("PAGORA_OPEN_PDF_MODE"));
        }
        bool ok = false;
        const double progress = qEnvironmentVariable("PAGORA_OPEN_PROGRESS").toDouble(&ok);
        const QString cfi = qEnvironmentVariable("PAGORA_OPEN_CFI");
        detach(ReaderRouter::openBook(root, processContainer(), book,
                                      cfi.isEmpty() ? std::nullopt : std::optional<QString>(cfi),
                                      ok ? std::optional<double>(progress) : std::nullopt));
        auto *reader = qobject_cast<EpubV3ReaderScreen *>(Navigator::of(root).top());
        if (reader && !qEnvironmentVariable("PAGORA_OPEN_CHROME").isEmpty()) {
            reader->controller()->toggleChrome();
        }
        const QString sheet = qEnvironmentVariable("PAGORA_OPEN_SHEET");
        if (reader && !sheet.isEmpty()) {
            QTimer::singleShot(500, reader, [reader, sheet] {
                if (sheet == QLatin1String("contents")) {
                    reader->showTocSheet();
                } else if (sheet == QLatin1String("settings")) {
                    reader->showSettingsSheet();
                } else if (sheet == QLatin1String("debug")) {
                    reader->showDebugSheet();
                }
            });
        }
        bool held = false;
        const double hold = qEnvironmentVariable("PAGORA_CURL_HOLD").toDouble(&held);
        if (reader && held) {
            // With the "physical" page turn, the turn to the next page is held at that progress (again
            // after every relayout, which makes a fresh curl).
            QObject::connect(reader->controller(), &EpubV3ReaderController::changed, reader, [reader, hold] {
                QTimer::singleShot(0, reader, [reader, hold] {
                    PhysicalTurnPageHost *host = reader->pagedView()->physicalHost();
                    if (host && !host->curlView()->isTurning()) {
                        host->curlView()->holdTurn(1, hold);
                    }
                });
            });
        }
        const QString listen = qEnvironmentVariable("PAGORA_OPEN_LISTEN");
        if (reader && !listen.isEmpty()) {
            QPointer<EpubV3ReaderScreen> screen(reader);
            QTimer::singleShot(700, reader, [screen, listen] {
                if (!screen) {
                    return;
                }
                EpubListenNotifier &notifier = processContainer().read(epubListenProvider);
                notifier.setState(notifier.state().copyWith(
                    {.status = EpubListenStatus::playing,
                     .chapterIndex = screen->controller()->currentChapterIndex(),
                     .speed = 1.5}));
                if (listen == QLatin1String("speed")) {
                    screen->listenCapsule()->speedButton()->click();
                }
            });
        }
        showReaderReviewState(root, processContainer(), qEnvironmentVariable("PAGORA_REVIEW_READER"));
        showEpubReaderReviewState(reader, qEnvironmentVariable("PAGORA_REVIEW_EPUB"));
    } catch (const std::exception &e) {
        Logger::log(QStringLiteral("[System][Warning] Review book not opened: ") + errorText(e));
    }
}

template <class T> QCoro::Task<> awaitIgnoring(QCoro::Task<T> task) {
    co_await std::move(task);
}

// For review screenshots: with PAGORA_REVIEW_SHELF set, the Library tab is shown, and once the books
// have loaded: "list" switches to the list, "manage" opens the first book's management sheet, "tags"
// its tag picker ("grid" leaves the grid); "import" opens the import sheet, "overlay" shows the
// import progress, "mode" the image mode prompt, "restore" and "password" the restore's dialogs.
void showReviewShelf(QWidget *root) {
    const QString what = qEnvironmentVariable("PAGORA_REVIEW_SHELF");
    if (what.isEmpty()) {
        return;
    }
    processContainer().read(appTabIndexProvider).setIndex(1);
    QPointer<LibraryScreen> shelf = root->findChild<LibraryScreen *>();
    QTimer::singleShot(400, root, [shelf, what] {
        if (!shelf || shelf->bookView()->books()->rowCount() == 0) {
            return;
        }
        const Book first = shelf->bookView()->books()->bookAt(0);
        if (what == QLatin1String("list")) {
            shelf->shelf().toggleGridView();
        } else if (what == QLatin1String("manage")) {
            shelf->showBookManageSheet(first);
        } else if (what == QLatin1String("tags")) {
            detach(shelf->editBookTags(first));
        } else if (what == QLatin1String("import")) {
            shelf->showImportSheet();
        } else if (what == QLatin1String("overlay")) {
            const bool zh = shelf->importHost().isZh();
            shelf->imports().beginImportProgress(3);
            shelf->imports().updateImportProgress(zh ? QStringLiteral("正在导入…") : QStringLiteral("Importing…"),
                                                  QStringLiteral("唐诗三百首（全本·注释版）tang300-gbk.txt"), 1);
        } else if (what == QLatin1String("mode")) {
            detach(awaitIgnoring(shelf->importHost().promptImageImportMode()));
        } else if (what == QLatin1String("restore")) {
            detach(awaitIgnoring(shelf->importHost().confirmRestore()));
        } else if (what == QLatin1String("password")) {
            detach(awaitIgnoring(shelf->importHost().promptRestorePassword(true)));
        }
    });
}

// For review screenshots: with PAGORA_REVIEW_NOTES set, the Notes tab is shown, and once the notes
// have loaded: "grouped" opens every section, "flat" lists the notes without sections, "detail"
// opens the first note (sheet or pane), "capture" opens the capture sheet on the first note's
// picture, "preview:STYLE:LANGUAGE" the share preview, "comment" the first note's comment dialog,
// "share" the share dialog on the first note's poster, and "export:STYLE:LANGUAGE" writes the first
// note's exported poster to PAGORA_SCREENSHOT and quits.
void showReviewNotes(QWidget *root) {
    const QString what = qEnvironmentVariable("PAGORA_REVIEW_NOTES");
    if (what.isEmpty()) {
        return;
    }
    processContainer().read(appTabIndexProvider).setIndex(2);
    QPointer<NotesScreen> screen = root->findChild<NotesScreen *>();
    QTimer::singleShot(400, root, [screen, what] {
        if (!screen || screen->notes().state().notes.isEmpty()) {
            return;
        }
        NotesController &notes = screen->notes();
        const Note first = notes.state().notes.front();
        const QStringList parts = what.split(QLatin1Char(':'));
        const ShareCardOptions options{
            parts.value(1) == QLatin1String("focus")      ? ShareCardStyle::focus
            : parts.value(1) == QLatin1String("magazine") ? ShareCardStyle::magazine
                                                          : ShareCardStyle::classic,
            parts.value(2) == QLatin1String("zh")   ? ShareCardLanguage::zh
            : parts.value(2) == QLatin1String("en") ? ShareCardLanguage::en
                                                    : ShareCardLanguage::system};
        if (parts.value(0) == QLatin1String("export")) {
            const PosterRenderer renderer(first, options, AppLocalizations::of(screen).isZh());
            const bool saved = renderer.renderImage(kPosterExportScale).save(qEnvironmentVariable("PAGORA_SCREENSHOT"));
            QCoreApplication::exit(saved ? 0 : 1);
            return;
        }
        if (what != QLatin1String("flat")) {
            for (const NoteGroup &group : groupedNotes(notes.state().notes)) {
                notes.toggleGroup(group.bookId);
            }
        } else {
            notes.toggleGroupByBook();
        }
        if (what == QLatin1String("detail")) {
            screen->openNote(first);
        } else if (what == QLatin1String("capture")) {
            NoteCaptureArgs args;
            for (const Note &note : notes.state().notes) {
                if (note.hasImageBlock()) {
                    args.imageBytes = note.imageData();
                    break;
                }
            }
            detach([](QPointer<NotesScreen> anchor, NoteCaptureArgs captureArgs) -> QCoro::Task<> {
                if (anchor) {
                    co_await NoteCaptureSheet::show(anchor, processContainer(), std::move(captureArgs));
                }
            }(screen, args));
        } else if (what == QLatin1String("comment")) {
            detach(awaitIgnoring(NoteCommentDialog::show(screen, first.comment().value_or(QString()))));
        } else if (what == QLatin1String("share")) {
            const PosterRenderer renderer(first, options, AppLocalizations::of(screen).isZh());
            const QString path = QDir::tempPath() + QStringLiteral("/poster_review.png");
            renderer.renderImage(1).save(path);
            detach(ShareDialog::show(screen, path, renderer.texts().caption));
        } else if (parts.value(0) == QLatin1String("preview")) {
            detach([](QPointer<NotesScreen> anchor, Note note, ShareCardOptions chosen) -> QCoro::Task<> {
                if (!anchor) {
                    co_return;
                }
                auto preview = ShareCardPreviewDialog::show(anchor, note);
                if (ShareCardPreviewDialog *dialog = ShareCardPreviewDialog::current()) {
                    dialog->choose(chosen);
                }
                co_await std::move(preview);
            }(screen, first, options));
        }
    });
}

// For review screenshots: with PAGORA_REVIEW_CHAT set, once the conversation has loaded: "markdown"
// adds a question and a Markdown reply with suggested actions, "sheet" also asks about a tool call,
// "error" asks a question that nothing configured can answer, "model" asks it of a model service at
// PAGORA_REVIEW_MODEL_URL configured first ("empty" leaves the opening message).
void showReviewChat(QWidget *root) {
    const QString what = qEnvironmentVariable("PAGORA_REVIEW_CHAT");
    if (what.isEmpty()) {
        return;
    }
    QPointer<QWidget> guard(root);
    if (what == QLatin1String("model")) {
        detach([](QPointer<QWidget> host, QString url) -> QCoro::Task<> {
            MippoModelNotifier &models = processContainer().read(mippoModelProvider);
            co_await models.saveProfile(MippoModelProfile::create(QStringLiteral("17412345678901231"),
                                                                  QStringLiteral("书房助手"), url,
                                                                  QStringLiteral("reader-chat-1"),
                                                                  QStringLiteral("17412345678901232"), true),
                                        QStringLiteral("sk-review"));
            co_await models.setCustomModelEnabled(true);
            AssistantNotifier &asker = processContainer().read(assistantControllerProvider);
            while (host && !asker.state().hasValue()) {
                co_await QCoro::sleepFor(std::chrono::milliseconds(100));
            }
            if (host) {
                co_await asker.sendMessage(QStringLiteral("今天怎么样？"));
            }
        }(guard, qEnvironmentVariable("PAGORA_REVIEW_MODEL_URL")));
        return;
    }
    QTimer::singleShot(400, root, [guard, what] {
        AssistantNotifier &conversation = processContainer().read(assistantControllerProvider);
        if (!guard || !conversation.state().hasValue()) {
            return;
        }
        if (what == QLatin1String("error")) {
            detach(conversation.sendMessage(QStringLiteral("今天怎么样？")));
            return;
        }
        if (what != QLatin1String("markdown") && what != QLatin1String("sheet")) {
            return;
        }
        AssistantControllerState next = conversation.state();
        next.value.messages.push_back(AssistantMessage::user(QStringLiteral("第 36 章讲了什么？我想抓住重点。")));
        AssistantMessage reply;
        reply.content = QStringLiteral(
            "## 第 36 章《后甲板》\n\n亚哈船长把全体船员召集到**后甲板**，第一次公开他追捕白鲸的执念。"
            "可以留意三个层次：\n\n1. 金币钉在桅杆上：奖赏与诱惑\n2. 斯塔巴克的反对：理性的声音\n"
            "3. 众人举杯立誓：集体被卷入\n\n> All visible objects, man, are but as pasteboard masks.\n\n"
            "书中反复出现的意象是 `the white whale`，下面是一个简单的阅读提纲：\n\n"
            "```\n第 36 章 后甲板\n  - 召集\n  - 立誓\n```\n\n---\n\n"
            "想了解更多，可以看看 [Project Gutenberg](https://www.gutenberg.org/ebooks/2701)。");
        reply.suggestedActions.push_back(
            AssistantAction{QStringLiteral("review_notes"), QStringLiteral("总结我最近的笔记"), std::nullopt, Json::object()});
        reply.suggestedActions.push_back(AssistantAction{QStringLiteral("prefill_prompt"), QStringLiteral("再讲讲斯塔巴克"),
                                                         std::nullopt, Json{{"prompt", "再讲讲斯塔巴克"}}});
        next.value.messages.push_back(reply);
        conversation.setState(next);
        if (what == QLatin1String("sheet")) {
            if (auto *presenter = guard->findChild<ToolConfirmationPresenter *>()) {
                const LlmToolCall call{QStringLiteral("review"), QStringLiteral("switch_app_theme"),
                                       Json{{"theme", "dark"}}};
                detach([](ToolConfirmationPresenter *asker, LlmToolCall asked) -> QCoro::Task<> {
                    co_await asker->confirmToolCall(asked);
                }(presenter, call));
            }
        }
    });
}

QCoro::Task<> runApp(QPointer<QMainWindow> window) {
    QWidget *root = co_await bootstrapApp();
    if (!window) {
        delete root;
        co_return;
    }
    window->setWindowTitle(root->windowTitle());
    window->setCentralWidget(root);
    openReviewBook(root);
    showReviewShelf(root);
    showReviewNotes(root);
    showReviewChat(root);
    showReviewMippo(root, processContainer());
    showRemoteEpubReviewState(root, processContainer());
    showSettingsReviewState(root, processContainer(), qEnvironmentVariable("PAGORA_REVIEW_SETTINGS"));
}

// For review screenshots (scripts/screenshot.sh): with PAGORA_SCREENSHOT set to a PNG path, the
// window takes the size PAGORA_WINDOW_SIZE ("1280x800"), settles (1.2 s, or PAGORA_SCREENSHOT_DELAY_MS),
// saves a picture of itself there and quits.
void scheduleReviewScreenshot(QMainWindow *window) {
    const QString path = qEnvironmentVariable("PAGORA_SCREENSHOT");
    if (path.isEmpty()) {
        return;
    }
    const QRegularExpressionMatch size = QRegularExpression(QStringLiteral("^(\\d{3,4})x(\\d{3,4})$"))
                                             .match(qEnvironmentVariable("PAGORA_WINDOW_SIZE"));
    QPointer<QMainWindow> target(window);
    QTimer::singleShot(0, window, [target, size] {
        if (target && size.hasMatch()) {
            target->setMinimumSize(0, 0);
            target->resize(size.captured(1).toInt(), size.captured(2).toInt());
        }
    });
    bool delayGiven = false;
    const int delayMs = qEnvironmentVariable("PAGORA_SCREENSHOT_DELAY_MS").toInt(&delayGiven);
    QTimer::singleShot(delayGiven ? delayMs : 1200, window, [target, path] {
        const bool saved = target && target->grab().save(path, "PNG");
        if (!saved) {
            Logger::log(QStringLiteral("[System][Warning] Screenshot not saved: ") + path);
        }
        QCoreApplication::exit(saved ? 0 : 1);
    });
}

} // namespace

QCoro::Task<QWidget *> bootstrapApp(ProviderContainer *container) {
    const QDateTime startedAt = QDateTime::currentDateTime();
    Logger::init();
    Logger::log(QStringLiteral("App Main initialized"));
    allowAllOrientations();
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
    // Before anything can start new work: what a crash left behind goes now, while the books read
    // here are every book there is.
    // A store that could not be opened names no book: nothing can be told apart from a leftover.
    try {
        const QStringList removed =
            storeOpened ? sweepLeftovers(repository.getAllBooks(), startedAt) : QStringList();
        if (!removed.isEmpty()) {
            Logger::log(QStringLiteral("[System][Storage] Removed %1 leftovers of interrupted work")
                            .arg(removed.size()));
        }
    } catch (const std::exception &e) {
        Logger::log(QStringLiteral("[System][Storage] Leftover sweep skipped: ") + errorText(e));
    }

    // The speech engine is opened on a worker and prepared in the background; the start-up does not
    // wait for it.
    detach(scope.read(ttsServiceProvider).initTts());

    QWidget *root = new SolvaneApp(scope);
    installAssistantScreens(root, scope);
    co_return root;
}

void receiveIncomingFiles(const QStringList &urisOrPaths) {
    processContainer().read(incomingFilesProvider).receive(urisOrPaths);
}

void appMain(QMainWindow *window) {
    ErrorReporter::installHandlers();
    // The guarded scope: what escapes the start-up is reported as a "zone_error".
    detach(runApp(window), QStringLiteral("zone_error"));
    scheduleReviewScreenshot(window);
}

} // namespace pagora
