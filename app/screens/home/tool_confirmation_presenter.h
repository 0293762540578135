#pragma once

#include "assistant/assistant_notifier.h"

#include <QObject>
#include <QPointer>
#include <QWidget>
#include <map>
#include <memory>

namespace pagora {

class OverlayCompletion;
class ProviderContainer;

// The one ToolCallConfirmer of the application: it asks about each of the model's action tool calls
// in a ToolActionConfirmSheet over the screen on top, however many chat screens are open, and runs
// an approved call's operation there. Dismissing the sheet (Escape, the scrim) is a refusal; a call
// asked about again while its sheet is open gets the same answer. A failed operation shows its
// message in a snack bar. It registers itself with the conversation and unregisters when it goes.
class ToolConfirmationPresenter final : public QObject, public ToolCallConfirmer {
    Q_OBJECT
public:
    // `root` is the application view; the presenter lives as long as it.
    ToolConfirmationPresenter(QWidget *root, ProviderContainer &container, AssistantNotifier &conversation);
    ~ToolConfirmationPresenter() override;

    QCoro::Task<bool> confirmToolCall(LlmToolCall call) override;
    void runApprovedOperation(AssistantProposedOperation operation) override;

    // The screen sheets and messages appear over: the pushed screen on top, else the application view.
    QWidget *topScreen() const;

private:
    QCoro::Task<> _run(AssistantProposedOperation operation);

    QPointer<QWidget> _root;
    ProviderContainer &_container;
    AssistantNotifier &_conversation;
    // The answers of the sheets open now, by tool call id.
    std::map<QString, std::shared_ptr<OverlayCompletion>> _open;
};

} // namespace pagora
