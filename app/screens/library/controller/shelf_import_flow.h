#pragma once

#include "core/json.h"
#include "core/notifier.h"
#include "models/book.h"
#include "screens/library/controller/backup_restore.h"
#include "services/image_picker.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QStringList>
#include <functional>
#include <optional>

namespace pagora {

class ShelfImportActivity;

class DataRepository;
class ShelfController;

// Where an import stands, drawn by the shelf's progress overlay. At rest: not importing, empty
// texts, both counts 0.
struct ImportProgress {
    bool importing = false;
    QString stage;
    QString currentFile;
    int completedCount = 0;
    int totalCount = 0;

    bool operator==(const ImportProgress &) const = default;
};

// What the import flow asks of the shelf screen: its dialogs, its message area and whether it is
// still shown. The screen implements it with its overlays; tests answer it.
class ShelfImportHost : public BackupRestoreHost {
public:
    virtual bool isZh() const = 0;
    // Shows a message in the screen's message area (for `durationMs` when given).
    virtual void showMessage(const QString &text, std::optional<int> durationMs = std::nullopt) = 0;
    virtual void hideMessage() = 0;
    // "选择图片来源": the camera (offered only when `cameraOffered`) or the gallery; nothing when dismissed.
    virtual QCoro::Task<std::optional<ImageSource>> chooseImageSource(bool cameraOffered) = 0;
    // "选择图片阅读方式": true for a gallery, false for an EPUB, nothing when cancelled.
    virtual QCoro::Task<std::optional<bool>> promptImageImportMode() = 0;
    // "导入备份": true when the user chose to restore.
    virtual QCoro::Task<bool> confirmRestore() = 0;
};

// What the flow works with besides the store and the shelf.
struct ShelfImportServices {
    FilePicker &files;
    ImagePicker &images;
    // Starts text recognition of an image EPUB without waiting for it.
    std::function<void(const Book &book, bool force)> startImageOcr;
    // Records an app event.
    std::function<void(const QString &type, const Json &metadata, std::optional<int64_t> bookId)> logEvent;
    // Tells every screen that a restore changed books, notes and the assistant's home.
    std::function<void()> notifyDataImported;
};

// The shelf's imports without widgets: documents and photos picked through the import sheet, the
// gallery operations of the management sheet, files handed over from outside and the restore of a
// backup. Copies and conversions run on workers; progress and store writes happen on the UI thread.
// Its state is the import progress that the overlay draws.
class ShelfImportFlow : public Notifier<ImportProgress> {
    Q_OBJECT
public:
    ShelfImportFlow(DataRepository &store, ShelfController &shelf, ShelfImportServices services,
                    ShelfImportHost &host, QObject *parent = nullptr);

    // "从手机里选": picks documents (and images) and imports them with the progress overlay.
    QCoro::Task<> importDocuments();
    // "拍照 / 选照片": one camera photo or several gallery images become one image book.
    QCoro::Task<> handleImageImport();
    // Adds photos to a gallery or an image EPUB.
    QCoro::Task<> appendImagesToGallery(Book book);
    // Turns a gallery into an image EPUB.
    QCoro::Task<> convertGalleryToEpub(Book book);

    // Takes a file handed over from outside (a local path already checked by IncomingFiles). Files
    // are handled one at a time, in the order received, and not while a document import runs.
    void receiveFile(const QString &path);
    // Whether received files are still waiting or being handled.
    bool isHandlingReceived() const { return _handlingReceived; }

    // Asks whether to restore the backup and restores it, asking for its password while needed.
    QCoro::Task<> offerRestore(QString path);

    // Keeps `activity` true while a document import runs, false once it ended or this flow went.
    void reportActivityTo(ShelfImportActivity &activity);

    void beginImportProgress(int total);
    void updateImportProgress(const QString &stage, const std::optional<QString> &currentFile = std::nullopt,
                              std::optional<int> completedCount = std::nullopt);
    void endImportProgress();

    // Exactly "png", "jpg" and "jpeg" (the caller lower-cases).
    static bool isImageExtension(const QString &extension);
    static bool isDocumentExtension(const QString &extension);
    // What the document import offers first in the file picker: documents and images.
    FileKind importedFileKind() const;
    // The part behind the last ".", lower-cased; the whole path when it has none.
    static QString extensionOf(const QString &path);
    // Documents count one each; all images of one pick together one; anything else nothing.
    static int countPlannedBookAdditions(const QList<PickedFile> &files);
    // A gallery, or an EPUB whose file paths are all images (and not none).
    static bool isImageCollectionBook(const Book &book);
    // An unsaved gallery book of the library images (relative names, in order).
    static Book buildImageCollectionBook(const QStringList &paths, const QString &title,
                                         const QString &author = QStringLiteral("未知"));
    // The gallery book turned into an image EPUB (not saved); compiler failures pass to the caller.
    static QCoro::Task<Book> compileBookAsEpub(Book book, QStringList paths);

signals:
    // A received file or restore has been handled and nothing more waits.
    void receivedFilesHandled();
    // The document import ended (its overlay is gone).
    void importEnded();

private:
    QString _t(const char16_t *zh, const char16_t *en) const;
    // The book's library images, or its file path alone when the list is empty.
    static QStringList _imagesOf(const Book &book);
    // Copies a picked file into the library on a worker; fails for a file that is gone or is not a
    // regular file.
    QCoro::Task<QString> _copyIntoLibrary(QString path);
    QCoro::Task<std::optional<QList<PickedFile>>> _pickPhotos();
    // Copies picked photos into the library, in order; none when the flow went away meanwhile.
    QCoro::Task<std::optional<QStringList>> _copyPhotos(QList<PickedFile> photos);
    // Saves one image book of library images: a gallery, or an EPUB built from them whose text is
    // then recognised in the background. None when the flow went away meanwhile.
    QCoro::Task<std::optional<Book>> _saveImageBook(QStringList images, QString title, bool asGallery,
                                                    QString author = QStringLiteral("未知"));
    // Records a new image book's import, reloads the shelf and opens the book while the shelf shows.
    void _recordNewImageBook(const Book &book, const QString &source, bool asGallery);
    QCoro::Task<> _openNewImageBook(Book book, QString source, bool asGallery);
    // Opens a book handed over from outside, in place of the readers open, without waiting for it.
    void _openReceivedBook(const Book &book);
    QCoro::Task<> _handleReceivedQueue();
    QCoro::Task<> _handleReceivedFile(QString path);
    QCoro::Task<> _restore(QString path);
    void _reload();

    DataRepository &_store;
    ShelfController &_shelf;
    ShelfImportServices _services;
    ShelfImportHost &_host;
    QStringList _received;
    bool _handlingReceived = false;
};

} // namespace pagora
