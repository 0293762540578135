#pragma once

#include "core/notifier.h"
#include "models/remote_epub_catalog.h"
#include "models/remote_epub_catalog_query.h"
#include "repositories/remote_epub_catalog_client.h"

#include <QColor>
#include <QCoro/QCoroTask>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <vector>

class QTimer;

namespace pagora {

class AssistantEventLogger;
class BooksRefreshNotifier;
class DataRepository;
class ShelfRouter;

// The one-shot timer behind the search suggestions. The screen uses a QTimer; tests hand in one they
// fire by hand.
class SuggestionTimer : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    // Starts again from zero when running.
    virtual void start(int intervalMs) = 0;
    virtual void stop() = 0;
    virtual bool isActive() const = 0;
signals:
    void timeout();
};

class QtSuggestionTimer final : public SuggestionTimer {
public:
    explicit QtSuggestionTimer(QObject *parent = nullptr);
    void start(int intervalMs) override;
    void stop() override;
    bool isActive() const override;

private:
    QTimer *_timer;
};

// The card ids whose catalogue download is running, for the whole process: a catalogue screen opened
// again shows the running downloads and refuses a second one for the same card.
class RemoteEpubRunningDownloads final : public Notifier<QSet<QString>> {
public:
    // False (nothing changes) when a download of that card is already running.
    bool begin(const QString &cardId);
    void end(const QString &cardId);
};

// What the catalogue uses besides its client: the store downloads are imported into, the event log,
// the shelf's signal, and the running downloads. All of them outlive the screen, so a download that
// ends after it still reaches them.
struct RemoteEpubCatalogServices {
    DataRepository &store;
    AssistantEventLogger &events;
    BooksRefreshNotifier &booksChanged;
    RemoteEpubRunningDownloads &downloads;
};

struct RemoteEpubCatalogState {
    // The search field's text.
    QString searchText;
    // The query the list shows (or is loading).
    RemoteEpubCatalogQuery query;
    // Every book loaded so far, merged into one page.
    std::optional<RemoteEpubCatalogPage> page;
    std::optional<RemoteEpubCatalogFacets> facets;
    std::vector<RemoteEpubSuggestion> suggestions;
    // A first page is loading.
    bool loading = false;
    // A further page is loading.
    bool loadingMore = false;
    // The text of the last failed list load.
    std::optional<QString> error;
    QSet<QString> downloadingIds;

    bool operator==(const RemoteEpubCatalogState &) const = default;
};

struct RemoteEpubCatalogOptions {
    // The catalogue's origin; by default the backend host's.
    std::optional<QString> baseAddress;
    RemoteEpubCatalogLimits limits;
    // By default a QtSuggestionTimer. The controller takes ownership.
    SuggestionTimer *suggestionTimer = nullptr;
};

// The catalogue screen's behaviour without its widgets: paged loading, search with suggestions,
// sorting, filters and downloads to the shelf. A refresh (search, sort, filter, clear, reload) starts
// at once and supersedes a running load, whose answer is then dropped, so the field, the query and
// the list always agree; when a new query fails, its failure replaces the books of the old one. Answers that arrive after the controller is gone change nothing; a download
// that ends then still tells the shelf and records its event.
class RemoteEpubCatalogController : public Notifier<RemoteEpubCatalogState> {
    Q_OBJECT
public:
    static constexpr int kSuggestDelayMs = 280;
    // More books are asked for while less than this is left below the visible part of the list.
    static constexpr int kLoadMoreDistance = 480;

    // downloadUnreadable: the download arrived but would not open as a book, so nothing was added.
    enum class Notice { downloadStarted, alreadyOnShelf, downloaded, downloadFailed, downloadUnreadable };
    Q_ENUM(Notice)

    RemoteEpubCatalogController(RemoteEpubCatalogServices services, ShelfRouter &router,
                                RemoteEpubCatalogOptions options = {}, QObject *parent = nullptr);
    ~RemoteEpubCatalogController() override;

    // Loads the facets and the first page.
    void start();

    // The tasks below end when the load or download they start has ended; the screen detaches them.
    QCoro::Task<> loadBooks(bool refresh = false);
    QCoro::Task<> loadFacets();
    // On every scroll: `remainingBelow` is how much of the list lies below its visible part.
    QCoro::Task<> handleScroll(int remainingBelow);
    // Every edit the user makes in the search field (not changes made by the controller): the
    // suggestions follow kSuggestDelayMs after the last one.
    void searchEdited(const QString &text);
    // What the suggestion timer runs: suggestions for the field's trimmed text (none for a blank one).
    // An answer is shown only while the field still holds the text it was asked for.
    QCoro::Task<> suggestNow();
    // Searches for the trimmed text (the field's when none is given); an empty text clears the search.
    QCoro::Task<> submitSearch(const std::optional<QString> &text = std::nullopt);
    // The field's close button: empties the field and shows the whole catalogue.
    QCoro::Task<> clearSearch();
    QCoro::Task<> setSort(const QString &sort);
    // Removes the filters, keeping the search text and the sort.
    QCoro::Task<> clearFilters();
    // The filter sheet closed with a query.
    QCoro::Task<> applyFilterQuery(const RemoteEpubCatalogQuery &query);
    // The facets the filter sheet offers: the loaded ones, else those of the held page.
    std::optional<RemoteEpubCatalogFacets> filterSheetFacets() const;
    // Downloads and imports the card, tells the shelf, and opens the book in the reader; nothing
    // when its download is already running.
    QCoro::Task<> downloadBook(RemoteEpubBookCard card);

    SuggestionTimer &suggestionTimer() const { return *_suggestionTimer; }
    RemoteEpubCatalogClient &client() const { return *_client; }
    // The client for pages that may outlive a request (the detail page).
    std::shared_ptr<RemoteEpubCatalogClient> sharedClient() const { return _client; }

    // The labels shown under a book: author, dynasty, period, region, audience stage, grade range,
    // reading level, the categories, the tags, leaving out what is absent or blank.
    static QStringList _metaLabels(const RemoteEpubBookCard &card);
    // One of five cover colours, by the title's hash.
    static QColor _coverColor(const RemoteEpubBookCard &card);
    // The first user-perceived character of the title, "书" for an empty title.
    static QString _coverCharacter(const QString &title);
    // A chapter's markup as plain text: scripts, styles and tags removed, the common entities decoded
    // once, white space collapsed.
    static QString _plainTextFromHtml(const QString &html);

signals:
    // A message for the user; `title` is the card's title.
    void notice(RemoteEpubCatalogController::Notice notice, const QString &title);

private:
    QCoro::Task<> _refreshWith(const RemoteEpubCatalogQuery &query);

    RemoteEpubCatalogServices _services;
    ShelfRouter &_router;
    RemoteEpubCatalogOptions _options;
    std::shared_ptr<RemoteEpubCatalogClient> _client;
    SuggestionTimer *_suggestionTimer;
    RemoteEpubRunningDownloads &_downloads;
    // The query (at its first page) whose books the held page shows.
    std::optional<RemoteEpubCatalogQuery> _pageQuery;
    // Bumped by every list load; an answer whose load is not the latest is dropped.
    quint64 _loadGeneration = 0;
    // Bumped by every edit and submit; a suggestion answer of an older one is dropped.
    quint64 _suggestGeneration = 0;
};

} // namespace pagora
