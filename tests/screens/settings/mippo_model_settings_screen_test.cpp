/*
 * Tests the page where a user keeps model profiles, from the editor's fields down to what is
 * stored and sent. Profiles live in a preferences file, while each API key is kept apart in the
 * keyring, under a fixed prefix and the profile's apiKeyRef. The tests work the page's widgets and
 * then check the store, the keyring, the loopback server's requests and the snack bar. Many steps
 * are coroutines, so a test starts one by a click, waits for its visible effect and only then
 * reads the result. The keyring is a real one, so teardown has to take out the keys again while
 * the stored profiles still name them.
 */
#include "assistant/assistant_test_support.h"
#include "assistant/sources/mippo_model_provider.h"
#include "core/platform_providers.h"
#include "core/preferences.h"
#include "core/secure_store.h"
#include "l10n/app_localizations.h"
#include "providers/assistant_providers.h"
#include "screens/settings/mippo_model_settings_screen.h"
#include "support/await.h"
#include "support/loopback_server.h"
#include "support/temp_dir.h"
#include "theme/app_scope.h"
#include "utils/logger.h"
#include "widgets/app_bar.h"
#include "widgets/drop_down.h"
#include "widgets/input_dialog.h"
#include "widgets/kit_button.h"
#include "widgets/list_entry.h"
#include "widgets/navigator.h"
#include "widgets/overlay.h"
#include "widgets/snack_bar.h"
#include "widgets/switch.h"
#include "widgets/text_field.h"
#include "widgets/text_label.h"

#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>
#include <gtest/gtest.h>

namespace pagora {

// The editor's own task (whether it saved) and the id maker, which the screen keeps to itself.
struct MippoModelSettingsScreenTestAccess {
    // The task is handed back without being awaited, so a caller can work the open editor first
    // and ask for the outcome later.
    static QCoro::Task<bool> openProfileEditor(MippoModelSettingsScreen &screen, std::optional<MippoModelProfile> profile) {
        return screen._openProfileEditor(std::move(profile));
    }
    static QString generateProfileId() { return MippoModelSettingsScreen::_generateProfileId(); }
};

namespace {

using test::await;
using test::waitUntil;

// The real keyring, whose writes a test can make fail.
struct FaultyKeyring : SecureStore {
    // The fixture reads and removes keys through this member directly, which works whatever
    // failWrites says.
    KeychainSecureStore real{QStringLiteral("pagora-tests")};
    bool failWrites = false;
    QCoro::Task<std::optional<QString>> read(QString key) override { co_return co_await real.read(key); }
    QCoro::Task<> write(QString key, QString value) override {
        // Throws before the real keyring is touched, so a failed write leaves the value stored
        // before as it was. As this is a coroutine, the exception reaches the caller when it
        // awaits the task.
        if (failWrites) {
            throw AppException(QStringLiteral("keyring locked"));
        }
        co_await real.write(key, value);
    }
    QCoro::Task<> remove(QString key) override { co_await real.remove(key); }
};

// A new profile's fields, as typed.
struct Typed {
    QString name = QStringLiteral("本地服务");
    // Null means not given, and the table test then fills in a usable address. A blank string
    // counts as typed and is left alone.
    QString baseUrl{};
    QString apiKey = QStringLiteral("sk-typed-0001");
    QString model = QStringLiteral("m-1");
    // Unset leaves the editor's own starting value in the field, while an empty string clears it.
    // The same holds for the three fields below.
    std::optional<QString> path{};
    std::optional<QString> timeout{};
    std::optional<QString> temperature{};
    std::optional<QString> topP{};
};

class MippoModelSettingsTest : public test::TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        Logger::resetForTesting();
        // A real file and not a store in memory, because one test reads it back to search it for
        // keys.
        preferencesFile = root() + QStringLiteral("/preferences.ini");
        container.override(preferencesProvider, std::shared_ptr<Preferences>(std::make_shared<SettingsPreferences>(preferencesFile)));
        container.override(secureStoreProvider, std::shared_ptr<SecureStore>(keyring));
        container.override(bookTextSourceProvider, std::shared_ptr<BookTextSource>(std::make_shared<test::NoBookText>()));
        scope.resize(600, 900);
        scope.show();
        open();
    }
    void TearDown() override {
        // These keys sit in the machine's keyring and would outlast the run. They have to go
        // before the profiles do, since only a profile's apiKeyRef tells which entry is its own.
        for (const MippoModelProfile &profile : store().load().profiles) {
            await(keyring->real.remove(QStringLiteral("mippo_model_api_key_") + profile.apiKeyRef));
        }
        // The pointer turns null when the page has already been deleted, and deleting null does
        // nothing. The page goes before the base class clears up.
        delete screen.data();
        TempDirTest::TearDown();
    }

