#include "assistant/assistant_test_support.h"
#include "assistant/sources/assistant_local_responder.h"
#include "assistant/sources/mippo_model_store.h"
#include "assistant/sources/native_llm_repository.h"
#include "core/platform_providers.h"
#include "core/provider.h"
#include "core/secure_store.h"
#include "l10n/app_localizations.h"
#include "listen/listen_fakes.h"
#include "providers/app_tab_index_provider.h"
#include "providers/app_theme_provider.h"
#include "providers/tts_service_provider.h"
#include "repositories/data_repository_provider.h"
#include "repositories/model_secret_store.h"
#include "screens/home/assistant_markdown_view.h"
#include "screens/home/chat_test_support.h"
#include "screens/home/mippo_chat_screen.h"
#include "screens/home/mippo_info_sheets.h"
#include "screens/home/mippo_message_bubble.h"
#include "screens/home/mippo_reader_assistant.h"
#include "screens/home/tool_action_confirm_sheet.h"
#include "screens/home/tool_confirmation_presenter.h"
#include "services/auth_notifier.h"
#include "services/url_opener.h"
#include "support/await.h"
#include "support/fixed_access_token.h"
#include "support/loopback_server.h"
#include "support/review_shot.h"
#include "support/temp_dir.h"
#include "theme/app_scope.h"
#include "theme/system_appearance.h"
#include "widgets/chip.h"
#include "widgets/chip_row.h"
#include "widgets/icon_button.h"
#include "widgets/kit_abstract_button.h"
#include "widgets/kit_button.h"
#include "widgets/list_entry.h"
#include "widgets/navigator.h"
#include "widgets/overlay.h"
#include "widgets/text_area.h"
#include "widgets/text_label.h"
#include "providers/assistant_providers.h"

#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTest>
#include <QAbstractTextDocumentLayout>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextEdit>
#include <QTextLayout>
#include <QVariantAnimation>
#include <QWheelEvent>
#include <gtest/gtest.h>

namespace pagora {
namespace {

using test::await;
using test::waitUntil;

struct NullUrlOpener : UrlOpener {
    bool openUrl(const QUrl &) override { return true; }
};

class MippoChatScreenTest : public test::TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        SystemAppearance::setOverrides(false, false);
        chat = std::make_unique<test::ScriptedConversation>();
        await(chat->notifier->build());
        container.override(assistantControllerProvider, chat->notifier);
        container.override(preferencesProvider, std::shared_ptr<Preferences>(&chat->preferences, [](Preferences *) {}));
        container.override(dataRepositoryProvider, std::shared_ptr<DataRepository>(&chat->store, [](DataRepository *) {}));
        container.override(urlOpenerProvider, std::shared_ptr<UrlOpener>(std::make_shared<NullUrlOpener>()));
    }
    void TearDown() override {
        screen.reset();
        SystemAppearance::setOverrides(std::nullopt, std::nullopt);
        TempDirTest::TearDown();
    }

    MippoChatScreen &show(QSize size = QSize(600, 900)) {
        screen = std::make_unique<MippoChatScreen>(container);
        screen->resize(size);
        screen->show();
        QCoreApplication::processEvents();
        // The session is read from the keyring in the background; the fixture waits for it to go.
        EXPECT_TRUE(waitUntil([&] { return !container.read(authControllerProvider).state().isLoading; }));
        return *screen;
    }
    // Sends n questions answered at once.
    void converse(int n) {
        for (int i = 0; i < n; ++i) {
            await(chat->notifier->sendMessage(QStringLiteral("问题 %1").arg(i)));
        }
    }
    QScrollBar *bar() const { return screen->list()->verticalScrollBar(); }
    void finishScrolling() {
        if (QVariantAnimation *animation = screen->scrollAnimation()) {
            animation->setCurrentTime(animation->duration());
        }
    }

    ProviderContainer container;
    std::unique_ptr<test::ScriptedConversation> chat;
    std::unique_ptr<MippoChatScreen> screen;
};

