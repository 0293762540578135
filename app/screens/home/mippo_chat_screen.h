#pragma once

#include "screens/tab_screen.h"

namespace pagora {

class ProviderContainer;
class RefreshWatcher;

// The assistant's chat screen, the Home tab. It refreshes its opening content whenever the assistant-home
// signal changes.
class MippoChatScreen : public TabScreen {
    Q_OBJECT
public:
    explicit MippoChatScreen(ProviderContainer &container, QWidget *parent = nullptr);

private:
    // Fetches the Home tab's opening content again (the assistant's content comes later).
    void refreshOpeningContent();

    RefreshWatcher *_watcher;
};

} // namespace pagora
