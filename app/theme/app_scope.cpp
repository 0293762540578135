/*
 * Keeps pointers to a theme and a localisation it does not own, so both must outlive the scope.
 * The setters ignore an unchanged address, store the new pointer, update the widgets and emit
 * their signal last. Views find their scope by walking up their parents.
 */
#include "theme/app_scope.h"

#include "l10n/app_localizations.h"

#include <QCoreApplication>
#include <QEvent>

namespace pagora {

AppScope::AppScope(QWidget *parent)
    : QWidget(parent), _theme(&AppTheme::light()),
      _localizations(&lookupAppLocalizations(supportedLocales().first())) {
    setAutoFillBackground(true);
    setPalette(_theme->palette());
    setFont(_theme->style(TextRole::bodyMedium).font());
}

AppScope::~AppScope() = default;

void AppScope::setTheme(const ThemeData &theme) {
    if (&theme == _theme) {
        return;
    }
    // Stored before the palette changes, so a PaletteChange handler that asks themeOf already gets
    // the new theme.
    _theme = &theme;
    setPalette(theme.palette());
    // Components paint from the theme's tokens, not only the palette: repaint every one.
    for (QWidget *child : findChildren<QWidget *>()) {
        child->update();
    }
    update();
    emit themeChanged();
}

void AppScope::setLocalizations(const AppLocalizations &localizations) {
    if (&localizations == _localizations) {
        return;
    }
    _localizations = &localizations;
    QEvent change(QEvent::LanguageChange);
    QCoreApplication::sendEvent(this, &change); // QWidget hands it on to every child
    emit localizationsChanged();
}

AppScope *AppScope::of(const QWidget *view) {
    // Starts at the view itself, and the nearest scope wins when scopes are nested.
    for (const QWidget *w = view; w; w = w->parentWidget()) {
        if (auto *scope = qobject_cast<AppScope *>(const_cast<QWidget *>(w))) {
            return scope;
        }
    }
    return nullptr;
}

const ThemeData &AppScope::themeOf(const QWidget *view) {
    if (const AppScope *scope = of(view)) {
        return scope->theme();
    }
    return AppTheme::light();
}

const AppLocalizations &AppLocalizations::of(const QWidget *view) {
    if (const AppScope *scope = AppScope::of(view)) {
        return scope->localizations();
    }
    // Outside a scope the texts are Chinese.
    return lookupAppLocalizations(QLocale(QLocale::Chinese));
}

} // namespace pagora
