#include "screens/home/mippo_chat_screen.h"

#include "core/provider.h"
#include "l10n/app_localizations.h"
#include "providers/refresh_signals.h"
#include "widgets/app_bar.h"

#include <QEvent>
#include <QVBoxLayout>

namespace pagora {

MippoChatScreen::MippoChatScreen(ProviderContainer &container, QWidget *parent)
    : QWidget(parent), _container(container), _appBar(new AppBar(this)),
      _watcher(new RefreshWatcher(
          container.read(assistantHomeRefreshSignalProvider), [this] { refreshOpeningContent(); }, this)) {
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(_appBar);
    layout->addStretch(1);
    retranslate();
}

void MippoChatScreen::retranslate() {
    _appBar->setTitle(AppLocalizations::of(this).text(QStringLiteral("主页"), QStringLiteral("Home")));
}

void MippoChatScreen::refreshOpeningContent() {}

void MippoChatScreen::changeEvent(QEvent *event) {
    if (event->type() == QEvent::LanguageChange) {
        retranslate();
    }
    QWidget::changeEvent(event);
}

} // namespace pagora
