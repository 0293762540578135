#include "main_host_window.h"
#include "openmp_thread_limit.h"
#include "widgets/pagora_application.h"

int main(int argc, char **argv) {
    minglan::restartWithOpenMpThreadLimit(argv);
    pagora::PagoraApplication app(argc, argv);
    pagora::PagoraApplication::setOrganizationName(QStringLiteral("Pagora"));
    pagora::PagoraApplication::setApplicationName(QStringLiteral("pagora"));
    pagora::PagoraApplication::setApplicationDisplayName(QStringLiteral("书帆"));
    pagora::PagoraApplication::setQuitOnLastWindowClosed(true);

    minglan::MainHostWindow window;
    window.start();
    window.show();
    return pagora::PagoraApplication::run();
}
