#include "app_main.h"
#include "application_names.h"
#include "local_time_zone.h"
#include "main_host_window.h"
#include "services/single_instance.h"
#include "widgets/pagora_application.h"

#include <QFileInfo>
#include <QUrl>

namespace {

// The command line's files: paths made absolute against the working folder; URLs as given.
QStringList incomingArguments(const QStringList &arguments) {
    QStringList files;
    for (const QString &argument : arguments) {
        const bool url = QUrl(argument).scheme().size() > 1; // "C:" style drive letters are not URLs
        files << (url ? argument : QFileInfo(argument).absoluteFilePath());
    }
    return files;
}

} // namespace

int main(int argc, char **argv) {
    minglan::nameLocalTimeZoneFile();
    pagora::PagoraApplication app(argc, argv);
    minglan::nameApplication();

    const QStringList files = incomingArguments(pagora::PagoraApplication::arguments().mid(1));
    // One instance owns the library: a later launch hands its files to it and ends.
    pagora::SingleInstance instance;
    const pagora::SingleInstance::Role role = instance.start(files);
    switch (role) {
    case pagora::SingleInstance::Role::owner:
        break;
    case pagora::SingleInstance::Role::forwarded:
        return 0;
    case pagora::SingleInstance::Role::elsewhere:
    case pagora::SingleInstance::Role::failed:
        pagora::refuseLaunch(role, files);
        return 1;
    }

    int code = 0;
    {
        minglan::MainHostWindow window;
        QObject::connect(&instance, &pagora::SingleInstance::activated, &window,
                         &minglan::MainHostWindow::receiveLaunch);
        window.start();
        window.show();
        pagora::receiveIncomingFiles(files);
        code = pagora::PagoraApplication::run();
    }
    // The window and everything in it is gone, its last saves made: the library is closed.
    pagora::closeLibrary();
    return code;
}
