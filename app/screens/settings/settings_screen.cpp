#include "screens/settings/settings_screen.h"

namespace pagora {

SettingsScreen::SettingsScreen([[maybe_unused]] ProviderContainer &container, QWidget *parent)
    : TabScreen(QStringLiteral("设置"), QStringLiteral("Settings"), parent) {}

} // namespace pagora