    void open() {
        screen = new MippoModelSettingsScreen(container);
        // The task ends only when the page is left. It is kept so that a test can await that
        // moment and see the result.
        pushed = std::make_unique<QCoro::Task<QVariant>>(Navigator::of(&scope).push(screen));
    }
    MippoModelStore &store() { return container.read(mippoModelStoreProvider); }
    MippoModelNotifier &notifier() { return container.read(mippoModelProvider); }
    std::optional<QString> storedKey(const MippoModelProfile &profile) {
        // Reads past the wrapper and spells out the entry's name, so the naming is checked too.
        // Nothing stored gives nullopt.
        return await(keyring->real.read(QStringLiteral("mippo_model_api_key_") + profile.apiKeyRef));
    }
    QString snack() { return SnackBar::current() ? SnackBar::current()->message() : QString(); }
    void waitForSnack(const QString &text) {
        // Waits for exactly this text and, when it does not come, reports the one that is showing.
        // The failure does not stop the test.
        EXPECT_TRUE(waitUntil([&] { return snack() == text; })) << "snack bar: " << snack().toStdString();
    }

    // Opens the editor; the task answers whether it saved.
    MippoModelProfileEditor *openEditor(std::optional<MippoModelProfile> profile = std::nullopt) {
        // The task starts at once, so the sheet is up before the search below. It takes the place
        // of the task from the editor before, which a test should have awaited by then.
        editorTask = std::make_unique<QCoro::Task<bool>>(MippoModelSettingsScreenTestAccess::openProfileEditor(*screen, profile));
        // Editors closed before may still be fading out.
        for (MippoModelProfileEditor *editor : scope.findChildren<MippoModelProfileEditor *>()) {
            if (!BottomSheet::of(editor)->isFinishing()) {
                return editor;
            }
        }
        return nullptr;
    }
    static void fill(MippoModelProfileEditor *editor, const Typed &typed) {
        editor->nameField()->setText(typed.name);
        editor->baseUrlField()->setText(typed.baseUrl);
        editor->apiKeyField()->setText(typed.apiKey);
        editor->modelField()->setText(typed.model);
        // The four fields above are always overwritten, even with an empty string. These are
        // touched only when a value was given, so that the editor's starting values can be tested
        // too.
        if (typed.path) {
            editor->pathField()->setText(*typed.path);
        }
        if (typed.timeout) {
            editor->timeoutField()->setText(*typed.timeout);
        }
        if (typed.temperature) {
            editor->temperatureField()->setText(*typed.temperature);
        }
        if (typed.topP) {
            editor->topPField()->setText(*typed.topP);
        }
    }
    // Saves a new profile through the editor and answers it as stored.
    MippoModelProfile addProfile(const Typed &typed) {
        MippoModelProfileEditor *editor = openEditor();
        fill(editor, typed);
        QTest::mouseClick(editor->saveButton(), Qt::LeftButton);
        // The typed fields must be complete. A refused save leaves the editor open and its task
        // unfinished, so this would wait for an answer that does not come.
        EXPECT_TRUE(await(std::move(*editorTask)));
        // A new profile is added at the end, so the last one is the one just saved.
        return store().load().profiles.back();
    }
    // Starts a connection test of a card and waits until it has ended.
    void runTest(MippoModelProfileCard *card) {
        // The second button of a card starts the test. The click only sets it going, so callers
        // wait on isTesting() or on the snack bar before they read a result.
        QTest::mouseClick(card->buttons()[1], Qt::LeftButton);
    }

    // Kept here as well as in the container, so that a test can make writes fail and look at
    // stored keys.
    std::shared_ptr<FaultyKeyring> keyring = std::make_shared<FaultyKeyring>();
    QString preferencesFile;
    ProviderContainer container;
    AppScope scope;
    // A QPointer, because the page may be deleted when it is closed; a plain pointer would then
    // dangle.
    QPointer<MippoModelSettingsScreen> screen;
    std::unique_ptr<QCoro::Task<QVariant>> pushed;
    std::unique_ptr<QCoro::Task<bool>> editorTask;
    test::LoopbackServer server;
};

