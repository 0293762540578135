#include "screens/settings/settings_screen.h"

namespace pagora {

SettingsScreen::SettingsScreen([[maybe_unused]] ProviderContainer &container, QWidget *parent)
    : TabScreen(texts::settingsTab, parent) {}

} // namespace pagora