TEST_F(MippoChatScreenTest, ConversationFromOpeningToRepliesAndPaging) {
    MippoChatScreen &s = show();
    // Only the opening message: starter chips of the default persona, no earlier messages.
    ASSERT_EQ(s.bubbles().size(), 1);
    EXPECT_FALSE(s.starterChips()->isHidden());
    ASSERT_EQ(s.starterChips()->chips().size(), 4);
    EXPECT_EQ(s.starterChips()->chips().front()->text(), QStringLiteral("今天怎么样？"));
    EXPECT_TRUE(s.loadEarlierButton()->isHidden());

    // Spaces send nothing.
    s.input()->setText(QStringLiteral("  \t "));
    await(s.submitInput());
    EXPECT_TRUE(chat->repository.questions.isEmpty());

    // While the reply is produced: the user's bubble and the reply's bubble showing that it is
    // awaited (no read-aloud button yet), the input disabled and still holding the question; the
    // starters are gone.
    auto gate = std::make_shared<test::ReplyGate>();
    chat->repository.scripts.push_back({{test::streamEvent("delta", QStringLiteral("第一段"))}, gate,
                                        {test::streamEvent("final", QStringLiteral("**完整**回答"))}});
    s.input()->setText(QStringLiteral(" 你好 "));
    bool done = false;
    auto submit = [&]() -> QCoro::Task<> {
        co_await s.submitInput();
        done = true;
    };
    auto running = submit();
    ASSERT_TRUE(waitUntil([&] { return s.bubbles().size() == 3; }));
    EXPECT_EQ(chat->repository.questions, QStringList{QStringLiteral("你好")});
    EXPECT_TRUE(s.bubbles()[2]->isWaiting());
    EXPECT_TRUE(s.bubbles()[2]->waitingRow()->isVisibleTo(s.bubbles()[2]));
    EXPECT_EQ(s.bubbles()[2]->speakButton(), nullptr);
    EXPECT_FALSE(s.input()->isEnabled());
    EXPECT_FALSE(s.sendButton()->isEnabled());
    EXPECT_EQ(s.input()->text(), QStringLiteral(" 你好 "));
    EXPECT_TRUE(s.starterChips()->isHidden());
    EXPECT_TRUE(s.bubbles()[1]->isUser());
    gate->open();
    ASSERT_TRUE(waitUntil([&] { return done; }));
    EXPECT_FALSE(s.bubbles()[2]->isWaiting());
    EXPECT_NE(s.bubbles()[2]->speakButton(), nullptr);
    EXPECT_TRUE(s.input()->isEnabled());
    EXPECT_EQ(s.input()->text(), QString());
    // The reply rendered as Markdown.
    ASSERT_EQ(s.bubbles().size(), 3);
    EXPECT_EQ(s.bubbles()[2]->markdownView()->document()->toPlainText(), QStringLiteral("完整回答"));

}

// Where a text of a bubble is shown: the text view holding it and the text's first character in the
// bubble's coordinates.
struct Shown {
    QTextEdit *view = nullptr;
    QPoint at;
};
Shown shownText(MippoMessageBubble *bubble, const QString &text) {
    for (QTextEdit *view : bubble->findChildren<QTextEdit *>()) {
        const QTextCursor found = view->document()->find(text);
        if (!found.isNull()) {
            QTextCursor start(view->document());
            start.setPosition(found.selectionStart());
            return {view, view->viewport()->mapTo(bubble, view->cursorRect(start).topLeft())};
        }
    }
    return {};
}

// A reply with a code line far wider than the bubble: the code sits in its own box and scrolls
// sideways by itself, just to its last column; the text around it stays wrapped in the bubble.
TEST_F(MippoChatScreenTest, OnlyTheCodeOfAReplyScrollsSidewaysAndOnlyToItsEnd) {
    MippoChatScreen &s = show(QSize(420, 900));
    const QString code = QStringLiteral("let total = ") + QString(300, u'x') + QStringLiteral(" + END");
    const QString before = QStringLiteral("第一行说明，这段说明比较长，在窄的气泡里要折成好几行才能放下。");
    const QString after = QStringLiteral("最后一行");
    chat->repository.scripts.push_back(
        {{test::streamEvent("final", before + QStringLiteral("\n\n```js\n") + code + QStringLiteral("\nshort()\n```\n\n") + after)},
         nullptr,
         {}});
    await(s.sendPrompt(QStringLiteral("给我一段代码")));
    QCoreApplication::processEvents();
    MippoMessageBubble *bubble = s.bubbles().back();
    // The bubble keeps to the list's width, and every text view is as tall as its text.
    EXPECT_LE(bubble->mapTo(s.list()->widget(), QPoint(bubble->width(), 0)).x(), s.list()->viewport()->width());
    for (QTextEdit *view : bubble->findChildren<QTextEdit *>()) {
        EXPECT_EQ(view->verticalScrollBar()->value(), 0);
        EXPECT_GE(view->viewport()->height(), int(view->document()->size().height()));
    }
    const Shown first = shownText(bubble, before.left(5));
    const Shown last = shownText(bubble, after);
    const Shown start = shownText(bubble, QStringLiteral("let total"));
    ASSERT_TRUE(first.view && last.view && start.view);
    // The prose wraps in the bubble: it has no sideways scroll bar, and the code's view is not its view.
    EXPECT_NE(start.view, first.view);
    EXPECT_NE(start.view, last.view);
    EXPECT_FALSE(first.view->horizontalScrollBar()->isVisible());
    EXPECT_FALSE(last.view->horizontalScrollBar()->isVisible());
    EXPECT_GT(first.view->document()->size().height(), first.view->fontMetrics().height() * 2);
    test::reviewShot(s.window(), QStringLiteral("chat_code_start"));

    // A Shift turn of the wheel over the code scrolls the code, and nothing else; an upright turn
    // leaves it where it is.
    QTextEdit *codeView = start.view;
    QScrollBar *sideways = codeView->horizontalScrollBar();
    ASSERT_TRUE(sideways->isVisible());
    ASSERT_GT(sideways->maximum(), 0);
    const QPointF on = codeView->viewport()->mapFrom(bubble, start.at) + QPointF(20, 5);
    const auto wheel = [&](Qt::KeyboardModifiers modifiers) {
        QWheelEvent event(on, codeView->viewport()->mapToGlobal(on), QPoint(), QPoint(0, -120), Qt::NoButton,
                          modifiers, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(codeView->viewport(), &event);
    };
    wheel(Qt::ShiftModifier);
    EXPECT_GT(sideways->value(), 0);
    EXPECT_EQ(codeView->verticalScrollBar()->value(), 0);
    EXPECT_LT(shownText(bubble, QStringLiteral("let total")).at.x(), start.at.x());
    EXPECT_EQ(shownText(bubble, before.left(5)).at, first.at);
    EXPECT_EQ(shownText(bubble, after).at, last.at);
    const int shiftedTo = sideways->value();
    wheel(Qt::NoModifier);
    EXPECT_EQ(sideways->value(), shiftedTo);

    // Its bar's handle dragged to the end shows the code's last column inside the box, and no blank
    // beyond it.
    QStyleOptionSlider option;
    option.initFrom(sideways);
    option.orientation = Qt::Horizontal;
    option.minimum = sideways->minimum();
    option.maximum = sideways->maximum();
    option.sliderPosition = sideways->value();
    option.sliderValue = sideways->value();
    option.pageStep = sideways->pageStep();
    option.singleStep = sideways->singleStep();
    const QRect handle = sideways->style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, sideways);
    const QPoint beyond(sideways->width() + 50, handle.center().y());
    QTest::mousePress(sideways, Qt::LeftButton, {}, handle.center());
    QTest::mouseMove(sideways, beyond);
    QTest::mouseRelease(sideways, Qt::LeftButton, {}, beyond);
    EXPECT_EQ(sideways->value(), sideways->maximum());
    QTextCursor end = codeView->document()->find(QStringLiteral(" + END"));
    ASSERT_FALSE(end.isNull());
    end.setPosition(end.selectionEnd());
    const int lastColumn = codeView->cursorRect(end).right();
    EXPECT_LE(lastColumn, codeView->viewport()->width());
    EXPECT_GE(lastColumn, codeView->viewport()->width() - 24);
    EXPECT_EQ(shownText(bubble, before.left(5)).at, first.at);
    EXPECT_EQ(shownText(bubble, after).at, last.at);
    test::reviewShot(s.window(), QStringLiteral("chat_code_end"));

    // The next question and its answer leave the code where it was scrolled to.
    const int scrolledTo = sideways->value();
    chat->repository.scripts.push_back({{test::streamEvent("final", QStringLiteral("好的"))}, nullptr, {}});
    await(s.sendPrompt(QStringLiteral("谢谢")));
    QCoreApplication::processEvents();
    const Shown kept = shownText(s.bubbles()[s.bubbles().size() - 3], QStringLiteral("let total"));
    ASSERT_TRUE(kept.view);
    EXPECT_EQ(kept.view->horizontalScrollBar()->value(), scrolledTo);
}

