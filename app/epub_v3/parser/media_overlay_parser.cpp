/*
 * Turns SMIL documents into lists of audio clips tied to places in chapter text.
 * parseMediaOverlays goes through the spine, finds each chapter's SMIL file by way of the manifest
 * and the archive, and hands its text to parse, which makes one segment from each usable par
 * element with the help of resolveRef and parseClockValue. A missing file, or an exception while
 * reading one, costs only that chapter its overlay and is logged. Clock values that cannot be read
 * count as absent.
 */
#include "epub_v3/parser/media_overlay_parser.h"

#include "core/app_exception.h"
#include "epub_v3/parser/epub_archive.h"
#include "epub_v3/parser/epub_path.h"
#include "epub_v3/parser/epub_xml_walk.h"
#include "epub_v3/parser/text_whitespace.h"
#include "epub_v3/parser/xml_document.h"
#include "utils/logger.h"

#include <QRegularExpression>
#include <cmath>

namespace pagora::epub {

namespace {

using std::chrono::microseconds;

// "digits[.digits]" followed by the unit, the whole value.
const QRegularExpression &metricPattern() {
    // Group 1 is the number and group 2 the unit; compiled once, on first use.
    static const QRegularExpression pattern(QStringLiteral("^([0-9]+(?:\\.[0-9]+)?)(ms|s)$"));
    return pattern;
}

// The product taken to the nearest integer, halves away from zero; none when out of range.
std::optional<double> scaled(double value, double factor) {
    // Rounding here leaves the cast in toDuration no fraction to cut off.
    const double product = std::round(value * factor);
    if (!std::isfinite(product) || std::fabs(product) > double(MediaOverlayParser::kMaxClockMicroseconds)) {
        return std::nullopt;
    }
    return product;
}

std::optional<microseconds> toDuration(double total) {
    // Checked again because a sum with hours and minutes can exceed the limit though its seconds
    // part did not; converting an out-of-range double to int64_t is undefined.
    if (!std::isfinite(total) || std::fabs(total) > double(MediaOverlayParser::kMaxClockMicroseconds)) {
        return std::nullopt;
    }
    return microseconds(int64_t(total));
}

// Whether the source reads as a URI with a scheme other than "file" (remote or data audio).
bool hasForeignScheme(const QString &source) {
    static const QRegularExpression scheme(QStringLiteral("^([A-Za-z][A-Za-z0-9+.\\-]*):"));
    const QRegularExpressionMatch match = scheme.match(source);
    // Sources starting with "https:" or "data:" are foreign; "audio/a.mp3" is not, since it has no
    // colon after a scheme name.
    return match.hasMatch() && match.captured(1).compare(QStringLiteral("file"), Qt::CaseInsensitive) != 0;
}

} // namespace

// Tries three forms in turn: a number with a unit, two or three parts separated by colons, and a
// bare number of seconds. Anything else, and a value out of range, gives nothing.
std::optional<microseconds> MediaOverlayParser::parseClockValue(const std::optional<QString> &value) {
    if (!value) {
        return std::nullopt;
    }
    const QString text = trimWhitespace(*value);
    if (text.isEmpty()) {
        return std::nullopt;
    }
    const QRegularExpressionMatch metric = metricPattern().match(text);
    if (metric.hasMatch()) {
        const std::optional<double> number = readDecimal(metric.captured(1));
        if (!number) {
            return std::nullopt;
        }
        // "250ms" gives 250 * 1000 = 250000 microseconds and "1.5s" gives 1500000.
        const std::optional<double> total = scaled(*number, metric.captured(2) == u"ms" ? 1e3 : 1e6);
        return total ? toDuration(*total) : std::nullopt;
    }
    const QStringList parts = text.split(u':');
    if (parts.size() == 2 || parts.size() == 3) {
        // Two parts are minutes and seconds, with hours 0; counting from the end finds them in
        // both forms. "0:01:02.5" adds 0, 60000000 and 2500000 to 62500000 microseconds.
        std::optional<qint64> hours = qint64(0);
        if (parts.size() == 3) {
            hours = readWholeNumber(parts[0]);
        }
        const std::optional<qint64> minutes = readWholeNumber(parts[parts.size() - 2]);
        const std::optional<double> seconds = readDecimal(parts.last());
        if (!hours || !minutes || !seconds) {
            return std::nullopt;
        }
        const std::optional<double> secondsPart = scaled(*seconds, 1e6);
        if (!secondsPart) {
            return std::nullopt;
        }
        // Hours and minutes are whole numbers: the sum stays exact while it is in range.
        return toDuration(double(*hours) * 3'600'000'000.0 + double(*minutes) * 60'000'000.0 + *secondsPart);
    }
    // Four or more parts fall through to here and give nothing.
    const std::optional<double> seconds = parts.size() == 1 ? readDecimal(text) : std::nullopt;
    if (!seconds) {
        return std::nullopt;
    }
    const std::optional<double> total = scaled(*seconds, 1e6);
    return total ? toDuration(*total) : std::nullopt;
}

ResolvedMediaOverlayRef MediaOverlayParser::resolveRef(const QString &source, const QString &smilDirectory) {
    const qsizetype query = source.indexOf(u'?');
    const QString withoutQuery = query < 0 ? source : source.left(query);
    const qsizetype hash = withoutQuery.indexOf(u'#');
    const QString pathPart = hash < 0 ? withoutQuery : withoutQuery.left(hash);
    const QString fragment = hash < 0 ? QString() : trimWhitespace(withoutQuery.mid(hash + 1));

    // From "OEBPS/smil", the source "../text/a.xhtml#p%203" gives href "../text/a.xhtml",
    // archivePath "OEBPS/text/a.xhtml" and fragment "p 3"; the path part keeps its escapes.
    ResolvedMediaOverlayRef resolved;
    resolved.href = normalizeArchivePath(pathPart);
    resolved.archivePath = joinArchivePath(smilDirectory, pathPart);
    if (!fragment.isEmpty()) {
        std::optional<QString> decoded = percentDecode(fragment);
        if (!decoded) {
            // Ends the parse of the whole SMIL document, not just of this reference.
            throw AppException(QStringLiteral("Malformed percent escape in fragment: ") + fragment);
        }
        resolved.fragment = std::move(*decoded);
    }
    return resolved;
}

EpubMediaOverlay MediaOverlayParser::parse(const QString &smilPath, const QString &text) {
    const XmlDocument document = XmlDocument::parse(text);
    const QString smilDirectory = archiveDirectory(smilPath);
    EpubMediaOverlay overlay;
    // Finds par elements at any depth; returning true moves on to the next element.
    forEachDescendantElement(document.root().parent(), [&](const pugi::xml_node &par) {
        if (!hasQualifiedName(par, "par")) {
            return true;
        }
        const pugi::xml_node textElement = firstDescendantNamed(par, "text");
        const pugi::xml_node audioElement = firstDescendantNamed(par, "audio");
        const QString textSource = textElement ? trimWhitespace(attribute(textElement, "src")) : QString();
        const QString audioSource = audioElement ? trimWhitespace(attribute(audioElement, "src")) : QString();
        // A segment needs both a text place and an audio file, so a par with only one of them is
        // skipped.
        if (textSource.isEmpty() || audioSource.isEmpty() || hasForeignScheme(audioSource)) {
            return true;
        }
        const ResolvedMediaOverlayRef textRef = resolveRef(textSource, smilDirectory);
        const ResolvedMediaOverlayRef audioRef = resolveRef(audioSource, smilDirectory);

        const auto clockAttribute = [&](const char *name) -> std::optional<QString> {
            if (!hasAttribute(audioElement, name)) {
                return std::nullopt;
            }
            return attribute(audioElement, name);
        };
        EpubMediaOverlaySegment segment;
        segment.textFragment = textRef.fragment;
        segment.audioHref = audioRef.href;
        segment.audioPath = audioRef.archivePath;
        // An absent or unreadable clipBegin means the start of the audio, while clipEnd stays
        // absent rather than getting a default.
        segment.clipBegin = parseClockValue(clockAttribute("clipBegin")).value_or(microseconds(0));
        segment.clipEnd = parseClockValue(clockAttribute("clipEnd"));
        overlay.segments.push_back(std::move(segment));
        return true;
    });
    return overlay;
}

std::map<int, EpubMediaOverlay>
MediaOverlayParser::parseMediaOverlays(const EpubArchive &archive, const EpubManifest &manifest,
                                       const std::vector<SpineChapter> &spine) {
    std::map<int, EpubMediaOverlay> overlays;
    for (const SpineChapter &chapter : spine) {
        // A chapter that names no overlay is an ordinary case, so unlike the two below it is not
        // logged.
        if (!chapter.mediaOverlayId || chapter.mediaOverlayId->isEmpty()) {
            continue;
        }
        const EpubAssetRef *item = manifest.find(*chapter.mediaOverlayId);
        if (!item) {
            Logger::log(QStringLiteral("[EpubV3][MediaOverlay][Parser] Missing SMIL item: chapter=") +
                        QString::number(chapter.index) + QStringLiteral(", id=") + *chapter.mediaOverlayId);
            continue;
        }
        const EpubArchive::Entry *entry = archive.findFile(item->fullPath);
        if (!entry) {
            Logger::log(QStringLiteral("[EpubV3][MediaOverlay][Parser] Missing SMIL file: ") +
                        item->fullPath);
            continue;
        }
        // Caught per chapter so that one broken SMIL document leaves the other overlays and the
        // book usable.
        try {
            EpubMediaOverlay overlay = parse(item->fullPath, archive.readText(*entry));
            if (!overlay.segments.empty()) {
                // Indexes are unique in the spine, so emplace never meets an existing key;
                // chapters that share a SMIL file each get their own copy.
                overlays.emplace(chapter.index, std::move(overlay));
            }
        } catch (const std::exception &e) {
            Logger::log(QStringLiteral("[EpubV3][MediaOverlay][Parser] Failed: chapter=") +
                        QString::number(chapter.index) + QStringLiteral(", smil=") + item->fullPath +
                        QStringLiteral(", error=") + errorText(e));
        }
    }
    return overlays;
}

} // namespace pagora::epub
