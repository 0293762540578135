/*
 * Builds the notes screen and keeps it in step with its controller's state. Clicks, typing and
 * chip toggles go to NotesController, whose changed signal leads back to render(), where the
 * chips, the list and the detail pane are set from the state. Dialogs and sheets run as detached
 * coroutines; after waiting, each one checks that the screen still exists before touching it.
 * Landscape shows a selected note in the side pane, portrait in a bottom sheet, and both kinds of
 * detail view share the same handlers. The widgets must be built before the first render, which
 * the constructor reaches through retranslate().
 */
#include "screens/notes/notes_screen.h"

#include "core/app_exception.h"
#include "core/provider.h"
#include "core/task.h"
#include "l10n/app_localizations.h"
#include "l10n/app_texts.h"
#include "providers/refresh_signals.h"
#include "providers/search_command_provider.h"
#include "repositories/data_repository_provider.h"
#include "screens/notes/note_capture_sheet.h"
#include "screens/notes/note_comment_dialog.h"
#include "screens/notes/note_detail_view.h"
#include "screens/notes/note_share.h"
#include "screens/notes/notes_list_view.h"
#include "screens/readers/reader_router.h"
#include "theme/app_scope.h"
#include "widgets/after_first_frame.h"
#include "widgets/app_logo.h"
#include "widgets/divider.h"
#include "widgets/icon_button.h"
#include "widgets/image_dialog_picker.h"
#include "widgets/kit_abstract_button.h"
#include "widgets/kit_button.h"
#include "widgets/kit_paint.h"
#include "widgets/overlay.h"
#include "widgets/search_bar.h"
#include "widgets/search_field.h"
#include "widgets/snack_bar.h"
#include "widgets/tag_selection_sheet.h"
#include "widgets/text_label.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace pagora {

namespace {

// The application's reader router, opening books over the notes screen's window.
class ApplicationNotesRouter final : public NotesRouter {
public:
    ApplicationNotesRouter(QWidget *context, ProviderContainer &container)
        : _context(context), _container(container) {}

    // The arguments are taken by value so that the coroutine's frame owns them while it is
    // suspended. If the context widget is already gone, the task completes without opening
    // anything.
    QCoro::Task<> openBook(Book book, std::optional<QString> jumpToCfi,
                           std::optional<double> jumpToProgress) override {
        if (_context) {
            co_await ReaderRouter::openBook(_context, _container, std::move(book), std::move(jumpToCfi),
                                            jumpToProgress);
        }
    }

private:
    QPointer<QWidget> _context;
    ProviderContainer &_container;
};

// Shows a sheet nobody waits for (it closes itself or is dismissed).
QCoro::Task<> showSheet(QPointer<QWidget> anchor, QWidget *content) {
    // The guarded pointer turns the call into a no-op when the anchor has been destroyed. The
    // sheet's result is dropped, so this suits only sheets whose content acts through its own
    // signals.
    if (anchor) {
        co_await BottomSheet::show(anchor, content);
    }
}

void showMessage(QWidget *anchor, const QString &message) {
    SnackBar::post(anchor, message);
}

// One entry of the create-note menu: an icon and a label.
class MenuEntry : public KitAbstractButton {
public:
    // Strong focus lets the entry be reached by Tab as well as by click. The width expands with
    // the sheet while the height stays at the hint's 56.
    MenuEntry(const QString &icon, const QString &label, QWidget *parent)
        : KitAbstractButton(parent), _icon(icon) {
        setText(label);
        setFocusPolicy(Qt::StrongFocus);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
    QSize sizeHint() const override { return QSize(280, 56); }

protected:
    void paintEvent(QPaintEvent *) override {
        const ThemeData &theme = AppScope::themeOf(this);
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The highlight and the focus ring share this inset box: at the hinted size of 280 by 56
        // it is 264 by 52, leaving a gap of 4 between stacked entries.
        const QRectF box = QRectF(rect()).adjusted(8, 2, -8, -2);
        if (isDown() || underMouse()) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(withOpacity(theme.scheme.onSurface, isDown() ? 0.10 : 0.06));
            painter.drawRoundedRect(box, 12, 12);
        }
        if (showsFocusRing(this)) {
            QPainterPath ring;
            ring.addRoundedRect(box, 12, 12);
            paintFocusRing(painter, ring, theme);
        }
        // The icon is centred vertically: with a height of 56 it starts at (56 - 24) / 2 = 16. The
        // label starts at 64, 16 past the icon's right edge at 48, and its width of width() - 80
        // leaves 16 free on the right.
        paintIcon(painter, QRectF(24, (height() - 24) / 2.0, 24, 24), _icon, theme.scheme.primary);
        drawTextLine(painter, QRectF(64, 0, width() - 80, height()),
                     theme.style(TextRole::bodyLarge).withColor(theme.scheme.onSurface), text());
    }

private:
    QString _icon;
};

// The create-note menu: three entries, each closing the sheet with its key.
class CreateNoteMenu : public QWidget {
public:
    CreateNoteMenu(bool camera, QWidget *parent) : QWidget(parent) {
        const AppLocalizations &l = AppLocalizations::of(parent);
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 8);
        layout->setSpacing(0);
        // The keys are a contract with showCreateNoteMenu(), which compares against "camera" and
        // "gallery" and treats any other valid key as a plain text note. A new entry therefore
        // needs a branch there too.
        const struct {
            const char *key;
            const char *icon;
            QString label;
        } entries[] = {
            {"text", "edit_note",
             l.text(QStringLiteral("直接添加笔记"), QStringLiteral("Add Note Directly"))},
            {"camera", "photo_camera",
             l.text(QStringLiteral("拍照新建笔记"), QStringLiteral("New Photo Note"))},
            {"gallery", "photo_library",
             l.text(QStringLiteral("从相册新建笔记"), QStringLiteral("New Gallery Note"))},
        };
        for (const auto &entry : entries) {
            // Photo notes only where a camera can take them.
            if (!camera && QLatin1String(entry.key) == QLatin1String("camera")) {
                continue;
            }
            auto *button = new MenuEntry(QString::fromLatin1(entry.icon), entry.label, this);
            const QString key = QString::fromLatin1(entry.key);
            // The key is captured by value because the loop's variables are gone by the time of a
            // click. The sheet is looked up at the click, not here, since the menu is constructed
            // before it is handed to BottomSheet::show().
            connect(button, &QAbstractButton::clicked, this, [this, key] {
                if (BottomSheet *sheet = BottomSheet::of(this)) {
                    sheet->finish(key);
                }
            });
            layout->addWidget(button);
        }
        setAccessibleName(l.text(QStringLiteral("存笔记"), QStringLiteral("Save Note")));
    }
};

} // namespace

