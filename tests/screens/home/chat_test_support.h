/*
 * Lets chat tests run a real notifier and store against replies written in advance. Each question
 * takes the next script from a queue, or a default answer if there is none, and its events are
 * played into the answer stream. A script with a gate stops between its two lists of events until
 * the test opens it, which gives the test time to look at a half-finished reply. Scripts must be
 * queued before the question is sent; what the repository was asked can be read afterwards.
 */
#pragma once

#include "assistant/assistant_notifier.h"
#include "assistant/mippo_persona.h"
#include "assistant/sources/assistant_answer_stream.h"
#include "assistant/sources/assistant_repository.h"
#include "core/preferences.h"
#include "repositories/access_token_source.h"
#include "repositories/local_data_repository.h"

#include "support/assistant_stream_events.h"

#include <QCoro/QCoroSignal>
#include <deque>
#include <memory>

namespace pagora::test {

// A gate a scripted reply waits at until the test opens it.
class ReplyGate : public QObject {
    Q_OBJECT
public:
    void open() {
        // Set before the signal, so a reply resumed by it already finds the gate open. It stays
        // set, and a reply that arrives later does not wait.
        _open = true;
        emit opened();
    }
    bool isOpen() const { return _open; }

signals:
    void opened();

private:
    bool _open = false;
};

// One scripted reply: events before the gate (if any), then events after it.
struct ChatScript {
    std::vector<AssistantStreamEvent> before;
    // Null means no pause: both lists are played straight through.
    std::shared_ptr<ReplyGate> gate;
    std::vector<AssistantStreamEvent> after;
};

inline AssistantStreamEvent toolCallEvent(const QString &id, const QString &name, const Json &arguments) {
    return {ToolCallPendingConfirm{LlmToolCall{id, name, arguments}}, std::nullopt};
}

// The assistant's repository answering from scripts (by default "答：" + the question at once) and
// recording the questions and tool decisions it was given.
class ScriptedChatRepository : public AssistantRepository {
public:
    ScriptedChatRepository() : AssistantRepository(std::make_shared<NoAccessTokenSource>(), QString(), nullptr) {}

    void confirmToolCall(const QString &id, ToolDecision decision) override {
        // Written as the id, a space and the number of the decision's kind, so a test can compare
        // the whole entry as one string.
        decisions << id + QLatin1Char(' ') + QString::number(int(decision.kind));
    }
    std::shared_ptr<AssistantAnswerStream> streamMessage(AssistantClientContext, Json, std::vector<AssistantImageInput> images,
                                                         QString question, std::optional<int64_t>) override {
        questions << question;
        imageCounts << int(images.size());
        ChatScript script{{streamEvent("final", QStringLiteral("答：") + question)}, nullptr, {}};
        if (!scripts.empty()) {
            // Taken when the question is asked, not when its stream is played, so scripts match
            // questions in the order of asking.
            script = scripts.front();
            scripts.pop_front();
        }
        // The script is captured by value because the local one is gone once this function
        // returns.
        return AssistantAnswerStream::create([script](AssistantAnswerStream &stream) { return play(stream, script); });
    }
    QCoro::Task<AssistantHomePayload> fetchHomePayload(AssistantClientContext) override {
        AssistantHomePayload payload;
        payload.openingMessage.content = QStringLiteral("你好，我是小渡。");
        payload.openingMessage.createdAt = DateTime::fromMicrosecondsSinceEpoch(1);
        co_return payload;
    }

    std::deque<ChatScript> scripts;
    QStringList questions;
    QList<int> imageCounts;
    QStringList decisions;

private:
    // The script is a parameter by value, so the coroutine keeps its own copy while suspended.
    // That copy also shares ownership of the gate it is waiting on.
    static QCoro::Task<> play(AssistantAnswerStream &stream, ChatScript script) {
        for (const AssistantStreamEvent &event : script.before) {
            stream.emitEvent(event);
        }
        // A gate opened earlier has already sent its signal, and waiting for another would never
        // end.
        if (script.gate && !script.gate->isOpen()) {
            co_await qCoro(script.gate.get(), &ReplyGate::opened);
        }
        for (AssistantStreamEvent event : script.after) {
            stream.emitEvent(event);
        }
    }
};

struct NoContext : AssistantContextSource {
    QCoro::Task<AssistantClientContext> buildAssistantContext() override { co_return AssistantClientContext{}; }
    void clearUserMemory() override {}
    QCoro::Task<> refreshSummaryWithLlm(NativeLlmRepository &) override { co_return; }
};

// A conversation on the scripted repository, a real store and a fixed clock for the flushes.
struct ScriptedConversation {
    ScriptedConversation() {
        // The store is initialised before the notifier is given it.
        store.init();
        // The clock reads the member at each call, so a test moves time by changing clockUs.
        // Capturing this ties the notifier to the address of this object.
        notifier = std::make_shared<AssistantNotifier>(repository, contexts, store, persona, [this] { return clockUs; });
    }

    ScriptedChatRepository repository;
    NoContext contexts;
    MemoryPreferences preferences;
    LocalDataRepository store;
    MippoPersonaNotifier persona{preferences};
    int64_t clockUs = 0;
    // Declared last so that this share is released first, before the members the notifier was
    // built on.
    std::shared_ptr<AssistantNotifier> notifier;
};

} // namespace pagora::test
