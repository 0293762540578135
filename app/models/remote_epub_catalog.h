#pragma once

#include "core/json.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>
#include <vector>

namespace pagora {

// The records of the remote catalogue's JSON answers. Each `fromJson` takes one decoded object and
// reads it strictly: absent and null are the same; a value of the wrong kind throws JsonTypeError and
// fails the whole answer. Keys the app does not use are still type-checked.

struct RemoteEpubFacetCount {
    // The value a query sends for this facet.
    QString name;
    int64_t count = 0;

    static RemoteEpubFacetCount fromJson(const Json &object);
    bool operator==(const RemoteEpubFacetCount &) const = default;
};

struct RemoteEpubCatalogFacets {
    std::vector<RemoteEpubFacetCount> categories;
    std::vector<RemoteEpubFacetCount> languages;
    std::vector<RemoteEpubFacetCount> audienceStages;
    std::vector<RemoteEpubFacetCount> readingLevels;
    std::vector<RemoteEpubFacetCount> gradeBands;
    std::vector<RemoteEpubFacetCount> tags;

    static RemoteEpubCatalogFacets fromJson(const Json &object);
    bool operator==(const RemoteEpubCatalogFacets &) const = default;
};

struct RemoteEpubReadingLevel {
    // The label the screens show.
    std::optional<QString> level;

    static RemoteEpubReadingLevel fromJson(const Json &object);
    bool operator==(const RemoteEpubReadingLevel &) const = default;
};

// One book of the catalogue.
struct RemoteEpubBookCard {
    QString id;
    QString title;
    std::optional<QString> subtitle;
    std::optional<QString> author;
    std::optional<QString> period;
    std::optional<QString> dynasty;
    std::optional<QString> region;
    std::optional<QString> audienceStage;
    std::optional<QString> gradeRange;
    std::optional<QString> ageRange;
    QStringList categories;
    QStringList tags;
    // The file-name hint of a download.
    std::optional<QString> filename;
    std::optional<int64_t> chapterCount;
    std::optional<int64_t> wordCount;
    // Part of the import fingerprint.
    std::optional<int64_t> order;
    std::optional<RemoteEpubReadingLevel> readingLevel;

    static RemoteEpubBookCard fromJson(const Json &object);
    bool operator==(const RemoteEpubBookCard &) const = default;
};

// One page of the book list.
struct RemoteEpubCatalogPage {
    std::vector<RemoteEpubBookCard> items;
    int64_t page = 1;
    int64_t pageSize = 24;
    // The number of matching books.
    int64_t total = 0;
    int64_t totalPages = 0;
    // In the answer's order.
    QList<QPair<QString, QString>> filters;
    QString sort = QStringLiteral("default");
    std::optional<RemoteEpubCatalogFacets> facets;

    static RemoteEpubCatalogPage fromJson(const Json &object);
    bool operator==(const RemoteEpubCatalogPage &) const = default;
};

struct RemoteEpubSuggestion {
    QString title;
    QString subtitle;

    static RemoteEpubSuggestion fromJson(const Json &object);
    bool operator==(const RemoteEpubSuggestion &) const = default;
};

struct RemoteEpubChapter {
    QString title;
    // The chapter's markup as one text.
    QString html;

    static RemoteEpubChapter fromJson(const Json &object);
    bool operator==(const RemoteEpubChapter &) const = default;
};

struct RemoteEpubTocNode {
    QString title;
    std::vector<RemoteEpubTocNode> children;

    static RemoteEpubTocNode fromJson(const Json &object);
    bool operator==(const RemoteEpubTocNode &) const = default;
};

// The object elements of an array read into records, in order; every other element is skipped.
template <class Record> std::vector<Record> recordsOf(const Json &array) {
    std::vector<Record> records;
    for (const Json &item : array) {
        if (item.is_object()) {
            records.push_back(Record::fromJson(item));
        }
    }
    return records;
}

} // namespace pagora