// Every line a text view shows at its width, counted on a copy of its document.
int linesAt(const BubbleTextView *view, qreal width) {
    std::unique_ptr<QTextDocument> copy(view->document()->clone());
    copy->setTextWidth(width);
    int lines = 0;
    for (QTextBlock block = copy->begin(); block.isValid(); block = block.next()) {
        copy->documentLayout()->blockBoundingRect(block);
        lines += block.layout()->lineCount();
    }
    return lines;
}

// A bubble made while its chat was hidden and not yet laid out (the reader asks before it pushes the
// chat; the Home tab gets a reply while another page covers it) takes the width its text needs once
// shown, and again after every resize: its text has as many lines as it has at the widest the row
// allows it.
TEST_F(MippoChatScreenTest, BubblesMadeWhileTheChatWasHiddenFitTheirTextOnceShown) {
    const QString question = QStringLiteral("“他站在船头，望着远方的海面。”这句话是什么意思？");
    const auto check = [&](MippoChatScreen &s, const char *when) {
        SCOPED_TRACE(when);
        ASSERT_GE(s.bubbles().size(), 3);
        for (MippoMessageBubble *bubble : s.bubbles()) {
            const BubbleTextView *view = bubble->textView();
            // The widest the row leaves the text: the row less the avatar's column and the padding.
            const int widest = bubble->width() - MippoMessageBubble::kAvatarSize - 8 - 2 * 14;
            SCOPED_TRACE(view->document()->toPlainText().toStdString());
            EXPECT_EQ(linesAt(view, view->viewport()->width()), linesAt(view, widest));
            EXPECT_GE(view->height(), int(view->document()->size().height()));
        }
    };
    // Asked before the chat exists, as the reader does; the chat is made and shown afterwards.
    await(chat->notifier->sendMessage(question));
    screen = std::make_unique<MippoChatScreen>(container);
    screen->resize(600, 900);
    screen->show();
    QCoreApplication::processEvents();
    check(*screen, "shown after the question");
    screen->resize(900, 900);
    QCoreApplication::processEvents();
    check(*screen, "wider");
    screen->resize(420, 900);
    QCoreApplication::processEvents();
    check(*screen, "narrower");

    // Hidden while the next question and its reply arrive, then shown again.
    screen->hide();
    await(chat->notifier->sendMessage(QStringLiteral("再解释一下“远方”。")));
    screen->show();
    QCoreApplication::processEvents();
    check(*screen, "shown again");
    EXPECT_TRUE(waitUntil([&] { return !container.read(authControllerProvider).state().isLoading; }));
}

