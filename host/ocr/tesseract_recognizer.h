#pragma once

#include "ocr_engine.h"

#include <QThreadPool>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

namespace tesseract {
class TessBaseAPI;
}

namespace minglan {

// Recognises the text of image files with Tesseract on a pool of at most two worker threads. Each
// worker keeps one engine per language string ("chi_sim+eng"), so the language data is loaded once
// per worker. Thread-safe; the destructor drops queued work and waits for the running pages.
//
// Tesseract would run OpenMP threads of its own inside each page, which on a machine with many cores
// makes every page many times slower (with the pool's workers competing for the same cores): each
// worker runs its pages on its own thread, unless the user set OMP_THREAD_LIMIT.
class TesseractRecognizer final : public OcrEngine {
public:
    // Decoded images above this many bytes (4 per pixel) are refused.
    static constexpr qint64 kMaxDecodedBytes = 128LL * 1024 * 1024;
    // The resolution assumed for an image that does not give one.
    static constexpr int kDefaultDpi = 300;

    // `tessdataDir` holds the "<language>.traineddata" files.
    explicit TesseractRecognizer(QString tessdataDir);
    ~TesseractRecognizer() override;
    TesseractRecognizer(const TesseractRecognizer &) = delete;
    TesseractRecognizer &operator=(const TesseractRecognizer &) = delete;

    QString version() const override;
    QFuture<OcrOutcome> recognize(QString absolutePath, QStringList languages) override;
    int activeRecognitions() const override { return _active.load(); }

private:
    OcrOutcome _recognizeNow(const QString &absolutePath, const QString &languages);
    // The calling worker's engine for the languages; nullptr when Tesseract cannot load them.
    tesseract::TessBaseAPI *_engineFor(const QString &languages);

    QString _tessdataDir;
    std::mutex _enginesMutex;
    std::map<std::pair<std::thread::id, QString>, std::unique_ptr<tesseract::TessBaseAPI>> _engines;
    std::atomic<int> _active{0};
    // Declared last: destroyed first, so no worker outlives the engines.
    QThreadPool _pool;
};

} // namespace minglan
