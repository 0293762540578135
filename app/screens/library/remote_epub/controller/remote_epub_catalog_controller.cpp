/*
 * Drives a paged remote book catalog: it loads book lists and facets, offers search suggestions,
 * imports chosen books into the local store and turns card data into display text. A change of
 * search, sort or filters first puts a query with page 1 into the state and then calls loadBooks,
 * which reads it back from there. Answers arrive after a wait, so generation counters drop stale
 * ones and a QPointer tells whether the controller still exists. The set of running downloads
 * lives outside the controller and is mirrored into its state, so a download can finish after the
 * controller is gone.
 */
#include "screens/library/remote_epub/controller/remote_epub_catalog_controller.h"

#include "core/app_exception.h"
#include "core/task.h"
#include "core/text.h"
#include "providers/refresh_signals.h"
#include "repositories/data_repository.h"
#include "screens/library/controller/shelf_controller.h"
#include "assistant/memory/assistant_event_logger.h"
#include "services/book_file_check.h"
#include "services/cover_generator.h"
#include "services/remote_epub_import_service.h"
#include "utils/logger.h"

#include <QPointer>
#include <QTimer>
#include <array>

namespace pagora {

namespace {

// Rethrows the stored exception to learn its type. The pointer must not be null; loadBooks calls
// this only when no answer came, which means its catch has filled it.
QString failureText(std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception &error) {
        return errorText(error);
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

// Replaces every span from `open` to the nearest following `close` by one space, in one pass. The
// text between must not be empty ("<>" is no tag). When an opening has no closing after it, no later
// one has either: the search ends there and the rest stays as it is.
QString replaceSpans(const QString &text, QStringView open, QStringView close, Qt::CaseSensitivity cs) {
    QString out;
    out.reserve(text.size());
    qsizetype from = 0;
    while (true) {
        const qsizetype start = text.indexOf(open, from, cs);
        if (start < 0) {
            break;
        }
        const qsizetype end = text.indexOf(close, start + open.size(), cs);
        if (end < 0) {
            break;
        }
        // Can only happen with a one-character opening, since the search for the closing starts
        // after the whole opening. With "a<>b<i>c" the first "<" is kept, the next span is "<i>",
        // and the result is "a<>b c".
        if (end == start + 1) {
            // "<>" holds nothing: keep the "<" and look again after it.
            out.append(QStringView(text).mid(from, start + 1 - from));
            from = start + 1;
            continue;
        }
        out.append(QStringView(text).mid(from, start - from));
        out.append(QLatin1Char(' '));
        from = end + close.size();
    }
    out.append(QStringView(text).mid(from));
    return out;
}

} // namespace

// Single shot: each start leads to at most one timeout, which is passed on as the base class's own
// signal, so the controller needs to know only SuggestionTimer.
QtSuggestionTimer::QtSuggestionTimer(QObject *parent) : SuggestionTimer(parent), _timer(new QTimer(this)) {
    _timer->setSingleShot(true);
    connect(_timer, &QTimer::timeout, this, &SuggestionTimer::timeout);
}

void QtSuggestionTimer::start(int intervalMs) {
    _timer->start(intervalMs);
}
void QtSuggestionTimer::stop() {
    _timer->stop();
}
bool QtSuggestionTimer::isActive() const {
    return _timer->isActive();
}

// Claims a card for download. False means the id is already in the set, and the caller must then
// neither download nor call end, or it would release the other download's claim.
bool RemoteEpubRunningDownloads::begin(const QString &cardId) {
    if (state().contains(cardId)) {
        return false;
    }
    QSet<QString> ids = state();
    ids.insert(cardId);
    setState(std::move(ids));
    return true;
}

void RemoteEpubRunningDownloads::end(const QString &cardId) {
    QSet<QString> ids = state();
    ids.remove(cardId);
    setState(std::move(ids));
}

// The client and the timer are built from _options, not from the parameter, which has been moved
// from by then. _options must therefore stay declared ahead of them in the class.
RemoteEpubCatalogController::RemoteEpubCatalogController(RemoteEpubCatalogServices services, ShelfRouter &router,
                                                         RemoteEpubCatalogOptions options, QObject *parent)
    : _services(services), _router(router), _options(std::move(options)),
      _client(std::make_shared<RemoteEpubCatalogClient>(_options.baseAddress, _options.limits)),
      _suggestionTimer(_options.suggestionTimer ? _options.suggestionTimer : new QtSuggestionTimer),
      _downloads(services.downloads) {
    setParent(parent);
    _options.suggestionTimer = nullptr;
    // The controller takes ownership of the timer, also of one handed in through the options, so
    // the caller must not delete it afterwards.
    _suggestionTimer->setParent(this);
    connect(_suggestionTimer, &SuggestionTimer::timeout, this, [this] { detach(suggestNow()); });
    RemoteEpubCatalogState initial;
    // Downloads begun by an earlier controller may still be running; their cards are marked from
    // the start.
    initial.downloadingIds = _downloads.state();
    setState(initial);
    connect(&_downloads, &NotifierSignals::changed, this, [this] {
        RemoteEpubCatalogState next = state();
        next.downloadingIds = _downloads.state();
        setState(std::move(next));
    });
}

RemoteEpubCatalogController::~RemoteEpubCatalogController() {
    _suggestionTimer->stop();
}

// The two loads run side by side, and neither waits for the other or depends on its success.
void RemoteEpubCatalogController::start() {
    detach(loadFacets());
    detach(loadBooks(true));
}

QCoro::Task<> RemoteEpubCatalogController::loadBooks(bool refresh) {
    // A further page waits for the running load; a refresh replaces it.
    if (!refresh && (state().loading || state().loadingMore)) {
        co_return;
    }
    // Makes the answer of any earlier load stale. This is how a refresh replaces a running load:
    // the older request still ends, but its result is dropped below.
    const quint64 generation = ++_loadGeneration;
    RemoteEpubCatalogQuery sent = state().query;
    if (refresh) {
        sent.page = 1;
    }
    {
        RemoteEpubCatalogState next = state();
        next.error.reset();
        next.loading = refresh;
        // Both flags are set anew, so a refresh that overtakes a further page also clears
        // loadingMore.
        next.loadingMore = !refresh;
        setState(std::move(next));
    }
    QPointer<RemoteEpubCatalogController> self(this);
    // The load may outlive the screen: the client stays until it ends.
    const std::shared_ptr<RemoteEpubCatalogClient> client = _client;
    std::optional<RemoteEpubCatalogPage> answer;
    // The failure is carried out of the catch so that answers and errors pass the same stale
    // check.
    std::exception_ptr failure;
    try {
        answer = co_await client->listBooks(sent);
    } catch (...) {
        failure = std::current_exception();
    }
    // The pointer is tested first, because _loadGeneration is a member and must not be read once
    // the controller is gone.
    if (!self || generation != _loadGeneration) {
        co_return;
    }
    // The state is read again after the wait: the search text, suggestions or running downloads
    // may have changed meanwhile, and an older copy would undo that.
    RemoteEpubCatalogState next = state();
    // The query with its page set to 1 identifies the search as such, so a load of page 3 and one
    // of page 1 count as the same query when compared with _pageQuery.
    RemoteEpubCatalogQuery firstPage = sent;
    firstPage.page = 1;
    if (answer) {
        next.query = sent;
        if (refresh || !next.page) {
            next.page = std::move(*answer);
            _pageQuery = firstPage;
        } else {
            // The new answer becomes the base, so its page number and page count replace the old
            // ones, which handleScroll reads next. The cards shown so far go in front of the new
            // ones to keep the order.
            RemoteEpubCatalogPage merged = std::move(*answer);
            std::vector<RemoteEpubBookCard> items = std::move(next.page->items);
            items.insert(items.end(), std::make_move_iterator(merged.items.begin()),
                         std::make_move_iterator(merged.items.end()));
            merged.items = std::move(items);
            // A further page may come without facets; those of the earlier pages are then kept for
            // filterSheetFacets.
            if (!merged.facets) {
                merged.facets = next.page->facets;
            }
            next.page = std::move(merged);
        }
    } else {
        const QString text = failureText(failure);
        next.error = text;
        // The books of another search, sort or filter are no answer to this one: the failure shows
        // in their place. A failed reload or further page of the same query keeps the books shown.
        if (refresh && _pageQuery != firstPage) {
            next.page.reset();
            _pageQuery.reset();
        }
        Logger::log(QStringLiteral("[RemoteEpub][List][Error] ") + text);
    }
    next.loading = false;
    next.loadingMore = false;
    setState(std::move(next));
}

// A failure is only logged and leaves the state as it was, since filterSheetFacets can fall back
// on the facets of the loaded page.
QCoro::Task<> RemoteEpubCatalogController::loadFacets() {
    QPointer<RemoteEpubCatalogController> self(this);
    const std::shared_ptr<RemoteEpubCatalogClient> client = _client;
    try {
        RemoteEpubCatalogFacets facets = co_await client->getFacets();
        if (self) {
            RemoteEpubCatalogState next = state();
            next.facets = std::move(facets);
            setState(std::move(next));
        }
    } catch (const std::exception &error) {
        Logger::log(QStringLiteral("[RemoteEpub][Facets][Error] ") + errorText(error));
    }
}

// Asks for the next page when the end of the list is near. With page 2 of 5 loaded and
// remainingBelow under kLoadMoreDistance it requests page 3; on page 5 of 5 it does nothing. The
// number is counted from the loaded page, not from the query, so after a failed load the next
// scroll asks for the same page again.
QCoro::Task<> RemoteEpubCatalogController::handleScroll(int remainingBelow) {
    const RemoteEpubCatalogState &current = state();
    if (!current.page || current.loading || current.loadingMore ||
        current.page->page >= current.page->totalPages || remainingBelow >= kLoadMoreDistance) {
        // This method is no coroutine itself, so it hands back a task that has already finished.
        return []() -> QCoro::Task<> { co_return; }();
    }
    RemoteEpubCatalogState next = current;
    next.query.page = current.page->page + 1;
    setState(std::move(next));
    // QCoro tasks start running at once, so loadingMore is set before this returns and further
    // scroll events are turned away.
    return loadBooks(false);
}

void RemoteEpubCatalogController::searchEdited(const QString &text) {
    RemoteEpubCatalogState next = state();
    next.searchText = text;
    setState(std::move(next));
    // An answer still on its way belongs to the older text and must not show up under the new one.
    ++_suggestGeneration;
    _suggestionTimer->stop();
    _suggestionTimer->start(kSuggestDelayMs);
}

QCoro::Task<> RemoteEpubCatalogController::suggestNow() {
    const QString text = trimUnicode(state().searchText);
    // A blank field needs no request; its old suggestions are removed at once.
    if (text.isEmpty()) {
        RemoteEpubCatalogState next = state();
        next.suggestions.clear();
        setState(std::move(next));
        co_return;
    }
    QPointer<RemoteEpubCatalogController> self(this);
    // Only read here, not raised: searchEdited and submitSearch raise it, and a difference after
    // the wait shows that the text has moved on.
    const quint64 generation = _suggestGeneration;
    const std::shared_ptr<RemoteEpubCatalogClient> client = _client;
    try {
        std::vector<RemoteEpubSuggestion> suggestions = co_await client->suggest(text);
        // An answer for a text the field no longer holds (edited or submitted since) is stale.
        if (self && generation == _suggestGeneration) {
            RemoteEpubCatalogState next = state();
            next.suggestions = std::move(suggestions);
            setState(std::move(next));
        }
    } catch (const std::exception &error) {
        Logger::log(QStringLiteral("[RemoteEpub][Suggest][Error] ") + errorText(error));
    }
}

// Without a text the one in the field is submitted. For " moon " both the field and the query get
// "moon"; a blank text leaves the query without a search term, which lists the books unsearched.
QCoro::Task<> RemoteEpubCatalogController::submitSearch(const std::optional<QString> &text) {
    // A pending timeout would otherwise bring suggestions back after the search was submitted.
    _suggestionTimer->stop();
    const QString trimmed = trimUnicode(text.value_or(state().searchText));
    RemoteEpubCatalogState next = state();
    next.searchText = trimmed;
    next.suggestions.clear();
    // The field now holds the submitted text: a suggestion answer still on its way is dropped.
    ++_suggestGeneration;
    next.query.q = trimmed.isEmpty() ? std::nullopt : std::optional<QString>(trimmed);
    next.query.page = 1;
    setState(std::move(next));
    return loadBooks(true);
}

QCoro::Task<> RemoteEpubCatalogController::clearSearch() {
    // An empty string, not an absent one: std::nullopt would submit the field's current text
    // again.
    return submitSearch(QString());
}

// Common path for sort and filter changes. The page goes back to 1 because a page number of the
// old result means nothing in the new one.
QCoro::Task<> RemoteEpubCatalogController::_refreshWith(const RemoteEpubCatalogQuery &query) {
    RemoteEpubCatalogState next = state();
    next.query = query;
    next.query.page = 1;
    setState(std::move(next));
    return loadBooks(true);
}

QCoro::Task<> RemoteEpubCatalogController::setSort(const QString &sort) {
    RemoteEpubCatalogQuery query = state().query;
    query.sort = sort;
    return _refreshWith(query);
}

// Starts from a default query and carries over only the search term and the sort, so a filter
// field added later is cleared without a change here.
QCoro::Task<> RemoteEpubCatalogController::clearFilters() {
    RemoteEpubCatalogQuery query;
    query.q = state().query.q;
    query.sort = state().query.sort;
    return _refreshWith(query);
}

// Takes the query whole, search term and sort included, so the caller must have copied those in to
// keep them. Its page number is ignored.
QCoro::Task<> RemoteEpubCatalogController::applyFilterQuery(const RemoteEpubCatalogQuery &query) {
    return _refreshWith(query);
}

// The catalog's own facets come first, then those sent with the loaded page; the result is empty
// when neither is there.
std::optional<RemoteEpubCatalogFacets> RemoteEpubCatalogController::filterSheetFacets() const {
    if (state().facets) {
        return state().facets;
    }
    return state().page ? state().page->facets : std::nullopt;
}

// The card is taken by value because the coroutine uses it after the caller has returned. A second
// call for a card already being downloaded ends silently, without a notice.
QCoro::Task<> RemoteEpubCatalogController::downloadBook(RemoteEpubBookCard card) {
    // Everything the download needs once the screen is gone outlives it, unlike this controller.
    RemoteEpubRunningDownloads &downloads = _downloads;
    if (!downloads.begin(card.id)) {
        co_return;
    }
    const RemoteEpubCatalogServices services = _services;
    ShelfRouter &router = _router;
    QPointer<RemoteEpubCatalogController> self(this);
    emit notice(Notice::downloadStarted, card.title);
    try {
        // Members are read only up to the first wait. After it, the code works with the local
        // copies and references, and touches the controller only when self is still set.
        RemoteEpubCatalogClient client(_options.baseAddress, _options.limits);
        RemoteEpubImportService service(services.store, client);
        const RemoteEpubImportResult result =
            co_await service.downloadAndImport(card, card.filename.value_or(card.title));
        // The book is on the shelf now, whether or not the screen is still shown.
        services.booksChanged.notifyChanged();
        // Duplicates are logged too, marked by their flag. The book id is passed along only when
        // it is positive.
        services.events
            .log(QStringLiteral("book.imported"),
                 Json{{"title", result.book.title.toStdString()},
                      {"format", result.book.format.toStdString()},
                      {"source", "remote_epub_catalog"},
                      {"remote_id", card.id.toStdString()},
                      {"duplicate", result.duplicate}},
                 result.book.id > 0 ? std::optional<int64_t>(result.book.id) : std::nullopt);
        if (self) {
            emit notice(result.duplicate ? Notice::alreadyOnShelf : Notice::downloaded, card.title);
            co_await router.openBook(result.book);
        }
    } catch (const std::exception &error) {
        Logger::log(QStringLiteral("[RemoteEpub][Import][Error] ") + errorText(error));
        if (self) {
            // The exception's type decides the notice: an unreadable file is reported apart from
            // other failures.
            const bool unreadable = dynamic_cast<const UnreadableBookFile *>(&error) != nullptr;
            emit notice(unreadable ? Notice::downloadUnreadable : Notice::downloadFailed, card.title);
        }
    }
    // Uses the local reference, as the controller may be gone. The card counts as running until
    // here, also while the opened book is awaited; afterwards it can be downloaded again.
    downloads.end(card.id);
}

// Collects the labels in a fixed order: the single fields, the reading level, the categories, then
// the tags. Blank values are left out, others are kept untrimmed, and a word that is both category
// and tag appears twice.
QStringList RemoteEpubCatalogController::_metaLabels(const RemoteEpubBookCard &card) {
    QStringList labels;
    const auto keep = [&labels](const std::optional<QString> &value) {
        if (value && !trimUnicode(*value).isEmpty()) {
            labels.append(*value);
        }
    };
    for (const std::optional<QString> *value :
         {&card.author, &card.dynasty, &card.period, &card.region, &card.audienceStage, &card.gradeRange}) {
        keep(*value);
    }
    keep(card.readingLevel ? card.readingLevel->level : std::nullopt);
    for (const QString &value : card.categories) {
        keep(value);
    }
    for (const QString &value : card.tags) {
        keep(value);
    }
    return labels;
}

QColor RemoteEpubCatalogController::_coverColor(const RemoteEpubBookCard &card) {
    static constexpr std::array<QRgb, 5> kColors{0xFF5C7A72, 0xFF8A6F5A, 0xFF6D6F86, 0xFF7A5D6D, 0xFF55708D};
    // The remainder keeps the index within the array: a hash of 12 gives 12 % 5 = 2, the third
    // color.
    return QColor::fromRgba(kColors[CoverGenerator::titleHash(card.title) % kColors.size()]);
}

QString RemoteEpubCatalogController::_coverCharacter(const QString &title) {
    return title.isEmpty() ? QStringLiteral("书") : CoverGenerator::watermarkText(title);
}

QString RemoteEpubCatalogController::_plainTextFromHtml(const QString &html) {
    // Scripts and styles go first, together with their content. The general tag pass removes only
    // the tags and would leave the code between them as text.
    QString text = replaceSpans(html, u"<script", u"</script>", Qt::CaseInsensitive);
    text = replaceSpans(text, u"<style", u"</style>", Qt::CaseInsensitive);
    text = replaceSpans(text, u"<", u">", Qt::CaseSensitive);
    // Entities are decoded after the tags are gone, so "&lt;b&gt;" survives as the visible text
    // "<b>".
    text.replace(QStringLiteral("&nbsp;"), QStringLiteral(" "));
    text.replace(QStringLiteral("&lt;"), QStringLiteral("<"));
    text.replace(QStringLiteral("&gt;"), QStringLiteral(">"));
    // Must stay last: "&amp;lt;" becomes "&lt;" as written, whereas decoding the ampersand first
    // would turn it into "<".
    text.replace(QStringLiteral("&amp;"), QStringLiteral("&"));
    QString collapsed;
    collapsed.reserve(text.size());
    bool inSpace = false;
    for (const QChar c : text) {
        if (isUnicodeSpace(c)) {
            inSpace = true;
            continue;
        }
        // A space is written only when a further character follows and something precedes it, so "
        // a \n b " becomes "a b" with no space at either end.
        if (inSpace && !collapsed.isEmpty()) {
            collapsed.append(QLatin1Char(' '));
        }
        inSpace = false;
        collapsed.append(c);
    }
    return collapsed;
}

} // namespace pagora
