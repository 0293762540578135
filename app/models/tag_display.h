#pragma once

#include "models/tag.h"

#include <QString>

namespace pagora {

// How every screen names tags and tag categories: the seven built-in colour tags (category
// "colors") by their colour's name in the current language, other tags by their own name.

// The colour name of a built-in colour tag's name (compared exactly), or the name unchanged.
inline QString tagColorName(const QString &name, bool zh) {
    struct Entry {
        const char16_t *name, *zh, *en;
    };
    static constexpr Entry kColors[] = {
        {u"green", u"绿", u"Green"},   {u"red", u"红", u"Red"},   {u"orange", u"橙", u"Orange"},
        {u"yellow", u"黄", u"Yellow"}, {u"blue", u"蓝", u"Blue"}, {u"purple", u"紫", u"Purple"},
        {u"cyan", u"青", u"Cyan"},
    };
    for (const Entry &entry : kColors) {
        if (name == QStringView(entry.name)) {
            return QString::fromUtf16(zh ? entry.zh : entry.en);
        }
    }
    return name;
}

inline QString tagDisplayName(const Tag &tag, bool zh) {
    return tag.category == QLatin1String("colors") ? tagColorName(tag.name, zh) : tag.name;
}

inline QString categoryDisplayName(const QString &category, bool zh) {
    if (category == QLatin1String("colors")) {
        return zh ? QStringLiteral("颜色") : QStringLiteral("Colors");
    }
    return category;
}

} // namespace pagora
