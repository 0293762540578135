/*
 * Drives the listening notifier with two scripted engines, one for speech and one for recorded
 * narration, over a small made-up book. An operation is awaited, then the event loop is run so
 * that the events the engines queued reach the notifier; only then is the state read. A table
 * covers single transitions from a fresh bench, and the later tests check the exact engine calls,
 * late events and speed. The engines are shared between the test and the provider container, so a
 * test can script them and read their calls.
 */
#include "core/provider.h"
#include "core/task.h"
#include "listen_fakes.h"
#include "listen/epub_listen_provider.h"

#include <gtest/gtest.h>

using namespace pagora;
using namespace pagora::test;

namespace {

// An engine that plays by script: play records its call and then fails, or reports the start unit
// (after the current event, as real engines do); the test sends later events itself. Speech names
// a unit just before it speaks it, so a speech failure comes after its unit's start.
struct ScriptedEngine : EpubListenEngine {
    // Matters only when a play is to fail: "tts" announces its unit before failing, other kinds
    // fail without an event.
    QString kind;
    QStringList calls;
    // Stays set until the test clears it, so every play in between fails.
    std::optional<QString> failure;
    explicit ScriptedEngine(QString k) : kind(std::move(k)) {}

    QCoro::Task<> play(int startUnit, ChapterListenPlan plan, double speed) override {
        // Recorded before the failure check, so a failed attempt shows up in the calls too.
        // Chapter 0, unit 1 at normal speed reads "play ch0 u1 x1".
        calls << QStringLiteral("play ch%1 u%2 x%3").arg(planChapterIndex(plan)).arg(startUnit).arg(speed);
        if (failure) {
            if (kind == QStringLiteral("tts")) {
                _emitUnit(startUnit);
            }
            throw AppException(*failure);
        }
        _emitUnit(startUnit);
        // Makes the function a coroutine, so that the exception above is carried by the task to
        // whoever awaits it instead of leaving the call directly.
        co_return;
    }
    void pause() override { calls << "pause"; }
    void resume() override { calls << "resume"; }
    void stop() override { calls << "stop"; }
    void setSpeed(double speed) override { calls << QStringLiteral("speed %1").arg(speed); }
    void unit(int index) { _emitUnit(index); }
    void chapterEnd() { _emitCompleted(); }
};

std::vector<TtsParagraph> units(int count) {
    std::vector<TtsParagraph> list;
    for (int i = 0; i < count; ++i) {
        // Unit i covers the offsets from i * 10 to i * 10 + 3, leaving gaps between units. Offset
        // 12 therefore lies in unit 1, which spans 10 to 13.
        list.push_back({QStringLiteral("句%1。").arg(i), i * 10, i * 10 + 3});
    }
    return list;
}

// A book of five chapters: 0 speech (3 units), 1 nothing to read, 2 narration (2 segments) with
// 2 units of text, 3 speech (2 units), 4 a picture only.
struct ListenBench {
    ListenBench() {
        auto context = std::make_shared<EpubListenContext>();
        context->parsedEpub.spine.resize(5);
        epub::EpubMediaOverlay overlay;
        overlay.segments.resize(2);
        // This entry is what makes chapter 2 narration; the other chapters have no overlay.
        context->parsedEpub.mediaOverlays[2] = overlay;
        context->paragraphsForChapter = [](int chapter) {
            const int counts[] = {3, 0, 2, 2, 0};
            // A chapter outside the book gets no units, which also keeps the index within the
            // table.
            return units(chapter >= 0 && chapter < 5 ? counts[chapter] : 0);
        };
        // The context and the engines must both be in their holders before a start; the last test
        // shows the failure without them.
        container.read(epubListenContextProvider).setState(context);
        container.read(epubListenEnginesProvider)
            .setState(std::make_shared<EpubListenEngines>(EpubListenEngines{tts, audio}));
    }

    EpubListenNotifier &listen() { return container.read(epubListenProvider); }
    const EpubListenState &state() { return listen().state(); }
    // Runs an operation and applies the engine events it caused.
    void run(QCoro::Task<> task) {
        // Awaiting is not enough: the engine's unit event arrives after the current event, so the
        // state would still lack it.
        await(std::move(task));
        settle();
    }
    static void settle() {
        // Several passes are made because handling one event can queue another: a chapter end
        // starts the next chapter, whose engine then reports its own first unit.
        for (int i = 0; i < 5; ++i) {
            QCoreApplication::processEvents();
        }
    }

