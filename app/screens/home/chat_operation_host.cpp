/*
 * Gives the assistant's operations a screen to work over: a confirmation dialog, the reader, the
 * note sheet, feedback and the scan settings. The static run builds a host in its own coroutine
 * frame, hands it to the executor and waits; the executor reaches the screen through the host's
 * methods. The screen is held weakly, so each method tests it first and a closed screen means a
 * refusal or no action.
 */
#include "screens/home/chat_operation_host.h"

#include "core/app_exception.h"
#include "screens/notes/note_capture_sheet.h"
#include "screens/readers/reader_router.h"
#include "screens/settings/auto_scan_settings_screen.h"
#include "screens/settings/feedback_screen.h"
#include "assistant/assistant_notifier.h"
#include "providers/assistant_app_controls.h"
#include "widgets/overlay.h"

namespace pagora {

ChatOperationHost::ChatOperationHost(QWidget *screen, ProviderContainer &container)
    : _screen(screen), _container(container) {}

bool ChatOperationHost::isOpen() const {
    return !_screen.isNull();
}

QCoro::Task<bool> ChatOperationHost::confirm(QString title, QString message) {
    if (!_screen) {
        co_return false;
    }
    // Named first: GCC 12 mishandles braced lists inside a co_await.
    const QList<DialogAction> actions{{QStringLiteral("取消")}, {QStringLiteral("确认"), true}};
    // The answer is compared with the position in the list above: 0 is the cancel action, 1 the
    // confirming one. Any answer other than 1 counts as a refusal.
    const int answer = co_await Dialog::show(_screen, title, message, actions);
    co_return answer == 1;
}

QCoro::Task<> ChatOperationHost::openBook(Book book) {
    // With the screen gone this finishes without opening anything and without an error; the other
    // open methods do the same.
    if (_screen) {
        co_await ReaderRouter::openBook(_screen, _container, std::move(book), std::nullopt, std::nullopt);
    }
}

QCoro::Task<> ChatOperationHost::openNoteDraft(std::optional<Book> book, QString comment) {
    if (_screen) {
        NoteCaptureArgs args;
        args.book = std::move(book);
        args.comment = std::move(comment);
        co_await NoteCaptureSheet::show(_screen, _container, std::move(args));
    }
}

QCoro::Task<> ChatOperationHost::openFeedback(FeedbackScreenRequest request) {
    if (_screen) {
        co_await FeedbackScreen::open(_container, _screen, std::move(request));
    }
}

QCoro::Task<> ChatOperationHost::openAutoScanSettings() {
    if (_screen) {
        co_await AutoScanSettingsScreen::open(_screen, _container);
    }
}

QCoro::Task<AssistantActionExecutionResult> ChatOperationHost::run(QPointer<QWidget> screen,
                                                                   ProviderContainer &container,
                                                                   AssistantProposedOperation operation,
                                                                   AssistantHomeState state) {
    // Kept for the whole run: the executor holds on to it.
    ChatOperationHost host(screen, container);
    // Lives in the coroutine frame like the host, so the targets taken from it stay usable while
    // the executor is suspended.
    ContainerAssistantAppControls controls(container);
    AssistantActionExecutionResult result;
    try {
        result = co_await AssistantActionExecutor::executeOperation(host, std::move(operation), controls.targets(),
                                                                    std::move(state));
    } catch (const std::exception &e) {
        // Exceptions derived from std::exception end here as a failed result, so the caller has
        // one path for both kinds of failure.
        result = {false, errorText(e)};
    }
    co_return result;
}

} // namespace pagora
