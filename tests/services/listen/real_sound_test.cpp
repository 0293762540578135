// Speech and narration through the machine's real engines, played into the session's sound server
// (a null sink under scripts/with-session.sh). Skipped where there is no audio output or no Chinese
// voice.
#include "epub_v3/parser/epub_asset_resolver.h"
#include "epub_v3/parser/epub_parser.h"
#include "listen_fakes.h"
#include "support/temp_dir.h"

#include <QAudioDevice>
#include <QElapsedTimer>
#include <QMediaDevices>
#include <QProcess>
#include <gtest/gtest.h>

using namespace pagora;
using namespace pagora::test;
using namespace std::chrono;

namespace {

class RealSoundTest : public TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        if (QMediaDevices::audioOutputs().isEmpty()) {
            GTEST_SKIP() << "no audio output (run inside scripts/with-session.sh)";
        }
    }
};

TEST_F(RealSoundTest, ChineseIsSpokenToTheEndAtNormalAndDoubleSpeed) {
    std::unique_ptr<SpeechEngine> probe = openSystemSpeechEngine();
    QStringList states;
    probe->setHandlers({.started = [&] { states << "Speaking"; },
                        .completed = [&] { states << "Ready"; },
                        .cancelled = [&] { states << "cancelled"; },
                        .error = [&](const QString &text) { states << "error " + text; }});
    if (!probe->isLanguageAvailable("zh-CN")) {
        GTEST_SKIP() << "no Chinese voice";
    }
    probe->setLanguage("zh-CN");
    ASSERT_EQ(probe->speak(QStringLiteral("书帆。你好！")), 1);
    ASSERT_TRUE(waitUntil([&] { return states.size() >= 2; }, 60000));
    EXPECT_EQ(states, QStringList({"Speaking", "Ready"}));
    probe.reset();

    TtsService tts(openSystemSpeechEngine);
    await(tts.initTts());
    ASSERT_EQ(tts.status(), TtsService::Status::ready);
    const QString sentence = QStringLiteral("书帆是一个阅读器，它可以把书里的句子一句一句地读出来给你听。");
    auto timed = [&](double rate) {
        tts.setRate(rate);
        QElapsedTimer timer;
        timer.start();
        const std::optional<QString> failure = await(tts.speak(sentence));
        EXPECT_EQ(failure, std::nullopt);
        return timer.elapsed();
    };
    const qint64 normal = timed(1.0);
    const qint64 fast = timed(2.0);
    // Wall time on a shared machine is reported, never asserted: the rate mapping has its own test.
    RecordProperty("spoken_1x_ms", int(normal));
    RecordProperty("spoken_2x_ms", int(fast));
}

// Plays one segment after another with the real clip player and records, for each, how long after it
// was heard its end came, and how many ends came.
struct ClipRun {
    std::vector<qint64> heardToEndMs;
    int ends = 0;
};

TEST_F(RealSoundTest, NarrationClipsEndOnceAfterTheirLength) {
    const QString path = PAGORA_SHARED_FIXTURE("epub/moby-dick-mo.epub");
    const epub::ParsedEpub book = epub::EpubParser().parse("mo", path, "mo");
    ASSERT_FALSE(book.mediaOverlays.empty());
    const epub::EpubMediaOverlay &overlay = book.mediaOverlays.begin()->second;
    ASSERT_GE(overlay.segments.size(), 3u);
    EpubMediaOverlayAudioService audio;
    QElapsedTimer heard;
    int ends = 0;
    QObject::connect(&audio, &EpubMediaOverlayAudioService::completed, [&] { ++ends; });
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const epub::EpubMediaOverlaySegment &segment = overlay.segments[size_t(i)];
        ASSERT_TRUE(segment.clipEnd);
        const qint64 lengthMs = duration_cast<milliseconds>(*segment.clipEnd - segment.clipBegin).count();
        const int before = ends;
        await(audio.playSegment(book, segment, 1.0));
        heard.start();
        ASSERT_TRUE(waitUntil([&] { return ends > before; }, 60000));
        const qint64 took = heard.elapsed();
        // A clip never ends before it has been heard; how late it ends depends on the machine's load.
        EXPECT_GE(double(took), double(lengthMs) - 300.0);
        RecordProperty("clip_" + std::to_string(before) + "_late_ms", int(took - lengthMs));
        EXPECT_EQ(ends, before + 1);
    }
    audio.stop();
    QCoreApplication::processEvents();
    EXPECT_EQ(ends, 3);
    epub::EpubAssetResolver().clearBook(path);
}

TEST_F(RealSoundTest, AWholeSpokenFileEndsOnce) {
    const QString wav = root() + "/spoken.wav";
    QProcess espeak;
    espeak.start("espeak-ng", {"-v", "cmn", "-w", wav, QStringLiteral("书帆。你好！")});
    if (!espeak.waitForFinished(60000) || espeak.exitCode() != 0) {
        GTEST_SKIP() << "espeak-ng is not available";
    }
    QProcess soxi;
    soxi.start("soxi", {"-D", wav});
    ASSERT_TRUE(soxi.waitForFinished(60000));
    const double lengthMs = QString::fromLatin1(soxi.readAllStandardOutput()).trimmed().toDouble() * 1000;
    ASSERT_GT(lengthMs, 100);

    MediaOverlayClipPlayer player;
    int ends = 0;
    QObject::connect(&player, &EpubMediaOverlayPlayer::completed, [&] { ++ends; });
    player.setFilePath(wav);
    player.setClip(microseconds(0), std::nullopt);
    player.setSpeed(1.0);
    await(player.play());
    QElapsedTimer heard;
    heard.start();
    ASSERT_TRUE(waitUntil([&] { return ends > 0; }, 60000));
    EXPECT_GE(double(heard.elapsed()), lengthMs - 300.0);
    QCoro::waitFor(QCoro::sleepFor(milliseconds(300)));
    EXPECT_EQ(ends, 1);
}

} // namespace
