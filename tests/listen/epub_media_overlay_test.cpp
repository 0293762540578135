/*
 * Checks the narration audio service and the listening engine above it against a recording clip
 * player, so no sound device is involved. A fixture parses one sample book and picks a chapter; a
 * test then plays segments and compares the player's ordered call list, while the engine fixture
 * also collects the engine's signals as strings in one event list. The service makes its player
 * through a factory, so the player pointer stays null until the service first needs one. Teardown
 * goes from the engine to the service to the book's cached data.
 */
#include "core/task.h"
#include "epub_v3/parser/epub_asset_resolver.h"
#include "epub_v3/parser/epub_parser.h"
#include "listen_fakes.h"
#include "support/temp_dir.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

using namespace pagora;
using namespace pagora::test;
using namespace std::chrono;

namespace {

QString sha1(const QString &text) {
    return QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha1).toHex();
}

class MediaOverlayTest : public TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        // The raw pointer is taken before ownership passes to the service, so a test can read the
        // recorded calls; it must not be used once the service is gone.
        audio = std::make_unique<EpubMediaOverlayAudioService>([this] {
            auto fake = std::make_unique<FakeClipPlayer>();
            player = fake.get();
            return fake;
        });
    }
    void TearDown() override {
        audio.reset();
        if (book) {
            epub::EpubAssetResolver().clearBook(book->filePath);
        }
        TempDirTest::TearDown();
    }
    // The sample book with narration, and its first chapter with at least three segments.
    bool openBook(const QString &path) {
        book = epub::EpubParser().parse("mo", path, "mo");
        for (const auto &[chapter, overlay] : book->mediaOverlays) {
            if (overlay.segments.size() >= 3) {
                chapterIndex = chapter;
                return true;
            }
        }
        return false;
    }
    // Needs a successful openBook, which sets both the book and the key looked up here; at()
    // throws for a key that is not in the map.
    const epub::EpubMediaOverlay &overlay() const { return book->mediaOverlays.at(chapterIndex); }

    std::unique_ptr<EpubMediaOverlayAudioService> audio;
    FakeClipPlayer *player = nullptr;
    std::optional<epub::ParsedEpub> book;
    int chapterIndex = -1;
};

TEST_F(MediaOverlayTest, SegmentsOfOneFileLoadItOnceAndAreCachedPerBook) {
    const QString path = PAGORA_SHARED_FIXTURE("epub/moby-dick-mo.epub");
    ASSERT_TRUE(openBook(path));
    const epub::EpubMediaOverlaySegment first = overlay().segments[0];
    epub::EpubMediaOverlaySegment second = overlay().segments[1];
    ASSERT_EQ(first.audioPath, second.audioPath);
    await(audio->playSegment(*book, first, 1.0));
    second.clipEnd.reset(); // runs to the end of the file
    await(audio->playSegment(*book, second, 1.5));
    // The name joins a hash of the book's path with a hash of the path inside the archive, and
    // keeps the suffix.
    const QString cached =
        sha1(path) + u'-' + sha1(first.audioPath) + u'.' + QFileInfo(first.audioPath).suffix();
    // The second segment adds speed, clip and play but no second file call. The counts are divided
    // by 1000 with the same integer division as in the fake, so both sides drop the same
    // remainder.
    EXPECT_EQ(player->calls,
              QStringList({"file " + cached, "speed 1",
                           QStringLiteral("clip %1-%2")
                               .arg(first.clipBegin.count() / 1000)
                               .arg(first.clipEnd->count() / 1000),
                           "play", "speed 1.5",
                           QStringLiteral("clip %1-end").arg(second.clipBegin.count() / 1000), "play"}));
    const QString folder = QDir::tempPath() + QStringLiteral("/pagora-%1").arg(::getuid());
    // The mask keeps three bits, read for the group and read and execute for others; all three
    // have to be off. Other bits are not looked at.
    EXPECT_EQ(QFile::permissions(folder) & (QFile::ReadGroup | QFile::ReadOther | QFile::ExeOther),
              QFile::Permissions());
    EXPECT_TRUE(QFileInfo::exists(folder + "/epub_media_overlays/" + cached));

    // The same archive path in another book is another file.
    const QString copy = root() + "/other.epub";
    ASSERT_TRUE(QFile::copy(path, copy));
    const epub::ParsedEpub other = epub::EpubParser().parse("other", copy, "other");
    await(audio->playSegment(other, other.mediaOverlays.at(chapterIndex).segments[0], 1.0));
    // Calls 0 to 6 are the seven above, so 7 is the first one for the other book. The hash of the
    // archive path is the same, but the hash of the book's path differs, which forces a new load.
    EXPECT_EQ(player->calls[7], "file " + sha1(copy) + u'-' + sha1(first.audioPath) + u'.' +
                                    QFileInfo(first.audioPath).suffix());
    epub::EpubAssetResolver().clearBook(copy);
}

TEST_F(MediaOverlayTest, AMissingAudioFileFailsAndWritesNothing) {
    const QString path = PAGORA_SHARED_FIXTURE("epub/moby-dick-mo.epub");
    ASSERT_TRUE(openBook(path));
    epub::EpubMediaOverlaySegment missing = overlay().segments[0];
    missing.audioHref = "audio/none.mp4";
    missing.audioPath = "OEBPS/audio/none.mp4";
    try {
        await(audio->playSegment(*book, missing, 1.0));
        FAIL() << "no failure";
    } catch (const AppException &e) {
        EXPECT_EQ(e.message(), "audio_asset_missing:OEBPS/audio/none.mp4");
    }
    // The whole folder is listed, so a partly written file under another name would show up too. A
    // folder that does not exist also gives an empty list.
    EXPECT_TRUE(QDir(QDir::tempPath() + QStringLiteral("/pagora-%1/epub_media_overlays").arg(::getuid()))
                    .entryList(QDir::Files)
                    .isEmpty());
}

