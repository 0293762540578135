#pragma once

#include <QWidget>

namespace pagora {

class AppBar;
class ProviderContainer;
class RefreshWatcher;

// The notes screen, the Notes tab. It reloads its notes whenever the notes signal changes.
class NotesScreen : public QWidget {
    Q_OBJECT
public:
    explicit NotesScreen(ProviderContainer &container, QWidget *parent = nullptr);

protected:
    void changeEvent(QEvent *event) override;

private:
    void retranslate();
    // Reads the notes again (the notes list comes later).
    void reloadNotes();

    ProviderContainer &_container;
    AppBar *_appBar;
    RefreshWatcher *_watcher;
};

} // namespace pagora
