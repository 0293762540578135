#pragma once

#include "core/notifier.h"
#include "services/epub_search_result.h"

#include <QString>
#include <QTimer>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace pagora {

// The in-book search of one open reader. Results are told apart by identity: a new search gives a new
// list, even with equal hits.
struct EpubSearchState {
    using Results = std::shared_ptr<const std::vector<EpubSearchResult>>;
    // The one empty list of the empty state.
    static const Results &noResults();

    // As typed (not trimmed).
    QString query;
    Results results = noResults();
    // A search waits for typing to pause.
    bool isSearching = false;
    // The hit shown in the book, as an index into results.
    std::optional<int> activeIndex;

    struct Changes {
        std::optional<QString> query = {};
        std::optional<Results> results = {};
        std::optional<bool> isSearching = {};
        std::optional<int> activeIndex = {};
        bool clearActiveIndex = false;
    };
    EpubSearchState copyWith(const Changes &changes) const;
    const EpubSearchResult *activeResult() const;

    bool operator==(const EpubSearchState &other) const {
        return query == other.query && results == other.results && isSearching == other.isSearching &&
               activeIndex == other.activeIndex;
    }
};

// Holds the search state of one reader screen (which owns it) and runs a search once typing pauses
// for the debounce interval (400 ms; tests inject another). Only the last query typed is searched; a
// search that started always finishes and replaces the results.
class EpubSearchNotifier : public Notifier<EpubSearchState> {
public:
    static constexpr int kDebounceMs = 400;
    using SearchFunction = std::function<std::vector<EpubSearchResult>(const QString &query)>;

    explicit EpubSearchNotifier(int debounceMs = kDebounceMs);

    // A blank query empties the state at once; any other shows it as searching (earlier results stay)
    // and searches the texts once typing pauses. `chapterBreaks`: where each text runs separate texts
    // together (EpubSearchService::search). `complete` false: the book is still being read, its later
    // chapters come with addChapters, and the search shows as searching until they are all in.
    void search(std::map<int, QString> chapterTexts, std::map<int, QString> chapterTitles, const QString &query,
                std::map<int, std::vector<int>> chapterBreaks = {}, bool complete = true);
    // Chapters read after the current text search was started, every one after those it was given: a
    // search still waiting covers them when it runs, one that ran appends their hits to its results.
    // `complete`: these were the book's last. Nothing without a text search.
    void addChapters(std::map<int, QString> chapterTexts, std::map<int, std::vector<int>> chapterBreaks,
                     bool complete);
    // The same with another search (the recognised pages of an image book), given the query as typed.
    void searchWith(const QString &query, SearchFunction function);
    // Makes a hit active; an index outside the results changes nothing.
    void activate(int index);
    // No hit active; the results stay.
    void clearHighlight();
    // Back to the empty state; a pending search is dropped.
    void clear();
    bool hasPendingSearch() const { return _debounce.isActive(); }
    void setDebounceInterval(int ms) { _debounce.setInterval(ms); }
    // Runs a pending search now (tests).
    void firePendingSearch();

private:
    // What a text search covers; it grows while the book is read.
    struct Chapters {
        std::map<int, QString> texts;
        std::map<int, QString> titles;
        std::map<int, std::vector<int>> breaks;
        bool complete = true;
    };

    QTimer _debounce;
    std::function<std::vector<EpubSearchResult>()> _pending;
    // The current text search's chapters; none for another search or none at all.
    std::shared_ptr<Chapters> _chapters;
};

} // namespace pagora
