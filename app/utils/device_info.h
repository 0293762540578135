#pragma once

#include <QString>

namespace pagora {

// What the machine says about itself, for the log's environment lines and the reports' context.
struct DeviceInfo {
    QString brand;         // board vendor, e.g. "LENOVO"; "unknown" when not readable
    QString model;         // product name; "unknown" when not readable
    QString osName;        // distribution name, e.g. "Debian GNU/Linux"
    QString osRelease;     // distribution version, e.g. "12"
    QString platform;      // "linux"
    QString osVersionText; // kernel type and version, e.g. "6.1.0-18-amd64"

    static DeviceInfo current();
};

} // namespace pagora
