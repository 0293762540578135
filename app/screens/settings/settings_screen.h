#pragma once

#include "screens/tab_screen.h"

namespace pagora {

class ProviderContainer;

// The settings screen, the Settings tab.
class SettingsScreen : public TabScreen {
    Q_OBJECT
public:
    explicit SettingsScreen(ProviderContainer &container, QWidget *parent = nullptr);
};

} // namespace pagora
