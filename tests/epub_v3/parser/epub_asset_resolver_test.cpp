/*
 * Checks how hrefs from a book turn into bytes from its ZIP archive, and how archive members are
 * looked up by name. The resolver tests write a small book, parse it and pass the parsed result
 * with an href to EpubAssetResolver, which picks a manifest item and returns the bytes of its
 * member. Loaded bytes stay cached under the book's file path until clearBook is called for that
 * path, so the fixture clears each book it wrote. The archive tests go one layer lower and call
 * EpubArchive directly, without a manifest or a cache.
 */
#include "core/app_exception.h"
#include "epub_test_book.h"
#include "epub_v3/parser/epub_archive.h"
#include "epub_v3/parser/epub_asset_resolver.h"
#include "epub_v3/parser/epub_parser.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

namespace pagora::epub {
namespace {

using test::ArchiveFiles;

// Remembers the path of each book it writes, so that teardown can drop what the resolver cached
// for it.
class EpubAssetResolverTest : public test::TempDirTest {
protected:
    // Cached bytes outlast a rewrite of the file, as the cache test below shows, so a later book
    // at the same path could otherwise be answered with old bytes. The clearing goes through a
    // fresh resolver object, which can only work on a cache that resolver objects share.
    void TearDown() override {
        for (const QString &path : _books) {
            EpubAssetResolver().clearBook(path);
        }
        TempDirTest::TearDown();
    }

    // Manifest hrefs are relative to OEBPS, where the package document lies, while the names in
    // others are full archive paths. The spine stays empty because these lookups go through the
    // manifest alone. The path is recorded before parsing, so a parse that throws still gets its
    // cleanup.
    ParsedEpub book(const QString &name, const QString &manifest, const ArchiveFiles &others) {
        const QString path = root() + "/" + name;
        test::writeZip(path, test::bookFiles(test::opfXml(manifest, ""), others));
        _books << path;
        return EpubParser().parseArchive(*EpubArchive::open(path), path, "t");
    }

    // Turns a missing result into a visible marker, so one string comparison covers both outcomes
    // and an empty member stays distinct from no member.
    static QString text(const std::optional<QByteArray> &bytes) {
        return bytes ? QString::fromUtf8(*bytes) : QStringLiteral("<none>");
    }

