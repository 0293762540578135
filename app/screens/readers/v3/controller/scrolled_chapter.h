#pragma once

#include "epub_v3/parser/chapter_model.h"

#include <QString>
#include <optional>
#include <utility>
#include <vector>

// The scrolled reading mode's model of a chapter: its blocks one after the other, each with its place
// in the chapter's layout offsets (the offsets pages use, so both modes share one offset space) and the
// key its view is found by.
namespace pagora {

struct ChapterBlockEntry {
    int blockIndex = 0;
    epub::ContentBlockPtr block;
    int start = 0;
    int end = 0;
    QString key;
};

// "chapter-" + chapter + "-block-" + block.
QString chapterBlockKey(int chapterIndex, int blockIndex);

// The entries of a chapter: each block's length is that of its layout text, the first starts at 0 and
// each starts where the one before ends. None for a missing chapter.
std::vector<ChapterBlockEntry> chapterBlockEntries(const epub::NormalizedChapter *chapter, int chapterIndex);

// The entry to bring into view for an offset: the first whose range holds it (start ≤ offset < end),
// else the first starting at or after it, else the last; none without entries.
std::optional<int> entryForOffset(const std::vector<ChapterBlockEntry> &entries, int offset);

// The scrolled chapter as the reader's controller sees it on screen. Implemented by the scrolled view,
// which registers itself with the controller while it exists.
class ScrolledChapterViewport {
public:
    virtual ~ScrolledChapterViewport() = default;
    // The viewport's height; 0 while it has none.
    virtual double viewportExtent() const = 0;
    // Whether the current chapter is laid out, so its extents are known.
    virtual bool hasExtents() const = 0;
    // The top of a laid-out block's box from the viewport's top; none when the block is not laid out.
    virtual std::optional<double> blockTopInViewport(const QString &key) const = 0;
    // Moves, without animation, to the chapter's start or end.
    virtual void jumpToExtent(bool toEnd) = 0;
    // Brings a block's top to the viewport's top (over 260 ms when animated), or with a chapter offset
    // the top of the block's line holding it; false when the block is not laid out. The view reports
    // the position to the controller when the scroll ends.
    virtual bool scrollBlockToTop(const QString &key, bool animated, std::optional<int> charOffset = std::nullopt) = 0;
    // The chapter offsets [start, end) of the first line of text whose top is at or below the viewport's
    // top; none when no text is laid out there.
    virtual std::optional<std::pair<int, int>> topLineRange() const = 0;
};

} // namespace pagora
