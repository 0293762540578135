/*
 * Runs the in-book search in two stages: a query is parked as a pending function and the debounce
 * timer later runs it and publishes the hits. A text search also keeps its chapters in an object
 * shared with that function, so chapters can be added both before and after it has run. Starting
 * another search or clearing drops the pending function and the chapters together, which keeps
 * late chapters out of a search they do not belong to.
 */
#include "providers/epub_search_provider.h"

#include "core/text.h"
#include "services/epub_search_service.h"

namespace pagora {

const EpubSearchState::Results &EpubSearchState::noResults() {
    // States compare results by pointer, so empty states must share this list; two separately made
    // empty lists would count as a change.
    static const Results kNone = std::make_shared<const std::vector<EpubSearchResult>>();
    return kNone;
}

EpubSearchState EpubSearchState::copyWith(const Changes &changes) const {
    EpubSearchState next = *this;
    if (changes.query) {
        next.query = *changes.query;
    }
    if (changes.results) {
        next.results = *changes.results;
    }
    if (changes.isSearching) {
        next.isSearching = *changes.isSearching;
    }
    if (changes.activeIndex) {
        next.activeIndex = changes.activeIndex;
    }
    // An unset activeIndex means "keep", so removing it needs its own flag. It is applied last and
    // wins when both are given.
    if (changes.clearActiveIndex) {
        next.activeIndex.reset();
    }
    return next;
}

const EpubSearchResult *EpubSearchState::activeResult() const {
    // Results can be replaced while the index stays, so the range is checked here. With 3 hits,
    // index 2 gives the last one and 3 gives nullptr.
    if (!activeIndex || *activeIndex < 0 || *activeIndex >= int(results->size())) {
        return nullptr;
    }
    return &(*results)[size_t(*activeIndex)];
}

EpubSearchNotifier::EpubSearchNotifier(int debounceMs) {
    _debounce.setSingleShot(true);
    _debounce.setInterval(debounceMs);
    QObject::connect(&_debounce, &QTimer::timeout, this, &EpubSearchNotifier::firePendingSearch);
}

void EpubSearchNotifier::search(std::map<int, QString> chapterTexts, std::map<int, QString> chapterTitles,
                                const QString &query, std::map<int, std::vector<int>> chapterBreaks, bool complete) {
    auto chapters = std::make_shared<Chapters>(
        Chapters{std::move(chapterTexts), std::move(chapterTitles), std::move(chapterBreaks), complete});
    // The chapters are read when the search runs: those added while it waits are searched too.
    searchWith(query, [chapters](const QString &typed) {
        return EpubSearchService::search(chapters->texts, chapters->titles, typed, chapters->breaks);
    });
    // searchWith has just reset the chapters, so they are stored only after it. A blank query
    // leaves nothing pending, and then addChapters has nothing to extend.
    if (_pending) {
        _chapters = std::move(chapters);
    }
}

void EpubSearchNotifier::addChapters(std::map<int, QString> chapterTexts,
                                     std::map<int, std::vector<int>> chapterBreaks, bool complete) {
    if (!_chapters) {
        return;
    }
    // Chapter numbers must be new: insert keeps the text already held under a number, while the
    // search below would still append hits for it.
    _chapters->texts.insert(chapterTexts.begin(), chapterTexts.end());
    _chapters->breaks.insert(chapterBreaks.begin(), chapterBreaks.end());
    _chapters->complete = complete;
    // The waiting search reads this same object, so searching here too would list the new hits
    // twice.
    if (_pending) {
        return;
    }
    // The new chapters follow every one searched, so their hits follow every hit found.
    std::vector<EpubSearchResult> results = *state().results;
    for (EpubSearchResult &hit : EpubSearchService::search(chapterTexts, _chapters->titles, state().query, chapterBreaks)) {
        results.push_back(std::move(hit));
    }
    // Appending leaves earlier positions alone, so an active index still points at the same hit.
    setState(state().copyWith({.results = std::make_shared<const std::vector<EpubSearchResult>>(std::move(results)),
                               .isSearching = !complete}));
}

void EpubSearchNotifier::searchWith(const QString &query, SearchFunction function) {
    // The old search is dropped before the blank check, so emptying the field also cancels a query
    // still waiting.
    _debounce.stop();
    _pending = nullptr;
    _chapters.reset();
    if (trimUnicode(query).isEmpty()) {
        setState(EpubSearchState());
        return;
    }
    setState(state().copyWith({.query = query, .isSearching = true, .clearActiveIndex = true}));
    _pending = [function = std::move(function), query] { return function(query); };
    _debounce.start();
}

void EpubSearchNotifier::firePendingSearch() {
    _debounce.stop();
    if (!_pending) {
        return;
    }
    // Taken out before it runs, so that it runs once and later chapters are appended instead of
    // left to a search that is over.
    const auto run = std::exchange(_pending, nullptr);
    auto results = std::make_shared<const std::vector<EpubSearchResult>>(run());
    // A search over a book still being read goes on as its chapters arrive.
    setState(state().copyWith({.results = EpubSearchState::Results(std::move(results)),
                               .isSearching = _chapters && !_chapters->complete}));
}

void EpubSearchNotifier::activate(int index) {
    if (index < 0 || index >= int(state().results->size())) {
        return;
    }
    setState(state().copyWith({.activeIndex = index}));
}

void EpubSearchNotifier::clearHighlight() {
    setState(state().copyWith({.clearActiveIndex = true}));
}

void EpubSearchNotifier::clear() {
    _debounce.stop();
    _pending = nullptr;
    _chapters.reset();
    setState(EpubSearchState());
}

} // namespace pagora
