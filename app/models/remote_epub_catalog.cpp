/*
 * Builds records from the decoded JSON answers of the remote catalogue. A page reads its book
 * cards and facets, a card its reading level, and a table-of-contents node its own children, each
 * through the nested type's fromJson. Nothing is caught here, so a throw from a deeply nested
 * value leaves through the outermost fromJson and no partial record comes out. Calls whose result
 * is dropped are made for their type check alone.
 */
#include "models/remote_epub_catalog.h"

namespace pagora {
namespace {

// Any value turned into text; absent or null give the empty text.
QString anyText(const Json &object, const char *key) {
    const auto found = object.find(key);
    // A JSON null leaves here too, so its text form never ends up in a title or an id.
    if (found == object.end() || found->is_null()) {
        return {};
    }
    return json::textForm(*found);
}

// Two levels of strictness: the value itself must be an array, but elements that are not objects
// are skipped, so [{"name": "a"}, 5] gives one record. An object element with a key of the wrong
// kind still throws.
template <class Record> std::vector<Record> readRecords(const Json &object, const char *key) {
    return recordsOf<Record>(json::readArray(object, key));
}

// Checks the kinds of keys the app accepts but does not use.
void checkTexts(const Json &object, std::initializer_list<const char *> keys) {
    for (const char *key : keys) {
        json::readOptionalString(object, key);
    }
}
void checkInts(const Json &object, std::initializer_list<const char *> keys) {
    for (const char *key : keys) {
        json::readTruncatedInt(object, key);
    }
}
void checkArrays(const Json &object, std::initializer_list<const char *> keys) {
    for (const char *key : keys) {
        json::readArray(object, key);
    }
}

} // namespace

RemoteEpubFacetCount RemoteEpubFacetCount::fromJson(const Json &object) {
    RemoteEpubFacetCount facet;
    facet.name = anyText(object, "name");
    // A facet without a count stays in the list with 0.
    facet.count = json::readTruncatedInt(object, "count").value_or(0);
    return facet;
}

RemoteEpubCatalogFacets RemoteEpubCatalogFacets::fromJson(const Json &object) {
    RemoteEpubCatalogFacets facets;
    facets.categories = readRecords<RemoteEpubFacetCount>(object, "categories");
    facets.languages = readRecords<RemoteEpubFacetCount>(object, "languages");
    facets.audienceStages = readRecords<RemoteEpubFacetCount>(object, "audience_stages");
    facets.readingLevels = readRecords<RemoteEpubFacetCount>(object, "reading_levels");
    facets.gradeBands = readRecords<RemoteEpubFacetCount>(object, "grade_bands");
    facets.tags = readRecords<RemoteEpubFacetCount>(object, "tags");
    // Only the arrays themselves are checked here; their elements are not looked at, unlike those
    // of the six lists above.
    checkArrays(object, {"dynasties", "periods", "regions", "grade_ranges", "authors"});
    return facets;
}

RemoteEpubReadingLevel RemoteEpubReadingLevel::fromJson(const Json &object) {
    RemoteEpubReadingLevel level;
    level.level = json::readOptionalString(object, "level");
    // Nothing from here on is stored, so two levels that differ only in, say, their word count
    // compare equal.
    checkTexts(object, {"grade_band", "recommended_age", "language", "source"});
    checkInts(object, {"difficulty_score", "word_count", "chapter_count", "avg_chapter_words"});
    json::readOptionalDouble(object, "avg_sentence_length");
    json::readOptionalDouble(object, "confidence");
    checkArrays(object, {"topics", "support_tags"});
    return level;
}

RemoteEpubBookCard RemoteEpubBookCard::fromJson(const Json &object) {
    RemoteEpubBookCard card;
    // An id sent as a number is accepted and kept as text. A missing id or title gives an empty
    // text and no error, so code that needs one must test for empty.
    card.id = anyText(object, "id");
    card.title = anyText(object, "title");
    card.subtitle = json::readOptionalString(object, "subtitle");
    card.author = json::readOptionalString(object, "author");
    card.period = json::readOptionalString(object, "period");
    card.dynasty = json::readOptionalString(object, "dynasty");
    card.region = json::readOptionalString(object, "region");
    card.audienceStage = json::readOptionalString(object, "audience_stage");
    card.gradeRange = json::readOptionalString(object, "grade_range");
    card.ageRange = json::readOptionalString(object, "age_range");
    card.categories = json::readTextFormList(object, "categories");
    card.tags = json::readTextFormList(object, "tags");
    card.filename = json::readOptionalString(object, "filename");
    // These stay unset when absent, so an unknown count can be told from a count of 0.
    card.chapterCount = json::readTruncatedInt(object, "chapter_count");
    card.wordCount = json::readTruncatedInt(object, "word_count");
    card.order = json::readTruncatedInt(object, "order");
    const auto level = object.find("reading_level");
    // A reading level that is not an object, such as a plain text, is passed over and leaves the
    // field unset. Once it is an object, its keys are checked and a wrong kind fails the whole
    // card.
    if (level != object.end() && level->is_object()) {
        card.readingLevel = RemoteEpubReadingLevel::fromJson(*level);
    }
    checkTexts(object, {"cover_layout", "cover_theme", "language", "content_format"});
    return card;
}

RemoteEpubCatalogPage RemoteEpubCatalogPage::fromJson(const Json &object) {
    RemoteEpubCatalogPage page;
    page.items = readRecords<RemoteEpubBookCard>(object, "items");
    // The fallbacks here and for the sort repeat the initial values in the struct. Change both
    // together, or a page read without these keys will differ from a default-built one.
    page.page = json::readTruncatedInt(object, "page").value_or(1);
    page.pageSize = json::readTruncatedInt(object, "page_size").value_or(24);
    page.total = json::readTruncatedInt(object, "total").value_or(0);
    page.totalPages = json::readTruncatedInt(object, "total_pages").value_or(0);
    // Held in a local for the whole loop, because items() refers to the object it is called on and
    // does not own it.
    const Json filters = json::readObject(object, "filters");
    for (const auto &[key, value] : filters.items()) {
        page.filters.append({QString::fromStdString(key), json::textForm(value)});
    }
    page.sort = json::readOptionalString(object, "sort").value_or(QStringLiteral("default"));
    const auto facets = object.find("facets");
    // As with a card's reading level, facets of another kind are ignored and leave the field
    // unset.
    if (facets != object.end() && facets->is_object()) {
        page.facets = RemoteEpubCatalogFacets::fromJson(*facets);
    }
    return page;
}

RemoteEpubSuggestion RemoteEpubSuggestion::fromJson(const Json &object) {
    // Filled by position, so the order must follow the struct's members. Both are texts, so a swap
    // would still compile.
    return {anyText(object, "title"), anyText(object, "subtitle")};
}

RemoteEpubChapter RemoteEpubChapter::fromJson(const Json &object) {
    checkTexts(object, {"prev_id", "next_id"});
    return {anyText(object, "title"), anyText(object, "html")};
}

RemoteEpubTocNode RemoteEpubTocNode::fromJson(const Json &object) {
    json::readOptionalString(object, "href");
    RemoteEpubTocNode node;
    node.title = anyText(object, "title");
    // Each level of nesting adds one level of calls; a node with no child objects ends the descent
    // with an empty list.
    node.children = readRecords<RemoteEpubTocNode>(object, "children");
    return node;
}

} // namespace pagora
