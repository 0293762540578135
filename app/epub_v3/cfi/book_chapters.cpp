/*
 * Reads spine chapters on demand and caches them. The public getters go through _load, which
 * answers from the cache or parses the document, and records a failure so that the same chapter is
 * not tried again. The parsed bytes stay with a chapter until its text index is first asked for.
 * The getters are const but change the cache, the failure map and the use clock.
 */
#include "epub_v3/cfi/book_chapters.h"

#include "core/app_exception.h"
#include "epub_v3/parser/chapter_xhtml_parser.h"
#include "epub_v3/parser/epub_asset_resolver.h"
#include "epub_v3/parser/xml_document.h"
#include "utils/logger.h"
#include "utils/zip_archive.h"

namespace pagora::epub {

// At least one chapter is held: with a capacity of 0, _load would try to evict from an empty map.
BookChapters::BookChapters(std::shared_ptr<const ParsedEpub> book, size_t capacity)
    : _book(std::move(book)), _capacity(std::max<size_t>(capacity, 1)) {}

int BookChapters::count() const {
    return _book ? int(_book->spine.size()) : 0;
}

std::shared_ptr<const NormalizedChapter> BookChapters::chapter(int index) const {
    const Held *held = _load(index);
    return held ? held->chapter : nullptr;
}

std::shared_ptr<const ChapterTextIndex> BookChapters::textIndex(int index) const {
    Held *held = _load(index);
    if (held && !held->textIndex && !held->bytes.isNull()) {
        try {
            held->textIndex = std::make_shared<const ChapterTextIndex>(ChapterTextIndexer().build(held->bytes));
        } catch (const std::exception &e) {
            Logger::log(QStringLiteral("[EpubV3][Parser][Warning] Chapter %1 has no text index: %2")
                            .arg(index)
                            .arg(errorText(e)));
        }
        // Dropped after a failed build too, so a chapter without an index is not rebuilt and
        // logged on each call; it gets another try only once it has been evicted and loaded again.
        held->bytes = QByteArray();
    }
    return held ? held->textIndex : nullptr;
}

std::optional<ChapterFailure> BookChapters::failure(int index) const {
    // Called for its side effect of filling _unreadable; for a readable chapter this also counts
    // as a use and may evict another one.
    _load(index);
    const auto found = _unreadable.find(index);
    return found == _unreadable.end() ? std::nullopt : std::optional<ChapterFailure>(found->second);
}

BookChapters::Held *BookChapters::_load(int index) const {
    if (index < 0 || index >= count() || _unreadable.count(index) > 0) {
        return nullptr;
    }
    if (const auto found = _held.find(index); found != _held.end()) {
        found->second.lastUse = ++_clock;
        return &found->second;
    }
    const QString &href = _book->spine[size_t(index)].href;
    Held held;
    try {
        const std::optional<QByteArray> bytes = EpubAssetResolver().readBytesUncached(*_book, href);
        if (!bytes) {
            _unreadable.emplace(index, ChapterFailure::missing);
            return nullptr;
        }
        held.chapter = std::make_shared<const NormalizedChapter>(ChapterXhtmlParser().parse(href, *bytes));
        held.bytes = *bytes;
    } catch (const std::exception &e) {
        // One broken document costs its own chapter, not the book.
        Logger::log(QStringLiteral("[EpubV3][Parser][Warning] Chapter %1 unreadable: %2").arg(index).arg(errorText(e)));
        ChapterFailure failure = ChapterFailure::unreadable;
        if (dynamic_cast<const ZipMemberTooLargeError *>(&e)) {
            failure = ChapterFailure::tooLarge;
        } else if (dynamic_cast<const ChapterParseError *>(&e)) {
            failure = ChapterFailure::nestedTooDeep;
        } else if (dynamic_cast<const XmlParseError *>(&e)) {
            failure = ChapterFailure::malformed;
        }
        _unreadable.emplace(index, failure);
        return nullptr;
    }
    // Evicts before inserting, so the new chapter cannot be the victim. With capacity 2, loading
    // 0, 1, then 0 again stamps them 3 and 2, and loading chapter 2 drops chapter 1.
    if (_held.size() >= _capacity) {
        auto oldest = _held.begin();
        for (auto it = _held.begin(); it != _held.end(); ++it) {
            if (it->second.lastUse < oldest->second.lastUse) {
                oldest = it;
            }
        }
        _held.erase(oldest);
    }
    held.lastUse = ++_clock;
    return &_held.insert_or_assign(index, std::move(held)).first->second;
}

} // namespace pagora::epub
