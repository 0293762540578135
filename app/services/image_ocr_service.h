#pragma once

#include "core/notifier.h"
#include "models/book.h"
#include "models/image_ocr_page.h"
#include "services/native_ocr_platform.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <optional>
#include <vector>

namespace pagora {

class DataRepository;

// One event of a recognition job. Listeners take it as a signal to reload the book's OCR pages.
struct ImageOcrProgress {
    int64_t bookId = 0;
    // The page the event is about, from 0; -1 for the job's start and end.
    int pageIndex = -1;
    int pageCount = 0;
    // The stored status of a page that was left as it was.
    std::optional<QString> skippedStatus;
};

// A running recognition job. It starts on the next turn of the event loop, so connections made right
// after ImageOcrService::recognizeBook see every event, and deletes itself when it ends. A listener
// that goes away (a closed reader) simply gets nothing more; the job goes on.
class OcrJob : public QObject {
    Q_OBJECT
public:
    // Stops the job at its next event; no signal follows.
    void cancel() { _cancelled = true; }
    bool isCancelled() const { return _cancelled; }

signals:
    void progress(const pagora::ImageOcrProgress &event);
    // The job ended normally (also when it was skipped without any event).
    void finished();
    // The job ended with a failure outside the recognition of a page.
    void failed(const QString &error);

private:
    bool _cancelled = false;
};

// What recognition is doing in this process: the book whose pages are being recognised and how many
// of them are done. Idle (running false, the rest zero) between jobs.
struct ImageOcrActivity {
    bool running = false;
    int64_t bookId = 0;
    int donePages = 0;
    int pageCount = 0;

    bool operator==(const ImageOcrActivity &) const = default;
};

// Recognises the page images of image books through the host's OCR and keeps one ImageOcrPage per
// page in the store. One job runs at a time in the whole process; a page whose stored record has the
// current content key is not recognised again (unless forced). Used on the UI thread only.
class ImageOcrService {
public:
    ImageOcrService(DataRepository &repository, NativeOcrPlatform &platform);

    // An EPUB whose filePaths are all image files.
    static bool isImageBook(const Book &book);
    // Whether a job is running in this process.
    static bool isJobActive() { return _jobActive; }
    // Every job's progress, whoever started it (the shelf after an import, a reader): a reader shows
    // it and reloads the pages recognised so far as each one is stored.
    Notifier<ImageOcrActivity> &activity() { return _activity; }

    std::vector<ImageOcrPage> loadBookOcrPages(int64_t bookId);
    std::optional<ImageOcrPage> loadPageOcr(const Book &book, int pageIndex);

    // The host's availability, asked once and kept, except an answer made from an error reply,
    // which is asked again next time.
    QCoro::Task<NativeOcrAvailability> getCapability();

    // Starts a job (see OcrJob). With `force`, pages already recognised or failed are done again.
    OcrJob *recognizeBook(const Book &book, bool force = false);
    // Runs a job to its end without events; a failure of the job is logged, never thrown.
    QCoro::Task<> recognizeBookBestEffort(Book book, bool force = false);

private:
    // The job; `job` receives the events when `listened`, and a cancelled or deleted job ends it.
    QCoro::Task<> _recognize(Book book, bool force, QPointer<OcrJob> job, bool listened);
    QCoro::Task<> _runJob(Book book, bool force, QPointer<OcrJob> job);
    void _markUnsupported(const Book &book, const NativeOcrAvailability &availability);
    static QStringList _defaultLanguageHints(const NativeOcrAvailability &availability);
    static bool _isImagePath(const QString &path);

    DataRepository &_repository;
    NativeOcrPlatform &_platform;
    std::optional<NativeOcrAvailability> _capability;
    Notifier<ImageOcrActivity> _activity;

    static inline bool _jobActive = false;
};

} // namespace pagora