TEST_F(MippoModelSettingsTest, TheEditorRefusesMissingFieldsAndReadsNumbersWithTheirFallBacks) {
    // The rows share one store and run in order, so only the first row that saves may become the
    // default. Refused rows leave out the expected values, which are not compared for them.
    const struct {
        const char *name;
        Typed typed;
        bool saved;
        // Text that is no number, and numbers that are not finite, fall back to 45, 0.7 and 1.0. A
        // typed 0 stays 0 and " 12 " is read as 12, so the fallback must not be triggered by zero
        // or by spaces.
        int64_t timeout = 0;
        double temperature = 0;
        double topP = 0;
        // An untouched path field gives /chat/completions, blanks typed over it give an empty
        // path, and " /v2/chat " loses its spaces.
        const char *path = nullptr;
        bool isDefault = false;
    } cases[] = {
        {"no name", {.name = QStringLiteral("  ")}, false},
        {"no base URL", {.baseUrl = QStringLiteral(" ")}, false},
        {"no model", {.model = QString()}, false},
        {"new without key", {.apiKey = QStringLiteral("   ")}, false},
        {"text falls back, first is default",
         {.path = QStringLiteral("  "), .timeout = QStringLiteral("abc"), .temperature = QStringLiteral("x"), .topP = QString()},
         true, 45, 0.7, 1.0, "", true},
        {"zero kept, not finite falls back, later not default",
         {.timeout = QStringLiteral("0"), .temperature = QStringLiteral("NaN"), .topP = QStringLiteral("inf")},
         true, 0, 0.7, 1.0, "/chat/completions", false},
        {"overflowing and spelled-out infinities fall back",
         {.path = QStringLiteral(" /v2/chat "), .timeout = QStringLiteral(" 12 "), .temperature = QStringLiteral("1e999"),
          .topP = QStringLiteral("-Infinity")},
         true, 12, 0.7, 1.0, "/v2/chat", false},
        {"decimals kept", {.temperature = QStringLiteral("0.25"), .topP = QStringLiteral("0.9")}, true, 45, 0.25, 0.9,
         "/chat/completions", false},
    };
    int stored = 0;
    // Copied and not taken by reference, since rows without an address get one below.
    for (auto c : cases) {
        SCOPED_TRACE(c.name);
        // Asks for null and not for empty, so that the row with a blank address keeps it and is
        // refused. The spaces around the filled-in address check that it is trimmed.
        if (c.typed.baseUrl.isNull()) {
            c.typed.baseUrl = QStringLiteral(" https://api.example.com/v1 ");
        }
        MippoModelProfileEditor *editor = openEditor();
        ASSERT_NE(editor, nullptr);
        fill(editor, c.typed);
        QTest::mouseClick(editor->saveButton(), Qt::LeftButton);
        if (!c.saved) {
            waitForSnack(QStringLiteral("请完整填写必填项"));
            EXPECT_TRUE(BottomSheet::of(editor) && !BottomSheet::of(editor)->isFinishing()); // stays open
            QTest::mouseClick(editor->cancelButton(), Qt::LeftButton);
            // Cancelling ends the editor's task with false, which also leaves the way free for the
            // next row.
            EXPECT_FALSE(await(std::move(*editorTask)));
            continue;
        }
        EXPECT_TRUE(await(std::move(*editorTask)));
        waitForSnack(QStringLiteral("模型档案已保存"));
        const MippoModelConfigState config = store().load();
        // Counts saved rows only: refused ones have already gone on to the next row. The count
        // also shows that no refused row was stored.
        ASSERT_EQ(int(config.profiles.size()), ++stored);
        const MippoModelProfile &p = config.profiles.back();
        EXPECT_EQ(p.name, c.typed.name.trimmed());
        EXPECT_EQ(p.baseUrl, QStringLiteral("https://api.example.com/v1"));
        EXPECT_EQ(p.timeoutSeconds, c.timeout);
        // Compared exactly, so 0.25 and 0.9 have to come through the store without any loss.
        EXPECT_EQ(p.temperature, c.temperature);
        EXPECT_EQ(p.topP, c.topP);
        EXPECT_EQ(p.path, QString::fromUtf8(c.path));
        EXPECT_EQ(p.isDefault, c.isDefault);
        // The key is not part of the profile; it is looked up in the keyring through the profile's
        // reference, and must be stored trimmed.
        EXPECT_EQ(storedKey(p), c.typed.apiKey.trimmed());
        // Id and key reference: microseconds since the epoch (16 digits now) and 0..9998.
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d{17,20}$")).match(p.id).hasMatch()) << p.id.toStdString();
        // The entry in the keyring has a name of its own and does not reuse the profile's id.
        EXPECT_NE(p.apiKeyRef, p.id);
    }
    // The list shows what was stored; the first is the default, named above the cards.
    ASSERT_EQ(screen->cards().size(), 4);
    EXPECT_TRUE(screen->cards()[0]->showsDefaultChip());
    EXPECT_FALSE(screen->cards()[1]->showsDefaultChip());
    // The subtitle is the name alone, though several profiles share it here; the chips checked
    // above tell which of them is the default.
    EXPECT_EQ(screen->defaultEntry()->subtitle(), QStringLiteral("本地服务"));
    EXPECT_EQ(screen->cards()[0]->subtitle(), QStringLiteral("m-1\nhttps://api.example.com/v1"));
    // A stored configuration that lost every store's marks is normalised on load (first default).
}

