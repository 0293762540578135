/*
 * Drives the info, memory and persona sheets with mouse events inside one 600 by 900 scope and
 * checks what they show, store and fetch again. A test first calls load(), which puts a memory
 * into the fake context and builds the conversation, because the sheets do not open before that.
 * startInfo() or startMemory() then leaves a coroutine pending in `running`, openSheet() waits for
 * the sheet, and the test awaits `running` once the sheet has closed. The fakes count fetches and
 * clears, and these counters are how the tests see what a choice set off.
 */
#include "assistant/assistant_notifier.h"
#include "assistant/assistant_test_support.h"
#include "assistant/sources/assistant_repository.h"
#include "core/platform_providers.h"
#include "core/preferences.h"
#include "core/secure_store.h"
#include "repositories/data_repository_provider.h"
#include "repositories/local_data_repository.h"
#include "screens/home/mippo_info_sheets.h"
#include "screens/settings/mippo_model_settings_screen.h"
#include "support/await.h"
#include "support/temp_dir.h"
#include "theme/app_scope.h"
#include "widgets/chip.h"
#include "widgets/kit_button.h"
#include "widgets/list_entry.h"
#include "widgets/navigator.h"
#include "widgets/overlay.h"
#include "providers/assistant_providers.h"

#include <QMouseEvent>
#include <QTest>
#include <gtest/gtest.h>

namespace pagora {
namespace {

using test::await;
using test::waitUntil;

// Home content that counts how often it was fetched.
struct CountingRepository : AssistantRepository {
    QCoro::Task<AssistantHomePayload> fetchHomePayload(AssistantClientContext) override {
        ++fetches;
        AssistantHomePayload payload;
        payload.openingMessage.content = QStringLiteral("开场");
        co_return payload;
    }
    int fetches = 0;
};

// The memory as the context gives it; clearing forgets it.
struct MemoryContext : AssistantContextSource {
    QCoro::Task<AssistantClientContext> buildAssistantContext() override {
        AssistantClientContext context;
        // The memory is copied when a context is built, so assigning the field changes what the
        // next build or refresh sees and leaves earlier contexts as they were.
        context.userMemory = memory;
        co_return context;
    }
    void clearUserMemory() override {
        ++clears;
        memory = MippoUserMemory();
    }
    QCoro::Task<> refreshSummaryWithLlm(NativeLlmRepository &) override { co_return; }
    MippoUserMemory memory;
    int clears = 0;
};

// Numbers the entries from 1, so 4 topics give 话题1 to 话题4 and 0 leaves the list empty. The numbers
// let a test tell that the first entries were kept and not just the right amount.
MippoUserMemory memoryWith(const QString &summary, int topics, int difficulties) {
    MippoUserMemory memory;
    memory.learningFocusSummary = summary;
    for (int i = 1; i <= topics; ++i) {
        memory.recentTopicKeywords << QStringLiteral("话题%1").arg(i);
    }
    for (int i = 1; i <= difficulties; ++i) {
        memory.difficultyPatterns << QStringLiteral("难点%1").arg(i);
    }
    // A fixed time keeps the expected text constant; its 30 seconds must not show up in it.
    memory.updatedAt = DateTime::local(2025, 3, 7, 9, 5, 30);
    return memory;
}

class MippoInfoSheetsTest : public test::TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        container.override(preferencesProvider, std::shared_ptr<Preferences>(preferences));
        container.override(secureStoreProvider, std::shared_ptr<SecureStore>(std::make_shared<MemorySecureStore>()));
        container.override(bookTextSourceProvider, std::shared_ptr<BookTextSource>(std::make_shared<test::NoBookText>()));
        // Created after TempDirTest::SetUp() has run, unlike the members with initializers, which
        // exist before it.
        store = std::make_shared<LocalDataRepository>();
        container.override(dataRepositoryProvider, std::shared_ptr<DataRepository>(store));
        container.override(assistantControllerProvider, [this](ProviderContainer &c) {
            // The controller gets the fixture's own fakes, so the tests can count its calls, and
            // the persona notifier of the same container the tests read.
            return std::make_shared<AssistantNotifier>(repository, contexts, *store, c.read(mippoPersonaProvider));
        });
        // The drag test works out its heights from these 900 pixels.
        scope.resize(600, 900);
        scope.show();
    }
    void TearDown() override {
        // An ASSERT that fails midway can leave a sheet open. Deleting a sheet takes it out of its
        // parent's children, so each search finds another one until none is left.
        while (BottomSheet *sheet = scope.findChild<BottomSheet *>()) {
            delete sheet;
        }
        TempDirTest::TearDown();
    }

