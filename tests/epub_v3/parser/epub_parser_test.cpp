/*
 * Drives EpubParser over small books built in memory and checks the result: errors, spine,
 * manifest, metadata, fixed layout and chapter titles. Most tests build a package document with
 * opfXml, wrap it with bookFiles, write it to one ZIP file in the temporary directory and parse
 * that file with a fixed book id and fallback title. Failures are compared by their exact text,
 * and two tests also read the session log. That log is shared by the whole process, so it is reset
 * before each test.
 */
#include "core/app_exception.h"
#include "epub_test_book.h"
#include "epub_v3/parser/epub_parser.h"
#include "epub_v3/parser/xml_document.h"
#include "support/temp_dir.h"
#include "utils/logger.h"

#include <gtest/gtest.h>

namespace pagora::epub {
namespace {

using test::ArchiveFiles;
using test::bookFiles;
using test::opfXml;
using test::xhtml;

// Holds the steps the tests share: write an archive, parse it, turn a failure into text and search
// the log.
class EpubParserTest : public test::TempDirTest {
protected:
    // Without the reset, logged() could find lines left by an earlier test and pass by mistake.
    void SetUp() override {
        TempDirTest::SetUp();
        Logger::resetForTesting();
    }

    // The file name is fixed, so a second call in the same test overwrites the first book. Tests
    // that parse in a loop rely on this, and the expected log lines contain this path.
    QString writeBook(const ArchiveFiles &files) {
        const QString path = root() + QStringLiteral("/book.epub");
        test::writeZip(path, files);
        return path;
    }

    // "Shelf title" is the fallback the parser uses when the package has no usable title, so
    // seeing it in a result means that no title was found.
    ParsedEpub parse(const ArchiveFiles &files) {
        return EpubParser().parse(QStringLiteral("42"), writeBook(files), QStringLiteral("Shelf title"));
    }

    // Returns the error text, or "<parsed>" when nothing was thrown, so an unexpected success
    // shows up as a failed comparison.
    QString failureOf(const ArchiveFiles &files) {
        try {
            parse(files);
        } catch (const std::exception &e) {
            return errorText(e);
        }
        return QStringLiteral("<parsed>");
    }

