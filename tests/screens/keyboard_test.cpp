#include "core/platform_providers.h"
#include "core/preferences.h"
#include "providers/app_tab_index_provider.h"
#include "providers/locale_provider.h"
#include "screens/home/mippo_chat_screen.h"
#include "widgets/text_area.h"
#include "screens/main_tab_screen.h"
#include "screens/pagora_page_transition.h"
#include "screens/settings/account_security_sheet.h"
#include "screens/settings/settings_screen.h"
#include "screens/settings/theme_style_screen.h"
#include "screens/solvane_app.h"
#include "assistant/assistant_test_support.h"
#include "services/auth_notifier.h"
#include "theme/app_scope.h"
#include "theme/system_appearance.h"
#include "widgets/kit_abstract_button.h"
#include "widgets/navigation.h"
#include "widgets/navigator.h"
#include "widgets/overlay.h"
#include "widgets/pagora_pressable.h"

#include <QAccessible>
#include <QApplication>
#include <QLineEdit>
#include <QTest>
#include <gtest/gtest.h>

using namespace pagora;

namespace {

QString accessibleName(QWidget *widget) {
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(widget);
    return iface ? iface->text(QAccessible::Name) : QString();
}

// The widgets Tab visits, in order, once round, from the one with the focus (or from the window).
QList<QWidget *> tabChain(QWidget *window) {
    QList<QWidget *> chain;
    if (QApplication::focusWidget()) {
        chain << QApplication::focusWidget();
    }
    for (int i = 0; i < 200; ++i) {
        QWidget *from = QApplication::focusWidget() ? QApplication::focusWidget() : window;
        QTest::keyClick(from, Qt::Key_Tab);
        QWidget *reached = QApplication::focusWidget();
        if (!reached || chain.contains(reached)) {
            break;
        }
        chain << reached;
    }
    return chain;
}

// Whether the window shows where the focus is when the keyboard brings it to the widget: around the
// widget, the window looks otherwise with the focus on it than with the focus taken away.
bool focusShows(QWidget *widget) {
    QWidget *window = widget->window();
    const QRect around = QRect(widget->mapTo(window, QPoint()), widget->size()).adjusted(-4, -4, 4, 4);
    widget->setFocus(Qt::TabFocusReason);
    const QImage focused = window->grab(around).toImage();
    widget->clearFocus();
    const QImage unfocused = window->grab(around).toImage();
    widget->setFocus(Qt::TabFocusReason);
    return focused != unfocused;
}

} // namespace

// Every stop of Tab shows where the focus is: on the Home tab (the rail, then the chat) and on the
// theme page that the settings push.
TEST(ShellKeyboardTest, EveryTabStopShowsTheFocus) {
    SystemAppearance::setOverrides(false, false);
    ProviderContainer container;
    container.override(preferencesProvider,
                       std::shared_ptr<Preferences>(std::make_shared<MemoryPreferences>()));
    container.override<BookTextSource>(bookTextSourceProvider, std::make_shared<test::NoBookText>());
    {
        SolvaneApp app(container);
        app.resize(1280, 800);
        app.show();
        QApplication::setActiveWindow(&app);
        ASSERT_TRUE(QTest::qWaitForWindowActive(&app));
        const auto checkStops = [&](const char *where) {
            SCOPED_TRACE(where);
            // The widgets Tab reaches, once round (the one that had the focus only if Tab comes to it).
            QList<QWidget *> stops;
            for (int i = 0; i < 200; ++i) {
                QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &app, Qt::Key_Tab);
                QWidget *reached = QApplication::focusWidget();
                if (!reached || stops.contains(reached)) {
                    break;
                }
                stops << reached;
            }
            EXPECT_GT(stops.size(), 1);
            for (QWidget *stop : stops) {
                EXPECT_TRUE(focusShows(stop)) << stop->metaObject()->className() << " "
                                              << accessibleName(stop).toStdString();
            }
        };
        MippoChatScreen *chat = app.findChild<MippoChatScreen *>();
        ASSERT_TRUE(chat);
        ASSERT_TRUE(test::waitUntil([&] { return chat->input()->isEnabled() && chat->input()->isVisible(); }));
        checkStops("home");

        container.read(appTabIndexProvider).setIndex(3);
        auto *settings = qobject_cast<SettingsScreen *>(app.home()->body()->currentScreen());
        ASSERT_TRUE(settings);
        QTest::mouseClick(settings->themeEntry(), Qt::LeftButton);
        ASSERT_TRUE(test::waitUntil([&] { return app.findChild<ThemeStyleScreen *>() != nullptr; }));
        checkStops("theme page");
        EXPECT_TRUE(test::waitUntil([&] { return !container.read(authControllerProvider).state().isLoading; }));
    }
    SystemAppearance::setOverrides(std::nullopt, std::nullopt);
}

