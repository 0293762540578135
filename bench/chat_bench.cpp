// The chat list while a reply streams in, at 1280 x 800 (offscreen): the conversation holds replies
// in Markdown (headings, lists, quotes, code), and a 2,000-character reply arrives in pieces, one
// flush of the conversation every 48 ms of an injected clock. One iteration is one flush: the delta
// reaches the conversation, its state reaches the screen (only the growing bubble is parsed and laid
// out again) and the list's viewport is repainted. Run with 10 and with 200 visible messages; the
// counters give the 50th and 99th percentiles of one flush.
#include "bench_support.h"
#include "core/platform_providers.h"
#include "core/provider.h"
#include "repositories/data_repository_provider.h"
#include "screens/home/chat_test_support.h"
#include "screens/home/mippo_chat_screen.h"
#include "screens/home/mippo_message_bubble.h"
#include "support/await.h"
#include "theme/app_scope.h"
#include "theme/system_appearance.h"
#include "providers/assistant_providers.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QWindow>
#include <algorithm>
#include <benchmark/benchmark.h>

using namespace pagora;

namespace {

constexpr int kReplyLength = 2000;
constexpr int kPieces = 100; // 20 characters per flush
constexpr int64_t kFlushUs = AssistantNotifier::kFlushIntervalUs;

const QString kMarkdownReply = QStringLiteral(
    "## 这一章的要点\n\n作者用**三段对照**说明了人物的转变，其中 `白鲸` 是贯穿全书的意象。\n\n"
    "- 开头：以实玛利出海的理由\n- 中段：船长的执念逐渐显露\n- 结尾：命运的回响\n\n"
    "> Call me Ishmael. Some years ago—never mind how long precisely—\n\n"
    "```\nfor chapter in book:\n    summarize(chapter)\n```\n\n可以再读一遍第 36 章，留意甲板上的那段独白。");

// The streamed reply: Markdown text cut into equal pieces.
QStringList makeReplyPieces() {
    QString text;
    while (text.size() < kReplyLength) {
        text += kMarkdownReply + QStringLiteral("\n\n");
    }
    text.truncate(kReplyLength);
    QStringList pieces;
    for (int i = 0; i < kPieces; ++i) {
        pieces << text.mid(i * kReplyLength / kPieces, kReplyLength / kPieces);
    }
    return pieces;
}

// Answers with the Markdown reply at once, or, while streaming, holds the reply open for the
// benchmark to feed it piece by piece.
class BenchRepository : public test::ScriptedChatRepository {
public:
    std::shared_ptr<AssistantAnswerStream> streamMessage(AssistantClientContext context, Json history,
                                                         std::vector<AssistantImageInput> images, QString question,
                                                         std::optional<int64_t> sessionId) override {
        if (!streaming) {
            scripts.push_back({{test::streamEvent("final", kMarkdownReply)}, nullptr, {}});
        } else {
            gate = std::make_shared<test::ReplyGate>();
            scripts.push_back({{}, gate, {}});
        }
        std::shared_ptr<AssistantAnswerStream> stream =
            ScriptedChatRepository::streamMessage(context, history, images, question, sessionId);
        current = stream.get();
        return stream;
    }

    bool streaming = false;
    AssistantAnswerStream *current = nullptr;
    std::shared_ptr<test::ReplyGate> gate;
};

// A conversation of `turns` questions and Markdown replies, with `visible` of them shown, in a chat
// screen at 1280 x 800.
struct ChatWindow {
    ChatWindow(int turns, int visible) {
        qputenv("XDG_DATA_HOME", dir.path().toUtf8());
        SystemAppearance::setOverrides(false, false);
        conversation = std::make_unique<AssistantNotifier>(repository, contexts, store(), persona,
                                                           [this] { return clockUs; });
        test::await(conversation->build());
        for (int i = 0; i < turns; ++i) {
            test::await(conversation->sendMessage(QStringLiteral("第 %1 个问题：这一章讲了什么？").arg(i)));
        }
        while (int(conversation->state().value.visibleMessages().size()) < visible &&
               conversation->state().value.visibleCount < int(conversation->state().value.messages.size())) {
            conversation->loadMoreMessages();
        }
        container.override(assistantControllerProvider,
                           std::shared_ptr<AssistantNotifier>(conversation.get(), [](AssistantNotifier *) {}));
        container.override(preferencesProvider, std::shared_ptr<Preferences>(&preferences, [](Preferences *) {}));
        container.override(dataRepositoryProvider, std::shared_ptr<DataRepository>(&store(), [](DataRepository *) {}));
        scope.setTheme(AppTheme::light());
        scope.resize(1280, 800);
        screen = new MippoChatScreen(container, MippoChatScreen::Presentation::tab, &scope);
        screen->resize(scope.size());
        scope.show();
        while (!scope.windowHandle()->isExposed()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
        scope.repaint();
    }

    LocalDataRepository &store() {
        if (!_store) {
            _store = std::make_unique<LocalDataRepository>();
            _store->init();
        }
        return *_store;
    }

    // Starts a streamed reply (its question waits in the background).
    void startReply() {
        repository.streaming = true;
        repository.current = nullptr;
        pending = std::make_unique<QCoro::Task<>>(conversation->sendMessage(QStringLiteral("再讲讲第 36 章？")));
        while (!repository.current) {
            QCoreApplication::processEvents();
        }
        QCoreApplication::processEvents();
        pieces = 0;
    }
    // One flush: the next piece 48 ms later, and the frame it causes.
    void flush() {
        clockUs += kFlushUs;
        repository.current->emitEvent(test::streamEvent("delta", replyPieces[size_t(pieces)]));
        screen->list()->viewport()->repaint();
    }
    // After the last piece the reply ends and the next one starts.
    void nextPiece() {
        if (++pieces == kPieces) {
            repository.current->emitEvent(test::streamEvent("final", replyPieces.join(QString())));
            repository.gate->open();
            test::await(std::move(*pending));
            startReply();
        }
    }

    QTemporaryDir dir;
    BenchRepository repository;
    test::NoContext contexts;
    MemoryPreferences preferences;
    MippoPersonaNotifier persona{preferences};
    std::unique_ptr<LocalDataRepository> _store;
    std::unique_ptr<AssistantNotifier> conversation;
    int64_t clockUs = 0;
    ProviderContainer container;
    AppScope scope;
    MippoChatScreen *screen = nullptr;
    std::unique_ptr<QCoro::Task<>> pending;
    const QStringList replyPieces = makeReplyPieces();
    int pieces = 0;
};

void BM_ChatReplyFlush(benchmark::State &state) {
    const int visible = int(state.range(0));
    ChatWindow window(visible / 2 + 1, visible);
    if (int(window.screen->bubbles().size()) < visible) {
        state.SkipWithError("fewer bubbles than asked for");
        return;
    }
    window.startReply();
    std::vector<double> samples;
    QElapsedTimer timer;
    for (auto _ : state) {
        timer.start();
        window.flush();
        const double ms = timer.nsecsElapsed() / 1e6;
        window.nextPiece();
        state.SetIterationTime(ms / 1000.0);
        samples.push_back(ms);
    }
    state.counters["p50_ms"] = bench::percentile(samples, 0.50);
    state.counters["p99_ms"] = bench::percentile(samples, 0.99);
    state.counters["bubbles"] = double(window.screen->bubbles().size());
}
BENCHMARK(BM_ChatReplyFlush)->Arg(10)->Arg(200)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(300);

} // namespace

