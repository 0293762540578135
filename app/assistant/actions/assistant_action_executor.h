#pragma once

#include "models/assistant_message.h"
#include "models/book.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <cstdint>
#include <optional>

namespace pagora {

class DataRepository;
class Preferences;
struct AssistantHomeState;

// How the feedback screen is opened.
struct FeedbackScreenRequest {
    QString sourcePage;
    QString initialCategory;
    QString initialDescription;
    std::optional<QString> readerContext;
    std::optional<int64_t> bookId;
    std::optional<QString> bookTitle;
    std::optional<QString> bookFormat;

    bool operator==(const FeedbackScreenRequest &) const = default;
};

// What the screen that runs an operation lends it: whether it still shows, its dialog, and the
// screens it can open. It must outlive the operation (its screen may close meanwhile: isOpen says so).
class AssistantOperationHost {
public:
    virtual ~AssistantOperationHost() = default;

    virtual bool isOpen() const = 0;
    // A dialog with the buttons "取消" (no) and "确认" (yes); closing it otherwise answers no.
    virtual QCoro::Task<bool> confirm(QString title, QString message) = 0;
    // Each of these ends when the user has come back from what it opened.
    virtual QCoro::Task<> openBook(Book book) = 0;
    // The note capture sheet for the book (none: a free note) with the comment prefilled.
    virtual QCoro::Task<> openNoteDraft(std::optional<Book> book, QString comment) = 0;
    virtual QCoro::Task<> openFeedback(FeedbackScreenRequest request) = 0;
    virtual QCoro::Task<> openAutoScanSettings() = 0;
};

// The app's own controls that operations use, beyond the screen that runs them.
class AssistantAppControls {
public:
    virtual ~AssistantAppControls() = default;

    // One of the main tabs: 0 Home, 1 shelf, 2 notes, 3 settings.
    virtual void showTab(int index) = 0;
    // Hands the query to the shelf's search (or the notes' search).
    virtual void searchBooks(const QString &query) = 0;
    virtual void searchNotes(const QString &query) = 0;
    // The app theme by its style name.
    virtual void setThemeStyle(const QString &name) = 0;
    // Asks the Home tab to load the assistant's content again.
    virtual void refreshAssistantHome() = 0;
};

// What an operation acts on besides its screen.
struct AssistantActionTargets {
    DataRepository &store;
    Preferences &preferences;
    AssistantAppControls &app;
};

struct AssistantActionExecutionResult {
    bool success = false;
    // Chinese, for the user.
    QString message;

    bool operator==(const AssistantActionExecutionResult &) const = default;
};

// The one way to run an in-app operation of the assistant. Refusals and missing or wrong arguments
// give a failed result; failures of the store or of an opened screen reach the caller.
class AssistantActionExecutor {
public:
    // Asks first when the operation or its catalogue entry wants it. `state` is the conversation's,
    // whose Home content prefills a feedback draft.
    static QCoro::Task<AssistantActionExecutionResult> executeOperation(AssistantOperationHost &host,
                                                                        AssistantProposedOperation operation,
                                                                        AssistantActionTargets targets,
                                                                        AssistantHomeState state);

    // Why running the operation would fail before it changes anything (not allowed, an argument
    // missing or of the wrong kind, a book or note that does not exist); none when it can run.
    static std::optional<QString> refusalOf(const AssistantProposedOperation &operation,
                                            DataRepository &store);

    // The operation an approved action tool call runs: type and label the tool's name, the call's
    // arguments as payload, nothing more to confirm.
    static AssistantProposedOperation operationForToolCall(const LlmToolCall &call);
};

} // namespace pagora
