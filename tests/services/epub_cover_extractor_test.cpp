#include "epub_v3/parser/epub_test_book.h"
#include "services/epub_cover_extractor.h"
#include "support/await.h"
#include "support/temp_dir.h"
#include "utils/logger.h"
#include "utils/storage_helper.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

using namespace pagora;

namespace {

QByteArray opf(const QString &metadata, const QString &manifest, const QString &guide = {}) {
    return QStringLiteral(
               "<?xml version=\"1.0\"?>\n<package xmlns=\"http://www.idpf.org/2007/opf\" version=\"3.0\">"
               "<metadata>%1</metadata><manifest>%2</manifest><spine/>%3</package>")
        .arg(metadata, manifest, guide.isEmpty() ? QString() : "<guide>" + guide + "</guide>")
        .toUtf8();
}

class EpubCoverExtractorTest : public test::TempDirTest {
protected:
    QString book(const QString &name, const QString &opfPath, const QByteArray &opfXml,
                 const test::ArchiveFiles &others) {
        test::ArchiveFiles files = {{"mimetype", "application/epub+zip"},
                                    {"META-INF/container.xml", test::containerXml(opfPath)},
                                    {opfPath, opfXml}};
        files.insert(files.end(), others.begin(), others.end());
        const QString path = root() + "/" + name + ".epub";
        test::writeZip(path, files);
        return path;
    }

