#pragma once

#include "epub_v3/cfi/book_chapters.h"
#include "epub_v3/parser/book_texts.h"
#include "epub_v3/parser/epub_package.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace pagora {

// The open book as read from its file: the package, its chapters (each read when it is first asked
// for) and the whole book's texts. After the first page shows, the texts are read on a worker in spine
// order; each chapter's plain-text length and their sum grow with them (textsGrew) until complete.
// Everything runs on the UI thread; a read still on its way when the document is gone is dropped.
class ReaderDocument : public QObject {
    Q_OBJECT
public:
    ReaderDocument() = default;
    ~ReaderDocument() override;

    // Reads the package of the book at this path; the chapters are read later, when shown. Throws when
    // the package cannot be read.
    void open(const QString &bookId, const QString &absolutePath, const QString &title);

    const std::optional<epub::ParsedEpub> &parsedEpub() const { return _parsedEpub; }
    // The package, or null before it is read.
    const epub::ParsedEpub *package() const { return _parsedEpub ? &*_parsedEpub : nullptr; }
    // The number of chapters in the spine.
    int spineLength() const { return _bookChapters->count(); }
    // A chapter's block model, read now when it is not held; null outside the spine and for a chapter
    // that could not be read.
    std::shared_ptr<const epub::NormalizedChapter> chapter(int chapterIndex) const {
        return _bookChapters->chapter(chapterIndex);
    }
    std::shared_ptr<const epub::ChapterTextIndex> textIndex(int chapterIndex) const {
        return _bookChapters->textIndex(chapterIndex);
    }
    // What the reader shows of a chapter: its block model, or for a chapter of the spine that cannot be
    // read one paragraph saying so and why (the notice); null outside the spine.
    using ShownChapters = std::function<std::shared_ptr<const epub::NormalizedChapter>(int)>;
    std::shared_ptr<const epub::NormalizedChapter> shownChapter(int chapterIndex) const {
        return shownChapters()(chapterIndex);
    }
    // shownChapter for a page store, which may outlive the document.
    ShownChapters shownChapters() const;
    // The notice shown in place of a chapter that cannot be read, in the interface language of the
    // moment it is laid out (Chinese until set).
    void setUnreadableChapterNotice(std::function<QString(epub::ChapterFailure)> notice) {
        _unreadableNotice = std::move(notice);
    }
    // Why nothing of the book can be shown: the failure of its first chapter when no chapter of the spine
    // can be read (chapters are read up to the first readable one); none for a book with a readable
    // chapter or without chapters.
    std::optional<epub::ChapterFailure> unreadableBook() const;
    // Shared with the page stores, which may outlive the reader while a layout is in flight.
    const std::shared_ptr<epub::BookChapters> &chapters() const { return _bookChapters; }
    // The CFI of the book's first text position (made when first asked for).
    const std::optional<QString> &firstCfi() const;

    // Each chapter's plain-text length (0 where unreadable) and their sum, over the chapters read so far.
    const std::vector<int> &chapterLengths() const { return _chapterLengths; }
    int totalChars() const { return _totalChars; }
    // How many chapters, from the first, the book's texts know.
    int knownChapterCount() const { return _bookTexts ? _bookTexts->readyCount() : 0; }
    bool textsComplete() const { return _bookTexts && _bookTexts->isComplete(); }
    // Of the chapters known, those that could be read.
    int readableChapterCount() const;
    // Reads the chapters the book's texts do not yet know, on a worker, in batches and in spine order;
    // each batch is applied as it arrives. Completes when the book is read or the document is gone.
    QCoro::Task<> readBookTexts();
    // A chapter's layout text: the book's texts' once known, else made from the chapter on first use.
    const QString &layoutText(int chapterIndex) const;

    // --- in-book search
    // The layout text of every readable chapter the book's texts know, by spine index, from chapter
    // `from` on. Nothing is read here: while the book is incomplete its chapters are being read on the
    // worker (the read is started when it is not), and textsGrew tells when more are known.
    std::map<int, QString> searchChapterTexts(int from = 0);
    // Where each of those texts runs blocks, list entries and table cells together (chapterLayoutBreaks).
    std::map<int, std::vector<int>> searchChapterBreaks(int from = 0) const;
    // The spine titles ("" when none).
    std::map<int, QString> searchChapterTitles() const;

signals:
    // More of the book's chapters were read: the lengths, the total and what search covers grew.
    void textsGrew();

private:
    void _applyBookTexts();

    std::optional<epub::ParsedEpub> _parsedEpub;
    std::shared_ptr<epub::BookChapters> _bookChapters = std::make_shared<epub::BookChapters>();
    std::shared_ptr<epub::BookTexts> _bookTexts;
    bool _readingBookTexts = false;
    mutable std::optional<std::optional<QString>> _firstCfi;
    // Layout texts of chapters the book's texts do not know yet, made on first use.
    mutable std::map<int, QString> _layoutTexts;
    std::vector<int> _chapterLengths;
    int _totalChars = 0;
    QString _absolutePath;
    std::function<QString(epub::ChapterFailure)> _unreadableNotice;
};

} // namespace pagora
