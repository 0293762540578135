/*
 * Shows the settings page for automatic scanning, along with the animated bar and painted result
 * rows it uses. The constructor builds every lasting widget once, then `render()` copies the
 * controller's state into them, first directly and later on each `changed` signal. Clicks only
 * call the controller, whose state changes come back through `render()`, so no handler edits the
 * page itself. Folder rows and the result card's contents are rebuilt only when they differ from
 * the copy last shown, while progress is updated in place. The text getters read back what the
 * widgets hold, not the controller's state.
 */
#include "screens/settings/auto_scan_settings_screen.h"

#include "core/task.h"
#include "l10n/app_localizations.h"
#include "l10n/app_texts.h"
#include "providers/auto_import_scan_provider.h"
#include "providers/refresh_signals.h"
#include "repositories/data_repository_provider.h"
#include "theme/app_scope.h"
#include "widgets/busy_button.h"
#include "widgets/card.h"
#include "widgets/divider.h"
#include "widgets/file_dialog_picker.h"
#include "widgets/icon_button.h"
#include "widgets/kit_paint.h"
#include "widgets/list_entry.h"
#include "widgets/navigator.h"
#include "widgets/overlay.h"
#include "widgets/progress_spinner.h"
#include "widgets/property_animator.h"
#include "widgets/snack_bar.h"
#include "widgets/text_label.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPointer>
#include <QStackedWidget>

