#include "screens/library/library_screen.h"

#include "core/provider.h"
#include "providers/refresh_signals.h"

namespace pagora {

LibraryScreen::LibraryScreen(ProviderContainer &container, QWidget *parent)
    : TabScreen(QStringLiteral("书架"), QStringLiteral("Library"), parent),
      _watcher(new RefreshWatcher(
          container.read(booksRefreshSignalProvider), [this] { reloadBooks(); }, this)) {}

void LibraryScreen::reloadBooks() {}

} // namespace pagora
