/*
 * Puts the assistant conversation into a staged state by driving the same notifiers the
 * application reads from the container. The "model" scene runs as a coroutine that stores and
 * enables a model profile, waits for the conversation and sends a question. The other scenes wait
 * for one timer, then either send a question or publish an edited copy of the conversation state.
 * All of this runs after the function has returned, so the widget is held by a QPointer, while the
 * container is a plain pointer and must outlive the work.
 */
#include "chat_review.h"

#include "assistant/assistant_notifier.h"
#include "assistant/sources/mippo_model_provider.h"
#include "core/provider.h"
#include "core/task.h"
#include "screens/home/tool_confirmation_presenter.h"
#include "providers/assistant_providers.h"

#include <QCoroTimer>
#include <QPointer>
#include <QTimer>

namespace pagora {

void showReviewChat(QWidget *root, ProviderContainer &container) {
    const QString what = qEnvironmentVariable("PAGORA_REVIEW_CHAT");
    if (what.isEmpty()) {
        return;
    }
    QPointer<QWidget> guard(root);
    ProviderContainer *scope = &container;
    if (what == QLatin1String("model")) {
        // The lambda captures nothing and takes its values as parameters: these are copied into
        // the coroutine frame, while captures would die with the temporary lambda at the first
        // suspension.
        detach([](QPointer<QWidget> host, ProviderContainer *from, QString url) -> QCoro::Task<> {
            MippoModelNotifier &models = from->read(mippoModelProvider);
            co_await models.saveProfile(MippoModelProfile::create(QStringLiteral("17412345678901231"),
                                                                  QStringLiteral("书房助手"), url,
                                                                  QStringLiteral("reader-chat-1"),
                                                                  QStringLiteral("17412345678901232"), true),
                                        QStringLiteral("sk-review"));
            co_await models.setCustomModelEnabled(true);
            AssistantNotifier &asker = from->read(assistantControllerProvider);
            // Polls every 100 ms until the conversation has a value. The widget is tested first,
            // so the loop also ends when the window goes away, which is why it is tested again
            // before sending.
            while (host && !asker.state().hasValue()) {
                co_await QCoro::sleepFor(std::chrono::milliseconds(100));
            }
            if (host) {
                co_await asker.sendMessage(QStringLiteral("今天怎么样？"));
            }
        }(guard, scope, qEnvironmentVariable("PAGORA_REVIEW_MODEL_URL")));
        return;
    }
    // Fires once: a conversation without a value after 400 ms is left alone, with no second try.
    QTimer::singleShot(400, root, [guard, scope, what] {
        AssistantNotifier &conversation = scope->read(assistantControllerProvider);
        if (!guard || !conversation.state().hasValue()) {
            return;
        }
        if (what == QLatin1String("error")) {
            detach(conversation.sendMessage(QStringLiteral("今天怎么样？")));
            return;
        }
        if (what != QLatin1String("markdown") && what != QLatin1String("sheet")) {
            return;
        }
        // Works on a copy, so the question and its reply appear together in the one setState
        // below.
        AssistantControllerState next = conversation.state();
        next.value.messages.push_back(
            AssistantMessage::user(QStringLiteral("第 36 章讲了什么？我想抓住重点。")));
        AssistantMessage reply;
        reply.content = QStringLiteral(
            "## 第 36 章《后甲板》\n\n亚哈船长把全体船员召集到**后甲板**，第一次公开他追捕白鲸的执念。"
            "可以留意三个层次：\n\n1. 金币钉在桅杆上：奖赏与诱惑\n2. 斯塔巴克的反对：理性的声音\n"
            "3. 众人举杯立誓：集体被卷入\n\n> All visible objects, man, are but as pasteboard masks.\n\n"
            "书中反复出现的意象是 `the white whale`，下面是一个简单的阅读提纲：\n\n"
            "```\n第 36 章 后甲板\n  - 召集\n  - 立誓\n```\n\n---\n\n"
            "想了解更多，可以看看 [Project Gutenberg](https://www.gutenberg.org/ebooks/2701)。");
        reply.suggestedActions.push_back(AssistantAction{QStringLiteral("review_notes"),
                                                         QStringLiteral("总结我最近的笔记"), std::nullopt,
                                                         Json::object()});
        reply.suggestedActions.push_back(AssistantAction{QStringLiteral("prefill_prompt"),
                                                         QStringLiteral("再讲讲斯塔巴克"), std::nullopt,
                                                         Json{{"prompt", "再讲讲斯塔巴克"}}});
        next.value.messages.push_back(reply);
        conversation.setState(next);
        if (what == QLatin1String("sheet")) {
            // Only "sheet" gets here, with the sample messages already in place. Without a
            // presenter below the root nothing is asked, and the answer to the question is
            // dropped.
            if (auto *presenter = guard->findChild<ToolConfirmationPresenter *>()) {
                const LlmToolCall call{QStringLiteral("review"), QStringLiteral("switch_app_theme"),
                                       Json{{"theme", "dark"}}};
                detach([](ToolConfirmationPresenter *asker, LlmToolCall asked) -> QCoro::Task<> {
                    co_await asker->confirmToolCall(asked);
                }(presenter, call));
            }
        }
    });
}

} // namespace pagora
