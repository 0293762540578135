#pragma once

#include "core/method_channel.h"
#include "tesseract_recognizer.h"

#include <QCoro/QCoroTask>
#include <QStringList>
#include <QVariant>
#include <memory>

namespace minglan {

// The host's side of the channel "solvane/native_ocr": "getAvailability" answers at once,
// "recognizeImage" checks its arguments on the UI thread, recognises on the recognizer's workers and
// answers back on the UI thread; any other method is "unimplemented".
class NativeOcrChannel {
public:
    static constexpr const char *kName = "solvane/native_ocr";

    explicit NativeOcrChannel(std::unique_ptr<TesseractRecognizer> recognizer);

    QCoro::Task<pagora::ChannelResult> handle(QString method, QVariant arguments);

    // {"available", "engine": "tesseract", "engineVersion", "supportedLanguages"}: the languages of
    // "zh-Hans", "zh-Hant", "en-US" whose data is installed, in that order. Without any:
    // unavailable with "unavailableReason" "ocr_language_data_missing".
    QVariantMap availability() const;

    // The Tesseract languages for the "languageHints" of recognizeImage's arguments, in order.
    // Hints that are missing or not a list of texts mean "zh-Hans", "zh-Hant", "en-US". "zh",
    // "zh-Hans", "zh-CN" → chi_sim; "zh-Hant", "zh-TW", "zh-HK" → chi_tra; "en" and "en-…" → eng.
    // Unknown hints, repeats and languages without data are dropped; an empty list means eng.
    QStringList tesseractLanguages(const QVariantMap &arguments) const;

    TesseractRecognizer &recognizer() { return *_recognizer; }

private:
    QCoro::Task<pagora::ChannelResult> _recognizeImage(QVariant arguments);

    std::unique_ptr<TesseractRecognizer> _recognizer;
};

} // namespace minglan
