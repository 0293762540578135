/*
 * Tests one note against a search by plain substring, so a query of several words must stand
 * unbroken in one field.
 */
#include "models/note_outline.h"

namespace pagora {

bool noteTextMatches(const QString &title, const QString &plainText, const QString &summary,
                     const QString &query) {
    if (query.isEmpty()) {
        return true;
    }
    const QString needle = query.toLower();
    return title.toLower().contains(needle) || plainText.toLower().contains(needle) ||
           summary.toLower().contains(needle);
}

} // namespace pagora
