/*
 * Builds the library screen and connects its widgets to a shelf controller and an import flow.
 * Input travels from the widgets to the controller, whose change signal brings the new state back
 * through render(), so the widgets follow the state. Imports report to the overlay in a similar
 * way and ask their questions through a host object that opens this screen's dialogs. Longer
 * actions are detached coroutines, which check after a wait that the screen still exists before
 * touching it. Construction order matters: the controllers come before the widgets that connect to
 * them, and loading starts from the event loop afterwards.
 */
#include "screens/library/library_screen.h"

#include "core/app_exception.h"
#include "core/provider.h"
#include "core/task.h"
#include "l10n/app_localizations.h"
#include "providers/image_ocr_providers.h"
#include "providers/refresh_signals.h"
#include "providers/search_command_provider.h"
#include "providers/shelf_import_activity_provider.h"
#include "repositories/data_repository_provider.h"
#include "screens/library/book_cover.h"
#include "screens/library/book_manage_sheet.h"
#include "screens/library/book_shelf_view.h"
#include "screens/library/controller/shelf_controller.h"
#include "screens/library/controller/shelf_import_flow.h"
#include "screens/library/import_progress_overlay.h"
#include "screens/library/remote_epub/remote_epub_catalog_screen.h"
#include "screens/readers/reader_router.h"
#include "screens/settings/auto_scan_settings_screen.h"
#include "assistant/memory/assistant_event_logger.h"
#include "services/image_ocr_service.h"
#include "services/incoming_files.h"
#include "theme/app_scope.h"
#include "theme/motion.h"
#include "theme/system_appearance.h"
#include "utils/logger.h"
#include "widgets/app_logo.h"
#include "widgets/file_dialog_picker.h"
#include "widgets/icon_button.h"
#include "widgets/image_dialog_picker.h"
#include "widgets/import_sheet.h"
#include "widgets/input_dialog.h"
#include "widgets/kit_abstract_button.h"
#include "widgets/kit_button.h"
#include "widgets/kit_paint.h"
#include "widgets/navigator.h"
#include "widgets/pagora_skeleton.h"
#include "widgets/search_bar.h"
#include "widgets/search_field.h"
#include "widgets/snack_bar.h"
#include "widgets/tag_selection_sheet.h"
#include "widgets/text_label.h"
#include "providers/assistant_providers.h"

#include <QAbstractButton>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QShortcut>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace pagora {

// The sort menu's button: the current order's label and a drop-down arrow.
class SortButton : public KitAbstractButton {
public:
    explicit SortButton(QWidget *parent) : KitAbstractButton(parent) {
        // Reached with the Tab key; a mouse click does not take the focus away from, say, the
        // search field.
        setFocusPolicy(Qt::TabFocus);
        // Narrow windows shorten the label (elided) before the bar overflows.
        setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    }

    // The smallest width is 68: 12 before the label, 24 for a shortened label, 24 for the arrow
    // with its gap, and 8 after it.
    QSize minimumSizeHint() const override { return QSize(12 + 24 + 24 + 8, 36); }

    QSize sizeHint() const override {
        const TextStyle style = AppScope::themeOf(this).style(TextRole::labelLarge);
        // Rounded up, so a fraction of a pixel does not cause the label to be elided.
        return QSize(int(std::ceil(textWidth(style, text()))) + 12 + 4 + 20 + 8, 36);
    }

protected:
    void paintEvent(QPaintEvent *) override {
        const ThemeData &theme = AppScope::themeOf(this);
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF box = QRectF(rect()).adjusted(1, 1, -1, -1);
        // Being pressed wins over being hovered, since a pressed button is normally under the
        // mouse too.
        const qreal layer = isDown() ? 0.12 : underMouse() ? 0.08 : 0.0;
        if (layer > 0) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(withOpacity(theme.scheme.primary, layer));
            painter.drawRoundedRect(box, box.height() / 2, box.height() / 2);
        }
        if (showsFocusRing(this)) {
            QPainterPath ring;
            ring.addRoundedRect(box.adjusted(1, 1, -1, -1), box.height() / 2 - 1, box.height() / 2 - 1);
            paintFocusRing(painter, ring, theme);
        }
        TextStyle style = theme.style(TextRole::labelLarge).withColor(theme.scheme.primary);
        style.letterSpacing.reset();
        drawTextLine(painter, QRectF(12, 0, width() - 12 - 24, height()), style, text());
        paintIcon(painter, QRectF(width() - 8 - 20, (height() - 20) / 2.0, 20, 20),
                  QStringLiteral("arrow_drop_down"), theme.scheme.primary);
    }
};

