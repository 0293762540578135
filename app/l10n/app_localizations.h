#pragma once

#include "l10n/app_texts.h"

#include <QList>
#include <QLocale>
#include <QString>
#include <QStringList>
#include <optional>

class QWidget;

namespace pagora {

// The language of the screens. Texts live where they are used, in both languages; the place picks
// one by the localisation in force:  AppLocalizations::of(this).text(u"书架", u"Library"). A text
// used in more than one place is defined once in l10n/app_texts.h.
class AppLocalizations {
public:
    virtual ~AppLocalizations() = default;

    virtual bool isZh() const = 0;
    // "zh" or "en".
    QString languageCode() const { return isZh() ? QStringLiteral("zh") : QStringLiteral("en"); }
    QLocale locale() const { return QLocale(languageCode()); }

    // The Chinese text under the Chinese localisation, the English one otherwise.
    QString text(const QString &zh, const QString &en) const { return isZh() ? zh : en; }
    // A text shared by several places (l10n/app_texts.h).
    QString text(const LocalizedText &text) const { return QString::fromUtf16(isZh() ? text.zh : text.en); }

    // An English count with its noun in the number it takes: "1 book", "24 books".
    static QString englishCount(qint64 count, const QString &one, const QString &many);

    // The localisation in force for a view: that of the application view it is in (Chinese for a
    // view outside any). Defined with that view, in theme/app_scope.cpp: the texts know no widgets.
    static const AppLocalizations &of(const QWidget *view);
};

class AppLocalizationsZh final : public AppLocalizations {
public:
    bool isZh() const override { return true; }
};

class AppLocalizationsEn final : public AppLocalizations {
public:
    bool isZh() const override { return false; }
};

// Chinese "zh", then English "en".
const QList<QLocale> &supportedLocales();

// The localisation of a locale by its language; any language but Chinese and English throws.
const AppLocalizations &lookupAppLocalizations(const QLocale &locale);

// The language shown: the chosen locale when there is one, else the first preferred language
// (BCP 47 tags, most preferred first) that is Chinese or English, else Chinese.
const AppLocalizations &resolveAppLocalizations(const std::optional<QLocale> &chosen,
                                                const QStringList &preferredLanguages);

// The system's preferred languages, most preferred first.
QStringList systemPreferredLanguages();

} // namespace pagora
