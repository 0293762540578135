#pragma once

#include <QWidget>

namespace pagora {

class AppBar;
class ProviderContainer;
class RefreshWatcher;

// The assistant's chat screen, the Home tab. It refreshes its opening content whenever the assistant-home
// signal changes.
class MippoChatScreen : public QWidget {
    Q_OBJECT
public:
    explicit MippoChatScreen(ProviderContainer &container, QWidget *parent = nullptr);

protected:
    void changeEvent(QEvent *event) override;

private:
    void retranslate();
    // Fetches the Home tab's opening content again (the assistant's content comes later).
    void refreshOpeningContent();

    ProviderContainer &_container;
    AppBar *_appBar;
    RefreshWatcher *_watcher;
};

} // namespace pagora
