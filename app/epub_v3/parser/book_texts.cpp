/*
 * Extracts the text facts of a book's chapters from its archive and shares them between callers
 * through a small in-memory list of recently used books. A book is recognised by the state of its
 * file on disk, so a changed file gets a fresh, empty BookTexts. Reading and storing are separate
 * steps: readFacts() produces facts without touching the list, and append() adds them to a
 * BookTexts.
 */
#include "epub_v3/parser/book_texts.h"

#include "epub_v3/parser/chapter_text.h"
#include "epub_v3/parser/chapter_xhtml_parser.h"
#include "epub_v3/parser/epub_archive.h"
#include "epub_v3/parser/epub_asset_resolver.h"

#include <QFile>
#include <atomic>
#include <deque>
#include <sys/stat.h>

namespace pagora::epub {

namespace {

// Books whose facts are kept: a few, the ones opened last.
constexpr size_t kKeptBooks = 3;

struct Kept {
    QString key;
    std::shared_ptr<BookTexts> texts;
};

std::atomic<long> chapterReads{0};

// Ordered from most to least recently used. Nothing here locks it, so forBook() and clearAll()
// must not run at the same time.
std::deque<Kept> &kept() {
    static std::deque<Kept> books;
    return books;
}

// The file as it is now: a file written again (even under the same name and size) is another book.
QString keyOf(const ParsedEpub &book) {
    struct stat status {};
    // An empty key means the file's state is unknown; forBook() then keeps nothing.
    if (stat(QFile::encodeName(book.filePath).constData(), &status) != 0) {
        return QString();
    }
    // The change time is included because a file's modification time can be set back after a
    // rewrite.
    return QStringLiteral("%1|%2|%3|%4.%5|%6.%7|%8")
        .arg(book.filePath)
        .arg(qint64(status.st_dev))
        .arg(qint64(status.st_ino))
        .arg(qint64(status.st_mtim.tv_sec))
        .arg(qint64(status.st_mtim.tv_nsec))
        .arg(qint64(status.st_ctim.tv_sec))
        .arg(qint64(status.st_ctim.tv_nsec))
        .arg(qint64(status.st_size));
}

} // namespace

// Gives nullopt when the index is outside the spine, the manifest lacks the item or the archive
// lacks its file. An exception while reading the bytes goes on to the caller.
std::optional<QByteArray> readSpineDocument(const ParsedEpub &book, const EpubArchive &archive, int index) {
    if (index < 0 || index >= int(book.spine.size())) {
        return std::nullopt;
    }
    const EpubAssetRef *item = EpubAssetResolver::findItem(book.manifest, book.spine[size_t(index)].href);
    const EpubArchive::Entry *entry = item ? archive.findFile(item->fullPath) : nullptr;
    return entry ? std::optional<QByteArray>(archive.readBytes(*entry, ZipArchive::kMaxTextMemberBytes))
                 : std::nullopt;
}

std::shared_ptr<BookTexts> BookTexts::forBook(const ParsedEpub &book) {
    const QString key = keyOf(book);
    if (key.isEmpty()) {
        return std::make_shared<BookTexts>(int(book.spine.size()));
    }
    std::deque<Kept> &books = kept();
    for (auto it = books.begin(); it != books.end(); ++it) {
        if (it->key == key && it->texts->spineLength() == int(book.spine.size())) {
            // Copied before the erase, which invalidates the iterator.
            Kept found = *it;
            books.erase(it);
            books.push_front(found);
            return found.texts;
        }
    }
    books.push_front({key, std::make_shared<BookTexts>(int(book.spine.size()))});
    if (books.size() > kKeptBooks) {
        // Drops only the list's reference; a caller still holding that BookTexts keeps it alive.
        books.pop_back();
    }
    return books.front().texts;
}

void BookTexts::clearAll() {
    kept().clear();
}

BookTexts::BookTexts(int spineLength) {
    _facts.reserve(size_t(std::max(spineLength, 0)));
}

// Facts carry no index, so callers must append them in spine order, without gaps. Those left over
// once the book is complete are dropped.
void BookTexts::append(std::vector<ChapterTextFacts> facts) {
    for (ChapterTextFacts &fact : facts) {
        if (isComplete()) {
            return;
        }
        _facts.push_back(std::move(fact));
    }
}

// Returns one fact per index, even for chapters that fail, so positions stay aligned with the
// spine. The range is clipped: from −2 to 3 in a ten-chapter book reads 0, 1 and 2, and the first
// fact is then chapter 0's.
std::vector<ChapterTextFacts> BookTexts::readFacts(const ParsedEpub &book, const EpubArchive &archive, int from,
                                                   int to) {
    std::vector<ChapterTextFacts> facts;
    for (int index = std::max(from, 0); index < std::min(to, int(book.spine.size())); ++index) {
        try {
            facts.push_back(readChapter(book, archive, index));
        } catch (const std::exception &) {
            // Unreadable, as the reader finds it when it shows the chapter.
            facts.emplace_back();
        }
    }
    return facts;
}

long BookTexts::chaptersRead() {
    return chapterReads.load();
}

ChapterTextFacts BookTexts::readChapter(const ParsedEpub &book, const EpubArchive &archive, int index) {
    // Counted before the read, so missing and unparsable chapters count too.
    ++chapterReads;
    ChapterTextFacts fact;
    std::optional<QByteArray> bytes = readSpineDocument(book, archive, index);
    if (!bytes) {
        return fact;
    }
    try {
        const NormalizedChapter chapter =
            ChapterXhtmlParser().parse(book.spine[size_t(index)].href, std::move(*bytes));
        fact.readable = true;
        fact.length = int(chapter.plainText.size());
        fact.layoutText = chapterLayoutText(chapter.blocks);
        fact.layoutBreaks = chapterLayoutBreaks(chapter.blocks);
    } catch (const std::exception &) {
        // Discards what was filled in before the exception, since readable may already be true.
        fact = ChapterTextFacts();
    }
    return fact;
}

} // namespace pagora::epub
