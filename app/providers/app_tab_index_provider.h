#pragma once

#include "core/notifier.h"
#include "core/provider.h"

namespace pagora {

// The selected tab of the shell: 0 Home, 1 Library, 2 Notes, 3 Settings. Starts at Home.
class AppTabIndexNotifier : public Notifier<int> {
public:
    static constexpr int kTabCount = 4;

    AppTabIndexNotifier() : Notifier<int>(0) {}

    // Selects the tab; indexes outside 0..3 are clamped. The selected index again notifies nobody.
    void setIndex(int index) { setState(qBound(0, index, kTabCount - 1)); }
};

inline const Provider<AppTabIndexNotifier> appTabIndexProvider{
    [](ProviderContainer &) { return std::make_shared<AppTabIndexNotifier>(); }};

} // namespace pagora
