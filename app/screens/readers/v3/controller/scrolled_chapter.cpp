/*
 * Lays a chapter's blocks end to end in one run of layout offsets and finds the block an offset
 * belongs to, as an index into the entries it was given.
 */
#include "screens/readers/v3/controller/scrolled_chapter.h"

#include "epub_v3/parser/chapter_text.h"

namespace pagora {

QString chapterBlockKey(int chapterIndex, int blockIndex) {
    return QStringLiteral("chapter-%1-block-%2").arg(chapterIndex).arg(blockIndex);
}

std::vector<ChapterBlockEntry> chapterBlockEntries(const epub::NormalizedChapter *chapter, int chapterIndex) {
    std::vector<ChapterBlockEntry> entries;
    if (!chapter) {
        return entries;
    }
    entries.reserve(chapter->blocks.size());
    int offset = 0;
    for (size_t i = 0; i < chapter->blocks.size(); ++i) {
        const int length = int(epub::layoutTextForBlock(*chapter->blocks[i]).size());
        entries.push_back(
            {int(i), chapter->blocks[i], offset, offset + length, chapterBlockKey(chapterIndex, int(i))});
        offset += length;
    }
    return entries;
}

std::optional<int> entryForOffset(const std::vector<ChapterBlockEntry> &entries, int offset) {
    if (entries.empty()) {
        return std::nullopt;
    }
    for (size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].start <= offset && offset < entries[i].end) {
            return int(i);
        }
    }
    // Reached when no range holds the offset. An empty block holds nothing: with ranges 0 to 5 and
    // 5 to 5, offset 5 lands on the second here, while 9 passes both loops and gets the last.
    for (size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].start >= offset) {
            return int(i);
        }
    }
    return int(entries.size()) - 1;
}

} // namespace pagora
