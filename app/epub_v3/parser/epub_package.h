#pragma once

#include <QHash>
#include <QString>
#include <QStringList>
#include <chrono>
#include <map>
#include <optional>
#include <vector>

namespace pagora::epub {

// One manifest item of the package document.
struct EpubAssetRef {
    QString id;
    // The href attribute, normalised, relative to the package document's directory as written.
    QString href;
    // The package document's directory joined with href, normalised: the archive path.
    QString fullPath;
    // "" when the attribute is absent.
    QString mediaType;
    // The properties attribute split on whitespace, without empty tokens.
    QStringList properties;
    // The media-overlay attribute; an empty value counts as absent.
    std::optional<QString> mediaOverlay;

    bool operator==(const EpubAssetRef &) const = default;
};

// The manifest items by id, in the order of their first appearance. Storing an id again replaces
// the item and keeps the position it had. Items are also indexed by archive path, so that a lookup by
// path costs the same in a book of two thousand chapters as in one of ten.
class EpubManifest {
public:
    void insert(EpubAssetRef item);

    // The item stored under the id; nullptr when there is none.
    const EpubAssetRef *find(const QString &id) const;
    bool contains(const QString &id) const { return _positions.contains(id); }
    // The first item whose archive path is `path`, else the first whose archive path ends with "/" +
    // `path`; nullptr when none. With `decoded`, items' paths are compared with their percent escapes
    // decoded (a path with a malformed escape as written).
    const EpubAssetRef *findByPath(const QString &path, bool decoded) const;

    const std::vector<EpubAssetRef> &items() const { return _items; }
    qsizetype size() const { return qsizetype(_items.size()); }
    bool isEmpty() const { return _items.empty(); }

    bool operator==(const EpubManifest &other) const { return _items == other._items; }

private:
    // The first position of each whole path and of each tail of a path that follows a "/".
    struct PathIndex {
        QHash<QString, qsizetype> whole;
        QHash<QString, qsizetype> tails;
    };
    void _indexPath(qsizetype position);

    std::vector<EpubAssetRef> _items;
    QHash<QString, qsizetype> _positions;
    PathIndex _byPath;
    // Kept apart only once some path holds a percent escape; until then _byPath serves decoded lookups.
    PathIndex _byDecodedPath;
    bool _anyEscapedPath = false;
};

// One accepted chapter of the spine.
struct SpineChapter {
    // Position in ParsedEpub::spine from 0; skipped itemrefs take no index.
    int index = 0;
    // The itemref's idref: a key of the manifest.
    QString idref;
    // The manifest item's href, fullPath and media type.
    QString href;
    QString fullPath;
    QString mediaType;
    // The title of the first table-of-contents entry that points into this chapter's file.
    std::optional<QString> title;
    // The manifest item's media-overlay id.
    std::optional<QString> mediaOverlayId;
    // The href of the manifest item named by mediaOverlayId; absent when there is no such item.
    std::optional<QString> mediaOverlayHref;

    bool operator==(const SpineChapter &) const = default;
};

// One entry of the table of contents.
struct TocEntry {
    // The label, whitespace-normalised; may be empty.
    QString title;
    // Empty without a target; otherwise the target file relative to the package document's directory
    // (the same form as SpineChapter::href), then "#" and the fragment when there is one; "#" and the
    // fragment alone when the target names only a fragment.
    QString href;
    std::vector<TocEntry> children;

    bool operator==(const TocEntry &) const = default;
};

// One clip of a media overlay: a place in the chapter text and a stretch of an audio file.
struct EpubMediaOverlaySegment {
    // The text source's fragment, percent-decoded; absent when the source has none.
    std::optional<QString> textFragment;
    // The audio source's path part, normalised, relative to the SMIL document as written.
    QString audioHref;
    // The SMIL document's directory joined with audioHref, normalised: the archive path.
    QString audioPath;
    std::chrono::microseconds clipBegin{0};
    std::optional<std::chrono::microseconds> clipEnd;

    bool operator==(const EpubMediaOverlaySegment &) const = default;
};

struct EpubMediaOverlay {
    // In document order of the SMIL document.
    std::vector<EpubMediaOverlaySegment> segments;

    bool operator==(const EpubMediaOverlay &) const = default;
};

// What a book's package declares. Built once by EpubParser::parse and never changed afterwards.
struct ParsedEpub {
    // The package title, else the caller's fallback title.
    QString title;
    // The first non-empty creator.
    std::optional<QString> author;
    // Normalised archive path of the package document.
    QString opfPath;
    // The EPUB file path given to the parser; the asset resolver keys its caches by it.
    QString filePath;
    // The chapters in reading order; spine[i].index == i.
    std::vector<SpineChapter> spine;
    // Top-level table-of-contents entries; may be empty.
    std::vector<TocEntry> toc;
    bool isFixedLayout = false;
    EpubManifest manifest;
    // Chapter index to that chapter's overlay; only overlays with at least one segment.
    std::map<int, EpubMediaOverlay> mediaOverlays;
};

} // namespace pagora::epub
