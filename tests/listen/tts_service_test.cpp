/*
 * Drives a TtsService against a fake speech engine and checks how a spoken text ends. A test
 * starts a text with startSpeaking, which runs the coroutine detached and records the outcome in a
 * shared Speaking, then plays the engine's part by calling its handlers started, completed and
 * error by hand. waitUntil waits for an outcome that must come, while settle lets events run to
 * show that none has come yet. The order of the handler calls matters, because an end counts for a
 * text after that text's own start. The voice choice and the time cap are checked as plain
 * functions, without an engine.
 */
#include "listen_fakes.h"
#include "utils/logger.h"

#include <future>
#include <gtest/gtest.h>

using namespace pagora;
using namespace pagora::test;

namespace {

// A speak under way: the test reports the engine's events, then looks at how it ended.
struct Speaking {
    bool done = false;
    // Read this after done is true: it is also empty while the text is still under way, so an
    // empty value alone does not mean success.
    std::optional<QString> failure;
};

// The test and the coroutine share the state, so a coroutine that ends after a failed ASSERT has
// left the test still writes to live memory.
std::shared_ptr<Speaking> startSpeaking(TtsService &tts, const QString &text) {
    auto state = std::make_shared<Speaking>();
    // The lambda captures nothing and takes the task and the state as parameters. Parameters are
    // kept in the coroutine frame, while captures would live in run itself, which is gone once
    // this function returns and the coroutine is still waiting.
    auto run = [](QCoro::Task<std::optional<QString>> task, std::shared_ptr<Speaking> s) -> QCoro::Task<> {
        s->failure = co_await std::move(task);
        s->done = true;
    };
    detach(run(tts.speak(text), state));
    return state;
}

// Makes several passes because handling one event can post another, such as the resuming of a
// coroutine. A single pass could miss an end that comes too early.
void settle() {
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::processEvents();
    }
}

TEST(TtsServiceTest, SpeakingEndsWhenTheEngineReportsTheEndNotBefore) {
    FakeTts tts;
    ASSERT_EQ(tts.service->status(), TtsService::Status::ready);
    auto speaking = startSpeaking(*tts.service, "书帆。");
    // The service counts as speaking from the call on, before the engine has reported a start.
    EXPECT_TRUE(tts.service->isSpeaking());
    tts.speech->handlers.started();
    settle();
    EXPECT_FALSE(speaking->done);
    tts.speech->handlers.completed();
    ASSERT_TRUE(waitUntil([&] { return speaking->done; }));
    EXPECT_EQ(speaking->failure, std::nullopt);
    EXPECT_FALSE(tts.service->isSpeaking());
}

