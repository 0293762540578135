#pragma once

#include "screens/tab_screen.h"

namespace pagora {

class ProviderContainer;
class RefreshWatcher;

// The notes screen, the Notes tab. It reloads its notes whenever the notes signal changes.
class NotesScreen : public TabScreen {
    Q_OBJECT
public:
    explicit NotesScreen(ProviderContainer &container, QWidget *parent = nullptr);

private:
    // Reads the notes again (the notes list comes later).
    void reloadNotes();

    RefreshWatcher *_watcher;
};

} // namespace pagora
