/*
 * Exercises the main window's shell: the selected tab, the bar or rail that changes it, the page
 * transition, the refresh counters, and how theme and language reach a running window. One
 * ProviderContainer per test is the shared state; clicks and direct setIndex calls both change the
 * tab notifier in it, and the shell's body, bar and rail follow. Tests that look inside a
 * transition switch animations on and then move its clock by hand with setAnimationTime, so they
 * do not depend on real time.
 */
#include "core/platform_providers.h"
#include "core/preferences.h"
#include "providers/app_tab_index_provider.h"
#include "providers/app_theme_provider.h"
#include "providers/locale_provider.h"
#include "providers/refresh_signals.h"
#include "screens/library/library_screen.h"
#include "screens/main_tab_screen.h"
#include "screens/pagora_page_transition.h"
#include "screens/solvane_app.h"
#include "assistant/assistant_test_support.h"
#include "services/auth_notifier.h"
#include "support/animation_time.h"
#include "support/await.h"
#include "support/window_picture.h"
#include "theme/motion.h"
#include "theme/system_appearance.h"
#include "widgets/file_dialog_picker.h"
#include "widgets/navigation.h"
#include "widgets/search_field.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

using namespace pagora;

namespace {

class ShellTest : public ::testing::Test {
protected:
    void SetUp() override {
        SystemAppearance::setOverrides(false, false);
        // A new store for each test, so a theme or language set in one is not there in the next.
        container.override(preferencesProvider,
                           std::shared_ptr<Preferences>(std::make_shared<MemoryPreferences>()));
        // The Home tab's conversation reaches the assistant's tools, which read books through this.
        container.override<BookTextSource>(bookTextSourceProvider, std::make_shared<test::NoBookText>());
    }
    void TearDown() override {
        // The session is still being read from the keyring in the background: let it finish first.
        if (container.exists(authControllerProvider)) {
            // Reached only when the test already created the controller; a bare read would create
            // it and start loading the session here.
            EXPECT_TRUE(test::waitUntil([&] { return !container.read(authControllerProvider).state().isLoading; }));
        }
        SystemAppearance::setOverrides(std::nullopt, std::nullopt);
    }

    void click(NavigationControl *control, int index) {
        NavigationDestinationButton *button = control->buttons()[index];
        // Checks that the layout is up to date before pressing, since mouseClick aims at the
        // button's own centre. A failed ASSERT leaves only this helper: the test itself runs on
        // without the click.
        ASSERT_EQ(button->geometry(), control->destinationRect(index));
        QTest::mouseClick(button, Qt::LeftButton);
    }

    ProviderContainer container;
};

} // namespace

TEST_F(ShellTest, SetIndexClampsAndIgnoresTheSelectedTab) {
    AppTabIndexNotifier &tabs = container.read(appTabIndexProvider);
    QSignalSpy changed(&tabs, &NotifierSignals::changed);
    struct Case {
        int given, selected;
    };
    // Four tabs, so valid indices are 0 to 3: 9 and 4 are cut to 3 and -1 is raised to 0. Each of
    // the first four rows lands on a new tab, the fifth on the one already selected.
    for (const Case c : {Case{9, 3}, Case{-1, 0}, Case{2, 2}, Case{4, 3}, Case{3, 3}}) {
        tabs.setIndex(c.given);
        EXPECT_EQ(tabs.state(), c.selected) << c.given;
    }
    EXPECT_EQ(changed.count(), 4); // 9→3, -1→0, 2, 4→3; the last 3 changes nothing
}

TEST_F(ShellTest, ChoosingHomeAlwaysBumpsTheAssistantSignalWithoutATransition) {
    // Animations are on, so a still body after the first click means that no transition was
    // started, not that none is possible.
    SystemAppearance::setOverrides(false, true);
    MainTabScreen shell(container);
    shell.resize(600, 900);
    shell.show();
    auto &home = container.read(assistantHomeRefreshSignalProvider);
    auto &tabs = container.read(appTabIndexProvider);

    // Home is selected from the start, so the tab does not change, yet the signal goes from 0 to
    // 1.
    click(shell.navigationBar(), 0);
    EXPECT_EQ(home.state(), 1);
    EXPECT_FALSE(shell.body()->isAnimating());
    EXPECT_EQ(shell.body()->drawnOpacity(), 1.0);

    click(shell.navigationBar(), 1);
    click(shell.navigationBar(), 1);
    EXPECT_EQ(tabs.state(), 1);
    EXPECT_EQ(home.state(), 1); // another tab, chosen twice, never bumps it

    // The clock is moved to the end so that the transition seen after the next click belongs to
    // the way home and not to the switch to tab 1.
    ASSERT_TRUE(test::setAnimationTime(shell.body(), "value", motion::kPageTransitionMs)); // settled
    EXPECT_FALSE(shell.body()->isAnimating());
    click(shell.navigationBar(), 0);
    EXPECT_EQ(tabs.state(), 0);
    EXPECT_EQ(home.state(), 2);
    EXPECT_TRUE(shell.body()->isAnimating());
}

