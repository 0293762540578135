#pragma once

#include <optional>

namespace pagora {

// What the desktop asks of the application's look: its dark mode and whether to animate. GNOME's
// settings decide where present ("color-scheme", "enable-animations"); otherwise the dark mode
// follows the system palette, and animations are on. PAGORA_ANIMATIONS=0 turns animations off.
class SystemAppearance {
public:
    static bool prefersDark();
    static bool animationsEnabled();

    // Forgets the answers read so far (the desktop's settings may have changed).
    static void refresh();

    // Fixes the answers, for tests; nothing returns to reading the desktop.
    static void setOverrides(std::optional<bool> dark, std::optional<bool> animations);
};

} // namespace pagora
