#pragma once

#include <QMainWindow>
#include <memory>

namespace minglan {

class NativeOcrChannel;

// The one main window: it embeds the application library's root view and keeps its own frame.
class MainHostWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit MainHostWindow(QWidget *parent = nullptr);
    // Removes the native channels; waits for a page being recognised.
    ~MainHostWindow() override;

    // Runs the start-up sequence once: the application's view, then the native channels.
    void start();
    // A later launch handed over (with its files, or none): the files go to the application and the
    // window comes forward.
    void receiveLaunch(const QStringList &files);

protected:
    // Files dropped onto the window are handed to the application.
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    void registerNativeChannels();

    std::unique_ptr<NativeOcrChannel> _ocrChannel;
};

} // namespace minglan