TEST(ShellKeyboardTest, TabReachesEveryDestinationNamedInTheLanguageShownAndKeysChooseIt) {
    SystemAppearance::setOverrides(false, false);
    ProviderContainer container;
    container.override(preferencesProvider,
                       std::shared_ptr<Preferences>(std::make_shared<MemoryPreferences>()));
    // The Home tab's conversation reaches the assistant's tools, which read books through this.
    container.override<BookTextSource>(bookTextSourceProvider, std::make_shared<test::NoBookText>());
    struct Case {
        const char *locale;
        QSize window; // landscape: the rail; portrait: the bar
        QStringList names;
    };
    for (const Case &c : {Case{"zh", {1280, 800}, {"主页", "书架", "笔记", "设置"}},
                          Case{"en", {600, 900}, {"Home", "Library", "Notes", "Settings"}}}) {
        SCOPED_TRACE(c.locale);
        container.read(localeProvider).setLocale(QLocale(QString::fromLatin1(c.locale)));
        SolvaneApp app(container);
        app.resize(c.window);
        app.show();
        QApplication::setActiveWindow(&app);
        ASSERT_TRUE(QTest::qWaitForWindowActive(&app));

        const QList<QWidget *> chain = tabChain(&app);
        QStringList reachedDestinations;
        for (QWidget *widget : chain) {
            // Every control the keyboard reaches tells a screen reader what it is.
            EXPECT_FALSE(accessibleName(widget).isEmpty()) << widget->metaObject()->className();
            if (qobject_cast<NavigationDestinationButton *>(widget)) {
                reachedDestinations << accessibleName(widget);
            }
        }
        EXPECT_EQ(reachedDestinations, c.names);

        // Space and Enter choose the focused destination, and the choice shows as checked.
        NavigationControl *navigation = app.home()->isLandscape()
                                            ? static_cast<NavigationControl *>(app.home()->navigationRail())
                                            : app.home()->navigationBar();
        ASSERT_TRUE(navigation->isVisible());
        for (const auto &[index, key] : {std::pair{2, Qt::Key_Space}, std::pair{1, Qt::Key_Return},
                                         std::pair{3, Qt::Key_Enter}, std::pair{0, Qt::Key_Space}}) {
            NavigationDestinationButton *button = navigation->buttons()[index];
            button->setFocus(Qt::TabFocusReason);
            QTest::keyClick(button, key);
            EXPECT_EQ(container.read(appTabIndexProvider).state(), index);
            EXPECT_TRUE(button->isChecked());
            EXPECT_EQ(QAccessible::queryAccessibleInterface(button)->state().checked, 1);
        }
    }
    // The session is still being read from the keyring in the background: let it finish first.
    EXPECT_TRUE(test::waitUntil([&] { return !container.read(authControllerProvider).state().isLoading; }));
    SystemAppearance::setOverrides(std::nullopt, std::nullopt);
}

// An open dialog keeps the keyboard: Tab walks its choices, never the page behind it, and Enter takes
// the choice reached.
TEST(ShellKeyboardTest, TabAndEnterStayInTheLanguageDialog) {
    SystemAppearance::setOverrides(false, false);
    ProviderContainer container;
    container.override(preferencesProvider,
                       std::shared_ptr<Preferences>(std::make_shared<MemoryPreferences>()));
    container.override<BookTextSource>(bookTextSourceProvider, std::make_shared<test::NoBookText>());
    LocaleNotifier &locale = container.read(localeProvider);
    locale.setLocale(QLocale(QLocale::English));
    {
        SolvaneApp app(container);
        app.resize(1280, 800);
        app.show();
        QApplication::setActiveWindow(&app);
        ASSERT_TRUE(QTest::qWaitForWindowActive(&app));
        container.read(appTabIndexProvider).setIndex(3);
        auto *settings = qobject_cast<SettingsScreen *>(app.home()->body()->currentScreen());
        ASSERT_TRUE(settings);
        QTest::mouseClick(settings->languageEntry(), Qt::LeftButton);
        Dialog *dialog = app.findChild<Dialog *>();
        ASSERT_TRUE(dialog);
        // Follow System, 中文, English: the second is Chinese.
        for (Qt::Key key : {Qt::Key_Tab, Qt::Key_Tab, Qt::Key_Return}) {
            QTest::keyClick(QApplication::focusWidget(), key);
        }
        EXPECT_TRUE(test::waitUntil(
            [&] { return locale.state() && locale.state()->language() == QLocale::Chinese; }, 5000));
        EXPECT_TRUE(app.findChildren<AccountSecuritySheet *>().isEmpty());
        EXPECT_TRUE(test::waitUntil([&] { return !container.read(authControllerProvider).state().isLoading; }));
    }
    SystemAppearance::setOverrides(std::nullopt, std::nullopt);
}