// The null router asks the private constructor to make the application's own.
NotesScreen::NotesScreen(ProviderContainer &container, QWidget *parent)
    : NotesScreen(container, nullptr, NotesController::kSearchDebounceMs, parent) {}

// For a router supplied from outside: the screen uses it without taking ownership, so the caller
// must keep it alive for as long as the screen may open books.
NotesScreen::NotesScreen(ProviderContainer &container, NotesRouter &router, int searchDebounceMs,
                         QWidget *parent)
    : NotesScreen(container, &router, searchDebounceMs, parent) {}

NotesScreen::NotesScreen(ProviderContainer &container, NotesRouter *router, int searchDebounceMs,
                         QWidget *parent)
    : QWidget(parent), _container(container) {
    // The router must exist before the controller, which receives it by reference. The local
    // pointer then refers to either the owned or the supplied router, so the rest of the
    // constructor need not tell them apart.
    if (!router) {
        _ownRouter = std::make_unique<ApplicationNotesRouter>(this, container);
        router = _ownRouter.get();
    }
    _notes = new NotesController(container.read(dataRepositoryProvider),
                                 container.read(notesRefreshSignalProvider), *router, searchDebounceMs, this);
    build();
    connect(_notes, &NotifierSignals::changed, this, &NotesScreen::render);
    // The field's textChanged is wired to onSearchChanged(), so text the field already shows is
    // not set again; that avoids needless work and leaves the cursor where the user has it.
    connect(_notes, &NotesController::searchTextReplaced, this, [this](const QString &text) {
        if (_search->text() != text) {
            _search->setText(text);
        }
    });
    // Watches the same refresh signal that the controller was given, so a refresh raised through
    // it rereads the notes.
    _notesWatcher = new RefreshWatcher(
        container.read(notesRefreshSignalProvider), [this] { loadNotes(); }, this);
    _searchWatcher = new SearchCommandWatcher(
        container.read(notesSearchCommandProvider),
        [this](const QString &query) { _notes->applyExternalSearch(query); }, this);
    // Needs the widgets from build() and the controller, as it sets every label and then renders
    // the state as it stands before any notes are loaded.
    retranslate();
    // The outlines of every note are read once the window has put its first frame on screen: a large
    // library would otherwise hold that frame back. A screen in no shown window reads them at once.
    QTimer::singleShot(0, this, [this] {
        // Tested only after control has returned to the event loop, because the code creating the
        // screen may place it in a window and show that window after this constructor ends.
        if (!window()->isVisible()) {
            loadNotes();
            return;
        }
        new AfterFirstFrame(window(), [screen = QPointer<NotesScreen>(this)] {
            if (screen) {
                screen->loadNotes();
            }
        });
    });
}

