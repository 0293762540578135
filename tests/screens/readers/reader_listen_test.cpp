#include "core/platform_providers.h"
#include "core/provider.h"
#include "core/task.h"
#include "listen/epub_listen_provider.h"
#include "providers/tts_service_provider.h"
#include "repositories/data_repository_provider.h"
#include "screens/readers/reader_router.h"
#include "screens/readers/reader_test_support.h"
#include "screens/readers/v3/controller/epub_v3_reader_controller.h"
#include "screens/readers/v3/controller/reader_listen_session.h"
#include "screens/readers/v3/epub_v3_reader_screen.h"
#include "screens/readers/v3/paged_view.h"
#include "screens/readers/v3/reader_chrome.h"
#include "screens/readers/v3/reader_listen_capsule.h"
#include "support/await.h"
#include "theme/app_scope.h"
#include "theme/system_appearance.h"
#include "widgets/icon_button.h"
#include "widgets/kit_button.h"
#include "widgets/list_entry.h"
#include "widgets/navigator.h"
#include "widgets/overlay.h"
#include "widgets/snack_bar.h"

#include <QTest>
#include <gtest/gtest.h>

namespace pagora::test {
namespace {

template <class T> std::shared_ptr<T> borrowed(T &value) {
    return std::shared_ptr<T>(&value, [](T *) {});
}

// A speech engine the test answers: each text is reported started and ended only when the test says so.
struct HeldSpeech : SpeechEngine {
    int answer = 1;
    bool hasVoice = true;
    QStringList spoken;
    Handlers handlers;
    void setHandlers(Handlers h) override { handlers = std::move(h); }
    bool isLanguageAvailable(const QString &) override { return hasVoice; }
    void setLanguage(const QString &) override {}
    void setSpeechRate(double) override {}
    void setVolume(double) override {}
    void setPitch(double) override {}
    int speak(const QString &text) override {
        spoken << text;
        return answer;
    }
    void stop() override {}
    // The text being spoken has been heard to its end.
    void finish() {
        handlers.started();
        handlers.completed();
    }
};

TEST(ReaderListenLabelsTest, SpeedLabels) {
    const std::pair<double, const char *> cases[] = {
        {1.0, "1x"}, {1.5, "1.50x"}, {0.75, "0.75x"}, {2.0, "2x"}, {1.25, "1.25x"}};
    for (const auto &[speed, label] : cases) {
        EXPECT_EQ(ReaderListenSession::speedLabel(speed), QString::fromLatin1(label));
    }
}

class ReaderListenTest : public ReaderTestBase {
protected:
    void SetUp() override {
        ReaderTestBase::SetUp();
        SystemAppearance::setOverrides(false, false);
        container.override(dataRepositoryProvider,
                           std::static_pointer_cast<DataRepository>(borrowed(*store)));
        container.override(preferencesProvider, std::static_pointer_cast<Preferences>(borrowed(preferences)));
        preferences.setBool(QStringLiteral("reader_immersive_hint_seen"), true);
        auto engine = std::make_shared<std::unique_ptr<SpeechEngine>>(std::make_unique<HeldSpeech>());
        speech = static_cast<HeldSpeech *>(engine->get());
        // The test reports each text's end itself, however long the machine takes to get there.
        auto tts = std::make_shared<TtsService>([engine] { return std::move(*engine); },
                                                [](int, double) { return 24 * 3600 * 1000; }, 50);
        await(tts->initTts());
        container.override(ttsServiceProvider, tts);
    }
    void TearDown() override {
        host.reset();
        // A speak left waiting would stay suspended for good once the service is gone: end it.
        container.read(ttsServiceProvider).stop();
        QCoreApplication::processEvents();
        SystemAppearance::setOverrides(std::nullopt, std::nullopt);
        ReaderTestBase::TearDown();
    }
    EpubV3ReaderScreen *openReader(const Book &book) {
        host = std::make_unique<AppScope>();
        host->resize(600, 800);
        host->show();
        auto run = [](QWidget *context, ProviderContainer *c, Book b) -> QCoro::Task<> {
            co_await ReaderRouter::openBook(context, *c, std::move(b));
        };
        detach(run(host.get(), &container, book));
        auto *screen = qobject_cast<EpubV3ReaderScreen *>(Navigator::of(host.get()).top());
        EXPECT_TRUE(screen && waitUntil([&] {
                        return !screen->controller()->pages().empty() &&
                               !screen->controller()->isRebuildingPages();
                    }));
        return screen;
    }
    const EpubListenState &listen() { return container.read(epubListenProvider).state(); }
    // Waits until the engine was given its n-th text.
    bool spoken(int count) {
        return waitUntil([&] { return speech->spoken.size() >= count; });
    }

