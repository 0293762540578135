// Speech and narration through the machine's real engines, played into the session's sound server
// (a null sink under scripts/with-session.sh). Skipped where there is no audio output or no Chinese
// voice.
#include "epub_v3/parser/epub_asset_resolver.h"
#include "epub_v3/parser/epub_parser.h"
#include "listen_fakes.h"
#include "support/temp_dir.h"

#include <QAudioDevice>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QMediaDevices>
#include <QMediaPlayer>
#include <QProcess>
#include <QRegularExpression>
#include <gtest/gtest.h>

using namespace pagora;
using namespace pagora::test;
using namespace std::chrono;

namespace {

// Whether espeak-ng's Mandarin voice is installed for speech-dispatcher: its output module and the
// voice's data. Asked of the installed programs, not of the speech daemon, so that a daemon that cannot
// be reached fails the tests below instead of skipping them.
bool mandarinVoiceInstalled() {
    if (!QFileInfo(QStringLiteral("/usr/lib/speech-dispatcher-modules/sd_espeak-ng")).isExecutable()) {
        return false;
    }
    QProcess list;
    list.start("espeak-ng", {"--voices=cmn"});
    if (!list.waitForFinished(60000) || list.exitCode() != 0) {
        return false;
    }
    return QString::fromUtf8(list.readAllStandardOutput()).contains(QRegularExpression(R"(\scmn\s)"));
}

// The application's language is the default locale by the time the engine opens.
struct DefaultLocale {
    explicit DefaultLocale(const QLocale &locale) { QLocale::setDefault(locale); }
    ~DefaultLocale() { QLocale::setDefault(before); }
    QLocale before;
};

TEST(SystemSpeechTest, TheMandarinVoiceIsFoundWhateverTheApplicationLanguage) {
    if (!mandarinVoiceInstalled()) {
        GTEST_SKIP() << "no Mandarin voice for speech-dispatcher (speech-dispatcher-espeak-ng)";
    }
    for (const char *language : {"zh_CN", "en_US", "C"}) {
        SCOPED_TRACE(language);
        DefaultLocale appLanguage{QLocale(QString::fromLatin1(language))};
        std::unique_ptr<SpeechEngine> engine = openSystemSpeechEngine();
        EXPECT_TRUE(engine->isLanguageAvailable("zh-CN"));
    }
}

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
    if (!mandarinVoiceInstalled()) {
        GTEST_SKIP() << "no Mandarin voice for speech-dispatcher (speech-dispatcher-espeak-ng)";
    }
    // As in the application, whose language is Chinese.
    DefaultLocale appLanguage{QLocale(QLocale::Chinese, QLocale::China)};
    std::unique_ptr<SpeechEngine> probe = openSystemSpeechEngine();
    QStringList states;
    probe->setHandlers({.started = [&] { states << "Speaking"; },
                        .completed = [&] { states << "Ready"; },
                        .cancelled = [&] { states << "cancelled"; },
                        .error = [&](const QString &text) { states << "error " + text; }});
    ASSERT_TRUE(probe->isLanguageAvailable("zh-CN"));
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

// How far the position a player reports may stand behind what has been heard.
constexpr milliseconds kPositionLag{300};

// Plays one segment after another with the real clip player: each clip ends once, and only when the
// player has played it to its end (its own position, not the time it took, which depends on the load).
TEST_F(RealSoundTest, NarrationClipsEndOnceAfterTheirLength) {
    const QString path = PAGORA_SHARED_FIXTURE("epub/moby-dick-mo.epub");
    const epub::ParsedEpub book = epub::EpubParser().parse("mo", path, "mo");
    ASSERT_FALSE(book.mediaOverlays.empty());
    const epub::EpubMediaOverlay &overlay = book.mediaOverlays.begin()->second;
    ASSERT_GE(overlay.segments.size(), 3u);
    MediaOverlayClipPlayer *player = nullptr;
    EpubMediaOverlayAudioService audio([&] {
        auto made = std::make_unique<MediaOverlayClipPlayer>();
        player = made.get();
        return made;
    });
    std::vector<milliseconds> endedAt;
    QObject::connect(&audio, &EpubMediaOverlayAudioService::completed,
                     [&] { endedAt.push_back(duration_cast<milliseconds>(player->position())); });
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const epub::EpubMediaOverlaySegment &segment = overlay.segments[i];
        ASSERT_TRUE(segment.clipEnd);
        await(audio.playSegment(book, segment, 1.0));
        ASSERT_TRUE(waitUntil([&] { return endedAt.size() > i; }, 60000));
        EXPECT_EQ(endedAt.size(), i + 1);
        EXPECT_GE(endedAt[i], duration_cast<milliseconds>(*segment.clipEnd) - kPositionLag);
        RecordProperty("clip_" + std::to_string(i) + "_end_ms",
                       int(duration_cast<milliseconds>(*segment.clipEnd).count()));
        RecordProperty("clip_" + std::to_string(i) + "_ended_at_ms", int(endedAt[i].count()));
    }
    audio.stop();
    QCoreApplication::processEvents();
    EXPECT_EQ(endedAt.size(), 3u);
    epub::EpubAssetResolver().clearBook(path);
}

