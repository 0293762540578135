/*
 * Opens a book named by environment variables and puts its reader into a requested state. The file
 * is copied and saved as a library entry before the router opens it; the screen on top of the
 * navigator is then taken as the EPUB reader, and the optional steps for controls, sheets, curl
 * and listening act on it. For other formats that pointer is null and those steps are skipped.
 * Sheets and listening wait on timers, so they run after the function has returned.
 */
#include "book_review.h"

#include "core/app_exception.h"
#include "core/platform_providers.h"
#include "core/provider.h"
#include "core/task.h"
#include "epub_reader_review.h"
#include "listen/epub_listen_provider.h"
#include "reader_review.h"
#include "repositories/data_repository_provider.h"
#include "screens/readers/reader_router.h"
#include "screens/readers/v3/epub_v3_reader_screen.h"
#include "screens/readers/v3/paged_view.h"
#include "screens/readers/v3/reader_listen_capsule.h"
#include "utils/logger.h"
#include "utils/storage_helper.h"
#include "widgets/kit_button.h"
#include "widgets/navigator.h"
#include "widgets/reader/physical_turn_page_host.h"

#include <QFileInfo>
#include <QPointer>
#include <QTimer>

namespace pagora {

void openReviewBook(QWidget *root, ProviderContainer &container) {
    const QString path = qEnvironmentVariable("PAGORA_OPEN_BOOK");
    if (path.isEmpty()) {
        return;
    }
    try {
        Book book;
        book.title = QFileInfo(path).completeBaseName();
        book.author = QStringLiteral("-");
        const QString suffix = QFileInfo(path).suffix().toLower();
        // The suffix alone decides, in lower case: "A.PDF" is a pdf, and anything but pdf or epub,
        // even no suffix, becomes a gallery.
        book.format = suffix == QStringLiteral("pdf")    ? suffix
                      : suffix == QStringLiteral("epub") ? QStringLiteral("epub")
                                                         : QStringLiteral("gallery");
        book.filePath = StorageHelper::copyToSandbox(path);
        if (book.format == QStringLiteral("gallery")) {
            // The opened file comes first in the gallery and the listed images follow in their
            // order. The list is split at colons, so a path containing one cannot be given.
            book.filePaths.append(book.filePath);
            for (const QString &image :
                 qEnvironmentVariable("PAGORA_OPEN_IMAGES").split(u':', Qt::SkipEmptyParts)) {
                book.filePaths.append(StorageHelper::copyToSandbox(image));
            }
        }
        book.lastReadAt = DateTime::now();
        container.read(dataRepositoryProvider).saveBook(book);
        // Stored before openBook() runs, so the router can find the choice when it opens this
        // book.
        if (book.format == QStringLiteral("pdf") && !qEnvironmentVariable("PAGORA_OPEN_PDF_MODE").isEmpty()) {
            container.read(preferencesProvider)
                .setString(ReaderRouter::pdfPreferenceKeys(book).openMode,
                           qEnvironmentVariable("PAGORA_OPEN_PDF_MODE"));
        }
        // An unset or non-numeric value leaves ok false and passes no position, whereas "0" is a
        // real request for the start.
        bool ok = false;
        const double progress = qEnvironmentVariable("PAGORA_OPEN_PROGRESS").toDouble(&ok);
        const QString cfi = qEnvironmentVariable("PAGORA_OPEN_CFI");
        detach(ReaderRouter::openBook(root, container, book,
                                      cfi.isEmpty() ? std::nullopt : std::optional<QString>(cfi),
                                      ok ? std::optional<double>(progress) : std::nullopt));
        // The opening task is detached, not awaited, so this sees whatever screen is on top at
        // this moment. A screen pushed later would be missed, and a different kind of screen gives
        // null.
        auto *reader = qobject_cast<EpubV3ReaderScreen *>(Navigator::of(root).top());
        if (reader && !qEnvironmentVariable("PAGORA_OPEN_CHROME").isEmpty()) {
            reader->controller()->toggleChrome();
        }
        const QString sheet = qEnvironmentVariable("PAGORA_OPEN_SHEET");
        if (reader && !sheet.isEmpty()) {
            // The reader is the timer's context object, so the callback is dropped if the screen
            // is destroyed within the half second. An unknown sheet name opens nothing.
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
                // The zero delay lets the current change signal finish before the curl is touched.
                // A host may be absent, and a curl already turning is left alone, so repeated
                // signals do not start the turn again.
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
            // The container is captured by plain address, with no guard like the screen's, so it
            // must still exist when the timer fires.
            ProviderContainer *scope = &container;
            QTimer::singleShot(700, reader, [screen, scope, listen] {
                if (!screen) {
                    return;
                }
                EpubListenNotifier &notifier = scope->read(epubListenProvider);
                // Just the notifier's state is written here, with the chapter taken when the timer
                // fires; this code makes no call to start speech.
                notifier.setState(
                    notifier.state().copyWith({.status = EpubListenStatus::playing,
                                               .chapterIndex = screen->controller()->currentChapterIndex(),
                                               .speed = 1.5}));
                if (listen == QLatin1String("speed")) {
                    screen->listenCapsule()->speedButton()->click();
                }
            });
        }
        // Both calls are made for every format, so the second can receive a null reader.
        showReaderReviewState(root, container, qEnvironmentVariable("PAGORA_REVIEW_READER"));
        showEpubReaderReviewState(reader, qEnvironmentVariable("PAGORA_REVIEW_EPUB"));
    } catch (const std::exception &e) {
        // Covers what is thrown before the function returns; the timer callbacks run later,
        // outside this handler.
        Logger::log(QStringLiteral("[System][Warning] Review book not opened: ") + errorText(e));
    }
}

} // namespace pagora