    ProviderContainer container;
    std::unique_ptr<AppScope> host;
    HeldSpeech *speech = nullptr;
};

// Two chapters: the first long enough for several pages, its last sentence on a later page.
QStringList twoChapters() {
    QString first;
    for (int i = 0; i < 40; ++i) {
        first += QStringLiteral("<p>第%1段的第一句话写得很长很长。第二句话也写得相当长。</p>").arg(i);
    }
    return {first, QStringLiteral("<p>第二章的第一句话在这里开始。第二章的第二句话在这里结束。</p>")};
}

TEST_F(ReaderListenTest, ThePageFollowsTheSentenceBeingSpokenAcrossChapters) {
    EpubV3ReaderScreen *screen = openReader(saveBook(twoChapters()));
    ASSERT_TRUE(screen);
    EpubV3ReaderController *controller = screen->controller();
    controller->toggleChrome();
    IconButton *listenButton = screen->topCapsule()->listenButton();
    ASSERT_TRUE(listenButton && listenButton->isEnabled());
    EXPECT_FALSE(screen->listenCapsule()->isVisible());

    listenButton->click();
    ASSERT_TRUE(spoken(1));
    ASSERT_TRUE(waitUntil([&] { return listen().status == EpubListenStatus::playing; }));
    ReaderListenCapsule *capsule = screen->listenCapsule();
    EXPECT_TRUE(capsule->isVisible());
    EXPECT_EQ(capsule->sourceLabel(), QStringLiteral("合成"));
    EXPECT_EQ(capsule->title(), QStringLiteral("Chapter 1"));
    EXPECT_EQ(capsule->speedLabel(), QStringLiteral("1x"));
    EXPECT_EQ(capsule->playButton()->iconName(), QStringLiteral("pause"));
    EXPECT_EQ(screen->topCapsule()->listenButton()->iconName(), QStringLiteral("stop_circle"));
    // Above the bottom capsule while the controls are shown.
    EXPECT_LE(capsule->geometry().bottom(), screen->bottomCapsule()->geometry().top());

    // Jump to the chapter's last sentence, then hear it: the page holding it is shown, then chapter 2.
    const int units = int(controller->ttsParagraphsForChapter(0).size());
    for (int i = 1; i < units; ++i) {
        detach(container.read(epubListenProvider).playNext());
        ASSERT_TRUE(spoken(i + 1));
    }
    ASSERT_TRUE(waitUntil([&] { return listen().unitIndex == units - 1; }));
    const std::pair<int, int> last = *controller->readAloudRange(0, EpubListenSource::tts, units - 1);
    ASSERT_TRUE(waitUntil([&] {
        const epub::LayoutPage &page = controller->pages()[size_t(controller->currentPageIndex())];
        return page.chapterIndex == 0 && page.startOffset <= last.first && last.first < page.endOffset;
    }));
    EXPECT_GT(controller->currentPageIndex(), 0);
    speech->finish();
    ASSERT_TRUE(spoken(units + 1));
    EXPECT_EQ(speech->spoken.back(), QStringLiteral("第二章的第一句话在这里开始。"));
    ASSERT_TRUE(waitUntil([&] { return controller->currentChapterIndex() == 1; }));

    // Stopping hides the capsule; closing the reader clears what it published.
    screen->listenCapsule()->stopButton()->click();
    EXPECT_EQ(listen().status, EpubListenStatus::idle);
    EXPECT_FALSE(capsule->isVisible());
    screen->close();
    EXPECT_FALSE(container.read(epubListenEnginesProvider).state());
    EXPECT_FALSE(container.read(epubListenContextProvider).state());
}

// Read aloud through the listen button from the page shown. A page that begins at the line break
// closing a verse (Devanagari verses ending in "।" and "॥", loose spans and line breaks in one
// paragraph) starts with the verse whose text begins on it; a page that begins inside a sentence starts
// with that sentence, begun on the page before. Either way the book never turns back from the page
// shown, and only the unit being read is lit.
TEST_F(ReaderListenTest, ReadingAloudStartsAtThePageShownAndNeverTurnsBack) {
    QString verses;
    for (int i = 0; i < 80; ++i) {
        verses += QStringLiteral("<span>पहली पंक्ति %1 यहाँ धीरे से लिखी है।</span><br/>"
                                 "<span>दूसरी पंक्ति %1 यहाँ भी लिखी है॥</span><br/>")
                      .arg(i);
    }
    const struct {
        const char *name;
        QStringList chapters;
        int page;
        bool atAVerseBreak;
    } cases[] = {
        {"a page beginning at the break after a verse", {QStringLiteral("<p>%1</p>").arg(verses)}, 2, true},
        {"a page beginning inside a sentence",
         {QStringLiteral("<p>开头的一句话写在这里。</p><p>%1一直写到这里。</p><p>后面的一句话写在这里。</p>")
              .arg(QStringLiteral("很长的一句话，").repeated(200))},
         1,
         false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        speech->spoken.clear();
        EpubV3ReaderScreen *screen = openReader(saveBook(c.chapters));
        ASSERT_TRUE(screen);
        EpubV3ReaderController *controller = screen->controller();
        for (int i = 0; i < c.page; ++i) {
            QTest::keyClick(screen->pagedView(), Qt::Key_PageDown);
            screen->pagedView()->finishMotion();
        }
        ASSERT_TRUE(waitUntil([&] { return controller->currentPageIndex() == c.page; }));
        const epub::LayoutPage shown = controller->pages()[size_t(c.page)];
        int earliestShown = c.page;
        QObject::connect(controller, &EpubV3ReaderController::changed, screen,
                         [&] { earliestShown = std::min(earliestShown, controller->currentPageIndex()); });
        controller->toggleChrome();
        screen->topCapsule()->listenButton()->click();
        ASSERT_TRUE(spoken(1));
        ASSERT_TRUE(waitUntil([&] { return listen().status == EpubListenStatus::playing; }));
        const std::vector<TtsParagraph> units = controller->ttsParagraphsForChapter(0);
        const int first = listen().unitIndex;
        ASSERT_GT(first, 0);
        const TtsParagraph &unit = units.at(size_t(first));
        EXPECT_EQ(speech->spoken.front(), unit.text);
        if (c.atAVerseBreak) {
            EXPECT_LE(units[size_t(first - 1)].end, shown.startOffset)
                << "the verse before ends on the page before";
            EXPECT_GE(unit.offset, shown.startOffset);
            EXPECT_LT(unit.offset, shown.endOffset);
            // Verse by verse: each unit is a verse line, far shorter than a page.
            ASSERT_GT(units.size(), 100u);
            EXPECT_TRUE(unit.text.endsWith(QStringLiteral("।\n")) ||
                        unit.text.endsWith(QStringLiteral("॥\n")))
                << unit.text.toStdString();
            EXPECT_LT(unit.end - unit.offset, shown.endOffset - shown.startOffset);
        } else {
            EXPECT_LT(unit.offset, shown.startOffset);
            EXPECT_GT(unit.end, shown.startOffset);
        }
        ASSERT_TRUE(waitUntil([&] { return controller->listenHighlightRange(0).has_value(); }));
        EXPECT_EQ(controller->listenHighlightRange(0), std::make_pair(unit.offset, unit.end));
        // The reading goes on to the next unit; the page shown is never left for an earlier one.
        speech->finish();
        ASSERT_TRUE(spoken(2));
        ASSERT_TRUE(waitUntil([&] { return listen().unitIndex == first + 1; }));
        QCoreApplication::processEvents();
        EXPECT_EQ(earliestShown, c.page);
        EXPECT_GE(controller->currentPageIndex(), c.page);
        screen->listenCapsule()->stopButton()->click();
    }
}

TEST_F(ReaderListenTest, ControlsFollowTheStateAndTheSpeedDialogSetsTheSpeed) {
    EpubV3ReaderScreen *screen = openReader(saveBook(twoChapters()));
    ASSERT_TRUE(screen);
    screen->topCapsule()->listenButton()->click();
    ASSERT_TRUE(spoken(1));
    ReaderListenCapsule *capsule = screen->listenCapsule();
    // Loading until the engine reports the unit: play is disabled and shows play.
    container.read(epubListenProvider).setState(listen().copyWith({.status = EpubListenStatus::loading}));
    EXPECT_FALSE(capsule->playButton()->isEnabled());
    EXPECT_EQ(capsule->playButton()->iconName(), QStringLiteral("play_arrow"));
    container.read(epubListenProvider).setState(listen().copyWith({.status = EpubListenStatus::playing}));
    EXPECT_TRUE(capsule->playButton()->isEnabled());
    detach(container.read(epubListenProvider).pauseOrResume());
    ASSERT_TRUE(waitUntil([&] { return listen().status == EpubListenStatus::paused; }));
    EXPECT_EQ(capsule->playButton()->iconName(), QStringLiteral("play_arrow"));
    EXPECT_TRUE(capsule->isVisible());

    capsule->speedButton()->click();
    Dialog *dialog = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        const auto dialogs = host->findChildren<Dialog *>();
        dialog = dialogs.isEmpty() ? nullptr : dialogs.last();
        return dialog != nullptr;
    }));
    const auto options = dialog->findChildren<ListEntry *>();
    ASSERT_EQ(options.size(), 6);
    QStringList labels;
    for (ListEntry *option : options) {
        labels << option->title() + (option->isSelected() ? QStringLiteral(" (selected)") : QString());
    }
    EXPECT_EQ(labels, QStringList({"0.50x", "0.75x", "1x  ✓ (selected)", "1.25x", "1.50x", "2x"}));
    QTest::mouseClick(options[4], Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return listen().speed == 1.5; }));
    EXPECT_EQ(capsule->speedLabel(), QStringLiteral("1.50x"));
}