NotesScreen::~NotesScreen() = default;

void NotesScreen::build() {
    _bar = new SearchBar(this);
    _search = _bar->field();
    _add = new IconButton(QStringLiteral("add_circle"), QString(), _bar);
    _group = new IconButton(QStringLiteral("view_agenda"), QString(), _bar);
    _bar->addButton(_add);
    _bar->addButton(_group);

    _chips = new TagChipRow(true, this);

    _body = new QStackedWidget(this);
    _list = new NotesListView(*_notes, _body);
    _emptyPage = new QWidget(_body);
    _emptyTitle = new TextLabel(TextRole::titleLarge, ColorRole::onSurface, _emptyPage);
    _emptyHint = new TextLabel(TextRole::bodyMedium, ColorRole::onSurfaceVariant, _emptyPage);
    _emptyHint->setWordWrap(true);
    _emptyHint->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
    _emptyButton = new KitButton(KitButton::Kind::filled, QString(), _emptyPage);
    auto *emptyLayout = new QVBoxLayout(_emptyPage);
    emptyLayout->setContentsMargins(24, 24, 24, 24);
    emptyLayout->addStretch(1);
    emptyLayout->addWidget(new AppLogo(96, _emptyPage), 0, Qt::AlignHCenter);
    emptyLayout->addSpacing(20);
    emptyLayout->addWidget(_emptyTitle, 0, Qt::AlignHCenter);
    emptyLayout->addSpacing(8);
    // Added without an alignment, unlike its neighbours, so the label gets the full width and can
    // wrap within it; its own alignment centres the text.
    emptyLayout->addWidget(_emptyHint);
    emptyLayout->addSpacing(20);
    emptyLayout->addWidget(_emptyButton, 0, Qt::AlignHCenter);
    emptyLayout->addStretch(1);
    _body->addWidget(_list);
    _body->addWidget(_emptyPage);

    _divider = new Divider(this, Qt::Vertical);
    _pane = new QStackedWidget(this);
    auto *placeholderPage = new QWidget(_pane);
    _panePlaceholder = new TextLabel(TextRole::bodyLarge, ColorRole::onSurfaceVariant, placeholderPage);
    _panePlaceholder->setAlignment(Qt::AlignCenter);
    auto *placeholderLayout = new QVBoxLayout(placeholderPage);
    placeholderLayout->addWidget(_panePlaceholder, 0, Qt::AlignCenter);
    // One view serves the pane for the screen's whole life. It starts with an empty note, which
    // stays hidden behind the placeholder until render() finds a selected note.
    _paneDetail = new NoteDetailView(Note{}, false, _pane);
    connectDetail(_paneDetail);
    // The placeholder has to be added first: render() returns to it by index 0 when nothing is
    // selected.
    _pane->addWidget(placeholderPage);
    _pane->addWidget(_paneDetail);

    auto *main = new QHBoxLayout();
    main->setContentsMargins(0, 0, 0, 0);
    main->setSpacing(0);
    // The list and the pane share the width 2 to 3, so about 400 and 600 of 1000 pixels. When
    // arrange() hides the divider and the pane, the layout gives the whole width to the list.
    main->addWidget(_body, 2);
    main->addWidget(_divider);
    main->addWidget(_pane, 3);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(_bar);
    layout->addWidget(_chips);
    layout->addLayout(main, 1);

    // Controls that only change state connect straight to the controller and see the result
    // through render(). Those that open a sheet go through detach(), which starts the coroutine
    // without waiting for it.
    connect(_search, &SearchField::textChanged, _notes, &NotesController::onSearchChanged);
    connect(_add, &QAbstractButton::clicked, this, [this] { detach(showCreateNoteMenu()); });
    connect(_group, &QAbstractButton::clicked, _notes, &NotesController::toggleGroupByBook);
    connect(_chips, &ChipRow::toggleClicked, _notes, &NotesController::toggleTagRowExpanded);
    connect(_chips, &TagChipRow::tagClicked, _notes, &NotesController::toggleTag);
    connect(_chips, &TagChipRow::noTagClicked, _notes, &NotesController::toggleNoTag);
    connect(_list, &NotesListView::noteActivated, this, &NotesScreen::openNote);
    connect(_list, &NotesListView::headerActivated, _notes, &NotesController::toggleGroup);
    connect(_emptyButton, &QAbstractButton::clicked, this, [this] { detach(openStandaloneNoteSheet()); });
}

