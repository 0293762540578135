#pragma once

#include <QWidget>

namespace pagora {

class AppBar;
class ProviderContainer;

// The settings screen, the Settings tab.
class SettingsScreen : public QWidget {
    Q_OBJECT
public:
    explicit SettingsScreen(ProviderContainer &container, QWidget *parent = nullptr);

protected:
    void changeEvent(QEvent *event) override;

private:
    void retranslate();

    ProviderContainer &_container;
    AppBar *_appBar;
};

} // namespace pagora
