/*
 * Converts between stored fractions and page or image numbers; the clamps turn a count of 0 into
 * page 1 or image 0.
 */
#include "screens/readers/controller/reader_paging_math.h"

#include <algorithm>
#include <cmath>

namespace pagora {

int pageForFraction(int count, double fraction) {
    // Converting NaN or an infinity to int is undefined, so such a fraction counts as the start.
    if (!std::isfinite(fraction)) {
        return 0;
    }
    return int(std::ceil(double(count) * fraction - 1e-9));
}

int pdfJumpPage(int totalPages, double fraction) {
    return std::clamp(pageForFraction(totalPages, fraction), 1, std::max(1, totalPages));
}

double pdfProgress(int currentPage, int totalPages) {
    return currentPage < totalPages ? double(currentPage) / double(totalPages) : 1.0;
}

QList<int> pdfDrawerPages(int totalPages) {
    QList<int> pages;
    if (totalPages <= 0) {
        return pages;
    }
    // 240 pages give a step of 259 / 20 = 12: pages 1, 13 … 229, then 240 is appended.
    const int step = std::clamp((totalPages + 19) / 20, 1, totalPages);
    for (int page = 1; page <= totalPages; page += step) {
        pages.append(page);
    }
    if (pages.last() != totalPages) {
        pages.append(totalPages);
    }
    return pages;
}

int imageIndexForProgress(int count, double fraction) {
    return std::clamp(pageForFraction(count, fraction), 0, std::max(0, count - 1));
}

} // namespace pagora