TEST_F(ReaderListenTest, AFailureIsShownOnceAndAgainAfterTheNextStart) {
    EpubV3ReaderScreen *screen = openReader(saveBook(twoChapters()));
    ASSERT_TRUE(screen);
    speech->answer = 0; // nothing can be heard
    int shown = 0;
    QObject::connect(screen->listenSession(), &ReaderListenSession::failed, [&](bool noVoice) {
        EXPECT_FALSE(noVoice);
        ++shown;
    });
    screen->topCapsule()->listenButton()->click();
    ASSERT_TRUE(waitUntil([&] { return listen().status == EpubListenStatus::error; }));
    EXPECT_EQ(listen().chapterIndex, 0);
    EXPECT_EQ(listen().unitIndex, 0); // it did not run on through the book
    EXPECT_EQ(shown, 1);
    ASSERT_TRUE(waitUntil([] { return SnackBar::current() != nullptr; }));
    EXPECT_EQ(SnackBar::current()->message(), QStringLiteral("听书暂时无法播放"));
    EXPECT_FALSE(screen->listenCapsule()->isVisible());
    // From error the button starts again, which clears the error; the same failure is shown again.
    EXPECT_EQ(screen->topCapsule()->listenButton()->iconName(), QStringLiteral("headphones"));
    screen->topCapsule()->listenButton()->click();
    ASSERT_TRUE(waitUntil([&] { return shown == 2; }));
}

