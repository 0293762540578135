/*
 * Chooses between two constant localisations by a locale's language alone, so script and region
 * play no part. The strict lookup throws for other languages, while the resolving one falls
 * through to the next candidate and cannot fail. Both return references to the shared objects
 * here, which callers do not own.
 */
#include "l10n/app_localizations.h"

#include "core/app_exception.h"

namespace pagora {
namespace {

const AppLocalizationsZh kZh;
const AppLocalizationsEn kEn;

const AppLocalizations *forLanguage(QLocale::Language language) {
    if (language == QLocale::Chinese) {
        return &kZh;
    }
    if (language == QLocale::English) {
        return &kEn;
    }
    // Null lets each caller decide what an unsupported language means.
    return nullptr;
}

} // namespace

QString AppLocalizations::englishCount(qint64 count, const QString &one, const QString &many) {
    return QString::number(count) + QLatin1Char(' ') + (count == 1 ? one : many);
}

const QList<QLocale> &supportedLocales() {
    static const QList<QLocale> locales{QLocale(QLocale::Chinese), QLocale(QLocale::English)};
    return locales;
}

const AppLocalizations &lookupAppLocalizations(const QLocale &locale) {
    if (const AppLocalizations *found = forLanguage(locale.language())) {
        return *found;
    }
    throw AppException(
        QStringLiteral("AppLocalizations.delegate failed to load unsupported locale \"") + locale.name() +
        QStringLiteral("\". Only Chinese (zh) and English (en) texts exist in this application."));
}

const AppLocalizations &resolveAppLocalizations(const std::optional<QLocale> &chosen,
                                                const QStringList &preferredLanguages) {
    // A chosen locale in another language is passed over, not an error.
    if (chosen) {
        if (const AppLocalizations *found = forLanguage(chosen->language())) {
            return *found;
        }
    }
    // For "fr-FR", "en-GB", "zh-CN" the first tag matches nothing and the second gives English;
    // the third is not looked at.
    for (const QString &tag : preferredLanguages) {
        if (const AppLocalizations *found = forLanguage(QLocale(tag).language())) {
            return *found;
        }
    }
    return kZh;
}

QStringList systemPreferredLanguages() {
    return QLocale::system().uiLanguages();
}

} // namespace pagora