namespace {

// The application's reader router, opening books over the shelf's window.
class ApplicationShelfRouter final : public ShelfRouter {
public:
    // The context is held weakly, so a call after the widget is gone opens nothing. The container
    // is held by reference and must outlive the router.
    ApplicationShelfRouter(QWidget *context, ProviderContainer &container)
        : _context(context), _container(container) {}

    // The book is taken by value, so the coroutine owns its copy for as long as it is suspended.
    QCoro::Task<> openBook(Book book) override {
        if (_context) {
            co_await ReaderRouter::openBook(_context, _container, std::move(book));
        }
    }
    void closeReaders() override {
        if (_context) {
            ReaderRouter::closeReaders(_context);
        }
    }
    bool convertsPdf() const override { return true; }
    // Needs no window, which is why the context is not checked here.
    QCoro::Task<bool> hasConvertedPdfEpub(Book book) override {
        co_return ReaderRouter::hasConvertedPdfEpub(_container, book);
    }
    QCoro::Task<bool> convertPdfBookToEpub(Book book) override {
        // Without a window the conversion is not attempted and counts as not done.
        if (!_context) {
            co_return false;
        }
        co_return co_await ReaderRouter::convertPdfBookToEpub(_context, _container, std::move(book));
    }

private:
    QPointer<QWidget> _context;
    ProviderContainer &_container;
};

// A short message at the bottom of the screen; nobody waits for it.
void showMessage(QWidget *anchor, const QString &message) {
    SnackBar::post(anchor, message);
}

QString sortLabel(const AppLocalizations &l, ShelfSort sort) {
    switch (sort) {
    case ShelfSort::lastRead:
        return l.text(QStringLiteral("最后阅读时间"), QStringLiteral("Last Read"));
    case ShelfSort::dateAdded:
        return l.text(QStringLiteral("添加时间"), QStringLiteral("Date Added"));
    case ShelfSort::title:
        return l.text(QStringLiteral("按书名 (A-Z)"), QStringLiteral("By Title (A–Z)"));
    }
    // Reached just for a value outside the enum; the switch covers all three orders.
    return QString();
}

// Six book-card placeholders in the grid's columns, each at the top centre of its cell.
class ShelfSkeleton : public QWidget {
public:
    explicit ShelfSkeleton(QWidget *parent) : QWidget(parent) {
        for (int i = 0; i < 6; ++i) {
            _cards.append(PagoraSkeleton::bookCard(this));
        }
    }
    // The count must be at least 1, because arrange() divides by it.
    void setColumns(int columns) {
        _columns = columns;
        arrange();
    }

protected:
    void resizeEvent(QResizeEvent *) override { arrange(); }

private:
    void arrange() {
        const int spacing = BookShelfView::kSpacing;
        // There is one gap more than there are columns, as both outer edges get one: 3 columns
        // share the width left by 4 gaps. The lower bound of 1 keeps the cell size positive while
        // the widget is still very narrow.
        const int cellWidth = std::max(1, (width() - spacing * (_columns + 1)) / _columns);
        const int cellHeight = int(std::round(cellWidth / BookShelfView::kCellRatio));
        for (int i = 0; i < _cards.size(); ++i) {
            // Cards fill row by row: with 3 columns, index 4 lands in row 1, column 1, both
            // counted from 0.
            const int row = i / _columns;
            const int column = i % _columns;
            const int x = spacing + column * (cellWidth + spacing);
            const int y = spacing + row * (cellHeight + spacing);
            QWidget *card = _cards[i];
            // The card keeps its own size and is centred across the cell, so just its position
            // follows the columns.
            card->move(x + (cellWidth - card->width()) / 2, y);
        }
    }

    QList<QWidget *> _cards;
    int _columns = 3;
};

} // namespace

// The screen's side of the imports: its dialogs, its snack bars and the restore's busy spinner.
class LibraryScreen::ImportHost final : public ShelfImportHost {
public:
    // Holds the screen weakly. The methods that open dialogs or look up texts use it without a
    // check of their own, so callers are expected to ask isShown() first.
    explicit ImportHost(LibraryScreen *screen) : _screen(screen) {}

    // Tells whether the screen object still exists, not whether it is visible at the moment.
    bool isShown() const override { return _screen != nullptr; }
    bool isZh() const override { return AppLocalizations::of(_screen).isZh(); }