TEST_F(MippoChatScreenTest, ScrollingToTheTopRevealsTenMoreMessagesPerEvent) {
    converse(13); // 27 messages with the opening one
    MippoChatScreen &s = show(QSize(600, 500));
    ASSERT_EQ(s.bubbles().size(), 10);
    EXPECT_FALSE(s.loadEarlierButton()->isHidden());
    EXPECT_EQ(bar()->value(), bar()->maximum());
    bar()->setSliderPosition(40);
    EXPECT_EQ(s.bubbles().size(), 20);
    bar()->setSliderPosition(30);
    EXPECT_EQ(s.bubbles().size(), 27);
    EXPECT_TRUE(s.loadEarlierButton()->isHidden());
}

TEST_F(MippoChatScreenTest, TheListFollowsTheEndOnlyWhileTheUserIsNearIt) {
    converse(6);
    show(QSize(600, 700));
    ASSERT_GT(bar()->maximum(), 200);
    EXPECT_EQ(bar()->value(), bar()->maximum()); // the first build jumps
    // Scrolled up by more than 80 pixels: a new reply leaves the list where it is.
    bar()->setSliderPosition(bar()->maximum() - 120); // as the wheel does
    const int kept = bar()->value();
    converse(1);
    finishScrolling();
    EXPECT_EQ(bar()->value(), kept);
    // Back at the end: the next reply is followed.
    bar()->setSliderPosition(bar()->maximum());
    converse(1);
    finishScrolling();
    EXPECT_EQ(bar()->value(), bar()->maximum());
}

TEST_F(MippoChatScreenTest, EnterSendsAndShiftEnterAddsALine) {
    MippoChatScreen &s = show();
    QPlainTextEdit *editor = s.input()->editor();
    editor->setFocus();
    QTest::keyClicks(editor, QStringLiteral("a"));
    QTest::keyClick(editor, Qt::Key_Return, Qt::ShiftModifier);
    QTest::keyClicks(editor, QStringLiteral("b"));
    EXPECT_EQ(s.input()->text(), QStringLiteral("a\nb"));
    QTest::keyClick(editor, Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return chat->repository.questions.size() == 1; }));
    EXPECT_EQ(chat->repository.questions.front(), QStringLiteral("a\nb"));
}

TEST_F(MippoChatScreenTest, ReadingAloudOneMessageAtATime) {
    test::FakeTts tts;
    container.override(ttsServiceProvider, std::shared_ptr<TtsService>(tts.service.get(), [](TtsService *) {}));
    converse(1); // the opening message, a question and its reply
    MippoChatScreen &s = show();
    ASSERT_EQ(s.bubbles().size(), 3);
    EXPECT_FALSE(s.bubbles()[1]->speakButton()); // none for the user's question
    auto label = [&](int i) { return s.bubbles()[i]->speakButton()->text(); };
    auto spoken = [&](const QString &text) { return tts.speech->calls.contains(QStringLiteral("speak ") + text); };

    s.bubbles()[0]->speakButton()->click();
    ASSERT_TRUE(waitUntil([&] { return spoken(s.bubbles()[0]->message().content); }));
    tts.speech->handlers.started();
    EXPECT_EQ(label(0), QStringLiteral("停止朗读"));
    // Another message while the first is read: the first stops, the second is read.
    s.bubbles()[2]->speakButton()->click();
    ASSERT_TRUE(waitUntil([&] { return spoken(QStringLiteral("答：问题 0")); }));
    tts.speech->handlers.started();
    EXPECT_EQ(label(0), QStringLiteral("播放"));
    EXPECT_EQ(label(2), QStringLiteral("停止朗读"));
    // Tapped again: it stops.
    s.bubbles()[2]->speakButton()->click();
    ASSERT_TRUE(waitUntil([&] { return label(2) == QStringLiteral("播放"); }));
    EXPECT_FALSE(s.speakingMessageKey());
    // The stopped speak ends at its queued wake-up: before the service goes with this test, or it
    // would stay suspended for good.
    QCoreApplication::processEvents();
}

TEST_F(MippoChatScreenTest, TheInfoButtonOpensTheInfoSheetAndAChosenPersonaReachesTheTitle) {
    MippoChatScreen &s = show();
    EXPECT_EQ(s.infoButton()->toolTip(), QStringLiteral("小渡"));
    const auto openSheet = [&]<class Sheet>(Sheet *) {
        Sheet *found = nullptr;
        EXPECT_TRUE(waitUntil([&] {
            for (Sheet *candidate : s.findChildren<Sheet *>()) {
                if (!BottomSheet::of(candidate)->isFinishing()) {
                    found = candidate;
                }
            }
            return found != nullptr;
        }));
        return found;
    };
    QTest::mouseClick(s.infoButton(), Qt::LeftButton);
    MippoInfoSheet *info = openSheet(static_cast<MippoInfoSheet *>(nullptr));
    ASSERT_NE(info, nullptr);
    QTest::mouseClick(info->entries()[0], Qt::LeftButton);
    MippoPersonaSheet *chooser = openSheet(static_cast<MippoPersonaSheet *>(nullptr));
    ASSERT_NE(chooser, nullptr);
    QTest::mouseClick(chooser->entries()[1], Qt::LeftButton);
    const QString calm = MippoPersonaCatalog::resolveById(QStringLiteral("calm_reliable")).name;
    EXPECT_TRUE(waitUntil([&] { return s.personaTag()->text() == calm; })) << s.personaTag()->text().toStdString();
}

