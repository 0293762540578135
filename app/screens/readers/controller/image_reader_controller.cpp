/*
 * Keeps an image book's pages and position in step with its stored record. start() resolves the
 * paths and picks the image, and setCurrentIndex moves it. leave() writes the position, and _left
 * lets the quit signal and the destructor both call it without saving twice. appendImages saves
 * the record before the new pages are shown.
 */
#include "screens/readers/controller/image_reader_controller.h"

#include "core/app_exception.h"
#include "providers/refresh_signals.h"
#include "repositories/data_repository.h"
#include "screens/readers/controller/reader_paging_math.h"
#include "utils/logger.h"
#include "utils/storage_helper.h"

#include <QCoreApplication>

namespace pagora {

ImageReaderController::ImageReaderController(Book book, std::optional<double> jumpToProgress,
                                             DataRepository &repository,
                                             RefreshCounterNotifier &assistantRefresh, Clock clock,
                                             QObject *parent)
    : QObject(parent), _repository(repository), _assistantRefresh(assistantRefresh),
      _clock(clock ? std::move(clock) : Clock([] { return DateTime::now(); })), _book(std::move(book)),
      _jumpToProgress(jumpToProgress) {
    // Quitting while the reader is open leaves it.
    if (QCoreApplication::instance()) {
        connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this,
                &ImageReaderController::leave);
    }
}

// The repository and the refresh notifier are held by reference and may be used here, so both must
// outlive the controller.
ImageReaderController::~ImageReaderController() {
    leave();
}

QStringList ImageReaderController::_sources() const {
    return _book.filePaths.isEmpty() ? QStringList{_book.filePath} : _book.filePaths;
}

void ImageReaderController::start() {
    QStringList pages;
    for (const QString &source : _sources()) {
        pages.append(StorageHelper::getAbsolutePath(source));
    }
    _pages = pages;
    _currentIndex = imageIndexForProgress(int(_pages.size()), _jumpToProgress.value_or(_book.progress));
    emit changed();
}

QString ImageReaderController::title() const {
    if (_pages.size() < 2) {
        return _book.title;
    }
    return _book.title + QStringLiteral(" - ") + QString::number(_currentIndex + 1) + QLatin1Char('/') +
           QString::number(_pages.size());
}

void ImageReaderController::setCurrentIndex(int index) {
    if (index < 0 || index >= _pages.size() || index == _currentIndex) {
        return;
    }
    _currentIndex = index;
    // A new image makes the position worth writing again, even after an earlier leave().
    _left = false;
    emit changed();
}

int ImageReaderController::appendImages(const QStringList &pickedPaths) {
    QStringList stored;
    QStringList absolute;
    for (const QString &path : pickedPaths) {
        const QString name = StorageHelper::copyToSandbox(path);
        stored.append(name);
        absolute.append(StorageHelper::getAbsolutePath(name));
    }
    const QStringList before = _book.filePaths;
    // Starting from _sources() keeps the image of a book that had only filePath: it becomes the
    // first entry of the list.
    _book.filePaths = _sources() + stored;
    try {
        _repository.saveBook(_book);
    } catch (...) {
        // Restores the list so that a later save from leave() does not write images the caller was
        // told had failed.
        _book.filePaths = before;
        throw;
    }
    _pages += absolute;
    emit changed();
    return int(stored.size());
}

void ImageReaderController::leave() {
    // The check for no pages also keeps the division below from dividing by zero.
    if (_left || _jumpToProgress || _pages.isEmpty()) {
        return;
    }
    _left = true;
    // The third of 12 images has index 2 and stores 2/12, which imageIndexForProgress turns back
    // into index 2.
    _book.progress = double(_currentIndex) / double(_pages.size());
    _book.lastReadAt = _clock();
    try {
        _repository.saveBook(_book);
    } catch (const std::exception &e) {
        // Logged and not rethrown, because the destructor comes through here too.
        Logger::log(QStringLiteral("[Reader][Image][Error] Save failed: ") + errorText(e));
        return;
    }
    _assistantRefresh.notifyChanged();
}

} // namespace pagora
