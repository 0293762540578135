#pragma once

#include "screens/notes/controller/notes_controller.h"
#include "screens/notes/note_detail_view.h"
#include "widgets/tag_chip_row.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QPointer>
#include <QWidget>
#include <memory>

class QStackedWidget;

namespace pagora {

class IconButton;
class KitButton;
class NotesListView;
class ProviderContainer;
class RefreshWatcher;
class SearchBar;
class SearchCommandWatcher;
class SearchField;
class TextLabel;

// The Notes tab: every note as a card, newest first, grouped by book (collapsible sections) or flat,
// narrowed by a search (applied after a pause in typing) and by tag chips. Portrait windows open a
// note's detail in a sheet; landscape ones show it in a pane beside the list (2/5 list, 3/5 pane).
class NotesScreen : public QWidget {
    Q_OBJECT
public:
    explicit NotesScreen(ProviderContainer &container, QWidget *parent = nullptr);
    // With another router and debounce interval (tests).
    NotesScreen(ProviderContainer &container, NotesRouter &router, int searchDebounceMs, QWidget *parent = nullptr);
    ~NotesScreen() override;

    NotesController &notes() const { return *_notes; }
    SearchField *searchField() const { return _search; }
    NotesListView *listView() const { return _list; }
    TagChipRow *chipRow() const { return _chips; }
    IconButton *addButton() const { return _add; }
    IconButton *groupButton() const { return _group; }
    QWidget *emptyPage() const { return _emptyPage; }
    QWidget *currentBody() const;
    // The pane's detail (landscape) and the open sheet's detail (portrait), if any.
    NoteDetailView *paneDetail() const { return _paneDetail; }
    NoteDetailView *sheetDetail() const { return _sheetDetail; }
    TextLabel *panePlaceholder() const { return _panePlaceholder; }
    bool isLandscape() const { return width() > height(); }

    // A tap on a card: the detail sheet in portrait, the pane in landscape.
    void openNote(const Note &note);
    void showNoteDetails(const Note &note);

    // The detail's actions; `view` is the detail they came from (sheet or pane).
    QCoro::Task<> editComment(Note note, QPointer<NoteDetailView> view);
    QCoro::Task<> editTags(Note note, QPointer<NoteDetailView> view);
    QCoro::Task<> backToBook(Note note, QPointer<NoteDetailView> view);
    QCoro::Task<> deleteNote(Note note, QPointer<NoteDetailView> view);

    // The add button's menu, and the three ways of opening the capture sheet.
    QCoro::Task<> showCreateNoteMenu();
    QCoro::Task<> openStandaloneNoteSheet();
    QCoro::Task<> openCameraNoteSheet();
    QCoro::Task<> openGalleryNoteSheet();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    NotesScreen(ProviderContainer &container, NotesRouter *router, int searchDebounceMs, QWidget *parent);
    void build();
    void render();
    void retranslate();
    void arrange();
    void loadNotes();
    void connectDetail(NoteDetailView *view);
    QCoro::Task<> openCaptureSheet(struct NoteCaptureArgs args);
    void closeSheetOf(NoteDetailView *view);

    ProviderContainer &_container;
    std::unique_ptr<NotesRouter> _ownRouter;
    NotesController *_notes = nullptr;
    SearchBar *_bar = nullptr;
    SearchField *_search = nullptr;
    IconButton *_add = nullptr;
    IconButton *_group = nullptr;
    TagChipRow *_chips = nullptr;
    QStackedWidget *_body = nullptr;
    NotesListView *_list = nullptr;
    QWidget *_emptyPage = nullptr;
    TextLabel *_emptyTitle = nullptr;
    TextLabel *_emptyHint = nullptr;
    KitButton *_emptyButton = nullptr;
    QWidget *_divider = nullptr;
    QStackedWidget *_pane = nullptr;
    TextLabel *_panePlaceholder = nullptr;
    NoteDetailView *_paneDetail = nullptr;
    QPointer<NoteDetailView> _sheetDetail;
    RefreshWatcher *_notesWatcher = nullptr;
    SearchCommandWatcher *_searchWatcher = nullptr;
    // The load whose notes the list shows.
    int _shownGeneration = 0;
};

} // namespace pagora