    AssistantNotifier &conversation() { return container.read(assistantControllerProvider); }
    void load(const MippoUserMemory &memory) {
        // The memory has to be in place before the build, which reads the context.
        contexts.memory = memory;
        await(conversation().build());
        // Building may fetch the home content too, so the count starts again here and tests see
        // just the fetches that follow.
        repository.fetches = 0;
    }
    // Polls until a sheet of this type is open and not on its way out. On a timeout it records a
    // failure and returns null, so callers still have to check the pointer before using it.
    template <class Sheet> Sheet *openSheet() {
        // Sheets closed before may still be fading out.
        Sheet *sheet = nullptr;
        EXPECT_TRUE(waitUntil([&] {
            for (Sheet *candidate : scope.findChildren<Sheet *>()) {
                if (!BottomSheet::of(candidate)->isFinishing()) {
                    sheet = candidate;
                }
            }
            return sheet != nullptr;
        }));
        return sheet;
    }
    // The task is kept and not awaited, since it stays pending while the sheet is open and the
    // test needs to click meanwhile. Await it before starting another, which replaces it.
    void startInfo() { running = std::make_unique<QCoro::Task<>>(MippoInfoSheets::_showInfoSheet(&scope, container)); }
    void startMemory() { running = std::make_unique<QCoro::Task<>>(MippoInfoSheets::_showMemoryDetailSheet(&scope, container)); }

    std::shared_ptr<MemoryPreferences> preferences = std::make_shared<MemoryPreferences>();
    // Members are destroyed in reverse order: the task goes first, then the scope and the
    // container, and the fakes that the controller was given go after them.
    CountingRepository repository;
    MemoryContext contexts;
    std::shared_ptr<LocalDataRepository> store;
    ProviderContainer container;
    AppScope scope;
    std::unique_ptr<QCoro::Task<>> running;
};

TEST_F(MippoInfoSheetsTest, NothingOpensBeforeTheConversationHasLoaded) {
    // Awaited directly with nobody there to close a sheet, so the call has to return by itself.
    await(MippoInfoSheets::_showInfoSheet(&scope, container));
    await(MippoInfoSheets::_showMemoryDetailSheet(&scope, container));
    EXPECT_EQ(scope.findChild<BottomSheet *>(), nullptr);
}

