#pragma once

#include <QWidget>

namespace pagora {

class AppBar;
class ProviderContainer;
class RefreshWatcher;

// The library shelf, the Library tab. It reloads its books whenever the books signal changes.
class LibraryScreen : public QWidget {
    Q_OBJECT
public:
    explicit LibraryScreen(ProviderContainer &container, QWidget *parent = nullptr);

protected:
    void changeEvent(QEvent *event) override;

private:
    void retranslate();
    // Reads the books again (the shelf's contents come later).
    void reloadBooks();

    ProviderContainer &_container;
    AppBar *_appBar;
    RefreshWatcher *_watcher;
};

} // namespace pagora
