/*
 * Describes the machine from two sources: vendor and model come from the kernel's DMI files,
 * system name, version and kernel from Qt. A DMI file that cannot be opened, or holds only white
 * space, gives "unknown" instead of an error.
 */
#include "utils/device_info.h"

#include <QFile>
#include <QSysInfo>

namespace pagora {
namespace {

QString readSysFile(const QString &path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return QStringLiteral("unknown");
    }
    const QString text = QString::fromUtf8(file.readAll()).trimmed();
    return text.isEmpty() ? QStringLiteral("unknown") : text;
}

} // namespace

DeviceInfo DeviceInfo::current() {
    DeviceInfo info;
    info.brand = readSysFile(QStringLiteral("/sys/devices/virtual/dmi/id/sys_vendor"));
    info.model = readSysFile(QStringLiteral("/sys/devices/virtual/dmi/id/product_name"));
    const QString pretty = QSysInfo::prettyProductName();
    const QString version = QSysInfo::productVersion();
    QString name = pretty;
    // prettyProductName carries the version ("Debian GNU/Linux 12 (bookworm)"); keep the name alone.
    if (const qsizetype at = pretty.indexOf(QLatin1Char(' ') + version); at > 0) {
        // For "Debian GNU/Linux 12 (bookworm)" and version "12" the match is at 16, which leaves
        // "Debian GNU/Linux".
        name = pretty.left(at);
    }
    info.osName = name;
    info.osRelease = version;
    info.platform = QStringLiteral("linux");
    info.osVersionText = QSysInfo::kernelVersion();
    return info;
}

} // namespace pagora
