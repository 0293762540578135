#pragma once

#include "epub_v3/parser/epub_package.h"

#include <QByteArray>
#include <QString>
#include <memory>
#include <optional>
#include <vector>

namespace pagora::epub {

class EpubArchive;

// The document of a spine item, read from an archive of the caller's own (safe on any thread, the
// archive being used by that thread alone); nothing when the book does not have it. Throws when the
// document cannot be read or inflates beyond the cap on text members.
std::optional<QByteArray> readSpineDocument(const ParsedEpub &book, const EpubArchive &archive, int index);

// What one chapter's text gives the whole-book work (progress, search, marks).
struct ChapterTextFacts {
    // False for a document that is missing or cannot be parsed.
    bool readable = false;
    // The length of the chapter's plain text.
    int length = 0;
    // The layout texts of its blocks joined: the offsets of its layout and the text searched.
    QString layoutText;
    // Where that text runs blocks, list entries and table cells together (chapterLayoutBreaks).
    std::vector<int> layoutBreaks;
};

// The text facts of a book's chapters, in spine order, as far as they have been read. A book's facts
// are kept for the process (per file, size and modification time), so a book opened again, and every
// search in it, reads no chapter a second time. Filled and read on the UI thread; the chapters are read
// on a worker (readFacts).
class BookTexts {
public:
    // The facts kept for this book's file, or a new empty record for it. Only the few books opened
    // last are kept.
    static std::shared_ptr<BookTexts> forBook(const ParsedEpub &book);
    // Drops every kept record (tests).
    static void clearAll();

    explicit BookTexts(int spineLength);

    int spineLength() const { return int(_facts.capacity()); }
    // Chapters 0 .. readyCount() − 1 are known.
    int readyCount() const { return int(_facts.size()); }
    bool isComplete() const { return readyCount() == spineLength(); }
    // A known chapter's facts; the reference stays valid for the record's life.
    const ChapterTextFacts &at(int index) const { return _facts[size_t(index)]; }
    // The next chapters' facts, in spine order.
    void append(std::vector<ChapterTextFacts> facts);

    // Reads chapters [from, to) of the book from an archive of the caller's own: safe on any thread
    // (the archive is used by that thread alone). A chapter that cannot be read or parsed is unreadable.
    static std::vector<ChapterTextFacts> readFacts(const ParsedEpub &book, const EpubArchive &archive, int from, int to);
    // One chapter's facts, read as readFacts reads it, except that a document the archive refuses
    // (too large, damaged) throws; a missing or unparsable one is unreadable.
    static ChapterTextFacts readChapter(const ParsedEpub &book, const EpubArchive &archive, int index);
    // How many chapters readChapter has read in this process, on any thread (tests and benchmarks).
    static long chaptersRead();

private:
    // Reserved to the spine's length, never reallocated: references from at() stay valid.
    std::vector<ChapterTextFacts> _facts;
};

} // namespace pagora::epub