TEST_F(MippoModelSettingsTest, AKeyIsNeverShownAgainAndEditingWithoutOneKeepsIt) {
    const QString key = QStringLiteral("sk-secret-4242-abcd");
    MippoModelProfile profile = addProfile({.baseUrl = QStringLiteral("https://api.example.com"), .apiKey = key});

    // Reopened: every field shows the profile but the key, which is empty with the editing hint.
    MippoModelProfileEditor *editor = openEditor(profile);
    EXPECT_EQ(editor->nameField()->text(), QStringLiteral("本地服务"));
    EXPECT_EQ(editor->temperatureField()->text(), QStringLiteral("0.7"));
    EXPECT_EQ(editor->topPField()->text(), QStringLiteral("1.0"));
    EXPECT_EQ(editor->timeoutField()->text(), QStringLiteral("45"));
    EXPECT_EQ(editor->reasoningDepth()->value(), QStringLiteral("medium"));
    EXPECT_EQ(editor->apiKeyField()->text(), QString());
    // Password mode hides the text on the screen, and the input method hint asks on-screen
    // keyboards not to remember it. Both are needed, as neither covers the other.
    EXPECT_EQ(editor->apiKeyField()->lineEdit()->echoMode(), QLineEdit::Password);
    EXPECT_TRUE(editor->apiKeyField()->lineEdit()->inputMethodHints() & Qt::ImhSensitiveData);
    EXPECT_EQ(editor->apiKeyField()->lineEdit()->placeholderText(), QStringLiteral("如需更新 API Key，请重新输入"));

    // Walk every widget of the window: no text, accessible name or description holds the key.
    const auto shows = [&](const QString &secret) {
        for (QWidget *w : scope.findChildren<QWidget *>()) {
            QStringList texts{w->accessibleName(), w->accessibleDescription(), w->toolTip()};
            if (auto *edit = qobject_cast<QLineEdit *>(w)) {
                // displayText is what the line edit paints, which in password mode is bullets. A
                // visible field may therefore hold the key while it is being typed; only a hidden
                // one is also searched by its real text.
                texts << edit->displayText();
                // A field closed with its sheet keeps nothing either.
                if (!edit->isVisible()) {
                    texts << edit->text();
                }
            }
            if (auto *label = qobject_cast<TextLabel *>(w)) {
                texts << label->text();
            }
            if (auto *button = qobject_cast<QAbstractButton *>(w)) {
                texts << button->text();
            }
            if (texts.join(u'\n').contains(secret)) {
                return true;
            }
        }
        return false;
    };
    EXPECT_FALSE(shows(key));

    // Saved without a key: the stored one stays. Enter in a field saves too.
    editor->reasoningSwitch()->click();
    QTest::keyClick(editor->modelField()->lineEdit(), Qt::Key_Return);
    EXPECT_TRUE(await(std::move(*editorTask)));
    // Read again from the store, since the copy held so far lacks the switch that was just
    // changed.
    profile = store().load().profiles.front();
    EXPECT_TRUE(profile.enableReasoning);
    EXPECT_EQ(storedKey(profile), key);

    // Typing one replaces it; the new key is typed as bullets, never shown.
    editor = openEditor(profile);
    // Typed key by key and not set in one go, so the field handles it as it would a user's input.
    QTest::keyClicks(editor->apiKeyField()->lineEdit(), QStringLiteral("sk-new-77"));
    // "sk-new-77" has nine characters, so nine bullets must show.
    EXPECT_EQ(editor->apiKeyField()->lineEdit()->displayText(), QString(9, QChar(0x2022)));
    EXPECT_FALSE(shows(QStringLiteral("sk-new-77")));
    QTest::mouseClick(editor->saveButton(), Qt::LeftButton);
    EXPECT_TRUE(await(std::move(*editorTask)));
    EXPECT_EQ(storedKey(profile), QStringLiteral("sk-new-77"));

    // Nowhere in the preferences file or the log.
    QFile file(preferencesFile);
    // Read after both saves, so the file has had its chance to take up the first key as well as
    // its replacement.
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray prefs = file.readAll();
    EXPECT_FALSE(prefs.contains(key.toUtf8()));
    EXPECT_FALSE(prefs.contains("sk-new-77"));
    for (const QString &line : Logger::sessionLogs()) {
        EXPECT_FALSE(line.contains(key) || line.contains(QStringLiteral("sk-new-77"))) << line.toStdString();
    }
}

