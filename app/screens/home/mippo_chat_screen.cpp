#include "screens/home/mippo_chat_screen.h"

#include "core/provider.h"
#include "providers/refresh_signals.h"

namespace pagora {

MippoChatScreen::MippoChatScreen(ProviderContainer &container, QWidget *parent)
    : TabScreen(texts::homeTab, parent),
      _watcher(new RefreshWatcher(
          container.read(assistantHomeRefreshSignalProvider), [this] { refreshOpeningContent(); }, this)) {}

void MippoChatScreen::refreshOpeningContent() {}

} // namespace pagora