    void showMessage(const QString &text, std::optional<int> durationMs) override {
        // A message without a duration of its own gets the app's usual one.
        SnackBar::post(_screen.data(), text, durationMs.value_or(motion::kSnackBarDurationMs));
    }

    void hideMessage() override {
        // Acts on whichever bar is current, also one posted from elsewhere, and does nothing when
        // there is none.
        if (SnackBar *bar = SnackBar::current()) {
            bar->finish(false);
        }
    }

    // The answer is the index of the pressed button, and the optional camera entry shifts it. With
    // a camera, 0 is the camera and 1 the gallery; without one, 0 is already the gallery.
    QCoro::Task<std::optional<ImageSource>> chooseImageSource(bool cameraOffered) override {
        const AppLocalizations &l = AppLocalizations::of(_screen);
        QList<DialogAction> actions;
        if (cameraOffered) {
            actions.append({l.text(QStringLiteral("拍照"), QStringLiteral("Take Photo"))});
        }
        actions.append({l.text(QStringLiteral("相册多选"), QStringLiteral("Select Multiple"))});
        const int chosen = co_await Dialog::show(
            _screen, l.text(QStringLiteral("选择图片来源"), QStringLiteral("Select Image Source")), QString(), actions);
        // A negative index means no button was chosen.
        if (chosen < 0) {
            co_return std::nullopt;
        }
        co_return (cameraOffered && chosen == 0) ? ImageSource::camera : ImageSource::gallery;
    }

    QCoro::Task<std::optional<bool>> promptImageImportMode() override {
        const AppLocalizations &l = AppLocalizations::of(_screen);
        const QList<DialogAction> actions{{l.text(texts::cancel)},
                                          {l.text(QStringLiteral("图片画册"), QStringLiteral("Image Gallery"))},
                                          {l.text(QStringLiteral("转为 EPUB"), QStringLiteral("Convert to EPUB")), true}};
        const int chosen = co_await Dialog::show(
            _screen, l.text(QStringLiteral("选择图片阅读方式"), QStringLiteral("Select Image Mode")),
            l.text(QStringLiteral("这组图片要以哪种方式导入？"), QStringLiteral("How would you like to import these images?")),
            actions);
        // Index 0 is Cancel and a negative one means no button, so both give no answer. Otherwise
        // true stands for the gallery (1) and false for EPUB (2).
        if (chosen <= 0) {
            co_return std::nullopt;
        }
        co_return chosen == 1;
    }

    QCoro::Task<bool> confirmRestore() override {
        const AppLocalizations &l = AppLocalizations::of(_screen);
        // The restore adds the backup's books and notes to the library's; it replaces only what it
        // restores of the same file (the assistant's memory, scan records), so the warning names
        // what is kept.
        const QString message =
            l.text(QStringLiteral("检测到书帆备份文件（.pgb），是否立即恢复数据？\n\n"
                                  "注意：备份中的书籍和笔记会添加到当前书架，现有书籍和笔记会保留。"),
                   QStringLiteral("A backup file (.pgb) was detected. Restore now?\n\n"
                                  "Note: The books and notes in the backup will be added to your library; "
                                  "existing books and notes are kept."));
        const QList<DialogAction> actions{{l.text(texts::cancel)},
                                          {l.text(QStringLiteral("立即恢复"), QStringLiteral("Restore Now")), true}};
        const int chosen = co_await Dialog::show(
            _screen, l.text(QStringLiteral("导入备份"), QStringLiteral("Import Backup")), message, actions);
        // Just the restore button, index 1, confirms; Cancel and a dismissed dialog both give
        // false.
        co_return chosen == 1;
    }

    // The flag changes just the title and message, so the first question and a repeated one share
    // the same dialog. The caller decides whether to ask again.
    QCoro::Task<std::optional<QString>> promptRestorePassword(bool wrongPassword) override {
        const AppLocalizations &l = AppLocalizations::of(_screen);
        InputDialogOptions options;
        options.title = wrongPassword ? l.text(QStringLiteral("密码错误"), QStringLiteral("Wrong Password"))
                                      : l.text(QStringLiteral("需要密码"), QStringLiteral("Password Required"));
        options.message = wrongPassword
                              ? l.text(QStringLiteral("输入的密码不正确，请重新输入："),
                                       QStringLiteral("The password is incorrect. Please re-enter:"))
                              : l.text(QStringLiteral("此备份文件已加密，请输入密码以解密："),
                                       QStringLiteral("This backup is encrypted. Enter the password to decrypt:"));
        options.hint = l.text(QStringLiteral("输入密码"), QStringLiteral("Enter Password"));
        options.password = true;
        co_return co_await InputDialog::show(_screen, QString(), l.text(texts::cancel),
                                             l.text(texts::confirm), options);
    }

