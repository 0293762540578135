#pragma once

#include "screens/tab_screen.h"

namespace pagora {

class ProviderContainer;
class RefreshWatcher;

// The library shelf, the Library tab. It reloads its books whenever the books signal changes.
class LibraryScreen : public TabScreen {
    Q_OBJECT
public:
    explicit LibraryScreen(ProviderContainer &container, QWidget *parent = nullptr);

private:
    // Reads the books again (the shelf's contents come later).
    void reloadBooks();

    RefreshWatcher *_watcher;
};

} // namespace pagora