TEST_F(ShellTest, TheWindowShapePicksBarOrRailAndKeepsTheTab) {
    MainTabScreen shell(container);
    shell.resize(600, 900);
    shell.show();
    click(shell.navigationBar(), 2);
    ASSERT_EQ(shell.body()->index(), 2);

    struct Case {
        QSize size;
        bool rail;
    };
    // The rail needs a width greater than the height: 700x700 keeps the bar, one pixel more gives
    // the rail.
    for (const Case c : {Case{{1280, 800}, true}, Case{{700, 700}, false}, Case{{701, 700}, true},
                         Case{{600, 900}, false}}) {
        shell.resize(c.size);
        EXPECT_EQ(shell.navigationRail()->isVisible(), c.rail) << c.size.width() << "x" << c.size.height();
        EXPECT_EQ(shell.navigationBar()->isVisible(), !c.rail);
        EXPECT_EQ(shell.body()->index(), 2);
        EXPECT_EQ(shell.navigationRail()->selectedIndex(), 2);
        EXPECT_EQ(shell.navigationBar()->selectedIndex(), 2);
    }
    shell.resize(1280, 800);
    click(shell.navigationRail(), 3);
    EXPECT_EQ(container.read(appTabIndexProvider).state(), 3);
    EXPECT_TRUE(shell.body()->currentScreen()->isVisible());
    EXPECT_EQ(shell.body()->currentScreen(), shell.body()->screens()[3]);
}

TEST_F(ShellTest, AClickedTabTakesTheKeyboardSoItsShortcutsWork) {
    MainTabScreen shell(container);
    shell.show();
    // focusWidget() is null while no window of the application is active, so focus can be tested
    // only after this.
    QApplication::setActiveWindow(&shell);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&shell));
    auto *shelf = qobject_cast<LibraryScreen *>(shell.body()->screens()[1]);
    ASSERT_TRUE(shelf);
    for (const QSize size : {QSize(1280, 800), QSize(600, 900)}) {
        SCOPED_TRACE(size.width());
        shell.resize(size);
        NavigationControl *control = shell.isLandscape() ? static_cast<NavigationControl *>(shell.navigationRail())
                                                         : shell.navigationBar();
        // Goes home first: the second round starts with the shelf still selected from the first,
        // and clicking it again would be no switch.
        click(control, 0);
        click(control, 1);
        ASSERT_TRUE(QApplication::focusWidget());
        EXPECT_TRUE(shelf->isAncestorOf(QApplication::focusWidget()) || QApplication::focusWidget() == shelf);
        // The key goes to whatever has focus rather than straight to the shelf, so the search
        // field gets the keyboard only if focus has really moved there.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_F, Qt::ControlModifier);
        EXPECT_EQ(QApplication::focusWidget(), shelf->searchField()->lineEdit());

        // Away and back: the shelf's field has the keyboard again.
        click(control, 2);
        click(control, 1);
        EXPECT_EQ(QApplication::focusWidget(), shelf->searchField()->lineEdit());
    }
}