    void setRestoreBusy(bool busy) override {
        // Repeated calls with the same value change nothing, so covers do not pile up. The weak
        // pointer turns null if the overlay is destroyed along with its host, and a later call
        // with false then has nothing to delete.
        if (busy && !_busy) {
            _busy = new BusyOverlay(_screen);
        } else if (!busy && _busy) {
            // Deletion waits for the event loop, so an event the overlay is handling right now can
            // finish first.
            _busy->deleteLater();
            _busy = nullptr;
        }
    }

private:
    QPointer<LibraryScreen> _screen;
    QPointer<BusyOverlay> _busy;
};

// Without a router the screen creates its own, tied to the application's readers.
LibraryScreen::LibraryScreen(ProviderContainer &container, QWidget *parent)
    : LibraryScreen(container, nullptr, parent) {}

// The given router stays the caller's and must outlive the screen, which keeps just a reference to
// it through the controller.
LibraryScreen::LibraryScreen(ProviderContainer &container, ShelfRouter &router, QWidget *parent)
    : LibraryScreen(container, &router, parent) {}

// Both public constructors end here. The order is fixed by what each step uses: the router goes
// into the controller, the controller and the host go into the import flow, and build() connects
// to the controller and the flow. The container is kept by reference and is used again in the
// destructor, so it must outlive the screen.
LibraryScreen::LibraryScreen(ProviderContainer &container, ShelfRouter *router, QWidget *parent)
    : QWidget(parent), _container(container) {
    if (!router) {
        // A filled _ownRouter later also tells that the app's own readers are in use.
        _ownRouter = std::make_unique<ApplicationShelfRouter>(this, container);
        router = _ownRouter.get();
    }
    _shelf = new ShelfController(container.read(dataRepositoryProvider), *router, this);
    _covers = new CoverImageCache(this);
    _importHost = std::make_unique<ImportHost>(this);
    ShelfImportServices services{
        container.read(filePickerProvider), container.read(imagePickerProvider),
        [&container](const Book &book, bool force) {
            // Text recognition is started and not waited for, so the import can finish before it
            // does.
            detach(container.read(imageOcrServiceProvider).recognizeBookBestEffort(book, force));
        },
        [&container](const QString &type, const Json &metadata, std::optional<int64_t> bookId) {
            // Recording an event is a side matter: a failure is written to the log and does not
            // stop the import that triggered it.
            try {
                container.read(assistantEventLoggerProvider).log(type, metadata, bookId);
            } catch (const std::exception &e) {
                Logger::log(QStringLiteral("[Library][Import] Event not recorded: ") + errorText(e));
            }
        },
        [&container] { notifyLibraryDataImported(container); }};
    _imports = new ShelfImportFlow(container.read(dataRepositoryProvider), *_shelf, std::move(services),
                                   *_importHost, this);
    _imports->reportActivityTo(container.read(shelfImportActivityProvider));
    build();
    connect(_shelf, &NotifierSignals::changed, this, &LibraryScreen::render);
    connect(_shelf, &ShelfController::firstLoadFinished, this, [this] {
        // The argument is the negated setting: true when the system has animations switched off.
        _view->startEntrance(!SystemAppearance::animationsEnabled());
        // With the app's own readers, their type is made ready once the covers have come in, while the
        // shelf waits for a choice.
        if (_ownRouter) {
            // The screen is the timer's context object, so the call is dropped if the screen is
            // destroyed before the delay ends.
            QTimer::singleShot(GridEntryAnimation::kDurationMs, this, [this] {
                QStringList titles;
                for (const Book &book : _shelf->state().books) {
                    titles << book.title;
                }
                ReaderRouter::prepareReaderType(this, _container, titles);
            });
        }
    });
    // A refresh signal from elsewhere in the app reloads the books the same way the first load
    // does.
    _booksWatcher = new RefreshWatcher(
        container.read(booksRefreshSignalProvider), [this] { loadBooks(); }, this);
    _searchWatcher = new SearchCommandWatcher(
        container.read(librarySearchCommandProvider),
        [this](const QString &query) { applyExternalSearch(query); }, this);
    // The widgets are created without their texts, so this has to come after build().
    retranslate();
    render();
    // The first load runs once the screen is up, so the skeleton shows until it ends; files handed
    // over from outside are taken from then on.
    QTimer::singleShot(0, this, [this] {
        loadBooks();
        // The connection is made before subscribing, so a file delivered right at subscription
        // already has a receiver. Books are loaded before that.
        IncomingFiles &incoming = _container.read(incomingFilesProvider);
        connect(&incoming, &IncomingFiles::received, _imports, &ShelfImportFlow::receiveFile);
        incoming.subscribe();
    });
}

