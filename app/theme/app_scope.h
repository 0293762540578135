#pragma once

#include "theme/app_theme.h"

#include <QWidget>

namespace pagora {

class AppLocalizations;

// The root of the application's views: it carries the theme and the localisation in force for
// every view inside it. A change of either reaches every view inside: a theme change through the
// palette (PaletteChange) and a repaint, a language change as QEvent::LanguageChange.
class AppScope : public QWidget {
    Q_OBJECT
public:
    explicit AppScope(QWidget *parent = nullptr);
    ~AppScope() override;

    const ThemeData &theme() const { return *_theme; }
    const AppLocalizations &localizations() const { return *_localizations; }

    void setTheme(const ThemeData &theme);
    void setLocalizations(const AppLocalizations &localizations);

    // The scope a view is in, or nothing.
    static AppScope *of(const QWidget *view);
    // The theme in force for a view (the light theme outside any scope).
    static const ThemeData &themeOf(const QWidget *view);

signals:
    void themeChanged();
    void localizationsChanged();

private:
    const ThemeData *_theme;
    const AppLocalizations *_localizations;
};

} // namespace pagora
