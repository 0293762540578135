/*
 * Opens a book in the reader its format calls for and, for a PDF, remembers whether it is read as
 * it is or as a converted EPUB. openBook refreshes the record, notes the opening and branches on
 * the format; the PDF branch looks up two preference entries, may ask the user, and ends in the
 * native PDF reader or in _openEpubBook, which native and converted EPUBs share. Opening and
 * converting are coroutines that can outlast the widget they were started from, so they hold it in
 * a QPointer and test it again after a wait. The ProviderContainer is held by reference and has to
 * outlive them.
 */
#include "screens/readers/reader_router.h"

#include "core/app_exception.h"
#include "core/json.h"
#include "core/platform_providers.h"
#include "core/preferences.h"
#include "core/task.h"
#include "l10n/app_localizations.h"
#include "repositories/data_repository_provider.h"
#include "screens/readers/image_reader_screen.h"
#include "screens/readers/pdf_reader_screen.h"
#include "screens/readers/v3/controller/reader_settings.h"
#include "screens/readers/v3/epub_v3_reader_screen.h"
#include "screens/readers/v3/paged_view.h"
#include "assistant/memory/assistant_event_logger.h"
#include "theme/app_scope.h"
#include "utils/logger.h"
#include "utils/storage_helper.h"
#include "widgets/list_entry.h"
#include "widgets/navigator.h"
#include "widgets/overlay.h"
#include "widgets/progress_spinner.h"
#include "widgets/snack_bar.h"
#include "widgets/text_label.h"
#include "providers/assistant_providers.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QPointer>
#include <QVBoxLayout>
#include <QWidget>

