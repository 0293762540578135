/*
 * Keeps the theme mode in step with the stored preference: construction loads it, and later
 * changes set the state first and then store the name.
 */
#include "providers/app_theme_provider.h"

#include "utils/logger.h"

namespace pagora {

// The preferences are held by reference and must outlive the notifier.
AppThemeNotifier::AppThemeNotifier(Preferences &preferences) : _preferences(preferences) {
    restore();
}

void AppThemeNotifier::restore() {
    const std::optional<QString> stored = _preferences.getString(QString::fromLatin1(kPreferenceKey));
    if (!stored) {
        return;
    }
    if (const std::optional<ThemeMode> mode = themeModeFromName(*stored)) {
        // Sets the state directly, since setMode would store the value just read and log it as a
        // change.
        setState(state().withMode(*mode));
        return;
    }
    // The state still has its initial system mode, and the stored text is left untouched.
    Logger::log(QStringLiteral("[Theme][Ignore] Unknown persisted value: ") + *stored +
                QStringLiteral(" (falling back to system)"));
}

void AppThemeNotifier::setMode(ThemeMode mode) {
    if (mode == state().mode) {
        return;
    }
    setState(state().withMode(mode));
    _preferences.setString(QString::fromLatin1(kPreferenceKey), themeModeName(mode));
    Logger::log(QStringLiteral("[Theme][Change] Switched to: ") + themeModeName(mode));
}

void AppThemeNotifier::setStyleByName(const QString &name) {
    if (const std::optional<ThemeMode> mode = themeModeFromName(name)) {
        setMode(*mode);
        return;
    }
    Logger::log(QStringLiteral("[Theme][Error] Unknown theme name: ") + name);
}

} // namespace pagora