TEST_F(MippoInfoSheetsTest, TheSheetsShowTheMemoryAsItWasWhenTheyOpened) {
    const struct {
        const char *name;
        MippoUserMemory memory;
        const char *infoText;
        QStringList chips;
        QStringList lines;
        const char *empty;
        const char *updated;
    } cases[] = {
        {"no summary hides topics and difficulties", memoryWith(QString(), 4, 2), "还没有记忆", {}, {}, "暂时还没有记忆，先读几本书、记几条笔记吧。", ""},
        {"first 6 topics and 3 difficulties", memoryWith(QStringLiteral("<b>喜欢</b>历史"), 10, 5), "<b>喜欢</b>历史",
         {"话题1", "话题2", "话题3", "话题4", "话题5", "话题6"}, {"难点1", "难点2", "难点3"}, "", "上次更新：2025-03-07 09:05"},
        {"summary only", memoryWith(QStringLiteral("概要"), 0, 0), "概要", {}, {}, "", "上次更新：2025-03-07 09:05"},
    };
    // Each round goes from the info sheet to the details. In the second one, 10 topics and 5
    // difficulties go in, and 6 chips and 3 lines are expected.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        load(c.memory);
        startInfo();
        MippoInfoSheet *info = openSheet<MippoInfoSheet>();
        ASSERT_NE(info, nullptr);
        EXPECT_EQ(info->memoryText(), QString::fromUtf8(c.infoText)); // plain text, never markup
        EXPECT_EQ(info->personaName(), QStringLiteral("温和陪伴"));
        contexts.memory = MippoUserMemory(); // later changes do not reach an open sheet
        // The refresh brings the emptied memory into the conversation; a sheet that followed the
        // conversation would lose its text here.
        await(conversation().refreshHome());
        EXPECT_EQ(info->memoryText(), QString::fromUtf8(c.infoText));
        // The memory entry closes the info sheet first, then opens the details.
        contexts.memory = c.memory;
        // The details take the memory when they open, so it has to be back in the conversation
        // before the click.
        await(conversation().refreshHome());
        // Entry 2 leads to the memory; the tests below use entry 0 for the personas and entry 1
        // for the model page.
        QTest::mouseClick(info->entries()[2], Qt::LeftButton);
        MemoryDetailSheet *details = openSheet<MemoryDetailSheet>();
        ASSERT_NE(details, nullptr);
        for (MippoInfoSheet *closed : scope.findChildren<MippoInfoSheet *>()) {
            EXPECT_TRUE(BottomSheet::of(closed)->isFinishing());
        }
        EXPECT_EQ(details->topicChips(), c.chips);
        // Counts the chip widgets as well, so the list the sheet reports cannot differ in length
        // from what it displays.
        EXPECT_EQ(details->findChildren<Chip *>().size(), c.chips.size());
        EXPECT_EQ(details->difficultyLines(), c.lines);
        EXPECT_EQ(details->emptyText(), QString::fromUtf8(c.empty));
        EXPECT_EQ(details->updatedLine(), QString::fromUtf8(c.updated));
        // Holds for the case without a summary too.
        EXPECT_TRUE(details->clearButton()->isVisible());
        BottomSheet::of(details)->finish();
        // The same task goes on from the info sheet to the details, so it is awaited after the
        // second sheet is closed.
        await(std::move(*running));
    }
    EXPECT_EQ(contexts.clears, 0);
}