    // Paths of the books written by the current test, in the form clearBook takes.
    QStringList _books;
};

TEST_F(EpubAssetResolverTest, FindsMembersByIdThenWholePathThenPathBoundary) {
    // The order of the items matters. "aa.png" stands before "a.png", so a plain ends-with test
    // for "a.png" would stop at the wrong image. "lost" has no archive member. The id "dup" is
    // used twice with "two" in between: the second "dup" replaces One/x.png by Three/y.png, which
    // leaves Two/x.png as the one item ending in "/x.png".
    const ParsedEpub parsed = book("a.epub",
                                   "<item id=\"cover\" href=\"Images/cover.jpg\"/>"
                                   "<item id=\"aa\" href=\"Images/aa.png\"/>"
                                   "<item id=\"a\" href=\"Images/a.png\"/>"
                                   "<item id=\"ch\" href=\"Text/ch1.xhtml\"/>"
                                   "<item id=\"enc\" href=\"Text/my%20ch.xhtml\"/>"
                                   "<item id=\"plain\" href=\"Images/my pic.png\"/>"
                                   "<item id=\"cjk\" href=\"Images/%E5%9B%BE.png\"/>"
                                   "<item id=\"lost\" href=\"Images/lost.png\"/>"
                                   "<item id=\"dup\" href=\"One/x.png\"/>"
                                   "<item id=\"two\" href=\"Two/x.png\"/>"
                                   "<item id=\"dup\" href=\"Three/y.png\"/>",
                                   {{"OEBPS/Images/cover.jpg", "cover"},
                                    {"OEBPS/Images/aa.png", "aa"},
                                    {"OEBPS/Images/a.png", "a"},
                                    {"OEBPS/Text/ch1.xhtml", "ch1"},
                                    {"OEBPS/Text/my ch.xhtml", "spaced chapter"},
                                    {"OEBPS/Images/my pic.png", "spaced image"},
                                    {QString::fromUtf8("OEBPS/Images/图.png"), "cjk image"},
                                    {"OEBPS/One/x.png", "one"},
                                    {"OEBPS/Two/x.png", "two"},
                                    {"OEBPS/Three/y.png", "three"}});
    // The expected value is the member's content, which names the item that was chosen. Only a
    // leading "../" is forgiven: "./Images/a.png" finds nothing, although "../Images/a.png" does.
    // "Images/%ZZ.png" is a malformed escape and ends as an ordinary miss, not as an exception.
    const struct {
        const char *href, *expected;
    } cases[] = {
        {"cover", "cover"}, // a manifest id
        {"a.png", "a"},     // not "aa.png": the suffix must start at a "/"
        {"Images/a.png", "a"},
        {"OEBPS/Images/a.png", "a"}, // the whole path
        {"../Images/a.png", "a"},    // leading "../" stripped
        {"../../Images/aa.png", "aa"},
        {"./Images/a.png", "<none>"},
        {"Images/missing.png", "<none>"},
        {"lost.png", "<none>"}, // in the manifest, not in the archive
        {"Text/ch1.xhtml", "ch1"},
        {"Text/my%20ch.xhtml", "spaced chapter"},   // escaped in the package, plain in the archive
        {"Text/my ch.xhtml", "spaced chapter"},     // plain in the chapter, escaped in the package
        {"../Images/my%20pic.png", "spaced image"}, // escaped in the chapter, plain in the package
        {"Images/my pic.png", "spaced image"},
        {"../Images/\xE5\x9B\xBE.png", "cjk image"},
        {"Images/%E5%9B%BE.png", "cjk image"},
        {"Images/%ZZ.png", "<none>"},
        {"../Images/%61a.png", "aa"}, // escaped in the chapter, listed before the first escaped path
        // A repeated id replaces its item: the path it had is no longer found, and the tail it shared
        // now names the next item having it.
        {"x.png", "two"},
        {"One/x.png", "<none>"},
        {"y.png", "three"},
    };
    // The hrefs are read as UTF-8 because one row holds the raw bytes of a Chinese character.
    for (const auto &c : cases) {
        EXPECT_EQ(text(EpubAssetResolver().loadBytes(parsed, QString::fromUtf8(c.href))),
                  QString::fromUtf8(c.expected))
            << c.href;
    }
    // Decoding helps lookups only: the records keep the hrefs as written.
    EXPECT_EQ(parsed.manifest.find("enc")->fullPath, "OEBPS/Text/my%20ch.xhtml");
}

TEST_F(EpubAssetResolverTest, CachesUntilClearBookAndOnlyForThatBook) {
    // Both books share the manifest and the member name, so the lookup key inside the book is the
    // same and only the file path can keep their cached bytes apart.
    const QString manifest = QStringLiteral("<item id=\"c\" href=\"c.xhtml\"/>");
    const ParsedEpub first = book("first.epub", manifest, {{"OEBPS/c.xhtml", "first v1"}});
    const ParsedEpub second = book("second.epub", manifest, {{"OEBPS/c.xhtml", "second v1"}});
    const EpubAssetResolver resolver;

    // One call matches by path and the other by manifest id, yet both reach the same item. The
    // cache therefore has to depend on the item found, not on the spelling of the href.
    const std::optional<QByteArray> a = resolver.loadBytes(first, "c.xhtml");
    const std::optional<QByteArray> b = resolver.loadBytes(first, "c");
    ASSERT_TRUE(a && b);
    // Comparing two const char pointers with EXPECT_EQ compares addresses, not text, so a second
    // copy with equal content would fail here.
    EXPECT_EQ(a->constData(), b->constData()) << "every caller shares the cached buffer";
    EXPECT_EQ(text(resolver.loadBytes(second, "c.xhtml")), "second v1");

    // Rewrite both files: the cached bytes keep answering until the book is cleared.
    test::writeZip(first.filePath,
                   test::bookFiles(test::opfXml(manifest, ""), {{"OEBPS/c.xhtml", "first v2"}}));
    test::writeZip(second.filePath,
                   test::bookFiles(test::opfXml(manifest, ""), {{"OEBPS/c.xhtml", "second v2"}}));
    EXPECT_EQ(text(resolver.loadBytes(first, "c.xhtml")), "first v1");

    // Clearing one book must leave the other alone: the first still answers with v1 although its
    // file already holds v2.
    resolver.clearBook(second.filePath);
    EXPECT_EQ(text(resolver.loadBytes(first, "c.xhtml")), "first v1");
    EXPECT_EQ(text(resolver.loadBytes(second, "c.xhtml")), "second v2");
    resolver.clearBook(first.filePath);
    EXPECT_EQ(text(resolver.loadBytes(first, "c.xhtml")), "first v2");
}

TEST_F(EpubAssetResolverTest, UnreadableFileFailsTheCall) {
    // Nothing is loaded before the file is removed, so the cache has no answer and the call has to
    // open the archive.
    ParsedEpub parsed = book("gone.epub", "<item id=\"c\" href=\"c.xhtml\"/>", {{"OEBPS/c.xhtml", "x"}});
    QFile::remove(parsed.filePath);
    // A matched item whose book cannot be opened throws. An empty optional is kept for an asset
    // that is not there.
    EXPECT_THROW(EpubAssetResolver().loadBytes(parsed, "c.xhtml"), AppException);
    // No manifest match: nothing, without touching the file.
    EXPECT_EQ(EpubAssetResolver().loadBytes(parsed, "nothing.png"), std::nullopt);
}

// Needs only the temporary directory, since reading through EpubArchive leaves nothing in the
// resolver's cache.
class EpubArchiveTest : public test::TempDirTest {};

TEST_F(EpubArchiveTest, LooksUpFilesExactlyAfterNormalisation) {
    const QString path = root() + "/a.zip";
    // The first two files normalise to the same path, OEBPS/Text/a.xhtml, so the content returned
    // tells which entry won. "OEBPS/" is a pure directory entry.
    test::writeZip(path, {{"OEBPS/", ""},
                          {"OEBPS/./Text/a.xhtml", "a"},
                          {"OEBPS/Text/a.xhtml", "second with the same name"},
                          {"OEBPS/Text/B.xhtml", "b"},
                          {"OEBPS/Text/c d.xhtml", "c d"}});
    const auto archive = EpubArchive::open(path);
    // findFile returns a null pointer for a miss, which becomes the marker text here. The entry
    // belongs to the archive, which stays open for the whole test.
    const auto found = [&](const char *lookup) {
        const EpubArchive::Entry *entry = archive->findFile(QString::fromUtf8(lookup));
        return entry ? QString::fromUtf8(archive->readBytes(*entry)) : QStringLiteral("<none>");
    };
    const struct {
        const char *lookup, *expected;
    } cases[] = {
        {"OEBPS/Text/a.xhtml", "a"}, // the first entry that normalises to the path
        {"OEBPS/Text/../Text/a.xhtml", "a"}, {"/OEBPS/Text/a.xhtml", "<none>"},
        {"OEBPS/Text/b.xhtml", "<none>"},    {"OEBPS", "<none>"}, // directories are not files
        {"OEBPS/Text/c%20d.xhtml", "c d"},   {"OEBPS/Text/c d.xhtml", "c d"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(found(c.lookup), QString::fromUtf8(c.expected)) << c.lookup;
    }

    const EpubArchive::Entry *entry = archive->findFile("OEBPS/Text/B.xhtml");
    ASSERT_TRUE(entry);
    // The limit is inclusive: a member of one byte passes with a limit of 1, while the three bytes
    // of "c d" fail below with a limit of 2.
    EXPECT_EQ(archive->readBytes(*entry, 1), "b");
    // A plain try block is used because the message text is checked too; ADD_FAILURE covers the
    // case where nothing is thrown.
    try {
        archive->readBytes(*archive->findFile("OEBPS/Text/c d.xhtml"), 2);
        ADD_FAILURE() << "a member over the limit was read";
    } catch (const AppException &e) {
        EXPECT_EQ(e.message(), "Archive member too large: OEBPS/Text/c d.xhtml (more than 2 bytes)");
    }
}

} // namespace
} // namespace pagora::epub