TEST_F(ShellTest, TheTransitionFadesAndGrowsTheNewTabAndRestartsOnAnotherSwitch) {
    SystemAppearance::setOverrides(false, true);
    MainTabScreen shell(container);
    shell.resize(600, 900);
    shell.show();
    PagoraPageTransition *body = shell.body();
    QWidget *notes = body->screens()[2];

    container.read(appTabIndexProvider).setIndex(1);
    EXPECT_TRUE(body->isAnimating());
    EXPECT_EQ(body->drawnOpacity(), 0.0);
    EXPECT_EQ(body->drawnScale(), 0.98);
    ASSERT_TRUE(test::setAnimationTime(body, "value", 60));
    const qreal midway = body->value();
    EXPECT_GT(midway, 0.5); // the curve is steep at first: past half-way at a quarter of the time
    EXPECT_LT(midway, 1.0);
    // One eased value drives both: at 0.6 the opacity would be 0.6 and the scale 0.98 + 0.02 * 0.6
    // = 0.992.
    EXPECT_DOUBLE_EQ(body->drawnOpacity(), midway);
    EXPECT_DOUBLE_EQ(body->drawnScale(), 0.98 + 0.02 * midway);

    // Switches while the first transition is still under way, so what is tested is a restart and
    // not a fresh start.
    container.read(appTabIndexProvider).setIndex(2);
    EXPECT_EQ(body->value(), 0.0); // restarted from the beginning
    EXPECT_TRUE(notes->isVisible());
    EXPECT_FALSE(body->screens()[1]->isVisible());
    ASSERT_TRUE(test::setAnimationTime(body, "value", motion::kPageTransitionMs));
    EXPECT_FALSE(body->isAnimating());
    EXPECT_EQ(body->drawnOpacity(), 1.0);
    EXPECT_EQ(body->drawnScale(), 1.0);

    // With animations off the new tab is shown whole at once.
    SystemAppearance::setOverrides(false, false);
    container.read(appTabIndexProvider).setIndex(3);
    EXPECT_FALSE(body->isAnimating());
    EXPECT_EQ(body->drawnOpacity(), 1.0);
}

TEST_F(ShellTest, BumpsBeforeTheNextCheckCauseOneReload) {
    auto &books = container.read(booksRefreshSignalProvider);
    books.notifyChanged(); // before the watcher exists: it still differs from 0
    int reloads = 0;
    // A bump is only noted when it happens; the check that calls the reload comes later from the
    // event loop, and by then several bumps count as one.
    RefreshWatcher watcher(books, [&] { ++reloads; });
    books.notifyChanged();
    EXPECT_EQ(reloads, 0); // never during the bump itself
    QCoreApplication::processEvents();
    EXPECT_EQ(reloads, 1);

    books.notifyChanged();
    books.notifyChanged();
    QCoreApplication::processEvents();
    EXPECT_EQ(reloads, 2);
    QCoreApplication::processEvents();
    EXPECT_EQ(reloads, 2);

    notifyLibraryDataImported(container);
    // One bump before the watcher, one after it, then two together make 4; the import adds the
    // fifth.
    EXPECT_EQ(books.state(), 5);
    EXPECT_EQ(container.read(notesRefreshSignalProvider).state(), 1);
    EXPECT_EQ(container.read(assistantHomeRefreshSignalProvider).state(), 1);
}

TEST_F(ShellTest, SwitchingThemeOrLanguageKeepsTheTabAndItsScreens) {
    SolvaneApp app(container);
    app.resize(1280, 800);
    app.show();
    MainTabScreen *shell = app.home();
    container.read(appTabIndexProvider).setIndex(1);
    // These pointers are compared at the end: equal ones mean that the screens, with whatever they
    // hold, were not rebuilt.
    const QList<QWidget *> screens = shell->body()->screens();
    ASSERT_EQ(screens.size(), 4);
    EXPECT_EQ(app.windowTitle(), QStringLiteral("书帆"));
    EXPECT_FALSE(app.theme().dark);

    container.read(appThemeProvider).setMode(ThemeMode::dark);
    EXPECT_TRUE(app.theme().dark);
    // The theme must reach the Qt palette as well, since plain Qt widgets take their colours from
    // there. The value is 0xAARRGGBB.
    EXPECT_EQ(app.palette().color(QPalette::Window), QColor::fromRgba(0xFF0D0C12));

    container.read(localeProvider).setLocale(QLocale(QStringLiteral("en")));
    EXPECT_EQ(shell->navigationRail()->destinations()[1].label, QStringLiteral("Library"));
    container.read(localeProvider).setLocale(QLocale(QStringLiteral("zh")));
    EXPECT_EQ(shell->navigationRail()->destinations()[1].label, QStringLiteral("书架"));

    EXPECT_EQ(app.home(), shell);
    EXPECT_EQ(shell->body()->screens(), screens);
    EXPECT_EQ(shell->body()->index(), 1);
    EXPECT_EQ(container.read(appTabIndexProvider).state(), 1);
}