    // Compares from just after the first space of a line, which skips whatever the logger puts in
    // front. In a line without a space indexOf gives -1, and adding 1 starts the comparison at 0,
    // so the whole line is used.
    static bool logged(const QString &prefix) {
        for (const QString &line : Logger::sessionLogs()) {
            if (line.mid(line.indexOf(u' ') + 1).startsWith(prefix)) {
                return true;
            }
        }
        return false;
    }
};

const QByteArray kOneChapterOpf =
    opfXml(QStringLiteral("<item id=\"c1\" href=\"c1.xhtml\" media-type=\"application/xhtml+xml\"/>"),
           QStringLiteral("<itemref idref=\"c1\"/>"), QStringLiteral("<dc:title>Book</dc:title>"));

TEST_F(EpubParserTest, FailsWithExactTextsForMissingContainerRootfileAndPackage) {
    // The package document is always present and valid at OEBPS/content.opf, so a failure can come
    // only from the container under test.
    const auto withContainer = [](const QByteArray &container) {
        return ArchiveFiles{{"META-INF/container.xml", container}, {"OEBPS/content.opf", kOneChapterOpf}};
    };
    // Member names are matched with their case, and a leading "/" is kept, so "/OEBPS/content.opf"
    // misses the member stored without it. The last row shows that the error names the normalised
    // path: in "OEBPS/./x/../gone.opf" the "." is dropped and "x" is cancelled by "..", which
    // leaves "OEBPS/gone.opf".
    const struct {
        const char *name;
        ArchiveFiles files;
        QString expected;
    } cases[] = {
        {"no container", {{"OEBPS/content.opf", kOneChapterOpf}}, "EPUB container.xml not found"},
        {"container in another case",
         {{"meta-inf/container.xml", test::containerXml()}},
         "EPUB container.xml not found"},
        {"no rootfile", withContainer("<container><rootfiles/></container>"),
         "EPUB rootfile full-path missing"},
        {"empty full-path", withContainer(test::containerXml("")), "EPUB rootfile full-path missing"},
        {"missing package", withContainer(test::containerXml("OEBPS/missing.opf")),
         "EPUB OPF not found: OEBPS/missing.opf"},
        {"absolute full-path", withContainer(test::containerXml("/OEBPS/content.opf")),
         "EPUB OPF not found: /OEBPS/content.opf"},
        {"full-path normalised", withContainer(test::containerXml("OEBPS/./x/../gone.opf")),
         "EPUB OPF not found: OEBPS/gone.opf"},
    };
    for (const auto &c : cases) {
        // Reset for each case, or the start line of the previous case would satisfy the check
        // below.
        Logger::resetForTesting();
        EXPECT_EQ(failureOf(c.files), c.expected) << c.name;
        EXPECT_TRUE(logged("[EpubV3][Parser] Parse start: bookId=42, filePath=" + root() + "/book.epub"))
            << c.name;
        // The start line is logged even when the book turns out to be broken; the done line must
        // appear only after a full parse.
        EXPECT_FALSE(logged("[EpubV3][Parser] Parse done:")) << c.name;
    }
}

TEST_F(EpubParserTest, PassesOnUnderlyingErrorsForBrokenFilesAndXml) {
    // Problems below the parser keep their own exception types: a file that cannot be opened or is
    // no ZIP archive gives AppException, malformed XML gives XmlParseError.
    EXPECT_THROW(EpubParser().parse("1", root() + "/absent.epub", "t"), AppException);

    const QString junk = writeFile("junk.epub", "this is not a zip archive");
    EXPECT_THROW(EpubParser().parse("1", junk, "t"), AppException);

    EXPECT_THROW(parse(bookFiles("<package><manifest></package>")), XmlParseError);
}

TEST_F(EpubParserTest, UsesTheFirstRootfileAndLogsTheDoneLine) {
    ArchiveFiles files = bookFiles(kOneChapterOpf, {{"OEBPS/c1.xhtml", xhtml("<p>x</p>")}});
    // Index 1 is the container in the order bookFiles builds. The second rootfile names a member
    // that does not exist, so the parse succeeds only if that rootfile is ignored.
    files[1].second = "<container><rootfiles><rootfile full-path=\"OEBPS/content.opf\"/>"
                      "<rootfile full-path=\"other.opf\"/></rootfiles></container>";
    const ParsedEpub book = parse(files);
    EXPECT_EQ(book.opfPath, "OEBPS/content.opf");
    EXPECT_EQ(book.filePath, root() + "/book.epub");
    EXPECT_TRUE(logged(
        "[EpubV3][Parser] Parse done: title=Book, spine=1, toc=0, fixedLayout=false, mediaOverlays=0"));
}

TEST_F(EpubParserTest, SkippedItemrefsTakeNoSpineIndex) {
    // Six items cover both ways of being a chapter. "xml" qualifies by its media type despite its
    // extension, and "htm" by its extension, in capitals and without a media type. The PNG and SVG
    // items qualify by neither.
    const QString manifest =
        QStringLiteral("<item id=\"c1\" href=\"Text/c1.xhtml\" media-type=\"application/xhtml+xml\"/>"
                       "<item id=\"img\" href=\"Images/a.png\" media-type=\"image/png\"/>"
                       "<item id=\"svg\" href=\"p1.svg\" media-type=\"image/svg+xml\"/>"
                       "<item id=\"c2\" href=\"Text/c2.xhtml\" media-type=\"application/xhtml+xml\"/>"
                       "<item id=\"xml\" href=\"x.xml\" media-type=\"application/xhtml+xml\"/>"
                       "<item id=\"htm\" href=\"PART1.HTM\"/>");
    // Of these eight itemrefs four survive: "img" and "svg" are no chapters, "nowhere" matches no
    // item and one has no idref. Indexes count survivors only, so "c2", the sixth itemref, gets
    // index 1. Its linear="no" does not remove it.
    const QString spine =
        QStringLiteral("<itemref idref=\"c1\"/><itemref idref=\"img\"/><itemref idref=\"svg\"/>"
                       "<itemref idref=\"nowhere\"/><itemref/>"
                       "<itemref idref=\"c2\" linear=\"no\"/><itemref idref=\"xml\"/>"
                       "<itemref idref=\"htm\"/>");
    const ParsedEpub book = parse(bookFiles(opfXml(manifest, spine)));
    const struct {
        const char *idref, *href, *fullPath;
    } expected[] = {{"c1", "Text/c1.xhtml", "OEBPS/Text/c1.xhtml"},
                    {"c2", "Text/c2.xhtml", "OEBPS/Text/c2.xhtml"},
                    {"xml", "x.xml", "OEBPS/x.xml"},
                    {"htm", "PART1.HTM", "OEBPS/PART1.HTM"}};
    // The sizes must agree before the loop, which indexes both lists with the same counter.
    ASSERT_EQ(book.spine.size(), std::size(expected));
    for (size_t i = 0; i < book.spine.size(); ++i) {
        EXPECT_EQ(book.spine[i].index, int(i));
        EXPECT_EQ(book.spine[i].idref, expected[i].idref);
        EXPECT_EQ(book.spine[i].href, expected[i].href);
        EXPECT_EQ(book.spine[i].fullPath, expected[i].fullPath);
    }
    EXPECT_EQ(book.title, "Shelf title");
    EXPECT_EQ(book.author, std::nullopt);
}

TEST_F(EpubParserTest, ChapterMediaTypes) {
    // Either the media type or the extension can make a chapter, and both ignore case. Only the
    // end of the name counts, so "a.html.png" is refused.
    const struct {
        const char *mediaType, *href;
        bool chapter;
    } cases[] = {
        {"application/xhtml+xml", "x.xml", true},
        {"", "PART1.HTM", true},
        {"text/HTML", "a", true},
        {"", "a.XHTML", true},
        {"image/svg+xml", "p1.svg", false},
        {"image/png", "a.png", false},
        {"", "a.html.png", false},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(EpubParser::isChapterMediaType(c.mediaType, c.href), c.chapter)
            << c.mediaType << " " << c.href;
    }
}

TEST_F(EpubParserTest, ReadsTheManifestByItsRules) {
    // Items without an id or with an empty href are left out. The second "b" takes over the place
    // of the first, so the result keeps the order a, b, c although that item is written last.
    const QString manifest =
        QStringLiteral("<item id=\"a\" href=\"../Text/a.xhtml\" media-type=\"application/xhtml+xml\" "
                       "properties=\" nav  svg \"/>"
                       "<item href=\"noid.xhtml\" media-type=\"application/xhtml+xml\"/>"
                       "<item id=\"empty\" href=\"\"/>"
                       "<item id=\"b\" href=\"b1.xhtml\" media-overlay=\"\"/>"
                       "<item id=\"c\" href=\"Text/my%20ch.xhtml\" media-overlay=\"smil\"/>"
                       "<item id=\"b\" href=\"b2.xhtml\" media-type=\"application/xhtml+xml\"/>");
    const ParsedEpub book = parse(bookFiles(opfXml(manifest, "")));
    // Paths are resolved from OEBPS, so "../Text/a.xhtml" becomes "Text/a.xhtml", while the href
    // stays as written. Properties are split at runs of spaces without empty tokens, an empty
    // media-overlay counts as none, and "%20" is kept undecoded in both fields.
    const std::vector<EpubAssetRef> expected = {
        {"a", "../Text/a.xhtml", "Text/a.xhtml", "application/xhtml+xml", {"nav", "svg"}, std::nullopt},
        {"b", "b2.xhtml", "OEBPS/b2.xhtml", "application/xhtml+xml", {}, std::nullopt},
        {"c", "Text/my%20ch.xhtml", "OEBPS/Text/my%20ch.xhtml", "", {}, QStringLiteral("smil")},
    };
    EXPECT_EQ(book.manifest.items(), expected);
}

TEST_F(EpubParserTest, PackageAtTheArchiveRootUsesTheDotDirectory) {
    // With the package at the top of the archive its directory is ".", and joining must not leave
    // a "./" in front of the chapter path, or it would differ from the member name.
    ArchiveFiles files = {{"META-INF/container.xml", test::containerXml("content.opf")},
                          {"content.opf", opfXml("<item id=\"c1\" href=\"Text/ch1.xhtml\" "
                                                 "media-type=\"application/xhtml+xml\"/>",
                                                 "<itemref idref=\"c1\"/>")}};
    const ParsedEpub book = parse(files);
    ASSERT_EQ(book.spine.size(), 1u);
    EXPECT_EQ(book.spine[0].fullPath, "Text/ch1.xhtml");
    EXPECT_EQ(book.opfPath, "content.opf");
}

TEST_F(EpubParserTest, ReadsTitleAndCreatorByLocalName) {
    // A blank title is passed over for the next one, and a blank creator counts as none. Outer
    // whitespace is trimmed but the line break inside "A\n  B" stays. The CDATA part "Bo" and the
    // text "b" join to "Bob", and the prefix of the element plays no part.
    const struct {
        const char *metadata;
        QString title;
        std::optional<QString> author;
    } cases[] = {
        {"<dc:title>  </dc:title><dc:title>Second</dc:title><dc:creator>Ann</dc:creator>", "Second", "Ann"},
        {"<dc:creator> </dc:creator>", "Shelf title", std::nullopt},
        {"<title>  A\n  B </title><x:creator xmlns:x=\"urn:x\"><![CDATA[Bo]]>b</x:creator>", "A\n  B", "Bob"},
    };
    for (const auto &c : cases) {
        const ParsedEpub book = parse(bookFiles(opfXml("", "", c.metadata)));
        EXPECT_EQ(book.title, c.title) << c.metadata;
        EXPECT_EQ(book.author, c.author) << c.metadata;
    }
}

TEST_F(EpubParserTest, PrefixedPackageElementsFallBackToLocalNames) {
    // The package elements carry a prefix here, so a search for plain names such as "manifest" or
    // "item" finds nothing and the local names have to serve.
    const QByteArray opf =
        "<opf:package xmlns:opf=\"http://www.idpf.org/2007/opf\" "
        "xmlns:dc=\"http://purl.org/dc/elements/1.1/\">"
        "<opf:metadata><dc:title>Prefixed</dc:title></opf:metadata>"
        "<opf:manifest><opf:item id=\"c1\" href=\"c1.xhtml\" media-type=\"application/xhtml+xml\"/>"
        "<opf:item id=\"ncx\" href=\"toc.ncx\" media-type=\"application/x-dtbncx+xml\"/></opf:manifest>"
        "<opf:spine toc=\"ncx\"><opf:itemref idref=\"c1\"/></opf:spine></opf:package>";
    const QByteArray ncx = "<ncx><navMap><navPoint><navLabel><text>One</text></navLabel>"
                           "<content src=\"c1.xhtml\"/></navPoint></navMap></ncx>";
    // The chapter title proves the whole chain: the spine's toc attribute names the item "ncx",
    // its file is read from the archive, and its one navPoint leads back to c1.xhtml.
    const ParsedEpub book = parse(bookFiles(opf, {{"OEBPS/toc.ncx", ncx}}));
    EXPECT_EQ(book.title, "Prefixed");
    ASSERT_EQ(book.spine.size(), 1u);
    EXPECT_EQ(book.spine[0].title, "One");
    EXPECT_EQ(book.manifest.size(), 2);
}

TEST_F(EpubParserTest, DetectsFixedLayout) {
    // The placeholder takes a further attribute of the item; each such value starts with a space
    // to keep it apart from the one before.
    const QString chapter =
        QStringLiteral("<item id=\"c1\" href=\"c1.xhtml\" media-type=\"application/xhtml+xml\"%1/>");
    // The four places are read with different strictness. In the spine's properties the layout
    // name may be part of a longer word, so the value ending in "-x" still counts. In a manifest
    // item it must be a whole token, so the same value does not. The text of the meta element is
    // trimmed before it is compared.
    const struct {
        const char *name;
        QString metadata, spineAttributes, itemProperties, itemrefProperties;
        bool fixed;
    } cases[] = {
        {"plain", "", "", "", "", false},
        {"meta", "<meta property=\"rendition:layout\"> pre-paginated </meta>", "", "", "", true},
        {"meta reflowable", "<meta property=\"rendition:layout\">reflowable</meta>", "", "", "", false},
        {"spine substring", "", " properties=\"rendition:layout-pre-paginated-x\"", "", "", true},
        {"itemref", "", "", "", " properties=\"page-spread-left rendition:layout-pre-paginated\"", true},
        {"manifest token", "", "", " properties=\"rendition:layout-pre-paginated\"", "", true},
        {"manifest token must match", "", "", " properties=\"rendition:layout-pre-paginated-x\"", "", false},
    };
    for (const auto &c : cases) {
        const QByteArray opf = opfXml(chapter.arg(c.itemProperties),
                                      QStringLiteral("<itemref idref=\"c1\"%1/>").arg(c.itemrefProperties),
                                      c.metadata, c.spineAttributes);
        EXPECT_EQ(parse(bookFiles(opf)).isFixedLayout, c.fixed) << c.name;
    }
}

TEST_F(EpubParserTest, ChapterTitlesComeFromTheFirstTocEntryIntoEachFile) {
    const QString manifest = QStringLiteral(
        "<item id=\"nav\" href=\"nav.xhtml\" media-type=\"application/xhtml+xml\" properties=\"nav\"/>"
        "<item id=\"c1\" href=\"ch1.xhtml\" media-type=\"application/xhtml+xml\"/>"
        "<item id=\"c2\" href=\"ch2.xhtml\" media-type=\"application/xhtml+xml\"/>"
        "<item id=\"c3\" href=\"ch3.xhtml\" media-type=\"application/xhtml+xml\"/>");
    // In document order the entries are One to ch1, an empty label to ch2, Two to ch1 and Second
    // to ch2. The first entry with a label wins for each file, whatever its fragment, so ch1 gets
    // "One" and ch2 gets "Second". No entry points to ch3, so it has no title.
    const QByteArray nav =
        xhtml("<nav epub:type=\"toc\"><ol>"
              "<li><a href=\"ch1.xhtml#a\">One</a><ol><li><a href=\"ch2.xhtml\"></a></li></ol></li>"
              "<li><a href=\"ch1.xhtml#b\">Two</a></li>"
              "<li><a href=\"ch2.xhtml#x\">Second</a></li></ol></nav>");
    const ParsedEpub book = parse(
        bookFiles(opfXml(manifest, "<itemref idref=\"c1\"/><itemref idref=\"c2\"/><itemref idref=\"c3\"/>"),
                  {{"OEBPS/nav.xhtml", nav}}));
    ASSERT_EQ(book.spine.size(), 3u);
    EXPECT_EQ(book.spine[0].title, "One");
    EXPECT_EQ(book.spine[1].title, "Second");
    EXPECT_EQ(book.spine[2].title, std::nullopt);
}

TEST_F(EpubParserTest, OversizedPackageMemberFailsWithAClearError) {
    // Highly compressible: a few kilobytes in the archive, more than the text limit once inflated.
    QByteArray opf = kOneChapterOpf;
    // 65 << 20 is 68,157,440 bytes, just over the limit of 64 MiB, which is 67,108,864. Spaces
    // after the root element are legal XML, so the size is the only thing that can make this
    // package fail.
    opf.append(QByteArray(65 << 20, ' '));
    // A limit of whole mebibytes is shown in MiB, while the small limit in the archive test is
    // shown in bytes.
    EXPECT_EQ(failureOf(bookFiles(opf)), "Archive member too large: OEBPS/content.opf (more than 64 MiB)");
}

} // namespace
} // namespace pagora::epub