// The narration engine over the audio service with a fake player.
class MediaOverlayEngineTest : public MediaOverlayTest {
protected:
    void SetUp() override {
        MediaOverlayTest::SetUp();
        // The book comes through a function, so a test can open it after the engine is built;
        // without one the engine gets null.
        engine =
            std::make_unique<MediaOverlayListenEngine>([this] { return book ? &*book : nullptr; }, *audio);
        QObject::connect(engine.get(), &EpubListenEngine::unitChanged,
                         [this](int i) { events << QStringLiteral("unit %1").arg(i); });
        QObject::connect(engine.get(), &EpubListenEngine::chapterCompleted, [this] { events << "end"; });
    }
    void TearDown() override {
        engine.reset();
        MediaOverlayTest::TearDown();
    }
    void play(int start) {
        // Returns once the clip has been started, not when it ends: the fake ends a clip when a
        // test calls complete().
        await(engine->play(start, OriginalAudioChapterPlan{chapterIndex, overlay()}, 1.0));
    }
    int clips() const { return int(player->calls.filter("clip ").size()); }

    std::unique_ptr<MediaOverlayListenEngine> engine;
    QStringList events;
};

TEST_F(MediaOverlayEngineTest, StartUnitsAreClampedToTheSegments) {
    const QString path = PAGORA_SHARED_FIXTURE("epub/moby-dick-mo.epub");
    ASSERT_TRUE(openBook(path));
    const int last = int(overlay().segments.size()) - 1;
    // With n segments, n + 4 is brought down to n - 1, and -3 up to 0. The second play replaces
    // the first without a clip end in between.
    play(last + 5);
    play(-3);
    EXPECT_EQ(events, QStringList({QStringLiteral("unit %1").arg(last), "unit 0"}));
}

TEST_F(MediaOverlayEngineTest, EachClipEndMovesOnOnceAndTheLastEndsTheChapter) {
    const QString path = PAGORA_SHARED_FIXTURE("epub/moby-dick-mo.epub");
    ASSERT_TRUE(openBook(path));
    const int count = int(overlay().segments.size());
    // openBook guarantees three segments or more, so the start is not negative and exactly three
    // units remain.
    play(count - 3);
    // Two ends in quick succession: the second arrives while the next segment is still starting.
    player->complete();
    player->complete();
    ASSERT_TRUE(waitUntil([&] { return events.size() == 3; }));
    EXPECT_EQ(events,
              QStringList({QStringLiteral("unit %1").arg(count - 3), QStringLiteral("unit %1").arg(count - 2),
                           QStringLiteral("unit %1").arg(count - 1)}));
    player->complete();
    ASSERT_TRUE(waitUntil([&] { return events.size() == 4; }));
    EXPECT_EQ(events.back(), "end");
    // A stale end (the clip already ended) starts nothing.
    player->complete();
    QCoreApplication::processEvents();
    EXPECT_EQ(events.size(), 4);
    EXPECT_EQ(clips(), 3);
}

TEST_F(MediaOverlayEngineTest, AnEndAfterStopStartsNothing) {
    const QString path = PAGORA_SHARED_FIXTURE("epub/moby-dick-mo.epub");
    ASSERT_TRUE(openBook(path));
    play(0);
    engine->stop();
    player->complete();
    QCoreApplication::processEvents();
    EXPECT_EQ(events, QStringList({"unit 0"}));
    EXPECT_EQ(clips(), 1);
    // With stop as the last call, no speed, clip or play followed it.
    EXPECT_EQ(player->calls.back(), "stop");
}

TEST_F(MediaOverlayEngineTest, PlansOfTheWrongKindOrWithoutBookFailBeforeAnythingPlays) {
    struct Case {
        const char *name;
        std::function<void()> play;
        QString message;
    };
    FakeTts tts;
    TtsListenEngine speech(*tts.service);
    // No book is open in any of these cases, yet the first one reports the plan: its kind is
    // checked before the book is missed.
    const Case cases[] = {
        {"speech plan to narration",
         [&] {
             await(engine->play(0, TtsChapterPlan{0, {{"a", 0, 1}}}, 1.0));
         },
         "MediaOverlayListenEngine requires OriginalAudioChapterPlan"},
        {"narration plan to speech",
         [&] {
             await(speech.play(0, OriginalAudioChapterPlan{0, {}}, 1.0));
         },
         "TtsListenEngine requires TtsChapterPlan"},
        {"no book",
         [&] {
             await(engine->play(0, OriginalAudioChapterPlan{0, {}}, 1.0));
         },
         "parsed_epub_missing"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        try {
            c.play();
            ADD_FAILURE() << "no failure";
        } catch (const std::exception &e) {
            EXPECT_EQ(errorText(e), c.message);
        }
    }
    // Still null because the service never called its factory.
    EXPECT_EQ(player, nullptr);
    EXPECT_TRUE(tts.speech->calls.filter("speak").isEmpty());

    // An empty chapter of speech ends at once.
    int ends = 0;
    QObject::connect(&speech, &EpubListenEngine::chapterCompleted, [&] { ++ends; });
    // The signal has come by the time play returns, as the count is compared without waiting.
    await(speech.play(0, TtsChapterPlan{0, {}}, 1.0));
    EXPECT_EQ(ends, 1);
}

} // namespace
