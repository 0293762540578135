/*
 * Turns the conversation's requests for approval into sheets and runs what was approved. A map
 * from call id to a shared completion joins repeated requests to the sheet already open. Code
 * after a wait must check that the presenter still exists before it touches members.
 */
#include "screens/home/tool_confirmation_presenter.h"

#include "core/task.h"
#include "screens/home/chat_operation_host.h"
#include "screens/home/tool_action_confirm_sheet.h"
#include "widgets/navigator.h"
#include "widgets/overlay.h"
#include "widgets/snack_bar.h"

namespace pagora {

ToolConfirmationPresenter::ToolConfirmationPresenter(QWidget *root, ProviderContainer &container,
                                                     AssistantNotifier &conversation)
    : QObject(root), _root(root), _container(container), _conversation(conversation) {
    _conversation.setToolCallConfirmer(this);
}

ToolConfirmationPresenter::~ToolConfirmationPresenter() {
    // Unregisters before the waiters are answered, so the conversation no longer holds this object
    // while it is torn down.
    _conversation.setToolCallConfirmer(nullptr);
    // Whoever still waits on a sheet hears a refusal.
    for (auto &[id, completion] : _open) {
        completion->complete(false);
    }
}

QWidget *ToolConfirmationPresenter::topScreen() const {
    if (!_root) {
        return nullptr;
    }
    QWidget *top = Navigator::of(_root).top();
    return top ? top : _root.data();
}

QCoro::Task<bool> ToolConfirmationPresenter::confirmToolCall(LlmToolCall call) {
    if (const auto open = _open.find(call.id); open != _open.end()) {
        // The local copy keeps the completion alive after the map entry is erased.
        const std::shared_ptr<OverlayCompletion> same = open->second;
        const QVariant answer = co_await OverlayCompletion::wait(same);
        co_return answer.toBool();
    }
    QWidget *anchor = topScreen();
    if (!anchor) {
        co_return false;
    }
    QPointer<ToolConfirmationPresenter> self(this);
    auto completion = std::make_shared<OverlayCompletion>();
    // Stored before the wait, otherwise a second request with the same id would open another
    // sheet.
    _open[call.id] = completion;
    const QVariant answer = co_await BottomSheet::show(anchor, new ToolActionConfirmSheet(call));
    // An invalid answer counts as a refusal.
    const bool approved = answer.isValid() && answer.toBool();
    if (self) {
        // Erased before the waiters are answered, so a later request with this id asks anew.
        _open.erase(call.id);
    }
    completion->complete(approved);
    co_return approved;
}

void ToolConfirmationPresenter::runApprovedOperation(AssistantProposedOperation operation) {
    detach(_run(std::move(operation)));
}

QCoro::Task<> ToolConfirmationPresenter::_run(AssistantProposedOperation operation) {
    QPointer<ToolConfirmationPresenter> self(this);
    QPointer<QWidget> screen = topScreen();
    const AssistantHomeState state = _conversation.state().value;
    const AssistantActionExecutionResult result =
        co_await ChatOperationHost::run(screen, _container, std::move(operation), state);
    if (!self || result.success) {
        co_return;
    }
    // Looked up again because the top screen may have changed during the operation.
    if (QWidget *anchor = topScreen()) {
        co_await SnackBar::show(anchor, result.message);
    }
}

} // namespace pagora
