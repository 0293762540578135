#include "theme/system_appearance.h"

#include <QGuiApplication>
#include <QPalette>
#include <QProcess>
#include <QStandardPaths>
#include <QString>

namespace pagora {
namespace {

struct Cache {
    std::optional<bool> dark;
    std::optional<bool> animations;
    std::optional<bool> overrideDark;
    std::optional<bool> overrideAnimations;
};

Cache &cache() {
    static Cache instance;
    return instance;
}

// One key of GNOME's interface settings, or nothing when gsettings or the schema is absent.
std::optional<QString> gnomeInterfaceSetting(const QString &key) {
    const QString program = QStandardPaths::findExecutable(QStringLiteral("gsettings"));
    if (program.isEmpty()) {
        return std::nullopt;
    }
    QProcess process;
    process.start(program, {QStringLiteral("get"), QStringLiteral("org.gnome.desktop.interface"), key});
    if (!process.waitForFinished(1500) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0) {
        process.kill();
        return std::nullopt;
    }
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed().remove(QLatin1Char('\''));
}

bool readDark() {
    if (const std::optional<QString> scheme = gnomeInterfaceSetting(QStringLiteral("color-scheme"))) {
        if (*scheme == QLatin1String("prefer-dark")) {
            return true;
        }
        if (*scheme == QLatin1String("prefer-light")) {
            return false;
        }
        // "default": the desktop leaves it to the theme, which the palette shows.
    }
    const QColor window = QGuiApplication::palette().color(QPalette::Window);
    return window.lightnessF() < 0.5;
}

bool readAnimations() {
    const QByteArray env = qgetenv("PAGORA_ANIMATIONS");
    if (!env.isEmpty()) {
        return !(env == "0" || env.compare("off", Qt::CaseInsensitive) == 0 ||
                 env.compare("false", Qt::CaseInsensitive) == 0);
    }
    if (const std::optional<QString> value = gnomeInterfaceSetting(QStringLiteral("enable-animations"))) {
        return *value != QLatin1String("false");
    }
    return true;
}

} // namespace

bool SystemAppearance::prefersDark() {
    Cache &c = cache();
    if (c.overrideDark) {
        return *c.overrideDark;
    }
    if (!c.dark) {
        c.dark = readDark();
    }
    return *c.dark;
}

bool SystemAppearance::animationsEnabled() {
    Cache &c = cache();
    if (c.overrideAnimations) {
        return *c.overrideAnimations;
    }
    if (!c.animations) {
        c.animations = readAnimations();
    }
    return *c.animations;
}

void SystemAppearance::refresh() {
    cache().dark.reset();
    cache().animations.reset();
}

void SystemAppearance::setOverrides(std::optional<bool> dark, std::optional<bool> animations) {
    cache().overrideDark = dark;
    cache().overrideAnimations = animations;
}

} // namespace pagora
