#include "screens/settings/settings_screen.h"

#include "core/provider.h"
#include "l10n/app_localizations.h"
#include "widgets/app_bar.h"

#include <QEvent>
#include <QVBoxLayout>

namespace pagora {

SettingsScreen::SettingsScreen(ProviderContainer &container, QWidget *parent)
    : QWidget(parent), _container(container), _appBar(new AppBar(this)) {
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(_appBar);
    layout->addStretch(1);
    retranslate();
}

void SettingsScreen::retranslate() {
    _appBar->setTitle(AppLocalizations::of(this).text(QStringLiteral("设置"), QStringLiteral("Settings")));
}

void SettingsScreen::changeEvent(QEvent *event) {
    if (event->type() == QEvent::LanguageChange) {
        retranslate();
    }
    QWidget::changeEvent(event);
}

} // namespace pagora