class ToolConfirmationTest : public MippoChatScreenTest {
protected:
    void SetUp() override {
        MippoChatScreenTest::SetUp();
        root = std::make_unique<QWidget>();
        root->resize(600, 900);
        root->show();
        presenter = new ToolConfirmationPresenter(root.get(), container, *chat->notifier);
    }
    void TearDown() override {
        root.reset();
        MippoChatScreenTest::TearDown();
    }
    QList<ToolActionConfirmSheet *> sheets() const {
        QList<ToolActionConfirmSheet *> open;
        for (ToolActionConfirmSheet *sheet : root->findChildren<ToolActionConfirmSheet *>()) {
            if (!BottomSheet::of(sheet)->isFinishing()) {
                open << sheet;
            }
        }
        return open;
    }

    std::unique_ptr<QWidget> root;
    ToolConfirmationPresenter *presenter = nullptr;
};

TEST_F(ToolConfirmationTest, ACallAskedTwiceOpensOneSheetAndEscapeRefuses) {
    const LlmToolCall call{QStringLiteral("c1"), QStringLiteral("open_tab"), Json{{"tab", "notes"}}};
    std::optional<bool> first, second;
    auto ask = [&](std::optional<bool> &answer) -> QCoro::Task<> { answer = co_await presenter->confirmToolCall(call); };
    auto a = ask(first);
    auto b = ask(second);
    ASSERT_EQ(sheets().size(), 1);
    QTest::keyClick(BottomSheet::of(sheets().front()), Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return first && second; }));
    EXPECT_FALSE(*first);
    EXPECT_FALSE(*second);
}

TEST_F(ToolConfirmationTest, AnApprovedCallRunsOnceWhereverItIsAskedFrom) {
    // Two chat screens open (the tab's and a pushed one): still one sheet, one decision, one run.
    MippoChatScreen &s = show();
    MippoChatScreen second(container, MippoChatScreen::Presentation::pushed);
    auto gate = std::make_shared<test::ReplyGate>();
    chat->repository.scripts.push_back(
        {{test::toolCallEvent(QStringLiteral("c7"), QStringLiteral("open_tab"), Json{{"tab", "notes"}})},
         gate,
         {test::streamEvent("final", QStringLiteral("已切换"))}});
    auto sending = s.sendPrompt(QStringLiteral("去笔记"));
    ASSERT_TRUE(waitUntil([&] { return sheets().size() == 1; }));
    sheets().front()->confirmButton()->click();
    ASSERT_TRUE(waitUntil([&] { return chat->repository.decisions.size() == 1; }));
    EXPECT_EQ(chat->repository.decisions.front(), QStringLiteral("c7 %1").arg(int(ToolDecision::Kind::approved)));
    ASSERT_TRUE(waitUntil([&] { return container.read(appTabIndexProvider).state() == 2; }));
    gate->open();
    await(std::move(sending));
    EXPECT_TRUE(sheets().isEmpty());
    EXPECT_EQ(chat->repository.decisions.size(), 1);
}

} // namespace
} // namespace pagora

namespace pagora {
namespace {

// The real repository with nothing configured (no model service, nobody signed in).
class MippoReaderAssistantTest : public test::TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        store.init();
        conversation = std::make_shared<AssistantNotifier>(repository, contexts, store, persona);
        await(conversation->build());
        container.override(assistantControllerProvider, conversation);
    }

    AssistantRepository repository;
    test::NoContext contexts;
    MemoryPreferences preferences;
    LocalDataRepository store;
    MippoPersonaNotifier persona{preferences};
    std::shared_ptr<AssistantNotifier> conversation;
    ProviderContainer container;
};

TEST_F(MippoReaderAssistantTest, NothingConfiguredGivesAnErrorReplyAndRefusesImagesWithItsOwnError) {
    MippoReaderAssistant assistant(container);
    await(assistant.sendQuestion(QStringLiteral("你好")));
    EXPECT_EQ(conversation->state().value.messages.back().messageType, QStringLiteral("assistant_error"));
    const QList<AssistantImageInput> image{{QStringLiteral("data:image/png;base64,AA=="), QStringLiteral("image/png"),
                                           QStringLiteral("a.png"), QString()}};
    EXPECT_THROW(await(assistant.sendQuestion(QStringLiteral("这是什么？"), image)), UnsupportedOperationException);
    EXPECT_FALSE(conversation->state().value.isSending);
}