namespace pagora {
namespace {

class CompilerPdfToEpubConverter final : public PdfToEpubConverter {
public:
    // The strings are taken by value so that the coroutine frame owns them; references could
    // dangle once the caller goes on while the conversion is suspended.
    QCoro::Task<CompiledPublication> compilePdf(QString path, QString title, QString author,
                                                PdfToEpubMode mode) override {
        co_return co_await UnifiedEpubCompiler::compilePdf(std::move(path), std::move(title),
                                                           std::move(author), mode);
    }
};

// These names are stored in the preferences and written to the event metadata, and isEpubMode has
// to recognise each of them. A name it does not know makes _openPdfBook ask the user again, so
// renaming one also drops the choices already stored.
QString modeName(PdfToEpubMode mode) {
    return mode == PdfToEpubMode::reflowableText ? QStringLiteral("epubText") : QStringLiteral("epubImages");
}

// An unset preference compares unequal to both strings, so a PDF with no choice yet gives false,
// as does one set to "pdf".
bool isEpubMode(const std::optional<QString> &mode) {
    return mode == QStringLiteral("epubText") || mode == QStringLiteral("epubImages");
}

void say(QWidget *context, const QString &message) {
    SnackBar::post(context, message);
}

// Shown on the two paths where convertPdfBookToEpub succeeds without opening the book: an earlier
// conversion reused, or a new one finished.
QString switchedMessage(QWidget *context) {
    return AppLocalizations::of(context).text(QStringLiteral("已切换为 EPUB 打开"),
                                              QStringLiteral("Will open as EPUB from now on"));
}

// Closes the blocking dialog however the conversion ends.
struct DialogCloser {
    // Becomes null when the dialog is destroyed first, for instance together with its window, so
    // the destructor does not touch a deleted object.
    QPointer<Dialog> dialog;
    ~DialogCloser() {
        if (dialog) {
            dialog->finish();
        }
    }
};

} // namespace

const Provider<PdfToEpubConverter> pdfToEpubConverterProvider{
    [](ProviderContainer &) { return std::make_shared<CompilerPdfToEpubConverter>(); }};

// A stored book is keyed by its id, so id 42 gives "id_42" and the choice survives a change of
// file path. Without an id the path itself is the key, in URL-safe Base64 so that slashes and
// non-Latin characters stay out of it: "a.pdf" gives "YS5wZGY=". Such a book reads different keys
// once it gets an id or its path changes.
QString ReaderRouter::_pdfPreferenceSuffix(const Book &book) {
    if (book.id >= 1) {
        return QStringLiteral("id_") + QString::number(book.id);
    }
    return QString::fromLatin1(book.filePath.toUtf8().toBase64(QByteArray::Base64UrlEncoding));
}

// For id 42 the keys are "pdf_open_mode_id_42" and "pdf_converted_epub_id_42". _openPdfBook and
// convertPdfBookToEpub unpack them by position, so the order here matters as much as the names.
ReaderRouter::PdfPreferenceKeys ReaderRouter::pdfPreferenceKeys(const Book &book) {
    const QString suffix = _pdfPreferenceSuffix(book);
    return {QStringLiteral("pdf_open_mode_") + suffix, QStringLiteral("pdf_converted_epub_") + suffix};
}

// Returns the paths as they were stored, in the order of the books, without checking that the
// files still exist. PDFs with no conversion on record add nothing, so the result can be shorter
// than the list of books.
QStringList ReaderRouter::convertedPdfEpubs(const Preferences &preferences, const std::vector<Book> &books) {
    QStringList paths;
    for (const Book &book : books) {
        if (book.format.compare(QLatin1String("pdf"), Qt::CaseInsensitive) == 0) {
            if (std::optional<QString> converted = preferences.getString(pdfPreferenceKeys(book).convertedEpub)) {
                paths << *converted;
            }
        }
    }
    return paths;
}

// The stored path is resolved on each call, and a folder or a missing file gives false.
bool ReaderRouter::_libraryFileExists(const QString &storedPath) {
    return QFileInfo(StorageHelper::getAbsolutePath(storedPath)).isFile();
}

// A book without a stored id (below 1) is logged with no id instead of a meaningless number.
void ReaderRouter::_logEvent(ProviderContainer &container, const QString &type, const Json &metadata,
                             const Book &book) {
    try {
        container.read(assistantEventLoggerProvider)
            .log(type, metadata, book.id >= 1 ? std::optional<int64_t>(book.id) : std::nullopt);
    } catch (const std::exception &e) {
        // Not being able to note an event never stops what it notes.
        Logger::log(QStringLiteral("[Reader][Router][Error] ") + type + QStringLiteral(" not recorded: ") +
                    errorText(e));
    }
}

// The book is taken by value because it is replaced, stamped and finally moved into a reader. A
// format that matches no branch is still noted and stamped, but no screen is pushed. With a reader
// pushed, the task ends only when that reader is left.
QCoro::Task<> ReaderRouter::openBook(QWidget *context, ProviderContainer &container, Book book,
                                     std::optional<QString> jumpToCfi, std::optional<double> jumpToProgress) {
    QPointer<QWidget> mounted(context);
    // The caller's copy may be older than the record (a shelf listed before the book was last read from
    // a note): the book opens at the place stored for it.
    if (book.id >= 1) {
        // If the record is no longer there, the caller's copy is used as it stands.
        if (std::optional<Book> stored = container.read(dataRepositoryProvider).getBookById(book.id)) {
            book = std::move(*stored);
        }
    }
    // Only the branching uses the lower-case form, so "PDF" and "pdf" open alike; the metadata
    // keeps the spelling of the record.
    const QString format = book.format.toLower();
    Json metadata = Json::object();
    metadata["title"] = book.title.toStdString();
    metadata["format"] = book.format.toStdString();
    metadata["jump_to_progress"] = jumpToProgress ? Json(*jumpToProgress) : Json(nullptr);
    // An empty CFI counts as no jump in the event, although it is handed on unchanged.
    metadata["has_jump_to_cfi"] = jumpToCfi.has_value() && !jumpToCfi->isEmpty();
    // The metadata and the id are copied in because, for an EPUB, this runs after the book has
    // been moved into the reader.
    const auto noteOpening = [&container, metadata, bookId = book.id] {
        try {
            container.read(assistantEventLoggerProvider)
                .log(QStringLiteral("book.opened"), metadata, bookId >= 1 ? std::optional<int64_t>(bookId) : std::nullopt);
        } catch (const std::exception &e) {
            // Not being able to note the opening never keeps a book closed.
            Logger::log(QStringLiteral("[EpubV3][Router][Error] book.opened not recorded: ") + errorText(e));
        }
    };
    // An EPUB is noted later, through markAndNote. Everything else is noted now, and so is a
    // request whose widget is already gone, since the function returns just below.
    if (!mounted || format != QStringLiteral("epub")) {
        noteOpening();
    }
    if (!mounted) {
        co_return;
    }
    book.lastReadAt = DateTime::now();
    if (format == QStringLiteral("epub")) {
        // Stamping the record and noting the opening both write to the disk, which on a busy machine can
        // take longer than laying out the first page: the reader shows the page first, carrying the time.
        const auto markAndNote = [&container, noteOpening, bookId = book.id, at = book.lastReadAt] {
            // bookId and at are copies taken before the move of the book below, which leaves
            // nothing dependable to read from it.
            _markAsBeingRead(container, bookId, at);
            noteOpening();
        };
        co_await _openEpubBook(mounted, container, std::move(book), std::move(jumpToCfi), jumpToProgress, std::nullopt,
                               markAndNote);
        co_return;
    }
    // The other formats are stamped before their reader exists. A PDF that ends up in the EPUB
    // reader has therefore been noted and stamped already, which is why _openPdfBook passes no
    // onShown callback.
    _markAsBeingRead(container, book.id, book.lastReadAt);
    if (format == QStringLiteral("pdf")) {
        co_await _openPdfBook(mounted, container, std::move(book), std::move(jumpToCfi), jumpToProgress);
    } else if (format == QStringLiteral("png") || format == QStringLiteral("jpg") ||
               format == QStringLiteral("jpeg") || format == QStringLiteral("gallery")) {
        co_await Navigator::of(mounted).push(
            new ImageReaderScreen(container, std::move(book), jumpToProgress));
    }
}

// Closes readers from the top of the stack down and stops at the first screen that is not one.
// With a shelf, a PDF reader and an EPUB reader stacked in that order, it closes the EPUB, then
// the PDF, and leaves the shelf.
void ReaderRouter::closeReaders(QWidget *context) {
    Navigator &navigator = Navigator::of(context);
    while (QWidget *top = navigator.top()) {
        if (auto *epub = qobject_cast<EpubV3ReaderScreen *>(top)) {
            epub->close();
        } else if (auto *framed = qobject_cast<FramedReaderScreen *>(top)) {
            framed->close();
        } else {
            return;
        }
        // Without this test, a reader that stays on top after close() would be closed again and
        // again in an endless loop.
        if (navigator.top() == top) {
            return; // it would not close
        }
    }
}

void ReaderRouter::_markAsBeingRead(ProviderContainer &container, int64_t bookId, const DateTime &at) {
    if (bookId < 1) {
        return;
    }
    try {
        // Only the time changes in the record: the reader may have saved a place since the book was
        // read for opening, and that place is kept.
        DataRepository &store = container.read(dataRepositoryProvider);
        std::optional<Book> stored = store.getBookById(bookId);
        // A book deleted in the meantime is left alone, so saving the time cannot bring its record
        // back.
        if (!stored) {
            return;
        }
        stored->lastReadAt = at;
        store.saveBook(*stored);
    } catch (const std::exception &e) {
        // The book still opens; its place in the last-read order is set by its next position save.
        Logger::log(QStringLiteral("[EpubV3][Router][Error] last read time not saved: ") + errorText(e));
    }
}

// With bookFilePathOverride the reader gets another file to open beside the unchanged book, which
// is how a converted PDF is read under its own record. onShown runs on the first frame, or after
// the reader is left if no frame came, or at once when the widget is already gone.
QCoro::Task<> ReaderRouter::_openEpubBook(QWidget *context, ProviderContainer &container, Book book,
                                          std::optional<QString> jumpToCfi,
                                          std::optional<double> jumpToProgress,
                                          std::optional<QString> bookFilePathOverride,
                                          std::function<void()> onShown) {
    QPointer<QWidget> mounted(context);
    if (!mounted) {
        if (onShown) {
            onShown();
        }
        co_return;
    }
    auto *screen = new EpubV3ReaderScreen(
        container, EpubV3ReaderController::Params{std::move(book), jumpToProgress, std::move(jumpToCfi),
                                                  std::move(bookFilePathOverride)});
    // The flag is shared because the slot lives with the screen, while the coroutine reads the
    // flag after the screen has been left; neither has to outlive the other.
    auto shown = std::make_shared<bool>(false);
    if (onShown) {
        QObject::connect(screen, &EpubV3ReaderScreen::firstFrameShown, screen, [shown, onShown] {
            *shown = true;
            onShown();
        });
    }
    // Resumes only when the reader is left, so whatever follows runs at closing time, not after
    // opening.
    co_await Navigator::of(mounted).push(screen);
    // A reader closed before its first frame still counts as opened; when the view it was shown in is
    // gone (the application closing), so are the holders the opening would be noted in.
    if (mounted && onShown && !*shown) {
        onShown();
    }
}

QCoro::Task<> ReaderRouter::_openNativePdf(QWidget *context, ProviderContainer &container, Book book,
                                           std::optional<double> jumpToProgress) {
    QPointer<QWidget> mounted(context);
    if (!mounted) {
        co_return;
    }
    co_await Navigator::of(mounted).push(new PdfReaderScreen(container, std::move(book), jumpToProgress));
}

// Warms the type for the saved font size and line height at the pixel ratio of the given widget,
// so the result fits only those values. The context is dereferenced directly and must not be null.
void ReaderRouter::prepareReaderType(QWidget *context, ProviderContainer &container, const QStringList &titles) {
    const ReaderSettings settings = ReaderSettings::load(container.read(preferencesProvider));
    warmReaderType(AppScope::themeOf(context), settings.fontSize, settings.lineHeight,
                   context->devicePixelRatioF(), titles);
}

// A stored "pdf" opens the native reader, and a stored EPUB mode opens the converted file if it
// still exists. In the remaining cases, no choice yet or a converted file that has gone, the user
// is asked.
QCoro::Task<> ReaderRouter::_openPdfBook(QWidget *context, ProviderContainer &container, Book book,
                                         std::optional<QString> jumpToCfi,
                                         std::optional<double> jumpToProgress) {
    QPointer<QWidget> mounted(context);
    Preferences &preferences = container.read(preferencesProvider);
    const auto [modeKey, pathKey] = pdfPreferenceKeys(book);
    const std::optional<QString> mode = preferences.getString(modeKey);
    const std::optional<QString> converted = preferences.getString(pathKey);
    // Tested before the converted path, so a book set to "pdf" opens as PDF even when an earlier
    // conversion is still on disk. The native reader takes only the progress; a CFI is not passed
    // on.
    if (mode == QStringLiteral("pdf")) {
        co_await _openNativePdf(mounted, container, std::move(book), jumpToProgress);
        co_return;
    }
    if (isEpubMode(mode)) {
        if (converted && !converted->isEmpty() && _libraryFileExists(*converted)) {
            co_await _openEpubBook(mounted, container, std::move(book), std::move(jumpToCfi), jumpToProgress,
                                   *converted);
            co_return;
        }
        // The converted file is gone: the choice is asked again.
        preferences.remove(modeKey);
        preferences.remove(pathKey);
    }
    if (!mounted) {
        co_return;
    }
    const std::optional<_PdfOpenMode> choice = co_await _showPdfOpenChoiceDialog(mounted);
    // Cancelling stores nothing, so the same question comes back at the next opening.
    if (!choice || !mounted) {
        co_return;
    }
    if (*choice == _PdfOpenMode::pdf) {
        preferences.setString(modeKey, QStringLiteral("pdf"));
        Json metadata = Json::object();
        metadata["mode"] = std::string("pdf");
        metadata["title"] = book.title.toStdString();
        _logEvent(container, QStringLiteral("pdf.open_mode_selected"), metadata, book);
        co_await _openNativePdf(mounted, container, std::move(book), jumpToProgress);
        co_return;
    }
    // The EPUB answer only means "convert": whether to extract text or render pages is asked in
    // there, unless an earlier conversion can be reused. If that is cancelled or fails, no mode is
    // stored and the next opening asks again.
    co_await convertPdfBookToEpub(mounted, container, std::move(book), std::move(jumpToCfi), jumpToProgress,
                                  true);
}

// Returns true when an earlier conversion is reused or a new one is finished, and with
// openAfterConvert only after the reader has been left. False means cancelled, failed, or the
// widget gone; in that last case a finished conversion may still have been stored.
QCoro::Task<bool> ReaderRouter::convertPdfBookToEpub(QWidget *context, ProviderContainer &container,
                                                     Book book, std::optional<QString> jumpToCfi,
                                                     std::optional<double> jumpToProgress,
                                                     bool openAfterConvert) {
    QPointer<QWidget> mounted(context);
    Preferences &preferences = container.read(preferencesProvider);
    const auto [modeKey, pathKey] = pdfPreferenceKeys(book);
    const std::optional<QString> mode = preferences.getString(modeKey);
    const std::optional<QString> converted = preferences.getString(pathKey);
    if (converted && !converted->isEmpty() && _libraryFileExists(*converted)) {
        // A book set to "pdf", or with no mode yet, is switched to EPUB here; a stored
        // "epubImages" is kept. Both EPUB names lead _openPdfBook to the same converted file.
        if (!isEpubMode(mode)) {
            preferences.setString(modeKey, QStringLiteral("epubText"));
        }
        if (openAfterConvert) {
            co_await _openEpubBook(mounted, container, std::move(book), std::move(jumpToCfi), jumpToProgress,
                                   *converted);
        } else if (mounted) {
            say(mounted, switchedMessage(mounted));
        }
        co_return true;
    }
    if (!mounted) {
        co_return false;
    }
    const std::optional<PdfToEpubMode> target = co_await _showPdfEpubModeDialog(mounted);
    if (!target || !mounted) {
        co_return false;
    }
    // This reference is used only before the conversion is awaited. The failure message looks the
    // texts up again, once the widget is known to be alive.
    const AppLocalizations &l = AppLocalizations::of(mounted);
    DialogCloser closer{_showBlockingLoadingDialog(
        mounted, l.text(QStringLiteral("正在转换 PDF 为 EPUB…"), QStringLiteral("Converting PDF to EPUB…")))};
    QString epubPath;
    try {
        const CompiledPublication publication =
            co_await container.read(pdfToEpubConverterProvider)
                .compilePdf(StorageHelper::getAbsolutePath(book.filePath), book.title, book.author, *target);
        epubPath = publication.epubRelativePath;
        // Mode and path are written only after the conversion has succeeded, so a failure leaves
        // the earlier choice as it was. They are also written when the widget has gone meanwhile,
        // and the next opening then finds the converted file.
        preferences.setString(modeKey, modeName(*target));
        preferences.setString(pathKey, epubPath);
    } catch (const std::exception &e) {
        const QString message = errorText(e);
        // The blocking dialog goes first, so the message is not posted while it still covers the
        // window.
        if (closer.dialog) {
            closer.dialog->finish();
        }
        if (mounted) {
            say(mounted,
                AppLocalizations::of(mounted).text(QStringLiteral("PDF 转 EPUB 失败："),
                                                   QStringLiteral("Failed to convert PDF to EPUB: ")) +
                    message);
        }
        Logger::log(QStringLiteral("[Reader][Router][Error] PDF conversion failed: ") + message);
        co_return false;
    }
    Json metadata = Json::object();
    metadata["title"] = book.title.toStdString();
    metadata["mode"] = modeName(*target).toStdString();
    metadata["generated_epub_path"] = epubPath.toStdString();
    _logEvent(container, QStringLiteral("pdf.converted"), metadata, book);
    if (!mounted) {
        co_return false;
    }
    // The closer itself would act only when this coroutine ends, which is after the reader has
    // been left, so the dialog has to be finished before the reader is pushed.
    if (closer.dialog) {
        closer.dialog->finish();
    }
    if (openAfterConvert) {
        co_await _openEpubBook(mounted, container, std::move(book), std::move(jumpToCfi), jumpToProgress,
                               epubPath);
    } else {
        say(mounted, switchedMessage(mounted));
    }
    co_return true;
}

// More than a query: when the converted file has gone, both preference entries are removed,
// whatever mode was stored, and the next opening asks again. An unset or empty path just gives
// false and changes nothing.
bool ReaderRouter::hasConvertedPdfEpub(ProviderContainer &container, const Book &book) {
    if (book.format.toLower() != QStringLiteral("pdf")) {
        return false;
    }
    Preferences &preferences = container.read(preferencesProvider);
    const PdfPreferenceKeys keys = pdfPreferenceKeys(book);
    const std::optional<QString> converted = preferences.getString(keys.convertedEpub);
    if (!converted || converted->isEmpty()) {
        return false;
    }
    if (_libraryFileExists(*converted)) {
        return true;
    }
    preferences.remove(keys.openMode);
    preferences.remove(keys.convertedEpub);
    return false;
}

QCoro::Task<std::optional<ReaderRouter::_PdfOpenMode>>
ReaderRouter::_showPdfOpenChoiceDialog(QWidget *context) {
    const AppLocalizations &l = AppLocalizations::of(context);
    // Named first: GCC 12 cannot keep an initializer list alive across the wait.
    QList<DialogAction> actions;
    actions.append(DialogAction{l.text(texts::cancel)});
    actions.append(DialogAction{l.text(QStringLiteral("继续使用 PDF"), QStringLiteral("Keep Using PDF"))});
    actions.append(
        DialogAction{l.text(QStringLiteral("转为 EPUB"), QStringLiteral("Convert to EPUB")), true});
    const int answer = co_await Dialog::show(
        context, l.text(QStringLiteral("首次打开 PDF"), QStringLiteral("First PDF Open")),
        l.text(QStringLiteral("PDF 可以直接阅读，也可以先转换成 EPUB 再用排版引擎阅读。继续使用 PDF "
                              "时，摘录和重排能力会受限。"),
               QStringLiteral(
                   "PDF can be read directly, or converted to EPUB first for the layout engine. If you keep "
                   "using PDF, excerpting and reflow features will be limited.")),
        actions);
    // The answer is the position in the action list: 0 is cancel, 1 keeps the PDF, 2 converts.
    // Anything else counts as cancelled too. Reordering the actions means changing these cases.
    switch (answer) {
    case 1:
        co_return _PdfOpenMode::pdf;
    case 2:
        co_return _PdfOpenMode::epubText;
    default:
        co_return std::nullopt;
    }
}

// Offers the two conversion modes as entries that finish the dialog with 0 for text and 1 for page
// images. Leaving it without picking an entry gives no mode, and convertPdfBookToEpub then returns
// false.
QCoro::Task<std::optional<PdfToEpubMode>> ReaderRouter::_showPdfEpubModeDialog(QWidget *context) {
    const AppLocalizations &l = AppLocalizations::of(context);
    auto *content = new QWidget();
    auto *layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto *text = new ListEntry(
        QString(), l.text(QStringLiteral("文本重排模式"), QStringLiteral("Text Reflow Mode")),
        l.text(QStringLiteral("先抽取文字再生成 HTML/EPUB，适合以正文文本为主的 PDF。"),
               QStringLiteral("Extract text first, then generate HTML/EPUB. Best for text-based PDFs.")),
        content);
    auto *divider = new QWidget(content);
    divider->setFixedHeight(1);
    // A plain child widget does not paint its own background, so without this the one-pixel line
    // would not show.
    divider->setAutoFillBackground(true);
    QPalette palette = divider->palette();
    palette.setColor(QPalette::Window, AppScope::themeOf(context).divider);
    divider->setPalette(palette);
    auto *images =
        new ListEntry(QString(), l.text(QStringLiteral("整页图片模式"), QStringLiteral("Full Page Images")),
                      l.text(QStringLiteral("每页渲染成图片再打包成 EPUB，适合扫描版或排版复杂的 PDF。"),
                             QStringLiteral("Render each page as an image, then package as EPUB. Best for "
                                            "scanned or complex-layout PDFs.")),
                      content);
    layout->addWidget(text);
    layout->addWidget(divider);
    layout->addWidget(images);
    // The dialog does not exist yet when the entries are connected, so it is looked up from the
    // content at the time of the click.
    QObject::connect(text, &QAbstractButton::clicked, content, [content] { Dialog::of(content)->finish(0); });
    QObject::connect(images, &QAbstractButton::clicked, content,
                     [content] { Dialog::of(content)->finish(1); });
    const QVariant answer = co_await Dialog::showContent(
        context, l.text(QStringLiteral("选择 EPUB 转换方式"), QStringLiteral("Choose EPUB Conversion Mode")),
        content);
    // This has to come before toInt(), which gives 0 for an invalid QVariant and would turn a
    // dismissed dialog into a choice of text reflow.
    if (!answer.isValid()) {
        co_return std::nullopt;
    }
    co_return answer.toInt() == 0 ? PdfToEpubMode::reflowableText : PdfToEpubMode::pageImages;
}

// Returns as soon as the dialog is up instead of waiting for an answer, and nothing in its content
// can end it. The caller must finish it, which convertPdfBookToEpub ensures through DialogCloser.
Dialog *ReaderRouter::_showBlockingLoadingDialog(QWidget *context, const QString &message) {
    auto *content = new QWidget();
    auto *row = new QHBoxLayout(content);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(16);
    row->addWidget(new ProgressSpinner(24, 2.5, content));
    auto *label = new TextLabel(TextRole::bodyLarge, ColorRole::onSurface, content);
    label->setWordWrap(true);
    label->setText(message);
    // The stretch gives the label all the width the spinner leaves, so a long message wraps beside
    // it.
    row->addWidget(label, 1);
    return Dialog::showBlocking(context, content);
}

} // namespace pagora
