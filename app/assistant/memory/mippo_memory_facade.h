#pragma once

#include "assistant/assistant_notifier.h"
#include "core/date_time.h"
#include "core/preferences.h"
#include "models/assistant_context.h"
#include "models/assistant_event.h"
#include "models/book.h"
#include "models/mippo_user_memory.h"
#include "models/note.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <vector>

namespace pagora {

class NativeLlmRepository;

// What the assistant knows of the library at one moment.
struct MippoRawFactsSnapshot {
    // The most recently read book.
    std::optional<Book> currentBook;
    // The 6 most recently read books.
    std::vector<Book> recentBooks;
    // The 8 newest notes.
    std::vector<Note> recentNotes;
    // The newest 30 app events, oldest first.
    std::vector<AssistantEvent> recentEvents;
    // The prompts the user picked, in event order.
    QStringList recentQuestions;
    // Reading annotations of the current book.
    int64_t annotationCount = 0;
    DateTime collectedAt;
};

// Turns the library into the assistant's reading context and its memory of the user. The memory is
// derived anew from the books, notes and app events on every context build and stored each time;
// after the conversation is cleared the user's model service may write its summary sentence.
class MippoMemoryFacade : public AssistantContextSource {
public:
    using Clock = std::function<DateTime()>;

    // Events come from the app-event list in `preferences`.
    MippoMemoryFacade(DataRepository &store, Preferences &preferences, Clock clock = {});

    MippoRawFactsSnapshot collectRawFactsSnapshot();
    // Collects the facts, stores the memory built from them and returns the context (without the
    // persona, which the conversation adds). Failures of the store reach the caller.
    QCoro::Task<AssistantClientContext> buildAssistantContext() override;
    // Builds, stores and logs the memory of the facts.
    MippoUserMemory refreshUserMemory(const MippoRawFactsSnapshot &snapshot);
    MippoUserMemory buildMemoryFromFacts(const MippoRawFactsSnapshot &snapshot) const;
    // Asks the model service for the summary sentence and stores it; nothing changes when it gives
    // none. Never fails: failures are logged.
    QCoro::Task<> refreshSummaryWithLlm(NativeLlmRepository &repository) override;
    std::optional<MippoUserMemory> getCurrentUserMemory();
    void clearUserMemory() override;

    // The facts as the text the model summarises.
    static QString buildMemoryRefreshPrompt(const MippoRawFactsSnapshot &snapshot);
    // The first word of at least two characters of a text, at most 12 characters; none for a text
    // of only spaces and punctuation.
    static std::optional<QString> extractSnippetKeyword(const QString &text);
    // Spaces collapsed, at most 36 characters (then "...").
    static QString truncateEvidence(const QString &text);

private:
    DataRepository &_store;
    Preferences &_preferences;
    Clock _clock;
};

} // namespace pagora
