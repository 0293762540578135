#pragma once

#include "core/provider.h"
#include "screens/library/remote_epub/controller/remote_epub_catalog_controller.h"
#include "screens/settings/settings_page.h"

#include <QAbstractListModel>
#include <QListView>
#include <QWidget>

class QStackedWidget;
class QVariantAnimation;

namespace pagora {

class BusyButton;
class ChipRow;
class IconButton;
class ListEntry;
class SearchField;
class SegmentedControl;
class TextLabel;

// The catalogue's books as list rows: the count line, one row per book, and the footer. A further
// page is inserted before the footer, so the rows above (and the scroll position) stay.
class RemoteEpubBookListModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum class Row { count, book, footer };
    enum class Footer { none, loadingMore, end };

    using QAbstractListModel::QAbstractListModel;

    // Takes the controller's page: rows are inserted when its books continue the shown ones, else the
    // whole list is replaced.
    void setPage(const std::optional<RemoteEpubCatalogPage> &page, bool loadingMore);
    void setDownloadingIds(const QSet<QString> &ids);

    Row rowKind(int row) const;
    const RemoteEpubBookCard &cardAt(int row) const { return _cards[size_t(row - 1)]; }
    int cardCount() const { return int(_cards.size()); }
    int64_t total() const { return _total; }
    Footer footer() const { return _footer; }
    bool isDownloading(const QString &id) const { return _downloading.contains(id); }
    const QSet<QString> &downloadingIds() const { return _downloading; }

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

private:
    std::vector<RemoteEpubBookCard> _cards;
    int64_t _total = 0;
    Footer _footer = Footer::none;
    QSet<QString> _downloading;
};

// The scrolling list of the catalogue. Only the rows in sight are painted. A click on a tile opens
// it and one on its download button downloads it; Up and Down move between tiles, Right and Left
// between a tile and its download button, Enter activates the one that has the focus.
class RemoteEpubBookList : public QListView {
    Q_OBJECT
public:
    static constexpr int kTileHeight = 132;
    static constexpr int kTileGap = 8;
    static constexpr int kSide = 16;
    // The widest the column of tiles grows; a wider window centres it.
    static constexpr int kMaxColumnWidth = 720;

    explicit RemoteEpubBookList(QWidget *parent = nullptr);

    RemoteEpubBookListModel *books() const { return _model; }
    // How much of the list lies below the part in sight.
    int remainingBelow() const;
    // The row's part in the column of tiles (its full height), in viewport coordinates.
    QRect columnPart(const QRect &row) const;
    // The tile's download button, in viewport coordinates.
    QRect downloadButtonRect(int row) const;
    bool downloadFocused() const { return _downloadFocus; }
    bool showsFocusRing() const;
    // The count line over the tiles: the catalogue's total of books.
    QString countText() const;
    // Where the pointer is over the list (viewport coordinates; outside when it is not over it).
    QPoint hoverPoint() const { return _hoverPoint; }
    // How far the rings of running downloads have turned (0 to 1).
    qreal ringTurn() const { return _ringTurn; }
    // How many rows were painted by the last paint (tests check that only those in sight are).
    int lastPaintedRows() const { return _paintedRows; }
    void notePainted() { ++_paintedRows; }

signals:
    void openRequested(const RemoteEpubBookCard &card);
    void downloadRequested(const RemoteEpubBookCard &card);
    // The list scrolled, grew or shrank.
    void scrolled(int remainingBelow);

protected:
    void paintEvent(QPaintEvent *event) override;
    bool viewportEvent(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    void activate(int row, bool download);
    void moveTo(int row);

    RemoteEpubBookListModel *_model;
    QVariantAnimation *_ring;
    qreal _ringTurn = 0;
    QPoint _hoverPoint{-1, -1};
    bool _downloadFocus = false;
    bool _keyboardFocus = false;
    int _paintedRows = 0;
};

// The running catalogue downloads of the process.
extern const Provider<RemoteEpubRunningDownloads> remoteEpubRunningDownloadsProvider;

// What a catalogue uses, as the application's container holds it.
RemoteEpubCatalogServices remoteEpubCatalogServices(ProviderContainer &container);

// The page on which the user browses the remote catalogue and takes books from it: search with
// suggestions, three sorts, filters, the book list with more pages loading near its end, a detail
// page per book, and downloads to the shelf that open the book in the reader. F5 (or the reload
// action) loads the list anew; Enter in the search bar searches; Up and Down walk the suggestions.
class RemoteEpubCatalogScreen : public SettingsPage {
    Q_OBJECT
public:
    RemoteEpubCatalogScreen(ProviderContainer &container, ShelfRouter &router,
                            RemoteEpubCatalogOptions options = {}, QWidget *parent = nullptr);
    ~RemoteEpubCatalogScreen() override;

    RemoteEpubCatalogController &controller() const { return *_controller; }
    SearchField *searchField() const { return _search; }
    RemoteEpubBookList *list() const { return _list; }
    SegmentedControl *sortControl() const { return _sort; }
    IconButton *filterButton() const { return _filter; }
    QWidget *suggestionBox() const { return _suggestionBox; }
    const QList<ListEntry *> &suggestionRows() const { return _suggestionRows; }
    // The selected suggestion (-1 none), as Up and Down move it.
    int currentSuggestion() const { return _currentSuggestion; }
    ChipRow *filterChips() const { return _chips; }
    // The content shown: the loading ring, the error view, the empty view or the list.
    QWidget *currentContent() const;
    QWidget *loadingView() const { return _loadingView; }
    QWidget *errorView() const { return _errorView; }
    QWidget *emptyView() const { return _emptyView; }
    BusyButton *retryButton() const { return _retry; }

    // What the filter button does: the sheet, then a reload with its query.
    QCoro::Task<> openFilterSheet();
    QCoro::Task<> openDetail(RemoteEpubBookCard card);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void changeEvent(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void retranslate() override;

private:
    void build();
    void render();
    void renderSuggestions();
    void renderChips();
    void reload();
    void showNotice(RemoteEpubCatalogController::Notice notice, const QString &title);
    void selectSuggestion(int index);

    ProviderContainer &_container;
    RemoteEpubCatalogController *_controller = nullptr;
    IconButton *_filter = nullptr;
    QWidget *_header = nullptr;
    SearchField *_search = nullptr;
    QWidget *_suggestionBox = nullptr;
    QList<ListEntry *> _suggestionRows;
    std::vector<RemoteEpubSuggestion> _shownSuggestions;
    int _currentSuggestion = -1;
    SegmentedControl *_sort = nullptr;
    ChipRow *_chips = nullptr;
    // The filters the chip row shows (none before the first render).
    std::optional<RemoteEpubCatalogQuery> _shownChipQuery;
    QStackedWidget *_content = nullptr;
    QWidget *_loadingView = nullptr;
    QWidget *_errorView = nullptr;
    TextLabel *_errorText = nullptr;
    BusyButton *_retry = nullptr;
    QWidget *_emptyView = nullptr;
    TextLabel *_emptyText = nullptr;
    RemoteEpubBookList *_list = nullptr;
    QWidget *_refreshRing = nullptr;
};

} // namespace pagora
