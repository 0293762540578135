#include "screens/settings/theme_style_screen.h"

#include "l10n/app_localizations.h"
#include "theme/theme_picker_list.h"

#include <QVBoxLayout>

namespace pagora {

ThemeStyleScreen::ThemeStyleScreen(ProviderContainer &container, QWidget *parent)
    : SettingsPage(parent), _picker(new ThemePickerList(container, this)) {
    body()->setContentsMargins(16, 16, 16, 16);
    body()->addWidget(_picker);
    body()->addStretch(1);
    retranslate();
}

void ThemeStyleScreen::retranslate() {
    setTitle(AppLocalizations::of(this).text(QStringLiteral("主题风格"), QStringLiteral("Theme")));
}

} // namespace pagora
