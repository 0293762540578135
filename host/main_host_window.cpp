#include "main_host_window.h"

#include "app_main.h"
#include "core/method_channel.h"
#include "native_ocr_channel.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QIcon>
#include <QMimeData>

namespace minglan {

MainHostWindow::MainHostWindow(QWidget *parent) : QMainWindow(parent) {
    setWindowTitle(QStringLiteral("书帆"));
    setWindowIcon(QIcon(QStringLiteral(":/icons/app.svg")));
    resize(1180, 820);
    setMinimumSize(360, 480);
    setAcceptDrops(true);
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
    _ocrChannel = std::make_unique<NativeOcrChannel>(std::make_unique<TesseractRecognizer>());
    NativeOcrChannel *channel = _ocrChannel.get();
    pagora::MethodChannelRegistry::instance().setHandler(
        QString::fromLatin1(NativeOcrChannel::kName), [channel](QString method, QVariant arguments) {
            return channel->handle(std::move(method), std::move(arguments));
        });
}

} // namespace minglan
