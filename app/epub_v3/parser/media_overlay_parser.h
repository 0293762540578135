#pragma once

#include "epub_v3/parser/epub_package.h"

#include <QString>
#include <chrono>
#include <map>
#include <optional>
#include <vector>

namespace pagora::epub {

class EpubArchive;

// A source of a SMIL text or audio element, resolved against the SMIL document's directory.
struct ResolvedMediaOverlayRef {
    // The path part, normalised, as written.
    QString href;
    // The SMIL directory joined with the path part, normalised.
    QString archivePath;
    // The fragment, percent-decoded; absent when empty.
    std::optional<QString> fragment;
};

// Reads SMIL media-overlay documents into segments that pair a place in the chapter text with a clip
// of an audio file.
class MediaOverlayParser {
public:
    // Largest clock value accepted, in microseconds (about 285 years); larger values read as none.
    static constexpr int64_t kMaxClockMicroseconds = int64_t(9'000'000'000'000'000);

    // One SMIL document found at the given archive path. Throws XmlParseError when the text is not
    // well-formed and AppException when a fragment holds a malformed percent escape.
    static EpubMediaOverlay parse(const QString &smilPath, const QString &text);

    // A SMIL clock value ("250ms", "1.5s", "12", "1:30", "0:00:02.5"); none when absent, blank,
    // unreadable, not finite or too large.
    static std::optional<std::chrono::microseconds> parseClockValue(const std::optional<QString> &value);

    static ResolvedMediaOverlayRef resolveRef(const QString &source, const QString &smilDirectory);

    // The overlays of the spine's chapters, keyed by chapter index; only overlays with at least one
    // segment. A missing or broken SMIL document is logged and leaves its chapter out.
    static std::map<int, EpubMediaOverlay> parseMediaOverlays(const EpubArchive &archive,
                                                              const EpubManifest &manifest,
                                                              const std::vector<SpineChapter> &spine);
};

} // namespace pagora::epub
