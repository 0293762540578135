/*
 * Drives the settings page through its entries, dialogs and sheets, and checks the texts shown and
 * the state left behind. The fixture puts in-memory preferences, an in-memory secure store and a
 * fake file picker into a provider container, then builds the page on it. Tests either change a
 * notifier's state directly or send clicks and keys, and read the outcome from the list entries,
 * the stores or the disk. Dialogs and sheets open asynchronously, so a test polls until the widget
 * turns up before it touches it. Expected texts are Chinese unless a test switches the scope to
 * English.
 */
#include "assistant/assistant_test_support.h"
#include "core/paths.h"
#include "core/platform_providers.h"
#include "core/preferences.h"
#include "core/secure_store.h"
#include "core/task.h"
#include "l10n/app_localizations.h"
#include "providers/app_theme_provider.h"
#include "providers/locale_provider.h"
#include "repositories/data_repository_provider.h"
#include "screens/settings/controller/settings_data_flow.h"
#include "screens/settings/mippo_model_settings_screen.h"
#include "screens/settings/settings_dialogs.h"
#include "screens/settings/settings_screen.h"
#include "services/auth_notifier.h"
#include "services/leftover_sweep.h"
#include "services/reader_engine_prefs.h"
#include "support/await.h"
#include "support/backup_files.h"
#include "support/fake_pickers.h"
#include "support/temp_dir.h"
#include "theme/app_scope.h"
#include "utils/zip_archive.h"
#include "widgets/file_dialog_picker.h"
#include "widgets/kit_button.h"
#include "widgets/list_entry.h"
#include "widgets/navigator.h"
#include "widgets/overlay.h"
#include "widgets/pagora_pressable.h"
#include "widgets/share_dialog.h"
#include "widgets/snack_bar.h"
#include "widgets/switch.h"
#include "widgets/text_field.h"
#include "widgets/text_label.h"

#include <QClipboard>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMimeData>
#include <QTest>
#include <QUrl>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace pagora;

namespace {

class SettingsScreenTest : public test::TempDirTest {
protected:
    void SetUp() override {
        test::TempDirTest::SetUp();
        // The overrides come before the page is constructed, because the page receives the
        // container and may read from it at once. The container gets the interface type, while the
        // fixture keeps the concrete object so that tests can read back what was stored.
        container.override(preferencesProvider, std::shared_ptr<Preferences>(preferences));
        container.override(secureStoreProvider,
                           std::shared_ptr<SecureStore>(std::make_shared<MemorySecureStore>()));
        container.override<BookTextSource>(bookTextSourceProvider, std::make_shared<test::NoBookText>());
        container.override(filePickerProvider,
                           std::shared_ptr<FilePicker>(std::make_shared<test::FakeFilePicker>()));
        scope.resize(600, 900);
        scope.setLocalizations(zh);
        screen = new SettingsScreen(container, &scope);
        // The page is sized by hand to the scope's 600 by 900, which gives its entries room for
        // the clicks that QTest aims at their centres.
        screen->resize(scope.size());
        scope.show();
        // The session load must be over before a test starts: a late result could overwrite the
        // state that a test sets through setState.
        EXPECT_TRUE(test::waitUntil([this] { return !auth().state().isLoading; }));
    }
    void TearDown() override {
        // The page goes while the scope and container it was built on still exist. Deleting it
        // also takes it out of its parent's child list, so the scope does not delete it a second
        // time.
        delete screen;
        test::TempDirTest::TearDown();
    }
    AuthNotifier &auth() { return container.read(authControllerProvider); }
    // The page hands out the pressable that takes the clicks; title, subtitle, value and badge are
    // read from the ListEntry that belongs to it.
    static ListEntry *tile(PagoraPressable *entry) { return SettingsScreen::tileOf(entry); }
    // Phone and password flag are the two values that vary, since the expected account subtitles
    // are made of them. The id and the e-mail appear in none of the texts.
    static AuthUser user(const QString &phone, bool hasPassword) {
        AuthUser u;
        u.id = 7;
        u.phone = phone;
        u.email = QStringLiteral("a@b.c");
        u.hasPassword = hasPassword;
        return u;
    }