TEST_F(MippoModelSettingsTest, SaveRunsOnceAndAFailedWriteKeepsTheEditorAndTheState) {
    // No profile is passed, so this editor makes a new one; a second save that ran would show as a
    // second profile.
    MippoModelProfileEditor *editor = openEditor();
    fill(editor, {.baseUrl = QStringLiteral("https://a.test")});
    // Two clicks before the first save has ended: one profile, one key.
    QTest::mouseClick(editor->saveButton(), Qt::LeftButton);
    QTest::mouseClick(editor->saveButton(), Qt::LeftButton);
    EXPECT_TRUE(await(std::move(*editorTask)));
    // Waits until the first sheet is deleted, so that the second half starts with no old editor
    // about.
    ASSERT_TRUE(waitUntil([&] { return !scope.findChild<BottomSheet *>(); }));
    EXPECT_EQ(store().load().profiles.size(), 1u);

    // A copy of the whole state, compared by value after the failed save.
    const MippoModelState before = notifier().state();
    keyring->failWrites = true;
    editor = openEditor();
    fill(editor, {.name = QStringLiteral("第二个"), .baseUrl = QStringLiteral("https://b.test")});
    QTest::mouseClick(editor->saveButton(), Qt::LeftButton);
    // A failed save does not end the editor's task, so the end of the saving state is what can be
    // waited for.
    ASSERT_TRUE(waitUntil([&] { return !editor->isSaving(); }));
    // Lets queued events run, so that a close of the sheet started by mistake would show in the
    // next check.
    QCoreApplication::processEvents();
    EXPECT_FALSE(BottomSheet::of(editor)->isFinishing());
    EXPECT_EQ(editor->nameField()->text(), QStringLiteral("第二个"));
    EXPECT_EQ(notifier().state(), before);
    // The screen still lists only the first profile: one whose key could not be stored must not
    // appear.
    EXPECT_EQ(screen->cards().size(), 1);
    // The user may try again once the keyring is back.
    keyring->failWrites = false;
    QTest::mouseClick(editor->saveButton(), Qt::LeftButton);
    // It is still the task of the editor opened before the failure. One wait covers both tries,
    // and true comes only from the second.
    EXPECT_TRUE(await(std::move(*editorTask)));
    EXPECT_EQ(store().load().profiles.size(), 2u);
}