TEST_F(MippoReaderAssistantTest, TheChatOverTheReaderGoesBackWithEscapeOrItsBackButton) {
    MippoReaderAssistant assistant(container);
    QWidget reader;
    reader.resize(600, 900);
    reader.show();
    for (const bool escape : {true, false}) {
        SCOPED_TRACE(escape ? "escape" : "back button");
        bool closed = false;
        auto open = [&]() -> QCoro::Task<> {
            co_await assistant.openChat(&reader);
            closed = true;
        };
        auto running = open();
        auto *chat = qobject_cast<MippoChatScreen *>(Navigator::of(&reader).top());
        ASSERT_TRUE(chat);
        ASSERT_TRUE(chat->backButton());
        EXPECT_FALSE(closed);
        if (escape) {
            QTest::keyClick(chat, Qt::Key_Escape);
        } else {
            chat->backButton()->click();
        }
        ASSERT_TRUE(waitUntil([&] { return closed; }));
        EXPECT_EQ(Navigator::of(&reader).depth(), 0);
    }
    EXPECT_TRUE(waitUntil([&] { return !container.read(authControllerProvider).state().isLoading; }));
}

} // namespace
} // namespace pagora

namespace pagora {
namespace {

using test::LoopbackServer;
using test::RecordedRequest;
using test::ScriptedReply;

// Signed in, the backend streams a reply: the reply's bubble grows in place, each text a prefix of the
// next. The deltas are 30 ms apart on the conversation's clock, which moves 30 ms at every reading, so
// which deltas are flushed together does not depend on the machine's speed.
class BackendChatTest : public test::TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        SystemAppearance::setOverrides(false, false);
        tokens->token = QStringLiteral("tok");
        server.setResponder([](const RecordedRequest &request) -> std::optional<ScriptedReply> {
            if (request.path.startsWith("/assistant/chat/stream")) {
                QList<QByteArray> lines;
                for (const char *piece : {"白鲸", "是一头", "传说", "中的", "抹香鲸，", "象征着", "无法征服的", "自然。"}) {
                    lines << QByteArray(R"(data: {"type":"delta","delta":")") + piece + R"("})" << "";
                }
                lines << QByteArray(R"(data: {"type":"final","reply":{"role":"assistant","content":")"
                                    "白鲸是一头传说中的抹香鲸，象征着无法征服的自然。\"}}") << "";
                return ScriptedReply::stream(lines, 30);
            }
            return ScriptedReply::text(500, "");
        });
        repository = std::make_unique<AssistantRepository>(tokens, server.baseUrl());
        store.init();
        conversation = std::make_shared<AssistantNotifier>(*repository, contexts, store, persona,
                                                           [this] { return clockUs += 30000; });
        await(conversation->build());
        container.override(assistantControllerProvider, conversation);
        container.override(preferencesProvider, std::shared_ptr<Preferences>(&preferences, [](Preferences *) {}));
        container.override(dataRepositoryProvider, std::shared_ptr<DataRepository>(&store, [](DataRepository *) {}));
    }
    void TearDown() override {
        SystemAppearance::setOverrides(std::nullopt, std::nullopt);
        TempDirTest::TearDown();
    }

    LoopbackServer server;
    std::shared_ptr<test::FixedAccessToken> tokens = std::make_shared<test::FixedAccessToken>();
    std::unique_ptr<AssistantRepository> repository;
    test::NoContext contexts;
    MemoryPreferences preferences;
    LocalDataRepository store;
    MippoPersonaNotifier persona{preferences};
    int64_t clockUs = 0;
    std::shared_ptr<AssistantNotifier> conversation;
    ProviderContainer container;
};

TEST_F(BackendChatTest, AStreamedReplyGrowsItsBubbleInPlace) {
    MippoChatScreen screen(container);
    screen.resize(600, 900);
    screen.show();
    QStringList shown;
    QList<MippoMessageBubble *> bubbles; // the one that showed each text
    QObject::connect(conversation.get(), &NotifierSignals::changed, &screen, [&] {
        if (conversation->state().value.messages.size() < 3 || screen.bubbles().back()->isUser()) {
            return;
        }
        MippoMessageBubble *last = screen.bubbles().back();
        const QString text = last->markdownView()->document()->toPlainText();
        if (shown.isEmpty() || shown.last() != text) {
            shown << text;
            bubbles << last;
        }
    });
    await(screen.sendPrompt(QStringLiteral("白鲸是什么？")));
    ASSERT_FALSE(shown.isEmpty());
    EXPECT_EQ(shown.last(), QStringLiteral("白鲸是一头传说中的抹香鲸，象征着无法征服的自然。"));
    EXPECT_GE(shown.size(), 3) << shown.join(u'|').toStdString();
    for (int i = 1; i < shown.size(); ++i) {
        EXPECT_TRUE(shown[i].startsWith(shown[i - 1])) << shown.join(u'|').toStdString();
    }
    // While streaming, one bubble grows; the final reply is a message of its own.
    for (int i = 1; i + 1 < bubbles.size(); ++i) {
        EXPECT_EQ(bubbles[i], bubbles[0]);
    }
    EXPECT_EQ(server.requests().constLast().header("Authorization"), QByteArray("Bearer tok"));
    EXPECT_TRUE(waitUntil([&] { return !container.read(authControllerProvider).state().isLoading; }));
}

} // namespace
} // namespace pagora