    std::shared_ptr<MemoryPreferences> preferences = std::make_shared<MemoryPreferences>();
    // Members are destroyed in reverse order, so the scope goes before the localizations it was
    // given and before the container.
    ProviderContainer container;
    AppLocalizationsZh zh;
    AppLocalizationsEn en;
    AppScope scope;
    SettingsScreen *screen = nullptr;
};

TEST_F(SettingsScreenTest, TheAccountEntryFollowsTheSessionAndKeepsItWhileReloading) {
    // Two rows are edge cases. Without a phone number the separator stays, giving " · 未设置密码" with
    // its leading space. While loading over an existing session the account is still shown, so a
    // reload does not flash the signed-out texts.
    const struct {
        const char *name;
        bool loading;
        std::optional<AuthUser> user;
        QString title;
        QString subtitle;
    } cases[] = {
        {"signed out", false, std::nullopt, "登录 / 注册", "手机号验证码登录，密码可选设置"},
        {"phone and password", false, user("13800000000", true), "设置", "13800000000 · 已设置密码"},
        {"no phone, no password", false, user("", false), "设置", " · 未设置密码"},
        {"reloading over a session", true, user("13800000000", false), "设置", "13800000000 · 未设置密码"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        AuthState state;
        state.isLoading = c.loading;
        // Without a user the session stays empty, and that is what makes the entry offer sign-in.
        if (c.user) {
            state.session = AuthSession{QStringLiteral("token"), QStringLiteral("bearer"), *c.user};
        }
        auth().setState(state);
        EXPECT_EQ(tile(screen->accountEntry())->title(), c.title);
        EXPECT_EQ(tile(screen->accountEntry())->subtitle(), c.subtitle);
    }
}

TEST_F(SettingsScreenTest, HeadingsLanguageThemeAndVersionFollowTheirHolders) {
    EXPECT_EQ(tile(screen->versionEntry())->value(), QStringLiteral("0.1.0+1"));
    // The page was built in Chinese, so this also checks that texts already on screen are replaced
    // when the scope's localizations change.
    scope.setLocalizations(en);
    EXPECT_EQ(screen->headings(), (QStringList{"ACCOUNT & SECURITY", "MIPPO & MODELS", "APPEARANCE",
                                               "DATA & SECURITY", "ABOUT"}));
    EXPECT_EQ(tile(screen->modelsEntry())->subtitle(),
              QStringLiteral("Configure your own OpenAI-compatible model service"));

    // An empty locale means following the system. Languages are named in their own script, so "中文"
    // is expected on an English page. Setting the locale does not switch the scope's localizations
    // here, which is why the theme badges below are still English.
    LocaleNotifier &locale = container.read(localeProvider);
    const struct {
        std::optional<QLocale> chosen;
        QString shown;
    } languages[] = {{std::nullopt, "Follow System"},
                     {QLocale(QLocale::English), "English"},
                     {QLocale(QLocale::Chinese), "中文"}};
    for (const auto &c : languages) {
        locale.setLocale(c.chosen);
        EXPECT_EQ(tile(screen->languageEntry())->value(), c.shown);
    }

    AppThemeNotifier &theme = container.read(appThemeProvider);
    // The badge reads "Follow system" with a small s, unlike the language entry's "Follow System":
    // the two texts are not interchangeable.
    for (const auto &[mode, badge] :
         {std::pair(ThemeMode::dark, "Dark"), std::pair(ThemeMode::light, "Light"),
          std::pair(ThemeMode::system, "Follow system")}) {
        theme.setMode(mode);
        EXPECT_EQ(tile(screen->themeEntry())->badge(), QString::fromUtf8(badge));
    }
}

TEST_F(SettingsScreenTest, TheModelsSubtitleNamesTheProfileSavedOnTheModelsPage) {
    ASSERT_EQ(tile(screen->modelsEntry())->subtitle(), QStringLiteral("配置你自己的 OpenAI 兼容模型服务"));
    QTest::mouseClick(screen->modelsEntry(), Qt::LeftButton);
    MippoModelSettingsScreen *models = nullptr;
    // The assignment inside the condition is intended: findChild gives null until the page is
    // open, and the last poll leaves the pointer set for the lines below.
    ASSERT_TRUE(test::waitUntil([&] { return (models = scope.findChild<MippoModelSettingsScreen *>()); }));
    QTest::mouseClick(models->addEntry(), Qt::LeftButton);
    MippoModelProfileEditor *editor = nullptr;
    ASSERT_TRUE(test::waitUntil([&] { return (editor = scope.findChild<MippoModelProfileEditor *>()); }));
    editor->nameField()->setText(QStringLiteral("我的模型"));
    editor->baseUrlField()->setText(QStringLiteral("https://api.example.com"));
    editor->apiKeyField()->setText(QStringLiteral("sk-1"));
    editor->modelField()->setText(QStringLiteral("m-1"));
    QTest::mouseClick(editor->saveButton(), Qt::LeftButton);
    // The card shows that the profile has been stored. Leaving before that could read the subtitle
    // while the old state still holds.
    ASSERT_TRUE(test::waitUntil([&] { return !models->cards().isEmpty(); }));
    QTest::keyClick(models, Qt::Key_Escape);
    // The pointer is compared and not dereferenced, so the check stays valid even if closing the
    // page deletes the widget.
    ASSERT_TRUE(test::waitUntil([&] { return Navigator::of(&scope).top() != models; }));
    EXPECT_EQ(tile(screen->modelsEntry())->subtitle(), QStringLiteral("我的模型"));
}

TEST_F(SettingsScreenTest, SevenKeyboardTapsShowTheDeveloperSectionWhoseSwitchesStoreTheOverlays) {
    // isVisibleTo asks about the section's own hidden state relative to the page, so the answer
    // does not depend on the window being exposed.
    EXPECT_FALSE(screen->developerSection()->isVisibleTo(screen));
    // The space key stands for a tap here, so the counter must react to keyboard activation as
    // well as to the mouse.
    screen->versionEntry()->setFocus();
    for (int i = 0; i < 7; ++i) {
        QTest::keyClick(screen->versionEntry(), Qt::Key_Space);
    }
    EXPECT_TRUE(screen->developerSection()->isVisibleTo(screen));
    // One switch is flipped and both are read, which shows that the layout overlay is stored
    // without touching the selection overlay.
    QTest::mouseClick(screen->debugLayoutSwitch(), Qt::LeftButton);
    EXPECT_TRUE(ReaderEnginePrefs::getDebugLayout(*preferences));
    EXPECT_TRUE(screen->debugLayoutSwitch()->isChecked());
    EXPECT_FALSE(screen->debugSelectionSwitch()->isChecked());

    QTest::mouseClick(screen->disableDevModeEntry(), Qt::LeftButton);
    EXPECT_FALSE(screen->developerSection()->isVisibleTo(screen));
    EXPECT_TRUE(ReaderEnginePrefs::getDebugLayout(*preferences)); // the overlays keep their values
}

TEST_F(SettingsScreenTest, TheBackupDialogStaysOpenWhileThePasswordsDiffer) {
    // The outer optional is filled when ask returns; the two inner ones are its result. For an
    // unencrypted backup the middle one is filled and the innermost, the password, is empty.
    std::optional<std::optional<std::optional<QString>>> answer;
    // The coroutine uses the lambda's captures after it has suspended, so the lambda needs a name
    // and a life as long as the test. A temporary called in place would be gone while the dialog
    // is still open.
    auto ask = [&]() -> QCoro::Task<> { answer = co_await BackupPasswordForm::ask(screen); };
    detach(ask());
    BackupPasswordForm *form = nullptr;
    ASSERT_TRUE(test::waitUntil([&] { return (form = scope.findChild<BackupPasswordForm *>()) != nullptr; }));
    form->passwordField()->setText(QStringLiteral("secret"));
    // The two entries differ in the case of the last letter alone, so a comparison that ignores
    // case would fail this test.
    form->repeatField()->setText(QStringLiteral("secreT"));
    form->press(BackupPasswordButton::confirm);
    // Pending events run first, so that a dialog which wrongly accepted the input would have had a
    // chance to deliver its answer before the check.
    QCoreApplication::processEvents();
    EXPECT_FALSE(answer.has_value());
    EXPECT_TRUE(form->mismatchLabel()->isVisibleTo(form));
    EXPECT_EQ(form->mismatchLabel()->text(), QStringLiteral("两次输入的密码不一致"));

    // "不加密" empties both fields and answers an unencrypted backup.
    form->press(BackupPasswordButton::noEncryption);
    // The fields are read before the wait below runs the event loop, in which the closed form may
    // be deleted.
    EXPECT_TRUE(form->passwordField()->text().isEmpty());
    EXPECT_TRUE(form->repeatField()->text().isEmpty());
    ASSERT_TRUE(test::waitUntil([&] { return answer.has_value(); }));
    ASSERT_TRUE(answer->has_value());
    EXPECT_FALSE(answer->value().has_value());
}

// "复制" in the share dialog puts a link to the exported archive on the clipboard: the archive is still
// there once "完成" closed the dialog, for a paste later on, and goes with the next start's sweep.
TEST_F(SettingsScreenTest, ACopiedBackupOutlivesTheShareDialogUntilTheNextStartsSweep) {
    // Clicks the first visible button with exactly this label. Hidden buttons are passed over
    // because findChildren returns them too, and false lets the caller's assertion report a
    // missing button.
    auto clickButton = [](QWidget *in, const QString &label) {
        for (KitButton *button : in->findChildren<KitButton *>()) {
            if (button->text() == label && button->isVisible()) {
                QTest::mouseClick(button, Qt::LeftButton);
                return true;
            }
        }
        return false;
    };
    QTest::mouseClick(screen->backupEntry(), Qt::LeftButton);
    BackupPasswordForm *form = nullptr;
    ASSERT_TRUE(test::waitUntil([&] { return (form = scope.findChild<BackupPasswordForm *>()) != nullptr; }));
    form->press(BackupPasswordButton::noEncryption);
    BottomSheet *sheet = nullptr;
    ASSERT_TRUE(test::waitUntil([&] {
        // A sheet on its way out can still be a child of the scope. Finishing sheets leave the
        // pointer as it was, so the wait ends once a sheet that is staying open has been found.
        for (BottomSheet *open : scope.findChildren<BottomSheet *>()) {
            sheet = open->isFinishing() ? sheet : open;
        }
        return sheet != nullptr;
    }));
    ASSERT_TRUE(clickButton(sheet, QStringLiteral("系统分享")));
    ShareDialog *share = nullptr;
    ASSERT_TRUE(test::waitUntil([&] { return (share = ShareDialog::current()) != nullptr; }));
    // The path is copied out now, because the dialog is gone by the time it is compared with the
    // clipboard.
    const QString archive = share->path();
    ASSERT_TRUE(clickButton(share, QStringLiteral("复制")));
    ASSERT_TRUE(clickButton(share, QStringLiteral("完成")));
    ASSERT_TRUE(test::waitUntil([] {
        // deleteLater merely posts an event. Sending those events by hand on each poll lets the
        // dialog be destroyed without a return to an outer event loop.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return ShareDialog::current() == nullptr;
    }));

    // The clipboard names the archive, which is still there, whole and the user's alone.
    const QMimeData *copied = QGuiApplication::clipboard()->mimeData();
    ASSERT_NE(copied, nullptr);
    ASSERT_EQ(copied->urls().size(), 1);
    const QString named = copied->urls().constFirst().toLocalFile();
    EXPECT_EQ(named, archive);
    EXPECT_EQ(copied->text(), QStringLiteral("书帆全量数据备份 (.pgb)"));
    ASSERT_TRUE(QFileInfo::exists(named));
    EXPECT_EQ(QFileInfo(named).absolutePath(), libraryTemporaryDirectory());
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(named).constData(), &info), 0);
    // st_mode also carries the file type, so it is masked to the nine permission bits. 0600 is
    // read and write for the owner and nothing for group and others.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_FALSE(ZipArchive::open(named)->entries().empty());