    ProviderContainer container;
    std::shared_ptr<ScriptedEngine> tts = std::make_shared<ScriptedEngine>("tts");
    std::shared_ptr<ScriptedEngine> audio = std::make_shared<ScriptedEngine>("audio");
};

// Inheriting the bench lets the tests call listen, run and the engines directly, with a new
// container for each test.
class EpubListenNotifierTest : public ::testing::Test, public ListenBench {};

TEST_F(EpubListenNotifierTest, Transitions) {
    using S = EpubListenStatus;
    using Src = EpubListenSource;
    struct Row {
        const char *name;
        std::function<void(ListenBench &)> before;
        std::function<void(ListenBench &)> trigger;
        S status;
        int chapter;
        int unit;
        Src source;
        int tick;
        std::optional<QString> error;
    };
    auto start = [](int chapter, int offset) {
        // The chapter and offset are captured by copy, since the function is stored in a row and
        // runs after start has returned.
        return [=](ListenBench &t) { t.run(t.listen().start(chapter, offset)); };
    };
    auto nothing = [](ListenBench &) {};
    // Each row gives a preparation, the operation under test and the whole state expected after
    // it. Start takes a text offset, not a unit: offset 12 gives unit 1 in speech, while narration
    // begins at segment 0 even for offset 15.
    const Row rows[] = {
        {"idle, start on speech → the unit holding the position",
         nothing,
         start(0, 12),
         S::playing,
         0,
         1,
         Src::tts,
         0,
         {}},
        {"idle, start on narration → its first segment",
         nothing,
         start(2, 15),
         S::playing,
         2,
         0,
         Src::originalAudio,
         0,
         {}},
        {"narration fails → speech of the chapter from unit 0",
         [](ListenBench &t) { t.audio->failure = "audio_asset_missing:a.mp3"; },
         start(2, 15),
         S::playing,
         2,
         0,
         Src::tts,
         0,
         {}},
        {"speech fails → error", [](ListenBench &t) { t.tts->failure = "speech refused (code 0)"; },
         start(0, 0), S::error, 0, 0, Src::tts, 0, QString("speech refused (code 0)")},
        {"error, start → the error is cleared",
         [](ListenBench &t) {
             t.tts->failure = "speech refused (code 0)";
             t.run(t.listen().start(0, 0));
             // The script must be cleared before the trigger, or the second start would fail again
             // and leave an error.
             t.tts->failure.reset();
         },
         start(0, 0),
         S::playing,
         0,
         0,
         Src::tts,
         0,
         {}},
        {"chapter end → the next chapter with units (1 has none)",
         start(0, 25),
         [](ListenBench &t) {
             t.tts->chapterEnd();
             // The chapter end is only queued until here. Settling applies it, skips the empty
             // chapter 1 and lets chapter 2 begin with its narration.
             settle();
         },
         S::playing,
         2,
         0,
         Src::originalAudio,
         0,
         {}},
        {"playNext inside a chapter",
         start(0, 0),
         [](ListenBench &t) { t.run(t.listen().playNext()); },
         S::playing,
         0,
         1,
         Src::tts,
         0,
         {}},
        {"playNext on the book's last unit → finished",
         start(3, 12),
         [](ListenBench &t) { t.run(t.listen().playNext()); },
         S::idle,
         3,
         1,
         Src::tts,
         1,
         {}},
        {"playPrevious on unit 0 → the last unit of the chapter before with units",
         start(3, 0),
         [](ListenBench &t) { t.run(t.listen().playPrevious()); },
         S::playing,
         2,
         1,
         Src::originalAudio,
         0,
         {}},
        {"playPrevious on the first unit of the book → unchanged",
         start(0, 0),
         [](ListenBench &t) { t.run(t.listen().playPrevious()); },
         S::playing,
         0,
         0,
         Src::tts,
         0,
         {}},
        {"playing, pauseOrResume → paused",
         start(0, 0),
         [](ListenBench &t) { t.run(t.listen().pauseOrResume()); },
         S::paused,
         0,
         0,
         Src::tts,
         0,
         {}},
        {"paused speech, pauseOrResume → the unit is spoken again",
         [](ListenBench &t) {
             // Begins on unit 1 so that the row can tell the same unit being repeated from a
             // return to unit 0.
             t.run(t.listen().start(0, 12));
             t.run(t.listen().pauseOrResume());
         },
         [](ListenBench &t) { t.run(t.listen().pauseOrResume()); },
         S::playing,
         0,
         1,
         Src::tts,
         0,
         {}},
        {"paused narration, pauseOrResume → resumed",
         [](ListenBench &t) {
             t.run(t.listen().start(2, 0));
             t.run(t.listen().pauseOrResume());
         },
         [](ListenBench &t) { t.run(t.listen().pauseOrResume()); },
         S::playing,
         2,
         0,
         Src::originalAudio,
         0,
         {}},
        {"idle, pauseOrResume → nothing",
         nothing,
         [](ListenBench &t) { t.run(t.listen().pauseOrResume()); },
         S::idle,
         0,
         0,
         Src::tts,
         0,
         {}},
        {"stop → idle",
         start(3, 12),
         [](ListenBench &t) { t.listen().stop(); },
         S::idle,
         3,
         1,
         Src::tts,
         0,
         {}},
        {"resetForNewBook while playing → idle",
         start(3, 12),
         [](ListenBench &t) { t.listen().resetForNewBook(); },
         S::idle,
         3,
         1,
         Src::tts,
         0,
         {}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // A bench per row keeps engine scripts, calls and state from leaking into the next one;
        // the fixture's own bench is not used here.
        ListenBench t;
        row.before(t);
        row.trigger(t);
        const EpubListenState &s = t.state();
        EXPECT_EQ(s.status, row.status);
        EXPECT_EQ(s.chapterIndex, row.chapter);
        EXPECT_EQ(s.unitIndex, row.unit);
        EXPECT_EQ(s.currentSource, row.source);
        // Tells a finished book from a stopped one: both end idle on chapter 3, unit 1, but only
        // finishing raises the tick from 0 to 1.
        EXPECT_EQ(s.completionTick, row.tick);
        EXPECT_EQ(s.errorMessage, row.error);
    }
}

TEST_F(EpubListenNotifierTest, PauseResumeAndFallbackDriveTheRightEngine) {
    run(listen().start(0, 12));
    run(listen().pauseOrResume());
    run(listen().pauseOrResume());
    // Speech is not continued by the engine: the paused unit is played again.
    EXPECT_EQ(tts->calls, QStringList({"play ch0 u1 x1", "pause", "play ch0 u1 x1"}));

    audio->failure = "audio_asset_missing:OEBPS/audio/c2.mp3";
    run(listen().start(2, 0));
    // The narration engine is stopped after its failed play, and speech then takes the chapter
    // over from unit 0.
    EXPECT_EQ(audio->calls, QStringList({"play ch2 u0 x1", "stop"}));
    EXPECT_EQ(tts->calls.back(), "play ch2 u0 x1");
    // The chapter stays speech for the rest of the book.
    listen().stop();
    // With the failure gone narration could play again, so the checks below show that the notifier
    // remembers the fallback. The call count stays at the earlier play and stop.
    audio->failure.reset();
    run(listen().start(2, 0));
    EXPECT_EQ(audio->calls.size(), 2);
    EXPECT_TRUE(std::holds_alternative<TtsChapterPlan>(listen().planFor(2)));
}

TEST_F(EpubListenNotifierTest, EventsOfAStoppedOrReplacedPlanAreDropped) {
    run(listen().start(0, 0));
    // Sent, then stopped before they are applied (the reader closing).
    tts->unit(2);
    // Neither event has been applied yet, because the event loop has not run since they were sent.
    // Had they got through after the stop, the unit would be 2 or chapter 2 would have begun.
    tts->chapterEnd();
    listen().stop();
    settle();
    EXPECT_EQ(state().status, EpubListenStatus::idle);
    EXPECT_EQ(state().unitIndex, 0);
    // A single play and a single stop show that the late chapter end started nothing.
    EXPECT_EQ(tts->calls, QStringList({"play ch0 u0 x1", "stop"}));

    run(listen().start(0, 0));
    // Left in the queue on purpose. Chapter 3 has only units 0 and 1, so applying this event to
    // the new plan would point past its end.
    tts->unit(2);
    run(listen().start(3, 0)); // a new plan before the old event is applied
    EXPECT_EQ(state().chapterIndex, 3);
    EXPECT_EQ(state().unitIndex, 0);
}

TEST_F(EpubListenNotifierTest, SpeedReachesBothEnginesAndTheNextPlay) {
    // Set while idle, the speed goes once to each engine and starts nothing; the state keeps it,
    // and the next play is given 1.5.
    listen().setSpeed(1.5);
    EXPECT_EQ(state().speed, 1.5);
    EXPECT_EQ(state().status, EpubListenStatus::idle);
    EXPECT_EQ(tts->calls, QStringList({"speed 1.5"}));
    EXPECT_EQ(audio->calls, QStringList({"speed 1.5"}));
    run(listen().start(2, 0));
    listen().setSpeed(2.0);
    // The current engine first, then each engine of the pair.
    EXPECT_EQ(audio->calls, QStringList({"speed 1.5", "play ch2 u0 x1.5", "speed 2", "speed 2"}));
}

TEST(EpubListenNotifierSetUpTest, WithoutTheReadersHoldersStartFails) {
    ProviderContainer container;
    // The container is new and its holders were not filled. The error comes out through the
    // awaited task as a logic_error, not as an error state.
    EXPECT_THROW(await(container.read(epubListenProvider).start(0, 0)), std::logic_error);
}

} // namespace
