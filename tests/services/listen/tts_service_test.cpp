#include "listen_fakes.h"
#include "utils/logger.h"

#include <gtest/gtest.h>

using namespace pagora;
using namespace pagora::test;

namespace {

// A speak under way: the test reports the engine's events, then looks at how it ended.
struct Speaking {
    bool done = false;
    std::optional<QString> failure;
};

std::shared_ptr<Speaking> startSpeaking(TtsService &tts, const QString &text) {
    auto state = std::make_shared<Speaking>();
    auto run = [](QCoro::Task<std::optional<QString>> task, std::shared_ptr<Speaking> s) -> QCoro::Task<> {
        s->failure = co_await std::move(task);
        s->done = true;
    };
    detach(run(tts.speak(text), state));
    return state;
}

void settle() {
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::processEvents();
    }
}

TEST(TtsServiceTest, SpeakingEndsWhenTheEngineReportsTheEndNotBefore) {
    FakeTts tts;
    ASSERT_EQ(tts.service->status(), TtsService::Status::ready);
    auto speaking = startSpeaking(*tts.service, "书帆。");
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
    const Case cases[] = {
        {"no Chinese voice", false, 1, false, "speech unavailable (TtsState.noData)"},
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

TEST(TtsServiceTest, StopEndsAWaitingSpeakAtOnceAndWithoutFailure) {
    FakeTts tts;
    auto speaking = startSpeaking(*tts.service, "一句很长的话。");
    tts.speech->handlers.started();
    tts.service->stop();
    EXPECT_FALSE(tts.service->isSpeaking());
    ASSERT_TRUE(waitUntil([&] { return speaking->done; }));
    EXPECT_EQ(speaking->failure, std::nullopt);
    EXPECT_EQ(tts.speech->calls.back(), "stop");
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
    EXPECT_EQ(askedLength, 6);
    EXPECT_EQ(askedRate, 2.0);
}

TEST(TtsServiceTest, TheCapGrowsWithLengthAndFallsWithSpeed) {
    // 10 s, plus 1 s per character divided by the speed.
    EXPECT_EQ(TtsService::defaultSpeakCap(0, 1.0), 10000);
    EXPECT_EQ(TtsService::defaultSpeakCap(30, 1.0), 40000);
    EXPECT_EQ(TtsService::defaultSpeakCap(30, 2.0), 25000);
    EXPECT_EQ(TtsService::defaultSpeakCap(30, 0.5), 70000);
}

TEST(TtsServiceTest, TheCheckSetsNormalSpeechAndSpeedsArePassedAsMultipliers) {
    FakeTts tts;
    EXPECT_EQ(tts.speech->calls, QStringList({"language zh-CN", "rate 1"}));
    tts.service->setRate(1.5);
    EXPECT_EQ(tts.speech->calls.back(), "rate 1.5");
    auto empty = startSpeaking(*tts.service, QString());
    EXPECT_TRUE(empty->done);
    EXPECT_FALSE(tts.speech->calls.back().startsWith("speak"));
}

} // namespace
