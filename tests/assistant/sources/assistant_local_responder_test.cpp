/*
 * Pins the wording and the decisions of the assistant's built-in answers, which are computed from
 * a context and a question with no model or server. A helper builds a context from optional parts,
 * so each table row can leave out the book, the notes or the memory and show how the text changes.
 * The tests cover the chat reply, the home screen content, and the sources, actions and proposed
 * operations of a reply. Most expectations are whole sentences, so a change of wording in the
 * responder has to be repeated here.
 */
#include "assistant/sources/assistant_local_responder.h"

#include <gtest/gtest.h>

namespace pagora {
namespace {

// Each note belongs to book 7, the id of the book in the context below. Content and comment are
// optional, since a note may lack one or both.
AssistantNoteContext note(const QString &bookTitle, std::optional<QString> content, std::optional<QString> comment,
                          int64_t id = 1) {
    AssistantNoteContext n;
    n.noteId = id;
    n.bookId = 7;
    n.bookTitle = bookTitle;
    n.content = std::move(content);
    n.comment = std::move(comment);
    return n;
}

// A reader of 三体 at 12.6 % (shown as 13 %), two notes, a remembered focus; or parts of it.
AssistantClientContext context(const char *persona, bool book = true, bool notes = true, bool memory = true) {
    AssistantClientContext c;
    if (book) {
        AssistantBookContext b;
        b.bookId = 7;
        b.title = QStringLiteral("三体");
        b.format = QStringLiteral("epub");
        // Chosen so that rounding shows: cutting 12.6 off would give 12 %, while the expected
        // texts say 13 %.
        b.progress = 0.126;
        c.currentBook = b;
    }
    if (notes) {
        // The first note has both texts, so its comment must win over its content, and it is long
        // enough to be cut. The second has no title and no text, which tests the placeholders. The
        // fourth is there to be left out: a review lists three notes.
        c.recentNotes = {note(QStringLiteral("三体"), QStringLiteral("原文"),
                              QStringLiteral("黑暗森林\n法则很有意思，值得反复琢磨，甚至可以专门写一篇长文来讨论它的前提和推论")),
                         note(QString(), std::nullopt, std::nullopt, 2), note(QStringLiteral("乙"), QStringLiteral("三"), {}, 3),
                         note(QStringLiteral("丁"), QStringLiteral("四"), {}, 4)};
    }
    if (memory) {
        c.userMemory.learningFocusSummary = QStringLiteral("物理");
        c.userMemory.difficultyPatterns = {QStringLiteral("公式推导")};
        // One keyword more than the clarifying answer names: it stops after 甲、乙、丙.
        c.userMemory.recentTopicKeywords = {QStringLiteral("甲"), QStringLiteral("乙"), QStringLiteral("丙"), QStringLiteral("丁")};
    }
    // With nullptr the persona stays at the context's own default.
    if (persona) {
        c.personaId = QString::fromLatin1(persona);
    }
    return c;
}

TEST(AssistantLocalResponderTest, EachRuleAnswersInEachPersonasWords) {
    // Each row picks a rule by its question and a variant by persona and context. A persona may
    // change the sentence itself or add a closing one, and calm_reliable sometimes adds none. An
    // unknown persona answers as the warm companion. Spaces alone are treated like a question that
    // matches no rule. Notes in a review are joined to one line and cut at 30 characters with a
    // single ellipsis character.
    const struct {
        const char *question;
        const char *persona; // nullptr: none chosen (the warm companion)
        bool book, notes, memory;
        const char *type;
        const char *content;
    } cases[] = {
        {"你是谁", "study_coach", true, true, true, "assistant_intro",
         "我是小渡，书帆里的阅读助手。知道你现在在读《三体》，可以陪你读、回顾笔记、解释内容。也能帮你做一些 App 内操作，比如搜笔记、创建标签。 我会优先帮你推进下一步。"},
        {"你会什么", "calm_reliable", false, true, true, "assistant_intro",
         "我是小渡，书帆里的阅读助手。可以介绍 App 怎么用，或者围绕你正在读的书和笔记聊。也能帮你做一些 App 内操作，比如搜笔记、创建标签。 我会给你清晰的结论和方向。"},
        {"介绍一下这个 App 能做什么", nullptr, true, true, true, "operation_guide",
         "书帆核心有三块：导书阅读、划线记笔记、让我结合你的书和笔记继续聊。先去书架导一本书，回来我就能陪你读。"},
        {"帮我总结笔记", "warm_companion", true, true, true, "note_review",
         "最近笔记的重点：\n《三体》：黑暗森林 法则很有意思，值得反复琢磨，甚至可以专门写一篇长文…\n《未命名》：图片笔记\n《乙》：三\n\n有哪条想展开聊？"},
        {"复习", "study_coach", true, false, true, "note_review",
         "你最近还没有新笔记。先去阅读器里做一条摘录，我就能帮你整理重点。"},
        {"教我怎么做摘录", "calm_reliable", true, true, true, "note_review", nullptr},
        {"我现在适合继续读什么", "study_coach", true, true, true, "reading_summary",
         "《三体》读到 13% 了。继续推进当前章节，遇到不确定的地方记成带评论的笔记，后面问答会更准。我注意到你最近比较常卡在公式推导，后面我会从这个角度帮你解释。 这轮先只做一个最关键动作。"},
        {"接下来", "calm_reliable", false, true, true, "reading_summary",
         "你现在还没有在读的书。打开一本书，我就能给出更准确的建议。"},
        {"接下来", "study_coach", false, true, true, "reading_summary",
         "你现在还没有在读的书。先去书架选一本，接下来我帮你制定读法。"},
        {"总结我最近的阅读重点", "calm_reliable", true, true, true, "knowledge_answer",
         "我更适合结合你的阅读进度和笔记来总结《三体》。先记几条关键摘录，我可以整理成更像样的提纲。 这样总结会更准确，不容易遗漏。"},
        {"概括", nullptr, false, true, true, "knowledge_answer",
         "我现在没有足够的在读书上下文。你先打开一本书，或者让我结合最近笔记来帮你总结。"},
        {"  ", "study_coach", true, true, true, "clarification",
         "我知道你在读《三体》。我记住了你最近比较关注：甲、乙、丙。可以问我\"总结最近笔记\"或\"接下来怎么读\"。 说一个最想推进的点，我帮你收敛。"},
        {"天气", "calm_reliable", false, false, false, "clarification",
         "你可以问我 App 怎么用，或者先导一本书、记几条笔记，我就能给出更贴近你学习状态的回答。"},
        {"天气", "no_such_persona", false, false, false, "clarification",
         "你可以问我 App 怎么用，或者先导一本书、记几条笔记，我就能给出更贴近你学习状态的回答。 有什么直接问就行。"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.question) + " / " + (c.persona ? c.persona : "none"));
        // The session id is a plain value handed through to the result; 42 has no other role.
        const AssistantChatResult result = AssistantLocalResponder::chat(
            context(c.persona, c.book, c.notes, c.memory), 42, QString::fromUtf8(c.question));
        EXPECT_EQ(result.sessionId, 42);
        EXPECT_EQ(result.reply.messageType, QString::fromUtf8(c.type));
        // A row without content checks just the message type.
        if (c.content) {
            EXPECT_EQ(result.reply.content, QString::fromUtf8(c.content));
        }
    }
}

TEST(AssistantLocalResponderTest, HomeContentFollowsTheContextAndThePersona) {
    // Memory, book and notes each add one prompt, and the persona decides which prompt leads; a
    // leading prompt is not repeated further down. The list ends at six: in the first row, where
    // everything is present, 教我怎么做摘录 no longer fits.
    const struct {
        const char *persona;
        bool book, notes, memory;
        const char *opening;
        const char *prompts;
    } cases[] = {
        {"warm_companion", true, true, true,
         "你最近在读《三体》，读到 13% 了。也看到了你最近的几条笔记。我记住了：物理。要不要帮你回顾重点，还是直接问问题？",
         "回顾一下你记住的我的学习重点|这本《三体》主要讲了什么？|结合我最近的笔记给我一个复习建议|介绍一下这个 App 能做什么|总结我最近的阅读重点|我现在适合继续读什么"},
        {"study_coach", true, false, false, "你最近在读《三体》，读到 13% 了。先定一个方向——帮你回顾重点，还是直接问问题？",
         "我现在适合继续读什么|这本《三体》主要讲了什么？|介绍一下这个 App 能做什么|总结我最近的阅读重点|教我怎么做摘录"},
        {"study_coach", false, true, false, "我看到了你最近的笔记。先定一个方向——先整理成复习提要？",
         "我现在适合继续读什么|介绍一下这个 App 能做什么|结合我最近的笔记给我一个复习建议|总结我最近的阅读重点|教我怎么做摘录"},
        {"study_coach", false, false, true, "嗯，我在这。可以介绍 App 怎么用，或者导本书进来，我就能陪你读。我记住了：物理。 定一个最近想攻克的目标，从那里开始。",
         "我现在适合继续读什么|介绍一下这个 App 能做什么|回顾一下你记住的我的学习重点|总结我最近的阅读重点|教我怎么做摘录"},
        {"calm_reliable", false, false, false, "嗯，我在这。可以介绍 App 怎么用，或者导本书进来，我就能陪你读。",
         "总结我最近的阅读重点|介绍一下这个 App 能做什么|我现在适合继续读什么|教我怎么做摘录"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.opening);
        const AssistantClientContext ctx = context(c.persona, c.book, c.notes, c.memory);
        const AssistantHomePayload payload = AssistantLocalResponder::buildHomePayload(ctx);
        EXPECT_EQ(payload.openingMessage.content, QString::fromUtf8(c.opening));
        EXPECT_EQ(payload.openingMessage.messageType, QStringLiteral("reading_summary"));
        // The opening line is a greeting and must not propose anything to carry out.
        EXPECT_TRUE(payload.openingMessage.proposedOperations.empty());
        EXPECT_EQ(payload.quickPrompts.join(u'|'), QString::fromUtf8(c.prompts));
        EXPECT_EQ(payload.currentBook, ctx.currentBook);
    }
}

TEST(AssistantLocalResponderTest, ASummaryThatIsAWholeSentenceGetsNoSecondFullStop) {
    // The sentence adds its own full stop only if the summary lacks an ending mark. The last pair
    // shows that an ASCII exclamation mark counts as one.
    for (const auto &[summary, line] : {std::pair{"物理", "我记住了：物理。"}, std::pair{"最近在读物理。", "我记住了：最近在读物理。"},
                                        std::pair{"Physics!", "我记住了：Physics!"}}) {
        AssistantClientContext ctx = context("warm_companion", false, false, true);
        ctx.userMemory.learningFocusSummary = QString::fromUtf8(summary);
        const QString opening = AssistantLocalResponder::buildHomePayload(ctx).openingMessage.content;
        EXPECT_TRUE(opening.contains(QString::fromUtf8(line))) << opening.toStdString();
        // Looks at the whole opening, so a doubled stop is found wherever it arises.
        EXPECT_FALSE(opening.contains(QStringLiteral("。。"))) << opening.toStdString();
    }
}

TEST(AssistantLocalResponderTest, SourcesAndActionsOfTheReply) {
    AssistantClientContext ctx = context(nullptr);
    ctx.recentNotes[0].comment = QString(); // an empty comment is kept, not replaced by the content
    ctx.currentBook->bookId.reset();        // no id: no "继续阅读", but the title still counts
    // A greeting that asks for no operation, so sources and actions follow from the context alone.
    const AssistantMessage reply = AssistantLocalResponder::replyFor(ctx, QStringLiteral("嗨"));
    QStringList sources;
    for (const auto &s : reply.sources) {
        sources << s.type + u':' + s.title + u':' + s.snippet;
    }
    // Four notes are in the context but two become sources. An untitled note is called 最近笔记 here,
    // while the review text calls it 未命名.
    EXPECT_EQ(sources.join(u'|'), QStringLiteral("book:三体:当前进度 13%|note:三体:|note:最近笔记:图片笔记|memory:小渡记忆摘要:物理"));
    QStringList actions;
    for (const auto &a : reply.suggestedActions) {
        actions << a.type + u':' + json::dumpString(a.payload);
    }
    EXPECT_EQ(actions.join(u'|'), QStringLiteral(R"(review_notes:{}|prefill_prompt:{"prompt":"介绍一下这个 App 能做什么"})"));

    ctx.recentNotes.front().comment = QStringLiteral("ab\n") + QString(60, u'x'); // cut at 48 characters
    // Index 1 is the first note, as the book comes before it. The line break turns into a space,
    // so "ab " takes 3 of the 48 characters, 45 of the 60 x remain, and three dots follow.
    EXPECT_EQ(AssistantLocalResponder::replyFor(ctx, QStringLiteral("嗨")).sources[1].snippet,
              QStringLiteral("ab ") + QString(45, u'x') + QStringLiteral("..."));
}

TEST(AssistantLocalResponderTest, QuestionsProposeUpToThreeOperations) {
    // Operations come in a fixed order and stop at three: the first row also asks to open the
    // settings, which is dropped. A tag name is taken from the quotes, or runs up to the comma. In
    // 查找书 三体 the phrase 找书 is removed and 查 stays in the query. A search without words keeps an
    // empty query. The note excerpt for a deletion is cut at 18 characters.
    const struct {
        const char *question;
        bool bookId;
        const char *operations; // type=payload, "|" between
    } cases[] = {
        {"有个建议，加个标签“科幻”，再帮我记下来，然后打开设置", true,
         R"(draft_feedback={"category":"suggestion","description":"有个建议，加个标签“科幻”，再帮我记下来，然后打开设置","book_id":7,"book_title":"三体","book_format":"epub"}|create_tag={"name":"科幻"}|draft_note={"comment":"有个建议，加个标签“科幻”，再帮我记下来，然后打开设置","book_id":7,"book_title":"三体"})"},
        {"发现一个BUG", true, ""},
        {"新建标签叫 读书会，谢谢", true, R"(create_tag={"name":"读书会"})"},
        {"把主题换成暗夜", true, ""},
        {"切换主题为暗夜", true, R"(switch_app_theme={"theme":"dark"})"},
        {"跟随系统", true, R"(switch_app_theme={"theme":"system"})"},
        {"查找书 三体", true, R"(search_books={"query":"查 三体"})"},
        {"搜笔记 '黑暗森林'", true, R"(search_notes={"query":"黑暗森林"})"},
        {"搜书", true, R"(search_books={"query":""})"},
        {"继续阅读", true, R"(open_book={"book_id":7})"},
        {"继续阅读，删除这本书", false, ""},
        {"删除这本书", true, R"(delete_book={"book_id":7,"book_title":"三体"})"},
        {"删除最近笔记", true,
         R"(delete_note={"note_id":1,"note_excerpt":"黑暗森林 法则很有意思，值得反复琢磨...","book_id":7,"book_title":"三体"})"},
        {"自动扫描", true, R"(open_auto_scan_settings={})"},
        {"分页模式，还是上下滚动，去笔记", true,
         R"(switch_reader_mode={"mode":"paginated"}|switch_reader_mode={"mode":"scrolled"}|open_tab={"destination":"notes"})"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.question);
        AssistantClientContext ctx = context(nullptr);
        // Without an id there is nothing to open or delete, so both requests in that row must
        // yield no operation even though the title is known.
        if (!c.bookId) {
            ctx.currentBook->bookId.reset();
        }
        QStringList operations;
        for (const auto &op : AssistantLocalResponder::replyFor(ctx, QString::fromUtf8(c.question)).proposedOperations) {
            // Type and payload are written as one text, so a row also fixes the key order and the
            // number of operations.
            operations << op.type + u'=' + json::dumpString(op.payload);
        }
        EXPECT_EQ(operations.join(u'|'), QString::fromUtf8(c.operations));
    }
    // A name set off by a space instead of quotes. The label and the preview both have to carry
    // it, since the table above compares only type and payload.
    const auto tag = AssistantLocalResponder::replyFor(context(nullptr), QStringLiteral("创建标签 科幻")).proposedOperations;
    // Stops the test if the list is empty, because the checks below index its first element.
    ASSERT_EQ(tag.size(), 1u);
    EXPECT_EQ(tag[0].label, QStringLiteral("创建标签「科幻」"));
    EXPECT_EQ(tag[0].previewText, QStringLiteral("将创建一个新标签：科幻"));
}

} // namespace
} // namespace pagora
