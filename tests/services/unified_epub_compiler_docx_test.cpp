/*
 * Converts small DOCX archives to EPUB and compares the resulting chapter markup, images and log
 * line exactly. One document comes from pandoc; the others are zipped by hand from XML snippets,
 * so a test controls each part and relationship. A conversion goes through convert, then
 * readConvertedBook unpacks the publication, and chapterBody cuts out the part that depends on the
 * input. The failure cases check the exact message and that the library folder stays empty.
 */
#include "conversion_samples.h"
#include "core/app_exception.h"
#include "support/await.h"
#include "support/temp_dir.h"
#include "utils/logger.h"

#include <QDir>
#include <QDirIterator>

using namespace pagora;

namespace {

using test::documentXml;
using test::paragraphXml;
using test::pictureXml;
using test::relationshipsXml;

class DocxToEpubTest : public test::TempDirTest {
protected:
    // The title "Doc.docx" given here is also written into the heading that chapterBody searches
    // for, so the two must change together.
    CompiledPublication convert(const QString &docx) {
        return test::await(UnifiedEpubCompiler::compileDocx(docx, "Doc.docx", "Author"));
    }

    // The chapter's markup after its heading.
    static QString chapterBody(const test::ConvertedBook &book) {
        // Cuts from just after the heading to the last line break before the closing body tag, so
        // the expected strings hold block markup without the page frame.
        const QString chapter = book.text("OEBPS/chapter_0001.xhtml");
        const QString start = "<h1>Doc.docx</h1>\n    ";
        const qsizetype from = chapter.indexOf(start) + start.size();
        return chapter.mid(from, chapter.lastIndexOf("\n  </body>") - from);
    }