    // The next start's sweep takes it.
    LeftoverSweep sweep(container.read(dataRepositoryProvider).getAllBooks(), {},
                        QDateTime::currentDateTime().addSecs(60));
    // The work is done in batches, and the call returns true while more remains, hence the empty
    // body. The time given to the sweep lies 60 seconds ahead, so the archive written a moment ago
    // is older than it.
    while (sweep.sweepSome(16)) {
    }
    EXPECT_TRUE(sweep.removed().contains(named));
    EXPECT_FALSE(QFileInfo::exists(named));
}

// A picked file that is no backup: its error's text is the message, as raised, in either language.
TEST_F(SettingsScreenTest, ARestoreOfAFileWithoutDataShowsTheErrorsTextInEitherLanguage) {
    const QString archive = root() + QStringLiteral("/empty.pgb");
    ASSERT_TRUE(test::writeArchiveWithoutData(archive));
    // The downcast holds because SetUp installed a FakeFilePicker under this provider.
    auto &files = static_cast<test::FakeFilePicker &>(container.read(filePickerProvider));
    for (const AppLocalizations *localizations :
         {static_cast<const AppLocalizations *>(&zh), static_cast<const AppLocalizations *>(&en)}) {
        SCOPED_TRACE(localizations->isZh() ? "zh" : "en");
        scope.setLocalizations(*localizations);
        // The first round's message must be gone before the second click; otherwise the wait below
        // would be met at once by the old snack bar and the second language would go unchecked.
        if (SnackBar::current()) {
            SnackBar::current()->finish(false);
        }
        files.answers = {{archive}};
        QTest::mouseClick(screen->restoreEntry(), Qt::LeftButton);
        ASSERT_TRUE(test::waitUntil([] { return SnackBar::current() != nullptr; }));
        EXPECT_EQ(SnackBar::current()->message(),
                  QStringLiteral("Exception: Invalid backup: data.json not found"));
    }
}