TEST_F(MippoModelSettingsTest, TheSwitchNeedsAProfileAndDeletingTheLastLeavesNothingConfigured) {
    // Clicked while the store is empty. The switch has to go back by itself, and the stored flag
    // must stay off.
    screen->customModelSwitch()->click();
    waitForSnack(QStringLiteral("请先创建并保存一个模型档案"));
    EXPECT_FALSE(screen->customModelSwitch()->isChecked());
    EXPECT_FALSE(store().load().customModelEnabled);
    EXPECT_EQ(screen->defaultEntry()->subtitle(), QStringLiteral("未配置"));
    EXPECT_EQ(screen->messageLabel()->text(), QStringLiteral("还没有模型档案。先新增一个，再让小渡使用你的模型。"));

    addProfile({.name = QStringLiteral("Mine"), .baseUrl = QStringLiteral("https://a.test")});
    screen->customModelSwitch()->click();
    // The switch turns on only after the change has gone through, hence the wait before the stored
    // flag is read.
    ASSERT_TRUE(waitUntil([&] { return screen->customModelSwitch()->isChecked(); }));
    EXPECT_TRUE(store().load().customModelEnabled);

    // Static, so it is still there when the fixture's scope, which outlives the locals of the
    // test, is torn down.
    static AppLocalizationsEn english;
    scope.setLocalizations(english);
    // The cards take on the new language some time after the scope does, so the test waits for the
    // button to read "Delete" before it clicks it.
    ASSERT_TRUE(waitUntil([&] { return !screen->cards().isEmpty() && screen->cards()[0]->buttons()[3]->text() == "Delete"; }));
    QTest::mouseClick(screen->cards()[0]->buttons()[3], Qt::LeftButton);
    Dialog *dialog = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (dialog = scope.findChild<Dialog *>()) != nullptr; }));
    EXPECT_EQ(dialog->accessibleName(), QStringLiteral("Delete Model Profile"));
    QStringList texts;
    for (TextLabel *label : dialog->findChildren<TextLabel *>()) {
        texts << label->text();
    }
    EXPECT_TRUE(texts.contains(QStringLiteral("Delete model profile \"Mine\"?"))) << texts.join(u'|').toStdString();
    const QList<KitButton *> buttons = dialog->findChildren<KitButton *>();
    // The button to click is picked by its place, so the count is made sure of first: the second
    // of the two confirms the deletion.
    ASSERT_EQ(buttons.size(), 2);
    QTest::mouseClick(buttons[1], Qt::LeftButton);
    waitForSnack(QStringLiteral("Model profile deleted"));
    EXPECT_TRUE(store().load().profiles.empty());
    // Deleting the last profile also turns the custom model off, as there is nothing left that it
    // could use.
    EXPECT_FALSE(screen->customModelSwitch()->isChecked());
    EXPECT_EQ(screen->defaultEntry()->subtitle(), QStringLiteral("Not configured"));
    EXPECT_EQ(screen->messageLabel()->text(), QStringLiteral("No model profiles yet. Add one first to let Mippo use your model."));
}

