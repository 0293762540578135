#pragma once

#include "theme/app_scope.h"

namespace pagora {

class MainTabScreen;
class ProviderContainer;

// The root view: the application titled "书帆", in the light or dark theme the theme holder asks
// for and in the language the locale holder (or the system) asks for, with the tab shell as its
// home. A change of theme or language applies to the views in place: the tab shell keeps its tab
// and its screens. A theme change fades over motion::kThemeChangeMs.
class SolvaneApp : public AppScope {
    Q_OBJECT
public:
    explicit SolvaneApp(ProviderContainer &container, QWidget *parent = nullptr);
    ~SolvaneApp() override;

    MainTabScreen *home() const { return _home; }
    ProviderContainer &container() const { return _container; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void applyTheme(bool animate);
    void applyLocale();

    ProviderContainer &_container;
    MainTabScreen *_home;
};

} // namespace pagora