namespace pagora {

namespace {

// One row of the result card: an 18 px icon, 8 apart from its text, both in the row's colour.
class ResultRow final : public QWidget {
public:
    // Without a colour the row uses two tones, a softer one for the icon and the normal text
    // colour for the words. A given colour, such as error, replaces both.
    ResultRow(const QString &icon, const QString &text, std::optional<ColorRole> color, QWidget *parent)
        : QWidget(parent), _icon(icon), _text(text), _color(color) {
        setFixedHeight(26);
        // The text is painted and not held by a child label, so assistive tools can find it only
        // through this name.
        setAccessibleName(text);
    }
    QString text() const { return _text; }

protected:
    void paintEvent(QPaintEvent *) override {
        const ThemeData &theme = AppScope::themeOf(this);
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QColor iconColor = _color ? theme.color(*_color) : theme.scheme.onSurfaceVariant;
        const QColor textColor = _color ? theme.color(*_color) : theme.scheme.onSurface;
        // The icon is centred by height: in a row 26 high it starts at (26 - 18) / 2 = 4. The text
        // starts at 26, which is the 18 of the icon plus the gap of 8.
        paintIcon(painter, QRectF(0, (height() - 18) / 2.0, 18, 18), _icon, iconColor);
        drawTextLine(painter, QRectF(26, 0, width() - 26, height()),
                     theme.style(TextRole::bodyMedium).withColor(textColor), _text);
    }

private:
    QString _icon;
    QString _text;
    std::optional<ColorRole> _color;
};

// Builds a small wrapping line in the muted colour, used for the folder and file of a running scan
// and for the names of failed files. The parent given owns it.
TextLabel *greyLine(QWidget *parent) {
    auto *label = new TextLabel(TextRole::bodySmall, ColorRole::onSurfaceVariant, parent);
    label->setStyleTweak({12, std::nullopt, false});
    label->setWordWrap(true);
    return label;
}

} // namespace

ScanProgressBar::ScanProgressBar(QWidget *parent) : QWidget(parent) {
    setFixedHeight(8);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The animator is given the property by name, so the string must stay the same as the
    // `Q_PROPERTY` in the header. A mismatch would not be caught when compiling.
    _animator = new PropertyAnimator(this, "value");
}

// The run starts from the value now on display, so a target that arrives during an earlier run
// carries on from there without a jump back. `target()` gives the new end at once, while `value()`
// still trails behind it.
void ScanProgressBar::animateTo(qreal value) {
    _target = std::clamp(value, 0.0, 1.0);
    _animator->run(_value, _target, kAnimationMs);
}

// Sets the displayed value without animation and leaves `_target` alone. The number is stored as
// given; `paintEvent` limits it to 0 … 1 when it computes the width.
void ScanProgressBar::setValue(qreal value) {
    _value = value;
    update();
}

void ScanProgressBar::paintEvent(QPaintEvent *) {
    const ThemeData &theme = AppScope::themeOf(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const qreal radius = height() / 2.0;
    painter.setBrush(theme.scheme.surfaceContainerHighest);
    painter.drawRoundedRect(rect(), radius, radius);
    const qreal filled = width() * std::clamp(_value, 0.0, 1.0);
    if (filled > 0) {
        painter.setBrush(theme.scheme.primary);
        // A fill narrower than its two round ends is widened to 2 * radius, which is the bar's
        // height of 8. On a bar 200 wide, 1 % would be 2 px and is drawn 8 wide, while 50 % is
        // drawn 100 wide. Exactly zero draws nothing, so an empty bar shows only its track.
        painter.drawRoundedRect(QRectF(0, 0, std::max(filled, 2 * radius), height()), radius, radius);
    }
}

AutoScanSettingsScreen::AutoScanSettingsScreen(ProviderContainer &container, QWidget *parent)
    : SettingsPage(parent), _container(container) {
    // The controller is a child of the screen and is deleted with it. The services it works with
    // are read from the container and handed over here.
    _controller = new AutoScanSettingsController(container.read(dataRepositoryProvider),
                                                 container.read(autoImportScanServiceProvider),
                                                 container.read(booksRefreshSignalProvider),
                                                 container.read(filePickerProvider), this);
    const AppLocalizations &l = AppLocalizations::of(parent);
    setTitle(l.text(QStringLiteral("自动扫描导入"), QStringLiteral("Auto Scan Import")));

    // The order in which pages are added matters: `render()` selects them by index, 0 for the
    // spinner and 1 for the content.
    _pages = new QStackedWidget(this);
    _loading = new QWidget(_pages);
    auto *loadingLayout = new QVBoxLayout(_loading);
    loadingLayout->addWidget(new ProgressSpinner(36, 3.5, _loading), 0, Qt::AlignCenter);
    _pages->addWidget(_loading);

    auto *page = new QWidget(_pages);
    auto *pageLayout = new QVBoxLayout(page);
    pageLayout->setContentsMargins(0, 0, 0, 0);
    const CentredColumn centred = addCentredColumn(pageLayout, QMargins(16, 8, 16, 32), 8);
    QWidget *content = centred.widget;
    QVBoxLayout *column = centred.layout;

    auto *description = new TextLabel(TextRole::bodyMedium, ColorRole::onSurfaceVariant, content);
    description->setWordWrap(true);
    description->setText(l.text(
        QStringLiteral(
            "授权指定目录后，书帆会自动扫描其中的 TXT、EPUB、PDF 文件并导入书架。同一文件不会重复导入，"
            "原文件删除后已导入书籍仍可阅读。"),
        QStringLiteral(
            "Once authorized, Pagora will automatically scan the directory for TXT, EPUB, and PDF files and "
            "import them to the shelf. Duplicate files will not be re-imported, and already-imported books "
            "remain readable even if the original file is deleted.")));
    column->addWidget(description);
    column->addSpacing(8);

    // This line and the heading below are alternatives. Both are built here, and `render()` shows
    // one of them depending on whether there are folders.
    _empty = new TextLabel(TextRole::bodyMedium, ColorRole::onSurfaceVariant, content);
    _empty->setText(
        l.text(QStringLiteral("暂未添加扫描目录"), QStringLiteral("No scan directories added yet")));
    column->addWidget(_empty);
    _heading = new TextLabel(TextRole::titleSmall, ColorRole::primary, content);
    _heading->setStyleTweak({13, 700, false});
    _heading->setText(l.text(QStringLiteral("已授权目录"), QStringLiteral("Authorized Directories")));
    column->addWidget(_heading);
    // The folder rows get a container of their own, so `render()` can delete all its child widgets
    // without touching the heading above or the add entry below.
    _folderList = new QWidget(content);
    _folderLayout = new QVBoxLayout(_folderList);
    _folderLayout->setContentsMargins(0, 0, 0, 0);
    _folderLayout->setSpacing(0);
    column->addWidget(_folderList);

    _add = new ListEntry(QStringLiteral("add"),
                         l.text(QStringLiteral("添加扫描目录"), QStringLiteral("Add Scan Directory")),
                         QString(), content);
    column->addWidget(_add);
    // `addFolder()` is a coroutine that may wait for the picker. Detaching it lets the click
    // handler return at once; the outcome arrives through the controller's signals.
    connect(_add, &QAbstractButton::clicked, this, [this] { detach(_controller->addFolder()); });

    // A hairline in the middle of 32 px.
    column->addWidget(new Divider(content, Qt::Horizontal, QMargins(0, 16, 0, 15)));

    // The button starts without text because its label depends on the scan state; the `render()`
    // call at the end of the constructor fills it in.
    _scan = new BusyButton(QStringLiteral("search"), QString(), content);
    column->addWidget(_scan);
    // The texts are looked up at the click, not captured when the page is built, so the scan gets
    // those in force at that moment.
    connect(_scan, &QAbstractButton::clicked, this, [this] { detach(_controller->scanNow(AppLocalizations::of(this))); });

    _progressCard = new Card(content);
    auto *progressLayout = new QVBoxLayout(_progressCard);
    progressLayout->setContentsMargins(16, 16, 16, 16);
    progressLayout->setSpacing(8);
    auto *progressTitle = new TextLabel(TextRole::titleSmall, ColorRole::onSurface, _progressCard);
    progressTitle->setStyleTweak({std::nullopt, 700, false});
    progressTitle->setText(l.text(QStringLiteral("扫描进行中"), QStringLiteral("Scan in progress")));
    progressLayout->addWidget(progressTitle);
    _bar = new ScanProgressBar(_progressCard);
    progressLayout->addWidget(_bar);
    _percentLine = new TextLabel(TextRole::bodyMedium, ColorRole::onSurface, _progressCard);
    _percentLine->setWordWrap(true);
    progressLayout->addWidget(_percentLine);
    _folderLine = greyLine(_progressCard);
    _fileLine = greyLine(_progressCard);
    progressLayout->addWidget(_folderLine);
    progressLayout->addWidget(_fileLine);
    column->addSpacing(8);
    column->addWidget(_progressCard);

    // Everything placed directly in this card is temporary: `render()` deletes all its direct
    // child widgets when the result changes. A lasting widget must go elsewhere, or be created
    // again there.
    _resultCard = new Card(content);
    _resultLayout = new QVBoxLayout(_resultCard);
    _resultLayout->setContentsMargins(16, 16, 16, 16);
    _resultLayout->setSpacing(4);
    column->addWidget(_resultCard);
    column->addStretch(1);
    _pages->addWidget(page);
    body()->addWidget(_pages, 1);

    // The order of these last steps matters. `render()` uses nearly all the widgets above, so it
    // can run only once they exist, and `start()` comes after the connections so that a change or
    // notice it emits straight away is not lost.
    connect(_controller, &NotifierSignals::changed, this, &AutoScanSettingsScreen::render);
    connect(_controller, &AutoScanSettingsController::notice, this, &AutoScanSettingsScreen::showNotice);
    render();
    _controller->start();
}

AutoScanSettingsScreen::~AutoScanSettingsScreen() = default;

QCoro::Task<> AutoScanSettingsScreen::open(QWidget *anchor, ProviderContainer &container) {
    co_await Navigator::of(anchor).push(new AutoScanSettingsScreen(container, anchor));
}

// Answers from the page on display, so it tells what the last `render()` chose.
bool AutoScanSettingsScreen::isShowingLoading() const {
    return _pages->currentWidget() == _loading;
}

// Brings the whole page in line with the current state and can be called any number of times. Each
// part is set from the state alone, except that the folder rows, the result card and the bar's
// restart also depend on what was shown before.
void AutoScanSettingsScreen::render() {
    const AppLocalizations &l = AppLocalizations::of(this);
    const AutoScanSettingsState &state = _controller->state();
    _pages->setCurrentIndex(state.isLoading ? 0 : 1);

    // Progress changes call this method often, and comparing with the last list keeps the rows and
    // their buttons alive through them. The flag makes the first call go through even when the
    // list is empty and so equal to the initial `_shownFolders`.
    if (!_foldersShown || state.folders != _shownFolders) {
        _foldersShown = true;
        _shownFolders = state.folders;
        // Only direct children may be collected here. Deleting a row also deletes the entry and
        // button inside it, so a recursive search would leave pointers to them in the list and
        // delete them twice. The layout is not a widget and stays for the new rows.
        qDeleteAll(_folderList->findChildren<QWidget *>(Qt::FindDirectChildrenOnly));
        // The old entries and buttons were deleted with their rows, so both lists must be emptied
        // before the getters can use them again. They are refilled in step, one entry and one
        // button per folder.
        _folderEntries.clear();
        _removeButtons.clear();
        for (const ScanWatchFolder &folder : state.folders) {
            auto *row = new QWidget(_folderList);
            auto *rowLayout = new QHBoxLayout(row);
            rowLayout->setContentsMargins(0, 0, 8, 0);
            rowLayout->setSpacing(0);
            const QString subtitle =
                folder.lastScannedAt
                    ? l.text(QStringLiteral("上次扫描："), QStringLiteral("Last scanned: ")) +
                          AutoScanSettingsController::_formatDateTime(*folder.lastScannedAt)
                    : l.text(QStringLiteral("从未扫描"), QStringLiteral("Never scanned"));
            auto *entry = new ListEntry(QStringLiteral("folder"), folder.displayName, subtitle, row);
            // The entry only displays the folder: it takes neither keyboard focus nor mouse
            // clicks, which leaves the remove button as the row's one control.
            entry->setFocusPolicy(Qt::NoFocus);
            entry->setAttribute(Qt::WA_TransparentForMouseEvents);
            entry->setToolTip(folder.platformUri.toHtmlEscaped());
            auto *remove =
                new IconButton(QStringLiteral("delete"),
                               l.text(QStringLiteral("移除目录"), QStringLiteral("Remove Directory")), row);
            rowLayout->addWidget(entry, 1);
            rowLayout->addWidget(remove);
            _folderLayout->addWidget(row);
            _folderEntries.append(entry);
            _removeButtons.append(remove);
            // The folder is captured by value. The loop variable refers into the controller's
            // state, which can change long before the button is clicked.
            connect(remove, &QAbstractButton::clicked, this,
                    [this, folder] { detach(confirmDelete(folder)); });
        }
    }
    _empty->setVisible(state.folders.empty());
    _heading->setVisible(!state.folders.empty());

    _scan->setText(state.isScanning ? l.text(QStringLiteral("扫描中…"), QStringLiteral("Scanning…"))
                                    : l.text(QStringLiteral("立即扫描一次"), QStringLiteral("Scan Now")));
    _scan->setBusy(state.isScanning);
    // A scan can be started only when none is running and there is at least one folder to scan.
    _scan->setEnabled(!state.isScanning && !state.folders.empty());
    // The two labels differ in length, so the layout is told to ask for the button's size again.
    _scan->updateGeometry();

    // Both conditions are needed: a scan that has not reported progress yet shows no card, and
    // progress left in the state after a scan does not keep the card open.
    const bool showProgress = state.isScanning && state.progress;
    if (showProgress) {
        const ScanProgress &progress = *state.progress;
        // This reads the visibility left by the previous call, so it must come before `setVisible`
        // below. `isHidden()` is used because it concerns the card itself; `isVisible()` would
        // also be false while a parent is not shown, and the bar would restart at each update.
        if (_progressCard->isHidden()) {
            // A card shown anew fills from empty.
            _bar->setValue(0);
        }
        _bar->animateTo(progress.progress);
        _percentLine->setText(QString::number(AutoScanSettingsController::percentOf(progress.progress)) +
                              QStringLiteral("% · ") + progress.message);
        _folderLine->setText(progress.folderName
                                 ? l.text(QStringLiteral("目录："), QStringLiteral("Directory: ")) +
                                       *progress.folderName
                                 : QString());
        // A missing name hides its line, so the layout leaves no gap for it, and `progressLines()`
        // skips it by the same flag.
        _folderLine->setVisible(progress.folderName.has_value());
        _fileLine->setText(progress.fileName ? l.text(QStringLiteral("文件："), QStringLiteral("File: ")) +
                                                   *progress.fileName
                                             : QString());
        _fileLine->setVisible(progress.fileName.has_value());
    }
    _progressCard->setVisible(showProgress);

    // The comparison covers the empty case too: going from a result to none clears the card, and
    // going from none to a result fills it. An equal result leaves the rows as they are.
    if (state.lastResult != _shownResult) {
        _shownResult = state.lastResult;
        qDeleteAll(_resultCard->findChildren<QWidget *>(Qt::FindDirectChildrenOnly));
        // The condition tests whether the optional holds a result, not the counts in it, so a scan
        // that imported nothing still gets its card with zeros.
        if (const std::optional<ScanResult> &result = state.lastResult) {
            auto *title = new TextLabel(TextRole::titleSmall, ColorRole::onSurface, _resultCard);
            title->setStyleTweak({std::nullopt, 700, false});
            title->setText(l.text(QStringLiteral("扫描结果"), QStringLiteral("Scan Results")));
            _resultLayout->addWidget(title);
            const QString imported = QString::number(result->newImported);
            const QString skipped = QString::number(result->skippedDuplicate);
            _resultLayout->addWidget(
                new ResultRow(QStringLiteral("library_add"),
                              l.text(QStringLiteral("新增导入：") + imported + QStringLiteral(" 本"),
                                     QStringLiteral("Imported: ") + imported),
                              std::nullopt, _resultCard));
            _resultLayout->addWidget(
                new ResultRow(QStringLiteral("skip_next"),
                              l.text(QStringLiteral("跳过重复：") + skipped + QStringLiteral(" 个"),
                                     QStringLiteral("Skipped (duplicate): ") + skipped),
                              std::nullopt, _resultCard));
            // Failures add a count in the error colour and then their names. With 3 imported, 1
            // skipped and 2 failed, the card holds the title, three rows and two name lines; with
            // no failures it ends after the skipped row.
            if (!result->failedFiles.isEmpty()) {
                const QString failed = QString::number(result->failedFiles.size());
                _resultLayout->addWidget(
                    new ResultRow(QStringLiteral("error"),
                                  l.text(QStringLiteral("导入失败：") + failed + QStringLiteral(" 个"),
                                         QStringLiteral("Failed: ") + failed),
                                  ColorRole::error, _resultCard));
                // The failed files, one a line, indented under the count.
                auto *failures = new QWidget(_resultCard);
                auto *failuresLayout = new QVBoxLayout(failures);
                // A result row's text starts at 26, so 28 places the names just inside the count
                // above them.
                failuresLayout->setContentsMargins(28, 0, 0, 0);
                failuresLayout->setSpacing(2);
                for (const QString &name : result->failedFiles) {
                    auto *line = greyLine(failures);
                    line->setText(name);
                    failuresLayout->addWidget(line);
                }
                _resultLayout->addWidget(failures);
            }
        }
    }
    _resultCard->setVisible(state.lastResult.has_value());
}

QStringList AutoScanSettingsScreen::folderTitles() const {
    QStringList titles;
    for (const ListEntry *entry : _folderEntries) {
        titles << entry->title();
    }
    return titles;
}

QStringList AutoScanSettingsScreen::folderSubtitles() const {
    QStringList subtitles;
    for (const ListEntry *entry : _folderEntries) {
        subtitles << entry->subtitle();
    }
    return subtitles;
}

// The percentage line is always included, even when the card is hidden. The other two are tested
// with `isHidden()`, so the answer does not depend on the screen being on display.
QStringList AutoScanSettingsScreen::progressLines() const {
    QStringList lines{_percentLine->text()};
    for (const TextLabel *line : {_folderLine, _fileLine}) {
        if (!line->isHidden()) {
            lines << line->text();
        }
    }
    return lines;
}

QStringList AutoScanSettingsScreen::resultLines() const {
    QStringList lines;
    // Depth first, in the order shown.
    for (const QWidget *child : _resultCard->findChildren<QWidget *>()) {
        // `ResultRow` has no `Q_OBJECT`, so `qobject_cast` cannot be used for it and
        // `dynamic_cast` is needed. The container of the failed names matches neither type and
        // adds nothing, but the search goes on into it and finds its labels.
        if (const auto *row = dynamic_cast<const ResultRow *>(child)) {
            lines << row->text();
        } else if (const auto *label = qobject_cast<const TextLabel *>(child)) {
            lines << label->text();
        }
    }
    return lines;
}

// The folder is taken by value so that it lives in the coroutine's frame. Its id can still be read
// after the wait, even if the row that started this has been rebuilt.
QCoro::Task<> AutoScanSettingsScreen::confirmDelete(ScanWatchFolder folder) {
    // The screen can be destroyed while the dialog is open. The pointer then becomes null, and the
    // check after the wait keeps `_controller` from being reached through a deleted object.
    QPointer<AutoScanSettingsScreen> self(this);
    const AppLocalizations &l = AppLocalizations::of(this);
    const QString title = l.text(QStringLiteral("移除扫描目录"), QStringLiteral("Remove Scan Directory"));
    const QString message = l.text(QStringLiteral("将不再自动扫描「") + folder.displayName +
                                       QStringLiteral("」，已导入书籍不受影响。"),
                                   QStringLiteral("Auto-scanning of \"") + folder.displayName +
                                       QStringLiteral("\" will stop. Imported books are not affected."));
    // The order of the actions gives the answer its meaning: 0 is cancel and 1 is remove. Adding
    // or moving one means changing the comparison below as well.
    const QList<DialogAction> actions{
        {l.text(texts::cancel), false, false},
        {l.text(QStringLiteral("移除"), QStringLiteral("Remove")), true, false}};
    // Built before the await: GCC 12 mishandles string literals inside a co_await expression.
    const int answer = co_await Dialog::show(this, title, message, actions);
    if (self && answer == 1) {
        _controller->deleteFolder(folder.id);
    }
}

// Turns a notice from the controller into a passing message. `detail` is used only for a failed
// scan; the other two have fixed texts.
void AutoScanSettingsScreen::showNotice(AutoScanSettingsController::Notice notice, const QString &detail) {
    const AppLocalizations &l = AppLocalizations::of(this);
    QString text;
    switch (notice) {
    case AutoScanSettingsController::Notice::alreadyListed:
        text = l.text(QStringLiteral("该目录已在列表中"),
                      QStringLiteral("This directory is already in the list"));
        break;
    case AutoScanSettingsController::Notice::notAccessible:
        text = l.text(QStringLiteral("所选目录不可访问"),
                      QStringLiteral("Selected directory is not accessible"));
        break;
    case AutoScanSettingsController::Notice::scanFailed:
        text = QStringLiteral("扫描出错：") + detail;
        break;
    }
    // The snack bar's boolean result is not needed; the empty continuation drops it, and the task
    // runs on without holding up the signal handler.
    detach(SnackBar::show(this, text).then([](bool) {}));
}

} // namespace pagora
