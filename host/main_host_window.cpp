#include "main_host_window.h"

#include "app_main.h"
#include "core/method_channel.h"
#include "native_ocr_channel.h"

#include <QAction>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QIcon>
#include <QMimeData>
#include <QScreen>

namespace minglan {

MainHostWindow::MainHostWindow(QWidget *parent) : QMainWindow(parent) {
    setWindowTitle(QStringLiteral("书帆"));
    setWindowIcon(QIcon(QStringLiteral(":/icons/app.svg")));
    setMinimumSize(360, 480);
    // The usual size where the screen has room for it, with the window's frame (a title bar).
    const QSize frame(16, 48);
    resize(QSize(1180, 820).boundedTo(screen()->availableGeometry().size() - frame).expandedTo(minimumSize()));
    setAcceptDrops(true);
    // Ctrl+Q closes the window as its close button does (the open reader writes its position first),
    // which ends the application. The key is named itself: the platform's standard Quit key is empty
    // where the desktop's keyboard scheme has none (Windows, and Qt's own offscreen platform).
    auto *quit = new QAction(this);
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    connect(quit, &QAction::triggered, this, &QWidget::close);
    addAction(quit);
}

void MainHostWindow::dragEnterEvent(QDragEnterEvent *event) {
    if (event->mimeData()->hasUrls()) {
        event->acceptProposedAction();
    }
}

void MainHostWindow::dropEvent(QDropEvent *event) {
    QStringList urls;
    for (const QUrl &url : event->mimeData()->urls()) {
        urls << url.toString();
    }
    pagora::receiveIncomingFiles(urls);
    event->acceptProposedAction();
}

void MainHostWindow::receiveLaunch(const QStringList &files) {
    pagora::receiveIncomingFiles(files);
    showNormal();
    raise();
    activateWindow();
}

MainHostWindow::~MainHostWindow() {
    if (_ocrChannel) {
        pagora::MethodChannelRegistry::instance().removeHandler(QString::fromLatin1(NativeOcrChannel::kName));
    }
}

void MainHostWindow::start() {
    // The embedded view must not resize the window: keep the frame chosen above.
    const QRect frame = geometry();
    pagora::appMain(this);
    setGeometry(frame);
    registerNativeChannels();
}

void MainHostWindow::registerNativeChannels() {
    // Native channels the application calls through the method-channel registry are registered here,
    // before anything else of the host.
    _ocrChannel = std::make_unique<NativeOcrChannel>();
    NativeOcrChannel *channel = _ocrChannel.get();
    pagora::MethodChannelRegistry::instance().setHandler(
        QString::fromLatin1(NativeOcrChannel::kName), [channel](QString method, QVariant arguments) {
            return channel->handle(std::move(method), std::move(arguments));
        });
}

} // namespace minglan
