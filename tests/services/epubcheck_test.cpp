// The converters' books checked by Debian's epubcheck and reopened by our own engine.
#include "core/date_time.h"
#include "epubcheck.h"
#include "support/await.h"
#include "support/temp_dir.h"
#include "txt_samples.h"
#include "unified_epub_compiler_access.h"
#include "utils/storage_helper.h"

#include <QFile>

using namespace pagora;

namespace {

using Access = UnifiedEpubCompilerTestAccess;

// Holds the path of a finished book and not a publication, because the first book is written
// straight from the package writer's bytes and never passes through convert.
class EpubcheckTest : public test::TempDirTest {
protected:
    struct Book {
        QString name;
        QString path;
        QStringList titles;
    };

    // The compiler reports a path relative to the storage directory, while epubcheck and
    // reopenBook need the absolute one.
    QString convert(const QString &txtPath) {
        const CompiledPublication publication =
            test::await(UnifiedEpubCompiler::compileTxt(txtPath, "Book", "Author"), 120000);
        return StorageHelper::getAbsolutePath(publication.epubRelativePath);
    }

    static QStringList titlesOf(const std::vector<Access::Chapter> &chapters) {
        QStringList titles;
        for (const Access::Chapter &chapter : chapters) {
            titles << chapter.title;
        }
        return titles;
    }
};

// The list is filled first and checked in one loop at the end, so a sample that is not available
// just leaves its entry out.
TEST_F(EpubcheckTest, ConvertedBooksValidateAndReopen) {
    const QString java = test::epubcheckJava();
    if (java.isEmpty()) {
        GTEST_SKIP() << "java or epubcheck is not installed";
    }
    std::vector<Book> books;

    // The package writer with an image asset and extra CSS.
    const std::vector<Access::Chapter> chapters = {
        {"Tom & <Jerry>", "chapter_0001.xhtml", "<p>one</p>\n<p>two</p>"},
        {u"图"_qs, "chapter_0002.xhtml", "<figure><img src=\"images/pic.png\" alt=\"\"/></figure>"},
    };
    const QByteArray png = QByteArray::fromBase64(
        "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==");
    // The asset path equals the img src in the second chapter, so the reference resolves inside
    // the package. The texts "Tom & <Jerry>" and "&<>" hold characters that XML reserves:
    // unescaped they would make the package malformed.
    books.push_back({"package",
                     writeFile("package.epub",
                               Access::buildReflowableEpub(chapters, "&<>", "", {}, {{"images/pic.png", png}},
                                                           ".note { color: #555; }")),
                     titlesOf(chapters)});

    // Fixed-length pieces, one of them ending before a supplementary character.
    const QString pieces =
        QString(3999, u'字') + QString::fromUtf8("\xF0\xA0\x80\x80") + QString(5000, u'文');
    // The text has 3999 + 2 + 5000 = 9001 UTF-16 units, since the supplementary character takes a
    // surrogate pair. The pair fills units 4000 and 4001, so a cut after unit 4000 would split it.
    books.push_back({"pieces",
                     convert(writeFile("pieces.txt", pieces.toUtf8())),
                     {u"第 1 章"_qs, u"第 2 章"_qs, u"第 3 章"_qs}});

    const QString tang300 = test::sharedFixturePath("txt/tang300-gbk.txt");
    if (QFile::exists(tang300)) {
        QStringList titles = {u"正文"_qs};
        // Together with "正文" this makes 11 titles, as the numbered ones start at 2.
        for (int i = 2; i <= 11; ++i) {
            titles << QString(u"第%1卷"_qs).arg(i);
        }
        books.push_back({"tang300", convert(tang300), titles});
    }
    // The expected titles come from the converter's own decoder and splitter, so this entry tests
    // that they survive packaging and reopening, not that the split is right.
    if (const std::optional<test::GbkSample> &sample = test::largeGbkSample()) {
        const QString path = writeFile("large-gbk.txt", sample->gbk);
        books.push_back({"large GBK", convert(path),
                         titlesOf(Access::splitTxtIntoChapters(Access::decodeText(sample->gbk)))});
    }

    for (const Book &book : books) {
        SCOPED_TRACE(book.name.toStdString());
        test::expectEpubcheckClean(java, book.path);
        const test::ReopenedBook reopened = test::reopenBook(book.path);
        EXPECT_EQ(reopened.tocTitles, book.titles);
        // Guards the indexing below; a failure here ends the test, with the remaining books
        // unchecked.
        ASSERT_EQ(reopened.chapterTexts.size(), book.titles.size());
        for (qsizetype i = 0; i < book.titles.size(); ++i) {
            EXPECT_TRUE(reopened.chapterTexts[i].startsWith(book.titles[i]))
                << reopened.chapterTexts[i].left(80).toStdString();
        }
    }
}

} // namespace