QWidget *NotesScreen::currentBody() const {
    return _body->currentWidget();
}

// Runs from timer and signal callbacks, where an exception must not escape into Qt's event loop. A
// failure is reported instead of rethrown, so callers get no sign of it.
void NotesScreen::loadNotes() {
    try {
        _notes->loadNotes();
    } catch (const std::exception &e) {
        reportUnhandledError(QStringLiteral("zone_error"), errorText(e));
    }
}

// Used for the pane's view and for each sheet's view. The handlers carry a guarded pointer because
// a view can be destroyed while its dialog is open; sharing needs none, as it works from the note
// alone.
void NotesScreen::connectDetail(NoteDetailView *view) {
    QPointer<NoteDetailView> guard(view);
    connect(view, &NoteDetailView::editCommentRequested, this,
            [this, guard](const Note &note) { detach(editComment(note, guard)); });
    connect(view, &NoteDetailView::editTagsRequested, this,
            [this, guard](const Note &note) { detach(editTags(note, guard)); });
    connect(view, &NoteDetailView::backToBookRequested, this,
            [this, guard](const Note &note) { detach(backToBook(note, guard)); });
    connect(view, &NoteDetailView::deleteRequested, this,
            [this, guard](const Note &note) { detach(deleteNote(note, guard)); });
    connect(view, &NoteDetailView::shareRequested, this,
            [this](const Note &note) { detach(shareNotePoster(this, _container, note)); });
}

// In landscape the note becomes the controller's selection and reaches the pane through render().
// In portrait the selection is left untouched and the note opens in its own sheet.
void NotesScreen::openNote(const Note &note) {
    if (isLandscape()) {
        _notes->selectNote(note);
    } else {
        showNoteDetails(note);
    }
}

void NotesScreen::showNoteDetails(const Note &note) {
    auto *view = new NoteDetailView(note, true, this);
    connectDetail(view);
    // Remembered so that render() can refresh the open sheet after a load, or close it.
    _sheetDetail = view;
    detach(showSheet(this, view));
}

// Accepts any detail view, including null: the pane's view and a view already destroyed are left
// alone, so handlers can call this without knowing where the request came from.
void NotesScreen::closeSheetOf(NoteDetailView *view) {
    if (view && view->isBottomSheet()) {
        if (BottomSheet *sheet = BottomSheet::of(view)) {
            sheet->finish();
        }
    }
}

// The note is a copy, since the signal's reference would not last across the wait. The detail
// sheet stays open under the dialog, so cancelling returns to it unchanged. Only a missing value
// counts as cancelling; an empty text is still passed on to be saved.
QCoro::Task<> NotesScreen::editComment(Note note, QPointer<NoteDetailView> view) {
    QPointer<NotesScreen> self(this);
    const std::optional<QString> text =
        co_await NoteCommentDialog::show(this, note.comment().value_or(QString()));
    if (!self || !text) {
        co_return;
    }
    const NoteActionOutcome outcome = _notes->saveComment(note, *text);
    if (!self) {
        co_return;
    }
    const AppLocalizations &l = AppLocalizations::of(this);
    if (outcome == NoteActionOutcome::noteGone) {
        closeSheetOf(view);
        showMessage(this, l.text(QStringLiteral("笔记已被删除"), QStringLiteral("This note was deleted")));
        co_return;
    }
    // A saved comment closes the sheet it was edited from, while the pane stays open and is given
    // the note again.
    if (view && view->isBottomSheet()) {
        closeSheetOf(view);
    } else if (view) {
        view->setNote(note);
    }
    showMessage(this, l.text(QStringLiteral("笔记已保存"), QStringLiteral("Note saved")));
}

