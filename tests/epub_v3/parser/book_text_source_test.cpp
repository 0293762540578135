#include "epub_test_book.h"
#include "epub_v3/parser/book_texts.h"
#include "epub_v3/parser/chapter_text.h"
#include "epub_v3/parser/chapter_xhtml_parser.h"
#include "epub_v3/parser/epub_asset_resolver.h"
#include "epub_v3/parser/epub_book_text_source.h"
#include "epub_v3/parser/epub_parser.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

namespace pagora {
namespace {

class BookTextSourceTest : public test::TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        epub::BookTexts::clearAll();
    }
    void TearDown() override {
        epub::BookTexts::clearAll();
        TempDirTest::TearDown();
    }

    // Chapter 0 and 1 hold the given bodies; chapter 2 names a document the archive does not have,
    // chapter 3 one that cannot be parsed.
    QString writeBook(const QString &first, const QString &second) {
        const QString path = root() + QStringLiteral("/book.epub");
        QString manifest;
        QString spine;
        for (int i = 0; i < 4; ++i) {
            manifest += QStringLiteral("<item id=\"c%1\" href=\"c%1.xhtml\" media-type=\"application/xhtml+xml\"/>")
                            .arg(i);
            spine += QStringLiteral("<itemref idref=\"c%1\"/>").arg(i);
        }
        test::writeZip(path, test::bookFiles(test::opfXml(manifest, spine),
                                             {{QStringLiteral("OEBPS/c0.xhtml"), test::xhtml(first)},
                                              {QStringLiteral("OEBPS/c1.xhtml"), test::xhtml(second)},
                                              {QStringLiteral("OEBPS/c3.xhtml"), QByteArray("<html><body><p>")}}));
        return path;
    }

    static QString layoutTextOf(const QString &body) {
        return epub::chapterLayoutText(
            epub::ChapterXhtmlParser().parse(QStringLiteral("c.xhtml"), test::xhtml(body)).blocks);
    }
};

// The assistant's search reads the texts the reader keeps for the book: what is kept is not read again,
// what is missing is read once and kept for the reader and the next question.
TEST_F(BookTextSourceTest, AnswersFromTheTextsKeptForTheBookAndKeepsWhatItReads) {
    const QString path = writeBook(QStringLiteral("<h1>One</h1><p>Call me Ishmael.</p>"),
                                   QStringLiteral("<ul><li>first</li><li>second</li></ul>"));
    const epub::ParsedEpub book = epub::EpubParser().parse(QStringLiteral("1"), path, QStringLiteral("t"));
    // The reader has read the first chapter (its text stands in for what the reader made of it).
    epub::ChapterTextFacts readByTheReader;
    readByTheReader.readable = true;
    readByTheReader.layoutText = QStringLiteral("as the reader read it");
    epub::BookTexts::forBook(book)->append({readByTheReader});

    const epub::EpubAssetResolver resolver;
    const BookChapterTexts chapters = epub::EpubBookTextSource().chapterTexts(QStringLiteral("1"), path, QString());
    const std::map<int, QString> expected{{0, QStringLiteral("as the reader read it")},
                                          {1, layoutTextOf(QStringLiteral("<ul><li>first</li><li>second</li></ul>"))}};
    EXPECT_EQ(chapters.texts, expected);
    EXPECT_EQ(chapters.titles.size(), 4u);
    EXPECT_FALSE(resolver.holdsBook(path));
    // What it read is kept for the book: the reader opening it finds its texts complete.
    const std::shared_ptr<epub::BookTexts> kept = epub::BookTexts::forBook(book);
    ASSERT_TRUE(kept->isComplete());
    EXPECT_EQ(kept->at(1).layoutText, expected.at(1));
    EXPECT_EQ(kept->at(1).length, epub::ChapterXhtmlParser()
                                      .parse(QStringLiteral("c1.xhtml"),
                                             test::xhtml(QStringLiteral("<ul><li>first</li><li>second</li></ul>")))
                                      .plainText.size());
    EXPECT_FALSE(kept->at(2).readable);
    EXPECT_FALSE(kept->at(3).readable);

    // The file written again is another book: read anew.
    writeBook(QStringLiteral("<p>Loomings</p>"), QStringLiteral("<p>The Carpet-Bag</p>"));
    EXPECT_EQ(epub::EpubBookTextSource().chapterTexts(QStringLiteral("1"), path, QString()).texts,
              (std::map<int, QString>{{0, QStringLiteral("Loomings")}, {1, QStringLiteral("The Carpet-Bag")}}));
}

} // namespace
} // namespace pagora
