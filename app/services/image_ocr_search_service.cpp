/*
 * Searches the recognised text of image pages: it keeps the succeeded pages that have text, orders
 * them by page index and collects their hits through appendSearchHits, whatever order the pages
 * arrive in.
 */
#include "services/image_ocr_search_service.h"

#include "core/text.h"

#include <algorithm>

namespace pagora {

std::vector<EpubSearchResult> ImageOcrSearchService::search(const std::vector<ImageOcrPage> &pages,
                                                            const QString &query) {
    std::vector<EpubSearchResult> results;
    const QString lowerCaseQuery = toLowerSameLength(trimUnicode(query));
    if (lowerCaseQuery.isEmpty()) {
        return results;
    }
    std::vector<const ImageOcrPage *> searched;
    for (const ImageOcrPage &page : pages) {
        if (page.status == u"succeeded" && !page.text.isEmpty()) {
            searched.push_back(&page);
        }
    }
    // Stable, so pages sharing an index keep their input order.
    std::stable_sort(searched.begin(), searched.end(), [](const ImageOcrPage *a, const ImageOcrPage *b) {
        return a->pageIndex < b->pageIndex;
    });
    for (const ImageOcrPage *page : searched) {
        // Titles count from one: page index 0 gives "第 1 页".
        const QString title = QStringLiteral("第 %1 页").arg(page->pageIndex + 1);
        appendSearchHits(results, page->text, lowerCaseQuery, page->pageIndex, title);
    }
    return results;
}

} // namespace pagora
