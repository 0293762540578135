#include "main_host_window.h"

#include "app_main.h"
#include "core/method_channel.h"
#include "native_ocr_channel.h"

#include <QIcon>

namespace minglan {

MainHostWindow::MainHostWindow(QWidget *parent) : QMainWindow(parent) {
    setWindowTitle(QStringLiteral("书帆"));
    setWindowIcon(QIcon(QStringLiteral(":/icons/app.svg")));
    resize(1180, 820);
    setMinimumSize(360, 480);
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
