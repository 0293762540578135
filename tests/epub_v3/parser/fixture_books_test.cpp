// Real books: the shared samples and the EPUB manuals Debian ships.
#include "epub_v3/parser/epub_asset_resolver.h"
#include "epub_v3/parser/epub_parser.h"
#include "support/temp_dir.h"

#include <QDir>
#include <QFileInfo>
#include <gtest/gtest.h>

namespace pagora::epub {
namespace {

// Counts the entries on every level: each one adds itself and, by recursion, all below it. One
// top-level entry with 30 descendants gives 31.
int countEntries(const std::vector<TocEntry> &entries) {
    int count = 0;
    for (const TocEntry &entry : entries) {
        count += 1 + countEntries(entry.children);
    }
    return count;
}

// Every chapter of the spine is found in the archive through the asset resolver. The live manual
// also lists fragments of its chapter files as manifest items ("about-manual.xhtml#o8"): those name
// no archive member, and the reader leaves them out rather than showing a file twice.
void expectChaptersLoad(const ParsedEpub &book) {
    const EpubAssetResolver resolver;
    // Chapters are asked for by href, as a reader would do it, which tests the match between
    // manifest paths and real member names on books not written for these tests.
    for (const SpineChapter &chapter : book.spine) {
        if (chapter.href.contains(u'#')) {
            EXPECT_EQ(resolver.loadBytes(book, chapter.href), std::nullopt);
            continue;
        }
        const std::optional<QByteArray> bytes = resolver.loadBytes(book, chapter.href);
        // An empty chapter counts as a failure too, since it would show as a blank page.
        EXPECT_TRUE(bytes && !bytes->isEmpty())
            << book.filePath.toStdString() << ": " << chapter.href.toStdString();
    }
    // Loaded chapters stay cached until their book is cleared, so without this the bytes of all
    // sample books would pile up over the run.
    resolver.clearBook(book.filePath);
}

TEST(FixtureBooksTest, SharedSampleBooksParse) {
    const QString dir = PAGORA_SHARED_FIXTURE("epub");
    // Exact counts guard against silent changes in what the parser keeps or skips. The two Moby
    // Dick files have the same spine and contents and differ here only in their media overlays.
    const struct {
        const char *file;
        size_t spine;
        size_t toc;     // top-level entries
        int tocEntries; // all entries
        bool fixedLayout;
        size_t overlays;
    } cases[] = {
        {"childrens-literature.epub", 3, 1, 31, false, 0},
        {"figure-gallery-bindings.epub", 1, 1, 1, false, 0},
        {"georgia-cfi.epub", 2, 1, 10, false, 0},
        {"haruko-html-jpeg.epub", 13, 2, 2, true, 0},
        {"internallinks.epub", 7, 6, 18, false, 0},
        {"linear-algebra.epub", 94, 16, 94, false, 0},
        {"moby-dick-mo.epub", 144, 141, 141, false, 2},
        {"moby-dick.epub", 144, 141, 141, false, 0},
        {"regime-anticancer-arabic.epub", 3, 3, 3, false, 0},
        {"svg-in-spine.epub", 0, 3, 3, true, 0}, // every page is an SVG document: no chapter
        {"tang300-pandoc-epub2.epub", 12, 12, 325, false, 0},
        {"tang300-pandoc-epub3.epub", 12, 11, 324, false, 0},
        {"trees.epub", 3, 2, 2, false, 0},
        {"wasteland.epub", 1, 6, 6, false, 0},
    };
    for (const auto &c : cases) {
        // Names the book in each failure message, including those raised inside
        // expectChaptersLoad.
        SCOPED_TRACE(c.file);
        const QString path = dir + "/" + c.file;
        const ParsedEpub book = EpubParser().parse("1", path, "fallback");
        EXPECT_EQ(book.spine.size(), c.spine);
        EXPECT_EQ(book.toc.size(), c.toc);
        EXPECT_EQ(countEntries(book.toc), c.tocEntries);
        EXPECT_EQ(book.isFixedLayout, c.fixedLayout);
        EXPECT_EQ(book.mediaOverlays.size(), c.overlays);
        // The fallback would appear if no title had been found in the package.
        EXPECT_NE(book.title, "fallback");
        expectChaptersLoad(book);
    }
}

TEST(FixtureBooksTest, MobyDickMediaOverlaysHoldWordLevelSegments) {
    const QString path = PAGORA_SHARED_FIXTURE("epub/moby-dick-mo.epub");
    const ParsedEpub book = EpubParser().parse("1", path, "t");
    ASSERT_EQ(book.mediaOverlays.size(), 2u);
    // Overlays are keyed by spine index, so key 6 belongs to spine[6], whose overlay file is
    // checked below.
    const auto chapter = book.mediaOverlays.find(6);
    ASSERT_NE(chapter, book.mediaOverlays.end());
    EXPECT_TRUE(book.mediaOverlays.contains(7));
    EXPECT_EQ(book.spine[6].mediaOverlayHref, "chapter_001_overlay.smil");

    const std::vector<EpubMediaOverlaySegment> &segments = chapter->second.segments;
    // This has to stop the test on a mismatch, because the lines below index into the list.
    ASSERT_EQ(segments.size(), 27u);
    const EpubMediaOverlaySegment &word = segments[1];
    EXPECT_EQ(word.textFragment, "c01w00001");
    EXPECT_EQ(word.audioPath, "OPS/audio/mobydick_001_002_melville.mp4");
    EXPECT_EQ(word.clipBegin.count(), 29'268'000);
    EXPECT_EQ(word.clipEnd->count(), 29'441'000);
    // Starts at 1 because each clip is compared with the one before it. Reading the previous
    // clipEnd requires that it is set; the end of the last clip is not looked at.
    for (size_t i = 1; i < segments.size(); ++i) {
        EXPECT_EQ(segments[i].clipBegin, *segments[i - 1].clipEnd) << "clips follow each other";
    }
    // The audio file a segment names is in the archive.
    const std::optional<QByteArray> audio =
        EpubAssetResolver().loadBytes(book, "audio/mobydick_001_002_melville.mp4");
    // A segment gives its audio path from the archive root, while the lookup above uses the
    // shorter form relative to the package. The size check rules out an empty or stub member.
    EXPECT_TRUE(audio && audio->size() > 1000);
    EpubAssetResolver().clearBook(path);
}

TEST(FixtureBooksTest, Epub2BookTakesItsTocFromTheNcx) {
    const QString path = PAGORA_SHARED_FIXTURE("epub/tang300-pandoc-epub2.epub");
    const ParsedEpub book = EpubParser().parse("1", path, "t");
    bool hasNav = false;
    // First makes sure that no manifest item is marked as a navigation document. Only then does a
    // filled table of contents prove that the NCX was used.
    for (const EpubAssetRef &item : book.manifest.items()) {
        hasNav = hasNav || item.properties.contains("nav");
    }
    EXPECT_FALSE(hasNav);
    // Stops the test on an empty list, on which front() would be undefined.
    ASSERT_FALSE(book.toc.empty());
    EXPECT_EQ(book.toc.front().title, QString::fromUtf8("唐诗三百首"));
    // A title on each chapter shows that the NCX targets were resolved to the same paths as the
    // spine files.
    for (const SpineChapter &chapter : book.spine) {
        EXPECT_TRUE(chapter.title.has_value()) << chapter.href.toStdString();
    }
}

TEST(FixtureBooksTest, DebianEpubManualsParse) {
    QStringList books;
    for (const QString &dir : {QStringLiteral("/usr/share/doc/live-manual/epub"),
                               QStringLiteral("/usr/share/doc/ubuntu-packaging-guide-epub")}) {
        // A directory that does not exist yields an empty list, so a machine without these
        // packages gets no error here.
        for (const QFileInfo &info : QDir(dir).entryInfoList({"*.epub"}, QDir::Files)) {
            books << info.absoluteFilePath();
        }
    }
    // The manuals come from optional system packages, so their absence skips the test instead of
    // failing it.
    if (books.isEmpty()) {
        GTEST_SKIP() << "live-manual-epub and ubuntu-packaging-guide-epub are not installed";
    }
    for (const QString &path : books) {
        SCOPED_TRACE(path.toStdString());
        const ParsedEpub book = EpubParser().parse("1", path, "fallback");
        // Only a lower bound is checked, because the installed manuals can change with the system,
        // unlike the shared samples with their exact counts.
        EXPECT_GT(book.spine.size(), 100u);
        EXPECT_FALSE(book.toc.empty());
        EXPECT_NE(book.title, "fallback");
        expectChaptersLoad(book);
    }
}

} // namespace
} // namespace pagora::epub