    static QByteArray readFile(const QString &path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
};

TEST_F(EpubCoverExtractorTest, FindsTheCoverByTheFixedSearchOrder) {
    const QString item = "<item id=\"%1\" href=\"%2\" media-type=\"%3\" %4/>";
    const QString root = "content.opf", oebps = "OEBPS/content.opf";
    const struct {
        const char *name;
        QString opfPath;
        QByteArray opf;
        test::ArchiveFiles files;
        QString resolved;  // the reference's archive path; empty: none
        QString extension; // of the stored cover; empty: none stored
    } cases[] = {
        {"meta names a missing file, another item has cover-image",
         oebps,
         opf("<meta name=\"cover\" content=\"c1\"/>",
             item.arg("c1", "gone.jpg", "image/jpeg", "") +
                 item.arg("c2", "there.jpg", "image/jpeg", "properties=\"cover-image\"")),
         {{"OEBPS/there.jpg", "jpg"}},
         {},
         {}},
        {"properties nav and cover-image",
         oebps,
         opf("", item.arg("n", "a.png", "image/png", "properties=\"nav  cover-image\"")),
         {{"OEBPS/a.png", "png"}},
         "OEBPS/a.png",
         ".png"},
        {"cover-image-small is another token",
         oebps,
         opf("", item.arg("n", "small.png", "image/png", "properties=\"cover-image-small\"")),
         {{"OEBPS/small.png", "png"}},
         {},
         {}},
        {"href leaving the package folder",
         oebps,
         opf("<meta name=\"cover\" content=\"c\"/>", item.arg("c", "../Images/cover.jpg", "image/jpeg", "")),
         {{"Images/cover.jpg", "jpg"}},
         "Images/cover.jpg",
         ".jpg"},
        {"entry matched ignoring case",
         root,
         opf("", item.arg("x", "OEBPS/images/cover.jpg", "", "properties=\"cover-image\"")),
         {{"OEBPS/Images/Cover.JPG", "jpg"}},
         "OEBPS/Images/Cover.JPG",
         ".jpg"},
        {"entry matched by its end",
         root,
         opf("", item.arg("x", "cover.jpg", "image/jpeg", "properties=\"cover-image\"")),
         {{"OEBPS/cover.jpg", "jpg"}},
         "OEBPS/cover.jpg",
         ".jpg"},
        {"cover page: first image missing, second present",
         oebps,
         opf("", item.arg("p", "Text/cover.xhtml", "application/xhtml+xml", ""),
             "<reference type=\"Cover\" href=\"Text/cover.xhtml\"/>"),
         {{"OEBPS/Text/cover.xhtml",
           test::xhtml("<img src=\"../Images/none.png\"/><svg xmlns:xlink=\"http://www.w3.org/1999/xlink\">"
                       "<image xlink:href=\"../Images/page.gif\"/></svg>")},
          {"OEBPS/Images/page.gif", "gif"}},
         "OEBPS/Images/page.gif",
         ".gif"},
        {"heuristic, no extension, PNG media type",
         oebps,
         opf("", item.arg("MyCover", "art/front", " Image/PNG ", "")),
         {{"OEBPS/art/front", "png"}},
         "OEBPS/art/front",
         ".png"},
        {"BMP without media type",
         oebps,
         opf("", "<item id=\"b\" href=\"cover.bmp\" properties=\"cover-image\"/>"),
         {{"OEBPS/cover.bmp", "bmp"}},
         "OEBPS/cover.bmp",
         ".jpg"},
        {"percent escapes are not decoded",
         oebps,
         opf("", item.arg("c", "my%20cover.jpg", "image/jpeg", "properties=\"cover-image\"")),
         {{"OEBPS/my cover.jpg", "jpg"}},
         {},
         {}},
        {"zero-byte cover",
         oebps,
         opf("", item.arg("c", "c.jpg", "image/jpeg", "properties=\"cover-image\"")),
         {{"OEBPS/c.jpg", ""}},
         "OEBPS/c.jpg",
         {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = book(QString::number(qHash(QString(c.name))), c.opfPath, c.opf, c.files);
        const auto archive = ZipArchive::open(path);
        const std::optional<ResolvedEpubCoverRef> ref = EpubCoverExtractor::resolveEpubCoverRef(*archive);
        EXPECT_EQ(ref ? ref->archivePath : QString(), c.resolved);

        const EpubCoverExtractor::Extraction extraction = EpubCoverExtractor::extract(path);
        if (c.extension.isEmpty()) {
            EXPECT_FALSE(extraction.coverPath);
            EXPECT_TRUE(extraction.logLine.isEmpty()) << extraction.logLine.toStdString();
            continue;
        }
        ASSERT_TRUE(extraction.coverPath);
        EXPECT_TRUE(QRegularExpression("^covers/cover_\\d{13}\\" + c.extension + "$")
                        .match(*extraction.coverPath)
                        .hasMatch())
            << extraction.coverPath->toStdString();
        EXPECT_EQ(extraction.logLine,
                  "[Import][Cover] Extracted EPUB cover: " + c.resolved + " -> " + *extraction.coverPath);
        const auto found = std::find_if(c.files.begin(), c.files.end(),
                                        [&](const auto &file) { return file.first == c.resolved; });
        EXPECT_EQ(readFile(StorageHelper::getAbsolutePath(*extraction.coverPath)), found->second);
    }
}

TEST_F(EpubCoverExtractorTest, FailuresEndWithNoCover) {
    const QString broken = book("broken", "OEBPS/content.opf", "<package><manifest>", {});
    const QString notZip = writeFile("not.epub", "plain text");
    for (const QString &path : {broken, notZip, root() + "/missing.epub"}) {
        SCOPED_TRACE(path.toStdString());
        Logger::resetForTesting();
        EXPECT_EQ(test::await(EpubCoverExtractor::tryExtractEpubCover(path)), std::nullopt);
        ASSERT_FALSE(Logger::sessionLogs().empty());
        EXPECT_TRUE(Logger::sessionLogs().front().section("] ", 1).startsWith(
            "[Import][Cover] Cover extraction failed: "));
    }
    EXPECT_TRUE(QFileInfo(StorageHelper::getAbsolutePath("covers/x")).dir().entryList({"cover_*"}).isEmpty());
    Logger::resetForTesting();
}

TEST_F(EpubCoverExtractorTest, SampleBooks) {
    const QString dir = PAGORA_SHARED_FIXTURE("epub");
    const struct {
        const char *book, *archivePath, *extension;
    } cases[] = {
        {"wasteland.epub", "EPUB/wasteland-cover.jpg", ".jpg"},     // EPUB 2 cover metadata
        {"moby-dick.epub", "OPS/images/9780316000000.jpg", ".jpg"}, // cover-image property
        {"svg-in-spine.epub", "OPS/Images/cover.svg", ".jpg"},      // an SVG, stored as ".jpg"
        {"tang300-pandoc-epub3.epub", "", ""},                      // none: typographic
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.book);
        const auto archive = ZipArchive::open(dir + "/" + c.book);
        const std::optional<ResolvedEpubCoverRef> ref = EpubCoverExtractor::resolveEpubCoverRef(*archive);
        EXPECT_EQ(ref ? ref->archivePath : QString(), c.archivePath);
        const std::optional<QString> stored =
            test::await(EpubCoverExtractor::tryExtractEpubCover(dir + "/" + c.book));
        EXPECT_EQ(stored.has_value(), *c.archivePath != '\0');
        if (stored) {
            EXPECT_TRUE(stored->endsWith(c.extension));
            EXPECT_EQ(readFile(StorageHelper::getAbsolutePath(*stored)),
                      archive->readBytes(*EpubCoverExtractor::findArchiveFile(*archive, c.archivePath)));
        }
    }
}

} // namespace
