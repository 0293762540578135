/*
 * Answers the user without a model, by looking for fixed Chinese phrases in the text and filling
 * prepared sentences from the context. replyFor picks one reply by the first phrase group that
 * matches, then attaches sources, suggested actions and proposed operations, which are worked out
 * independently of that choice. The persona only changes wording and the order of the quick
 * prompts. Nothing is kept between calls: each result follows from the context and the text passed
 * in.
 */
#include "assistant/sources/assistant_local_responder.h"

#include "core/text.h"
#include "assistant/actions/assistant_action_catalog.h"
#include "assistant/mippo_persona.h"
#include "utils/progress_utils.h"

#include <QRegularExpression>
#include <cmath>
#include <initializer_list>

namespace pagora {
namespace {

// The default persona has no value of its own here and falls under other.
enum class Persona { studyCoach, calmReliable, other };

// A text that depends on the persona: the coach's, the calm one's, everybody else's.
struct PersonaText {
    // The texts below fill these fields by position, so their order decides which persona speaks
    // which sentence.
    const char16_t *studyCoach;
    const char16_t *calmReliable;
    const char16_t *other;
};

// Every text of the responder, in one place.
namespace texts {
// The pieces are joined without separators. A leading space, a closing mark or an opening
// quotation bracket in a text is therefore part of the finished sentence and has to survive
// rewording.
constexpr const char16_t *guide = u"书帆核心有三块：导书阅读、划线记笔记、让我结合你的书和笔记继续聊。先去书架导一本书，回来我就能陪你读。";
constexpr const char16_t *memoryLead = u"我记住了：";
constexpr const char16_t *openingNotes = u"也看到了你最近的几条笔记。";
// Must keep the words 要不要: openingContent looks for them to give the coach a different question.
// The same holds for openingNotesAsk.
constexpr const char16_t *openingAsk = u"要不要帮你回顾重点，还是直接问问题？";
constexpr const char16_t *openingNotesOnly = u"我看到了你最近的笔记。";
constexpr const char16_t *openingNotesAsk = u"要不要先整理成复习提要？";
constexpr const char16_t *openingEmpty = u"嗯，我在这。可以介绍 App 怎么用，或者导本书进来，我就能陪你读。";
constexpr const char16_t *coachOpeningAsk = u"先定一个方向——";
constexpr const char16_t *coachOpeningGoal = u" 定一个最近想攻克的目标，从那里开始。";
constexpr const char16_t *identity = u"我是小渡，书帆里的阅读助手。";
constexpr const char16_t *identityNoBook = u"可以介绍 App 怎么用，或者围绕你正在读的书和笔记聊。";
constexpr const char16_t *identityOperations = u"也能帮你做一些 App 内操作，比如搜笔记、创建标签。";
constexpr PersonaText identityEnding{u" 我会优先帮你推进下一步。", u" 我会给你清晰的结论和方向。", u" 有什么想聊的直接说。"};
constexpr const char16_t *noNotes = u"你最近还没有新笔记。先去阅读器里做一条摘录，我就能帮你整理重点。";
constexpr const char16_t *notesLead = u"最近笔记的重点：";
constexpr const char16_t *untitled = u"未命名";
constexpr const char16_t *imageNote = u"图片笔记";
constexpr PersonaText notesEnding{u"下一步可以用这些做一轮复习。", u"这几条是最近的核心记录，可以从这里找方向。",
                                  u"有哪条想展开聊？"};
// Starts with the percent sign because the bare number from percentOf comes directly before it.
constexpr const char16_t *adviceTail = u"% 了。继续推进当前章节，遇到不确定的地方记成带评论的笔记，后面问答会更准。";
constexpr const char16_t *adviceDifficulty = u"我注意到你最近比较常卡在";
constexpr const char16_t *adviceDifficultyTail = u"，后面我会从这个角度帮你解释。";
// An empty text means that this persona adds no closing sentence.
constexpr PersonaText adviceEnding{u" 这轮先只做一个最关键动作。", u" 先把路径走顺，不必同时开多条线。", u""};
constexpr PersonaText adviceNoBook{u"你现在还没有在读的书。先去书架选一本，接下来我帮你制定读法。",
                                   u"你现在还没有在读的书。打开一本书，我就能给出更准确的建议。",
                                   u"你现在还没有在读的书。打开一本书，我就能给出更准确的建议。"};
constexpr const char16_t *summaryNoBook = u"我现在没有足够的在读书上下文。你先打开一本书，或者让我结合最近笔记来帮你总结。";
constexpr const char16_t *summaryLead = u"我更适合结合你的阅读进度和笔记来总结《";
constexpr const char16_t *summaryTail = u"》。先记几条关键摘录，我可以整理成更像样的提纲。";
constexpr PersonaText summaryEnding{u" 整理好了我们再推进下一章。", u" 这样总结会更准确，不容易遗漏。", u""};
constexpr const char16_t *topicsLead = u"我记住了你最近比较关注：";
constexpr const char16_t *fallbackBookTail = u"可以问我\"总结最近笔记\"或\"接下来怎么读\"。";
constexpr PersonaText fallbackBookEnding{u" 说一个最想推进的点，我帮你收敛。", u" 说清楚你想搞明白什么，我给你一个判断。",
                                         u" 或者随便聊也行。"};
constexpr const char16_t *fallbackNoBook =
    u"你可以问我 App 怎么用，或者先导一本书、记几条笔记，我就能给出更贴近你学习状态的回答。";
constexpr PersonaText fallbackNoBookEnding{u" 定一个最近想攻克的目标，我们从那开始。", u"", u" 有什么直接问就行。"};
// Serves both as a quick prompt and as the text of the prefill_prompt action. It contains 介绍,
// which is what leads replyFor to the guide when the user sends it.
constexpr const char16_t *promptIntro = u"介绍一下这个 App 能做什么";
constexpr const char16_t *promptSummary = u"总结我最近的阅读重点";
constexpr const char16_t *promptNext = u"我现在适合继续读什么";
constexpr const char16_t *promptExcerpt = u"教我怎么做摘录";
constexpr const char16_t *promptNotes = u"结合我最近的笔记给我一个复习建议";
constexpr const char16_t *promptMemory = u"回顾一下你记住的我的学习重点";
constexpr const char16_t *bookSourcePrefix = u"当前进度 ";
constexpr const char16_t *recentNotes = u"最近笔记";
constexpr const char16_t *memoryTitle = u"小渡记忆摘要";
constexpr const char16_t *currentBook = u"当前书籍";
} // namespace texts

QString t(const char16_t *text) {
    return QString::fromUtf16(text);
}

QString t(const PersonaText &text, Persona persona) {
    return t(persona == Persona::studyCoach ? text.studyCoach
                                            : persona == Persona::calmReliable ? text.calmReliable : text.other);
}

Persona personaOf(const AssistantClientContext &context) {
    // Going through the catalog first means that a missing or unknown id is treated like the
    // default, warm_companion, and so ends as other.
    const QString id = MippoPersonaCatalog::resolveById(context.personaId).id;
    if (id == QLatin1String("study_coach")) {
        return Persona::studyCoach;
    }
    return id == QLatin1String("calm_reliable") ? Persona::calmReliable : Persona::other;
}

// A plain, case-sensitive substring test with no word boundaries, so a phrase also matches inside
// a longer one. An empty text matches none of the phrases used here.
bool containsAny(const QString &text, std::initializer_list<const char16_t *> words) {
    for (const char16_t *word : words) {
        if (text.contains(t(word))) {
            return true;
        }
    }
    return false;
}

// The current book when its title is not empty.
const AssistantBookContext *bookOf(const AssistantClientContext &context) {
    // The pointer leads into the context, so it is valid only as long as the caller's context is.
    // A book without a title counts as no book wherever a sentence would have to name it.
    return context.currentBook && !context.currentBook->title.isEmpty() ? &*context.currentBook : nullptr;
}

std::optional<int64_t> bookIdOf(const AssistantClientContext &context) {
    // Unlike bookOf this does not ask for a title, so a book with an id but an empty title can
    // still be opened or deleted.
    return context.currentBook ? context.currentBook->bookId : std::nullopt;
}

QString percentOf(const AssistantBookContext &book) {
    // Gives the bare number, and callers add the percent sign. A normalised progress of 0.456
    // becomes 45.6 and is shown as 46.
    return QString::number(int64_t(std::round(normalizeReadingProgress(book.progress) * 100)));
}

// The summary is usually a whole sentence already; it gets a full stop only when it has no end mark.
QString memoryLine(const AssistantClientContext &context) {
    const QString &summary = context.userMemory.learningFocusSummary;
    // An empty result lets callers append the line unconditionally. The check also guards back()
    // below, which needs at least one character.
    if (summary.isEmpty()) {
        return {};
    }
    static const QString endMarks = QStringLiteral("。！？.!?…");
    // For example 复习语法 gets a full stop added, while 复习语法。 is kept as it is.
    return t(texts::memoryLead) + summary + (endMarks.contains(summary.back()) ? QString() : QStringLiteral("。"));
}

// The comment, else the content, else the fallback; line breaks as spaces.
QString noteText(const AssistantNoteContext &note, const char16_t *fallback) {
    // Presence decides, not length: a comment that is set but empty still wins over the content.
    // The fallback is used only when both are absent.
    QString text = note.comment ? *note.comment : note.content ? *note.content : t(fallback);
    // The pair \r\n is replaced first so that it becomes one space; handled singly it would leave
    // two.
    return text.replace(QStringLiteral("\r\n"), QStringLiteral(" ")).replace(u'\n', u' ').replace(u'\r', u' ');
}

QString cut(const QString &text, int limit, const QString &ellipsis) {
    // The limit counts UTF-16 units and leaves out the ellipsis, so a text of 31 units cut at 30
    // comes back as 30 plus the mark. A text of exactly the limit is untouched.
    return text.size() > limit ? text.left(limit) + ellipsis : text;
}

QString openingContent(const AssistantClientContext &context, Persona persona) {
    const bool coach = persona == Persona::studyCoach;
    // For the coach, the first 要不要 of the finished opening is swapped for a directive: 要不要帮你回顾重点
    // becomes 先定一个方向——帮你回顾重点. Other personas get the text unchanged.
    const auto askFirst = [coach](QString text) {
        const QString ask = QStringLiteral("要不要");
        const qsizetype at = text.indexOf(ask);
        if (coach && at >= 0) {
            text.replace(at, ask.size(), t(texts::coachOpeningAsk));
        }
        return text;
    };
    if (const AssistantBookContext *book = bookOf(context)) {
        return askFirst(QStringLiteral("你最近在读《") + book->title + QStringLiteral("》，读到 ") + percentOf(*book) +
                        QStringLiteral("% 了。") + (context.recentNotes.empty() ? QString() : t(texts::openingNotes)) +
                        memoryLine(context) + t(texts::openingAsk));
    }
    // Reached only without a titled book; the notes alone then carry the opening.
    if (!context.recentNotes.empty()) {
        return askFirst(t(texts::openingNotesOnly) + memoryLine(context) + t(texts::openingNotesAsk));
    }
    return t(texts::openingEmpty) + memoryLine(context) + (coach ? t(texts::coachOpeningGoal) : QString());
}

QString identityReply(const AssistantClientContext &context, Persona persona) {
    const AssistantBookContext *book = bookOf(context);
    return t(texts::identity) +
           (book ? QStringLiteral("知道你现在在读《") + book->title + QStringLiteral("》，可以陪你读、回顾笔记、解释内容。")
                 : t(texts::identityNoBook)) +
           t(texts::identityOperations) + t(texts::identityEnding, persona);
}

QString noteReply(const AssistantClientContext &context, Persona persona) {
    if (context.recentNotes.empty()) {
        return t(texts::noNotes);
    }
    QStringList lines{t(texts::notesLead)};
    // Quotes at most the first three notes in the order the context gives them, each cut to 30
    // units so that it stays a short line. With no notes the function has already returned, so the
    // heading never stands alone.
    for (size_t i = 0; i < context.recentNotes.size() && i < 3; ++i) {
        const AssistantNoteContext &note = context.recentNotes[i];
        const QString title = note.bookTitle.isEmpty() ? t(texts::untitled) : note.bookTitle;
        lines << QStringLiteral("《") + title + QStringLiteral("》：") +
                     cut(noteText(note, texts::imageNote), 30, QStringLiteral("…"));
    }
    return lines.join(u'\n') + QStringLiteral("\n\n") + t(texts::notesEnding, persona);
}

QString readingAdviceReply(const AssistantClientContext &context, Persona persona) {
    const AssistantBookContext *book = bookOf(context);
    if (!book) {
        return t(texts::adviceNoBook, persona);
    }
    const QStringList &patterns = context.userMemory.difficultyPatterns;
    // Only the first difficulty pattern is mentioned, and the whole sentence about it disappears
    // when there is none.
    return QStringLiteral("《") + book->title + QStringLiteral("》读到 ") + percentOf(*book) + t(texts::adviceTail) +
           (patterns.isEmpty() ? QString() : t(texts::adviceDifficulty) + patterns.first() + t(texts::adviceDifficultyTail)) +
           t(texts::adviceEnding, persona);
}

QString summaryReply(const AssistantClientContext &context, Persona persona) {
    const AssistantBookContext *book = bookOf(context);
    if (!book) {
        return t(texts::summaryNoBook);
    }
    return t(texts::summaryLead) + book->title + t(texts::summaryTail) + t(texts::summaryEnding, persona);
}

QString fallbackReply(const AssistantClientContext &context, Persona persona) {
    const QStringList &keywords = context.userMemory.recentTopicKeywords;
    // Names up to three keywords joined by 、 as one closed sentence. mid() accepts a shorter list,
    // and an empty list gives an empty string, so both branches below can add it without a check.
    const QString topics =
        keywords.isEmpty() ? QString() : t(texts::topicsLead) + keywords.mid(0, 3).join(QStringLiteral("、")) + QStringLiteral("。");
    if (const AssistantBookContext *book = bookOf(context)) {
        return QStringLiteral("我知道你在读《") + book->title + QStringLiteral("》。") + topics + t(texts::fallbackBookTail) +
               t(texts::fallbackBookEnding, persona);
    }
    return t(texts::fallbackNoBook) + topics + t(texts::fallbackNoBookEnding, persona);
}

QStringList quickPrompts(const AssistantClientContext &context, Persona persona) {
    // These four are offered whatever the context holds, which also makes the insertions at index
    // 1 below valid.
    QStringList prompts{t(texts::promptIntro), t(texts::promptSummary), t(texts::promptNext), t(texts::promptExcerpt)};
    if (const AssistantBookContext *book = bookOf(context)) {
        prompts.prepend(QStringLiteral("这本《") + book->title + QStringLiteral("》主要讲了什么？"));
    }
    if (!context.recentNotes.empty()) {
        prompts.insert(1, t(texts::promptNotes));
    }
    // Inserted after the notes prompt but at the same index, so it lands in front of it. With a
    // book, notes and a memory the order is book, memory, notes, intro, summary, next, excerpt:
    // seven prompts.
    if (!context.userMemory.learningFocusSummary.isEmpty()) {
        prompts.insert(1, t(texts::promptMemory));
    }
    const QString first = t(persona == Persona::studyCoach     ? texts::promptNext
                            : persona == Persona::calmReliable ? texts::promptSummary
                                                               : texts::promptMemory);
    // The persona's favourite moves to the front if it is in the list. The memory prompt is
    // missing without a summary; indexOf then gives -1 and the order stays.
    if (const qsizetype at = prompts.indexOf(first); at > 0) {
        prompts.move(at, 0);
    }
    // The move comes before the cut, so the favourite cannot be lost. From the seven prompts
    // above, the coach gets next, book, memory, notes, intro and summary, and the excerpt prompt
    // drops out.
    return prompts.mid(0, 6);
}

std::vector<AssistantSource> sourcesFor(const AssistantClientContext &context) {
    std::vector<AssistantSource> sources;
    if (const AssistantBookContext *book = bookOf(context)) {
        sources.push_back({QStringLiteral("book"), book->title, t(texts::bookSourcePrefix) + percentOf(*book) + u'%'});
    }
    // Two notes at most, so a message carries no more than four sources: the book, two notes and
    // the memory. The list shows what the context offered and does not depend on the reply that
    // was chosen.
    for (size_t i = 0; i < context.recentNotes.size() && i < 2; ++i) {
        const AssistantNoteContext &note = context.recentNotes[i];
        sources.push_back({QStringLiteral("note"), note.bookTitle.isEmpty() ? t(texts::recentNotes) : note.bookTitle,
                           cut(noteText(note, texts::imageNote), 48, QStringLiteral("..."))});
    }
    if (!context.userMemory.learningFocusSummary.isEmpty()) {
        sources.push_back({QStringLiteral("memory"), t(texts::memoryTitle), context.userMemory.learningFocusSummary});
    }
    return sources;
}

std::vector<AssistantAction> actionsFor(const AssistantClientContext &context) {
    std::vector<AssistantAction> actions;
    // Needs only the id, because the payload does not carry the title.
    if (const std::optional<int64_t> id = bookIdOf(context)) {
        actions.push_back({QStringLiteral("open_book"), QStringLiteral("继续阅读"), QStringLiteral("book"), Json{{"book_id", *id}}});
    }
    if (!context.recentNotes.empty()) {
        actions.push_back({QStringLiteral("review_notes"), QStringLiteral("回顾最近笔记"), QStringLiteral("notes"), Json::object()});
    }
    // Added unconditionally, so the list of actions is never empty.
    actions.push_back({QStringLiteral("prefill_prompt"), QStringLiteral("介绍产品功能"), QStringLiteral("prompt"),
                       Json{{"prompt", json::str(t(texts::promptIntro))}}});
    return actions;
}

// The group of the first quoted run of 1 to `limit` characters, trimmed.
std::optional<QString> quoted(const QString &text, int limit) {
    // Opening and closing marks need not be of the same kind. The closing mark must follow within
    // the limit, so a longer run is not shortened but fails to match from that opening mark.
    const QRegularExpression pattern(QStringLiteral("[“\"']([^”\"']{1,%1})[”\"']").arg(limit));
    const QRegularExpressionMatch match = pattern.match(text);
    // Trimming can leave an empty string when only spaces were quoted, so a value here does not
    // promise a name.
    return match.hasMatch() ? std::optional<QString>(trimUnicode(match.captured(1))) : std::nullopt;
}

std::optional<QString> tagNameIn(const QString &text) {
    // A quoted name wins over the wording around it, and may be longer and contain spaces or
    // punctuation.
    if (std::optional<QString> name = quoted(text, 24)) {
        return name;
    }
    const QString space = QString::fromUtf16(kUnicodeSpaceClass);
    QString notSpace = space;
    // Turns the space class into its opposite. The ^ goes right after the opening bracket and the
    // punctuation right before the closing one, which works only while the constant is a single
    // bracketed character class.
    notSpace.insert(1, u'^');
    notSpace.insert(notSpace.size() - 1, QStringLiteral("，。,；;！!？?"));
    // The verb and the linking word are optional, and the name runs to the first space or listed
    // mark, 20 units at most. 创建标签叫语法，谢谢 gives 语法; 创建标签 alone gives nothing.
    const QRegularExpression pattern(QStringLiteral("(?:创建|新建|添加|加个|加一个)?标签(?:叫|名为|是)?") + space +
                                     QStringLiteral("*(") + notSpace + QStringLiteral("{1,20})"));
    const QRegularExpressionMatch match = pattern.match(text);
    return match.hasMatch() ? std::optional<QString>(trimUnicode(match.captured(1))) : std::nullopt;
}

std::optional<QString> themeIn(const QString &text) {
    // Dark is tested first, so a text naming both, such as 从白天换到夜间, gives dark.
    if (containsAny(text, {u"暗色", u"暗夜", u"深色", u"夜间", u"深色精致"})) {
        return QStringLiteral("dark");
    }
    if (containsAny(text, {u"亮色", u"白天", u"日间", u"清爽极简", u"暖色书卷", u"活力青年"})) {
        return QStringLiteral("light");
    }
    if (containsAny(text, {u"跟随系统", u"自动"})) {
        return QStringLiteral("system");
    }
    return std::nullopt;
}

std::optional<QString> searchQueryIn(const QString &text, const QString &noun) {
    if (std::optional<QString> query = quoted(text, 30)) {
        return query;
    }
    QString rest = text;
    // The bare 搜索 has to stay last. Removed first, it would turn 搜索书架 into 书架, which no later
    // entry matches.
    for (const char16_t *word : {u"搜索书架", u"搜索笔记", u"找书", u"查找书", u"搜书", u"找笔记", u"查找笔记", u"搜笔记", u"搜索"}) {
        rest.remove(t(word));
    }
    // Drops the noun that is left over and trims the rest: 搜索笔记 语法 yields 语法, while 搜索笔记 leaves
    // nothing and returns no query.
    rest = trimUnicode(rest.remove(noun));
    return rest.isEmpty() ? std::nullopt : std::optional<QString>(rest);
}

QString shortNoteExcerpt(const AssistantNoteContext &note) {
    const QString text = trimUnicode(noteText(note, texts::recentNotes));
    // A note of only spaces is empty after trimming and gets the same label as a note without
    // text. Trimming comes before the cut, so leading spaces do not use up the 18 units.
    return text.isEmpty() ? t(texts::recentNotes) : cut(text, 18, QStringLiteral("..."));
}

Json optionalId(const std::optional<int64_t> &id) {
    return json::optionalInt(id);
}

std::vector<AssistantProposedOperation> operationsFor(const AssistantClientContext &context, const QString &text) {
    std::vector<AssistantProposedOperation> operations;
    // The opening message of the home payload passes an empty text and so gets no operations.
    if (text.isEmpty()) {
        return operations;
    }
    // Operations are only described here; nothing is carried out. The checks below are
    // independent, so one text can yield several, and their order matters because of the limit at
    // the end.
    const auto add = [&](const QString &label, const QString &preview, const char *type, Json payload) {
        operations.push_back(AssistantActionCatalog::buildOperation(label, preview, QString::fromLatin1(type), payload));
    };
    const std::optional<AssistantBookContext> &book = context.currentBook;
    const std::optional<int64_t> bookId = bookIdOf(context);
    // Null stands for no current book, which keeps it apart from a book whose title is empty.
    const Json bookTitle = book ? json::str(book->title) : Json(nullptr);

    if (containsAny(text, {u"反馈", u"bug", u"建议", u"意见反馈"})) {
        add(QStringLiteral("打开意见反馈并预填内容"), QStringLiteral("将打开反馈页，并帮你预填描述。"), "draft_feedback",
            Json{{"category", text.contains(QStringLiteral("建议")) ? "suggestion" : "bug"},
                 {"description", json::str(text)},
                 {"book_id", optionalId(bookId)},
                 {"book_title", bookTitle},
                 {"book_format", book ? json::str(book->format) : Json(nullptr)}});
    }
    if (text.contains(QStringLiteral("标签")) && containsAny(text, {u"创建", u"新建", u"添加", u"加个"})) {
        // The name can be present yet empty when only spaces stood between the quotes; no tag is
        // offered then.
        if (const std::optional<QString> name = tagNameIn(text); name && !name->isEmpty()) {
            add(QStringLiteral("创建标签「") + *name + QStringLiteral("」"), QStringLiteral("将创建一个新标签：") + *name,
                "create_tag", Json{{"name", json::str(*name)}});
        }
    }
    if (containsAny(text, {u"记一条笔记", u"添加笔记", u"帮我记下来", u"写一条笔记"})) {
        add(QStringLiteral("打开笔记草稿"), QStringLiteral("将打开笔记面板，并预填内容。"), "draft_note",
            Json{{"comment", json::str(text)}, {"book_id", optionalId(bookId)}, {"book_title", bookTitle}});
    }
    // The id is tested first because the payload dereferences it; without one the phrase has no
    // effect.
    if (bookId && containsAny(text, {u"继续阅读", u"打开这本书", u"回到阅读"})) {
        add(QStringLiteral("继续阅读当前书"), QStringLiteral("将回到上次阅读位置。"), "open_book", Json{{"book_id", *bookId}});
    }
    if (containsAny(text, {u"打开设置", u"去设置"})) {
        add(QStringLiteral("打开设置"), QStringLiteral("将切换到设置页。"), "open_tab", Json{{"destination", "settings"}});
    }
    if (containsAny(text, {u"暗色", u"亮色", u"跟随系统", u"夜间", u"白天", u"日间", u"清爽极简", u"暖色书卷", u"深色精致",
                           u"活力青年", u"切换主题", u"换主题"})) {
        // A general request such as 切换主题 passes the check above but names no theme, so nothing is
        // proposed. 切换主题为自动 yields system.
        if (const std::optional<QString> theme = themeIn(text)) {
            add(QStringLiteral("切换为") + *theme + QStringLiteral("主题"),
                QStringLiteral("将把应用主题切换为") + *theme + QStringLiteral("。"), "switch_app_theme",
                Json{{"theme", json::str(*theme)}});
        }
    }
    // One row for each kind of search. The plain label and preview take the query at their end;
    // the open variants stand in when the text holds no query.
    const struct {
        std::initializer_list<const char16_t *> words;
        const char16_t *noun;
        const char *type;
        const char16_t *label, *openLabel, *preview, *openPreview;
    } searches[] = {
        {{u"搜索书架", u"找书", u"查找书", u"搜书"}, u"书", "search_books", u"搜索书架：", u"打开书架搜索", u"将在书架中搜索：",
         u"将打开书架搜索。"},
        {{u"搜索笔记", u"找笔记", u"查找笔记", u"搜笔记"}, u"笔记", "search_notes", u"搜索笔记：", u"打开笔记搜索",
         u"将在笔记中搜索：", u"将打开笔记搜索。"},
    };
    // Both rows can match the same text, and each adds its own operation.
    for (const auto &search : searches) {
        if (!containsAny(text, search.words)) {
            continue;
        }
        const std::optional<QString> query = searchQueryIn(text, t(search.noun));
        // The query key is in the payload in either case. 搜索笔记 语法 is labelled 搜索笔记：语法, while 搜索笔记
        // alone offers to open the search with an empty query.
        add(query ? t(search.label) + *query : t(search.openLabel), query ? t(search.preview) + *query : t(search.openPreview),
            search.type, Json{{"query", json::str(query.value_or(QString()))}});
    }
    if (containsAny(text, {u"自动扫描", u"扫描导入", u"扫描目录"})) {
        add(QStringLiteral("打开自动扫描导入设置"), QStringLiteral("将打开自动扫描导入设置页。"), "open_auto_scan_settings",
            Json::object());
    }
    // An id exists only when there is a current book, so the test of bookId also covers the
    // dereference of book below.
    if (bookId && text.contains(QStringLiteral("删除")) && containsAny(text, {u"这本书", u"当前这本书", u"当前书籍"})) {
        QString title = trimUnicode(book->title);
        // The label has to name something, so a blank title is replaced by 当前书籍, in the payload as
        // well.
        if (title.isEmpty()) {
            title = t(texts::currentBook);
        }
        add(QStringLiteral("删除《") + title + QStringLiteral("》"),
            QStringLiteral("将删除《") + title + QStringLiteral("》，这是不可逆操作。"), "delete_book",
            Json{{"book_id", *bookId}, {"book_title", json::str(title)}});
    }
    if (!context.recentNotes.empty() && text.contains(QStringLiteral("删除")) &&
        containsAny(text, {u"最近笔记", u"这条笔记", u"当前笔记"})) {
        // Whichever of the three phrases was used, the first of the recent notes is taken; the
        // check for an empty list above makes front() valid.
        const AssistantNoteContext &note = context.recentNotes.front();
        add(QStringLiteral("删除笔记"), QStringLiteral("将删除这条笔记，这是不可逆操作。"), "delete_note",
            Json{{"note_id", optionalId(note.noteId)},
                 {"note_excerpt", json::str(shortNoteExcerpt(note))},
                 {"book_id", optionalId(note.bookId)},
                 {"book_title", json::str(note.bookTitle)}});
    }
    if (containsAny(text, {u"左右翻页", u"分页模式"})) {
        add(QStringLiteral("切换为左右翻页"), QStringLiteral("将把 EPUB V2 阅读模式切换为左右翻页。"), "switch_reader_mode",
            Json{{"mode", "paginated"}});
    }
    if (containsAny(text, {u"连续滚动", u"上下滚动", u"滚动模式"})) {
        add(QStringLiteral("切换为连续滚动"), QStringLiteral("将把 EPUB V2 阅读模式切换为连续滚动。"), "switch_reader_mode",
            Json{{"mode", "scrolled"}});
    }
    if (containsAny(text, {u"打开笔记", u"去笔记"})) {
        add(QStringLiteral("打开笔记"), QStringLiteral("将切换到笔记页。"), "open_tab", Json{{"destination", "notes"}});
    }
    // The first three matches stay, so the order of the checks above is their priority. A
    // deletion, tested late, is dropped when three earlier checks have already matched.
    if (operations.size() > 3) {
        operations.resize(3);
    }
    return operations;
}

} // namespace

AssistantMessage AssistantLocalResponder::replyFor(const AssistantClientContext &context, const QString &rawText,
                                                   bool isOpening) {
    const QString text = trimUnicode(rawText);
    const Persona persona = personaOf(context);
    AssistantMessage message;
    // An opening takes precedence over the phrases, so its content does not depend on the text.
    if (isOpening) {
        message.content = openingContent(context, persona);
        message.messageType = QStringLiteral("reading_summary");
    } else if (containsAny(text, {u"你是谁", u"你叫啥", u"你叫什么", u"你是干嘛的", u"你能干嘛", u"你会什么"})) {
        message.content = identityReply(context, persona);
        message.messageType = QStringLiteral("assistant_intro");
    } else if (containsAny(text, {u"怎么用", u"如何用", u"功能", u"介绍", u"怎么导入"})) {
        message.content = t(texts::guide);
        message.messageType = QStringLiteral("operation_guide");
    } else if (containsAny(text, {u"笔记", u"摘录", u"复习", u"回顾"})) {
        message.content = noteReply(context, persona);
        message.messageType = QStringLiteral("note_review");
    } else if (containsAny(text, {u"继续读", u"怎么读", u"接下来", u"适合读什么"})) {
        message.content = readingAdviceReply(context, persona);
        message.messageType = QStringLiteral("reading_summary");
    } else if (containsAny(text, {u"讲了什么", u"主要讲什么", u"总结", u"概括"})) {
        message.content = summaryReply(context, persona);
        message.messageType = QStringLiteral("knowledge_answer");
    } else {
        message.content = fallbackReply(context, persona);
        message.messageType = QStringLiteral("clarification");
    }
    // Attached to every kind of reply, including the fallback. Only the operations look at the
    // text; sources and actions depend on the context alone.
    message.sources = sourcesFor(context);
    message.suggestedActions = actionsFor(context);
    message.proposedOperations = operationsFor(context, text);
    return message;
}

AssistantHomePayload AssistantLocalResponder::buildHomePayload(const AssistantClientContext &context) {
    AssistantHomePayload payload;
    payload.quickPrompts = quickPrompts(context, personaOf(context));
    payload.currentBook = context.currentBook;
    // The text can be empty because the opening flag selects the content.
    payload.openingMessage = replyFor(context, QString(), true);
    return payload;
}

AssistantChatResult AssistantLocalResponder::chat(const AssistantClientContext &context, std::optional<int64_t> sessionId,
                                                  const QString &text) {
    // The session id is handed back unchanged, also when there is none; no session is created
    // here.
    return {sessionId, replyFor(context, text)};
}

} // namespace pagora
