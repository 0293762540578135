/*
 * Finds pages, offsets and progress from the page lists and chapter lengths passed in, and keeps
 * nothing between calls. Page lookups scan from the front and take the first match, so the order
 * of the list decides between pages that share a boundary offset. Returned page indexes are
 * positions in the given list, which differ from a page's index in its chapter once the list spans
 * several chapters.
 */
#include "screens/readers/v3/controller/reader_window_math.h"

#include <algorithm>
#include <cmath>

namespace pagora {

QString layoutSignature(QSizeF pageSize, double fontSize, double lineHeight) {
    // Sizes that print alike give the same signature: 17.0 and 17.04 both read "17.0". Line height
    // needs its second decimal, since 1.75 and 1.8 would look the same with one.
    return QStringLiteral("%1|%2|%3|%4")
        .arg(pageSize.width(), 0, 'f', 1)
        .arg(pageSize.height(), 0, 'f', 1)
        .arg(fontSize, 0, 'f', 1)
        .arg(lineHeight, 0, 'f', 2);
}

bool pageSizeChangeMatters(const std::optional<QSizeF> &accepted, QSizeF next) {
    if (!accepted) {
        return true;
    }
    // The comparison is with the accepted size, so small steps add up while that stays in place:
    // from 700, widths of 700.5 and 701 do not matter, but 701.5 does.
    return std::abs(accepted->width() - next.width()) > 1 || std::abs(accepted->height() - next.height()) > 1;
}

int findBestPageIndexForPosition(const std::vector<LayoutPage> &pages, int offset) {
    if (pages.empty()) {
        return 0;
    }
    for (size_t i = 0; i < pages.size(); ++i) {
        const LayoutPage &page = pages[i];
        // With pages 0–100 and 100–200, offset 100 fails on the first page and gives index 1.
        // Offset 200 fails on both and is left to the next loop, which accepts a page's end.
        if (page.startOffset <= offset && (offset < page.endOffset || page.startOffset == offset)) {
            return int(i);
        }
    }
    for (size_t i = 0; i < pages.size(); ++i) {
        if (pages[i].startOffset <= offset && pages[i].endOffset >= offset) {
            return int(i);
        }
    }
    for (size_t i = 0; i < pages.size(); ++i) {
        // Reached when the offset lies in a gap or outside the pages: with pages 0–100 and
        // 120–200, offset 110 gives index 1.
        if (pages[i].startOffset >= offset) {
            return int(i);
        }
    }
    return int(pages.size()) - 1;
}

int globalPageIndexFor(int chapterIndex, int pageIndexInChapter, const std::vector<LayoutPage> &pages) {
    for (size_t i = 0; i < pages.size(); ++i) {
        if (pages[i].chapterIndex == chapterIndex && pages[i].pageIndexInChapter == pageIndexInChapter) {
            return int(i);
        }
    }
    return -1;
}

int findGlobalPageIndexForCharOffset(const std::vector<LayoutPage> &pages, int chapterIndex, int offset) {
    for (size_t i = 0; i < pages.size(); ++i) {
        const LayoutPage &page = pages[i];
        // The end counts as inside, so an offset shared by two pages gives the earlier one;
        // pageIndexShowingCharOffset prefers the later.
        if (page.chapterIndex == chapterIndex && page.startOffset <= offset && page.endOffset >= offset) {
            return int(i);
        }
    }
    return -1;
}

std::vector<int> selectionCandidatePageIndexes(const std::vector<LayoutPage> &pages, int currentPageIndex,
                                               bool scrolled, bool spread, int positionPage) {
    std::vector<int> result;
    const int count = int(pages.size());
    const auto add = [&](int index) {
        // Dropping indexes that are out of range or already listed lets the loops below pass p - d
        // and p + d unchecked.
        if (index >= 0 && index < count && std::find(result.begin(), result.end(), index) == result.end()) {
            result.push_back(index);
        }
    };
    if (count == 0) {
        return result;
    }
    add(currentPageIndex);
    if (!scrolled) {
        if (spread) {
            add(currentPageIndex + 1);
        }
        return result;
    }
    const int p = positionPage;
    // At equal distance the earlier page goes first: in a long enough list, p = 5 gives 5, 4, 6,
    // 3, 7, 2, 8.
    for (int d = 0; d <= 3; ++d) {
        add(p - d);
        add(p + d);
    }
    if (currentPageIndex >= 0 && currentPageIndex < count) {
        std::vector<int> sameChapter;
        for (int i = 0; i < count; ++i) {
            if (pages[size_t(i)].chapterIndex == pages[size_t(currentPageIndex)].chapterIndex) {
                sameChapter.push_back(i);
            }
        }
        // Stable sorting keeps the lower index first on ties, matching the order of the distance
        // loops.
        std::stable_sort(sameChapter.begin(), sameChapter.end(),
                         [p](int a, int b) { return std::abs(a - p) < std::abs(b - p); });
        for (const int i : sameChapter) {
            add(i);
        }
    }
    for (int d = 4; d <= count - 1; ++d) {
        add(p - d);
        add(p + d);
    }
    return result;
}

int pageIndexShowingCharOffset(const std::vector<LayoutPage> &pages, int chapterIndex, int offset) {
    for (size_t i = 0; i < pages.size(); ++i) {
        const LayoutPage &page = pages[i];
        if (page.chapterIndex == chapterIndex && page.startOffset <= offset && offset < page.endOffset) {
            return int(i);
        }
    }
    // Catches the chapter's last offset and empty pages, which the half-open test above cannot
    // match.
    return findGlobalPageIndexForCharOffset(pages, chapterIndex, offset);
}

std::vector<int> displayItemStarts(const std::vector<LayoutPage> &pages, bool spread) {
    std::vector<int> starts;
    for (size_t page = 0; page < pages.size();) {
        starts.push_back(int(page));
        // Chapters of three and two pages give starts 0, 2 and 3: page 2 stands alone because page
        // 3 belongs to the next chapter.
        const bool paired = spread && page + 1 < pages.size() && pages[page + 1].chapterIndex == pages[page].chapterIndex;
        page += paired ? 2 : 1;
    }
    return starts;
}

ReadingPosition positionForProgress(double fraction, const std::vector<int> &chapterLengths) {
    int total = 0;
    for (const int length : chapterLengths) {
        total += length;
    }
    if (total < 1 || chapterLengths.empty()) {
        return {0, 0};
    }
    // NaN is replaced before clamping, as std::clamp would pass it on to the conversion to int.
    const double clamped = std::isnan(fraction) ? 0.0 : std::clamp(fraction, 0.0, 1.0);
    // std::round rounds halves away from zero.
    const int target = int(std::round(clamped * total));
    int before = 0;
    for (size_t i = 0; i < chapterLengths.size(); ++i) {
        const int length = chapterLengths[i];
        // A target on a boundary stays at the end of the earlier chapter: for lengths 100, 50 and
        // 250, a fraction of 0.25 gives chapter 0 offset 100, and 0.3 gives chapter 1 offset 20.
        if (before + length >= target) {
            return {int(i), std::clamp(target - before, 0, length)};
        }
        before += length;
    }
    return {int(chapterLengths.size()) - 1, chapterLengths.back()};
}

int charsBefore(const std::vector<int> &chapterLengths, int chapterIndex) {
    int sum = 0;
    for (int i = 0; i < chapterIndex && i < int(chapterLengths.size()); ++i) {
        sum += chapterLengths[size_t(i)];
    }
    return sum;
}

double computeProgress(const ProgressInput &in) {
    static const std::vector<int> noLengths;
    static const std::vector<LayoutPage> noPages;
    const std::vector<int> &lengths = in.chapterLengths ? *in.chapterLengths : noLengths;
    const std::vector<LayoutPage> &pages = in.pages ? *in.pages : noPages;
    const int known = in.knownChapters < 0 ? in.spineLength : std::min(in.knownChapters, in.spineLength);
    // With 4 spine items, 2 of them known and 300 characters in all, the mean is 150 and the
    // estimated total 600. Text before chapter 3 then counts as 300 + 150.
    const double mean = known > 0 ? double(in.totalChars) / known : 0;
    const double total = in.totalChars + mean * std::max(0, in.spineLength - known);
    const auto before = [&](int chapter) {
        return charsBefore(lengths, std::min(chapter, known)) + mean * std::max(0, chapter - known);
    };
    double result = 0;
    if (in.scrolled) {
        if (in.totalChars < 1) {
            return 0;
        }
        result = (before(in.currentChapterIndex) + in.currentCharOffset) / total;
    } else {
        if (pages.empty()) {
            return 0;
        }
        const int last = int(pages.size()) - 1;
        // A spread is measured by its right page, or by the left one when that is the last in the
        // list.
        const int measured = std::clamp(in.spread ? in.currentPageIndex + 1 : in.currentPageIndex, 0, last);
        // The end of the list is the end of the book only if that page belongs to the last spine
        // chapter.
        if (measured == last && pages[size_t(last)].chapterIndex == in.spineLength - 1) {
            return 1.0;
        }
        if (in.totalChars > 0) {
            // The measured page's own chapter: a spread's right page may already be the next chapter's.
            int chapter = pages[size_t(measured)].chapterIndex;
            int end = pages[size_t(measured)].endOffset;
            // A page ending at 0 gives no progress within its chapter, so the current page's end
            // is used, or the current offset if the page index is outside the list.
            if (end < 1) {
                const bool hasCurrent = in.currentPageIndex >= 0 && in.currentPageIndex <= last;
                chapter = in.currentChapterIndex;
                end = hasCurrent ? pages[size_t(in.currentPageIndex)].endOffset : in.currentCharOffset;
            }
            result = (before(chapter) + end) / total;
        } else {
            result = double(in.currentPageIndex + 1) / double(pages.size());
        }
    }
    return std::clamp(result, 0.0, 1.0);
}

AdjacentChapters adjacentChaptersToLoad(const LayoutPage &page, int chapterPageCount, int spineLength) {
    AdjacentChapters result;
    // Without this, a count of 0 would make the test for the next chapter pass on any page.
    if (chapterPageCount < 1) {
        return result;
    }
    // Both neighbours can be set at once: in a chapter of two pages, either page asks for the next
    // and the previous chapter where they exist.
    if (page.pageIndexInChapter >= chapterPageCount - 2 && page.chapterIndex + 1 < spineLength) {
        result.next = page.chapterIndex + 1;
    }
    if (page.pageIndexInChapter <= 1 && page.chapterIndex > 0) {
        result.previous = page.chapterIndex - 1;
    }
    return result;
}

} // namespace pagora