// Also runs when the screen is destroyed before the deferred start-up had its turn, so
// unsubscribing may come without an earlier subscription.
LibraryScreen::~LibraryScreen() {
    _container.read(incomingFilesProvider).unsubscribe();
}

// The sheet runs as a detached coroutine, so the click handler returns at once.
void LibraryScreen::showImportSheet() {
    detach(runImportSheet());
}

ShelfImportHost &LibraryScreen::importHost() const {
    return *_importHost;
}

QAbstractButton *LibraryScreen::emptyImportButton() const {
    return _emptyImport;
}

// Waits for a choice on the sheet and then runs the matching import to its end. Nothing touches
// the screen after the second wait, so one check of self is enough.
QCoro::Task<> LibraryScreen::runImportSheet() {
    QPointer<LibraryScreen> self(this);
    const std::optional<ImportSheet::Entry> entry = co_await ImportSheet::show(this);
    // The screen can be destroyed while the sheet is open, and closing the sheet without a choice
    // gives no entry; both end here.
    if (!self || !entry) {
        co_return;
    }
    switch (*entry) {
    case ImportSheet::Entry::documents:
        co_await _imports->importDocuments();
        break;
    case ImportSheet::Entry::photos:
        co_await _imports->handleImageImport();
        break;
    case ImportSheet::Entry::catalogue:
        co_await Navigator::of(this).push(new RemoteEpubCatalogScreen(_container, _shelf->router(), {}, this));
        break;
    case ImportSheet::Entry::autoScan:
        co_await AutoScanSettingsScreen::open(this, _container);
        break;
    }
}

