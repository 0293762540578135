#pragma once

#include "models/image_ocr_page.h"
#include "services/epub_search_result.h"

#include <vector>

namespace pagora {

// In-book search over the recognised text of an image book's pages.
class ImageOcrSearchService {
public:
    // Every case-insensitive occurrence of the trimmed query in the pages that were recognised
    // ("succeeded") and hold text, by ascending page index. A hit's chapterIndex is the page index and
    // its title "第 N 页" (N from 1), in both languages. A blank query finds nothing.
    static std::vector<EpubSearchResult> search(const std::vector<ImageOcrPage> &pages, const QString &query);
};

} // namespace pagora
