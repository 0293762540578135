/*
 * Pins down the path helpers that the parser's archive lookups depend on, with tables of inputs
 * and expected results. The functions work on text alone: they need no archive, and a path does
 * not have to exist. Normalising, joining, taking the directory and finding a relative path all
 * treat "/" as the one separator, and only percentDecode touches escapes.
 */
#include "epub_v3/parser/epub_path.h"

#include <gtest/gtest.h>

namespace pagora::epub {
namespace {

TEST(EpubPathTest, NormalizesArchivePaths) {
    // A ".." removes the segment before it only if that is a real name. In "a/../../b" the first
    // ".." cancels "a", the second has nothing left to cancel and stays. A path that becomes empty
    // is written as ".".
    const struct {
        const char *input;
        const char *expected;
    } cases[] = {
        {"OEBPS/Text/../Images/a.png", "OEBPS/Images/a.png"},
        {"OEBPS//./Text/ch1.xhtml", "OEBPS/Text/ch1.xhtml"},
        {"../a.xhtml", "../a.xhtml"},            // nothing to cancel: the ".." stays
        {"../../x/../a.xhtml", "../../a.xhtml"}, // leading ".." are never cancelled by another ".."
        {"a/../../b", "../b"},
        {"/x", "/x"},    // the leading "/" stays
        {"/../x", "/x"}, // ".." vanishes at the root of an absolute path
        {"a/..", "."},
        {"", "."},
        {"/", "/"},
        {"Text/my%20ch.xhtml", "Text/my%20ch.xhtml"}, // no decoding
        {"A\\b.XHTML", "A\\b.XHTML"},                 // no case folding, "\" is ordinary
        {"dir/", "dir"},
        {"OEBPS/Text/ch1.xhtml", "OEBPS/Text/ch1.xhtml"},
        {"./a/.", "a"},
        {"..", ".."},
        {".", "."},
        {"a//b", "a/b"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(normalizeArchivePath(QString::fromUtf8(c.input)), QString::fromUtf8(c.expected)) << c.input;
    }
    // An absolute and a relative path never become equal, so an href with a leading "/" cannot
    // match a member stored without it.
    EXPECT_NE(normalizeArchivePath("/x"), normalizeArchivePath("x"));
}

TEST(EpubPathTest, JoinsDirectoriesAndRelativePaths) {
    // The joined path is normalised, and an absolute second part replaces the directory
    // altogether. An empty part on either side leaves the other one.
    const struct {
        const char *a, *b, *expected;
    } joins[] = {
        {"OEBPS", "../Text/a.xhtml", "Text/a.xhtml"},
        {".", "Text/ch1.xhtml", "Text/ch1.xhtml"},
        {"OEBPS", "/abs/a.xhtml", "/abs/a.xhtml"},
        {"", "a.xhtml", "a.xhtml"},
        {"OEBPS", "", "OEBPS"},
        {".", "../x", "../x"},
    };
    for (const auto &c : joins) {
        EXPECT_EQ(joinArchivePath(c.a, c.b), QString::fromUtf8(c.expected)) << c.a << " + " << c.b;
    }

    // The path is normalised before its last segment is cut: "a/b/" becomes "a/b" and gives "a". A
    // bare file name gives ".", which joins without adding anything.
    const struct {
        const char *path, *expected;
    } directories[] = {{"OEBPS/content.opf", "OEBPS"}, {"content.opf", "."}, {"a/b/", "a"}, {"/x", "/"}};
    for (const auto &c : directories) {
        EXPECT_EQ(archiveDirectory(c.path), QString::fromUtf8(c.expected)) << c.path;
    }

    // Shared leading segments are dropped, then each remaining directory segment costs one "..".
    // From OEBPS/Sub/Deep to OEBPS/a.xhtml two segments remain, which gives "../../a.xhtml".
    const struct {
        const char *target, *directory, *expected;
    } relatives[] = {
        {"OEBPS/Text/ch1.xhtml", "OEBPS", "Text/ch1.xhtml"},
        {"Text/ch1.xhtml", "OEBPS", "../Text/ch1.xhtml"},
        {"OEBPS/a.xhtml", "OEBPS/Sub/Deep", "../../a.xhtml"},
        {"OEBPS", "OEBPS", "."},
        {"OEBPSX/a.xhtml", "OEBPS", "../OEBPSX/a.xhtml"}, // segments compare whole
        {"OEBPS//Text/./a.xhtml", "OEBPS/", "Text/a.xhtml"},
        {"/OEBPS/a.xhtml", "/OEBPS", "a.xhtml"},
        {"../a/b.xhtml", "../a", "b.xhtml"},
        {"a/b.xhtml", "../a", "../../a/b.xhtml"},
    };
    for (const auto &c : relatives) {
        EXPECT_EQ(relativeArchivePath(c.target, c.directory), QString::fromUtf8(c.expected)) << c.target;
    }
}

TEST(EpubPathTest, PercentDecodesUtf8AndRejectsMalformedEscapes) {
    // The two escapes are the two UTF-8 bytes of one letter, so bytes have to be collected before
    // they are turned into text.
    EXPECT_EQ(percentDecode("p%C3%A9"), QString::fromUtf8("pé"));
    // A "+" stays as it is: turning it into a space belongs to form data, not to paths.
    EXPECT_EQ(percentDecode("a+b%20c"), QStringLiteral("a+b c"));
    EXPECT_EQ(percentDecode(QString::fromUtf8("本%E6%96%87")), QString::fromUtf8("本文"));
    EXPECT_EQ(percentDecode("plain"), QStringLiteral("plain"));
    // "%FF" and "%C3" are well-formed escapes but not valid UTF-8: the first byte never occurs in
    // it, and the second lacks its follower. They are refused as a whole, like the broken escapes
    // before them.
    for (const char *bad : {"%", "%4", "%G1", "a%zz", "%FF", "%C3"}) {
        EXPECT_EQ(percentDecode(bad), std::nullopt) << bad;
    }
}

} // namespace
} // namespace pagora::epub