namespace pagora {
namespace {

// The user's own model service on a loopback server asks to switch the theme: the sheet describes the
// call, the approval runs it, and the model's next request carries the executed result.
// A conversation whose questions go to the user's own model service, a loopback server here, with
// the providers a chat screen reads.
class ModelServiceChatTest : public test::TempDirTest {
protected:
    void setUpChat(ModelRequestLimits limits = {}) {
        TempDirTest::SetUp();
        SystemAppearance::setOverrides(false, false);
        store.init();
        models = std::make_unique<MippoModelStore>(preferences, std::make_shared<ModelSecretStore>(secrets));
        llm = std::make_unique<NativeLlmRepository>(*models, store, noText, limits);
        await(models->upsertProfile(test::testProfile(server.baseUrl()), QStringLiteral("sk-1")));
        await(models->setCustomModelEnabled(true));
        repository = std::make_unique<AssistantRepository>(std::make_shared<NoAccessTokenSource>(), QString(),
                                                           llm.get());
        conversation = std::make_shared<AssistantNotifier>(*repository, contexts, store, persona);
        await(conversation->build());
        container.override(assistantControllerProvider, conversation);
        container.override(preferencesProvider, std::shared_ptr<Preferences>(&preferences, [](Preferences *) {}));
        container.override(dataRepositoryProvider, std::shared_ptr<DataRepository>(&store, [](DataRepository *) {}));
    }
    void TearDown() override {
        SystemAppearance::setOverrides(std::nullopt, std::nullopt);
        TempDirTest::TearDown();
    }

    test::LoopbackServer server;
    MemoryPreferences preferences;
    MemorySecureStore secrets;
    test::NoBookText noText;
    LocalDataRepository store;
    std::unique_ptr<MippoModelStore> models;
    std::unique_ptr<NativeLlmRepository> llm;
    std::unique_ptr<AssistantRepository> repository;
    test::NoContext contexts;
    MippoPersonaNotifier persona{preferences};
    std::shared_ptr<AssistantNotifier> conversation;
    ProviderContainer container;
};

class ModelChatTest : public ModelServiceChatTest {
protected:
    void SetUp() override {
        setUpChat();
        root.resize(600, 900);
        root.show();
        presenter = new ToolConfirmationPresenter(&root, container, *conversation);
    }
    void TearDown() override {
        delete presenter;
        ModelServiceChatTest::TearDown();
    }

    QWidget root;
    ToolConfirmationPresenter *presenter = nullptr;
};

TEST_F(ModelChatTest, AnApprovedThemeSwitchRunsAndTheModelHearsItWasExecuted) {
    const Json switchTheme{
        {"content", nullptr},
        {"tool_calls", Json::array({Json{{"id", "t1"},
                                         {"type", "function"},
                                         {"function", Json{{"name", "switch_app_theme"}, {"arguments", R"({"theme":"dark"})"}}}}})}};
    server.enqueue(test::jsonReply(200, test::chatReply(switchTheme)));
    server.enqueue(test::jsonReply(200, test::chatReply(Json{{"content", "已切换到**深色**主题。"}})));
    MippoChatScreen screen(container);
    screen.resize(600, 900);
    screen.show();
    bool done = false;
    auto ask = [&]() -> QCoro::Task<> {
        co_await screen.sendPrompt(QStringLiteral("换成深色主题"));
        done = true;
    };
    auto running = ask();
    ToolActionConfirmSheet *sheet = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (sheet = root.findChild<ToolActionConfirmSheet *>()) != nullptr; }));
    QStringList texts;
    for (const TextLabel *label : sheet->findChildren<TextLabel *>()) {
        texts << label->text();
    }
    EXPECT_TRUE(texts.contains(QStringLiteral("切换应用主题为：dark"))) << texts.join(u'|').toStdString();
    sheet->confirmButton()->click();
    ASSERT_TRUE(waitUntil([&] { return done; }));
    EXPECT_EQ(container.read(appThemeProvider).state().mode, ThemeMode::dark);
    ASSERT_EQ(server.requests().size(), 2);
    EXPECT_TRUE(server.requests()[1].body.contains(R"({\"status\":\"executed\",\"tool\":\"switch_app_theme\"})"))
        << server.requests()[1].body.toStdString();
    EXPECT_EQ(screen.bubbles().back()->markdownView()->document()->toPlainText(), QStringLiteral("已切换到深色主题。"));
    EXPECT_TRUE(waitUntil([&] { return !container.read(authControllerProvider).state().isLoading; }));
}

