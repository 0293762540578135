#pragma once

#include "models/assistant_message.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <memory>

class QWidget;

namespace pagora {

// What a reader asks of the reading assistant: a question about a passage or an image, and the chat
// screen that shows the conversation. Readers reach it only through the registry below; with nothing
// registered they offer no assistant actions.
class ReaderAssistant {
public:
    virtual ~ReaderAssistant() = default;

    // Starts one question turn (with the images, if any). The reader does not wait for the answer: the
    // task completes when the turn is over and fails when the question could not be asked (for
    // instance an image question without the user's own model service); callers that start it and
    // move on watch it only for that failure.
    virtual QCoro::Task<> sendQuestion(QString question, QList<AssistantImageInput> imageInputs = {}) = 0;

    // Shows the chat screen over the window `anchor` is in; completes when the user closed it.
    virtual QCoro::Task<> openChat(QWidget *anchor) = 0;
};

// The one place readers find the assistant. Empty unless the application (or a test) registers one.
class ReaderAssistantRegistry {
public:
    // Null when none is registered.
    ReaderAssistant *assistant() const { return _assistant.get(); }
    // Replaces the registered assistant; null removes it.
    void registerAssistant(std::shared_ptr<ReaderAssistant> assistant) { _assistant = std::move(assistant); }

private:
    std::shared_ptr<ReaderAssistant> _assistant;
};

} // namespace pagora
