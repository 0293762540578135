#include "theme/system_appearance.h"

// GIO before Qt: its headers name struct members "signals", which Qt defines as a keyword.
#include <gio/gio.h>

#include <QGuiApplication>
#include <QPalette>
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

// One key of GNOME's interface settings as gsettings prints it (quotes removed), read in the process
// through GSettings, or nothing when the schema or the key is absent.
std::optional<QString> gnomeInterfaceSetting(const char *key) {
    GSettingsSchemaSource *source = g_settings_schema_source_get_default();
    GSettingsSchema *schema =
        source ? g_settings_schema_source_lookup(source, "org.gnome.desktop.interface", TRUE) : nullptr;
    if (schema == nullptr) {
        return std::nullopt;
    }
    std::optional<QString> text;
    if (g_settings_schema_has_key(schema, key)) {
        GSettings *settings = g_settings_new_full(schema, nullptr, nullptr);
        GVariant *value = g_settings_get_value(settings, key);
        gchar *printed = g_variant_print(value, FALSE);
        text = QString::fromUtf8(printed).remove(QLatin1Char('\''));
        g_free(printed);
        g_variant_unref(value);
        g_object_unref(settings);
    }
    g_settings_schema_unref(schema);
    return text;
}

bool readDark() {
    if (const std::optional<QString> scheme = gnomeInterfaceSetting("color-scheme")) {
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
    if (const std::optional<QString> value = gnomeInterfaceSetting("enable-animations")) {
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
