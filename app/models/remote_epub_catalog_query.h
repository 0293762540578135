#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <cstdint>
#include <optional>

namespace pagora {

// Query parameters in the order they are sent.
using QueryParameters = QList<QPair<QString, QString>>;

// The parameters as a form-encoded query: UTF-8, every byte but A–Z a–z 0–9 - . _ ~ as %XX (upper-case
// hex), a space as "+", "name=value" pairs joined by "&".
QByteArray formEncodeQuery(const QueryParameters &parameters);

// What the catalogue screen asks the catalogue for. Immutable: `copyWith` yields a changed copy.
struct RemoteEpubCatalogQuery {
    std::optional<QString> q;
    // The filters; each holds one facet's name.
    std::optional<QString> category;
    std::optional<QString> language;
    std::optional<QString> audienceStage;
    std::optional<QString> readingLevel;
    std::optional<QString> gradeBand;
    std::optional<QString> tag;
    // "default", "title" or "audience".
    QString sort = QStringLiteral("default");
    int64_t page = 1;
    int64_t pageSize = 24;

    // The text fields that are set and not blank, trimmed, in the order q, category, language,
    // audience_stage, reading_level, grade_band, tag; then sort (unchanged), page and page_size always.
    QueryParameters toQueryParameters() const;

    // True when one of the six filters is set and not blank.
    bool hasFilters() const;

    // The arguments of `copyWith`: a clear flag wins over a value given with it.
    struct Changes {
        std::optional<QString> q{}, category{}, language{}, audienceStage{}, readingLevel{}, gradeBand{}, tag{};
        std::optional<QString> sort{};
        std::optional<int64_t> page{};
        bool clearQ = false, clearCategory = false, clearLanguage = false, clearAudienceStage = false,
             clearReadingLevel = false, clearGradeBand = false, clearTag = false;
    };
    RemoteEpubCatalogQuery copyWith(const Changes &changes) const;

    bool operator==(const RemoteEpubCatalogQuery &) const = default;
};

} // namespace pagora
