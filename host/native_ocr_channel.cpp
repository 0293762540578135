/*
 * Answers OCR calls by turning language hints into Tesseract names, loading the engine on demand
 * and reshaping its page into a reply map. handle() picks the branch by method name; a recognition
 * then passes through argument check, language choice, engine load and the awaited page, and the
 * first step that fails ends the call with its error. The engine and the last load error are
 * shared state: engine() writes both and _engineMissing() reads the error, so a load attempt has
 * to come first.
 */
#include "native_ocr_channel.h"

#include "ocr_result_builder.h"

#include <QCoro/QCoroFuture>
#include <QDir>
#include <QFileInfo>
#include <array>

namespace minglan {
namespace {

using pagora::ChannelError;
using pagora::ChannelResult;

// Pairs the tag callers see with the name of the data file, so availability can test the file and
// report the tag.
struct LanguageData {
    const char *languageTag;
    const char *tesseractLanguage;
};

// The languages the channel offers, in the order availability lists them.
constexpr std::array<LanguageData, 3> kLanguages{{
    {"zh-Hans", "chi_sim"},
    {"zh-Hant", "chi_tra"},
    {"en-US", "eng"},
}};

// Case and underscores are levelled first: "zh_CN" becomes "zh-cn" and gives chi_sim, "en_GB"
// gives eng. Chinese tags must match whole, so "zh-hans-cn" gives an empty string, which the
// caller skips.
QString tesseractLanguageForHint(const QString &hint) {
    const QString tag = hint.toLower().replace(QLatin1Char('_'), QLatin1Char('-'));
    if (tag == u"zh" || tag == u"zh-hans" || tag == u"zh-cn") {
        return QStringLiteral("chi_sim");
    }
    if (tag == u"zh-hant" || tag == u"zh-tw" || tag == u"zh-hk") {
        return QStringLiteral("chi_tra");
    }
    if (tag == u"en" || tag.startsWith(u"en-")) {
        return QStringLiteral("eng");
    }
    return {};
}

QStringList defaultHints() {
    QStringList hints;
    for (const LanguageData &language : kLanguages) {
        hints.append(QString::fromLatin1(language.languageTag));
    }
    return hints;
}

// The hints when the value is a list of texts; otherwise (missing, null, another kind, a list with
// anything but texts) the default list.
QStringList hintsFrom(const QVariantMap &arguments) {
    const QVariant value = arguments.value(QStringLiteral("languageHints"));
    if (value.typeId() != QMetaType::QVariantList && value.typeId() != QMetaType::QStringList) {
        return defaultHints();
    }
    // An empty list passes through as empty and does not become the default list;
    // tesseractLanguages() then reads it as English.
    QStringList hints;
    for (const QVariant &item : value.toList()) {
        if (item.typeId() != QMetaType::QString) {
            return defaultHints();
        }
        hints.append(item.toString());
    }
    return hints;
}

} // namespace

// The module name is kept as a bare pointer, not copied, so the text must live as long as the
// channel; a string literal does.
NativeOcrChannel::NativeOcrChannel(QString tessdataDir, const char *engineModule)
    : _tessdataDir(std::move(tessdataDir)), _engineModule(engineModule) {}

QString NativeOcrChannel::defaultTessdataDir() {
    const QString fromEnvironment = qEnvironmentVariable("TESSDATA_PREFIX");
    return fromEnvironment.isEmpty() ? QStringLiteral("/usr/share/tesseract-ocr/5/tessdata")
                                     : fromEnvironment;
}

// The disk is asked on every call, so data installed while the program runs is noticed by the next
// one.
bool NativeOcrChannel::hasLanguage(const QString &language) const {
    return QFileInfo(QDir(_tessdataDir).filePath(language + QStringLiteral(".traineddata"))).isFile();
}

OcrEngine *NativeOcrChannel::engine() {
    // A failed load leaves the pointer null, so the next call tries again and a module added later
    // can still be picked up.
    if (!_engine) {
        _engine = loadOcrEngine(_engineModule, _tessdataDir, _engineError);
    }
    return _engine.get();
}

ChannelError NativeOcrChannel::_engineMissing(const char *code) const {
    return {QString::fromLatin1(code), QStringLiteral("The OCR engine cannot be loaded: ") + _engineError};
}

// Both parameters are taken by value because a coroutine can outlive its caller's variables;
// references could dangle after a suspension.
QCoro::Task<ChannelResult> NativeOcrChannel::handle(QString method, QVariant arguments) {
    if (method == u"getAvailability") {
        if (const OcrEngine *loaded = engine()) {
            co_return QVariant(availability(*loaded));
        }
        co_return _engineMissing("ocr_engine_unavailable");
    }
    if (method == u"recognizeImage") {
        co_return co_await _recognizeImage(std::move(arguments));
    }
    co_return ChannelError{QString::fromLatin1(pagora::MethodChannelRegistry::kUnimplemented),
                           QStringLiteral("Method not implemented: ") + method};
}

QVariantMap NativeOcrChannel::availability(const OcrEngine &engine) const {
    QStringList supported;
    for (const LanguageData &language : kLanguages) {
        if (hasLanguage(QString::fromLatin1(language.tesseractLanguage))) {
            supported.append(QString::fromLatin1(language.languageTag));
        }
    }
    QVariantMap answer{{QStringLiteral("available"), !supported.isEmpty()},
                       {QStringLiteral("engine"), QStringLiteral("tesseract")},
                       {QStringLiteral("engineVersion"), engine.version()},
                       {QStringLiteral("supportedLanguages"), supported}};
    if (supported.isEmpty()) {
        answer.insert(QStringLiteral("unavailableReason"), QStringLiteral("ocr_language_data_missing"));
    }
    return answer;
}

QVariantMap NativeOcrChannel::reply(const OcrPage &page) {
    OcrResultBuilder builder(page.imageSize);
    for (const OcrLine &line : page.lines) {
        builder.addLine(line.text, line.confidence, line.pixelBox);
    }
    return builder.result();
}

QStringList NativeOcrChannel::tesseractLanguages(const QVariantMap &arguments) const {
    const QStringList hints = hintsFrom(arguments);
    const QStringList wanted = hints.isEmpty() ? QStringList{QStringLiteral("en")} : hints;
    QStringList languages;
    for (const QString &hint : wanted) {
        const QString language = tesseractLanguageForHint(hint);
        // The hint order is kept. With all data installed, "zh-CN", "zh", "fr", "en-US" gives
        // chi_sim, eng: "zh" repeats chi_sim and "fr" maps to nothing.
        if (!language.isEmpty() && !languages.contains(language) && hasLanguage(language)) {
            languages.append(language);
        }
    }
    return languages;
}

QCoro::Task<ChannelResult> NativeOcrChannel::_recognizeImage(QVariant arguments) {
    const QVariantMap map = arguments.toMap();
    const QVariant path = map.value(QStringLiteral("absolutePath"));
    // Arguments of another kind may convert to an empty map, so their type is tested as well as
    // the path's.
    if (arguments.typeId() != QMetaType::QVariantMap || path.typeId() != QMetaType::QString ||
        path.toString().isEmpty()) {
        co_return ChannelError{QStringLiteral("bad_args"), QStringLiteral("absolutePath is required.")};
    }
    const QStringList languages = tesseractLanguages(map);
    // Checked before engine(), so a request without usable language data is answered without
    // loading the module.
    if (languages.isEmpty()) {
        co_return ChannelError{QStringLiteral("recognition_failed"),
                               QStringLiteral("No OCR language data for the language hints: ") +
                                   hintsFrom(map).join(QStringLiteral(", "))};
    }
    OcrEngine *loaded = engine();
    if (loaded == nullptr) {
        co_return _engineMissing("recognition_failed");
    }
    // Nothing of this object is used after the wait: the window may be gone by then.
    const OcrOutcome outcome = co_await loaded->recognize(path.toString(), languages);
    if (const auto *failure = std::get_if<ChannelError>(&outcome)) {
        co_return *failure;
    }
    // reply() is static and reads just the page, so it needs nothing from the channel after the
    // wait.
    co_return QVariant(reply(std::get<OcrPage>(outcome)));
}

} // namespace minglan
