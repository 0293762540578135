#pragma once

#include <QString>
#include <optional>

namespace pagora {

// Which of the two themes is in force: the system's light or dark setting, or a fixed one.
enum class ThemeMode { system, light, dark };

// "system", "light" or "dark".
QString themeModeName(ThemeMode mode);
// The mode of an exact lower-case name; nothing for any other text.
std::optional<ThemeMode> themeModeFromName(const QString &name);

} // namespace pagora
