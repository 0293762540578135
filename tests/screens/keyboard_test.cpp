#include "core/preferences.h"
#include "providers/app_tab_index_provider.h"
#include "providers/locale_provider.h"
#include "providers/platform_providers.h"
#include "screens/main_tab_screen.h"
#include "screens/solvane_app.h"
#include "services/assistant_test_support.h"
#include "services/auth_notifier.h"
#include "theme/system_appearance.h"
#include "widgets/kit_abstract_button.h"
#include "widgets/navigation.h"

#include <QAccessible>
#include <QApplication>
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

} // namespace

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
