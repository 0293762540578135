/*
 * Keeps the chosen language in step with the preferences: read once at construction, written on
 * each choice.
 */
#include "providers/locale_provider.h"

namespace pagora {
namespace {

QString languageCode(const QLocale &locale) {
    // "zh_CN" gives "zh", so the region is not stored and a restored locale has only its language.
    return locale.name().section(QLatin1Char('_'), 0, 0);
}

} // namespace

LocaleNotifier::LocaleNotifier(Preferences &preferences) : _preferences(preferences) {
    const std::optional<QString> stored = _preferences.getString(QString::fromLatin1(kPreferenceKey));
    if (stored && (*stored == QLatin1String("zh") || *stored == QLatin1String("en"))) {
        setState(QLocale(*stored));
    }
}

void LocaleNotifier::setLocale(const std::optional<QLocale> &locale) {
    const QString key = QString::fromLatin1(kPreferenceKey);
    if (locale) {
        _preferences.setString(key, languageCode(*locale));
    } else {
        _preferences.remove(key);
    }
    setState(locale);
}

} // namespace pagora