TEST_F(ReaderListenTest, WithoutAChineseVoiceTheMessageSaysWhatToInstallAndNothingMoves) {
    speech->hasVoice = false;
    container.read(ttsServiceProvider).checkStatus();
    EpubV3ReaderScreen *screen = openReader(saveBook(twoChapters()));
    ASSERT_TRUE(screen);
    PagedView *paged = screen->pagedView();
    QTest::keyClick(paged, Qt::Key_Right);
    paged->finishMotion();
    const int page = screen->controller()->currentPageIndex();
    ASSERT_EQ(page, 1);
    std::vector<EpubListenStatus> statuses;
    // Ends the recording with the test's body (the reader stops listening again when it closes).
    QObject recording;
    QObject::connect(&container.read(epubListenProvider), &NotifierSignals::changed, &recording,
                     [&] { statuses.push_back(listen().status); });

    screen->topCapsule()->listenButton()->click();
    ASSERT_TRUE(waitUntil([] { return SnackBar::current() != nullptr; }));
    EXPECT_EQ(SnackBar::current()->message(),
              QStringLiteral("听书暂时无法播放：没有中文语音，请安装 speech-dispatcher-espeak-ng"));
    for (int i = 0; i < 20; ++i) {
        QCoreApplication::processEvents();
    }
    // It never showed as playing: stopped, with the listen button ready to try again.
    EXPECT_EQ(statuses, std::vector<EpubListenStatus>({EpubListenStatus::loading, EpubListenStatus::error}));
    EXPECT_FALSE(screen->listenCapsule()->isVisible());
    EXPECT_EQ(screen->topCapsule()->listenButton()->iconName(), QStringLiteral("headphones"));
    EXPECT_EQ(screen->controller()->currentPageIndex(), page);
    EXPECT_TRUE(speech->spoken.isEmpty());
}

TEST_F(ReaderListenTest, NothingStartsBeforeTheBookIsParsedAndClosingDropsQueuedEvents) {
    const Book book = saveBook(twoChapters());
    EpubV3ReaderController controller(EpubV3ReaderController::Params{book, {}, {}, {}}, *store, preferences);
    {
        ReaderListenSession session(readerListenServices(container), controller);
        await(session.toggleListenPlayback());
        EXPECT_EQ(listen().status, EpubListenStatus::idle);
        EXPECT_TRUE(speech->spoken.isEmpty());
    }

    EpubV3ReaderScreen *screen = openReader(book);
    ASSERT_TRUE(screen);
    screen->topCapsule()->listenButton()->click();
    ASSERT_TRUE(spoken(1));
    ASSERT_TRUE(waitUntil([&] { return listen().status == EpubListenStatus::playing; }));
    const auto engines = container.read(epubListenEnginesProvider).state();
    // The unit's end is reported and the reader closes before anything is applied.
    speech->finish();
    screen->close();
    for (int i = 0; i < 10; ++i) {
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(listen().status, EpubListenStatus::idle);
    EXPECT_EQ(listen().unitIndex, 0);
    EXPECT_EQ(speech->spoken.size(), 1);
    EXPECT_TRUE(engines->tts->isDisposed());
    EXPECT_TRUE(engines->mediaOverlay->isDisposed());
}

} // namespace
} // namespace pagora::test