QCoro::Task<> NotesScreen::editTags(Note note, QPointer<NoteDetailView> view) {
    QPointer<NotesScreen> self(this);
    // Closed before the tag sheet opens, so the two sheets are not stacked. Cancelling the tag
    // choice therefore leads back to the list, not to the note.
    closeSheetOf(view);
    const AppLocalizations &l = AppLocalizations::of(this);
    const std::optional<std::vector<Tag>> tags =
        co_await TagSelectionSheet::show(this, _container.read(dataRepositoryProvider), note.tags,
                                         l.text(QStringLiteral("笔记标签"), QStringLiteral("Note Tags")));
    if (!self || !tags) {
        co_return;
    }
    if (_notes->setNoteTags(note, *tags) == NoteActionOutcome::noteGone) {
        // The texts are looked up again after the wait, because the language may have changed
        // while the sheet was open.
        showMessage(this, AppLocalizations::of(this).text(QStringLiteral("笔记已被删除"),
                                                          QStringLiteral("This note was deleted")));
    }
}

QCoro::Task<> NotesScreen::backToBook(Note note, QPointer<NoteDetailView> view) {
    QPointer<NotesScreen> self(this);
    closeSheetOf(view);
    // Opening goes through the controller. A false result is what brings up the message that the
    // book is gone; the note itself stays.
    const bool opened = co_await _notes->openSource(note);
    if (self && !opened) {
        showMessage(this, AppLocalizations::of(this).text(QStringLiteral("原书已被删除"),
                                                          QStringLiteral("Original book was deleted")));
    }
}

QCoro::Task<> NotesScreen::deleteNote(Note note, QPointer<NoteDetailView> view) {
    QPointer<NotesScreen> self(this);
    const AppLocalizations &l = AppLocalizations::of(this);
    // Named first: GCC 12 mishandles braced lists inside a co_await.
    const QList<DialogAction> actions{{l.text(texts::cancel)}, {l.text(texts::confirm), false, true}};
    const int answer = co_await Dialog::show(
        this, l.text(QStringLiteral("删除笔记"), QStringLiteral("Delete Note")),
        l.text(QStringLiteral("确定要永久删除这条笔记吗？删除后无法恢复。"),
               QStringLiteral("Are you sure to permanently delete this note? This cannot be undone.")),
        actions);
    // The answer is the index into the actions: 0 is cancel, 1 is confirm. Anything but 1 leaves
    // the note alone, so reordering the buttons means changing this test as well.
    if (!self || answer != 1) {
        co_return;
    }
    // The sheet goes first so that it does not go on showing a note that is being removed.
    closeSheetOf(view);
    _notes->deleteNote(note);
    showMessage(
        this, AppLocalizations::of(this).text(QStringLiteral("笔记已删除"), QStringLiteral("Note deleted")));
}

QCoro::Task<> NotesScreen::showCreateNoteMenu() {
    QPointer<NotesScreen> self(this);
    const QVariant key = co_await BottomSheet::show(
        this, new CreateNoteMenu(_container.read(imagePickerProvider).hasCamera(), this));
    // An invalid key means the sheet was closed without a choice, and nothing is opened.
    if (!self || !key.isValid()) {
        co_return;
    }
    if (key.toString() == QLatin1String("camera")) {
        co_await openCameraNoteSheet();
    } else if (key.toString() == QLatin1String("gallery")) {
        co_await openGalleryNoteSheet();
    } else {
        co_await openStandaloneNoteSheet();
    }
}

// The shared end of the three ways to create a note, which differ only in their arguments. The
// list is reloaded only after a save, so a cancelled sheet costs no read.
QCoro::Task<> NotesScreen::openCaptureSheet(NoteCaptureArgs args) {
    QPointer<NotesScreen> self(this);
    const bool saved = co_await NoteCaptureSheet::show(this, _container, std::move(args));
    if (self && saved) {
        loadNotes();
    }
}

QCoro::Task<> NotesScreen::openStandaloneNoteSheet() {
    co_await openCaptureSheet(NoteCaptureArgs{});
}

QCoro::Task<> NotesScreen::openCameraNoteSheet() {
    NoteCaptureArgs args;
    args.autoOpenCamera = true;
    co_await openCaptureSheet(std::move(args));
}

QCoro::Task<> NotesScreen::openGalleryNoteSheet() {
    NoteCaptureArgs args;
    args.imageSource = ImageSource::gallery;
    co_await openCaptureSheet(std::move(args));
}

