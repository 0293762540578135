/*
 * Recognises the page images of image books one after another and keeps a record per page, so an
 * interrupted or repeated run continues from what is stored. Both entry points lead into one
 * coroutine, _recognize: recognizeBook through _runJob with an OcrJob that reports and can cancel,
 * recognizeBookBestEffort with no listener. That coroutine checks the book, claims the
 * process-wide job flag, asks the host's capability, then for each page compares a content key,
 * recognises, stores and reports. Errors of a single page's recognition are recorded on that page,
 * while errors outside it reach the entry point's catch. The activity notifier follows each event
 * and returns to idle at the end.
 */
#include "services/image_ocr_service.h"

#include "core/app_exception.h"
#include "core/json.h"
#include "core/task.h"
#include "repositories/data_repository.h"
#include "utils/file_fingerprint.h"
#include "utils/logger.h"
#include "utils/storage_helper.h"

#include <QScopeGuard>
#include <QTimer>
#include <array>

namespace pagora {
namespace {

// The order carries over into the hints and from there into each content key, so changing or
// reordering this list makes stored pages count as out of date.
constexpr std::array<const char *, 3> kDefaultHints{"zh-Hans", "zh-Hant", "en-US"};

QString orDashes(const std::optional<QString> &text) {
    return text.value_or(QStringLiteral("--"));
}

// Turns an index from 0 into a label from 1: index 0 of 12 gives "1/12".
QString pageLabel(int index, int total) {
    return QString::number(index + 1) + QLatin1Char('/') + QString::number(total);
}

// Clears the process's job flag when the job ends, however it ends.
struct JobFlag {
    bool &flag;
    explicit JobFlag(bool &f) : flag(f) { flag = true; }
    ~JobFlag() { flag = false; }
    // A copy's destructor would clear the flag while the first holder's job is still running.
    JobFlag(const JobFlag &) = delete;
    JobFlag &operator=(const JobFlag &) = delete;
};

} // namespace

// Only references are kept, so both objects must outlive the service and its running jobs.
ImageOcrService::ImageOcrService(DataRepository &repository, NativeOcrPlatform &platform)
    : _repository(repository), _platform(platform) {}

// Judges by the ending of the name alone, ignoring case: "Cover.JPG" passes and "page.tiff" does
// not. The file is not opened.
bool ImageOcrService::_isImagePath(const QString &path) {
    static const QStringList extensions{".png", ".jpg", ".jpeg", ".webp", ".bmp", ".gif"};
    const QString lower = path.toLower();
    return std::any_of(extensions.begin(), extensions.end(),
                       [&](const QString &e) { return lower.endsWith(e); });
}

bool ImageOcrService::isImageBook(const Book &book) {
    // The emptiness check matters because all_of is true for an empty list, which would make an
    // EPUB without page files an image book.
    return book.format.toLower() == u"epub" && !book.filePaths.isEmpty() &&
           std::all_of(book.filePaths.begin(), book.filePaths.end(), _isImagePath);
}

std::vector<ImageOcrPage> ImageOcrService::loadBookOcrPages(int64_t bookId) {
    return _repository.getImageOcrPagesByBook(bookId);
}

std::optional<ImageOcrPage> ImageOcrService::loadPageOcr(const Book &book, int pageIndex) {
    return _repository.getImageOcrPage(book.id, pageIndex);
}

QCoro::Task<NativeOcrAvailability> ImageOcrService::getCapability() {
    // A kept answer stands for the life of the service, one that says OCR is unavailable included.
    if (_capability) {
        const NativeOcrAvailability kept = *_capability;
        co_return kept;
    }
    const NativeOcrAvailability availability = co_await _platform.getAvailability();
    Logger::log(QStringLiteral("[ImageOCR][Capability] available=") +
                (availability.available ? QStringLiteral("true") : QStringLiteral("false")) +
                QStringLiteral(", engine=") + orDashes(availability.engine) + QStringLiteral(", reason=") +
                orDashes(availability.unavailableReason));
    // An error of the host may pass (a restart, language data installed): ask again next time.
    if (!availability.fromErrorReply) {
        _capability = availability;
    }
    co_return availability;
}

// Picks the default languages the host supports, in the default order. With en-US and fr-FR
// supported the result is en-US alone; an empty supported list is taken as no restriction and
// gives all three.
QStringList ImageOcrService::_defaultLanguageHints(const NativeOcrAvailability &availability) {
    QStringList hints;
    for (const char *hint : kDefaultHints) {
        const QString language = QString::fromLatin1(hint);
        if (availability.supportedLanguages.isEmpty() || availability.supportedLanguages.contains(language)) {
            hints.append(language);
        }
    }
    // Reached with no hints only when the host lists languages but none of the defaults: with just
    // ja-JP supported, ja-JP is used.
    return hints.isEmpty() ? availability.supportedLanguages : hints;
}

void ImageOcrService::_markUnsupported(const Book &book, const NativeOcrAvailability &availability) {
    const QString reason = availability.unavailableReason.value_or(QStringLiteral("unsupported"));
    std::vector<ImageOcrPage> pages;
    for (int i = 0; i < book.filePaths.size(); ++i) {
        // Text recognised earlier stays: a host without OCR today does not make it wrong.
        const std::optional<ImageOcrPage> stored = _repository.getImageOcrPage(book.id, i);
        if (stored && stored->status == u"succeeded") {
            continue;
        }
        ImageOcrPage page;
        page.bookId = book.id;
        page.pageIndex = i;
        // This key has fewer parts than the one _recognize builds, so the two never match and the
        // page is recognised once the host offers OCR.
        page.contentKey = QStringLiteral("ocr:%1:%2:unsupported").arg(book.id).arg(i);
        page.imageRelativePath = book.filePaths[i];
        page.status = QStringLiteral("unsupported");
        page.engine = availability.engine.value_or(QString());
        page.engineVersion = availability.engineVersion.value_or(QString());
        page.languageHintsJson = QStringLiteral("[]");
        // The code always has a value, falling back to "unsupported", while the message stays
        // empty when the host gave no reason.
        page.errorCode = reason;
        page.errorMessage = availability.unavailableReason;
        pages.push_back(std::move(page));
    }
    _repository.saveImageOcrPages(pages);
    Logger::log(QStringLiteral("[ImageOCR][Capability] Marked unsupported: bookId=%1, reason=%2")
                    .arg(book.id)
                    .arg(orDashes(availability.unavailableReason)));
}

OcrJob *ImageOcrService::recognizeBook(const Book &book, bool force) {
    auto *job = new OcrJob;
    // The book is captured by value because the caller's may be gone by the next turn. With the
    // job as the timer's context, a job deleted before then never starts.
    QTimer::singleShot(0, job, [this, book, force, job] { detach(_runJob(book, force, job)); });
    return job;
}

QCoro::Task<> ImageOcrService::_runJob(Book book, bool force, QPointer<OcrJob> job) {
    std::optional<QString> failure;
    try {
        co_await _recognize(std::move(book), force, job, true);
    } catch (const std::exception &e) {
        failure = errorText(e);
    }
    // At most one closing signal is sent, and none after a cancel or when the job object is gone.
    if (job && !job->isCancelled()) {
        if (failure) {
            emit job->failed(*failure);
        } else {
            emit job->finished();
        }
    }
    // Tested again because a slot run by the signal above may have deleted the job.
    if (job) {
        job->deleteLater();
    }
}

QCoro::Task<> ImageOcrService::recognizeBookBestEffort(Book book, bool force) {
    // Taken before the book is moved from, since the log line in the catch still needs it.
    const int64_t bookId = book.id;
    try {
        co_await _recognize(std::move(book), force, nullptr, false);
    } catch (const std::exception &e) {
        Logger::log(QStringLiteral("[ImageOCR][Error] Job failed: bookId=%1, error=%2")
                        .arg(bookId)
                        .arg(errorText(e)));
    }
}

// The book is taken by value so that it lives in the coroutine's frame across each co_await.
QCoro::Task<> ImageOcrService::_recognize(Book book, bool force, QPointer<OcrJob> job, bool listened) {
    // Every event also moves the activity (the start and end events count no page).
    // False when the listener has cancelled (or its job object is gone): the job stops there.
    const auto emitEvent = [this, &job, listened](const ImageOcrProgress &event) {
        const ImageOcrActivity &now = _activity.state();
        // Page index 4 means 5 pages done. An event without a page keeps the count of the same
        // book, so the end event does not reset it, and starts another book at 0.
        const int done = event.pageIndex >= 0         ? event.pageIndex + 1
                         : now.bookId == event.bookId ? now.donePages
                                                      : 0;
        _activity.setState({true, event.bookId, done, event.pageCount});
        if (!listened) {
            return true;
        }
        if (!job || job->isCancelled()) {
            return false;
        }
        emit job->progress(event);
        // Looked at again after the emit, since a slot may cancel or delete the job while handling
        // the event.
        return job && !job->isCancelled();
    };

    if (!isImageBook(book)) {
        Logger::log(QStringLiteral("[ImageOCR][Job] Skip non-image book: bookId=%1, format=%2")
                        .arg(book.id)
                        .arg(book.format));
        co_return;
    }
    // This return must come before the JobFlag and the idle guard are made: their clean-up would
    // otherwise clear the flag and activity of the job that is running.
    if (_jobActive) {
        Logger::log(
            QStringLiteral("[ImageOCR][Job] Skip because another OCR job is active: bookId=%1").arg(book.id));
        co_return;
    }
    // Held from before the capability query, so two jobs asked for together cannot both start.
    JobFlag flag(_jobActive);
    // The activity falls back to idle when this job ends, however it ends.
    const auto idle = qScopeGuard([this] { _activity.setState(ImageOcrActivity{}); });
    const NativeOcrAvailability availability = co_await getCapability();
    const int total = int(book.filePaths.size());
    if (!availability.available) {
        _markUnsupported(book, availability);
        emitEvent({book.id, -1, total, std::nullopt});
        co_return;
    }
    if (!emitEvent({book.id, -1, total, std::nullopt})) {
        co_return;
    }

    const QStringList hints = _defaultLanguageHints(availability);
    // Engine, version and hints are all part of the content key, so a change in any of them causes
    // pages to be recognised again.
    const QString engine = availability.engine.value_or(QStringLiteral("native_ocr"));
    const QString engineVersion = availability.engineVersion.value_or(QString());
    for (int i = 0; i < total; ++i) {
        const QString path = book.filePaths[i];
        if (!_isImagePath(path)) {
            continue;
        }
        const QString absolutePath = StorageHelper::getAbsolutePath(path);
        QString fingerprint;
        try {
            fingerprint = FileFingerprint::generate(absolutePath);
        } catch (const std::exception &e) {
            // A missing or unreadable image costs its own page only.
            Logger::log(QStringLiteral("[ImageOCR][Error] Page failed: bookId=%1, page=%2, error=%3")
                            .arg(book.id)
                            .arg(pageLabel(i, total), errorText(e)));
            // The page gets no new record, yet the event still counts it as done so that progress
            // reaches the total.
            if (!emitEvent({book.id, i, total, std::nullopt})) {
                co_return;
            }
            continue;
        }
        // For book 7, page 0, fingerprint F, no engine name or version and all default hints this
        // gives "ocr:7:0:F:native_ocr::zh-Hans,zh-Hant,en-US". The texts go in with a single arg
        // call, so a percent sign followed by a digit in one of them is not taken for a
        // placeholder.
        const QString contentKey = QStringLiteral("ocr:%1:%2:%3:%4:%5:%6")
                                       .arg(book.id)
                                       .arg(i)
                                       .arg(fingerprint, engine, engineVersion, hints.join(QLatin1Char(',')));

        const std::optional<ImageOcrPage> stored = _repository.getImageOcrPage(book.id, i);
        // A failed page is kept too and is retried only when forced or when its key changes. A
        // page left at "processing" by an interrupted job, or marked "unsupported", does not pass
        // this test and is recognised.
        if (!force && stored && stored->contentKey == contentKey &&
            (stored->status == u"succeeded" || stored->status == u"failed")) {
            if (!emitEvent({book.id, i, total, stored->status})) {
                co_return;
            }
            continue;
        }

        ImageOcrPage page;
        // The record is built afresh and carries over only the id and creation time of the stored
        // one; -1 stands for a page with no record yet.
        page.id = stored ? stored->id : -1;
        page.bookId = book.id;
        page.pageIndex = i;
        page.contentKey = contentKey;
        page.imageRelativePath = path;
        page.imageFingerprint = fingerprint;
        page.status = QStringLiteral("processing");
        page.engine = engine;
        page.engineVersion = engineVersion;
        page.languageHintsJson = json::dumpString(json::texts(hints));
        if (stored) {
            page.createdAt = stored->createdAt;
        }
        // Stored before the recognition starts. An exception here lies outside the page's try
        // block and ends the whole job.
        _repository.saveImageOcrPage(page);

        std::optional<QString> failure;
        try {
            // The event loop runs while this waits, so a cancel may arrive meanwhile; it takes
            // effect at the event after this page has been stored.
            const NativeOcrPageResult result = co_await _platform.recognizeImage(absolutePath, hints);
            Json blocks = Json::array();
            for (const NativeOcrTextBlock &block : result.blocks) {
                blocks.push_back(block.toJson());
            }
            page.status = QStringLiteral("succeeded");
            page.text = result.text;
            page.blocksJson = json::dumpString(blocks);
            page.averageConfidence = result.averageConfidence;
            page.lowConfidenceLineCount = result.lowConfidenceLineCount;
            page.errorCode.reset();
            page.errorMessage.reset();
            // Inside the try block, so a failure to store the result is handled as a failure of
            // this page.
            _repository.saveImageOcrPage(page);
            Logger::log(
                QStringLiteral("[ImageOCR][Page] Succeeded: bookId=%1, page=%2, chars=%3, confidence=%4")
                    .arg(book.id)
                    .arg(pageLabel(i, total))
                    .arg(result.text.size())
                    .arg(QString::number(result.averageConfidence, 'f', 2)));
        } catch (const std::exception &e) {
            failure = errorText(e);
        }
        // The job goes on to the next page after a failed recognition; only an exception from
        // storing the failure ends it.
        if (failure) {
            page.status = QStringLiteral("failed");
            page.errorCode = QStringLiteral("recognition_failed");
            page.errorMessage = failure;
            _repository.saveImageOcrPage(page);
            Logger::log(QStringLiteral("[ImageOCR][Error] Page failed: bookId=%1, page=%2, error=%3")
                            .arg(book.id)
                            .arg(pageLabel(i, total), *failure));
        }
        if (!emitEvent({book.id, i, total, std::nullopt})) {
            co_return;
        }
    }
    // The result is not needed because no work follows. The total logged next counts every page,
    // including those skipped or failed.
    emitEvent({book.id, -1, total, std::nullopt});
    Logger::log(QStringLiteral("[ImageOCR][Job] Completed: bookId=%1, pages=%2").arg(book.id).arg(total));
}

} // namespace pagora
