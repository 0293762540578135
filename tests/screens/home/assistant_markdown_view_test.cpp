/*
 * Checks the chat's Markdown view against real Qt documents, and the sentence the confirm sheet
 * gives for a tool call. Tables drive much of it: a loop passes each row through the same view or
 * function and compares opened links, geometry, clipboard text or the description. The opener is
 * built before the view that uses it, so it also outlives the view. Checks on geometry first set
 * the text, then resize to the height that text needs, and process events before reading any
 * rectangle. The tool call cases need no widget, as they compare only a returned string.
 */
#include "screens/home/assistant_markdown_view.h"
#include "screens/home/tool_action_confirm_sheet.h"
#include "services/url_opener.h"
#include "support/review_shot.h"
#include <QClipboard>
#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextList>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pagora {
namespace {

struct RecordingUrlOpener : UrlOpener {
    bool openUrl(const QUrl &url) override {
        opened << url.toString();
        return true;
    }
    QStringList opened;
};

TEST(AssistantMarkdownViewTest, OnlyWebAndMailLinksOpen) {
    RecordingUrlOpener opener;
    AssistantMarkdownView view(opener);
    const struct {
        const char *target;
        const char *opened; // nullptr: nothing opens
    } cases[] = {
        {" https://a.org ", "https://a.org"},
        {"HTTP://A.ORG", "http://a.org"},
        {"mailto:x@y.z", "mailto:x@y.z"},
        {"file:///etc/passwd", nullptr},
        {"javascript:x", nullptr},
        {"pagora://x", nullptr},
        {"/a", nullptr},
        {"http://", nullptr},
        {"   ", nullptr},
        {"", nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.target);
        opener.opened.clear();
        view.handleLinkTap(QString::fromUtf8(c.target));
        // The whole list is compared, so a target opened twice fails just like one that should
        // have been refused.
        EXPECT_EQ(opener.opened, c.opened ? QStringList{QString::fromUtf8(c.opened)} : QStringList{});
    }
}

TEST(AssistantMarkdownViewTest, MarkdownIsRenderedAndHtmlStaysText) {
    RecordingUrlOpener opener;
    AssistantMarkdownView view(opener);
    view.resize(400, 10);
    view.setMarkdown(QStringLiteral("# 标题\n\n<b>x</b> and **bold** [a](https://a.org)\n\n> quoted\n\n```\ncode\n```"));
    const QString text = view.document()->toPlainText();
    // Finding the tags in the plain text shows that they were kept as characters. Parsed as HTML,
    // they would have become formatting and left only the x.
    EXPECT_TRUE(text.contains(QStringLiteral("<b>x</b>"))) << text.toStdString();
    EXPECT_FALSE(text.contains(QStringLiteral("**")));
    EXPECT_EQ(view.document()->begin().blockFormat().headingLevel(), 1);
    EXPECT_GT(view.heightForWidth(400), 0);
    // Text that is blank after trimming takes no space.
    view.setMarkdown(QStringLiteral(" \n\t "));
    EXPECT_TRUE(view.isHidden());
}

// Code inside a list item or a quote keeps its place: its view sits between the text before and
// after it, indented as the item or the quote, and the list goes on after it. A copy of the whole
// reply holds the code as text.
TEST(AssistantMarkdownViewTest, CodeKeepsItsPlaceInListsAndQuotesAndIsCopiedWithTheText) {
    RecordingUrlOpener opener;
    AssistantMarkdownView view(opener);
    view.resize(360, 10);
    view.show();
    view.setMarkdown(QStringLiteral("1. 安装：\n\n   ```\n   pip install x\n   ```\n2. 运行\n\n> 引用\n>\n> ```\n> q()\n> ```\n\n最后"));
    // The height depends on both the text and the width, so this comes after setMarkdown. At its
    // full height the view has no need to scroll, and the rectangles below are those of the whole
    // reply.
    view.resize(360, view.heightForWidth(360));
    QCoreApplication::processEvents();
    // An assertion, because the code below indexes both views and must not run with fewer.
    ASSERT_EQ(view.codeViews().size(), 2);
    EXPECT_EQ(view.codeViews()[0]->document()->toPlainText(), QStringLiteral("pip install x"));
    EXPECT_EQ(view.codeViews()[1]->document()->toPlainText(), QStringLiteral("q()"));
    // Gives the rectangle at the first character of a text, in viewport coordinates. The cursor
    // that find returns has the match selected and stands at its end, so it is moved back to the
    // start first.
    const auto rectOf = [&](const QString &text) {
        QTextCursor cursor = view.document()->find(text);
        cursor.setPosition(cursor.selectionStart());
        return view.cursorRect(cursor);
    };
    // For the list, the text after the code is the next item. For the quote, it is the paragraph
    // that follows the quote.
    const struct {
        BubbleTextView *code;
        QString before, after;
    } places[] = {{view.codeViews()[0], QStringLiteral("安装"), QStringLiteral("运行")},
                  {view.codeViews()[1], QStringLiteral("引用"), QStringLiteral("最后")}};
    for (const auto &place : places) {
        SCOPED_TRACE(place.code->document()->toPlainText().toStdString());
        const QRect box = place.code->geometry();
        EXPECT_TRUE(place.code->isVisible());
        // QRect's bottom is the last row inside the rectangle, so code that directly touches its
        // neighbours still passes.
        EXPECT_GE(box.top(), rectOf(place.before).bottom());
        EXPECT_LE(box.bottom(), rectOf(place.after).top());
        // One pixel of slack on the left. Code that lost its indent and began at the margin would
        // still fall outside it.
        EXPECT_GE(box.left(), rectOf(place.before).left() - 1);
        EXPECT_LE(box.right(), view.viewport()->width());
        // The height must be exactly what the code needs at the width it really got: less would
        // cut off lines, more would leave a gap before the next text.
        EXPECT_EQ(box.height(), place.code->heightForWidth(box.width()));
        EXPECT_FALSE(place.code->horizontalScrollBar()->isVisible());
    }
    const QTextBlock install = view.document()->find(QStringLiteral("安装")).block();
    const QTextBlock run = view.document()->find(QStringLiteral("运行")).block();
    // textList is null for a block outside any list, and the checks below dereference it.
    ASSERT_NE(run.textList(), nullptr);
    // Both items must belong to one QTextList. If the code between them had split the list, the
    // second item would start a new one and be numbered 1 again.
    EXPECT_EQ(run.textList(), install.textList());
    // itemNumber counts from 0, so 1 is the second item, drawn as "2.".
    EXPECT_EQ(run.textList()->itemNumber(run), 1);
    test::reviewShot(&view, QStringLiteral("markdown_code_in_a_list_and_a_quote"));

    view.selectAll();
    view.copy();
    const QString copied = QGuiApplication::clipboard()->text();
    for (const QString &part : {QStringLiteral("1. 安装："), QStringLiteral("pip install x"), QStringLiteral("2. 运行"),
                                QStringLiteral("q()"), QStringLiteral("最后")}) {
        EXPECT_TRUE(copied.contains(part)) << copied.toStdString();
    }
    // Qt marks the place of an embedded object in a document's text with this character. Finding
    // it in the copy would mean that a placeholder was copied along with the code or instead of
    // it.
    EXPECT_FALSE(copied.contains(QChar::ObjectReplacementCharacter));
}

// A copied numbered list keeps its numbers, with code in it or without.
TEST(AssistantMarkdownViewTest, ACopiedNumberedListKeepsItsNumbers) {
    RecordingUrlOpener opener;
    AssistantMarkdownView view(opener);
    view.resize(360, 10);
    view.show();
    const struct {
        const char *markdown;
        const char *copied;
    } cases[] = {
        {"步骤：\n\n1. 打开书架\n2. 选一本书\n3. 开始阅读", "步骤：\n1. 打开书架\n2. 选一本书\n3. 开始阅读"},
        {"1. 安装\n\n   ```\n   pip install x\n   ```\n2. 运行", "1. 安装\npip install x\n2. 运行"},
    };
    // The comparison is exact: paragraphs are parted by a single newline, and code loses the
    // indent of its item. The text is selected anew for each row because setMarkdown has just
    // replaced it.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.markdown);
        view.setMarkdown(QString::fromUtf8(c.markdown));
        view.selectAll();
        view.copy();
        EXPECT_EQ(QGuiApplication::clipboard()->text(), QString::fromUtf8(c.copied));
    }
}