// Called once, from the constructor, after the controller, cover cache and import flow exist. It
// creates and connects the widgets but leaves most texts blank; retranslate() and render() fill
// them in.
void LibraryScreen::build() {
    // The background is painted in paintEvent with the theme's colour.
    setAutoFillBackground(false);
    _bar = new SearchBar(this);
    _search = _bar->field();
    _sort = new SortButton(_bar);
    _viewToggle = new IconButton(QStringLiteral("view_list"), QString(), _bar);
    _addButton = new IconButton(QStringLiteral("add_circle"), QString(), _bar);
    _bar->addButton(_addButton);
    _bar->addButton(_sort);
    _bar->addButton(_viewToggle);

    _chips = new TagChipRow(false, this);

    _body = new QStackedWidget(this);
    _skeletonPage = new ShelfSkeleton(_body);
    _view = new BookShelfView(*_covers, _body);
    _messagePage = new QWidget(_body);
    _message = new TextLabel(TextRole::bodyLarge, ColorRole::onSurfaceVariant, _messagePage);
    _message->setAlignment(Qt::AlignCenter);
    auto *messageLayout = new QVBoxLayout(_messagePage);
    messageLayout->addWidget(_message, 0, Qt::AlignCenter);
    _emptyPage = new QWidget(_body);
    _emptyText = new TextLabel(TextRole::bodyLarge, ColorRole::onSurfaceVariant, _emptyPage);
    _emptyText->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
    _emptyText->setWordWrap(true);
    auto *emptyLayout = new QVBoxLayout(_emptyPage);
    emptyLayout->addStretch(1);
    emptyLayout->addWidget(new AppLogo(96, _emptyPage), 0, Qt::AlignHCenter);
    emptyLayout->addSpacing(24);
    emptyLayout->addWidget(_emptyText, 0, Qt::AlignHCenter);
    emptyLayout->addSpacing(24);
    _emptyImport = new KitButton(KitButton::Kind::filled, QString(), _emptyPage);
    emptyLayout->addWidget(_emptyImport, 0, Qt::AlignHCenter);
    emptyLayout->addStretch(1);
    // The cast gives the braced list a single element type, without which the loop would not
    // compile.
    for (QWidget *page : {_skeletonPage, static_cast<QWidget *>(_view), _messagePage, _emptyPage}) {
        _body->addWidget(page);
    }

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(_bar);
    layout->addWidget(_chips);
    // The stretch factor gives the body all the height that the bar and the chips leave.
    layout->addWidget(_body, 1);

    // Not part of the layout: it lies over the whole screen and sets its own geometry.
    _importOverlay = new ImportProgressOverlay(this);
    connect(_imports, &NotifierSignals::changed, this, [this] { _importOverlay->setProgress(_imports->state()); });
    connect(_addButton, &QAbstractButton::clicked, this, &LibraryScreen::showImportSheet);
    connect(_emptyImport, &QAbstractButton::clicked, this, &LibraryScreen::showImportSheet);
    auto *open = new QShortcut(QKeySequence::Open, this);
    // Fires just while the focus is on this screen or one of its children, not for the whole
    // window.
    open->setContext(Qt::WidgetWithChildrenShortcut);
    connect(open, &QShortcut::activated, this, [this] {
        // This check is needed because the import overlay is a child of the screen and holds the
        // focus. Shortcuts are matched before ordinary key handling, so its swallowing of keys
        // would not stop this one.
        if (!_imports->state().importing) {
            showImportSheet();
        }
    });

    // Typing changes the state, which calls render() in turn. The loop ends there, because the
    // field's text then equals the query and is not set again.
    connect(_search, &SearchField::textChanged, _shelf, &ShelfController::setSearchQuery);
    connect(_sort, &QAbstractButton::clicked, this, [this] {
        const AppLocalizations &l = AppLocalizations::of(this);
        // The menu lives on the stack: exec() returns once it is closed, and its actions are
        // destroyed with it.
        QMenu menu(this);
        for (ShelfSort sort : {ShelfSort::lastRead, ShelfSort::dateAdded, ShelfSort::title}) {
            QAction *action = menu.addAction(sortLabel(l, sort));
            action->setCheckable(true);
            action->setChecked(_shelf->state().sortBy == sort);
            connect(action, &QAction::triggered, _shelf, [this, sort] { _shelf->setSortBy(sort); });
        }
        // Opens at the button's lower left corner.
        menu.exec(_sort->mapToGlobal(QPoint(0, _sort->height())));
    });
    connect(_viewToggle, &QAbstractButton::clicked, _shelf, &ShelfController::toggleGridView);
    connect(_chips, &ChipRow::toggleClicked, _shelf, &ShelfController::toggleTagRowExpanded);
    connect(_chips, &TagChipRow::tagClicked, _shelf, &ShelfController::toggleTag);
    connect(_chips, &TagChipRow::noTagClicked, _shelf, &ShelfController::toggleNoTag);
    connect(_view, &BookShelfView::openRequested, this,
            [this](const Book &book) { detach(_shelf->openBook(book)); });
    connect(_view, &BookShelfView::manageRequested, this, &LibraryScreen::showBookManageSheet);

    // Down from the search field goes to the books.
    _search->lineEdit()->installEventFilter(this);
}

QWidget *LibraryScreen::sortButton() const {
    return _sort;
}

QWidget *LibraryScreen::currentBody() const {
    return _body->currentWidget();
}

// Keeps exceptions from escaping into Qt's event loop, which is not made to carry them. They are
// reported as unhandled errors instead; something not derived from std::exception still passes
// through.
void LibraryScreen::guarded(const std::function<void()> &step) {
    try {
        step();
    } catch (const std::exception &e) {
        reportUnhandledError(QStringLiteral("zone_error"), errorText(e));
    }
}

void LibraryScreen::loadBooks() {
    guarded([this] { _shelf->loadBooks(); });
}

void LibraryScreen::applyExternalSearch(const QString &query) {
    // The field's change sets the search text, as typing does.
    _search->setText(query);
    // Set directly as well, so the controller has the query whether or not the field signals a
    // change.
    _shelf->setSearchQuery(query);
}

void LibraryScreen::showBookManageSheet(const Book &book) {
    detach(manageBook(book));
}

