#pragma once

#include "core/method_channel.h"

#include <QFuture>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QStringList>
#include <memory>
#include <variant>
#include <vector>

namespace minglan {

// One line as the engine read it: its text untrimmed, a confidence from 0 to 1 and its box in image
// pixels, origin at the top left.
struct OcrLine {
    QString text;
    float confidence = 0;
    QRectF pixelBox;
};

// A recognised image: its size in pixels and its lines in reading order.
struct OcrPage {
    QSizeF imageSize;
    std::vector<OcrLine> lines;
};

// A page, or the channel's error "image_decode_failed" / "recognition_failed".
using OcrOutcome = std::variant<OcrPage, pagora::ChannelError>;

// The recognizer behind the OCR channel. Tesseract's comes in a module of its own, loaded the first
// time the channel is asked: with it come Leptonica, the image codecs, curl and its TLS stack (some
// thirty libraries, 8 MiB resident), which a reading session does not need.
class OcrEngine {
public:
    virtual ~OcrEngine() = default;

    // The engine's version, "5.3.0".
    virtual QString version() const = 0;
    // Reads the image and recognises it with the languages (Tesseract's names), in order of
    // preference, on the engine's own workers.
    virtual QFuture<OcrOutcome> recognize(QString absolutePath, QStringList languages) = 0;
    // Pages being recognised right now.
    virtual int activeRecognitions() const = 0;
};

// The module's file, found as the dynamic loader finds libraries (the program's run path first).
inline constexpr const char *kOcrEngineModule = "libminglan_ocr.so";
// The function the module exports: a new engine reading its language data from the folder.
inline constexpr const char *kOcrEngineFactory = "minglan_create_ocr_engine";
using OcrEngineFactory = OcrEngine *(const QString &tessdataDir);

// Loads the module (once per process; it stays loaded) and makes an engine. Without the module or
// its factory: nullptr, with the loader's message in `error`.
std::unique_ptr<OcrEngine> loadOcrEngine(const char *module, const QString &tessdataDir, QString &error);

} // namespace minglan
