/*
 * Checks how the theme mode is restored, changed, stored and shown, and how colours are derived
 * from a seed. The notifier tests drive an AppThemeNotifier over an in-memory store and compare
 * its state, signals and log lines. The picker test follows the same path from mouse clicks to the
 * store, and back from the notifier to the widget. The log and the system appearance are
 * process-wide, so the fixture clears the one before a test and pins the other while it runs.
 */
#include "core/preferences.h"
#include "l10n/app_localizations.h"
#include "providers/app_theme_provider.h"
#include "theme/app_scope.h"
#include "theme/app_theme.h"
#include "theme/color_scheme.h"
#include "theme/system_appearance.h"
#include "theme/theme_picker_list.h"
#include "utils/logger.h"
#include "widgets/segmented_control.h"
#include "widgets/text_label.h"

#include <QSignalSpy>
#include <QTest>
#include <cmath>
#include <gtest/gtest.h>

using namespace pagora;

namespace {

// The messages logged since the last reset, oldest first, without their time stamps.
QStringList loggedMessages() {
    QStringList messages;
    // The session log is newest first, so walking it backwards gives the order of events.
    for (auto it = Logger::sessionLogs().rbegin(); it != Logger::sessionLogs().rend(); ++it) {
        // Cuts at the first "] " and keeps the rest whole: "[12:00:00] [Theme][Change] Switched
        // to: dark" becomes "[Theme][Change] Switched to: dark", although that text holds a second
        // "] ".
        messages << it->section(QStringLiteral("] "), 1);
    }
    return messages;
}

class ThemeTest : public ::testing::Test {
protected:
    void SetUp() override {
        Logger::resetForTesting();
        // Pinned values keep the desktop the tests run on from affecting the results; TearDown
        // lifts them with nullopt.
        SystemAppearance::setOverrides(false, false);
    }
    void TearDown() override { SystemAppearance::setOverrides(std::nullopt, std::nullopt); }

    MemoryPreferences preferences;
};

} // namespace

TEST_F(ThemeTest, RestoresOnlyTheThreeExactNames) {
    struct Case {
        std::optional<QString> stored;
        ThemeMode expected;
        QStringList log;
    };
    const Case cases[] = {
        {std::nullopt, ThemeMode::system, {}},
        {QStringLiteral("light"), ThemeMode::light, {}},
        {QStringLiteral("dark"), ThemeMode::dark, {}},
        {QStringLiteral("Dark"),
         ThemeMode::system,
         {QStringLiteral("[Theme][Ignore] Unknown persisted value: Dark (falling back to system)")}},
    };
    for (const Case &c : cases) {
        Logger::resetForTesting();
        MemoryPreferences prefs;
        // Without a stored value the key stays absent, so the last check of the loop also shows
        // that restoring does not write a default.
        if (c.stored) {
            prefs.setString(QStringLiteral("app_theme_style"), *c.stored);
        }
        AppThemeNotifier notifier(prefs);
        EXPECT_EQ(notifier.state().mode, c.expected) << c.stored.value_or("(none)").toStdString();
        EXPECT_EQ(loggedMessages(), c.log);
        // Restoring never writes back: an unknown value stays as it was.
        EXPECT_EQ(prefs.getString(QStringLiteral("app_theme_style")), c.stored);
    }
}

TEST_F(ThemeTest, SetModeStoresAndLogsOnlyRealChanges) {
    AppThemeNotifier notifier(preferences);
    QSignalSpy changed(&notifier, &NotifierSignals::changed);

    notifier.setMode(ThemeMode::dark);
    notifier.setMode(ThemeMode::dark);
    notifier.setStyleByName(QStringLiteral(" dark "));
    notifier.setStyleByName(QStringLiteral("light"));

    // Of the four calls, the first and last change the mode. The repeated dark is silent, and "
    // dark " is refused because names are not trimmed: it adds a log line but no signal, hence two
    // signals and three messages.
    EXPECT_EQ(changed.count(), 2);
    EXPECT_EQ(notifier.state().mode, ThemeMode::light);
    EXPECT_EQ(loggedMessages(), (QStringList{QStringLiteral("[Theme][Change] Switched to: dark"),
                                             QStringLiteral("[Theme][Error] Unknown theme name:  dark "),
                                             QStringLiteral("[Theme][Change] Switched to: light")}));
    // The next launch restores the last choice.
    EXPECT_EQ(AppThemeNotifier(preferences).state().mode, ThemeMode::light);
}