TEST_F(MippoModelSettingsTest, ConnectionTestsUseTheStoredOrATypedKeyAndNeverShowIt) {
    server.setResponder([](const test::RecordedRequest &request) -> std::optional<test::ScriptedReply> {
        const QByteArray auth = request.header("Authorization");
        // The refusal repeats the key in its message, as a service may do. The table below expects
        // *** in its place.
        if (auth == "Bearer sk-refused-9") {
            return test::jsonReply(401, R"({"error":{"message":"Incorrect API key provided: sk-refused-9"}})");
        }
        return test::jsonReply(200, test::chatReply(Json{{"content", "OK"}}));
    });
    const MippoModelProfile stored = addProfile({.baseUrl = server.baseUrl(), .apiKey = QStringLiteral("sk-stored-1")});

    // The stored key: no dialog, its time shown.
    QElapsedTimer measured;
    // Started before the click and read after the message has come up, so the time the page
    // reports can at most equal this one.
    measured.start();
    runTest(screen->cards()[0]);
    ASSERT_TRUE(waitUntil([&] { return snack().startsWith(QStringLiteral("连接成功")); }));
    const qint64 bound = measured.elapsed();
    const QRegularExpressionMatch match = QRegularExpression(QStringLiteral("^连接成功，耗时 (\\d+) ms$")).match(snack());
    ASSERT_TRUE(match.hasMatch()) << snack().toStdString();
    EXPECT_LE(match.captured(1).toLongLong(), bound);
    // Exactly one request, signed with the key from the keyring and sent without asking for one.
    ASSERT_EQ(server.requests().size(), 1);
    EXPECT_EQ(server.requests()[0].header("Authorization"), "Bearer sk-stored-1");
    EXPECT_FALSE(screen->isTesting());

    // Without a stored key the test asks for one, uses it once and keeps nothing.
    await(keyring->real.remove(QStringLiteral("mippo_model_api_key_") + stored.apiKeyRef));
    // Every row runs with no key in the keyring. A null message stands for success, whose text
    // holds a time and so is checked by its start only.
    const struct {
        const char *name;
        const char *typed; // nullptr: cancelled
        const char *message;
    } cases[] = {
        {"typed key", "  sk-typed-5  ", nullptr},
        {"cancelled", nullptr, "请提供可用的 API Key"},
        {"blank", "   ", "请提供可用的 API Key"},
        {"refused key echoed back", "sk-refused-9", "连接失败：Incorrect API key provided: ***"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Noted for each row, because the server's list goes on growing through the whole test.
        const int requests = server.requests().size();
        // Ends the message of the row before, so that the wait further down cannot be satisfied by
        // it.
        if (SnackBar::current()) {
            SnackBar::current()->finish(false);
        }
        runTest(screen->cards()[0]);
        InputDialog *dialog = nullptr;
        // The dialog of the row before may still be closing, so one that is finishing does not
        // count.
        ASSERT_TRUE(waitUntil([&] { return (dialog = InputDialog::current()) && !dialog->isFinishing(); }));
        EXPECT_TRUE(screen->isTesting()); // claimed before the key is read
        EXPECT_EQ(dialog->field()->lineEdit()->echoMode(), QLineEdit::Password);
        if (c.typed) {
            dialog->field()->setText(QString::fromUtf8(c.typed));
            dialog->confirm();
        } else {
            dialog->finish();
        }
        ASSERT_TRUE(waitUntil([&] { return !screen->isTesting(); }));
        // The test can be over before its message is up, so both are waited for. Any text will do
        // here, as the old bar was ended above.
        ASSERT_TRUE(waitUntil([&] { return !snack().isEmpty(); }));
        if (c.message) {
            EXPECT_EQ(snack(), QString::fromUtf8(c.message));
        } else {
            EXPECT_TRUE(snack().startsWith(QStringLiteral("连接成功"))) << snack().toStdString();
            // Typed with two spaces on either side, so the key has to be trimmed before it goes
            // into the header.
            EXPECT_EQ(server.requests().back().header("Authorization"), "Bearer sk-typed-5");
        }
        // A request is expected only if something is left of the typed key after trimming: one for
        // the typed and the refused key, none for the cancelled and the blank one.
        EXPECT_EQ(server.requests().size(), requests + (c.typed && QByteArray(c.typed).trimmed().size() ? 1 : 0));
        EXPECT_EQ(storedKey(stored), std::nullopt); // a test's key is never stored
    }
}

TEST_F(MippoModelSettingsTest, AStalledOrRefusedServiceIsNamedAndTheControlsComeBack) {
    server.setDefaultReply(test::ScriptedReply::silence());
    MippoModelProfile stalled = addProfile({.baseUrl = server.baseUrl()});
    // Set on the profile and saved through the notifier, which spares a trip through the editor.
    // The short limit keeps the wait for the stalled test brief.
    stalled.timeoutSeconds = 1;
    // No new key is passed, so the stored one stays and the test below can run without asking for
    // it.
    await(notifier().saveProfile(stalled, std::nullopt));
    addProfile({.name = QStringLiteral("远程"), .baseUrl = QStringLiteral("http://model.example.com")});

    runTest(screen->cards()[0]);
    // Once the request has arrived the test is truly under way, and a server that stays silent
    // keeps it there for the checks that follow.
    ASSERT_TRUE(server.waitForRequests(1));
    // While it runs, the switch, the add entry and every card button are disabled.
    EXPECT_TRUE(screen->isTesting());
    EXPECT_FALSE(screen->customModelSwitch()->isEnabled());
    EXPECT_FALSE(screen->addEntry()->isEnabled());
    for (MippoModelProfileCard *card : screen->cards()) {
        for (KitButton *button : card->buttons()) {
            EXPECT_FALSE(button->isEnabled()) << button->text().toStdString();
        }
    }
    // A second click while it runs starts nothing.
    screen->cards()[1]->buttons()[1]->click();
    // The limit of one second set above ends the test, not a reply.
    ASSERT_TRUE(waitUntil([&] { return !screen->isTesting(); }));
    EXPECT_EQ(snack(), QStringLiteral("连接失败：服务器响应超时，请稍后再试"));
    EXPECT_TRUE(screen->customModelSwitch()->isEnabled());
    EXPECT_TRUE(screen->cards()[1]->buttons()[1]->isEnabled());

    // Plain http to another computer: the client refuses before connecting.
    runTest(screen->cards()[1]);
    // Asks for words of the new message as well, because the message of the test before may still
    // be up while isTesting() is already false.
    ASSERT_TRUE(waitUntil([&] { return !screen->isTesting() && snack().contains(QStringLiteral("明文 http")); }));
    EXPECT_EQ(snack(), QStringLiteral("连接失败：未发送 API Key：明文 http 只能连接本机"));
    EXPECT_EQ(server.requests().size(), 1);

    // A reply that is not JSON: said plainly, the parser's report only in the log.
    test::LoopbackServer garbled;
    // The status is 200, so only the body can make this test fail.
    garbled.setDefaultReply(test::ScriptedReply::text(200, "<html>bad gateway</html>", "text/html"));
    addProfile({.name = QStringLiteral("网关"), .baseUrl = garbled.baseUrl()});
    runTest(screen->cards()[2]);
    ASSERT_TRUE(waitUntil([&] { return !screen->isTesting() && snack().contains(QStringLiteral("回复")); }));
    EXPECT_EQ(snack(), QStringLiteral("连接失败：服务器的回复无法读取"));

    // A refusal with an empty body from the stand-in model service: the request's own text as raised,
    // after the prefix of the interface's language.
    QProcess refusing;
    // Port 0 lets the system choose a free one, and the service then prints the port it got. The
    // empty last argument makes the body of the refusal empty.
    refusing.start(QStringLiteral(PAGORA_PYTHON3),
                   {QStringLiteral(PAGORA_FAKE_MODEL_SERVICE), QStringLiteral("--port"), QStringLiteral("0"),
                    QStringLiteral("--status"), QStringLiteral("401"), QStringLiteral("--body"), QString()});
    // Goes on until a whole line can be read. It also ends when the wait fails, for instance
    // because the process has exited; the port is then empty, and the check below reports what the
    // process wrote to its error output.
    while (!refusing.canReadLine() && refusing.waitForReadyRead(60000)) {
    }
    const QByteArray port = refusing.readLine().trimmed().mid(5); // "port 40123"
    ASSERT_FALSE(port.isEmpty()) << refusing.readAllStandardError().toStdString();
    addProfile({.name = QStringLiteral("拒绝"),
                .baseUrl = QStringLiteral("http://127.0.0.1:%1/v1").arg(QString::fromLatin1(port))});
    static AppLocalizationsZh chinese;
    static AppLocalizationsEn english;
    for (const auto &[localizations, text] :
         {std::pair<const AppLocalizations *, QString>(
              &chinese, QStringLiteral("连接失败：Model request failed (401)")),
          std::pair<const AppLocalizations *, QString>(
              &english, QStringLiteral("Connection failed: Model request failed (401)"))}) {
        scope.setLocalizations(*localizations);
        // The cards are looked up again after the change of language and not kept from before,
        // since the page may have rebuilt them.
        ASSERT_TRUE(waitUntil([&] { return screen->cards().size() == 4; }));
        // Both rounds wait for a message with "401" in it, so the one from the first round has to
        // go before the second begins.
        if (SnackBar::current()) {
            SnackBar::current()->finish(false);
        }
        runTest(screen->cards()[3]);
        ASSERT_TRUE(waitUntil([&] { return !screen->isTesting() && snack().contains(QStringLiteral("401")); }));
        EXPECT_EQ(snack(), text);
    }
    refusing.kill();
    // Waits for the killed process to end before its QProcess goes out of scope.
    refusing.waitForFinished();
}

TEST_F(MippoModelSettingsTest, BackAndEscapeCloseThePage) {
    ASSERT_EQ(Navigator::of(&scope).top(), screen.data());
    // findChild takes the first button it meets in the bar, so the test counts on that being the
    // one that goes back.
    QTest::mouseClick(screen->appBar()->findChild<QAbstractButton *>(), Qt::LeftButton);
    // Going back hands no result to whoever pushed the page, which shows as an invalid QVariant.
    EXPECT_FALSE(await(std::move(*pushed)).isValid());
    open();
    // open() has put a new page into the member, so the key goes to that one.
    QTest::keyClick(screen, Qt::Key_Escape);
    await(std::move(*pushed));
    // Both pages have left the navigator by now, so none may remain on it.
    EXPECT_EQ(Navigator::of(&scope).depth(), 0);

    // Made outside the view, then pushed into an English one: English throughout.
    static AppLocalizationsEn english;
    scope.setLocalizations(english);
    open();
    EXPECT_EQ(screen->appBar()->title(), QStringLiteral("Mippo Models"));
    EXPECT_EQ(screen->addEntry()->title(), QStringLiteral("Add Model Profile"));
}

TEST(MippoModelProfileIdTest, MicrosecondsFollowedByARandomNumberBelow9999) {
    // The random part differs from round to round and may have one to four digits, so a single id
    // would show little.
    for (int i = 0; i < 50; ++i) {
        const QString id = MippoModelSettingsScreenTestAccess::generateProfileId();
        // Taken just after the id, so it has as many digits as the time inside the id and can
        // serve as the measure for the length.
        const QString micros = QString::number(DateTime::now().microsecondsSinceEpoch());
        ASSERT_GE(id.size(), micros.size() + 1);
        // The random number goes up to 9998 and is not padded. With a time of 16 digits, an id
        // thus has 17 to 20.
        ASSERT_LE(id.size(), micros.size() + 4);
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d+$")).match(id).hasMatch());
    }
}

} // namespace
} // namespace pagora