// Shows the manage sheet for one book and carries out the chosen entry. The book is a copy, so a
// reload of the shelf meanwhile does not pull it away, but its values stay those from when the
// sheet was requested.
QCoro::Task<> LibraryScreen::manageBook(Book book) {
    QPointer<LibraryScreen> self(this);
    ShelfRouter &router = _shelf->router();
    // The router is asked just for a PDF, and just if it can convert at all; for other books the
    // sheet opens without this wait.
    const bool converted = router.convertsPdf() && book.format == QLatin1String("pdf")
                               ? co_await router.hasConvertedPdfEpub(book)
                               : false;
    if (!self) {
        co_return;
    }
    const std::optional<BookManageEntry> chosen =
        co_await BookManageSheet::show(this, book, bookManageEntries(book, router.convertsPdf(), converted));
    // No entry chosen means nothing is changed.
    if (!self || !chosen) {
        co_return;
    }
    const AppLocalizations &l = AppLocalizations::of(this);
    switch (*chosen) {
    case BookManageEntry::appendImages:
        co_await _imports->appendImagesToGallery(book);
        break;
    case BookManageEntry::convertGallery:
        co_await _imports->convertGalleryToEpub(book);
        break;
    case BookManageEntry::convertPdf:
        co_await _shelf->convertPdf(book);
        break;
    case BookManageEntry::changeCover: {
        const std::optional<PickedFile> picked =
            co_await _container.read(imagePickerProvider).pickImage(ImageSource::gallery);
        // Picking an image is another wait, so the screen is checked again; cancelling the picker
        // leaves the old cover without a message.
        if (!self || !picked) {
            co_return;
        }
        // A failure shows its reason and leaves the coroutine, so the success message below cannot
        // follow it.
        try {
            _shelf->changeCover(book, picked->path);
        } catch (const std::exception &e) {
            // The same words in both languages.
            showMessage(this, QStringLiteral("封面更换失败: ") + errorText(e));
            co_return;
        }
        showMessage(this, l.text(QStringLiteral("封面更换成功"), QStringLiteral("Cover updated")));
        break;
    }
    case BookManageEntry::rename: {
        const std::optional<QString> text = co_await InputDialog::show(
            this, book.title, l.text(texts::cancel),
            l.text(texts::confirm));
        // A cancelled dialog gives no value and leaves the title alone. A text that was confirmed
        // empty still goes to renameBook.
        if (self && text) {
            _shelf->renameBook(book, *text);
        }
        break;
    }
    case BookManageEntry::editTags:
        co_await editBookTags(book);
        break;
    case BookManageEntry::details: {
        const QList<DialogAction> actions{{l.text(QStringLiteral("关闭"), QStringLiteral("Close"))}};
        co_await Dialog::show(this, l.text(QStringLiteral("书籍详情"), QStringLiteral("Book Details")),
                              bookDetailsText(book, l, DateTime::now()), actions);
    } break;
    case BookManageEntry::clearProgress:
        // Takes effect at once, without a question first, unlike deletion.
        _shelf->clearProgress(book);
        showMessage(this, l.text(QStringLiteral("进度已清除"), QStringLiteral("Progress cleared")));
        break;
    case BookManageEntry::remove: {
        // The title is joined in with + instead of arg(), so a "%1" inside a title stays as it is.
        const QString message =
            l.isZh()
                ? QStringLiteral("确定要删除《") + book.title + QStringLiteral("》吗？此操作不可恢复。")
                : QStringLiteral("Delete \"") + book.title + QStringLiteral("\"? This cannot be undone.");
        // Named first: GCC 12 mishandles braced lists inside a co_await.
        const QList<DialogAction> actions{
            {l.text(texts::cancel)},
            {l.text(QStringLiteral("删除"), QStringLiteral("Delete")), false, true}};
        const int answer = co_await Dialog::show(
            this, l.text(QStringLiteral("删除确认"), QStringLiteral("Delete Confirmation")), message,
            actions);
        // Deletes just on index 1, the Delete button. Cancel is 0, and neither it nor a dismissed
        // dialog touches the book.
        if (self && answer == 1) {
            _shelf->deleteBook(book);
        }
        break;
    }
    }
}

// Works like the rename step, except that the answer is passed on even when it holds no value. The
// controller can thereby tell a missing answer from an empty list of tags.
QCoro::Task<> LibraryScreen::editBookTags(Book book) {
    QPointer<LibraryScreen> self(this);
    const AppLocalizations &l = AppLocalizations::of(this);
    const std::optional<std::vector<Tag>> tags =
        co_await TagSelectionSheet::show(this, _container.read(dataRepositoryProvider), book.tags,
                                         l.text(QStringLiteral("书籍标签"), QStringLiteral("Book Tags")));
    if (self) {
        _shelf->setBookTags(book, tags);
    }
}

