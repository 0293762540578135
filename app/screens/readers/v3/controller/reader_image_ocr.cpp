/*
 * Keeps the recognised pages of one image book in memory and reloads them while recognition runs.
 * loadPages, follow and ensureStarted do nothing unless the book is an image book and a service is
 * set, so setService has to come before them. follow notes whether this book is running at the
 * moment of the call, then reacts to later activity changes.
 */
#include "screens/readers/v3/controller/reader_image_ocr.h"

#include "core/app_exception.h"
#include "utils/logger.h"

namespace pagora {

ReaderImageOcr::ReaderImageOcr(const Book &book, QObject *parent) : QObject(parent), _book(book) {}

bool ReaderImageOcr::isImageBook() const {
    return ImageOcrService::isImageBook(_book);
}

void ReaderImageOcr::loadPages() {
    if (!isImageBook() || !_service) {
        return;
    }
    try {
        _pages = _service->loadBookOcrPages(_book.id);
        emit pagesChanged();
    } catch (const std::exception &e) {
        Logger::log(QStringLiteral("[EpubV3][ImageOCR][Error] Failed to load pages: bookId=%1, error=%2")
                        .arg(_book.id)
                        .arg(errorText(e)));
    }
}

void ReaderImageOcr::follow() {
    if (!isImageBook() || !_service) {
        return;
    }
    _running = activity().running;
    connect(&_service->activity(), &NotifierSignals::changed, this, [this] {
        const bool running = activity().running;
        // The change from running to idle passes too, so whatever was stored last is still read.
        // Changes that concern only other books are false on both sides and cause no reload.
        if (running || _running) {
            _running = running;
            loadPages();
        }
    });
}

void ReaderImageOcr::ensureStarted() {
    if (_started || !isImageBook() || !_service) {
        return;
    }
    // Set before the job is requested, so a null or failed job still counts as the one start.
    _started = true;
    OcrJob *job = _service->recognizeBook(_book);
    if (!job) {
        return;
    }
    connect(job, &OcrJob::failed, this, [this](const QString &error) {
        Logger::log(QStringLiteral("[EpubV3][ImageOCR][Error] Lazy OCR failed: bookId=%1, error=%2")
                        .arg(_book.id)
                        .arg(error));
    });
}

ImageOcrActivity ReaderImageOcr::activity() const {
    if (!_service) {
        return {};
    }
    const ImageOcrActivity &now = _service->activity().state();
    return now.running && now.bookId == _book.id ? now : ImageOcrActivity{};
}

} // namespace pagora
