#include "screens/readers/v3/controller/reader_toc.h"

#include <QStringList>

namespace pagora {

using namespace epub;

namespace {

void appendRows(const std::vector<TocEntry> &entries, int depth, std::vector<TocRow> &rows) {
    for (const TocEntry &entry : entries) {
        rows.push_back({depth, entry});
        appendRows(entry.children, depth + 1, rows);
    }
}

} // namespace

std::vector<TocRow> flattenToc(const std::vector<TocEntry> &toc) {
    std::vector<TocRow> rows;
    appendRows(toc, 0, rows);
    return rows;
}

HrefParts splitHref(const QString &href) {
    const qsizetype hash = href.indexOf(u'#');
    if (hash < 0) {
        return {href, QString()};
    }
    return {href.left(hash), href.mid(hash + 1).trimmed()};
}

std::optional<TocTarget> tocTargetFor(const QString &href, const std::vector<SpineChapter> &spine) {
    const HrefParts parts = splitHref(href);
    if (parts.path.isEmpty()) {
        return std::nullopt;
    }
    for (const SpineChapter &chapter : spine) {
        if (chapter.href == parts.path) {
            return TocTarget{chapter.index, parts.fragment};
        }
    }
    return std::nullopt;
}

QString resolveRelativeHref(const QString &href, const QString &base) {
    if (href.isEmpty() || href.startsWith(u'/')) {
        return href;
    }
    const qsizetype slash = base.lastIndexOf(u'/');
    const QString directory = slash < 0 ? QString() : base.left(slash + 1);
    QStringList segments;
    for (const QString &segment : (directory + href).split(u'/')) {
        if (segment == QLatin1String("..")) {
            if (!segments.isEmpty()) {
                segments.removeLast();
            }
        } else if (segment != QLatin1String(".")) {
            segments.append(segment);
        }
    }
    return segments.join(u'/');
}

std::optional<int> anchorPageInChapter(const std::vector<LayoutPage> &chapterPages,
                                       const std::vector<AnchorRange> &anchors, const QString &anchorId) {
    if (anchorId.isEmpty()) {
        return std::nullopt;
    }
    for (size_t i = 0; i < chapterPages.size(); ++i) {
        for (const LayoutItemPtr &item : chapterPages[i].items) {
            if (item->anchorId && *item->anchorId == anchorId) {
                return int(i);
            }
        }
    }
    // Ids inside a paragraph or around blocks carry no item of their own: the page is the one whose
    // items show the id's first character or start where it does (a picture has no characters; a page
    // ends where the next begins, so the offset alone could name either).
    for (const AnchorRange &anchor : anchors) {
        if (anchor.anchorId != anchorId) {
            continue;
        }
        for (size_t i = 0; i < chapterPages.size(); ++i) {
            for (const LayoutItemPtr &item : chapterPages[i].items) {
                if (item->startOffset == anchor.start ||
                    (item->startOffset < anchor.start && anchor.start < item->endOffset)) {
                    return int(i);
                }
            }
        }
        // An empty id at the very end of a page: the first page reaching it.
        for (size_t i = 0; i < chapterPages.size(); ++i) {
            if (chapterPages[i].startOffset <= anchor.start && anchor.start <= chapterPages[i].endOffset) {
                return int(i);
            }
        }
        return std::nullopt;
    }
    return std::nullopt;
}

} // namespace pagora