TEST_F(MippoInfoSheetsTest, TheMemorySheetOpensAt60PercentAndDragsBetween40And90) {
    load(memoryWith(QStringLiteral("概要"), 1, 1));
    startMemory();
    MemoryDetailSheet *details = openSheet<MemoryDetailSheet>();
    ASSERT_NE(details, nullptr);
    BottomSheet *sheet = BottomSheet::of(details);
    EXPECT_EQ(sheet->heightFraction(), 0.6);
    QWidget *panel = sheet->panel();
    // Takes y in the panel's own coordinates. A release carries no pressed buttons, because Qt
    // reports the state after the event.
    const auto send = [&](QEvent::Type type, int y) {
        const QPointF local(panel->width() / 2.0, y);
        QMouseEvent event(type, local, panel->mapToGlobal(local), Qt::LeftButton,
                          type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(panel, &event);
    };
    // The handle follows the pointer: up to 900 - 810 (90 %) at most, down to 900 - 360 (40 %) at least.
    const struct {
        // Counted from the top of the scope. At 450 the panel is 900 - 450 = 450 high, which is
        // 0.5; at 800 it would be 100 high, about 0.11, so the lower limit of 0.4 applies.
        int toSheetY;
        double fraction;
    } drags[] = {{-500, 0.9}, {450, 0.5}, {800, 0.4}};
    for (const auto &drag : drags) {
        SCOPED_TRACE(drag.toSheetY);
        send(QEvent::MouseButtonPress, 10);
        // The panel moves during the drag, so its position is read again for each event to keep
        // the pointer at the same place in the scope.
        send(QEvent::MouseMove, drag.toSheetY - panel->y());
        send(QEvent::MouseButtonRelease, drag.toSheetY - panel->y());
        // 0.002 of 900 is under 2 pixels, so the panel's edge goes to the pointer itself and does
        // not keep the 10 pixels from the press.
        EXPECT_NEAR(*sheet->heightFraction(), drag.fraction, 0.002);
        EXPECT_NEAR(panel->height(), 900 * drag.fraction, 1);
    }
    // A press below the handle drags nothing.
    send(QEvent::MouseButtonPress, 200);
    send(QEvent::MouseMove, -400);
    send(QEvent::MouseButtonRelease, -400);
    // The panel's top is at 540 now. Had the press started a drag, the pointer at 540 - 400 = 140
    // would have made the fraction about 0.84.
    EXPECT_NEAR(*sheet->heightFraction(), 0.4, 0.002);
    sheet->finish();
    await(std::move(*running));
}

TEST_F(MippoInfoSheetsTest, ClearingAsksFirstThenClosesTheSheetAndForgets) {
    // Refusing comes first, so the clear count is still 0 there and exactly 1 after the second
    // round; both rounds share the fakes.
    for (const bool confirm : {false, true}) {
        SCOPED_TRACE(confirm);
        load(memoryWith(QStringLiteral("概要"), 2, 1));
        startMemory();
        MemoryDetailSheet *details = openSheet<MemoryDetailSheet>();
        ASSERT_NE(details, nullptr);
        QTest::mouseClick(details->clearButton(), Qt::LeftButton);
        Dialog *dialog = nullptr;
        ASSERT_TRUE(waitUntil([&] {
            for (Dialog *candidate : scope.findChildren<Dialog *>()) {
                // In the second round the refused dialog may still be closing, and it must not be
                // taken for the new one.
                if (!candidate->isFinishing()) {
                    dialog = candidate;
                }
            }
            return dialog != nullptr;
        }));
        EXPECT_EQ(dialog->accessibleName(), QStringLiteral("清空记忆"));
        const QList<KitButton *> buttons = dialog->findChildren<KitButton *>();
        ASSERT_EQ(buttons.size(), 2);
        QTest::mouseClick(buttons[confirm ? 1 : 0], Qt::LeftButton);
        if (!confirm) {
            ASSERT_TRUE(waitUntil([&] { return dialog->isFinishing(); }));
            // Lets the code waiting for the answer run, so that the checks below would notice a
            // wrong clear.
            QCoreApplication::processEvents();
            EXPECT_FALSE(BottomSheet::of(details)->isFinishing());
            EXPECT_EQ(contexts.clears, 0);
            EXPECT_EQ(contexts.memory.learningFocusSummary, QStringLiteral("概要"));
            // Refusing leaves the sheet open, so the test has to close it for the task to end.
            BottomSheet::of(details)->finish();
            await(std::move(*running));
            continue;
        }
        // Nobody closes the sheet here: the task ends because confirming does it.
        await(std::move(*running));
        EXPECT_EQ(contexts.clears, 1);
        EXPECT_EQ(repository.fetches, 1); // the Home content is refreshed after clearing
        // Read from the conversation and not from the fake, which shows that the refresh carried
        // the emptied memory over.
        EXPECT_TRUE(conversation().state().value.context.userMemory.learningFocusSummary.isEmpty());
    }
}

TEST_F(MippoInfoSheetsTest, ChoosingAPersonaStoresItAndRefreshesOnceEvenWhenItIsTheCurrentOne) {
    load(memoryWith(QStringLiteral("概要"), 0, 0));
    MippoPersonaNotifier &personas = container.read(mippoPersonaProvider);
    // The same persona twice: the second choice is the current one, and still refreshes.
    for (const char *id : {"calm_reliable", "calm_reliable", "study_coach"}) {
        SCOPED_TRACE(id);
        repository.fetches = 0;
        // Copied before the choice, since the chooser must tick the persona that was current when
        // it opened.
        const QString before = personas.state().persona->id;
        startInfo();
        MippoInfoSheet *info = openSheet<MippoInfoSheet>();
        ASSERT_NE(info, nullptr);
        QTest::mouseClick(info->entries()[0], Qt::LeftButton);
        MippoPersonaSheet *chooser = openSheet<MippoPersonaSheet>();
        ASSERT_NE(chooser, nullptr);
        ASSERT_EQ(chooser->entries().size(), 3);
        QStringList checked;
        for (ListEntry *entry : chooser->entries()) {
            // The tick is the trailing icon; comparing the whole list below also rules out a
            // second ticked entry.
            if (!entry->trailingIcon().isEmpty()) {
                checked << entry->title();
            }
        }
        EXPECT_EQ(checked, QStringList{MippoPersonaCatalog::resolveById(before).name});
        const int index = QString::fromUtf8(id) == QLatin1String("study_coach") ? 2 : 1;
        QTest::mouseClick(chooser->entries()[index], Qt::LeftButton);
        // Choosing ends the task without any call to finish().
        await(std::move(*running));
        EXPECT_EQ(personas.state().persona->id, QString::fromUtf8(id));
        EXPECT_EQ(preferences->getString(QStringLiteral("mippo_persona_id")), QString::fromUtf8(id));
        EXPECT_EQ(repository.fetches, 1);
    }
    EXPECT_EQ(MippoPersonaSheet::_personaIcon(QStringLiteral("study_coach")), QStringLiteral("sports"));
    EXPECT_EQ(MippoPersonaSheet::_personaIcon(QStringLiteral("calm_reliable")), QStringLiteral("psychology"));
    EXPECT_EQ(MippoPersonaSheet::_personaIcon(QStringLiteral("warm_companion")), QStringLiteral("favorite_border"));

    // An open info sheet follows the persona.
    MippoInfoSheet sheet(MippoUserMemory(), personas, &scope);
    // The loop ended on study_coach, so this is a real change and the name has to follow it.
    personas.selectPersona(QStringLiteral("warm_companion"));
    EXPECT_EQ(sheet.personaName(), QStringLiteral("温和陪伴"));
}

TEST_F(MippoInfoSheetsTest, TheModelEntryPushesTheModelSettingsPage) {
    load(MippoUserMemory());
    startInfo();
    MippoInfoSheet *info = openSheet<MippoInfoSheet>();
    ASSERT_NE(info, nullptr);
    QTest::mouseClick(info->entries()[1], Qt::LeftButton);
    // The cast gives null for any other screen on top, so the wait ends only when the settings
    // page is there.
    ASSERT_TRUE(waitUntil([&] { return qobject_cast<MippoModelSettingsScreen *>(Navigator::of(&scope).top()); }));
    // The task is awaited after the page is popped, which is what lets it finish.
    Navigator::of(&scope).pop(Navigator::of(&scope).top());
    await(std::move(*running));
}

TEST(MemoryDetailFormatTest, LocalTimeWithTwoDigitFields) {
    // Seconds are cut off, not rounded: 09:05:59 stays 09:05.
    EXPECT_EQ(MemoryDetailSheet::_formatDate(DateTime::local(2025, 3, 7, 9, 5, 59)), QStringLiteral("2025-03-07 09:05"));
    // The time goes in as UTC and must come out as local time, so the expected text is the same in
    // whatever zone the test runs.
    EXPECT_EQ(MemoryDetailSheet::_formatDate(DateTime::local(2025, 12, 31, 23, 0).toUtc()), QStringLiteral("2025-12-31 23:00"));
}

} // namespace
} // namespace pagora
