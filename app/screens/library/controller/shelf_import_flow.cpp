/*
 * Turns picked documents, photos, files handed over from outside and backups into shelf changes.
 * An import copies or builds its files on workers, saves a Book in the store, then has the shelf
 * controller reload and, where it applies, open the book. Images take one path: copied into the
 * library, gathered in a gallery book, and compiled to an EPUB if the user chose that. The
 * coroutines can outlive the flow, so they hold a QPointer to it and test that after waiting. The
 * progress state links the two entrances: received files queue up and wait for importEnded while a
 * document import runs.
 */
#include "screens/library/controller/shelf_import_flow.h"

#include "core/app_exception.h"
#include "core/task.h"
#include "core/worker.h"
#include "providers/shelf_import_activity_provider.h"
#include "repositories/data_repository.h"
#include "screens/library/controller/shelf_controller.h"
#include "services/book_file_check.h"
#include "services/book_import_service.h"
#include "services/incoming_files.h"
#include "services/unified_epub_compiler.h"
#include "utils/file_fingerprint.h"
#include "utils/logger.h"
#include "utils/storage_helper.h"

#include <QCoro/QCoroSignal>
#include <QFileInfo>
#include <QPointer>
#include <QScopeGuard>

namespace pagora {

namespace {

// In milliseconds, so 10 seconds at most: convertGalleryToEpub hides the message itself once the
// conversion has ended.
constexpr int kGeneratingEpubMessageMs = 10000;

// Ends the progress however the import leaves its scope.
class ProgressScope {
public:
    // The scope sits in a coroutine frame that may outlive the flow. The QPointer turns null when
    // the flow is destroyed, and the destructor then does nothing.
    explicit ProgressScope(ShelfImportFlow *flow) : _flow(flow) {}
    ~ProgressScope() {
        if (_flow) {
            _flow->endImportProgress();
        }
    }
    // A copy would end the same progress twice, the first time while the import is still running.
    ProgressScope(const ProgressScope &) = delete;
    ProgressScope &operator=(const ProgressScope &) = delete;

private:
    QPointer<ShelfImportFlow> _flow;
};

// The metadata of a "book.imported" event; the image mode only for image books. (Built outside the
// coroutines: GCC 12 cannot keep string-literal initialiser lists in a coroutine frame.)
Json importedMetadata(const Book &book, const QString &source, std::optional<bool> asGallery = std::nullopt) {
    Json metadata = Json::object();
    metadata["title"] = book.title.toStdString();
    metadata["format"] = book.format.toStdString();
    metadata["source"] = source.toStdString();
    // This tests whether a value is present, not whether it is true: false still writes "epub",
    // and a document import, which passes nothing, gets no "image_import_mode" at all.
    if (asGallery) {
        metadata["image_import_mode"] = *asGallery ? "gallery" : "epub";
    }
    return metadata;
}

// The content fingerprint of a file imported by hand, read on a worker: the folder scan compares it,
// so a book already on the shelf is not imported again when its folder is scanned.
QCoro::Task<QString> sourceFingerprintOf(QString path) {
    // The lambda holds its own copy of the path because it runs on another thread.
    auto work = [path] { return FileFingerprint::generate(path); };
    co_return co_await runOnWorker(std::move(work));
}

// Throws why a local file may not be opened, in the interface's language; the log keeps the English.
void throwIfRefused(const QString &path, bool zh) {
    // The language comes in as an argument because _copyIntoLibrary calls this on a worker, where
    // the host is not asked. A path that is not refused passes through without effect.
    if (const std::optional<LocalFileRefusal> refused = refuseLocalFile(path)) {
        Logger::log(QStringLiteral("[Library][Import][Warning] ") + refused->en);
        throw AppException(zh ? refused->zh : refused->en);
    }
}

// Lower case and without the dot, as extensionOf returns them. The list decides what the picker
// offers, which branch an import takes and how many books are planned, so a new entry must also be
// a format that BookImportService can build.
const QStringList &documentExtensions() {
    static const QStringList extensions{QStringLiteral("txt"), QStringLiteral("epub"), QStringLiteral("pdf"),
                                        QStringLiteral("docx")};
    return extensions;
}

// isImageCollectionBook spells out the same three endings itself, so a new image type has to be
// added there too; otherwise an EPUB made from such images is not recognised as an image
// collection.
const QStringList &imageExtensions() {
    static const QStringList extensions{QStringLiteral("png"), QStringLiteral("jpg"), QStringLiteral("jpeg")};
    return extensions;
}

} // namespace

// The store, the shelf and the host are kept as references, so they must live as long as the flow.
// The services are moved in, but the two pickers inside them are references too.
ShelfImportFlow::ShelfImportFlow(DataRepository &store, ShelfController &shelf, ShelfImportServices services,
                                 ShelfImportHost &host, QObject *parent)
    : Notifier<ImportProgress>(ImportProgress{}), _store(store), _shelf(shelf), _services(std::move(services)),
      _host(host) {
    // The base class is given the resting state alone, so the parent is set here; from then on the
    // parent owns the flow.
    setParent(parent);
}

// The language is asked for on each call, so a text made after a language change is in the new
// one. Texts already stored in the progress state stay as they were.
QString ShelfImportFlow::_t(const char16_t *zh, const char16_t *en) const {
    return QString::fromUtf16(_host.isZh() ? zh : en);
}

bool ShelfImportFlow::isImageExtension(const QString &extension) {
    return imageExtensions().contains(extension);
}

bool ShelfImportFlow::isDocumentExtension(const QString &extension) {
    return documentExtensions().contains(extension);
}

FileKind ShelfImportFlow::importedFileKind() const {
    return FileKind{_t(u"书和图片", u"Books and images"), documentExtensions() + imageExtensions()};
}

QString ShelfImportFlow::extensionOf(const QString &path) {
    // With no dot lastIndexOf gives -1, and adding 1 starts at 0, which keeps the whole path.
    // "/in/Photo.JPEG" gives "jpeg" and "README" gives "readme", which matches neither list.
    return path.mid(path.lastIndexOf(QLatin1Char('.')) + 1).toLower();
}

// Two PDFs, three PNGs and a ZIP give 2 + 1 = 3, since importDocuments gathers the images of a
// pick in one book. A pick of nothing but ZIPs gives 0.
int ShelfImportFlow::countPlannedBookAdditions(const QList<PickedFile> &files) {
    int documents = 0;
    bool images = false;
    for (const PickedFile &file : files) {
        const QString extension = extensionOf(file.path);
        documents += isDocumentExtension(extension) ? 1 : 0;
        images = images || isImageExtension(extension);
    }
    return documents + (images ? 1 : 0);
}

bool ShelfImportFlow::isImageCollectionBook(const Book &book) {
    if (book.format == QLatin1String("gallery")) {
        return true;
    }
    // The empty list must be ruled out here: all_of is true for an empty range, so an ordinary
    // EPUB without file paths would otherwise pass as an image collection.
    if (book.format != QLatin1String("epub") || book.filePaths.isEmpty()) {
        return false;
    }
    // A single path that is not an image is enough to say no: "a.png" with "b.JPG" passes, "a.png"
    // with "b.epub" does not.
    return std::all_of(book.filePaths.begin(), book.filePaths.end(), [](const QString &path) {
        const QString lower = path.toLower();
        return lower.endsWith(QLatin1String(".png")) || lower.endsWith(QLatin1String(".jpg")) ||
               lower.endsWith(QLatin1String(".jpeg"));
    });
}

// The first image serves as both file path and cover. value(0) gives an empty string for an empty
// list, where constFirst() would need at least one entry.
Book ShelfImportFlow::buildImageCollectionBook(const QStringList &paths, const QString &title,
                                               const QString &author) {
    Book book;
    book.title = title;
    book.author = author;
    book.format = QStringLiteral("gallery");
    book.filePath = paths.value(0);
    book.filePaths = paths;
    book.coverPath = paths.value(0);
    book.lastReadAt = DateTime::now();
    book.createdAt = DateTime::now();
    return book;
}

// Changes the format, the paths and perhaps the cover of the book passed in. Its id, title and
// other fields are kept, so a caller that converts a shelf book saves it under the same id.
QCoro::Task<Book> ShelfImportFlow::compileBookAsEpub(Book book, QStringList paths) {
    const CompiledPublication compiled =
        co_await UnifiedEpubCompiler::compileImageCollection(std::move(paths), book.title, book.author);
    book.format = QStringLiteral("epub");
    book.filePath = compiled.epubRelativePath;
    book.filePaths = compiled.sourceImagePaths;
    // constFirst() needs an entry; without source images the book keeps the cover it came with.
    if (!compiled.sourceImagePaths.isEmpty()) {
        book.coverPath = compiled.sourceImagePaths.constFirst();
    }
    co_return book;
}

QStringList ShelfImportFlow::_imagesOf(const Book &book) {
    return book.filePaths.isEmpty() ? QStringList{book.filePath} : book.filePaths;
}

// The language is read here, before the worker starts. On the worker the order matters: the
// refusal and the format check come before the copy, so a file that fails either is not copied
// into the library.
QCoro::Task<QString> ShelfImportFlow::_copyIntoLibrary(QString path) {
    auto copy = [path, zh = _host.isZh()] {
        throwIfRefused(path, zh);
        BookFileCheck::check(extensionOf(path), path, QFileInfo(path).fileName());
        return StorageHelper::copyToSandbox(path);
    };
    co_return co_await runOnWorker(std::move(copy));
}

void ShelfImportFlow::_reload() {
    _shelf.loadBooks();
}

void ShelfImportFlow::beginImportProgress(int total) {
    if (!_host.isShown()) {
        return;
    }
    // Replaces the whole state, so nothing is left from an earlier import: no current file and a
    // completed count of 0.
    setState(ImportProgress{true, _t(u"正在准备导入…", u"Preparing import…"), QString(), 0, total});
}

void ShelfImportFlow::updateImportProgress(const QString &stage, const std::optional<QString> &currentFile,
                                           std::optional<int> completedCount) {
    if (!_host.isShown()) {
        return;
    }
    // Starts from the current state, so an argument left out keeps its old value. A call with just
    // a stage changes the text and leaves the file name, the counts and the importing flag alone.
    ImportProgress next = state();
    next.stage = stage;
    if (currentFile) {
        next.currentFile = *currentFile;
    }
    if (completedCount) {
        next.completedCount = *completedCount;
    }
    setState(std::move(next));
}

void ShelfImportFlow::endImportProgress() {
    // Read before the reset below, which clears the flag. It also keeps a second call after a
    // reset from emitting importEnded again.
    const bool wasImporting = state().importing;
    if (_host.isShown()) {
        setState(ImportProgress{});
    }
    if (wasImporting) {
        emit importEnded();
    }
}

void ShelfImportFlow::reportActivityTo(ShelfImportActivity &activity) {
    connect(this, &NotifierSignals::changed, &activity, [this, &activity] { activity.setState(state().importing); });
    // While the host is not shown, endImportProgress leaves the state untouched and just emits
    // importEnded, so the changed signal alone would leave the activity true.
    connect(this, &ShelfImportFlow::importEnded, &activity, [&activity] { activity.setState(false); });
    // destroyed is emitted from the QObject destructor, when the flow's own members are already
    // gone. The lambda therefore captures the activity and not the flow.
    connect(this, &QObject::destroyed, &activity, [&activity] { activity.setState(false); });
}

QCoro::Task<> ShelfImportFlow::importDocuments() {
    // Lives in the coroutine frame, not in the flow, so it can still be read after the flow is
    // gone. Members, _host included, may be used after a wait once this has been tested.
    QPointer<ShelfImportFlow> self(this);
    QList<PickedFile> files;
    try {
        files = co_await _services.files.pickFiles(importedFileKind());
    } catch (const std::exception &e) {
        if (self && _host.isShown()) {
            _host.showMessage(QStringLiteral("选书失败了: ") + errorText(e));
        }
        co_return;
    }
    if (!self || !_host.isShown() || files.isEmpty()) {
        co_return;
    }
    const int planned = countPlannedBookAdditions(files);
    // A pick of two unsupported files plans 0 books, so the total falls back to the 2 files and is
    // not 0.
    beginImportProgress(planned > 0 ? planned : int(files.size()));
    ProgressScope progress(this);
    int completed = 0;
    bool savedAny = false;
    std::optional<Book> onlyBook;
    // A file that would not open is refused with its reason; the other files of the pick go on. The
    // refusals are told once, a line per file, as a newer message would hide an older one.
    QStringList notImported;
    const auto refuse = [this, &notImported](const UnreadableBookFile &refused) {
        Logger::log(QStringLiteral("[Library][Import] Refused: ") + refused.message());
        notImported.append(refused.messageIn(_host.isZh()));
    };
    // Called once by hand before the book opens and once by the guard on leaving. Clearing the
    // list makes the second call silent unless something was added in between.
    const auto tellNotImported = [this, self, &notImported] {
        if (self && _host.isShown() && !notImported.isEmpty()) {
            _host.showMessage(notImported.join(QLatin1Char('\n')));
        }
        notImported.clear();
    };
    // Declared after the list and the progress scope, so it is destroyed before them: the list
    // still exists when the message is built, and the message comes before the overlay ends.
    const auto toldAtTheEnd = qScopeGuard(tellNotImported);
    try {
        QStringList images;
        for (const PickedFile &file : files) {
            const QString extension = extensionOf(file.path);
            Logger::log(QStringLiteral("[Library][Import] Picked: ") + file.name + QStringLiteral(", Extension: ") +
                        extension + QStringLiteral(", Size: ") + QString::number(QFileInfo(file.path).size()));
            if (isImageExtension(extension)) {
                updateImportProgress(_t(u"正在复制图片到书库…", u"Copying images to library…"), file.name);
                // Stays empty when the file was refused, which is how the code after the try block
                // knows to skip it.
                std::optional<QString> copied;
                try {
                    copied = co_await _copyIntoLibrary(file.path);
                } catch (const UnreadableBookFile &refused) {
                    refuse(refused);
                }
                if (!self) {
                    co_return;
                }
                if (!copied) {
                    continue;
                }
                const QString name = *copied;
                Logger::log(QStringLiteral("[Library][Import] Copy to sandbox: ") + name);
                images.append(name);
            } else if (isDocumentExtension(extension)) {
                updateImportProgress(_t(u"正在导入…", u"Importing…"), file.name);
                throwIfRefused(file.path, _host.isZh());
                // The number of books finished before this one. The callback repeats it with each
                // progress text, so the count stays still while a file is being built and rises
                // after its save.
                const int done = completed;
                const QString name = file.name;
                // Named first: GCC 12 destroys a lambda held by a temporary inside co_await twice.
                BookImportOptions options;
                // Everything is captured by value, as the callback is called from inside the
                // build, which can still be running when the flow is destroyed.
                options.onProgress = [self, name, done](const QString &text) {
                    if (self) {
                        self->updateImportProgress(text, name, done);
                    }
                };
                // Taken from the picked file itself, not from a copy in the library, because a
                // later folder scan meets the original.
                options.sourceFingerprint = co_await sourceFingerprintOf(file.path);
                if (!self) {
                    co_return;
                }
                std::optional<Book> built;
                try {
                    built = co_await BookImportService::buildImportedBook(extension, file.path, file.name,
                                                                          options);
                } catch (const UnreadableBookFile &refused) {
                    refuse(refused);
                }
                if (!self) {
                    co_return;
                }
                if (!built) {
                    continue;
                }
                Book book = std::move(*built);
                _store.saveBook(book);
                savedAny = true;
                // Each saved document overwrites the last one. That does no harm, as the value is
                // used for a pick of one file alone.
                onlyBook = book;
                ++completed;
                updateImportProgress(_t(u"导入完成", u"Import complete"), file.name, completed);
            } else {
                if (_host.isShown()) {
                    _host.showMessage(_t(u"这个文件还不支持哦: ", u"This file type is not supported: ") + file.name);
                }
            }
        }
        // Runs after the loop so that all images of the pick share one question and one book,
        // while the documents among them have already been saved.
        if (!images.isEmpty()) {
            const QString galleryName = _t(u"图片合集", u"Image Gallery");
            updateImportProgress(_t(u"正在整理图片合集…", u"Organizing image gallery…"),
                                 images.size() == 1 ? files.constFirst().name : galleryName);
            const std::optional<bool> asGallery = co_await _host.promptImageImportMode();
            if (!self) {
                co_return;
            }
            if (!asGallery) {
                // The documents saved above are on the shelf: show them.
                if (savedAny) {
                    _reload();
                }
                co_return;
            }
            // A lone "cat.png" gives the title "cat.png". One image picked together with a PDF
            // gets the general gallery name, since two files were picked.
            const QString title = files.size() == 1 ? files.constFirst().name : galleryName;
            const std::optional<Book> book = co_await _saveImageBook(images, title, *asGallery);
            if (!self || !book) {
                co_return;
            }
            onlyBook = book;
            ++completed;
            updateImportProgress(_t(u"导入完成", u"Import complete"), title, completed);
        }
        _reload();
        if (!_host.isShown()) {
            co_return;
        }
        // Must come before the book is opened: openBook completes when the reader has been closed,
        // and the refusals would wait until then.
        tellNotImported();
        if (files.size() == 1 && onlyBook) {
            co_await _shelf.openBook(*onlyBook);
        }
    } catch (const std::exception &e) {
        // Added to the refusals instead of shown here, so the guard tells both in one message.
        notImported.append(QStringLiteral("选书失败了: ") + errorText(e));
    }
}

// The copies run one after another, which keeps the order of the pick. A refused photo is not
// caught here: it ends the whole batch and reaches the caller, whereas importDocuments skips the
// file and goes on.
QCoro::Task<std::optional<QStringList>> ShelfImportFlow::_copyPhotos(QList<PickedFile> photos) {
    QPointer<ShelfImportFlow> self(this);
    QStringList names;
    for (const PickedFile &photo : photos) {
        names.append(co_await _copyIntoLibrary(photo.path));
        if (!self) {
            co_return std::nullopt;
        }
    }
    co_return names;
}

QCoro::Task<std::optional<Book>> ShelfImportFlow::_saveImageBook(QStringList images, QString title, bool asGallery,
                                                                 QString author) {
    QPointer<ShelfImportFlow> self(this);
    Book book = buildImageCollectionBook(images, title, author);
    if (!asGallery) {
        book = co_await compileBookAsEpub(std::move(book), images);
        if (!self) {
            co_return std::nullopt;
        }
    }
    // Saved before text recognition starts, so a save that throws leaves no recognition running
    // for a book that is not in the store.
    _store.saveBook(book);
    if (!asGallery) {
        _services.startImageOcr(book, false);
    }
    co_return book;
}

void ShelfImportFlow::_recordNewImageBook(const Book &book, const QString &source, bool asGallery) {
    _services.logEvent(QStringLiteral("book.imported"), importedMetadata(book, source, asGallery), book.id);
    _reload();
}

// Waits for the reader to close, so handleImageImport is not done until then. _openReceivedBook
// does not wait.
QCoro::Task<> ShelfImportFlow::_openNewImageBook(Book book, QString source, bool asGallery) {
    _recordNewImageBook(book, source, asGallery);
    if (_host.isShown()) {
        co_await _shelf.openBook(book);
    }
}

void ShelfImportFlow::_openReceivedBook(const Book &book) {
    if (!_host.isShown()) {
        return;
    }
    // A book handed over while another is read takes its place (the reader saves its position as it
    // closes), and the next file handed over is taken while this one is read.
    _shelf.router().closeReaders();
    detach(_shelf.openBook(book));
}

// A dismissed question, a cancelled camera and an empty choice all come back as nothing. A list
// that is returned therefore has at least one photo, which lets callers use constFirst().
QCoro::Task<std::optional<QList<PickedFile>>> ShelfImportFlow::_pickPhotos() {
    QPointer<ShelfImportFlow> self(this);
    const std::optional<ImageSource> source = co_await _host.chooseImageSource(_services.images.hasCamera());
    if (!self || !source || !_host.isShown()) {
        co_return std::nullopt;
    }
    QList<PickedFile> photos;
    if (*source == ImageSource::camera) {
        if (std::optional<PickedFile> photo = co_await _services.images.pickImage(ImageSource::camera)) {
            photos.append(*photo);
        }
    } else {
        photos = co_await _services.images.pickMultiImage();
    }
    if (!self || photos.isEmpty()) {
        co_return std::nullopt;
    }
    co_return photos;
}

QCoro::Task<> ShelfImportFlow::handleImageImport() {
    QPointer<ShelfImportFlow> self(this);
    try {
        const std::optional<QList<PickedFile>> photos = co_await _pickPhotos();
        if (!self || !photos) {
            co_return;
        }
        const std::optional<QStringList> images = co_await _copyPhotos(*photos);
        if (!self || !images) {
            co_return;
        }
        const std::optional<bool> asGallery = co_await _host.promptImageImportMode();
        if (!self || !asGallery) {
            co_return;
        }
        const QString title = photos->size() == 1 ? photos->constFirst().name : _t(u"图片合集", u"Image Gallery");
        const std::optional<Book> book = co_await _saveImageBook(*images, title, *asGallery);
        if (self && book) {
            const QString source = QStringLiteral("image_picker");
            co_await _openNewImageBook(*book, source, *asGallery);
        }
    } catch (const std::exception &e) {
        if (self && _host.isShown()) {
            _host.showMessage(QStringLiteral("选书失败了: ") + errorText(e));
        }
    }
}

QCoro::Task<> ShelfImportFlow::appendImagesToGallery(Book book) {
    QPointer<ShelfImportFlow> self(this);
    try {
        const std::optional<QList<PickedFile>> photos = co_await _pickPhotos();
        if (!self || !photos) {
            co_return;
        }
        const std::optional<QStringList> added = co_await _copyPhotos(*photos);
        if (!self || !added) {
            co_return;
        }
        // The old images come first: a gallery of "a.png" given "b.png" becomes "a.png", "b.png"
        // and still starts with "a.png". The list is built before the book is moved into the
        // compiler below.
        const QStringList images = _imagesOf(book) + *added;
        if (book.format == QLatin1String("gallery")) {
            book.filePath = images.constFirst();
            book.coverPath = images.constFirst();
            book.filePaths = images;
        } else {
            book = co_await compileBookAsEpub(std::move(book), images);
            if (!self) {
                co_return;
            }
        }
        _store.saveBook(book);
        _reload();
    } catch (const std::exception &e) {
        if (self && _host.isShown()) {
            _host.showMessage(QStringLiteral("追加图片失败: ") + errorText(e));
        }
    }
}

QCoro::Task<> ShelfImportFlow::convertGalleryToEpub(Book book) {
    QPointer<ShelfImportFlow> self(this);
    _host.showMessage(_t(u"正在生成 EPUB…", u"Generating EPUB…"), kGeneratingEpubMessageMs);
    try {
        // The book is copied, not moved: the order in which arguments are evaluated is not fixed,
        // and _imagesOf(book) could otherwise read a book already emptied.
        book = co_await compileBookAsEpub(book, _imagesOf(book));
        if (!self) {
            co_return;
        }
        _store.saveBook(book);
        if (book.format == QLatin1String("epub")) {
            _services.startImageOcr(book, true);
        }
        _reload();
        _host.hideMessage();
        if (_host.isShown()) {
            _host.showMessage(_t(u"已转为 EPUB 格式", u"Converted to EPUB"));
        }
    } catch (const std::exception &e) {
        if (!self) {
            co_return;
        }
        _host.hideMessage();
        if (_host.isShown()) {
            _host.showMessage(_t(u"转为 EPUB", u"Convert to EPUB") + QStringLiteral(": ") + errorText(e));
        }
    }
}

void ShelfImportFlow::receiveFile(const QString &path) {
    // Appended before the handler starts, because a QCoro task runs at once up to its first wait
    // and must find the path in the queue.
    _received.append(path);
    if (!_handlingReceived) {
        // Set before the start for the same reason: the handler may finish within the call and
        // clear the flag, and setting it afterwards would leave it true with nothing running.
        // While it is true, further files just join the queue.
        _handlingReceived = true;
        detach(_handleReceivedQueue());
    }
}

QCoro::Task<> ShelfImportFlow::_handleReceivedQueue() {
    QPointer<ShelfImportFlow> self(this);
    while (self && !_received.isEmpty()) {
        // One thing at a time: a document import in progress finishes first.
        if (state().importing) {
            co_await qCoro(this, &ShelfImportFlow::importEnded);
            // Back to the loop's head, so that the flow, the queue and the importing flag are all
            // tested again after the wait.
            continue;
        }
        // Taken from the front before it is handled, so files go in order of arrival and files
        // received meanwhile line up behind.
        const QString path = _received.takeFirst();
        if (extensionOf(path) == QLatin1String("pgb")) {
            if (_host.isShown()) {
                co_await offerRestore(path);
            }
        } else {
            co_await _handleReceivedFile(path);
        }
    }
    if (self) {
        // Cleared before the signal, so a listener that calls receiveFile starts a new run and one
        // that asks isHandlingReceived gets false.
        _handlingReceived = false;
        emit receivedFilesHandled();
    }
}

QCoro::Task<> ShelfImportFlow::_handleReceivedFile(QString path) {
    QPointer<ShelfImportFlow> self(this);
    const QString extension = extensionOf(path);
    // The file name is the title: "/in/story.txt" gives "story.txt". Without a slash the whole
    // path is used.
    const QString title = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    const QString author = QStringLiteral("外部导入");
    try {
        // Comes before the fingerprint and before the question about images, so the user is not
        // asked how to read a file that will be refused. For an image, _copyIntoLibrary checks
        // again after the question.
        if (isDocumentExtension(extension) || isImageExtension(extension)) {
            throwIfRefused(path, _host.isZh());
        }
        if (isDocumentExtension(extension)) {
            BookImportOptions options;
            options.author = author;
            options.sourceFingerprint = co_await sourceFingerprintOf(path);
            if (!self) {
                co_return;
            }
            Book book = co_await BookImportService::buildImportedBook(extension, path, title, options);
            if (!self) {
                co_return;
            }
            _store.saveBook(book);
            _services.logEvent(QStringLiteral("book.imported"),
                               importedMetadata(book, QStringLiteral("incoming_uri")),
                               book.id);
            _reload();
            _openReceivedBook(book);
        } else if (isImageExtension(extension)) {
            if (!_host.isShown()) {
                co_return;
            }
            // The question is asked on the shelf.
            _shelf.router().closeReaders();
            // Asked before the copy, so a cancelled question leaves no copy in the library.
            const std::optional<bool> asGallery = co_await _host.promptImageImportMode();
            if (!self || !asGallery) {
                co_return;
            }
            const QString name = co_await _copyIntoLibrary(path);
            if (!self) {
                co_return;
            }
            const QStringList images{name};
            const std::optional<Book> book = co_await _saveImageBook(images, title, *asGallery, author);
            if (self && book) {
                _recordNewImageBook(*book, QStringLiteral("incoming_image"), *asGallery);
                _openReceivedBook(*book);
            }
        }
    } catch (const UnreadableBookFile &refused) {
        // This handler stands before the general one so that the refusal's own text, in the
        // interface's language, is shown without the prefix used below.
        if (self && _host.isShown()) {
            _host.showMessage(refused.messageIn(_host.isZh()));
        }
    } catch (const std::exception &e) {
        if (self && _host.isShown()) {
            _host.showMessage(QStringLiteral("打开文件失败: ") + errorText(e));
        }
    }
}

QCoro::Task<> ShelfImportFlow::offerRestore(QString path) {
    QPointer<ShelfImportFlow> self(this);
    if (!_host.isShown()) {
        co_return;
    }
    const bool confirmed = co_await _host.confirmRestore();
    if (self && confirmed) {
        co_await _restore(path);
    }
}

QCoro::Task<> ShelfImportFlow::_restore(QString path) {
    QPointer<ShelfImportFlow> self(this);
    const BackupRestoreOutcome outcome = co_await restoreBackup(_store, path, _host, this);
    if (!self || !_host.isShown()) {
        co_return;
    }
    // The other screens are told before the shelf reloads its own list. An outcome that is neither
    // restored nor failed ends without a message.
    if (outcome.kind == BackupRestoreOutcome::Kind::restored) {
        _services.notifyDataImported();
        _host.showMessage(_t(u"数据恢复成功，页面已刷新", u"Data restored, page refreshed"));
        _reload();
    } else if (outcome.kind == BackupRestoreOutcome::Kind::failed) {
        _host.showMessage(QStringLiteral("恢复失败: ") + outcome.shownFailure(_host.isZh()));
    }
}

} // namespace pagora
