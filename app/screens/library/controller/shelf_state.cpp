/*
 * Derives what the shelf displays from a ShelfState and leaves the state itself untouched. The
 * filter and sort yield the visible books, and the caller passes their number on to the choice of
 * body, so both calls must work on the same state. No result is kept between calls, which means a
 * caller recomputes after each change. The date formatting at the end stands apart and depends on
 * its two arguments and, for local times, the system's time zone.
 */
#include "screens/library/controller/shelf_state.h"

#include <QDateTime>
#include <algorithm>

namespace pagora {
namespace {

// Both date orders put the newest first. The stable sort leaves books with equal keys in their
// incoming order, which the shelf relies on for ties.
void sortBooks(QList<Book> &books, ShelfSort sort) {
    switch (sort) {
    case ShelfSort::lastRead:
        std::stable_sort(books.begin(), books.end(),
                         [](const Book &a, const Book &b) { return a.lastReadAt > b.lastReadAt; });
        break;
    case ShelfSort::dateAdded:
        std::stable_sort(books.begin(), books.end(),
                         [](const Book &a, const Book &b) { return a.createdAt > b.createdAt; });
        break;
    case ShelfSort::title:
        // Plain UTF-16 code-unit order, no collation: "B" < "a" < "书".
        std::stable_sort(books.begin(), books.end(), [](const Book &a, const Book &b) {
            return QStringView(a.title).compare(QStringView(b.title), Qt::CaseSensitive) < 0;
        });
        break;
    }
}

// Whether the lower-cased text contains the lower-cased needle. ASCII texts are lowered on the fly,
// without a copy; others go through QString::toLower, whose full mappings may change the length.
bool lowerContains(const QString &text, const QString &needle) {
    // The needle must already be lower-cased, since only the text is lowered here. A needle longer
    // than an ASCII text fails the loop condition at once, while an empty one matches at position
    // 0.
    const qsizetype n = needle.size();
    const QChar *t = text.constData();
    const qsizetype size = text.size();
    bool ascii = true;
    for (qsizetype i = 0; i < size && ascii; ++i) {
        ascii = t[i].unicode() < 0x80;
    }
    if (!ascii) {
        return text.toLower().contains(needle);
    }
    const QChar *pattern = needle.constData();
    for (qsizetype start = 0; start + n <= size; ++start) {
        qsizetype k = 0;
        while (k < n) {
            char16_t c = t[start + k].unicode();
            if (c >= u'A' && c <= u'Z') {
                c = char16_t(c + (u'a' - u'A'));
            }
            if (c != pattern[k].unicode()) {
                break;
            }
            ++k;
        }
        if (k == n) {
            return true;
        }
    }
    return false;
}

} // namespace

QList<Book> filteredBooks(const ShelfState &state) {
    QList<Book> kept;
    kept.reserve(state.books.size());
    // Lowered once for the whole list, as lowerContains expects it.
    const QString needle = state.searchQuery.toLower();
    for (const Book &book : state.books) {
        if (!matchesTagChips(book, state.selectedTagIds)) {
            continue;
        }
        // An empty query skips both text tests, so the tag chips alone decide.
        if (!needle.isEmpty() && !lowerContains(book.title, needle) && !lowerContains(book.author, needle)) {
            continue;
        }
        kept.append(book);
    }
    sortBooks(kept, state.sortBy);
    return kept;
}

QList<ShelfChip> shelfChips(const ShelfState &state) {
    return tagChips(state.books, state.selectedTagIds, state.selectedTags);
}

// The order of the tests matters. With no books and the query "abc", the result is noMatch rather
// than empty, because the query is looked at first. The last return is reached when books exist
// but the tag chips rule all of them out.
ShelfBody shelfBody(const ShelfState &state, int filteredCount) {
    if (state.isLoading && state.books.isEmpty()) {
        return ShelfBody::skeleton;
    }
    if (filteredCount > 0) {
        return ShelfBody::books;
    }
    if (!state.searchQuery.isEmpty()) {
        return ShelfBody::noMatch;
    }
    if (state.books.isEmpty()) {
        return ShelfBody::empty;
    }
    return ShelfBody::noMatch;
}

namespace {

// Keeps the time's own frame: a UTC value is shown in UTC, another in local time.
QDateTime shownAs(const DateTime &time) {
    return QDateTime::fromMSecsSinceEpoch(time.millisecondsSinceEpoch(),
                                          time.isUtc() ? Qt::UTC : Qt::LocalTime);
}

QString twoDigits(int value) {
    return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0'));
}

} // namespace

QString formatShelfDate(const DateTime &time, const DateTime &now) {
    // A day is 86,400,000,000 microseconds, beyond 32 bits, so the first factor is widened before
    // multiplying.
    constexpr int64_t kDayUs = int64_t(86400) * 1000 * 1000;
    // Whole days, truncated towards zero.
    const int64_t days = (now.microsecondsSinceEpoch() - time.microsecondsSinceEpoch()) / kDayUs;
    const QDateTime shown = shownAs(time);
    const QDateTime today = shownAs(now);
    const QString clock =
        twoDigits(shown.time().hour()) + QLatin1Char(':') + twoDigits(shown.time().minute());
    // Comparing the day number alone suffices for the first test: with less than 24 hours between
    // the times, equal numbers cannot come from different months.
    const bool sameDayOfMonth = shown.date().day() == today.date().day();
    if (days == 0 && sameDayOfMonth) {
        return QStringLiteral("今天 ") + clock;
    }
    // Zero whole days can still span midnight: 23:00 seen at 01:00 is two hours old, yet belongs
    // to yesterday.
    if (days == 1 || days == 0) {
        return QStringLiteral("昨天 ") + clock;
    }
    return QStringLiteral("%1月%2日 ").arg(shown.date().month()).arg(shown.date().day()) + clock;
}

} // namespace pagora
