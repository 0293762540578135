/*
 * Opens a book in two stages: open() reads just the package, and readBookTexts() later fills the
 * shared BookTexts in batches on a worker. After each batch _applyBookTexts rebuilds the lengths
 * and total, then textsGrew tells listeners, so they see figures that match. Until a chapter is
 * covered by those texts, layoutText makes its own copy from the block model. The chapters and
 * texts are held by shared pointers, so work in flight can outlast this object, and open() must
 * come before anything that needs a package.
 */
#include "screens/readers/v3/controller/reader_document.h"

#include "core/app_exception.h"
#include "core/task.h"
#include "core/worker.h"
#include "epub_v3/cfi/epub_cfi_codec.h"
#include "epub_v3/parser/chapter_text.h"
#include "epub_v3/parser/epub_archive.h"
#include "epub_v3/parser/epub_asset_resolver.h"
#include "epub_v3/parser/epub_parser.h"
#include "screens/readers/v3/controller/reader_chrome_labels.h"
#include "utils/logger.h"

#include <QCoro/QCoroTimer>
#include <QElapsedTimer>
#include <QPointer>
#include <chrono>

namespace pagora {

using namespace epub;

// The path stays empty if open() was never called. It is set before parsing, so the resolver is
// also cleared for a book whose package failed to parse.
ReaderDocument::~ReaderDocument() {
    if (!_absolutePath.isEmpty()) {
        EpubAssetResolver().clearBook(_absolutePath);
    }
}

void ReaderDocument::open(const QString &bookId, const QString &absolutePath, const QString &title) {
    _absolutePath = absolutePath;
    // The package is read from the archive the chapters are then read from: the file is opened once.
    ParsedEpub parsed =
        EpubParser().parse(bookId, *EpubAssetResolver::openCachedArchive(absolutePath), absolutePath, title);
    if (parsed.isFixedLayout) {
        Logger::log(QStringLiteral(
            "[EpubV3][Fallback][Warning] Fixed layout detected; continue in V3 with compatibility warning"));
    }
    // Only the package is read here: chapters are read when they are shown (BookChapters), and the
    // whole book's text on a worker, after the first page (readBookTexts).
    _parsedEpub = std::move(parsed);
    // The chapters get a package copy of their own, shared and const, which stays valid for the
    // worker and for page stores after this document is gone.
    _bookChapters = std::make_shared<BookChapters>(std::make_shared<const ParsedEpub>(*_parsedEpub));
    _bookTexts = BookTexts::forBook(*_parsedEpub);
    // These caches belong to the previous package and would give its texts and CFI for the new
    // book's chapter indexes.
    _layoutTexts.clear();
    _firstCfi.reset();
    _applyBookTexts();
}

// The outer optional means "already looked for", the inner one "found". A book with no text is
// thus walked once and then remembered as having none. Before a package is read nothing is
// remembered, so a call after open() still searches.
const std::optional<QString> &ReaderDocument::firstCfi() const {
    if (!_firstCfi && _parsedEpub) {
        _firstCfi.emplace();
        for (int i = 0; i < _bookChapters->count(); ++i) {
            const std::shared_ptr<const ChapterTextIndex> index = _bookChapters->textIndex(i);
            if (index && !index->isEmpty()) {
                *_firstCfi = EpubCfiCodec().generate(*_parsedEpub, *index, ReadingPosition{i, 0});
                break;
            }
        }
    }
    // The function returns a reference, so the empty answer needs an object that outlives the
    // call.
    static const std::optional<QString> none;
    return _firstCfi ? *_firstCfi : none;
}

ReaderDocument::ShownChapters ReaderDocument::shownChapters() const {
    // Captures the chapters and the notice by value and not `this`, so the function works after
    // the document is destroyed. A notice set later reaches only functions made after that.
    return [chapters = _bookChapters, notice = _unreadableNotice](int index) -> std::shared_ptr<const NormalizedChapter> {
        if (std::shared_ptr<const NormalizedChapter> chapter = chapters->chapter(index)) {
            return chapter;
        }
        const std::optional<ChapterFailure> failure = chapters->failure(index);
        // Neither a chapter nor a failure means there is nothing to show or explain. Past this
        // point the index is used directly on the spine.
        if (!failure) {
            return nullptr;
        }
        TextRun run;
        run.text = notice ? notice(*failure) : unreadableChapterNotice(*failure, AppLocalizationsZh());
        auto shown = std::make_shared<NormalizedChapter>();
        shown->href = chapters->book()->spine[size_t(index)].href;
        shown->blocks = {std::make_shared<const TextParagraph>(RunList{run}, std::nullopt, std::nullopt, std::nullopt,
                                                              std::nullopt, std::nullopt)};
        shown->plainText = run.text;
        return shown;
    };
}

// If chapter 0 fails but chapter 1 can be read, the result is none; only when all fail is chapter
// 0's failure returned. The spine length check keeps an empty book from asking for it.
std::optional<ChapterFailure> ReaderDocument::unreadableBook() const {
    for (int i = 0; i < spineLength(); ++i) {
        if (_bookChapters->chapter(i)) {
            return std::nullopt;
        }
    }
    return spineLength() > 0 ? _bookChapters->failure(0) : std::nullopt;
}

int ReaderDocument::readableChapterCount() const {
    int readable = 0;
    for (int i = 0; i < knownChapterCount(); ++i) {
        readable += _bookTexts->at(i).readable ? 1 : 0;
    }
    return readable;
}

// Safe to call repeatedly: a complete book returns at once, and a call during a read waits for
// that one. For 70 chapters the batches start at 0, 32 and 64.
QCoro::Task<> ReaderDocument::readBookTexts() {
    if (!_parsedEpub || !_bookTexts || _bookTexts->isComplete()) {
        co_return;
    }
    if (_readingBookTexts) {
        // Another call is reading: wait for it to finish.
        QPointer<ReaderDocument> self(this);
        // The document may be deleted during the sleep, so self is tested before the member flag.
        // The wait also ends when the other read fails, so returning does not prove that the texts
        // are complete.
        while (self && _readingBookTexts) {
            co_await QCoro::sleepFor(std::chrono::milliseconds(8));
        }
        co_return;
    }
    // Chapters handed to the worker at a time: small enough that the totals grow visibly, large enough
    // that the hand-overs cost nothing.
    constexpr int kBatch = 32;
    QPointer<ReaderDocument> self(this);
    const std::shared_ptr<BookTexts> texts = _bookTexts;
    _readingBookTexts = true;
    QElapsedTimer walk;
    walk.start();
    // The worker reads from an archive of its own: the asset resolver's belongs to the UI thread.
    std::shared_ptr<const EpubArchive> archive;
    const std::shared_ptr<const ParsedEpub> book = _bookChapters->book();
    try {
        while (!texts->isComplete()) {
            const int from = texts->readyCount();
            // The job holds copies and shared pointers, never `this`, so it can finish after the
            // document is gone. The first batch opens the archive and hands it back for the later
            // ones to reuse.
            auto work = [book, archive, from] {
                const std::shared_ptr<const EpubArchive> source =
                    archive ? archive : std::shared_ptr<const EpubArchive>(EpubArchive::open(book->filePath));
                return std::make_pair(source, BookTexts::readFacts(*book, *source, from, from + kBatch));
            };
            auto read = co_await runOnWorker(std::move(work));
            // After the await the object may no longer exist; no member may be touched before this
            // test.
            if (!self) {
                co_return;
            }
            archive = read.first;
            // The texts are shared and may have grown during the await. If the count went from 32
            // to 64 meanwhile, this batch is dropped instead of being added twice, and the loop
            // goes on from 64.
            if (texts->readyCount() == from) {
                texts->append(std::move(read.second));
            }
            // open() may have put another book's texts in place; this batch then must not change
            // the figures shown.
            if (texts == _bookTexts) {
                _applyBookTexts();
                emit textsGrew();
            }
        }
        Logger::log(QStringLiteral("[EpubV3][Parser] Chapter normalization done: chapters=%1, elapsedMs=%2")
                        .arg(texts->spineLength())
                        .arg(walk.elapsed()));
    } catch (const std::exception &e) {
        // The chapters shown are read on their own; only the whole-book figures stay short.
        Logger::log(QStringLiteral("[EpubV3][Parser][Error] ") + errorText(e));
    }
    // Reached after success and failure alike, so waiting calls are released and a later call can
    // continue from the chapters already read.
    if (self) {
        _readingBookTexts = false;
    }
}

// Recomputes from zero, so repeated calls do not count a chapter twice. With three chapters and
// two known, of 100 and 50 characters, the lengths are {100, 50, 0} and the total is 150.
void ReaderDocument::_applyBookTexts() {
    const int spine = _parsedEpub ? int(_parsedEpub->spine.size()) : 0;
    _chapterLengths.assign(size_t(spine), 0);
    _totalChars = 0;
    for (int i = 0; _bookTexts && i < _bookTexts->readyCount() && i < spine; ++i) {
        _chapterLengths[size_t(i)] = _bookTexts->at(i).length;
        _totalChars += _chapterLengths[size_t(i)];
    }
}

const QString &ReaderDocument::layoutText(int chapterIndex) const {
    if (_bookTexts && chapterIndex >= 0 && chapterIndex < _bookTexts->readyCount()) {
        return _bookTexts->at(chapterIndex).layoutText;
    }
    auto found = _layoutTexts.find(chapterIndex);
    if (found == _layoutTexts.end()) {
        const std::shared_ptr<const NormalizedChapter> chapter = _bookChapters->chapter(chapterIndex);
        // An unreadable chapter is stored as an empty text, so it is not asked for again here. Map
        // entries keep their address when others are added, so references returned earlier stay
        // valid until open() clears the map.
        found = _layoutTexts.emplace(chapterIndex, chapter ? chapterLayoutText(chapter->blocks) : QString()).first;
    }
    return found->second;
}

// --- in-book search

std::map<int, QString> ReaderDocument::searchChapterTexts(int from) {
    std::map<int, QString> texts;
    if (!_parsedEpub) {
        return texts;
    }
    // A search covers the whole book: it waits for the one read of its texts, never reads them itself.
    if (!_readingBookTexts && !textsComplete()) {
        // The task runs up to its first wait inside this call, so the reading flag is already set
        // on return and the next search does not start a second read.
        detach(readBookTexts());
    }
    // A caller can pass the number of chapters it has already searched to get only the new ones.
    // Unreadable chapters are left out, so the keys may have gaps.
    for (int i = std::max(from, 0); _bookTexts && i < _bookTexts->readyCount(); ++i) {
        if (_bookTexts->at(i).readable) {
            texts.emplace(i, _bookTexts->at(i).layoutText);
        }
    }
    return texts;
}

std::map<int, std::vector<int>> ReaderDocument::searchChapterBreaks(int from) const {
    std::map<int, std::vector<int>> breaks;
    if (!_parsedEpub) {
        return breaks;
    }
    for (int i = std::max(from, 0); _bookTexts && i < _bookTexts->readyCount(); ++i) {
        // The same filter as in searchChapterTexts, so for the same `from` and known chapters both
        // maps have the same keys.
        if (_bookTexts->at(i).readable) {
            breaks.emplace(i, _bookTexts->at(i).layoutBreaks);
        }
    }
    return breaks;
}

// Comes from the package alone, so it covers the whole spine, unreadable chapters included, before
// any text is read. Keys are places in the spine, as in the text maps.
std::map<int, QString> ReaderDocument::searchChapterTitles() const {
    std::map<int, QString> titles;
    if (!_parsedEpub) {
        return titles;
    }
    for (size_t i = 0; i < _parsedEpub->spine.size(); ++i) {
        titles.emplace(int(i), _parsedEpub->spine[i].title.value_or(QString()));
    }
    return titles;
}

} // namespace pagora
