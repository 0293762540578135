#pragma once

#include "core/json.h"
#include "core/method_channel.h"

#include <QCoro/QCoroTask>
#include <QRectF>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <cstdint>
#include <optional>
#include <vector>

namespace pagora {

// Replies of the host's OCR channel, read strictly: every key is optional, but a value of the wrong
// kind fails the whole reply (JsonTypeError).

struct NativeOcrAvailability {
    bool available = false;
    std::optional<QString> engine;
    std::optional<QString> engineVersion;
    QStringList supportedLanguages;
    std::optional<QString> unavailableReason;
    // Made from an error reply of the host: worth asking again later. Not part of the reply.
    bool fromErrorReply = false;

    // The answer when the host has no OCR channel: unavailable, "unsupported_platform".
    static NativeOcrAvailability unsupported();
    static NativeOcrAvailability fromJson(const QVariantMap &map);

    bool operator==(const NativeOcrAvailability &) const = default;
};

// One recognised line. `boundingBox` holds fractions of the image, origin at the top left.
struct NativeOcrTextLine {
    QString text;
    double confidence = 0;
    QRectF boundingBox;

    static NativeOcrTextLine fromJson(const QVariantMap &map);
    // {"text", "confidence", "boundingBox": {"x", "y", "width", "height"}}.
    Json toJson() const;

    bool operator==(const NativeOcrTextLine &) const = default;
};

struct NativeOcrTextBlock {
    QString text;
    double confidence = 0;
    QRectF boundingBox;
    std::vector<NativeOcrTextLine> lines;

    static NativeOcrTextBlock fromJson(const QVariantMap &map);
    // The line's keys plus "lines"; what an OCR page record stores as its blocks.
    Json toJson() const;

    bool operator==(const NativeOcrTextBlock &) const = default;
};

struct NativeOcrPageResult {
    QString text;
    std::vector<NativeOcrTextBlock> blocks;
    double averageConfidence = 0;
    int64_t lowConfidenceLineCount = 0;

    static NativeOcrPageResult fromJson(const QVariantMap &map);
};

// The application's client of the host's text recognition on the channel "solvane/native_ocr".
// Holds no state; calls are made from the UI thread.
class NativeOcrPlatform {
public:
    static constexpr const char *kChannel = "solvane/native_ocr";

    explicit NativeOcrPlatform(MethodChannelRegistry &channels = MethodChannelRegistry::instance())
        : _channels(channels) {}

    // Never fails for a missing or failing host: without the channel, the unsupported availability;
    // on an error reply, unavailable with the error's code as the reason. A reply that is not a map
    // counts as no channel. A malformed map and other failures reach the caller.
    QCoro::Task<NativeOcrAvailability> getAvailability();

    // Recognises one image file. The host's errors ("bad_args", "image_decode_failed",
    // "recognition_failed", "unimplemented" without the channel) are thrown as PlatformException, as
    // is a reply that is not a map ("invalid_result").
    QCoro::Task<NativeOcrPageResult> recognizeImage(QString absolutePath, QStringList languageHints);

private:
    MethodChannelRegistry &_channels;
};

} // namespace pagora
