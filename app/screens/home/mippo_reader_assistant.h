#pragma once

#include "assistant/reader_assistant.h"
#include "providers/assistant_providers.h"

namespace pagora {

class ProviderContainer;

// The reading assistant as readers see it: questions go to the conversation of
// assistantControllerProvider, and the chat is a fresh MippoChatScreen that slides up over the
// reader, with a back button.
class MippoReaderAssistant final : public ReaderAssistant {
public:
    explicit MippoReaderAssistant(ProviderContainer &container) : _container(container) {}

    QCoro::Task<> sendQuestion(QString question, QList<AssistantImageInput> imageInputs = {}) override;
    QCoro::Task<> openChat(QWidget *anchor) override;

private:
    ProviderContainer &_container;
};

// Starts the assistant's screens for the application view `root`: the one tool call confirmer and
// the reader's assistant.
void installAssistantScreens(QWidget *root, ProviderContainer &container);

} // namespace pagora
