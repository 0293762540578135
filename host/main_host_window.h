#pragma once

#include <QMainWindow>

namespace minglan {

// The one main window: it embeds the application library's root view and keeps its own frame.
class MainHostWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit MainHostWindow(QWidget *parent = nullptr);

    // Runs the start-up sequence once: the application's view, then the native channels.
    void start();

private:
    void registerNativeChannels();
};

} // namespace minglan
