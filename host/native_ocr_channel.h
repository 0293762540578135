#pragma once

#include "core/method_channel.h"
#include "ocr_engine.h"

#include <QCoro/QCoroTask>
#include <QStringList>
#include <QVariant>
#include <memory>

namespace minglan {

// The host's side of the channel "solvane/native_ocr": "getAvailability" answers at once,
// "recognizeImage" checks its arguments on the UI thread, recognises on the engine's workers and
// answers back on the UI thread; any other method is "unimplemented". The engine's module is loaded
// by the first call that needs it; when it cannot be, availability answers "ocr_engine_unavailable"
// and recognition "recognition_failed", with the loader's message.
class NativeOcrChannel {
public:
    static constexpr const char *kName = "solvane/native_ocr";

    // `tessdataDir` holds the "<language>.traineddata" files.
    explicit NativeOcrChannel(QString tessdataDir = defaultTessdataDir(),
                              const char *engineModule = kOcrEngineModule);

    // TESSDATA_PREFIX when set, else the folder of Debian's language packages.
    static QString defaultTessdataDir();

    QCoro::Task<pagora::ChannelResult> handle(QString method, QVariant arguments);

    // {"available", "engine": "tesseract", "engineVersion", "supportedLanguages"}: the languages of
    // "zh-Hans", "zh-Hant", "en-US" whose data is installed, in that order. Without any:
    // unavailable with "unavailableReason" "ocr_language_data_missing".
    QVariantMap availability(const OcrEngine &engine) const;

    // The Tesseract languages for the "languageHints" of recognizeImage's arguments, in order.
    // Hints that are missing or not a list of texts mean "zh-Hans", "zh-Hant", "en-US". "zh",
    // "zh-Hans", "zh-CN" → chi_sim; "zh-Hant", "zh-TW", "zh-HK" → chi_tra; "en" and "en-…" → eng.
    // Unknown hints, repeats and languages without data are dropped; an empty list means eng.
    QStringList tesseractLanguages(const QVariantMap &arguments) const;

    // The reply of "recognizeImage" for a recognised page (OcrResultBuilder's).
    static QVariantMap reply(const OcrPage &page);

    // Whether the folder holds the data of a Tesseract language ("eng").
    bool hasLanguage(const QString &language) const;

    // The engine, loaded on the first call; nullptr while its module cannot be loaded.
    OcrEngine *engine();

private:
    QCoro::Task<pagora::ChannelResult> _recognizeImage(QVariant arguments);
    // The channel's answer when the engine cannot be loaded.
    pagora::ChannelError _engineMissing(const char *code) const;

    QString _tessdataDir;
    const char *_engineModule;
    std::unique_ptr<OcrEngine> _engine;
    QString _engineError;
};

} // namespace minglan
