/*
 * Turns the reader's settings into entries of Preferences and back. Each enum has a pair of
 * functions, one giving the stored name and one reading it, and the two must agree for load() to
 * get back what storeReading() wrote. Numbers are checked only on the way in: load() repairs them,
 * storeReading() writes the fields as they stand.
 */
#include "screens/readers/v3/controller/reader_settings.h"

#include "core/preferences.h"

#include <algorithm>
#include <cmath>

namespace pagora {

QString readerModeName(ReaderMode mode) {
    return mode == ReaderMode::scrolled ? QStringLiteral("scrolled") : QStringLiteral("paginated");
}

ReaderMode readerModeFromName(const QString &name) {
    return name == QStringLiteral("scrolled") ? ReaderMode::scrolled : ReaderMode::paginated;
}

QString pageTurnAnimationName(PageTurnAnimation animation) {
    switch (animation) {
    case PageTurnAnimation::off:
        return QStringLiteral("off");
    case PageTurnAnimation::physical:
        return QStringLiteral("physical");
    case PageTurnAnimation::standard:
        // Leaves the switch so that the return below serves this case and also a value outside the
        // enumerators.
        break;
    }
    return QStringLiteral("standard");
}

PageTurnAnimation pageTurnAnimationFromName(const QString &name) {
    if (name == QStringLiteral("off")) {
        return PageTurnAnimation::off;
    }
    return name == QStringLiteral("physical") ? PageTurnAnimation::physical : PageTurnAnimation::standard;
}

ReaderSettings ReaderSettings::load(Preferences &preferences) {
    ReaderSettings settings;
    settings.isDevMode = preferences.getBool(QString::fromLatin1(kDevModeKey)).value_or(false);
    settings.debugLayout = ReaderEnginePrefs::getDebugLayout(preferences);
    settings.debugSelection = ReaderEnginePrefs::getDebugSelection(preferences);
    // A missing entry takes the same path as an unknown name, so the default is chosen in one
    // place.
    settings.mode =
        readerModeFromName(preferences.getString(QString::fromLatin1(kReaderModeKey)).value_or(QString()));
    settings.pageTurnAnimation = pageTurnAnimationFromName(
        preferences.getString(QString::fromLatin1(kPageTurnAnimationKey)).value_or(QString()));
    const auto clampedPref = [&preferences](const char *key, double fallback, double low, double high) {
        const double value = preferences.getDouble(QString::fromLatin1(key)).value_or(fallback);
        // Finiteness is tested first because std::clamp lets a NaN through. A stored font size of
        // 50 becomes 40, while an infinite one becomes 17, not a limit.
        return std::isfinite(value) ? std::clamp(value, low, high) : fallback;
    };
    settings.fontSize = clampedPref(kFontSizeKey, 17, 12, 40);
    settings.lineHeight = clampedPref(kLineHeightKey, 1.75, 1.2, 2.4);
    return settings;
}

void ReaderSettings::storeReading(Preferences &preferences) const {
    preferences.setString(QString::fromLatin1(kReaderModeKey), readerModeName(mode));
    preferences.setString(QString::fromLatin1(kPageTurnAnimationKey),
                          pageTurnAnimationName(pageTurnAnimation));
    preferences.setDouble(QString::fromLatin1(kFontSizeKey), fontSize);
    preferences.setDouble(QString::fromLatin1(kLineHeightKey), lineHeight);
}

} // namespace pagora
