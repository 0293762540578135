#pragma once

#include "assistant/actions/assistant_action_executor.h"

#include <QPointer>
#include <QWidget>

namespace pagora {

class ProviderContainer;

// What the assistant's operations may open, over the screen they were started from: the kit's
// dialog, the reader, the note capture sheet and the auto-scan settings. The feedback screen comes
// with its own screen; until then opening it fails with a message for the snack bar.
class ChatOperationHost final : public AssistantOperationHost {
public:
    ChatOperationHost(QWidget *screen, ProviderContainer &container);

    bool isOpen() const override;
    QCoro::Task<bool> confirm(QString title, QString message) override;
    QCoro::Task<> openBook(Book book) override;
    QCoro::Task<> openNoteDraft(std::optional<Book> book, QString comment) override;
    QCoro::Task<> openFeedback(FeedbackScreenRequest request) override;
    QCoro::Task<> openAutoScanSettings() override;

    // Runs the operation here and answers its result; a failure of the store or of what it opened
    // is a failed result with the failure's text.
    static QCoro::Task<AssistantActionExecutionResult> run(QPointer<QWidget> screen, ProviderContainer &container,
                                                           AssistantProposedOperation operation,
                                                           AssistantHomeState state);

private:
    QPointer<QWidget> _screen;
    ProviderContainer &_container;
};

} // namespace pagora