    // Relies on the newest entry being at the front, so read it right after convert, before
    // anything else logs.
    static QString lastLog() { return Logger::sessionLogs().front(); }
};

TEST_F(DocxToEpubTest, PandocDocumentKeepsTheOrderOfTextAndPicture) {
    const QByteArray png = test::imageBytes({8, 6}, "png");
    // The picture stands in a paragraph of its own between two texts, so collecting text and
    // pictures separately would show up as a wrong order.
    const QString docx = test::pandocDocx(root(), "First paragraph.\n\n![](pic.png)\n\nSecond paragraph.\n",
                                          {{"pic.png", png}});
    // An empty path is the sign that pandoc is missing; the hand-built documents below still run
    // without it.
    if (docx.isEmpty()) {
        GTEST_SKIP() << "pandoc is not installed";
    }
    const CompiledPublication publication = convert(docx);
    EXPECT_TRUE(lastLog().endsWith("[Compiler][DOCX->EPUB] Built " + publication.epubRelativePath +
                                   " with 1 embedded assets"));
    const test::ConvertedBook book = test::readConvertedBook(publication);
    EXPECT_EQ(chapterBody(book), "<p>First paragraph.</p><figure><img src=\"images/docx_0.png\" alt=\"\" "
                                 "/></figure>\n<p>Second paragraph.</p>");
    // The image must arrive byte for byte, not decoded and encoded again.
    EXPECT_EQ(book.content.at("OEBPS/images/docx_0.png"), png);
}

TEST_F(DocxToEpubTest, BodyBlocksBecomeOneChapter) {
    const QByteArray png = test::imageBytes({8, 6}, "png");
    const QByteArray emf = "\x01\x00\x00\x00 not really a metafile";
    // The two targets use different forms: "media/image1.png" is relative to the word folder,
    // while "word/media/image2.emf" already names it. Both must lead to entries under word/media.
    const auto rels = relationshipsXml({{"rId1", "media/image1.png"}, {"rId2", "word/media/image2.emf"}});
    const struct {
        const char *name;
        QString body;
        // Line breaks are part of the comparison: a figure ends with one, a paragraph does not. In
        // the table case, cells are trimmed, empty ones dropped and the rest joined with " | ", so
        // "a", an empty cell and " c " become "a | c". Rows are separated by a line break. A body
        // without usable blocks gets a placeholder paragraph instead of an empty chapter.
        QString markup;
        // Images are numbered per use, not per source picture: rId1 used twice gives docx_0.png
        // and docx_1.png with the same bytes. The unknown rId9 and the blip without an id give no
        // figure and no file.
        std::vector<QString> assets;
    } cases[] = {
        {"text and picture in one paragraph",
         "<w:p><w:r><w:t>Caption</w:t></w:r>" + pictureXml("rId1") + "</w:p>",
         "<p>Caption</p><figure><img src=\"images/docx_0.png\" alt=\"\" /></figure>\n",
         {"OEBPS/images/docx_0.png"}},
        {"one picture used twice",
         "<w:p>" + pictureXml("rId1") + "</w:p><w:p>" + pictureXml("rId1") + "</w:p>",
         "<figure><img src=\"images/docx_0.png\" alt=\"\" /></figure>\n"
         "<figure><img src=\"images/docx_1.png\" alt=\"\" /></figure>\n",
         {"OEBPS/images/docx_0.png", "OEBPS/images/docx_1.png"}},
        {"an EMF picture; unknown and empty ids",
         "<w:p>" + pictureXml("rId2") + pictureXml("rId9") + "<a:blip/></w:p>",
         "<figure><img src=\"images/docx_0.emf\" alt=\"\" /></figure>\n",
         {"OEBPS/images/docx_0.emf"}},
        {"a table flattened into lines",
         "<w:tbl><w:tr><w:tc>" + paragraphXml("a") + "</w:tc><w:tc><w:p/></w:tc><w:tc>" +
             paragraphXml(" c ") + "</w:tc></w:tr><w:tr><w:tc>" + paragraphXml("d") + "</w:tc><w:tc>" +
             paragraphXml("e") + "</w:tc><w:tc>" + paragraphXml("f") + "</w:tc></w:tr></w:tbl>" +
             paragraphXml("after"),
         "<p>a | c</p>\n<p>d | e | f</p><p>after</p>",
         {}},
        {"text runs joined, wrappers of the body dropped",
         "<w:p><w:r><w:t xml:space=\"preserve\">Tom </w:t></w:r><w:hyperlink><w:r><w:t>&amp; "
         "Jerry</w:t></w:r>"
         "</w:hyperlink><w:r><w:delText>gone</w:delText></w:r></w:p><w:sdt><w:p><w:r><w:t>skipped</w:t></w:r>"
         "</w:p></w:sdt>",
         "<p>Tom &amp; Jerry</p>",
         {}},
        {"only section properties", "<w:sectPr/>", "<p>DOCX 内容为空或当前版本暂不支持该文档结构。</p>", {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString docx = root() + "/" + c.name + ".docx";
        test::writeZip(docx, {{"word/document.xml", documentXml(c.body)},
                              {"word/_rels/document.xml.rels", rels},
                              {"word/media/image1.png", png},
                              {"word/media/image2.emf", emf}});
        const CompiledPublication publication = convert(docx);
        EXPECT_TRUE(lastLog().endsWith(QStringLiteral(" with %1 embedded assets").arg(c.assets.size())));
        const test::ConvertedBook book = test::readConvertedBook(publication);
        EXPECT_EQ(chapterBody(book), c.markup);
        // Gathers the images in package order, so the comparison also catches an extra image or a
        // changed order.
        std::vector<QString> assets;
        for (const QString &name : book.names) {
            if (name.startsWith("OEBPS/images/")) {
                assets.push_back(name);
                EXPECT_EQ(book.content.at(name), name.endsWith(".emf") ? emf : png);
            }
        }
        EXPECT_EQ(assets, c.assets);
        // EMF has no image type in the manifest here and falls back to application/octet-stream.
        if (!c.assets.empty() && c.assets.front().endsWith(".emf")) {
            EXPECT_TRUE(
                book.text("OEBPS/content.opf")
                    .contains(
                        R"(<item id="asset_0" href="images/docx_0.emf" media-type="application/octet-stream"/>)"));
        }
    }
}

TEST_F(DocxToEpubTest, HostileRelationshipTargetsAreNeverReadOrWritten) {
    const QByteArray good = test::imageBytes({8, 6}, "png");
    const QByteArray bad = "must never be copied";
    QString body = "<w:p>";
    // The usable picture comes last on purpose: it must still become docx_0.png, which shows that
    // the four refused targets use up no number.
    for (const char *id : {"climb", "climbFromMedia", "external", "quote", "good"}) {
        body += pictureXml(id);
    }
    body += "</w:p>";
    const QString docx = root() + "/hostile.docx";
    // Apart from the external address, the refused targets have matching entries in the archive,
    // both as written and, for "../x.png", as the resolved "x.png". A missing figure therefore
    // means the target was refused, not that its bytes could not be found.
    test::writeZip(
        docx, {{"word/document.xml", documentXml(body)},
               {"word/_rels/document.xml.rels", relationshipsXml({{"climb", "../x.png"},
                                                                  {"climbFromMedia", "media/../../x.png"},
                                                                  {"external", "http://example.com/x.png"},
                                                                  {"quote", "media/q.png\" onerror=\"x"},
                                                                  {"good", "media/good.png"}})},
               {"x.png", bad},
               {"word/media/../../x.png", bad},
               {"word/media/q.png\" onerror=\"x", bad},
               {"word/media/good.png", good}});
    const test::ConvertedBook book = test::readConvertedBook(convert(docx));
    EXPECT_EQ(chapterBody(book), "<figure><img src=\"images/docx_0.png\" alt=\"\" /></figure>\n");
    // Searches the bytes of the package entries under whatever name they have, so a copy stored
    // under a harmless name would be caught too.
    for (const auto &[name, bytes] : book.content) {
        EXPECT_FALSE(bytes.contains(bad)) << name.toStdString();
    }
    // Nothing was written under any of those names.
    QDirIterator files(root(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString name = QFileInfo(files.next()).fileName();
        EXPECT_NE(name, "x.png");
        EXPECT_FALSE(name.contains('"')) << name.toStdString();
    }
}

TEST_F(DocxToEpubTest, BrokenDocumentsFailWithTheirMessages) {
    const struct {
        const char *name;
        std::vector<std::pair<QString, QByteArray>> entries;
        // Messages name the part that failed. In the last case, "<a><b></a>", the closing tag
        // starts at offset 6 and its name at 8, which is the offset reported.
        QString message;
    } cases[] = {
        {"no main part", {{"word/other.xml", documentXml("")}}, "DOCX 缺少 word/document.xml"},
        {"no body",
         {{"word/document.xml", "<w:document xmlns:w=\"urn:w\"><w:other/></w:document>"}},
         "DOCX 缺少 body 节点"},
        {"main part not UTF-8",
         {{"word/document.xml", documentXml(paragraphXml("x")) + "\xff"}},
         "word/document.xml: invalid UTF-8"},
        {"relationships not well-formed",
         {{"word/document.xml", documentXml(paragraphXml("x"))},
          {"word/_rels/document.xml.rels", "<a><b></a>"}},
         "word/_rels/document.xml.rels: XML parse error: Start-end tags mismatch at offset 8"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString docx = root() + "/" + c.name + ".docx";
        test::writeZip(docx, c.entries);
        try {
            convert(docx);
            ADD_FAILURE() << "converted";
        } catch (const AppException &e) {
            EXPECT_EQ(e.message(), c.message) << e.message().toStdString();
        }
    }
    // Checked once after the loop, so a file left by any of the four cases fails here.
    EXPECT_EQ(QDir(StorageHelper::getLibraryPath()).entryList(QDir::Files), QStringList());
}

} // namespace
