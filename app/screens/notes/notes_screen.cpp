#include "screens/notes/notes_screen.h"

#include "core/provider.h"
#include "providers/refresh_signals.h"

namespace pagora {

NotesScreen::NotesScreen(ProviderContainer &container, QWidget *parent)
    : TabScreen(texts::notesTab, parent),
      _watcher(new RefreshWatcher(
          container.read(notesRefreshSignalProvider), [this] { reloadNotes(); }, this)) {}

void NotesScreen::reloadNotes() {}

} // namespace pagora