// Qt's own dialogs and menus (the file dialog, a text field's context menu) speak the language the
// application shows, and switch with it while they are open.
TEST_F(ShellTest, QtsOwnDialogsAndMenusFollowTheApplicationsLanguage) {
    container.read(localeProvider).setLocale(QLocale(QStringLiteral("zh")));
    SolvaneApp app(container);
    QFileDialog dialog;
    dialog.show();
    // Taken once and kept through all the rounds, so the text has to change on a button that is
    // already on screen.
    QPushButton *cancel = dialog.findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Cancel);
    const struct {
        const char *language;
        QString cancel;
        QString copy;
        QString allFiles;
    } languages[] = {
        {"zh", QStringLiteral("取消"), QStringLiteral("复制(&C)"), QStringLiteral("所有文件 (*)")},
        {"en", QStringLiteral("Cancel"), QStringLiteral("&Copy"), QStringLiteral("All Files (*)")},
        {"zh", QStringLiteral("取消"), QStringLiteral("复制(&C)"), QStringLiteral("所有文件 (*)")},
    };
    // Chinese comes back after English to show that the English texts do not stay behind.
    for (const auto &l : languages) {
        SCOPED_TRACE(l.language);
        container.read(localeProvider).setLocale(QLocale(QString::fromLatin1(l.language)));
        // Qt hands a new translator on to the windows by posted events; delivered here, the button
        // has its new text before it is read.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LanguageChange);
        EXPECT_EQ(cancel->text(), l.cancel);
        EXPECT_EQ(QCoreApplication::translate("QLineEdit", "&Copy"), l.copy);
        EXPECT_EQ(nameFiltersFor(FileKind{QStringLiteral("Books"), {QStringLiteral("epub")}}).last(),
                  l.allFiles);
    }
}

TEST_F(ShellTest, WithNoStoredModeTheSystemsDarkSettingDecides) {
    SystemAppearance::setOverrides(true, false);
    SolvaneApp dark(container);
    EXPECT_TRUE(dark.theme().dark);
    // A chosen mode outweighs the system, whose override is still dark.
    container.read(appThemeProvider).setMode(ThemeMode::light);
    EXPECT_FALSE(dark.theme().dark);
}

// A chosen tab shows its own picture as soon as its transition has run: what the window shows over the
// tab body is what the tab paints by itself.
TEST_F(ShellTest, AChosenTabShowsItsOwnPictureAtOnce) {
    for (const bool animations : {true, false}) {
        SCOPED_TRACE(animations ? "animated" : "not animated");
        SystemAppearance::setOverrides(false, animations);
        // A new window in each round, but on the same container: the second round starts on tab 3,
        // where the first ended.
        SolvaneApp app(container);
        app.resize(1280, 800);
        app.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&app));
        MainTabScreen *shell = app.home();
        PagoraPageTransition *body = shell->body();
        // Neighbours differ, so every click is a real switch, and tab 3 is reached from 1, 0 and
        // 2.
        for (const int index : {1, 3, 0, 3, 2, 3}) {
            SCOPED_TRACE(index);
            click(shell->navigationRail(), index);
            // Paints a half-way frame first, so that a leftover of it would show up in the
            // comparison. The result is not asserted, as without animations there is no transition
            // to move.
            test::setAnimationTime(body, "value", motion::kPageTransitionMs / 2);
            QCoreApplication::processEvents();
            test::setAnimationTime(body, "value", motion::kPageTransitionMs);
            ASSERT_FALSE(body->isAnimating());
            QCoreApplication::processEvents();
            const QRect area(body->mapTo(&app, QPoint(0, 0)), body->size());
            const QImage own = body->currentScreen()->grab().toImage();
            const QImage grabbed = app.grab().toImage().copy(area);
            EXPECT_EQ(test::differingPixels(grabbed, own), 0) << "grab";
            // The window may still owe the paint of something the tab changed since (content that
            // arrives late on a busy machine): what it shows is compared once that has been painted.
            EXPECT_TRUE(test::waitUntil([&] {
                // The tab is painted anew on each try, because late content changes the expected
                // picture as well.
                return test::differingPixels(test::shownOver(body), body->currentScreen()->grab().toImage()) == 0;
            })) << "screen";
        }
    }
}