TEST_F(ThemeTest, ThemePickerShowsTheModeAndSetsIt) {
    preferences.setString(QStringLiteral("app_theme_style"), QStringLiteral("dark"));
    ProviderContainer container;
    // The store belongs to the fixture, so the shared pointer gets a deleter that does nothing; a
    // normal one would delete a member object.
    container.override(preferencesProvider, std::shared_ptr<Preferences>(&preferences, [](Preferences *) {}));
    AppScope scope;
    auto *picker = new ThemePickerList(container.read(appThemeProvider), &scope);
    scope.resize(420, 200);
    picker->resize(420, 120);
    scope.show();
    SegmentedControl *control = picker->control();
    // Segments run system 0, light 1, dark 2, so the stored "dark" selects the last.
    EXPECT_EQ(control->selectedIndex(), 2);
    EXPECT_EQ(control->segments()[0].label, QStringLiteral("跟随系统"));
    EXPECT_EQ(picker->hint()->text(), QStringLiteral("暗色为夜间高级感主题；白天版本是象牙暖纸"));

    // The selected segment again: nothing written, nothing logged.
    QTest::mouseClick(control->buttons()[2], Qt::LeftButton);
    // Covers the start as well: restoring a known name logs nothing either.
    EXPECT_TRUE(loggedMessages().isEmpty());

    QTest::mouseClick(control->buttons()[1], Qt::LeftButton);
    EXPECT_EQ(container.read(appThemeProvider).state().mode, ThemeMode::light);
    EXPECT_EQ(control->selectedIndex(), 1);
    EXPECT_EQ(preferences.getString(QStringLiteral("app_theme_style")), QStringLiteral("light"));

    // Another part switching the theme moves the selection too.
    container.read(appThemeProvider).setStyleByName(QStringLiteral("system"));
    // No click happened here, so the index can only have moved because the picker follows the
    // notifier.
    EXPECT_EQ(control->selectedIndex(), 0);

    // In English (the language's own choice reads "Follow System"; the theme's does not).
    scope.setLocalizations(lookupAppLocalizations(QLocale(QStringLiteral("en"))));
    QStringList labels;
    for (const Segment &segment : control->segments()) {
        labels << segment.label;
    }
    EXPECT_EQ(labels, (QStringList{"Follow system", "Light", "Dark"}));
}

// Recomputes the lightness of each tone from its RGB channels, independently of the palette code,
// then spot-checks the two finished themes.
TEST(ColorSchemeTest, TonesHaveTheirLightnessAndTheSeedsHue) {
    const QColor seed = QColor::fromRgba(0xFFA77B3D);
    const TonalPalette palette = TonalPalette::fromColor(seed);
    for (double tone : {10.0, 40.0, 80.0, 90.0, 98.0}) {
        const QColor c = palette.tone(tone);
        // L* from relative luminance.
        auto lin = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        // The channels are made linear first, since the luminance weights hold for linear light,
        // not for sRGB values.
        const double y = 0.2126729 * lin(c.redF()) + 0.7151522 * lin(c.greenF()) + 0.0721750 * lin(c.blueF());
        // CIE lightness, with its straight-line part below about 0.00886. Tone 40 corresponds to y
        // = (56/116)^3, about 0.1125, and even tone 10 (about 0.0113) lies on the cube-root side.
        const double lstar = y > 216.0 / 24389.0 ? 116.0 * std::cbrt(y) - 16.0 : y * 24389.0 / 27.0;
        EXPECT_NEAR(lstar, tone, 0.6) << tone;
        // Leaves the hue check to tones 40, 80 and 90: close to black or white so little colour
        // remains that the hue is unstable.
        if (tone > 15 && tone < 95) {
            EXPECT_NEAR(TonalPalette::fromColor(c).hue(), palette.hue(), 3.0) << tone;
        }
    }
    // The themes keep the roles they fix and derive the rest from their seeds.
    const ThemeData &light = AppTheme::light();
    const ThemeData &dark = AppTheme::dark();
    EXPECT_EQ(light.scheme.surfaceContainerHighest, QColor::fromRgba(0xFFFBF4E4));
    // fromRgba keeps the alpha byte, so this also pins the outline's opacity: 0x2E is 46 of 255,
    // about 18%.
    EXPECT_EQ(dark.scheme.outline, QColor::fromRgba(0x2ED4AF7A));
    EXPECT_GT(light.scheme.secondaryContainer.lightnessF(), 0.8);
    EXPECT_LT(dark.scheme.secondaryContainer.lightnessF(), 0.35);
}
