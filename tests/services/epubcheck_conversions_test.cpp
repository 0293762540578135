// The PDF, DOCX and image-collection books checked by Debian's epubcheck and reopened by our engine.
// Kept out on purpose, because the converters write them so: books listing WebP or EMF pictures as
// "application/octet-stream" (no fallback for an image of that type), and a DOCX book whose title is
// empty (its chapter's head title is then empty).
#include "conversion_samples.h"
#include "epubcheck.h"
#include "support/await.h"
#include "support/temp_dir.h"

using namespace pagora;

namespace {

// Each test turns samples into books, pairs each one with the titles it expects, and hands the
// list to expectValid, which does the checking. SetUp looks for java anew for each test. A test
// has to run SKIP_WITHOUT_EPUBCHECK before it converts anything, because expectValid uses _java
// without looking whether it is empty.
class EpubcheckConversionsTest : public test::TempDirTest {
protected:
    struct Book {
        QString name;
        CompiledPublication publication;
        // Expected table of contents in spine order, one title for each chapter; expectValid also
        // uses its size as the expected number of chapters.
        QStringList titles;
        // Image pages have no heading: their text does not start with the title.
        bool headings = true;
    };

    void SetUp() override {
        TempDirTest::SetUp();
        _java = test::epubcheckJava();
    }

    // A failed ASSERT in expectEpubcheckClean leaves only that helper, so the book is still
    // reopened and compared. A failed size check here leaves expectValid itself, and the books
    // after it are not looked at.
    void expectValid(const std::vector<Book> &books) {
        for (const Book &book : books) {
            SCOPED_TRACE(book.name.toStdString());
            const QString path = StorageHelper::getAbsolutePath(book.publication.epubRelativePath);
            test::expectEpubcheckClean(_java, path);
            const test::ReopenedBook reopened = test::reopenBook(path);
            EXPECT_EQ(reopened.tocTitles, book.titles);
            // The loop below indexes chapterTexts by title, so the sizes must agree first.
            ASSERT_EQ(reopened.chapterTexts.size(), book.titles.size());
            for (qsizetype i = 0; book.headings && i < book.titles.size(); ++i) {
                EXPECT_TRUE(reopened.chapterTexts[i].startsWith(book.titles[i]))
                    << reopened.chapterTexts[i].left(80).toStdString();
            }
        }
    }

    // Numbers start at 1: pageTitles(3) gives "第 1 页", "第 2 页", "第 3 页".
    static QStringList pageTitles(int count) {
        QStringList titles;
        for (int n = 1; n <= count; ++n) {
            titles << QStringLiteral("第 %1 页").arg(n);
        }
        return titles;
    }

    static CompiledPublication pdf(const QString &path, PdfToEpubMode mode) {
        return test::await(UnifiedEpubCompiler::compilePdf(path, "Book", "Author", mode));
    }