// A field on the screen below stands for whatever the screen below would do with a key: while a
// dialog or a pushed screen is on top, the keyboard stays there, whoever takes the focus beneath.
TEST(LayerKeyboardTest, TheTopLayerKeepsTheKeyboardAndHandsItBackWhenItCloses) {
    SystemAppearance::setOverrides(false, false);
    auto scope = std::make_unique<AppScope>();
    auto *screen = new QWidget(scope.get());
    scope->resize(600, 900);
    screen->setGeometry(0, 0, 600, 820);
    scope->show();
    auto *field = new QLineEdit(screen);
    field->show();
    scope->setWindowTitle(QStringLiteral("书帆"));
    QApplication::setActiveWindow(scope.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(scope.get()));
    field->setFocus();
    const auto focused = [] { return QApplication::focusWidget(); };

    auto answer = std::make_shared<std::optional<int>>();
    QCoro::Task<int> shown = Dialog::show(screen, "标题", "内容", {{"取消"}, {"好", true}});
    [](QCoro::Task<int> task, std::shared_ptr<std::optional<int>> out) -> QCoro::Task<> {
        *out = co_await std::move(task);
    }(std::move(shown), answer);
    Dialog *dialog = scope->findChild<Dialog *>();
    ASSERT_TRUE(dialog);
    const auto inDialog = [&] { return focused() == dialog || dialog->isAncestorOf(focused()); };
    ASSERT_TRUE(inDialog());
    // Tab walks round the dialog's buttons and never out of it.
    for (int i = 0; i < 5; ++i) {
        QTest::keyClick(focused(), Qt::Key_Tab);
        EXPECT_TRUE(inDialog()) << "Tab " << i + 1 << " reached " << focused()->metaObject()->className();
    }
    // The screen below takes the focus (a page refreshing itself): the dialog keeps it, and a key sent
    // below goes to the dialog.
    field->setFocus();
    EXPECT_TRUE(inDialog());
    QTest::keyClick(field, Qt::Key_X);
    EXPECT_TRUE(field->text().isEmpty());
    // Escape closes the dialog; the keyboard goes back to the field.
    QTest::keyClick(focused(), Qt::Key_Escape);
    ASSERT_TRUE(test::waitUntil([&] { return answer->has_value(); }));
    EXPECT_EQ(*answer, -1);
    EXPECT_EQ(focused(), field);

    // A pushed screen names the window and keeps the keyboard likewise.
    auto *pushed = new QWidget;
    pushed->setFocusPolicy(Qt::StrongFocus);
    pushed->setWindowTitle(QStringLiteral("白鲸记"));
    bool closed = false;
    [](QWidget *anchor, QWidget *s, bool *done) -> QCoro::Task<> {
        co_await Navigator::of(anchor).push(s);
        *done = true;
    }(screen, pushed, &closed);
    EXPECT_EQ(scope->windowTitle(), QStringLiteral("白鲸记 — 书帆"));
    EXPECT_EQ(focused(), pushed);
    field->setFocus();
    EXPECT_EQ(focused(), pushed);
    QTest::keyClick(field, Qt::Key_Y);
    EXPECT_TRUE(field->text().isEmpty());
    Navigator::of(screen).pop(pushed, QVariant());
    ASSERT_TRUE(test::waitUntil([&] { return closed; }));
    EXPECT_EQ(scope->windowTitle(), QStringLiteral("书帆"));
    EXPECT_EQ(focused(), field);
    QTest::keyClick(field, Qt::Key_Z);
    EXPECT_EQ(field->text(), QStringLiteral("z"));
    scope.reset();
    SystemAppearance::setOverrides(std::nullopt, std::nullopt);
}