TEST(TtsServiceTest, NothingHeardIsAFailure) {
    struct Case {
        const char *name;
        bool hasVoice;
        int answer;
        bool errorEvent;
        QString failureStart;
    };
    // The answer is what the fake engine returns for the text: 0 is a refusal, 1 lets the speaking
    // go on. The failure is compared by its beginning, so the service may add details after it.
    const Case cases[] = {
        {"no Chinese voice", false, 1, false, "no Chinese voice (TtsState.noData)"},
        {"the engine refuses the text", true, 0, false, "speech refused (code 0)"},
        {"an error event", true, 1, true, "audio device lost"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Logger::resetForTesting();
        FakeTts tts(TtsService::defaultSpeakCap, c.hasVoice);
        tts.speech->answer = c.answer;
        auto speaking = startSpeaking(*tts.service, "你好。");
        if (c.errorEvent) {
            tts.speech->handlers.started();
            tts.speech->handlers.error("audio device lost");
        }
        // No engine event is needed: a refused or impossible text ends at once.
        ASSERT_TRUE(waitUntil([&] { return speaking->done; }));
        ASSERT_TRUE(speaking->failure.has_value());
        EXPECT_TRUE(speaking->failure->startsWith(c.failureStart)) << speaking->failure->toStdString();
        EXPECT_FALSE(tts.service->isSpeaking());
    }
}

TEST(TtsServiceTest, AStoppedOrReplacedTextEndsAtOnceAsNotHeard) {
    FakeTts tts;
    auto stopped = startSpeaking(*tts.service, "一句很长的话。");
    tts.speech->handlers.started();
    tts.service->stop();
    // The flag falls inside stop(), but the waiting coroutine may need the event loop to resume,
    // so its end is waited for separately.
    EXPECT_FALSE(tts.service->isSpeaking());
    ASSERT_TRUE(waitUntil([&] { return stopped->done; }));
    EXPECT_EQ(stopped->failure, QStringLiteral("speech was stopped"));
    EXPECT_EQ(tts.speech->calls.back(), "stop");

    // A newer text ends the wait of the one before it; the engine's end then belongs to the newer one.
    FakeTts other;
    auto replaced = startSpeaking(*other.service, "第一句。");
    auto newer = startSpeaking(*other.service, "第二句。");
    // Both texts are at the engine as soon as startSpeaking returns. The first had not reported a
    // start, so the second does not wait for a late end as it does after a started text.
    EXPECT_EQ(other.speech->calls.filter("speak").size(), 2);
    ASSERT_TRUE(waitUntil([&] { return replaced->done; }));
    EXPECT_EQ(replaced->failure, QStringLiteral("speech was replaced by a newer text"));
    EXPECT_FALSE(newer->done);
    other.speech->handlers.started();
    other.speech->handlers.completed();
    ASSERT_TRUE(waitUntil([&] { return newer->done; }));
    EXPECT_EQ(newer->failure, std::nullopt);
}

TEST(TtsServiceTest, ASpeakMadeWhileTheEngineOpensWaitsForIt) {
    std::promise<void> opened;
    // A shared_future and a shared_ptr around the unique_ptr keep the factory lambda copyable, as
    // a holder like std::function requires. A plain future or unique_ptr capture would make it
    // move-only.
    std::shared_future<void> openedFuture = opened.get_future().share();
    auto engine = std::make_shared<std::unique_ptr<SpeechEngine>>(std::make_unique<FakeSpeech>());
    // Taken now because the factory later moves the unique_ptr away. The object itself stays where
    // it is, so the pointer remains good while the service owns the engine.
    auto *speech = static_cast<FakeSpeech *>(engine->get());
    speech->speaksByItself = true;
    // The factory blocks until the promise is set, so it has to run off the test's thread:
    // otherwise the set_value below would never be reached.
    TtsService service([engine, openedFuture] {
        openedFuture.wait(); // speech-dispatcher takes seconds to start
        return std::move(*engine);
    });
    bool prepared = false;
    auto prepare = [](TtsService *s, bool *done) -> QCoro::Task<> {
        co_await s->initTts();
        *done = true;
    };
    detach(prepare(&service, &prepared));
    auto speaking = startSpeaking(service, "你好。");
    settle();
    EXPECT_FALSE(speaking->done);
    opened.set_value();
    ASSERT_TRUE(waitUntil([&] { return speaking->done; }));
    EXPECT_EQ(speaking->failure, std::nullopt);
    EXPECT_TRUE(speech->calls.contains("speak 你好。"));
    EXPECT_TRUE(prepared);
}

// What speech-dispatcher lists with espeak-ng installed, placed as Qt places it, and the voices of
// other engines.
TEST(TtsServiceTest, TheMandarinVoiceIsChosenByRegionThenByName) {
    // The C locale tells nothing about a language or region, so voices placed there can be
    // recognised by name alone.
    const QLocale c = QLocale::c();
    const VoiceListing espeakMandarin{"Chinese (Mandarin, latin as English)", c};
    const VoiceListing espeakPinyin{"Chinese (Mandarin, latin as Pinyin)", c};
    const VoiceListing espeakVariant{"Chinese (Mandarin, latin as English)+Adam", c};
    const VoiceListing hakka{"Hakka Chinese", c};
    const VoiceListing cantonese{"Chinese (Cantonese)", QLocale("yue")};
    const VoiceListing english{"English (America)", QLocale("en_US")};
    const VoiceListing china{"Xiaoxiao", QLocale("zh_CN")};
    const VoiceListing taiwan{"Meijia", QLocale("zh_TW")};
    const VoiceListing codeOnly{"cmn", c};
    struct Case {
        const char *name;
        QList<VoiceListing> voices;
        int chosen;
    };
    // The number is the expected index, or -1 for no voice. In the first case 1, 3 and 4 are
    // Mandarin by name, and 4 wins although it comes last of them, ahead of the +Adam variant and
    // the pinyin voice. With the variant alone, index 1 is still better than none.
    const Case cases[] = {
        {"espeak-ng through speech-dispatcher", {english, espeakVariant, hakka, espeakPinyin, espeakMandarin, cantonese}, 4},
        {"a voice placed in China first", {espeakMandarin, taiwan, china}, 2},
        {"another Chinese region before a name", {espeakMandarin, taiwan}, 1},
        {"a voice named by its code", {english, codeOnly}, 1},
        {"only variants", {english, espeakVariant}, 1},
        {"Cantonese and Hakka are other languages", {cantonese, hakka, english}, -1},
        {"no voices (flite)", {}, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(mandarinVoiceIndex(c.voices), c.chosen);
    }
}

TEST(TtsServiceTest, TheEndOfThePreviousTextDoesNotEndTheNextOne) {
    FakeTts tts;
    auto first = startSpeaking(*tts.service, "第一句。");
    tts.speech->handlers.started();
    tts.service->stop(); // the engine has not reported the end of the first text yet
    ASSERT_TRUE(waitUntil([&] { return first->done; }));

    auto second = startSpeaking(*tts.service, "第二句。");
    // The service stopped the engine and waits (bounded) for the late end before it speaks.
    tts.speech->handlers.completed();
    ASSERT_TRUE(waitUntil([&] { return tts.speech->calls.contains("speak 第二句。"); }));
    // An end reported before the new text started is not the new text's.
    tts.speech->handlers.completed();
    settle();
    EXPECT_FALSE(second->done);
    EXPECT_TRUE(tts.service->isSpeaking());
    // A start followed by an end is what finally completes the second text; the two earlier ends
    // came without its start.
    tts.speech->handlers.started();
    tts.speech->handlers.completed();
    ASSERT_TRUE(waitUntil([&] { return second->done; }));
    EXPECT_EQ(second->failure, std::nullopt);
}

TEST(TtsServiceTest, ATextThatNeverEndsFailsAtTheCapAndIsStopped) {
    int askedLength = 0;
    double askedRate = 0;
    // The start is heard once the engine has taken the text (when the cap is asked), not after
    // startSpeaking returns: on a busy machine the 1 ms cap can run out before that.
    FakeTts tts([&](int length, double rate) {
        // The lambda uses tts inside its own initialiser. That works because the cap is asked for
        // when a text is spoken, after the constructor has finished.
        askedLength = length;
        askedRate = rate;
        tts.speech->handlers.started();
        return 1;
    });
    tts.service->setRate(2.0);
    auto speaking = startSpeaking(*tts.service, "永远说不完。");
    ASSERT_TRUE(waitUntil([&] { return speaking->done; }));
    ASSERT_TRUE(speaking->failure.has_value());
    EXPECT_TRUE(speaking->failure->startsWith("speech did not end"));
    EXPECT_EQ(tts.speech->calls.back(), "stop");
    EXPECT_FALSE(tts.service->isSpeaking());
    // Five characters and the full stop: punctuation counts towards the length.
    EXPECT_EQ(askedLength, 6);
    EXPECT_EQ(askedRate, 2.0);
}

TEST(TtsServiceTest, TheCapGrowsWithLengthAndFallsWithSpeed) {
    // 10 s, plus 1 s per character divided by the speed.
    EXPECT_EQ(TtsService::defaultSpeakCap(0, 1.0), 10000);
    // Thirty characters add 30 s at normal speed, 15 s at 2.0 and 60 s at 0.5, on top of the 10 s
    // that even an empty text gets.
    EXPECT_EQ(TtsService::defaultSpeakCap(30, 1.0), 40000);
    EXPECT_EQ(TtsService::defaultSpeakCap(30, 2.0), 25000);
    EXPECT_EQ(TtsService::defaultSpeakCap(30, 0.5), 70000);
}

TEST(TtsServiceTest, TheCheckSetsNormalSpeechAndSpeedsArePassedAsMultipliers) {
    FakeTts tts;
    // The whole list is compared, so an extra engine call during the check would fail here too.
    EXPECT_EQ(tts.speech->calls, QStringList({"language zh-CN", "rate 1"}));
    tts.service->setRate(1.5);
    EXPECT_EQ(tts.speech->calls.back(), "rate 1.5");
    auto empty = startSpeaking(*tts.service, QString());
    // Checked without waiting: an empty text ends within the call and sends nothing to the engine.
    EXPECT_TRUE(empty->done);
    EXPECT_FALSE(tts.speech->calls.back().startsWith("speak"));
}

} // namespace
