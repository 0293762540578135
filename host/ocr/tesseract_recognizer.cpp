#include "tesseract_recognizer.h"

#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <cmath>
#include <omp.h>
#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

namespace minglan {
namespace {

using pagora::ChannelError;

ChannelError decodeFailed() {
    return {QStringLiteral("image_decode_failed"), QStringLiteral("Unable to decode image.")};
}

ChannelError recognitionFailed(const QString &message) {
    return {QStringLiteral("recognition_failed"), message};
}

// The image as 8-bit grey, transparent parts on white (a transparent background is usually black
// underneath and would hide dark text).
QImage toGrayscale(const QImage &image) {
    if (!image.hasAlphaChannel()) {
        return image.convertToFormat(QImage::Format_Grayscale8);
    }
    QImage flat(image.size(), QImage::Format_RGB32);
    flat.fill(Qt::white);
    QPainter painter(&flat);
    painter.drawImage(0, 0, image);
    painter.end();
    return flat.convertToFormat(QImage::Format_Grayscale8);
}

// Qt gives an image whose file stores no resolution its own default; take that as "none".
int sourceDpi(const QImage &image) {
    static const int qtDefault = QImage(1, 1, QImage::Format_Grayscale8).dotsPerMeterY();
    const int dotsPerMeter = image.dotsPerMeterY();
    if (dotsPerMeter <= 0 || dotsPerMeter == qtDefault) {
        return TesseractRecognizer::kDefaultDpi;
    }
    return int(std::lround(dotsPerMeter * 0.0254));
}

// Tesseract's parallel regions ask for a number of threads themselves, so only OpenMP's limits cap
// them. OMP_THREAD_LIMIT is read once, when the library loads; allowing no active parallel region is
// the calling thread's own setting, which the worker makes before each page (a limit the user set in
// OMP_THREAD_LIMIT is kept instead).
void runOpenMpRegionsOnThisThread() {
    static const bool userLimit = qEnvironmentVariableIsSet("OMP_THREAD_LIMIT");
    if (!userLimit) {
        omp_set_max_active_levels(0);
    }
}

// Decrements the count of running pages however the page ends.
struct ActiveGuard {
    std::atomic<int> &count;
    explicit ActiveGuard(std::atomic<int> &c) : count(c) { ++count; }
    ~ActiveGuard() { --count; }
};

} // namespace

TesseractRecognizer::TesseractRecognizer(QString tessdataDir) : _tessdataDir(std::move(tessdataDir)) {
    _pool.setMaxThreadCount(std::clamp(QThread::idealThreadCount(), 1, 2));
    // Workers never expire, so each keeps its engines for the life of the recognizer.
    _pool.setExpiryTimeout(-1);
}

TesseractRecognizer::~TesseractRecognizer() {
    _pool.clear();
    _pool.waitForDone();
}

QString TesseractRecognizer::version() const {
    return QString::fromUtf8(tesseract::TessBaseAPI::Version());
}

QFuture<OcrOutcome> TesseractRecognizer::recognize(QString absolutePath, QStringList languages) {
    return QtConcurrent::run(
        &_pool, [this, path = std::move(absolutePath), joined = languages.join(QLatin1Char('+'))]() {
            return _recognizeNow(path, joined);
        });
}

OcrOutcome TesseractRecognizer::_recognizeNow(const QString &absolutePath, const QString &languages) {
    const ActiveGuard guard(_active);

    QImageReader reader(absolutePath);
    reader.setAutoTransform(true);
    const QSize declared = reader.size();
    if (declared.isValid() && qint64(declared.width()) * declared.height() * 4 > kMaxDecodedBytes) {
        return decodeFailed();
    }
    const QImage decoded = reader.read();
    if (decoded.isNull() || qint64(decoded.width()) * decoded.height() * 4 > kMaxDecodedBytes) {
        return decodeFailed();
    }
    const QImage gray = toGrayscale(decoded);

    tesseract::TessBaseAPI *engine = _engineFor(languages);
    if (engine == nullptr) {
        return recognitionFailed(QStringLiteral("Tesseract cannot load the language data for ") + languages);
    }
    engine->SetImage(gray.constBits(), gray.width(), gray.height(), 1, int(gray.bytesPerLine()));
    engine->SetSourceResolution(sourceDpi(decoded));
    runOpenMpRegionsOnThisThread();
    if (engine->Recognize(nullptr) != 0) {
        engine->Clear();
        return recognitionFailed(QStringLiteral("Tesseract failed to recognise the image."));
    }

    OcrPage page{QSizeF(gray.size()), {}};
    std::unique_ptr<tesseract::ResultIterator> line(engine->GetIterator());
    if (line) {
        const auto level = tesseract::RIL_TEXTLINE;
        do {
            const std::unique_ptr<char[]> text(line->GetUTF8Text(level));
            if (!text) {
                continue;
            }
            int left = 0, top = 0, right = 0, bottom = 0;
            line->BoundingBox(level, &left, &top, &right, &bottom);
            const float confidence = std::clamp(line->Confidence(level) / 100.0f, 0.0f, 1.0f);
            page.lines.push_back(
                {QString::fromUtf8(text.get()), confidence, QRectF(left, top, right - left, bottom - top)});
        } while (line->Next(level));
    }
    line.reset();
    engine->Clear();
    return page;
}

tesseract::TessBaseAPI *TesseractRecognizer::_engineFor(const QString &languages) {
    const auto key = std::make_pair(std::this_thread::get_id(), languages);
    {
        const std::lock_guard lock(_enginesMutex);
        if (const auto found = _engines.find(key); found != _engines.end()) {
            return found->second.get();
        }
    }
    // Loading takes a while; only this worker uses its engines, so the lock is not needed meanwhile.
    auto engine = std::make_unique<tesseract::TessBaseAPI>();
    if (engine->Init(_tessdataDir.toUtf8().constData(), languages.toUtf8().constData(),
                     tesseract::OEM_DEFAULT) != 0) {
        return nullptr;
    }
    // Whole pages with columns and headings, as the command-line program reads them.
    engine->SetPageSegMode(tesseract::PSM_AUTO);
    const std::lock_guard lock(_enginesMutex);
    return _engines.emplace(key, std::move(engine)).first->second.get();
}

} // namespace minglan

// The module's one entry (ocr_engine.h).
extern "C" Q_DECL_EXPORT minglan::OcrEngine *minglan_create_ocr_engine(const QString &tessdataDir) {
    return new minglan::TesseractRecognizer(tessdataDir);
}
