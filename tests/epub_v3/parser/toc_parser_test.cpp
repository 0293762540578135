/*
 * Reads tables of contents from navigation documents and NCX files and checks which of the two a
 * book ends up with. The TocParser tests resolve single hrefs and turn parsed XML into TocEntry
 * trees, which are compared whole against trees built by entry(). TocSourceTest goes one level up:
 * it packs a book, runs EpubParser and looks at the resulting toc and spine titles. Throughout,
 * targets are expected relative to the package directory, whichever document the link came from.
 */
#include "epub_test_book.h"
#include "epub_v3/parser/epub_parser.h"
#include "epub_v3/parser/toc_parser.h"
#include "epub_v3/parser/xml_document.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

namespace pagora::epub {
namespace {

using test::ArchiveFiles;
using test::xhtml;

TocEntry entry(const QString &title, const QString &href, std::vector<TocEntry> children = {}) {
    return TocEntry{title, href, std::move(children)};
}

// The href is first joined to base, the directory of the linking document, and then made relative
// to the package directory: "OEBPS/Nav" plus "../Text/ch1.xhtml#p3" is "OEBPS/Text/ch1.xhtml#p3",
// which becomes "Text/ch1.xhtml#p3". A "." stands for the archive root.
TEST(TocParserTest, ResolvesTargetsRelativeToThePackageDirectory) {
    // The fragment starts at the first '#', so "a#b" stays in one piece. A bare "#sec1" is
    // returned without a path, and an empty fragment loses its '#', which leaves nothing at all of
    // "#".
    const struct {
        const char *base, *href, *opfDirectory, *expected;
    } cases[] = {
        {"OEBPS/Nav", "../Text/ch1.xhtml#p3", "OEBPS", "Text/ch1.xhtml#p3"},
        {"OEBPS/Nav", "#sec1", "OEBPS", "#sec1"},
        {"OEBPS/Nav", "ch2.xhtml#a#b", "OEBPS", "Nav/ch2.xhtml#a#b"},
        {".", "OEBPS/Text/ch1.xhtml", "OEBPS", "Text/ch1.xhtml"},
        {"OEBPS", "ch1.xhtml#", "OEBPS", "ch1.xhtml"},
        {"Text", "ch1.xhtml?x=1#f", ".", "Text/ch1.xhtml?x=1#f"}, // a query stays in the path
        {"Text", "../Images/../ch1.xhtml", ".", "ch1.xhtml"},
        {"OEBPS", "my%20ch.xhtml", "OEBPS", "my%20ch.xhtml"}, // no decoding
        {"OEBPS", "#", "OEBPS", ""},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(TocParser::resolveTocHref(c.base, c.href, c.opfDirectory), QString::fromUtf8(c.expected))
            << c.base << " " << c.href;
    }
}

// The list must be a direct child of the nav. epub:type is matched by word, so "toc other"
// qualifies, and plain type counts only where epub:type is absent.
TEST(TocParserTest, ReadsTheTocNavOfANavigationDocument) {
    const struct {
        const char *name;
        const char *body;
        // An empty vector means that no usable list was found. That differs from a blank entry: an
        // li without any label still yields one, with empty title and href.
        std::vector<TocEntry> expected;
    } cases[] = {
        {"heading before the list",
         "<nav epub:type=\"toc\"><h1>Contents</h1><ol><li><a href=\"c1.xhtml\"> One\n  line "
         "</a></li></ol></nav>",
         {entry("One line", "c1.xhtml")}},
        {"list inside a div is not found",
         "<nav epub:type=\"toc\"><div><ol><li><a href=\"c1.xhtml\">One</a></li></ol></div></nav>",
         {}},
        {"landmarks first",
         "<nav epub:type=\"landmarks\"><ol><li><a href=\"c9.xhtml\">Land</a></li></ol></nav>"
         "<nav epub:type=\"toc other\"><ol><li><a href=\"c1.xhtml\">One</a></li></ol></nav>",
         {entry("One", "c1.xhtml")}},
        {"type attribute without epub:type",
         "<nav type=\"toc\"><ol><li><a href=\"c1.xhtml\">One</a></li></ol></nav>",
         {entry("One", "c1.xhtml")}},
        {"epub:type wins over type",
         "<nav epub:type=\"page-list\" type=\"toc\"><ol><li><a href=\"c1.xhtml\">One</a></li></ol></nav>",
         {}},
        {"span label with nested list",
         "<nav epub:type=\"toc\"><ol><li><span>Part <b>I</b></span><ol><li><a "
         "href=\"c1.xhtml#x\">One</a></li>"
         "</ol></li></ol></nav>",
         {entry("Part I", "", {entry("One", "c1.xhtml#x")})}},
        {"an empty a wins over a span",
         "<nav epub:type=\"toc\"><ol><li><span>Span</span><a href=\"c1.xhtml\"></a></li><li/></ol></nav>",
         {entry("", "c1.xhtml"), entry("", "")}},
        {"nbsp and ideographic space collapse",
         "<nav epub:type=\"toc\"><ol><li><a href=\"c1.xhtml\">\u00A0A\u3000\u3000B </a></li></ol></nav>",
         {entry("A B", "c1.xhtml")}},
    };
    for (const auto &c : cases) {
        // The document is placed in the package directory itself, so hrefs come out as written and
        // the rows test only structure and labels.
        const XmlDocument document = XmlDocument::parse(QString::fromUtf8(xhtml(QString::fromUtf8(c.body))));
        EXPECT_EQ(TocParser::parseNavDocument(document, "OEBPS/nav.xhtml", "OEBPS"), c.expected) << c.name;
    }
}

TEST(TocParserTest, ReadsNcxNavPoints) {
    // Nesting comes from navPoints inside navPoints. The cases are a labelled parent with a child,
    // a parent without a label of its own, and a completely empty navPoint.
    const XmlDocument ncx = XmlDocument::parse(QStringLiteral(
        "<ncx xmlns=\"http://www.daisy.org/z3986/2005/ncx/\"><navMap>"
        "<navPoint id=\"p1\" playOrder=\"1\"><navLabel><text> Part\n One </text></navLabel>"
        "<content src=\"Text/part1.xhtml\"/>"
        "<navPoint><navLabel><text>Chapter 1</text></navLabel><content src=\"Text/c1.xhtml#s\"/></navPoint>"
        "</navPoint>"
        "<navPoint><content src=\"Text/own.xhtml\"/>"
        "<navPoint><navLabel><text>Nested label</text></navLabel><content "
        "src=\"Text/nested.xhtml\"/></navPoint>"
        "</navPoint>"
        "<navPoint/>"
        "</navMap></ncx>"));
    // The second navPoint has no label, so its title is the one found in its child, and "Nested
    // label" appears at both levels; its href is still its own. The empty navPoint is kept as a
    // blank entry, not dropped.
    const std::vector<TocEntry> expected = {
        entry("Part One", "Text/part1.xhtml", {entry("Chapter 1", "Text/c1.xhtml#s")}),
        entry("Nested label", "Text/own.xhtml", {entry("Nested label", "Text/nested.xhtml")}),
        entry("", ""),
    };
    EXPECT_EQ(TocParser::parseNcxDocument(ncx, "OEBPS/toc.ncx", "OEBPS"), expected);
}

TEST(TocParserTest, DeeplyNestedListsAreCutWithoutExhaustingTheStack) {
    QString body = QStringLiteral("<nav epub:type=\"toc\">");
    // Both the XML parser and the TOC parser meet this depth, so one stack frame per level in
    // either could overflow the stack.
    const int depth = 20000;
    for (int i = 0; i < depth; ++i) {
        body += QStringLiteral("<ol><li><a href=\"c.xhtml\">x</a>");
    }
    for (int i = 0; i < depth; ++i) {
        body += QStringLiteral("</li></ol>");
    }
    body += QStringLiteral("</nav>");
    const XmlDocument document = XmlDocument::parse(QString::fromUtf8(xhtml(body)));
    const std::vector<TocEntry> entries = TocParser::parseNavDocument(document, "nav.xhtml", ".");
    int levels = 0;
    // Each list holds a single item, so following the first child visits the whole tree. The loop
    // doesn't recurse and ends at the first empty list.
    for (const std::vector<TocEntry> *level = &entries; !level->empty(); level = &level->front().children) {
        ++levels;
    }
    // Excess levels are cut off while the upper ones survive: the result has exactly kMaxDepth
    // levels, neither failing nor coming back empty.
    EXPECT_EQ(levels, TocParser::kMaxDepth);
}

class TocSourceTest : public test::TempDirTest {
protected:
    // The manifest declares both the nav and the NCX whatever the arguments are; a null navBody or
    // withNcx = false only leaves the file out of the archive. spineAttributes is raw attribute
    // text, which callers start with a space.
    ParsedEpub parse(const QString &navBody, const QString &spineAttributes, bool withNcx = true) {
        const QString manifest =
            QStringLiteral("<item id=\"nav\" href=\"Nav/nav.xhtml\" media-type=\"application/xhtml+xml\" "
                           "properties=\"nav\"/>"
                           "<item id=\"ncx\" href=\"toc.ncx\" media-type=\"application/x-dtbncx+xml\"/>"
                           "<item id=\"c1\" href=\"Text/c1.xhtml\" media-type=\"application/xhtml+xml\"/>");
        ArchiveFiles others;
        // Null and empty differ here: an empty string would still pack a navigation document, just
        // one without a nav.
        if (!navBody.isNull()) {
            others.push_back({"OEBPS/Nav/nav.xhtml", xhtml(navBody)});
        }
        if (withNcx) {
            others.push_back({"OEBPS/toc.ncx",
                              "<ncx><navMap><navPoint><navLabel><text>From NCX</text></navLabel>"
                              "<content src=\"Text/c1.xhtml\"/></navPoint></navMap></ncx>"});
        }
        // Every call in a test uses the same path, so looping over cases relies on each new book
        // replacing the one before.
        const QString path = root() + "/book.epub";
        test::writeZip(
            path,
            test::bookFiles(test::opfXml(manifest, "<itemref idref=\"c1\"/>", "", spineAttributes), others));
        return EpubParser().parse("1", path, "t");
    }
};

TEST_F(TocSourceTest, FallsBackToTheNcxWhenTheNavGivesNothing) {
    // The nav lies in OEBPS/Nav and needs "../", while the NCX lies beside the package file. Both
    // links resolve to Text/c1.xhtml, so only the title shows which source was used.
    const QString navEntry = QStringLiteral("<li><a href=\"../Text/c1.xhtml\">From nav</a></li>");
    const std::vector<TocEntry> fromNav = {entry("From nav", "Text/c1.xhtml")};
    const std::vector<TocEntry> fromNcx = {entry("From NCX", "Text/c1.xhtml")};
    // The NCX is reached only through the spine's toc attribute. With that missing or naming an
    // unknown id, the toc stays empty even though the manifest lists the NCX and its file is
    // packed.
    const struct {
        const char *name;
        QString navBody, spineAttributes;
        bool withNcx;
        std::vector<TocEntry> expected;
    } cases[] = {
        {"nav", "<nav epub:type=\"toc\"><ol>" + navEntry + "</ol></nav>", " toc=\"ncx\"", true, fromNav},
        {"list in a div", "<nav epub:type=\"toc\"><div><ol>" + navEntry + "</ol></div></nav>", " toc=\"ncx\"",
         true, fromNcx},
        {"list without li", "<nav epub:type=\"toc\"><ol></ol></nav>", " toc=\"ncx\"", true, fromNcx},
        {"nav file missing", QString(), " toc=\"ncx\"", true, fromNcx},
        {"no toc attribute", "<nav epub:type=\"toc\"><ol></ol></nav>", "", true, {}},
        {"toc id unknown", QString(), " toc=\"nope\"", true, {}},
        {"ncx file missing", QString(), " toc=\"ncx\"", false, {}},
    };
    for (const auto &c : cases) {
        const ParsedEpub book = parse(c.navBody, c.spineAttributes, c.withNcx);
        EXPECT_EQ(book.toc, c.expected) << c.name;
        // The chapter takes its title from the toc entry that points at it, so the title must come
        // from the same source as the toc. With no toc it is unset, not an empty string.
        EXPECT_EQ(book.spine.front().title,
                  c.expected.empty() ? std::nullopt : std::optional<QString>(c.expected.front().title))
            << c.name;
    }
}

// A malformed nav is not treated like a missing one: a usable NCX is present and named by the
// spine, yet the parse throws instead of falling back.
TEST_F(TocSourceTest, MalformedNavigationDocumentFailsTheParse) {
    EXPECT_THROW(parse("<nav epub:type=\"toc\"><ol><li></ol></nav>", " toc=\"ncx\""), XmlParseError);
}

} // namespace
} // namespace pagora::epub
