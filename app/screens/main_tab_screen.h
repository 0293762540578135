#pragma once

#include <QWidget>

namespace pagora {

class NavigationBar;
class NavigationRail;
class PagoraPageTransition;
class ProviderContainer;

// The application's home: the four tabs (Home, Library, Notes, Settings) in a tab body, with a
// navigation bar at the bottom of a portrait (or square) window and a rail at the side of a
// landscape one. The selected tab is the tab index holder's state.
class MainTabScreen : public QWidget {
    Q_OBJECT
public:
    explicit MainTabScreen(ProviderContainer &container, QWidget *parent = nullptr);

    PagoraPageTransition *body() const { return _body; }
    NavigationBar *navigationBar() const { return _bar; }
    NavigationRail *navigationRail() const { return _rail; }
    // Wider than tall.
    bool isLandscape() const { return width() > height(); }

    // What choosing a destination in either control does.
    void chooseDestination(int index);

protected:
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void relabel();
    void arrange();
    void showIndex(int index);

    ProviderContainer &_container;
    PagoraPageTransition *_body;
    NavigationBar *_bar;
    NavigationRail *_rail;
};

} // namespace pagora
