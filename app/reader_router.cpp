/*
 * Logs the opening first and then decides whether a reader can be shown, so books of other formats
 * are recorded too. For an EPUB it builds the reader screen and waits on the navigator until that
 * screen is done.
 */
#include "reader_router.h"

#include "core/app_exception.h"
#include "core/json.h"
#include "core/provider.h"
#include "screens/readers/v3/epub_v3_reader_screen.h"
#include "services/assistant_event_logger.h"
#include "utils/logger.h"
#include "widgets/navigator.h"

#include <QPointer>
#include <QWidget>

namespace pagora {

QCoro::Task<> ReaderRouter::openBook(QWidget *context, ProviderContainer &container, Book book,
                                     std::optional<QString> jumpToCfi, std::optional<double> jumpToProgress) {
    // Becomes null if the widget is destroyed, so the check below covers both that and a null
    // context.
    QPointer<QWidget> mounted(context);
    // Lower case is for the comparison only, so "EPUB" opens too; the event keeps the format as
    // stored.
    const QString format = book.format.toLower();
    Json metadata = Json::object();
    metadata["title"] = book.title.toStdString();
    metadata["format"] = book.format.toStdString();
    metadata["jump_to_progress"] = jumpToProgress ? Json(*jumpToProgress) : Json(nullptr);
    metadata["has_jump_to_cfi"] = jumpToCfi.has_value() && !jumpToCfi->isEmpty();
    try {
        // An id below 1 is logged as no book: 0 gives nullopt, 1 gives 1.
        container.read(assistantEventLoggerProvider)
            .log(QStringLiteral("book.opened"), metadata, book.id >= 1 ? std::optional<int64_t>(book.id) : std::nullopt);
    } catch (const std::exception &e) {
        // Not being able to note the opening never keeps a book closed.
        Logger::log(QStringLiteral("[EpubV3][Router][Error] book.opened not recorded: ") + errorText(e));
    }
    if (format != QStringLiteral("epub") || !mounted) {
        co_return;
    }
    auto *screen = new EpubV3ReaderScreen(
        container, EpubV3ReaderController::Params{std::move(book), jumpToProgress, std::move(jumpToCfi), std::nullopt});
    co_await Navigator::of(mounted).push(screen);
}

} // namespace pagora
