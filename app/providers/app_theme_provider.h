#pragma once

#include "core/notifier.h"
#include "core/platform_providers.h"
#include "core/preferences.h"
#include "core/provider.h"
#include "models/theme_mode.h"

#include <QString>
#include <optional>

namespace pagora {

struct AppThemeState {
    ThemeMode mode = ThemeMode::system;

    AppThemeState withMode(ThemeMode next) const { return AppThemeState{next}; }
    bool operator==(const AppThemeState &) const = default;
};

// The theme mode of the process, remembered under "app_theme_style".
class AppThemeNotifier : public Notifier<AppThemeState> {
public:
    static constexpr const char *kPreferenceKey = "app_theme_style";

    // Starts in the system mode and restores the stored mode at once.
    explicit AppThemeNotifier(Preferences &preferences);

    // Switches to the mode, stores its name and logs the change; an equal mode does nothing.
    void setMode(ThemeMode mode);
    // "light", "dark" or "system" (exact); any other text is logged and ignored.
    void setStyleByName(const QString &name);

private:
    void restore();

    Preferences &_preferences;
};

inline const Provider<AppThemeNotifier> appThemeProvider{[](ProviderContainer &container) {
    return std::make_shared<AppThemeNotifier>(container.read(preferencesProvider));
}};

} // namespace pagora