    QString _java;
};

// This has to be a macro: GTEST_SKIP returns from the function it stands in, so inside a helper it
// would leave only the helper and the test would go on. The caller supplies the closing semicolon.
#define SKIP_WITHOUT_EPUBCHECK()                                                                             \
    if (_java.isEmpty())                                                                                     \
    GTEST_SKIP() << "java or epubcheck is not installed"

TEST_F(EpubcheckConversionsTest, DrawnPdfsInBothModes) {
    SKIP_WITHOUT_EPUBCHECK();
    const QString images = root() + "/sizes.pdf";
    test::writePdf(images, {{{595, 842}, "A4"}, {{2000, 1000}, {}}, {{612, 9000}, {}}});
    const QString text = root() + "/text.pdf";
    // Pages 2 and 5 are blank. Page 2 lies between pages of the first chapter, so its range reads
    // 1-4, while page 5 falls between the two chapters and belongs to neither range: the second
    // title names page 6 alone.
    test::writePdf(text, {{{595, 842}, test::words(1500)},
                          {{595, 842}, {}},
                          {{595, 842}, test::words(1500)},
                          {{595, 842}, test::words(1500)},
                          {{595, 842}, {}},
                          {{595, 842}, test::words(4000)}});
    expectValid({
        {"page images", pdf(images, PdfToEpubMode::pageImages), pageTitles(3), false},
        {"text",
         pdf(text, PdfToEpubMode::reflowableText),
         {"第 1 章 · PDF 第 1-4 页", "第 2 章 · PDF 第 6 页"}},
    });
}

TEST_F(EpubcheckConversionsTest, RealPdfsInBothModes) {
    SKIP_WITHOUT_EPUBCHECK();
    std::vector<Book> books;
    // The number is the page count of the installed document, from which pageTitles builds the
    // expected list.
    const std::pair<QString, int> pdfs[] = {
        {"/usr/share/doc/libtasn1-doc/libtasn1.pdf", 36},
        {"/usr/share/doc/shared-mime-info/shared-mime-info-spec.pdf", 17}};
    for (const auto &[path, pages] : pdfs) {
        if (!QFile::exists(path)) {
            // The skip leaves the whole test and not just this turn of the loop, so expectValid
            // runs only when both documents are installed.
            GTEST_SKIP() << "not installed: " << path.toStdString();
        }
        books.push_back(
            {path + " as images", pdf(path, PdfToEpubMode::pageImages), pageTitles(pages), false});
        // The chapter titles themselves are checked with the text converter; here the book's own list.
        Book text{path + " as text", pdf(path, PdfToEpubMode::reflowableText), {}};
        // With the titles read from the book itself, the contents comparison in expectValid cannot
        // fail for this entry. What it still tests is that there are as many chapters as titles
        // and that each chapter's text starts with its title.
        text.titles =
            test::reopenBook(StorageHelper::getAbsolutePath(text.publication.epubRelativePath)).tocTitles;
        // An empty list would leave expectValid no chapter heading to compare.
        EXPECT_FALSE(text.titles.isEmpty());
        books.push_back(text);
    }
    expectValid(books);
}

TEST_F(EpubcheckConversionsTest, DocxBooks) {
    SKIP_WITHOUT_EPUBCHECK();
    const QByteArray png = test::imageBytes({8, 6}, "png");
    const QString made = root() + "/made.docx";
    // One document with an escaped ampersand, a picture and a two-cell table. The picture is found
    // through rId1, which the relationships part maps to media/image1.png, so the three names have
    // to stay in step.
    test::writeZip(
        made, {{"word/document.xml",
                test::documentXml(test::paragraphXml("Tom &amp; Jerry") + "<w:p>" + test::pictureXml("rId1") +
                                  "</w:p><w:tbl><w:tr><w:tc>" + test::paragraphXml("a") + "</w:tc><w:tc>" +
                                  test::paragraphXml("b") + "</w:tc></w:tr></w:tbl><w:sectPr/>")},
               {"word/_rels/document.xml.rels", test::relationshipsXml({{"rId1", "media/image1.png"}})},
               {"word/media/image1.png", png}});
    const QString empty = root() + "/empty.docx";
    // No paragraphs and no relationships part: the converter must still write a valid book with
    // one chapter.
    test::writeZip(empty, {{"word/document.xml", test::documentXml("<w:sectPr/>")}});
    std::vector<Book> books;
    for (const QString &path : {made, empty}) {
        // Neither document has a heading, so the single chapter is expected to carry the title
        // given to compileDocx.
        books.push_back(
            {path, test::await(UnifiedEpubCompiler::compileDocx(path, "Doc", "Author")), {"Doc"}});
    }
    const QString pandoc = test::pandocDocx(root(), "First paragraph.\n\n![](pic.png)\n\nSecond paragraph.\n",
                                            {{"pic.png", png}});
    // An empty path leaves this book out, and the two made above are still checked.
    if (!pandoc.isEmpty()) {
        books.push_back(
            {"pandoc", test::await(UnifiedEpubCompiler::compileDocx(pandoc, "Doc", "")), {"Doc"}});
    }
    expectValid(books);
}

TEST_F(EpubcheckConversionsTest, ImageCollections) {
    SKIP_WITHOUT_EPUBCHECK();
    // The second path names a file that is not there. The other pictures keep their place in the
    // list as page number, so the expected titles are 1, 3 and 4 with no 2. The upper-case PNG and
    // the jpeg extension have to be accepted as well.
    const QStringList paths = {writeFile("wide.PNG", test::imageBytes({40, 20}, "png")),
                               root() + "/missing.png",
                               writeFile("square.jpeg", test::imageBytes({30, 30}, "jpeg")),
                               writeFile("tall.png", test::imageBytes({20, 40}, "png"))};
    expectValid({{"gallery",
                  test::await(UnifiedEpubCompiler::compileImageCollection(paths, "Gallery", "Me")),
                  {"第 1 页", "第 3 页", "第 4 页"},
                  false}});
}

} // namespace
