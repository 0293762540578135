#pragma once

#include "core/notifier.h"
#include "models/assistant_context.h"
#include "models/assistant_message.h"
#include "assistant/tools/mippo_tool_orchestrator.h"

#include <QCoro/QCoroTask>
#include <deque>
#include <functional>
#include <optional>
#include <vector>

namespace pagora {

class AssistantRepository;
class DataRepository;
class MippoPersonaNotifier;
class NativeLlmRepository;

// Where each question's reading context comes from, and the memory of the user kept with it.
class AssistantContextSource {
public:
    virtual ~AssistantContextSource() = default;
    virtual QCoro::Task<AssistantClientContext> buildAssistantContext() = 0;
    // Forgets the stored memory of the user.
    virtual void clearUserMemory() = 0;
    // Lets the user's model service write the memory's summary. Never fails.
    virtual QCoro::Task<> refreshSummaryWithLlm(NativeLlmRepository &repository) = 0;
};

// The screen that puts the model's action tool calls to the user; one is registered at a time.
class ToolCallConfirmer {
public:
    virtual ~ToolCallConfirmer() = default;
    // The user's decision; a question dismissed without an answer is a refusal.
    virtual QCoro::Task<bool> confirmToolCall(LlmToolCall call) = 0;
    // Starts the operation of an approved call where the user is; nobody waits for it.
    virtual void runApprovedOperation(AssistantProposedOperation operation) = 0;
};

// The assistant's conversation.
struct AssistantHomeState {
    AssistantClientContext context;
    AssistantHomePayload payload;
    // Oldest first.
    std::vector<AssistantMessage> messages;
    std::optional<int64_t> sessionId;
    bool isSending = false;
    int visibleCount = 10;
    std::optional<LlmToolCall> pendingToolCall;

    // The newest visibleCount messages.
    std::vector<AssistantMessage> visibleMessages() const;
    bool operator==(const AssistantHomeState &) const = default;
};

struct AssistantControllerState {
    enum class Status { loading, value, failed };
    Status status = Status::loading;
    AssistantHomeState value;
    QString error;

    bool hasValue() const { return status == Status::value; }
    bool operator==(const AssistantControllerState &) const = default;
};

// Holds the conversation: runs one question at a time (a question asked during a turn waits for
// it), folds the answer's events into the last message, stores questions and replies.
class AssistantNotifier : public Notifier<AssistantControllerState> {
public:
    // Microseconds since the epoch.
    using Clock = std::function<int64_t()>;
    // Streamed text reaches the state at most this often.
    static constexpr int64_t kFlushIntervalUs = 48000;
    // What goes with a question: the newest messages, within both limits.
    static constexpr int kHistoryMessages = 20;
    static constexpr int kHistoryCharacters = 24000;

    AssistantNotifier(AssistantRepository &repository, AssistantContextSource &contexts, DataRepository &store,
                      MippoPersonaNotifier &persona, Clock clock = {});

    QCoro::Task<> build();
    // A failure of the answer stream itself (an image question the model could not answer) ends the
    // turn with an error reply and reaches the caller.
    QCoro::Task<> sendMessage(QString question, std::vector<AssistantImageInput> imageInputs = {});
    QCoro::Task<> refreshHome();
    QCoro::Task<> handleAuthSessionChanged();
    // Back to the opening message; questions still waiting are dropped. The user's model service,
    // when configured, then writes the memory's summary anew.
    void clearConversation();
    void loadMoreMessages();
    void appendAssistantMessage(const QString &text);
    // Deletes the memory of the user, then refreshes (which derives a new one from the library).
    QCoro::Task<> clearUserMemory();

    // Who asks the user about the model's action tool calls (none: each call is refused). The
    // confirmer unregisters itself before it goes.
    void setToolCallConfirmer(ToolCallConfirmer *confirmer) { _confirmer = confirmer; }
    // Answers the pending tool call and clears it. An approval of a call that could not run (an
    // operation not allowed, an argument missing or of the wrong kind, a book or note that does not
    // exist) is answered as failed, with the reason. Gives the decision sent; none when no call was
    // pending.
    std::optional<ToolDecision> confirmToolCall(bool approved);

    // The history sent with `question`: questions and replies with text, newest 20, at most 24,000
    // characters of content; an unanswered earlier asking of the same question is left out (the
    // question goes once).
    static Json historyFor(const std::vector<AssistantMessage> &messages, const QString &question);

private:
    struct Queued {
        QString question;
        std::vector<AssistantImageInput> imageInputs;
    };

    QCoro::Task<AssistantHomeState> _loadInitialState();
    QCoro::Task<AssistantClientContext> _buildContext();
    QCoro::Task<> _runTurn(QString question, std::vector<AssistantImageInput> imageInputs);
    QCoro::Task<> _refresh(bool clearSession);
    QCoro::Task<> _askAboutToolCall(LlmToolCall call);
    QCoro::Task<> _maybeRefreshMemorySummary();
    void _setValue(AssistantHomeState value);
    void _save(const AssistantMessage &message, std::optional<int64_t> sessionId, const QString &failureLog);

    AssistantRepository &_repository;
    AssistantContextSource &_contexts;
    DataRepository &_store;
    MippoPersonaNotifier &_persona;
    Clock _clock;
    bool _turnRunning = false;
    std::deque<Queued> _queue;
    ToolCallConfirmer *_confirmer = nullptr;
};

} // namespace pagora
