/*
 * Checks how the interface language is picked, looked up, passed down to widgets and stored. A
 * chosen locale goes before the system's preferred list, and Chinese is the fallback when neither
 * names a supported language. The notifier tests build a second notifier on the same preferences
 * to see what a restart would restore.
 */
#include "core/app_exception.h"
#include "core/preferences.h"
#include "l10n/app_localizations.h"
#include "providers/locale_provider.h"
#include "theme/app_scope.h"

#include <gtest/gtest.h>

using namespace pagora;

TEST(AppLocalizationsTest, ResolvesTheLanguageShown) {
    struct Case {
        std::optional<QLocale> chosen;
        QStringList preferred;
        bool zh;
    };
    // The list is searched in order: with German, British English and Chinese, German is passed
    // over and English wins although Chinese follows.
    const Case cases[] = {
        {std::nullopt, {"fr", "en"}, false},
        {std::nullopt, {"fr"}, true},
        {std::nullopt, {"zh-Hant-TW"}, true},
        {std::nullopt, {}, true},
        {std::nullopt, {"de-DE", "en-GB", "zh-CN"}, false},
        {QLocale(QStringLiteral("zh")), {"en-US"}, true},
        {QLocale(QStringLiteral("en")), {"zh-CN"}, false},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(resolveAppLocalizations(c.chosen, c.preferred).isZh(), c.zh)
            << c.preferred.join(',').toStdString() << " chosen "
            << (c.chosen ? c.chosen->name().toStdString() : "-");
    }
}

TEST(AppLocalizationsTest, LooksUpOnlyChineseAndEnglish) {
    EXPECT_TRUE(lookupAppLocalizations(QLocale(QStringLiteral("zh_TW"))).isZh());
    EXPECT_EQ(lookupAppLocalizations(QLocale(QStringLiteral("en_GB"))).text("书架", "Library"), "Library");
    try {
        lookupAppLocalizations(QLocale(QStringLiteral("fr_FR")));
        // Reached only if the lookup returned; FAIL records the failure and leaves the test.
        FAIL() << "French was looked up";
    } catch (const AppException &e) {
        EXPECT_TRUE(
            e.message().startsWith("AppLocalizations.delegate failed to load unsupported locale \"fr_FR\". "))
            << e.message().toStdString();
    }
}

TEST(AppLocalizationsTest, ViewsTakeTheLanguageOfTheirScope) {
    QWidget outside;
    EXPECT_TRUE(AppLocalizations::of(&outside).isZh());
    AppScope scope;
    // The widget sits two levels below the scope, so the lookup has to climb past a plain parent.
    auto *inner = new QWidget(new QWidget(&scope));
    scope.setLocalizations(lookupAppLocalizations(QLocale(QStringLiteral("en"))));
    EXPECT_FALSE(AppLocalizations::of(inner).isZh());
}

TEST(LocaleNotifierTest, RestoresAndStoresTheLanguageCode) {
    MemoryPreferences prefs;
    prefs.setString(QStringLiteral("app_locale"), QStringLiteral("fr"));
    // A stored code that is not supported reads as no choice, yet the stored value is left as it
    // was.
    EXPECT_FALSE(LocaleNotifier(prefs).state().has_value());
    EXPECT_EQ(prefs.getString(QStringLiteral("app_locale")), QStringLiteral("fr"));

    LocaleNotifier notifier(prefs);
    notifier.setLocale(QLocale(QStringLiteral("en_US")));
    // The territory is dropped: en_US is kept as "en".
    EXPECT_EQ(prefs.getString(QStringLiteral("app_locale")), QStringLiteral("en"));
    EXPECT_EQ(LocaleNotifier(prefs).state()->language(), QLocale::English);

    notifier.setLocale(std::nullopt);
    EXPECT_FALSE(notifier.state().has_value());
    // Clearing the choice removes the key instead of storing an empty code.
    EXPECT_FALSE(prefs.containsKey(QStringLiteral("app_locale")));
}
