#include "conversion_samples.h"
#include "core/app_exception.h"
#include "epub_v3/parser/epub_parser.h"
#include "epub_v3/parser/epub_test_book.h"
#include "services/book_file_check.h"
#include "services/book_import_service.h"
#include "services/cover_generator.h"
#include "support/await.h"
#include "support/png.h"
#include "support/temp_dir.h"
#include "support/unreadable_books.h"
#include "support/work_cost.h"
#include "utils/logger.h"
#include "utils/storage_helper.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QRegularExpression>

using namespace pagora;

namespace {

class BookImportServiceTest : public test::TempDirTest {
protected:
    void TearDown() override {
        Logger::resetForTesting();
        TempDirTest::TearDown();
    }

    QString picture(const QString &name) {
        QImage image(4, 4, QImage::Format_RGB32);
        image.fill(Qt::blue);
        image.save(root() + '/' + name);
        return root() + '/' + name;
    }

    // A small EPUB with a PNG cover image.
    QString epubWithCover() {
        const QString path = root() + "/with-cover.epub";
        QImage image(3, 2, QImage::Format_RGB32);
        image.fill(Qt::red);
        image.save(root() + "/c.png");
        QFile png(root() + "/c.png");
        png.open(QIODevice::ReadOnly);
        test::writeZip(path,
                       test::bookFiles(test::opfXml("<item id=\"c\" href=\"c.png\" media-type=\"image/png\" "
                                                    "properties=\"cover-image\"/>" +
                                                        kChapterItem,
                                                    kChapterRef),
                                       {{"OEBPS/c.png", png.readAll()}, chapter()}));
        return path;
    }

