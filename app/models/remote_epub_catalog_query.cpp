/*
 * Turns a catalogue search into the query text of a request in two steps: toQueryParameters
 * collects the filled fields into an ordered list, and formEncodeQuery escapes and joins that
 * list. The sent parameters and hasFilters share one test for a filled field, so they agree on
 * blank text. copyWith derives the next search and leaves the current one as it was.
 */
#include "models/remote_epub_catalog_query.h"

#include "core/text.h"

namespace pagora {
namespace {

// Works on UTF-8 bytes, not characters, so one character may give several escapes: "é" is C3 A9
// and becomes %C3%A9.
QByteArray formEncode(const QString &text) {
    static const char hex[] = "0123456789ABCDEF";
    QByteArray out;
    for (const char c : text.toUtf8()) {
        // Plain char may be signed; without the cast, bytes from 0x80 up could turn negative and
        // index outside the hex table.
        const auto byte = static_cast<unsigned char>(c);
        if ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') ||
            byte == '-' || byte == '.' || byte == '_' || byte == '~') {
            out += c;
        } else if (byte == ' ') {
            out += '+';
        } else {
            out += '%';
            out += hex[byte >> 4];
            out += hex[byte & 0x0F];
        }
    }
    return out;
}

bool isFilled(const std::optional<QString> &value) {
    return value && !trimUnicode(*value).isEmpty();
}

// An unset `given` means "keep the current value", so removing a value needs the separate flag.
std::optional<QString> changed(const std::optional<QString> &current, const std::optional<QString> &given,
                               bool clear) {
    if (clear) {
        return std::nullopt;
    }
    return given ? given : current;
}

} // namespace

QByteArray formEncodeQuery(const QueryParameters &parameters) {
    QByteArray query;
    for (const auto &[name, value] : parameters) {
        // Empty only before the first pair, since each pair adds at least its "=".
        if (!query.isEmpty()) {
            query += '&';
        }
        query += formEncode(name) + '=' + formEncode(value);
    }
    return query;
}

QueryParameters RemoteEpubCatalogQuery::toQueryParameters() const {
    QueryParameters parameters;
    // The table's order is the order sent. It holds pointers into this query, so no text is copied
    // before it is known to be filled.
    const std::pair<const char *, const std::optional<QString> *> texts[] = {
        {"q", &q},
        {"category", &category},
        {"language", &language},
        {"audience_stage", &audienceStage},
        {"reading_level", &readingLevel},
        {"grade_band", &gradeBand},
        {"tag", &tag},
    };
    for (const auto &[name, value] : texts) {
        if (isFilled(*value)) {
            parameters.append({QString::fromLatin1(name), trimUnicode(**value)});
        }
    }
    parameters.append({QStringLiteral("sort"), sort});
    parameters.append({QStringLiteral("page"), QString::number(page)});
    parameters.append({QStringLiteral("page_size"), QString::number(pageSize)});
    return parameters;
}

// The search text q does not count: a query with only q set has no filters.
bool RemoteEpubCatalogQuery::hasFilters() const {
    return isFilled(category) || isFilled(language) || isFilled(audienceStage) || isFilled(readingLevel) ||
           isFilled(gradeBand) || isFilled(tag);
}

RemoteEpubCatalogQuery RemoteEpubCatalogQuery::copyWith(const Changes &changes) const {
    RemoteEpubCatalogQuery copy = *this;
    copy.q = changed(q, changes.q, changes.clearQ);
    copy.category = changed(category, changes.category, changes.clearCategory);
    copy.language = changed(language, changes.language, changes.clearLanguage);
    copy.audienceStage = changed(audienceStage, changes.audienceStage, changes.clearAudienceStage);
    copy.readingLevel = changed(readingLevel, changes.readingLevel, changes.clearReadingLevel);
    copy.gradeBand = changed(gradeBand, changes.gradeBand, changes.clearGradeBand);
    copy.tag = changed(tag, changes.tag, changes.clearTag);
    copy.sort = changes.sort.value_or(sort);
    // The page is kept unless given, even when a filter changes, so a caller that wants to start
    // over passes page 1 itself. The page size cannot be changed here and comes from the copy.
    copy.page = changes.page.value_or(page);
    return copy;
}

} // namespace pagora
