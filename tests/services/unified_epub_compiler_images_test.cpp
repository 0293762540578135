/*
 * Builds EPUBs from lists of image files and checks the package that comes out: its entry order,
 * page markup, manifest lines and styles. Images are generated at chosen sizes in the test's
 * folder, passed through convert, and read back with readConvertedBook. Two numberings run side by
 * side: pages and image files follow the position in the input list, while manifest ids count the
 * images really included. The second test feeds lists that cannot be converted and expects an
 * error and an untouched library.
 */
#include "conversion_samples.h"
#include "core/app_exception.h"
#include "support/await.h"
#include "support/temp_dir.h"
#include "utils/logger.h"

#include <QDir>

using namespace pagora;

namespace {

class ImageCollectionToEpubTest : public test::TempDirTest {
protected:
    CompiledPublication convert(const QStringList &paths) {
        return test::await(UnifiedEpubCompiler::compileImageCollection(paths, "Gallery", "Me"));
    }
};

TEST_F(ImageCollectionToEpubTest, OnePagePerExistingImageNumberedByPosition) {
    const QString wide = writeFile("wide.PNG", test::imageBytes({40, 20}, "png"));
    // Equal sides count as landscape: the 30 by 30 image is expected with the image-landscape
    // class, and just the 20 by 40 ones are portrait.
    const QString square = writeFile("square.jpg", test::imageBytes({30, 30}, "jpg"));
    const QString tall = writeFile("tall.webp", test::imageBytes({20, 40}, "webp"));
    // A name whose extension would break out of the src attribute keeps its page without extension.
    const QString quoted = writeFile("quoted.png\" onerror=\"x", test::imageBytes({20, 40}, "png"));
    // The missing file sits at position 2, so its number is skipped and the pages are 1, 3, 4 and
    // 5.
    const QStringList paths = {wide, root() + "/missing.png", square, tall, quoted};

    const CompiledPublication publication = convert(paths);
    // The publication keeps the whole input list, including the missing path, although the log
    // counts 4 pages.
    EXPECT_EQ(publication.sourceImagePaths, paths);
    EXPECT_TRUE(Logger::sessionLogs().front().endsWith("[Compiler][Images->EPUB] Built " +
                                                       publication.epubRelativePath + " with 4 pages"));
    const test::ConvertedBook book = test::readConvertedBook(publication);
    // The order is compared as well as the names. The EPUB container format requires mimetype to
    // be the first entry. The upper-case extension of wide.PNG comes out in lower case.
    EXPECT_EQ(book.names,
              (std::vector<QString>{"mimetype", "META-INF/container.xml", "OEBPS/styles.css",
                                    "OEBPS/page_0001.xhtml", "OEBPS/page_0003.xhtml", "OEBPS/page_0004.xhtml",
                                    "OEBPS/page_0005.xhtml", "OEBPS/images/page_0001.png",
                                    "OEBPS/images/page_0003.jpg", "OEBPS/images/page_0004.webp",
                                    "OEBPS/images/page_0005", "OEBPS/nav.xhtml", "OEBPS/content.opf"}));

    // Page and asset numbers drift apart after the gap: page 3 is asset_1 and page 5 is asset_3.
    // WebP and the image without extension both get application/octet-stream.
    const struct {
        const char *page;
        const char *title;
        const char *img;
        const char *manifest;
    } cases[] = {
        {"OEBPS/page_0001.xhtml", "第 1 页",
         R"(<img class="image-landscape" src="images/page_0001.png" alt="Page 1" />)",
         R"(<item id="asset_0" href="images/page_0001.png" media-type="image/png"/>)"},
        {"OEBPS/page_0003.xhtml", "第 3 页",
         R"(<img class="image-landscape" src="images/page_0003.jpg" alt="Page 3" />)",
         R"(<item id="asset_1" href="images/page_0003.jpg" media-type="image/jpeg"/>)"},
        {"OEBPS/page_0004.xhtml", "第 4 页",
         R"(<img class="image-portrait" src="images/page_0004.webp" alt="Page 4" />)",
         R"(<item id="asset_2" href="images/page_0004.webp" media-type="application/octet-stream"/>)"},
        {"OEBPS/page_0005.xhtml", "第 5 页",
         R"(<img class="image-portrait" src="images/page_0005" alt="Page 5" />)",
         R"(<item id="asset_3" href="images/page_0005" media-type="application/octet-stream"/>)"},
    };
    const QString opf = book.text("OEBPS/content.opf");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.page);
        const QString page = book.text(c.page);
        EXPECT_TRUE(page.contains(QStringLiteral("<title>") + c.title + "</title>"));
        EXPECT_TRUE(page.contains(
            QStringLiteral("<body class=\"image-book\">\n    \n    <section class=\"image-page\">\n  ") +
            c.img + "\n</section>\n"));
        EXPECT_TRUE(opf.contains(c.manifest));
    }
    QFile source(wide);
    ASSERT_TRUE(source.open(QIODevice::ReadOnly));
    // The image is copied as it is, so its bytes equal the source file.
    EXPECT_EQ(book.content.at("OEBPS/images/page_0001.png"), source.readAll());
    EXPECT_TRUE(book.text("OEBPS/styles.css")
                    .endsWith(".image-page img.image-portrait {\n  width: auto;\n  height: 100vh;\n  "
                              "max-width: 100%;\n}\n\n"));
}

TEST_F(ImageCollectionToEpubTest, FailuresWriteNothingIntoTheLibrary) {
    // Half of the file keeps the PNG signature, so the damage appears when the image is read, not
    // from its name or first bytes.
    QByteArray truncated = test::imageBytes({64, 64}, "png");
    truncated.truncate(truncated.size() / 2);
    const QString damaged = writeFile("damaged.png", truncated);
    const QString good = writeFile("good.png", test::imageBytes({10, 10}, "png"));
    const struct {
        const char *name;
        // The damaged image follows a good one, so the failure comes after a usable page and must
        // still leave no partial book.
        QStringList paths;
        QString message; // empty: the decoder's own error
    } cases[] = {
        {"empty list", {}, "图片集为空，无法生成 EPUB"},
        {"all missing", {root() + "/a.png", "relative/b.png"}, "没有可用图片，无法生成 EPUB"},
        {"truncated PNG after a good one", {good, damaged}, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        try {
            convert(c.paths);
            ADD_FAILURE() << "converted";
        } catch (const AppException &e) {
            if (c.message.isEmpty()) {
                // Just the start of the message is fixed, with the path of the damaged file; the
                // text after it comes from the decoder.
                EXPECT_TRUE(e.message().startsWith("无法解码图片 " + damaged)) << e.message().toStdString();
            } else {
                EXPECT_EQ(e.message(), c.message);
            }
        }
    }
    EXPECT_EQ(QDir(StorageHelper::getLibraryPath()).entryList(QDir::Files), QStringList());
}

} // namespace