// Qt's own image handler reads an image's path even when the document's resource loader answers
// nothing: a device that never ends or a pipe nobody writes would block the window. Here both render
// at once, as their alternative text.
TEST(AssistantMarkdownViewTest, ImagesAreNeverReadFromTheDisk) {
    // The process id keeps test processes running side by side from sharing a pipe. One left
    // behind by an earlier run is removed first, since mkfifo fails on an existing path.
    const QByteArray fifo = QDir::tempPath().toUtf8() + "/chat-image-fifo-" + QByteArray::number(getpid());
    ::unlink(fifo.constData());
    ASSERT_EQ(::mkfifo(fifo.constData(), 0600), 0);
    RecordingUrlOpener opener;
    // Reading either path would never finish, so a regression here shows up as a hanging test and
    // not as a failed expectation.
    for (const QString &markdown : {QStringLiteral("![x](/dev/zero)"), QStringLiteral("![pipe](") + QString::fromUtf8(fifo) + u')'}) {
        SCOPED_TRACE(markdown.toStdString());
        AssistantMarkdownView view(opener);
        view.resize(300, 100);
        view.setMarkdown(markdown);
        EXPECT_GT(view.heightForWidth(300), 0);
        // grab paints the view without showing it. Together with the height asked for above, this
        // covers both layout and painting, the two moments when Qt may want the image.
        const QImage image = view.grab().toImage();
        EXPECT_FALSE(image.isNull());
    }
    ::unlink(fifo.constData());
}

