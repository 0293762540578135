/*
 * Finds a query in a book's chapter texts by handing each chapter to appendSearchHits, which adds
 * its hits to one shared list; the map's ascending keys give the chapter order.
 */
#include "services/epub_search_service.h"

#include "core/text.h"

namespace pagora {

std::vector<EpubSearchResult> EpubSearchService::search(const std::map<int, QString> &chapterTexts,
                                                        const std::map<int, QString> &chapterTitles,
                                                        const QString &query,
                                                        const std::map<int, std::vector<int>> &chapterBreaks) {
    static const std::vector<int> none;
    std::vector<EpubSearchResult> results;
    // Lower-cased once for all chapters, and without a change of length, so offsets counted with
    // it still fit the original text.
    const QString needle = toLowerSameLength(trimUnicode(query));
    for (const auto &[index, text] : chapterTexts) {
        const auto title = chapterTitles.find(index);
        const auto breaks = chapterBreaks.find(index);
        appendSearchHits(results, text, needle, index, title != chapterTitles.end() ? title->second : QString(),
                         breaks != chapterBreaks.end() ? breaks->second : none);
    }
    return results;
}

} // namespace pagora
