/*
 * Turns reader state into short labels, each built in Chinese and English and passed to l.text.
 * The current-chapter label and the scrubber tooltip first work out a chapter index, from the
 * current page or from a progress fraction, and then share chapterTitleLabel for the wording. The
 * page label works from the list of laid-out pages, and the two failure texts map one chapter
 * failure to a notice for a single chapter or for the whole book. Indexes outside their list lead
 * to a fallback text, so callers may ask before pages or texts exist.
 */
#include "screens/readers/v3/controller/reader_chrome_labels.h"

#include "screens/readers/v3/controller/reader_window_math.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace pagora {

// Looks the item up by its own index field, not by its place in the spine. The fallback number
// comes from the index asked for: if index 9 is not found and the first item has no title, the
// label is "Chapter 10".
QString chapterTitleLabel(const epub::ParsedEpub &book, int chapterIndex, const AppLocalizations &l) {
    const auto match =
        std::find_if(book.spine.begin(), book.spine.end(),
                     [&](const epub::SpineChapter &item) { return item.index == chapterIndex; });
    // An empty spine has no front(), so the pointer stays null and the numbered label is used.
    const epub::SpineChapter *item = match != book.spine.end() ? &*match
                                     : book.spine.empty()      ? nullptr
                                                               : &book.spine.front();
    if (item && item->title) {
        return *item->title;
    }
    const QString number = QString::number(chapterIndex + 1);
    return l.text(QStringLiteral("第 ") + number + QStringLiteral(" 章"),
                  QStringLiteral("Chapter ") + number);
}

QString currentChapterLabel(const epub::ParsedEpub *book, const std::vector<epub::LayoutPage> &pages,
                            int currentPageIndex, int currentChapterIndex, const AppLocalizations &l) {
    if (!book) {
        return l.text(QStringLiteral("阅读中"), QStringLiteral("Reading"));
    }
    // The page index may be negative or past the end while no page is laid out; the stored chapter
    // index then decides.
    const bool hasPage = currentPageIndex >= 0 && currentPageIndex < int(pages.size());
    const int chapter = hasPage ? pages[size_t(currentPageIndex)].chapterIndex : currentChapterIndex;
    return chapterTitleLabel(*book, chapter, l);
}

// With a spread on pageIndexInChapter 2 and the next page 3 of the same chapter, begin is 3 and
// end is 4, giving "Pages 3–4". Without a valid current page the label falls back to page 1.
QString pageStatusLabel(const std::vector<epub::LayoutPage> &pages, int currentPageIndex, bool spread,
                        const AppLocalizations &l) {
    if (currentPageIndex < 0 || currentPageIndex >= int(pages.size())) {
        return l.text(QStringLiteral("第 1 页"), QStringLiteral("Page 1"));
    }
    const epub::LayoutPage &page = pages[size_t(currentPageIndex)];
    const int begin = page.pageIndexInChapter + 1;
    int end = begin;
    if (spread && currentPageIndex + 1 < int(pages.size())) {
        const epub::LayoutPage &next = pages[size_t(currentPageIndex) + 1];
        // At a chapter's end the facing page belongs to the next chapter and its count starts
        // again. Leaving end equal to begin then shows only the left page's number.
        if (next.chapterIndex == page.chapterIndex) {
            end = next.pageIndexInChapter + 1;
        }
    }
    const QString b = QString::number(begin);
    if (begin < end) {
        const QString e = QString::number(end);
        return l.text(QStringLiteral("第 ") + b + u'-' + e + QStringLiteral(" 页"),
                      QStringLiteral("Pages ") + b + QChar(0x2013) + e);
    }
    return l.text(QStringLiteral("第 ") + b + QStringLiteral(" 页"), QStringLiteral("Page ") + b);
}

QString unreadableChapterNotice(epub::ChapterFailure failure, const AppLocalizations &l) {
    using epub::ChapterFailure;
    switch (failure) {
    case ChapterFailure::missing:
        return l.text(QStringLiteral("本章无法显示：书中缺少它的文件"),
                      QStringLiteral("This chapter cannot be shown: its file is missing from the book"));
    case ChapterFailure::tooLarge:
        return l.text(QStringLiteral("本章无法显示：文件过大"),
                      QStringLiteral("This chapter cannot be shown: its file is too large"));
    case ChapterFailure::nestedTooDeep:
        return l.text(QStringLiteral("本章无法显示：内容嵌套过深"),
                      QStringLiteral("This chapter cannot be shown: its content is nested too deeply"));
    case ChapterFailure::malformed:
        return l.text(QStringLiteral("本章无法显示：文件格式有误"),
                      QStringLiteral("This chapter cannot be shown: its file is malformed"));
    // Leaves the switch for the "damaged" text below, which also serves any value without a case
    // of its own, so every path returns a notice.
    case ChapterFailure::unreadable:
        break;
    }
    return l.text(QStringLiteral("本章无法显示：文件已损坏"),
                  QStringLiteral("This chapter cannot be shown: its file is damaged"));
}

QString unreadableBookMessage(epub::ChapterFailure failure, const AppLocalizations &l) {
    using epub::ChapterFailure;
    switch (failure) {
    case ChapterFailure::missing:
        return l.text(QStringLiteral("无法打开这本书：书中缺少章节文件"),
                      QStringLiteral("This book cannot be opened: its chapter files are missing"));
    case ChapterFailure::tooLarge:
        return l.text(QStringLiteral("无法打开这本书：章节文件过大"),
                      QStringLiteral("This book cannot be opened: a chapter file is too large"));
    case ChapterFailure::nestedTooDeep:
        return l.text(QStringLiteral("无法打开这本书：章节内容嵌套过深"),
                      QStringLiteral("This book cannot be opened: a chapter is nested too deeply"));
    case ChapterFailure::malformed:
        return l.text(QStringLiteral("无法打开这本书：章节文件格式有误"),
                      QStringLiteral("This book cannot be opened: a chapter file is malformed"));
    // As in the chapter notice, this case shares the final return, keeping one default wording.
    case ChapterFailure::unreadable:
        break;
    }
    return l.text(QStringLiteral("无法打开这本书：章节文件已损坏"),
                  QStringLiteral("This book cannot be opened: a chapter file is damaged"));
}

QString scrubberTooltipForProgress(double fraction, const std::vector<int> &chapterLengths,
                                   const epub::ParsedEpub *book, const QString &fallback,
                                   const AppLocalizations &l) {
    const int total = std::accumulate(chapterLengths.begin(), chapterLengths.end(), 0);
    // Lengths are all 0 until the first texts are read, so a zero total means that no chapter can
    // be placed on the scrubber yet.
    if (chapterLengths.empty() || total == 0 || !book) {
        return fallback;
    }
    const int chapter = positionForProgress(fraction, chapterLengths).chapterIndex;
    // The lengths and the spine come in as separate arguments, so the chapter found is checked
    // against the spine. Without this, chapterTitleLabel would name the first item for an index
    // that is too high.
    if (chapter >= int(book->spine.size())) {
        return fallback;
    }
    return chapterTitleLabel(*book, chapter, l);
}

QString progressPercentText(double progress) {
    // NaN is caught first because std::clamp compares with < and would let it through. Values out
    // of range stop at the ends: 1.2 gives "100.0%" and -0.3 gives "0.0%".
    const double clamped = std::isnan(progress) ? 0.0 : std::clamp(progress, 0.0, 1.0);
    return QString::number(clamped * 100, 'f', 1) + u'%';
}

} // namespace pagora