    // One chapter, so that the book opens in the reader.
    static inline const QString kChapterItem =
        "<item id=\"ch1\" href=\"ch1.xhtml\" media-type=\"application/xhtml+xml\"/>";
    static inline const QString kChapterRef = "<itemref idref=\"ch1\"/>";
    static std::pair<QString, QByteArray> chapter() { return {"OEBPS/ch1.xhtml", test::xhtml("<p>One</p>")}; }
};

TEST_F(BookImportServiceTest, RoutesByFormat) {
    const QString txt = writeFile("novel.txt", u"第1章\n甲\n第2章\n乙"_qs.toUtf8());
    const QString bare = root() + "/bare.epub";
    test::writeZip(bare, test::bookFiles(test::opfXml(kChapterItem, kChapterRef), {chapter()}));
    const QString png = picture("scan.png");
    const QString docx = root() + "/report.docx";
    test::writeZip(docx, {{"word/document.xml", test::documentXml(test::paragraphXml("Hello"))}});
    const QString coverPattern = "^covers/cover_\\d{13}\\.png$";
    const struct {
        const char *name;
        QString format, path, title;
        QStringList statuses;
        QString expectedFormat, filePattern, glyphFormat; // glyphFormat empty: the book's own cover
    } cases[] = {
        {"txt",
         "TXT",
         txt,
         u"小说.txt"_qs,
         {u"正在编译文本内容…"_qs, u"正在读取文本…"_qs, u"正在解析章节…"_qs, u"正在生成 EPUB…"_qs,
          u"正在生成封面…"_qs},
         "epub",
         u"^\\d{13}_小说\\.epub$"_qs,
         "txt"},
        // The converter passes on no status texts: exactly two.
        {"docx",
         "DOCX",
         docx,
         "Report.docx",
         {u"正在转换 DOCX…"_qs, u"正在生成封面…"_qs},
         "epub",
         "^\\d{13}_Report\\.epub$",
         "docx"},
        {"epub with a cover",
         "epub",
         epubWithCover(),
         "Cover",
         {u"正在复制到书库…"_qs, u"正在提取封面…"_qs},
         "epub",
         "^\\d{13}_with-cover\\.epub$",
         ""},
        {"epub without a cover",
         "Epub",
         bare,
         "Bare",
         {u"正在复制到书库…"_qs, u"正在提取封面…"_qs},
         "epub",
         "^\\d{13}_bare\\.epub$",
         "epub"},
        {"png",
         "PNG",
         png,
         "Scan",
         {u"正在复制到书库…"_qs, u"正在生成封面…"_qs},
         "png",
         "^\\d{13}_scan\\.png$",
         "png"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Logger::resetForTesting();
        QStringList statuses;
        const Book book = test::await(BookImportService::buildImportedBook(
            c.format, c.path, c.title, {.onProgress = [&](const QString &text) { statuses << text; }}));
        EXPECT_EQ(statuses, c.statuses);
        EXPECT_EQ(book.title, c.title);
        EXPECT_EQ(book.author, u"未知"_qs);
        EXPECT_EQ(book.format, c.expectedFormat);
        EXPECT_EQ(book.id, Book().id);
        EXPECT_TRUE(QRegularExpression(c.filePattern).match(book.filePath).hasMatch())
            << book.filePath.toStdString();
        EXPECT_TRUE(QFileInfo(StorageHelper::getAbsolutePath(book.filePath)).isFile());
        EXPECT_TRUE(QFileInfo::exists(c.path)); // the source stays
        ASSERT_TRUE(book.coverPath);
        EXPECT_TRUE(QFileInfo(StorageHelper::getAbsolutePath(*book.coverPath)).isFile());
        EXPECT_EQ(book.createdAt, book.lastReadAt);
        EXPECT_EQ(book.importSourceType, "manual");
        EXPECT_FALSE(book.importedAt);
        if (c.glyphFormat.isEmpty()) {
            EXPECT_TRUE(QRegularExpression(coverPattern).match(*book.coverPath).hasMatch());
            EXPECT_EQ(QImage(StorageHelper::getAbsolutePath(*book.coverPath)).size(), QSize(3, 2));
        } else {
            // The typographic cover names the format it drew.
            const QString line = Logger::sessionLogs().front().section("] ", 1);
            EXPECT_EQ(line, "[Library][Cover] Generated typography cover for '" + c.title + "' (" +
                                c.glyphFormat + ") -> " + *book.coverPath);
            EXPECT_EQ(QImage(StorageHelper::getAbsolutePath(*book.coverPath)).size(), QSize(400, 600));
        }
    }
}

TEST_F(BookImportServiceTest, RecordsTheSourceAndStampsAutoScanImports) {
    const QString png = picture("a.png");
    for (const QString source : {"auto_scan", "remote_catalog"}) {
        SCOPED_TRACE(source.toStdString());
        const Book book = test::await(BookImportService::buildImportedBook("png", png, "A",
                                                                           {.author = "Li",
                                                                            .importSourceType = source,
                                                                            .sourceFingerprint = "fp",
                                                                            .sourceOriginalPath = png}));
        EXPECT_EQ(book.author, "Li");
        EXPECT_EQ(book.importSourceType, source);
        EXPECT_EQ(book.sourceFingerprint, "fp");
        EXPECT_EQ(book.sourceOriginalPath, png);
        EXPECT_EQ(book.importedAt.has_value(), source == "auto_scan");
        if (book.importedAt) {
            EXPECT_EQ(*book.importedAt, book.createdAt);
        }
    }
}

TEST_F(BookImportServiceTest, MissingSourcesFailWithoutLeavingACover) {
    for (const char *format : {"txt", "epub", "png"}) {
        SCOPED_TRACE(format);
        EXPECT_THROW(
            test::await(BookImportService::buildImportedBook(format, root() + "/gone." + format, "Gone")),
            AppException);
    }
    EXPECT_TRUE(QFileInfo(StorageHelper::getAbsolutePath("covers/x")).dir().entryList(QDir::Files).isEmpty());
    EXPECT_TRUE(QDir(StorageHelper::getLibraryPath()).entryList(QDir::Files).isEmpty());
}

// A file the reader could not open is refused, naming the file and the reason in both interface
// languages, before anything reaches the library or the covers folder. The EPUB reader's own parser
// fails on every refused EPUB too: the check refuses nothing the reader could read.
TEST_F(BookImportServiceTest, FilesTheReaderCannotOpenAreRefusedBeforeAnythingIsWritten) {
    const QString fixture = PAGORA_SHARED_FIXTURE("epub/wasteland.epub");
    (void)fixture;
    for (const test::UnreadableBook &bad : test::writeUnreadableBooks(root() + "/picked")) {
        SCOPED_TRACE(bad.fileName.toStdString());
        const QString format = bad.fileName.section('.', -1);
        try {
            test::await(BookImportService::buildImportedBook(format, bad.path, bad.fileName));
            ADD_FAILURE() << "imported";
        } catch (const UnreadableBookFile &refused) {
            EXPECT_EQ(refused.fileName(), bad.fileName);
            EXPECT_EQ(refused.messageIn(true), bad.messageZh());
            EXPECT_EQ(refused.messageIn(false), bad.messageEn());
            EXPECT_EQ(refused.message(), bad.messageZh());
        }
        if (format == u"epub") {
            EXPECT_THROW(epub::EpubParser().parse("0", bad.path, bad.fileName), AppException);
        }
    }
    EXPECT_TRUE(QDir(StorageHelper::getLibraryPath()).entryList(QDir::Files).isEmpty());
    EXPECT_FALSE(QDir(StorageHelper::getAbsolutePath("covers")).exists() &&
                 !QDir(StorageHelper::getAbsolutePath("covers")).entryList(QDir::Files).isEmpty());
}

// A member larger than the reader opens (a first chapter, a Word document's body; packed small, as a
// zip bomb is) is refused for its size, in the interface language, without being read: the check
// costs no more than the reader would.
TEST_F(BookImportServiceTest, AMemberBeyondTheReadersCapIsRefusedAsTooLargeWithoutBeingRead) {
    struct Case {
        const char *format;
        const char *name;
        QString member;
    };
    const Case cases[] = {{"epub", "huge-chapter.epub", "OEBPS/ch1.xhtml"}, {"docx", "huge-body.docx", "word/document.xml"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = root() + "/" + c.name;
        {
            const QByteArray body = "<p>" + QByteArray("Call me Ishmael. ").repeated(4 << 20) + "</p>";
            if (QByteArray(c.format) == "epub") {
                test::writeZip(path, test::bookFiles(test::opfXml(kChapterItem, kChapterRef),
                                                     {{c.member, test::xhtml(QString::fromLatin1(body))}}));
            } else {
                test::writeZip(path, {{c.member, "<w:document><w:body>" + body + "</w:body></w:document>"}});
            }
        }
        EXPECT_LT(QFileInfo(path).size(), 1 << 20);
        const test::PeakMemory peak;
        try {
            test::await(BookImportService::buildImportedBook(c.format, path, c.name));
            ADD_FAILURE() << "imported";
        } catch (const UnreadableBookFile &refused) {
            EXPECT_EQ(refused.messageIn(true).toStdString(),
                      QStringLiteral("无法导入「%1」：文件过大：其中的文件解压后超出上限").arg(c.name).toStdString());
            EXPECT_EQ(refused.messageIn(false).toStdString(),
                      QStringLiteral("Cannot import “%1”: the file is too large: a file inside it unpacks beyond the limit")
                          .arg(c.name)
                          .toStdString());
        }
        EXPECT_LT(peak.riseMb(), 32);
    }
    EXPECT_TRUE(QDir(StorageHelper::getLibraryPath()).entryList(QDir::Files).isEmpty());
}

// A picture that does not decode is damaged; one whose header asks for more memory than the decoder
// allows is too large, and says so.
TEST_F(BookImportServiceTest, PicturesAreRefusedAsDamagedOrAsTooLarge) {
    const struct {
        const char *name;
        QByteArray bytes;
        const char *zh;
        const char *en;
    } cases[] = {
        {"broken.png", "not a picture", "图片已损坏，无法显示", "the image is damaged and cannot be shown"},
        {"huge.png", test::pngClaiming(QSize(30000, 30000)), "图片太大（30000×30000 像素），无法显示",
         "the image is too large to show (30000×30000 pixels)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = root() + '/' + QString::fromLatin1(c.name);
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(c.bytes);
        file.close();
        try {
            BookFileCheck::check("png", path, QString::fromLatin1(c.name));
            ADD_FAILURE() << "accepted";
        } catch (const UnreadableBookFile &refused) {
            EXPECT_EQ(refused.messageIn(true),
                      QStringLiteral("无法导入「%1」：%2").arg(QString::fromLatin1(c.name), QString::fromUtf8(c.zh)));
            EXPECT_EQ(refused.messageIn(false),
                      QStringLiteral("Cannot import “%1”: %2").arg(QString::fromLatin1(c.name), QString::fromUtf8(c.en)));
        }
    }
}

// Every sample book of the shared folder opens in the reader, and passes the check.
TEST_F(BookImportServiceTest, EveryReadableSampleBookPassesTheCheck) {
    const QString folder = PAGORA_SHARED_FIXTURE("epub");
    for (const QFileInfo &book : QDir(folder).entryInfoList({"*.epub"}, QDir::Files)) {
        SCOPED_TRACE(book.fileName().toStdString());
        EXPECT_NO_THROW(BookFileCheck::check("epub", book.absoluteFilePath(), book.fileName()));
    }
    EXPECT_NO_THROW(BookFileCheck::check("png", picture("p.png"), "p.png"));
}

} // namespace