// Runs after every change of state, so it must be cheap when little has changed: the rows are
// replaced only after a load or when they differ.
void NotesScreen::render() {
    const NotesState &state = _notes->state();
    _group->setIconName(state.groupByBook ? QStringLiteral("view_agenda") : QStringLiteral("format_list"));
    _chips->setExpanded(state.isTagRowExpanded);
    _chips->setTagChips(notesChips(state));

    _list->delegate()->setQuery(state.searchQuery);
    const QList<NotesListEntry> entries = notesListEntries(state);
    // After a load the cards shown are read again: a note edited or deleted since shows as it is now.
    const bool loaded = state.generation != _shownGeneration;
    // Stored at once so that the next render, say for a tag chip or a selection, does not count as
    // a load again. If the generation goes from 4 to 5, this pass rereads the cards and later
    // passes at 5 do not.
    _shownGeneration = state.generation;
    // Comparing rows is not enough on its own: an entry holds ids, title and expanded state but
    // not the note's content, so a card with an edited comment compares equal. When only the rows
    // differ, as on opening a section, notes already read are kept.
    if (loaded || _list->entries()->entries() != entries) {
        // Replacing the rows can move the list, so the position is saved and put back. The scroll
        // bar clamps the value to its range if the list has become shorter.
        const int scroll = _list->verticalScrollBar()->value();
        _list->entries()->setEntries(entries, loaded);
        _list->verticalScrollBar()->setValue(scroll);
    }
    // Decided by the rows alone. With grouping on, closed sections still have their header rows,
    // so closing all of them does not bring up the empty page.
    _body->setCurrentWidget(entries.isEmpty() ? _emptyPage : static_cast<QWidget *>(_list));

    // Updated even while the pane is hidden in portrait, so it already shows the right note when a
    // resize to landscape reveals it.
    if (state.selectedNote) {
        _paneDetail->setNote(*state.selectedNote);
        _pane->setCurrentWidget(_paneDetail);
    } else {
        _pane->setCurrentIndex(0);
    }

    // An open detail sheet follows its note, and closes when the note is gone.
    if (_sheetDetail && loaded) {
        if (const std::optional<Note> note = _notes->storedNote(_sheetDetail->note().id)) {
            _sheetDetail->setNote(*note);
        } else {
            closeSheetOf(_sheetDetail);
        }
    }
}

void NotesScreen::retranslate() {
    const AppLocalizations &l = AppLocalizations::of(this);
    _bar->setTexts(l.text(texts::notesTab),
                   l.text(QStringLiteral("搜索笔记..."), QStringLiteral("Search notes...")));
    _add->setLabel(l.text(QStringLiteral("存笔记"), QStringLiteral("Save Note")));
    _group->setLabel(l.text(QStringLiteral("按书籍分组"), QStringLiteral("Group by Book")));
    _chips->retranslate();
    _emptyTitle->setText(l.text(QStringLiteral("这里还没有笔记"), QStringLiteral("No notes yet")));
    _emptyHint->setText(
        l.text(QStringLiteral("你可以先直接添加一条笔记，\n在书里划线、摘录或保存的笔记也会自动显示在这里。"),
               QStringLiteral("You can add a note directly,\nor notes saved while reading will appear "
                              "here automatically.")));
    _emptyButton->setText(l.text(QStringLiteral("直接添加笔记"), QStringLiteral("Add Note Directly")));
    _panePlaceholder->setText(l.text(QStringLiteral("请选择笔记"), QStringLiteral("Select a note")));
    // The prefix is laid out as part of a card's comment, so a longer one can wrap onto another
    // line and make the card taller. It must be set before the items are laid out again below.
    _list->delegate()->setAnnotationPrefix(l.text(QStringLiteral("批注: "), QStringLiteral("Annotation: ")));
    _list->doItemsLayout();
    render();
}

// Called on every resize, including the one Qt delivers before a widget is first shown, which is
// why the constructor need not call it. Only visibility changes here; the selection is kept.
void NotesScreen::arrange() {
    const bool landscape = isLandscape();
    _bar->setLandscape(landscape);
    _divider->setVisible(landscape);
    _pane->setVisible(landscape);
}

void NotesScreen::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    painter.fillRect(rect(), AppScope::themeOf(this).pageBackground);
}

void NotesScreen::resizeEvent(QResizeEvent *event) {
    arrange();
    QWidget::resizeEvent(event);
}

void NotesScreen::changeEvent(QEvent *event) {
    if (event->type() == QEvent::LanguageChange) {
        retranslate();
    }
    QWidget::changeEvent(event);
}

} // namespace pagora