// Brings the widgets in line with the controller's state. It runs after each change signal, also
// for changes that concern a single widget, so the costlier updates are made just when the value
// differs.
void LibraryScreen::render() {
    const ShelfState &state = _shelf->state();
    const AppLocalizations &l = AppLocalizations::of(this);
    // Setting the text again on each keystroke would move the cursor to the end while the user
    // edits in the middle.
    if (_search->text() != state.searchQuery) {
        _search->setText(state.searchQuery);
    }
    _sort->setText(sortLabel(l, state.sortBy));
    // Labels differ in length, so the layout is told to ask for the new size.
    _sort->updateGeometry();
    // Icon and label name the view a click leads to, not the current one: the grid shows the list
    // icon.
    _viewToggle->setIconName(state.isGridView ? QStringLiteral("view_list") : QStringLiteral("grid_view"));
    _viewToggle->setLabel(state.isGridView ? l.text(QStringLiteral("列表视图"), QStringLiteral("List view"))
                                           : l.text(QStringLiteral("网格视图"), QStringLiteral("Grid view")));
    _chips->setExpanded(state.isTagRowExpanded);
    _chips->setTagChips(shelfChips(state));

    const QList<Book> shown = filteredBooks(state);
    if (_view->isGridMode() != state.isGridView) {
        _view->setGridMode(state.isGridView);
    }
    // Comparing first spares the view a new list when, for example, just the chip row was
    // expanded.
    if (_view->books()->books() != shown) {
        _view->books()->setBooks(shown);
    }
    // The count comes from the list computed above, so the page chosen here matches what the view
    // holds.
    switch (shelfBody(state, int(shown.size()))) {
    case ShelfBody::skeleton:
        _body->setCurrentWidget(_skeletonPage);
        break;
    case ShelfBody::books:
        _body->setCurrentWidget(_view);
        break;
    case ShelfBody::noMatch:
        _body->setCurrentWidget(_messagePage);
        break;
    case ShelfBody::empty:
        _body->setCurrentWidget(_emptyPage);
        break;
    }
}

// Sets the texts that depend on the language alone. Those that also depend on the state, such as
// the sort label and the view toggle's label, are set by the render() call at the end, which is
// why it must stay.
void LibraryScreen::retranslate() {
    const AppLocalizations &l = AppLocalizations::of(this);
    _bar->setTexts(l.text(QStringLiteral("书架"), QStringLiteral("Library")),
                   l.text(QStringLiteral("搜索书架..."), QStringLiteral("Search library...")));
    _chips->retranslate();
    _message->setText(l.text(QStringLiteral("没有找到相关书籍"), QStringLiteral("No matching books found")));
    _addButton->setLabel(l.text(QStringLiteral("放进书架"), QStringLiteral("Add to Shelf")));
    _emptyImport->setText(l.text(QStringLiteral("导入本地文件"), QStringLiteral("Import Local File")));
    _emptyText->setText(
        l.text(QStringLiteral("你的学习书架还空着呢，\n开始导入第一份资料吧。"),
               QStringLiteral("Your bookshelf is empty.\nStart by importing your first book.")));
    render();
}

// Runs on each resize, since the orientation can change with the size.
void LibraryScreen::arrange() {
    const bool landscape = isLandscape();
    _bar->setLandscape(landscape);
    _view->setLandscape(landscape);
    // The cast is valid because build() creates this page as a ShelfSkeleton. Landscape gets 5
    // placeholder columns, portrait 3.
    static_cast<ShelfSkeleton *>(_skeletonPage)->setColumns(landscape ? 5 : 3);
}

bool LibraryScreen::eventFilter(QObject *watched, QEvent *event) {
    // Down is taken just while the books page is showing; on the other pages there is nothing to
    // move to, so the key is handled as usual.
    if (watched == _search->lineEdit() && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent *>(event)->key() == Qt::Key_Down && _body->currentWidget() == _view) {
        // The Tab reason makes the move count as keyboard navigation.
        _view->setFocus(Qt::TabFocusReason);
        // Returning true ends the event here, so the search field does not see the key as well.
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void LibraryScreen::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    painter.fillRect(rect(), AppScope::themeOf(this).pageBackground);
}

void LibraryScreen::resizeEvent(QResizeEvent *event) {
    arrange();
    QWidget::resizeEvent(event);
}

void LibraryScreen::changeEvent(QEvent *event) {
    // Qt sends this event when the language changes at run time, so an open screen switches its
    // texts without being rebuilt.
    if (event->type() == QEvent::LanguageChange) {
        retranslate();
    }
    QWidget::changeEvent(event);
}

} // namespace pagora
