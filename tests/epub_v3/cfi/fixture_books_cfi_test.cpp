// Every chapter of every shared sample book: the chapter parser and the CFI codec on real XHTML.
#include "epub_v3/cfi/epub_cfi_codec.h"
#include "epub_v3/parser/chapter_text.h"
#include "epub_v3/parser/chapter_xhtml_parser.h"
#include "epub_v3/parser/epub_asset_resolver.h"
#include "epub_v3/parser/epub_parser.h"
#include "epub_v3/parser/xml_document.h"
#include "support/temp_dir.h"

#include <QDir>
#include <gtest/gtest.h>

namespace pagora::epub {
namespace {

struct BookRun {
    qint64 characters = 0;
    int chapters = 0;
    int positions = 0;
};

// Parses every loadable chapter of the book, checks that layout offsets at every block start and end
// come back from a CFI, and counts the book's characters as the reader does (plain-text lengths).
BookRun readBook(const QString &path) {
    BookRun run;
    const ParsedEpub book = EpubParser().parse(QString(), path, QStringLiteral("fallback"));
    const EpubAssetResolver resolver;
    const ChapterXhtmlParser parser;
    const ChapterTextIndexer indexer;
    const EpubCfiCodec codec;
    for (const SpineChapter &spine : book.spine) {
        const std::optional<QByteArray> bytes = resolver.loadBytes(book, spine.href);
        if (!bytes) {
            continue; // the reader skips a chapter it cannot load
        }
        const QString where = path + u' ' + spine.href;
        try {
            requireSingleProlog(XmlDocument::parseUtf8(*bytes));
        } catch (const XmlParseError &) {
            continue; // not well-formed: the parser may refuse it
        }
        NormalizedChapter chapter;
        EXPECT_NO_THROW(chapter = parser.parse(spine.href, *bytes)) << where.toStdString();
        ++run.chapters;
        run.characters += chapter.plainText.size();

        const ChapterTextIndex index = indexer.build(*bytes);
        if (index.isEmpty()) {
            continue; // nothing to point at: writing a position fails with a clear error
        }
        const auto source = [&](int chapterIndex) {
            EXPECT_EQ(chapterIndex, spine.index);
            return index;
        };
        std::vector<int> offsets{0};
        for (const ContentBlockPtr &block : chapter.blocks) {
            offsets.push_back(offsets.back() + int(layoutTextForBlock(*block).size()));
        }
        for (const int offset : offsets) {
            const QString cfi = codec.generate(book, index, {spine.index, offset});
            const ReadingPosition back = codec.parse(cfi, book, source);
            EXPECT_EQ(back, (ReadingPosition{spine.index, std::min(offset, index.totalLength())}))
                << where.toStdString() << " " << cfi.toStdString();
            ++run.positions;
        }
    }
    resolver.clearBook(book.filePath);
    return run;
}

TEST(FixtureBooksCfi, EveryChapterParsesAndItsBlockOffsetsRoundTrip) {
    const QString dir = PAGORA_SHARED_FIXTURE("epub");
    const QStringList files = QDir(dir).entryList({QStringLiteral("*.epub")}, QDir::Files, QDir::Name);
    ASSERT_FALSE(files.isEmpty());
    int chapters = 0;
    for (const QString &file : files) {
        SCOPED_TRACE(file.toStdString());
        const QString path = dir + u'/' + file;
        const BookRun first = readBook(path);
        const BookRun second = readBook(path);
        EXPECT_EQ(first.characters, second.characters);
        EXPECT_EQ(first.positions, second.positions);
        chapters += first.chapters;
        RecordProperty(file.toStdString(), QStringLiteral("%1 chapters, %2 characters, %3 positions")
                                               .arg(first.chapters)
                                               .arg(first.characters)
                                               .arg(first.positions)
                                               .toStdString());
    }
    EXPECT_GT(chapters, 300);
}

} // namespace
} // namespace pagora::epub