TEST_F(SettingsScreenTest, TheLanguageDialogMarksTheCurrentChoiceAndSetsTheChosenOne) {
    container.read(localeProvider).setLocale(QLocale(QLocale::English));
    // Started without waiting for it: the picker completes after a choice, and that choice is made
    // by the click further down.
    detach(screen->showLanguagePicker());
    Dialog *dialog = nullptr;
    ASSERT_TRUE(test::waitUntil([&] { return (dialog = scope.findChild<Dialog *>()) != nullptr; }));
    const QList<ListEntry *> options = dialog->findChildren<ListEntry *>();
    ASSERT_EQ(options.size(), 3);
    EXPECT_EQ(options[0]->title(), QStringLiteral("跟随系统"));
    // English was set above and is the third option, so the mark must sit there and nowhere else.
    EXPECT_EQ((QList<bool>{options[0]->isChosen(), options[1]->isChosen(), options[2]->isChosen()}),
              (QList<bool>{false, false, true}));
    QTest::mouseClick(dialog->findChildren<ListEntry *>()[0], Qt::LeftButton);
    // Following the system is stored as an empty locale, not as a locale of its own.
    ASSERT_TRUE(test::waitUntil([&] { return !container.read(localeProvider).state().has_value(); }));
    EXPECT_EQ(tile(screen->languageEntry())->value(), QStringLiteral("跟随系统"));
}

} // namespace
