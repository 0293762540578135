#pragma once

#include "screens/library/controller/shelf_state.h"
#include "widgets/tag_chip_row.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QWidget>
#include <functional>
#include <memory>

class QAbstractButton;
class QLabel;
class QStackedWidget;

namespace pagora {

class BookShelfView;
class CoverImageCache;
class IconButton;
class ImportProgressOverlay;
class KitButton;
class ShelfImportFlow;
class ShelfImportHost;
class ProviderContainer;
class RefreshWatcher;
class SearchBar;
class SearchCommandWatcher;
class SearchField;
class ShelfController;
class ShelfRouter;
class TextLabel;

// The Library tab: every book of the store as a grid of covers or a list, with search, sort, tag
// chips, opening and (on a long press) the book's management sheet. Portrait windows get a top bar
// with the title; landscape ones a combined bar without it.
class LibraryScreen : public QWidget {
    Q_OBJECT
public:
    explicit LibraryScreen(ProviderContainer &container, QWidget *parent = nullptr);
    // With another router (tests record what is opened).
    LibraryScreen(ProviderContainer &container, ShelfRouter &router, QWidget *parent = nullptr);
    ~LibraryScreen() override;

    ShelfController &shelf() const { return *_shelf; }
    SearchField *searchField() const { return _search; }
    BookShelfView *bookView() const { return _view; }
    TagChipRow *chipRow() const { return _chips; }
    QWidget *sortButton() const;
    IconButton *viewToggle() const { return _viewToggle; }
    // The page the body shows: the skeleton, the books, the no-match text or the empty state.
    QWidget *currentBody() const;
    QWidget *skeletonPage() const { return _skeletonPage; }
    QWidget *messagePage() const { return _messagePage; }
    QWidget *emptyPage() const { return _emptyPage; }
    bool isLandscape() const { return width() > height(); }

    // Takes a search from elsewhere as if it had been typed.
    void applyExternalSearch(const QString &query);

    // Opens the management sheet of a book.
    void showBookManageSheet(const Book &book);
    // Lets the user pick the book's tags and stores them when the picker is applied.
    QCoro::Task<> editBookTags(Book book);

    // Opens the import sheet and returns at once.
    void showImportSheet();
    ShelfImportFlow &imports() const { return *_imports; }
    ImportProgressOverlay *importOverlay() const { return _importOverlay; }
    IconButton *addButton() const { return _addButton; }
    QAbstractButton *emptyImportButton() const;
    // The screen's dialogs and messages as the import flow uses them.
    ShelfImportHost &importHost() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    LibraryScreen(ProviderContainer &container, ShelfRouter *router, QWidget *parent);
    void build();
    void render();
    void retranslate();
    void arrange();
    // Runs a store step as a step of its own: what it throws goes to the application's error handling.
    void guarded(const std::function<void()> &step);
    void loadBooks();
    QCoro::Task<> manageBook(Book book);
    QCoro::Task<> runImportSheet();

    class ImportHost;

    ProviderContainer &_container;
    std::unique_ptr<ShelfRouter> _ownRouter;
    ShelfController *_shelf = nullptr;
    CoverImageCache *_covers = nullptr;
    SearchBar *_bar = nullptr;
    SearchField *_search = nullptr;
    class SortButton *_sort = nullptr;
    IconButton *_viewToggle = nullptr;
    IconButton *_addButton = nullptr;
    KitButton *_emptyImport = nullptr;
    std::unique_ptr<ImportHost> _importHost;
    ShelfImportFlow *_imports = nullptr;
    ImportProgressOverlay *_importOverlay = nullptr;
    TagChipRow *_chips = nullptr;
    QStackedWidget *_body = nullptr;
    QWidget *_skeletonPage = nullptr;
    BookShelfView *_view = nullptr;
    QWidget *_messagePage = nullptr;
    TextLabel *_message = nullptr;
    QWidget *_emptyPage = nullptr;
    TextLabel *_emptyText = nullptr;
    RefreshWatcher *_booksWatcher = nullptr;
    SearchCommandWatcher *_searchWatcher = nullptr;
    bool _wasLoading = true;
};

} // namespace pagora