// The id is the same in every row. Leaving out the arguments gives an empty object, which is how
// the rows with missing keys are made.
LlmToolCall call(const char *name, Json arguments = Json::object()) {
    return LlmToolCall{QStringLiteral("c1"), QString::fromUtf8(name), std::move(arguments)};
}

TEST(ToolActionConfirmSheetTest, DescriptionsOfEveryCall) {
    // Exactly 30 characters, the longest note shown whole. One more is cut back to these 30 with
    // an ellipsis after them.
    const QString thirty(30, u'字');
    // 29 + 2 + 1 = 32 UTF-16 units. A cut after unit 30 would split the emoji's surrogate pair, so
    // the expected text stops at 29.
    const QString emojiAt30 = QString(29, u'字') + QStringLiteral("😀") + QStringLiteral("尾"); // 😀 spans units 30 and 31
    // Besides the ordinary calls, the rows fix what happens to odd arguments: a missing one
    // becomes empty text, a number is written as in JSON (7.0 keeps its fraction), and a single
    // string passes for a list of tags. An unknown tab or tool is shown by its raw name.
    const struct {
        LlmToolCall call;
        QString expected;
    } cases[] = {
        {call("open_book", {{"book_id", 7}}), "打开书籍（ID: 7）"},
        {call("open_book", {{"book_id", 7.0}}), "打开书籍（ID: 7.0）"},
        {call("open_book"), "打开书籍（ID: ）"},
        {call("search_books", {{"query", "沙丘"}}), "在书架搜索：沙丘"},
        {call("search_notes", {{"query", "海"}}), "在笔记搜索：海"},
        {call("switch_reader_mode", {{"mode", "paginated"}}), "切换阅读模式为翻页模式"},
        {call("switch_reader_mode", {{"mode", "scrolled"}}), "切换阅读模式为滚动模式"},
        {call("switch_reader_mode"), "切换阅读模式为滚动模式"},
        {call("switch_app_theme", {{"theme", "dark"}}), "切换应用主题为：dark"},
        {call("draft_note", {{"content", thirty.toStdString()}}), "创建笔记草稿：" + thirty},
        {call("draft_note", {{"content", (thirty + "多").toStdString()}}), "创建笔记草稿：" + thirty + "…"},
        {call("draft_note", {{"content", emojiAt30.toStdString()}}), "创建笔记草稿：" + QString(29, u'字') + "…"},
        {call("open_tab", {{"tab", "notes"}}), "跳转到笔记"},
        {call("open_tab", {{"tab", "profile"}}), "跳转到profile"},
        {call("create_tag", {{"name", "科幻"}, {"category", "类型"}}), "创建标签「科幻」（分组：类型）"},
        {call("create_tag", {{"name", "科幻"}, {"category", ""}}), "创建标签「科幻」"},
        {call("create_tag", {{"name", "科幻"}, {"category", 5}}), "创建标签「科幻」（分组：5）"},
        {call("create_tag"), "创建标签「」"},
        {call("set_book_tags", {{"book_id", 3}, {"tag_names", {"a", "b"}}}), "为书籍（ID: 3）设置标签：a、b"},
        {call("set_book_tags", {{"book_id", 3}, {"tag_names", "x"}}), "为书籍（ID: 3）设置标签：x"},
        {call("set_note_tags", {{"note_id", 4}}), "为笔记（ID: 4）设置标签："},
        {call("set_note_tags", {{"note_id", 4}, {"tag_names", {1, "b"}}}), "为笔记（ID: 4）设置标签：1、b"},
        {call("delete_everything"), "delete_everything"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.call.name.toStdString() + " " + c.call.arguments.dump());
        EXPECT_EQ(ToolActionConfirmSheet::humanReadableDescription(c.call), c.expected);
    }
}

} // namespace
} // namespace pagora
