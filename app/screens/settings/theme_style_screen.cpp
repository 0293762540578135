#include "screens/settings/theme_style_screen.h"

#include "l10n/app_localizations.h"
#include "providers/app_theme_provider.h"
#include "theme/theme_picker_list.h"

#include <QVBoxLayout>

namespace pagora {

ThemeStyleScreen::ThemeStyleScreen(ProviderContainer &container, QWidget *parent)
    : SettingsPage(parent) {
    // The settings' own column: a wide window does not stretch the choices across it.
    const CentredColumn page = addCentredColumn(body(), QMargins(16, 16, 16, 16), 0);
    _picker = new ThemePickerList(container.read(appThemeProvider), page.widget);
    page.layout->addWidget(_picker);
    page.layout->addStretch(1);
    retranslate();
}

void ThemeStyleScreen::retranslate() {
    setTitle(AppLocalizations::of(this).text(QStringLiteral("主题风格"), QStringLiteral("Theme")));
}

} // namespace pagora
