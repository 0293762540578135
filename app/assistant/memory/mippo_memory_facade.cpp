/*
 * Derives a compact memory of the user from books, notes, annotations and logged events, and
 * supplies it with each question's context. Data flows one way: a snapshot of raw facts is
 * collected, fixed keyword rules turn it into a memory, and the memory is saved and returned
 * within the context. A separate path renders the same kind of snapshot as a prompt and lets a
 * language model replace only the summary sentence. The helpers work on the snapshot alone, while
 * the store and the preferences are reached from the facade's methods.
 */
#include "assistant/memory/mippo_memory_facade.h"

#include "core/app_exception.h"
#include "core/text.h"
#include "repositories/data_repository.h"
#include "assistant/memory/assistant_event_logger.h"
#include "services/book_content_key.h"
#include "assistant/sources/native_llm_repository.h"
#include "utils/logger.h"

#include <algorithm>
#include <cmath>

namespace pagora {
namespace {

constexpr int kRecentBooks = 6;
constexpr int kRecentNotes = 8;
constexpr int kRecentEvents = 30;
constexpr int kContextNotes = 6;
constexpr int kContextEvents = 12;
constexpr int kActiveBooks = 3;
// Fourteen days in microseconds, 1,209,600,000,000. The cast on the first factor makes the whole
// product 64-bit; in plain int it would overflow.
constexpr int64_t kActiveWithinUs = int64_t(14) * 24 * 3600 * 1000000;
// Counted in UTF-16 units, as QString::left does.
constexpr qsizetype kSummaryLimit = 150;

// Compared for exact equality with a tag's category, so it has to match the stored text character
// by character.
const QString kSubjectCategory = QStringLiteral("学科/领域");

// Each run of whitespace as one space.
QString collapseSpaces(const QString &text) {
    // Runs at either end also shrink to one space rather than vanish, so callers that need clean
    // ends trim as well.
    QString result;
    result.reserve(text.size());
    bool inSpace = false;
    for (const QChar c : text) {
        if (isUnicodeSpace(c)) {
            if (!inSpace) {
                result += QLatin1Char(' ');
            }
            inSpace = true;
        } else {
            result += c;
            inSpace = false;
        }
    }
    return result;
}

// Plain case-sensitive substring search with no word boundaries; an empty word list matches
// nothing.
bool containsAny(const QString &text, const QStringList &words) {
    return std::any_of(words.begin(), words.end(), [&](const QString &word) { return text.contains(word); });
}

// Ignoring empty values lets callers pass the result of value_or(QString()) without checking it
// first.
void appendUnique(QStringList &list, const QString &value) {
    if (!value.isEmpty() && !list.contains(value)) {
        list << value;
    }
}

// The comment of a note, else its content, else empty.
QString noteText(const Note &note) {
    if (const auto comment = note.comment()) {
        return *comment;
    }
    return note.content().value_or(QString());
}

QString quotedTitle(const QString &title) {
    return QStringLiteral("《") + title + QStringLiteral("》");
}

// A metadata value as text: strings as they are, other values in their JSON form.
QString valueText(const Json &value) {
    if (value.is_null()) {
        return {};
    }
    return value.is_string() ? json::toQString(value) : json::dumpString(value);
}

// Keeps the order of the events and any repeated question. A prompt that is missing, null or blank
// is skipped, so each returned question has visible text.
QStringList extractQuestions(const std::vector<AssistantEvent> &events) {
    QStringList questions;
    for (const AssistantEvent &event : events) {
        if (event.eventType != QLatin1String("assistant.prompt_used") || !event.metadata.is_object()) {
            continue;
        }
        const auto prompt = event.metadata.find("prompt");
        const QString text = prompt == event.metadata.end() ? QString() : trimUnicode(valueText(*prompt));
        if (!text.isEmpty()) {
            questions << text;
        }
    }
    return questions;
}

struct DifficultyKind {
    QString name;
    QStringList words;
};

// Ranks the kinds of difficulty by how many questions show them and gives the top three. A
// question counts once per kind however many of its words match, but may count for several kinds:
// one containing both 举例 and 步骤 adds to 例题理解 and to 做题方法.
QStringList extractDifficultyPatterns(const QStringList &questions) {
    static const std::vector<DifficultyKind> kinds{
        {QStringLiteral("概念区分"),
         {QStringLiteral("区别"), QStringLiteral("差别"), QStringLiteral("是什么"),
          QStringLiteral("什么意思")}},
        {QStringLiteral("例题理解"),
         {QStringLiteral("例子"), QStringLiteral("举例"), QStringLiteral("例题")}},
        {QStringLiteral("总结归纳"),
         {QStringLiteral("总结"), QStringLiteral("概括"), QStringLiteral("提纲")}},
        {QStringLiteral("做题方法"),
         {QStringLiteral("怎么做"), QStringLiteral("如何做"), QStringLiteral("方法"),
          QStringLiteral("步骤")}},
    };
    std::vector<std::pair<int, QString>> counted;
    for (const DifficultyKind &kind : kinds) {
        const auto count = std::count_if(questions.begin(), questions.end(),
                                         [&](const QString &q) { return containsAny(q, kind.words); });
        if (count > 0) {
            counted.emplace_back(int(count), kind.name);
        }
    }
    // The stable sort leaves ties in table order. Counts of 1, 2, 0 and 1 give 例题理解, 概念区分, 做题方法;
    // the kind with no match was never added.
    std::stable_sort(counted.begin(), counted.end(),
                     [](const auto &a, const auto &b) { return a.first > b.first; });
    QStringList result;
    for (const auto &[count, name] : counted) {
        if (result.size() < 3) {
            result << name;
        }
    }
    return result;
}

// A single matching question is enough for a preference, and the results come in the fixed order
// of the checks, not by frequency.
QStringList extractExplanationPreferences(const QStringList &questions) {
    const auto any = [&](const QStringList &words) {
        return std::any_of(questions.begin(), questions.end(),
                           [&](const QString &q) { return containsAny(q, words); });
    };
    QStringList result;
    if (any({QStringLiteral("举例"), QStringLiteral("例子"), QStringLiteral("例题")})) {
        result << QStringLiteral("偏好举例说明");
    }
    if (any({QStringLiteral("总结"), QStringLiteral("概括"), QStringLiteral("提纲")})) {
        result << QStringLiteral("偏好先总结后展开");
    }
    if (any({QStringLiteral("步骤"), QStringLiteral("如何"), QStringLiteral("怎么做")})) {
        result << QStringLiteral("偏好分步骤解释");
    }
    return result;
}

// The order of collection is the priority, because only the first six distinct keywords survive:
// book titles, then each note's tags and snippet, then questions. Three titles and a first note
// with three new tags already fill the list, so that note's snippet and everything after it is
// cut.
QStringList extractTopicKeywords(const MippoRawFactsSnapshot &facts) {
    QStringList keywords;
    for (size_t i = 0; i < facts.recentBooks.size() && i < 3; ++i) {
        appendUnique(keywords, trimUnicode(facts.recentBooks[i].title));
    }
    for (const Note &note : facts.recentNotes) {
        for (size_t i = 0; i < note.tags.size() && i < 3; ++i) {
            appendUnique(keywords, trimUnicode(note.tags[i].name));
        }
        appendUnique(keywords, MippoMemoryFacade::extractSnippetKeyword(noteText(note)).value_or(QString()));
    }
    for (const QString &question : facts.recentQuestions) {
        appendUnique(keywords, MippoMemoryFacade::extractSnippetKeyword(question).value_or(QString()));
    }
    return keywords.mid(0, 6);
}

// Scores which kinds of facts are present, not how many there are. Books and questions alone give
// 0.3 + 0.25 = 0.55; with no facts at all the lower bound gives 0.15.
double estimateConfidence(const MippoRawFactsSnapshot &facts) {
    double score = 0;
    score += facts.recentBooks.empty() ? 0 : 0.3;
    score += facts.recentNotes.empty() ? 0 : 0.3;
    score += facts.recentQuestions.isEmpty() ? 0 : 0.25;
    score += facts.annotationCount > 0 ? 0.15 : 0;
    return std::clamp(score, 0.15, 1.0);
}

// Reads activeBookTitles and difficultyPatterns from the memory, so both must be filled before the
// call. The opening clause has a fallback for a missing or blank title, so the sentence is never
// empty; the later clauses appear only when their facts exist. The note and question counts are
// those of the snapshot, not of the whole library.
QString buildLearningSummary(const MippoRawFactsSnapshot &facts, const MippoUserMemory &memory) {
    QStringList parts;
    const QString currentTitle = facts.currentBook ? trimUnicode(facts.currentBook->title) : QString();
    if (!currentTitle.isEmpty()) {
        parts << QStringLiteral("你最近主要在读") + quotedTitle(currentTitle);
    } else if (!memory.activeBookTitles.isEmpty()) {
        QStringList titles;
        for (const QString &title : memory.activeBookTitles) {
            titles << quotedTitle(title);
        }
        parts << QStringLiteral("你最近在持续阅读 ") + titles.join(QStringLiteral("、"));
    } else {
        parts << QStringLiteral("你最近正在逐步积累自己的阅读与提问记录");
    }
    if (!facts.recentNotes.empty()) {
        parts << QStringLiteral("最近记了 ") + QString::number(facts.recentNotes.size()) +
                     QStringLiteral(" 条笔记");
    }
    if (facts.annotationCount > 0) {
        parts << QStringLiteral("当前书里有 ") + QString::number(facts.annotationCount) +
                     QStringLiteral(" 处重点标记");
    }
    if (!facts.recentQuestions.isEmpty()) {
        parts << QStringLiteral("也问过我 ") + QString::number(facts.recentQuestions.size()) +
                     QStringLiteral(" 个问题");
    }
    if (!memory.difficultyPatterns.isEmpty()) {
        // The patterns are sorted by frequency, so the first is the most common one.
        parts << QStringLiteral("最近更需要我帮你处理") + memory.difficultyPatterns.first();
    }
    return parts.join(QStringLiteral("，")) + QStringLiteral("。");
}

AssistantBookContext bookContext(const Book &book) {
    AssistantBookContext context;
    // Only a positive id is passed on; otherwise the context's bookId keeps its default.
    if (book.id > 0) {
        context.bookId = book.id;
    }
    // The format is compared in lower case, so "EPUB" gets a content key too; other formats get
    // none.
    if (book.format.toLower() == QLatin1String("epub")) {
        context.contentKey = BookContentKey::contentKeyFor(book);
    }
    context.title = book.title;
    context.author = book.author;
    context.format = book.format;
    context.progress = book.progress;
    context.epubCfi = book.epubCfi;
    context.currentPage = book.currentPage;
    context.totalPages = book.totalPages;
    context.lastReadAt = book.lastReadAt;
    return context;
}

} // namespace

MippoMemoryFacade::MippoMemoryFacade(DataRepository &store, Preferences &preferences, Clock clock)
    : _store(store), _preferences(preferences), _clock(std::move(clock)) {
    // Calling an empty std::function throws, so a missing clock is replaced here once and the
    // other methods can call it unchecked.
    if (!_clock) {
        _clock = [] { return DateTime::now(); };
    }
}

// Picks the first piece of at least two UTF-16 units after punctuation has become spaces, then
// cuts it to 12 units. "我，想了解 光合作用" becomes "我 想了解 光合作用"; the single 我 is passed over and the
// result is 想了解. Text made only of spaces and the listed marks gives nothing.
std::optional<QString> MippoMemoryFacade::extractSnippetKeyword(const QString &text) {
    static const QString kBreaks = QStringLiteral("，。！？、；：“”\"'()[]【】");
    QString cleaned = collapseSpaces(text);
    for (QChar &c : cleaned) {
        if (kBreaks.contains(c)) {
            c = QLatin1Char(' ');
        }
    }
    cleaned = trimUnicode(cleaned);
    if (cleaned.isEmpty()) {
        return std::nullopt;
    }
    // The fallback when no piece is long enough: "a b" stays "a b".
    QString keyword = cleaned;
    for (const QString &piece : cleaned.split(QLatin1Char(' '))) {
        const QString word = trimUnicode(piece);
        // Neighbouring break characters leave empty pieces after the split, and this test skips
        // those as well.
        if (word.size() >= 2) {
            keyword = word;
            break;
        }
    }
    return keyword.left(12);
}

// Text of exactly 36 units is kept whole; 40 units become the first 36 plus three dots.
QString MippoMemoryFacade::truncateEvidence(const QString &text) {
    const QString cleaned = trimUnicode(collapseSpaces(text));
    return cleaned.size() > 36 ? cleaned.left(36) + QStringLiteral("...") : cleaned;
}

// Gathers everything the rest of the class derives from, so that the memory, the context and the
// prompt can each work from one consistent snapshot. Reads only; nothing is saved here.
MippoRawFactsSnapshot MippoMemoryFacade::collectRawFactsSnapshot() {
    std::vector<Book> books = _store.getAllBooks();
    MippoRawFactsSnapshot facts;
    // A library may hold hundreds of thousands of notes: the newest are read, the others only counted.
    facts.recentNotes = _store.getRecentNotes(kRecentNotes);
    const int64_t noteCount = _store.countNotes();
    // A temporary store over the same preferences key the event logger writes, so events logged
    // earlier show up here, oldest first.
    facts.recentEvents = AssistantEventStore(_preferences).loadRecentEvents(kRecentEvents);
    // Most recently read first, with the later created book winning a tie. Both the current book
    // and the recent books depend on this order.
    std::stable_sort(books.begin(), books.end(), [](const Book &a, const Book &b) {
        return a.lastReadAt != b.lastReadAt ? a.lastReadAt > b.lastReadAt : a.createdAt > b.createdAt;
    });
    if (!books.empty()) {
        // Any non-empty library yields a current book, however long ago it was read.
        facts.currentBook = books.front();
        if (books.front().id >= 1) {
            facts.annotationCount = int64_t(_store.getAnnotationsByBook(books.front().id).size());
        }
    }
    facts.recentQuestions = extractQuestions(facts.recentEvents);
    Logger::log(QStringLiteral("[Mippo][Facts] Collected facts: books=") + QString::number(books.size()) +
                QStringLiteral(", notes=") + QString::number(noteCount) + QStringLiteral(", events=") +
                QString::number(facts.recentEvents.size()) + QStringLiteral(", questions=") +
                QString::number(facts.recentQuestions.size()) + QStringLiteral(", currentBook=") +
                (facts.currentBook ? facts.currentBook->title : QStringLiteral("-")));
    // The minimum keeps the end iterator within range when the library has fewer than six books.
    facts.recentBooks.assign(books.begin(), books.begin() + std::min<size_t>(books.size(), kRecentBooks));
    facts.collectedAt = _clock();
    return facts;
}

// Applies the rules to the snapshot without touching the store; besides the facts it depends only
// on the clock, which decides whether a book was read recently.
MippoUserMemory MippoMemoryFacade::buildMemoryFromFacts(const MippoRawFactsSnapshot &facts) const {
    MippoUserMemory memory;
    memory.version = 1;
    const DateTime now = _clock();
    for (const Book &book : facts.recentBooks) {
        if (memory.activeBookTitles.size() >= kActiveBooks) {
            break;
        }
        const bool readRecently =
            now.microsecondsSinceEpoch() - book.lastReadAt.microsecondsSinceEpoch() <= kActiveWithinUs;
        // Progress above zero makes a book active at any age; the 14-day window matters only for
        // books at zero progress. A book at 0.2 last opened a year ago still counts.
        if (book.progress > 0 || readRecently) {
            // A book without a positive id adds its title but no id, so the two lists may differ
            // in length and must not be paired by index.
            if (book.id > 0) {
                memory.activeBookIds.push_back(book.id);
            }
            memory.activeBookTitles << book.title;
        }
    }
    for (const Note &note : facts.recentNotes) {
        for (const Tag &tag : note.tags) {
            // The limit of four is checked before adding, while tags that repeat a subject take no
            // place.
            if (tag.category == kSubjectCategory && memory.subjectPreferences.size() < 4) {
                appendUnique(memory.subjectPreferences, tag.name);
            }
        }
    }
    memory.difficultyPatterns = extractDifficultyPatterns(facts.recentQuestions);
    memory.explanationPreferences = extractExplanationPreferences(facts.recentQuestions);
    memory.recentTopicKeywords = extractTopicKeywords(facts);
    for (const QString &question : facts.recentQuestions.mid(0, 3)) {
        memory.recentQuestionSamples << truncateEvidence(question);
    }
    for (const Note &note : facts.recentNotes) {
        const QString text = noteText(note);
        // Blank notes are skipped without using up one of the three places.
        if (memory.recentNoteSamples.size() < 3 && !trimUnicode(text).isEmpty()) {
            memory.recentNoteSamples << truncateEvidence(text);
        }
    }
    for (const Book &book : facts.recentBooks) {
        const QString title = trimUnicode(book.title);
        if (memory.recentBookSamples.size() < 3 && !title.isEmpty()) {
            memory.recentBookSamples << title;
        }
    }
    memory.confidence = estimateConfidence(facts);
    // Has to follow the active books and the difficulty patterns, which the summary reads from the
    // memory.
    memory.learningFocusSummary = buildLearningSummary(facts, memory);
    // The time the facts were collected, not the time of this calculation.
    memory.updatedAt = facts.collectedAt;
    return memory;
}

// The memory is built from the snapshot alone, so nothing from the previously stored one is
// carried over, including a summary written by refreshSummaryWithLlm.
MippoUserMemory MippoMemoryFacade::refreshUserMemory(const MippoRawFactsSnapshot &snapshot) {
    MippoUserMemory memory = buildMemoryFromFacts(snapshot);
    _store.saveMippoUserMemory(memory);
    Logger::log(QStringLiteral("[Mippo][Memory] Refreshed memory: summary=") + memory.learningFocusSummary +
                QStringLiteral(", topics=") + memory.recentTopicKeywords.join(u'/') +
                QStringLiteral(", confidence=") + QString::number(memory.confidence, 'f', 2));
    return memory;
}

// Besides answering, this saves the freshly derived memory on each call. It awaits nothing itself
// and is a coroutine only to fit the interface; exceptions from the store reach whoever awaits the
// task.
QCoro::Task<AssistantClientContext> MippoMemoryFacade::buildAssistantContext() {
    const MippoRawFactsSnapshot facts = collectRawFactsSnapshot();
    AssistantClientContext context;
    context.userMemory = refreshUserMemory(facts);
    if (facts.currentBook) {
        context.currentBook = bookContext(*facts.currentBook);
    }
    for (size_t i = 0; i < facts.recentNotes.size() && i < kContextNotes; ++i) {
        context.recentNotes.push_back(AssistantNoteContext::fromNote(facts.recentNotes[i]));
    }
    // Events are oldest first, so the surplus is skipped at the front: of 30 events, 18 are
    // skipped and the newest 12 remain. The comparison also keeps the unsigned subtraction from
    // wrapping when there are fewer than 12.
    const size_t skip =
        facts.recentEvents.size() > kContextEvents ? facts.recentEvents.size() - kContextEvents : 0;
    context.recentEvents.assign(facts.recentEvents.begin() + qsizetype(skip), facts.recentEvents.end());
    co_return context;
}

// Writes one section per kind of fact and leaves out those without data, so empty facts give an
// empty string.
QString MippoMemoryFacade::buildMemoryRefreshPrompt(const MippoRawFactsSnapshot &facts) {
    QStringList lines;
    if (facts.currentBook) {
        lines << QStringLiteral("当前在读：") + quotedTitle(facts.currentBook->title) +
                     QStringLiteral("，进度 ") +
                     QString::number(std::lround(facts.currentBook->progress * 100)) + QStringLiteral("%");
    }
    if (!facts.recentBooks.empty()) {
        QStringList titles;
        for (size_t i = 0; i < facts.recentBooks.size() && i < 3; ++i) {
            titles << quotedTitle(facts.recentBooks[i].title);
        }
        lines << QStringLiteral("最近阅读过：") + titles.join(QStringLiteral("、"));
    }
    if (!facts.recentNotes.empty()) {
        lines << QStringLiteral("最近笔记（") + QString::number(facts.recentNotes.size()) +
                     QStringLiteral(" 条）摘要：");
        for (size_t i = 0; i < facts.recentNotes.size() && i < 3; ++i) {
            QString text = noteText(facts.recentNotes[i]);
            // The pair has to be replaced before the single characters, or a Windows line break
            // would leave two spaces. Keeping each note on one line preserves the list layout of
            // the prompt.
            text.replace(QLatin1String("\r\n"), QLatin1String(" "));
            text.replace(QLatin1Char('\n'), QLatin1Char(' ')).replace(QLatin1Char('\r'), QLatin1Char(' '));
            text = trimUnicode(text);
            if (!text.isEmpty()) {
                lines << QStringLiteral("  - ") + text;
            }
        }
    }
    if (!facts.recentQuestions.isEmpty()) {
        lines << QStringLiteral("最近问过的问题：");
        for (const QString &question : facts.recentQuestions.mid(0, 3)) {
            lines << QStringLiteral("  - ") + question;
        }
    }
    return lines.join(u'\n');
}

// Failures derived from std::exception are logged and go no further, so callers need no handling
// of their own. The repository is held by reference and must stay alive until the task ends.
QCoro::Task<> MippoMemoryFacade::refreshSummaryWithLlm(NativeLlmRepository &repository) {
    // The facade lives as long as the process's container, so `this` outlives the wait.
    try {
        const MippoRawFactsSnapshot facts = collectRawFactsSnapshot();
        const QString prompt = buildMemoryRefreshPrompt(facts);
        const std::optional<QString> summary = co_await repository.generateText(prompt);
        // Without a reply the stored memory stays as it was.
        if (!summary) {
            co_return;
        }
        // Read after the wait, not before it, so that a memory saved in the meantime is the one
        // updated and not overwritten with an older copy. If none is stored, one is built from the
        // facts collected before the request.
        std::optional<MippoUserMemory> stored = _store.getMippoUserMemory();
        MippoUserMemory memory = stored ? *stored : buildMemoryFromFacts(facts);
        // Only the summary and the time change; the rule-based lists and the confidence are kept.
        memory.learningFocusSummary = summary->left(kSummaryLimit);
        memory.updatedAt = _clock();
        _store.saveMippoUserMemory(memory);
        Logger::log(QStringLiteral("[Mippo][Memory] LLM summary refreshed"));
    } catch (const std::exception &e) {
        Logger::log(QStringLiteral("[Mippo][Memory] LLM summary refresh failed: ") + errorText(e));
    }
}

std::optional<MippoUserMemory> MippoMemoryFacade::getCurrentUserMemory() {
    return _store.getMippoUserMemory();
}

// Removes only the derived memory. The logged events, notes and books it came from remain, so the
// next buildAssistantContext derives a new one.
void MippoMemoryFacade::clearUserMemory() {
    _store.clearMippoUserMemory();
    Logger::log(QStringLiteral("[Mippo][Memory] Cleared user memory"));
}

} // namespace pagora