// A question whose first asking failed (nothing was configured yet) is asked again once the model
// service is set up: the service gets it once, as the question, not also as an earlier turn; an
// answered turn before it stays in the history.
TEST_F(ModelChatTest, AQuestionAskedAgainAfterItFailedReachesTheModelOnce) {
    MippoChatScreen screen(container);
    screen.resize(600, 900);
    screen.show();
    server.enqueue(test::jsonReply(200, test::chatReply(Json{{"content", "早上好"}})));
    await(screen.sendPrompt(QStringLiteral("早")));
    await(models->setCustomModelEnabled(false));
    const QString question = QStringLiteral("“他站在船头”是什么意思？");
    await(screen.sendPrompt(question));
    ASSERT_EQ(conversation->state().value.messages.back().messageType, QStringLiteral("assistant_error"));
    ASSERT_EQ(server.requests().size(), 1);

    await(models->setCustomModelEnabled(true));
    server.enqueue(test::jsonReply(200, test::chatReply(Json{{"content", "他在眺望。"}})));
    await(screen.sendPrompt(question));
    ASSERT_EQ(server.requests().size(), 2);
    const Json messages = Json::parse(server.requests()[1].body.toStdString())["messages"];
    QStringList sent;
    for (const Json &message : messages) {
        sent << json::toQString(message["role"]) + u':' + json::toQString(message["content"]);
    }
    EXPECT_EQ(sent.mid(sent.size() - 3), (QStringList{QStringLiteral("user:早"), QStringLiteral("assistant:早上好"),
                                                      QStringLiteral("user:用户问题：") + question}))
        << sent.join(u'|').toStdString();
    EXPECT_EQ(sent.filter(question).size(), 1) << sent.join(u'|').toStdString();
    EXPECT_TRUE(waitUntil([&] { return !container.read(authControllerProvider).state().isLoading; }));
}

} // namespace
} // namespace pagora

namespace pagora {
namespace {

// The user's own model service fails in the ordinary ways: the question is answered locally, the
// answer's bubble says in the interface language that the service could not be reached and why, and
// the input is free again. A silent service ends by the client's silence limit (300 ms here).
class ModelFailureChatTest : public ModelServiceChatTest {
protected:
    void SetUp() override {
        setUpChat(ModelRequestLimits{15000, 300});
        scope.resize(600, 900);
        scope.show();
    }
    AppScope scope;
};

TEST_F(ModelFailureChatTest, AFailedModelCallIsAnsweredLocallyUnderANoticeOfWhy) {
    const struct {
        const char *name;
        test::ScriptedReply reply;
        const char *zh;
        const char *en;
    } cases[] = {
        {"key refused", test::jsonReply(401, R"({"error":{"message":"Incorrect API key provided"}})"),
         "模型服务拒绝了 API Key（HTTP 401），以下为本地回答。",
         "The model service refused the API key (HTTP 401). This is a local answer."},
        {"error status", test::jsonReply(500, R"({"error":{"message":"upstream exploded"}})"),
         "模型服务返回了错误（HTTP 500），以下为本地回答。",
         "The model service answered with an error (HTTP 500). This is a local answer."},
        {"not JSON", test::ScriptedReply::text(200, "<html>gateway</html>", "text/html"),
         "模型服务的回复无法读取，以下为本地回答。",
         "The model service's reply could not be read. This is a local answer."},
        {"too slow", test::ScriptedReply::silence(), "未能连接模型服务（响应超时），以下为本地回答。",
         "Could not reach the model service (timed out). This is a local answer."},
    };
    const QString question = QStringLiteral("这本书讲什么？");
    for (const auto &c : cases) {
        for (const auto &[zh, dark] : {std::pair(true, false), std::pair(false, false), std::pair(true, true),
                                       std::pair(false, true)}) {
            SCOPED_TRACE(std::string(c.name) + (zh ? " zh" : " en") + (dark ? " dark" : " light"));
            scope.setLocalizations(
                lookupAppLocalizations(QLocale(zh ? QStringLiteral("zh") : QStringLiteral("en"))));
            scope.setTheme(dark ? AppTheme::dark() : AppTheme::light());
            server.enqueue(c.reply);
            MippoChatScreen screen(container, MippoChatScreen::Presentation::tab, &scope);
            screen.resize(600, 900);
            screen.show();
            await(screen.sendPrompt(question));
            MippoMessageBubble *answer = screen.bubbles().back();
            ASSERT_FALSE(answer->isUser());
            EXPECT_TRUE(answer->noticeLabel()->isVisibleTo(answer));
            EXPECT_EQ(answer->noticeLabel()->text(), QString::fromUtf8(zh ? c.zh : c.en));
            // The local responder's answer to the question in the turn's context.
            const AssistantClientContext &context = conversation->state().value.context;
            EXPECT_EQ(answer->message().content,
                      AssistantLocalResponder::chat(context, std::nullopt, question).reply.content);
            EXPECT_FALSE(answer->markdownView()->isHidden());
            EXPECT_FALSE(answer->isWaiting());
            EXPECT_TRUE(screen.input()->isEnabled());
            EXPECT_TRUE(screen.sendButton()->isEnabled());
            // The notice stands above the answer's text.
            EXPECT_LT(answer->noticeLabel()->geometry().top(), answer->markdownView()->geometry().top());
            test::reviewShot(&scope, QStringLiteral("chat_model_%1_%2_%3")
                                         .arg(QString::fromUtf8(c.name).replace(u' ', u'-'),
                                              QString::fromLatin1(zh ? "zh" : "en"),
                                              QString::fromLatin1(dark ? "dark" : "light")));
        }
    }
    EXPECT_TRUE(waitUntil([&] { return !container.read(authControllerProvider).state().isLoading; }));
}

} // namespace
} // namespace pagora