// Under load the audio clock stands still while the wall clock runs on: a clip whose end the clock has
// not reached is not over, however long the position stood still. Here the clock stops 300 ms before
// the clip's end for a second, then runs on a second behind what the player has played.
TEST_F(RealSoundTest, ANarrationClipWaitsForAnAudioClockThatStoodStill) {
    const QString path = PAGORA_SHARED_FIXTURE("epub/moby-dick-mo.epub");
    const epub::ParsedEpub book = epub::EpubParser().parse("mo", path, "mo");
    ASSERT_FALSE(book.mediaOverlays.empty());
    const epub::EpubMediaOverlaySegment &segment = book.mediaOverlays.begin()->second.segments.front();
    ASSERT_TRUE(segment.clipEnd);
    const qint64 endMs = duration_cast<milliseconds>(*segment.clipEnd).count();
    constexpr qint64 kStill = 1000;
    QElapsedTimer stoodStill;
    qint64 heldAt = -1;
    auto laggingClock = [&](const QMediaPlayer &player) -> qint64 {
        const qint64 played = player.position();
        if (heldAt < 0 && played >= endMs - 300) {
            heldAt = endMs - 300;
            stoodStill.start();
        }
        if (heldAt < 0) {
            return played;
        }
        return stoodStill.elapsed() < kStill ? heldAt : std::max(heldAt, played - kStill);
    };
    MediaOverlayClipPlayer *player = nullptr;
    EpubMediaOverlayAudioService audio([&] {
        auto made = std::make_unique<MediaOverlayClipPlayer>(10000, laggingClock);
        player = made.get();
        return made;
    });
    std::vector<milliseconds> endedAt;
    QObject::connect(&audio, &EpubMediaOverlayAudioService::completed,
                     [&] { endedAt.push_back(duration_cast<milliseconds>(player->position())); });
    await(audio.playSegment(book, segment, 1.0));
    ASSERT_TRUE(waitUntil([&] { return !endedAt.empty(); }, 60000));
    EXPECT_GE(heldAt, 0);
    EXPECT_GE(endedAt.front(), milliseconds(endMs - 20));
    audio.stop();
    QCoreApplication::processEvents();
    EXPECT_EQ(endedAt.size(), 1u);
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
    const milliseconds length(
        qRound64(QString::fromLatin1(soxi.readAllStandardOutput()).trimmed().toDouble() * 1000));
    ASSERT_GT(length, milliseconds(100));

    MediaOverlayClipPlayer player;
    std::vector<milliseconds> endedAt;
    QObject::connect(&player, &EpubMediaOverlayPlayer::completed,
                     [&] { endedAt.push_back(duration_cast<milliseconds>(player.position())); });
    player.setFilePath(wav);
    player.setClip(microseconds(0), std::nullopt);
    player.setSpeed(1.0);
    await(player.play());
    ASSERT_TRUE(waitUntil([&] { return !endedAt.empty(); }, 60000));
    QCoreApplication::processEvents();
    ASSERT_EQ(endedAt.size(), 1u);
    EXPECT_GE(endedAt.front(), length - kPositionLag);
    RecordProperty("file_ms", int(length.count()));
    RecordProperty("ended_at_ms", int(endedAt.front().count()));
}

} // namespace
