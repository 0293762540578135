#pragma once

#include "epub_v3/cfi/chapter_text_index.h"
#include "epub_v3/parser/chapter_model.h"
#include "epub_v3/parser/epub_package.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>

namespace pagora::epub {

// Why a chapter of the spine cannot be read: its document is not in the book, is larger than the cap on
// what is read of one member, holds blocks nested too deeply, is not well-formed XML, or cannot be read
// for another reason (a damaged archive).
enum class ChapterFailure { missing, tooLarge, nestedTooDeep, malformed, unreadable };

// The chapters of one open book, read when they are first asked for: a chapter's block model is made
// from its document, and its text index from the same bytes when a CFI first needs it. Only the
// chapters used most recently are kept (reading one again costs one chapter's parse). A book of
// thousands of chapters thus opens as fast as one of ten, and holds a few chapters at a time. It holds
// its own copy of the package, so whoever keeps it (a page store still laying out) may outlive the
// reader that made it. Use from the UI thread only (documents come through the asset resolver).
class BookChapters {
public:
    static constexpr size_t kDefaultCapacity = 24;

    // No book: every chapter is absent.
    BookChapters() = default;
    explicit BookChapters(std::shared_ptr<const ParsedEpub> book, size_t capacity = kDefaultCapacity);

    // The package the chapters are read from; null when there is no book.
    const std::shared_ptr<const ParsedEpub> &book() const { return _book; }
    int count() const;
    // The chapter's block model; null for an index outside the spine and for a document that is
    // missing or cannot be parsed (logged once).
    std::shared_ptr<const NormalizedChapter> chapter(int index) const;
    // The chapter's text index (for CFIs); null where chapter() is.
    std::shared_ptr<const ChapterTextIndex> textIndex(int index) const;
    // Why chapter() gives no model for a chapter of the spine (read now when it is not held); none for
    // a readable chapter and an index outside the spine.
    std::optional<ChapterFailure> failure(int index) const;

private:
    struct Held {
        std::shared_ptr<const NormalizedChapter> chapter;
        // The document, until its text index is made.
        QByteArray bytes;
        std::shared_ptr<const ChapterTextIndex> textIndex;
        uint64_t lastUse = 0;
    };
    Held *_load(int index) const;

    std::shared_ptr<const ParsedEpub> _book;
    size_t _capacity = kDefaultCapacity;
    mutable std::map<int, Held> _held;
    mutable std::map<int, ChapterFailure> _unreadable;
    mutable uint64_t _clock = 0;
};

} // namespace pagora::epub
