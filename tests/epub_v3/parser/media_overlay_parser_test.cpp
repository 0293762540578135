/*
 * Turns SMIL media overlays into timed audio segments and checks the result at two levels. The
 * first tests call MediaOverlayParser directly with clock strings, source references and one SMIL
 * text; the last packs a whole book and runs EpubParser over it. A bad clip time loses only that
 * time, whereas malformed XML makes the overlay parser throw. In a book, that exception costs only
 * the chapter its overlay and leaves a log line.
 */
#include "epub_test_book.h"
#include "epub_v3/parser/epub_parser.h"
#include "epub_v3/parser/media_overlay_parser.h"
#include "epub_v3/parser/xml_document.h"
#include "support/temp_dir.h"
#include "utils/logger.h"

#include <gtest/gtest.h>

namespace pagora::epub {
namespace {

using std::chrono::microseconds;

// A bare number counts as seconds, and colon groups add up from the right: "1:02:03" is 3600 + 120
// + 3 = 3723 s, so 3'723'000'000 µs. Outer spaces are accepted, but a space before the unit is
// not.
TEST(MediaOverlayParserTest, ClockValues) {
    const struct {
        const char *value;
        // nullopt means the string is refused, which callers can tell apart from a valid time of
        // zero.
        std::optional<int64_t> us;
    } cases[] = {
        {"250ms", 250'000},
        {"1.5s", 1'500'000},
        {"12", 12'000'000},
        {"12.0005", 12'000'500},
        {" 1:30 ", 90'000'000},
        {"0:00:02.5", 2'500'000},
        {"1:02:03", 3'723'000'000},
        {"0:75", 75'000'000},   // no range test on minutes and seconds
        {"-1:00", -60'000'000}, // a sign gives a negative duration
        {"0.0000025", 3},       // halves round away from zero
        {"-0.0000025", -3},
        {"1e3", 1'000'000'000},
        {"0.5h", std::nullopt},
        {"5min", std::nullopt},
        {"5 s", std::nullopt},
        {".5s", std::nullopt},
        {"1:2:3:4", std::nullopt},
        {"1.5:00", std::nullopt}, // minutes must be whole
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"NaN", std::nullopt},
        {"Infinity", std::nullopt},
        {"1e400", std::nullopt}, // not finite
        {"1e300", std::nullopt}, // far beyond any clip
        {"99999999999999999999:00:00", std::nullopt},
        {"9223372036854775807:00:00", std::nullopt},
    };
    // The last row's hour count still fits a signed 64-bit integer and overflows only once it is
    // scaled to microseconds, so a check on the digits alone would let it through.
    for (const auto &c : cases) {
        const std::optional<microseconds> parsed =
            MediaOverlayParser::parseClockValue(QString::fromUtf8(c.value));
        // The duration is unwrapped to its count so that both sides are optional integers; a
        // refused value stays nullopt instead of turning into 0.
        EXPECT_EQ(parsed ? std::optional<int64_t>(parsed->count()) : std::nullopt, c.us) << c.value;
    }
    // An absent attribute is a different input from the empty string in the table, and it must
    // give nullopt as well.
    EXPECT_EQ(MediaOverlayParser::parseClockValue(std::nullopt), std::nullopt);
}

TEST(MediaOverlayParserTest, ResolvesSources) {
    // Query and fragment are cut off before the path is joined to the SMIL directory: "OEBPS/smil"
    // plus "../audio/a.mp3" gives "OEBPS/audio/a.mp3". The href keeps its relative form.
    const ResolvedMediaOverlayRef audio =
        MediaOverlayParser::resolveRef("../audio/a.mp3?x=1#t=3", "OEBPS/smil");
    EXPECT_EQ(audio.href, "../audio/a.mp3");
    EXPECT_EQ(audio.archivePath, "OEBPS/audio/a.mp3");

    // The escapes decode as UTF-8 bytes, so the two bytes C3 A9 become one character.
    EXPECT_EQ(MediaOverlayParser::resolveRef("ch1.xhtml#p%C3%A9", "OEBPS").fragment, QString::fromUtf8("pé"));
    // An encoded space survives as a fragment of one space, while the literal space in the next
    // check counts as no fragment. Testing for blankness only after decoding would merge the two
    // cases.
    EXPECT_EQ(MediaOverlayParser::resolveRef("ch1.xhtml#%20", "OEBPS").fragment, QStringLiteral(" "));
    EXPECT_EQ(MediaOverlayParser::resolveRef("ch1.xhtml# ", "OEBPS").fragment, std::nullopt);
    EXPECT_EQ(MediaOverlayParser::resolveRef("ch1.xhtml", "OEBPS").fragment, std::nullopt);
    // "%G1" is not a hex escape; it throws instead of being kept as plain text.
    EXPECT_THROW(MediaOverlayParser::resolveRef("ch1.xhtml#p%G1", "OEBPS"), AppException);
}

TEST(MediaOverlayParserTest, ReadsQualifyingParsInDocumentOrder) {
    // Three of these seven pars qualify. Those with an https or data source, without audio, or
    // with an empty text source are dropped without an error. The par in the inner seq must keep
    // its place between its neighbours.
    const QString smil = QStringLiteral(
        "<smil xmlns=\"http://www.w3.org/ns/SMIL\"><body><seq>"
        "<par><text src=\"../ch1.xhtml#w1\"/><audio src=\" ../audio/a.mp3 \" clipBegin=\"0.5h\" "
        "clipEnd=\"1.5s\"/></par>"
        "<seq><par><text src=\"ch1.xhtml#w2\"/><audio src=\"FILE:a.mp3\" clipBegin=\"2s\"/></par></seq>"
        "<par><text src=\"ch1.xhtml#w3\"/><audio src=\"https://example.com/a.mp3\"/></par>"
        "<par><text src=\"ch1.xhtml#w4\"/><audio src=\"data:audio/mp3;base64,AAAA\"/></par>"
        "<par><text src=\"ch1.xhtml#w5\"/></par>"
        "<par><text src=\"\"/><audio src=\"a.mp3\"/></par>"
        "<par><text src=\"other.xhtml\"/><audio src=\"b.mp3\" clipBegin=\"NaN\" clipEnd=\"1e400\"/></par>"
        "</seq></body></smil>");
    const EpubMediaOverlay overlay = MediaOverlayParser::parse("OEBPS/smil/c1.smil", smil);
    // An unusable clipBegin falls back to 0 and an unusable clipEnd to nullopt, so the "0.5h" and
    // "NaN" pars are kept. "FILE:a.mp3" is joined to the directory like any relative path. The
    // last par's text source has no fragment, hence the leading nullopt.
    const std::vector<EpubMediaOverlaySegment> expected = {
        {QStringLiteral("w1"), "../audio/a.mp3", "OEBPS/audio/a.mp3", microseconds(0),
         microseconds(1'500'000)},
        {QStringLiteral("w2"), "FILE:a.mp3", "OEBPS/smil/FILE:a.mp3", microseconds(2'000'000), std::nullopt},
        {std::nullopt, "b.mp3", "OEBPS/smil/b.mp3", microseconds(0), std::nullopt},
    };
    EXPECT_EQ(overlay.segments, expected);

    // Unlike the pars skipped above, these inputs fail the whole overlay: the first has mismatched
    // tags, the second is well-formed but holds a bad escape in a text source.
    EXPECT_THROW(MediaOverlayParser::parse("a.smil", "<smil><par></smil>"), XmlParseError);
    EXPECT_THROW(MediaOverlayParser::parse("a.smil", "<smil><par><text src=\"c.xhtml#%zz\"/>"
                                                     "<audio src=\"a.mp3\"/></par></smil>"),
                 AppException);
}

class MediaOverlayBookTest : public test::TempDirTest {};

TEST_F(MediaOverlayBookTest, EachChapterGetsItsOverlayAndFailuresStayWithTheirChapter) {
    // The session log is read back and its lines counted at the end, so lines left by an earlier
    // test in the same process would spoil the count.
    Logger::resetForTesting();
    // The first arg() call fills both places marked %1, and the second then fills %2, the lowest
    // marker left.
    const QString chapter =
        QStringLiteral("<item id=\"c%1\" href=\"c%1.xhtml\" media-type=\"application/xhtml+xml\" "
                       "media-overlay=\"%2\"/>");
    // Chapters 1 and 2 share one overlay, 3 has malformed SMIL, 4 names an id that no item has, 5
    // names an item whose file is not packed, 6 has a par without audio, and 7 has no overlay.
    const QString manifest =
        chapter.arg(1).arg("s1") + chapter.arg(2).arg("s1") + chapter.arg(3).arg("bad") +
        chapter.arg(4).arg("ghost") + chapter.arg(5).arg("gone") + chapter.arg(6).arg("empty") +
        QStringLiteral("<item id=\"c7\" href=\"c7.xhtml\" media-type=\"application/xhtml+xml\"/>"
                       "<item id=\"s1\" href=\"smil/s1.smil\" media-type=\"application/smil+xml\"/>"
                       "<item id=\"bad\" href=\"smil/bad.smil\"/>"
                       "<item id=\"gone\" href=\"smil/gone.smil\"/>"
                       "<item id=\"empty\" href=\"smil/empty.smil\"/>");
    QString spine;
    for (int i = 1; i <= 7; ++i) {
        spine += QStringLiteral("<itemref idref=\"c%1\"/>").arg(i);
    }
    const QByteArray good =
        "<smil><body><par><text src=\"../c1.xhtml#w1\"/>"
        "<audio src=\"../audio/a.mp3\" clipBegin=\"1s\" clipEnd=\"2s\"/></par></body></smil>";
    const QString path = root() + "/book.epub";
    test::writeZip(path, test::bookFiles(test::opfXml(manifest, spine),
                                         {{"OEBPS/smil/s1.smil", good},
                                          {"OEBPS/smil/bad.smil", "<smil><par></smil>"},
                                          {"OEBPS/smil/empty.smil",
                                           "<smil><par><text src=\"c6.xhtml\"/></par></smil>"}}));
    const ParsedEpub book = EpubParser().parse("1", path, "t");

    const EpubMediaOverlay expected{{{QStringLiteral("w1"), "../audio/a.mp3", "OEBPS/audio/a.mp3",
                                      microseconds(1'000'000), microseconds(2'000'000)}}};
    // Keys are zero-based spine positions, so chapters 1 and 2 are 0 and 1. Both get the full
    // shared overlay, although its text points only at c1. Chapter 6 yields no segments and
    // therefore has no entry.
    EXPECT_EQ(book.mediaOverlays, (std::map<int, EpubMediaOverlay>{{0, expected}, {1, expected}}));
    EXPECT_EQ(book.spine[0].mediaOverlayHref, "smil/s1.smil");
    // The unknown id is kept as written; only the href, which has to come from the manifest item,
    // stays unset.
    EXPECT_EQ(book.spine[3].mediaOverlayId, "ghost");
    EXPECT_EQ(book.spine[3].mediaOverlayHref, std::nullopt);

    QStringList lines;
    for (const QString &line : Logger::sessionLogs()) {
        if (line.contains("[EpubV3][MediaOverlay]")) {
            // Prepending reverses the order in which the log hands out its lines, so that they end
            // up in chapter order. The cut drops everything up to the first space.
            lines.prepend(line.mid(line.indexOf(u' ') + 1));
        }
    }
    // This has to be an ASSERT, since the checks below index the list. Three lines also mean that
    // chapter 6, with its empty overlay, logs nothing.
    ASSERT_EQ(lines.size(), 3);
    EXPECT_TRUE(
        lines[0].startsWith("[EpubV3][MediaOverlay][Parser] Failed: chapter=2, smil=OEBPS/smil/bad.smil, "
                            "error=XML parse error"))
        << lines[0].toStdString();
    EXPECT_EQ(lines[1], "[EpubV3][MediaOverlay][Parser] Missing SMIL item: chapter=3, id=ghost");
    EXPECT_EQ(lines[2], "[EpubV3][MediaOverlay][Parser] Missing SMIL file: OEBPS/smil/gone.smil");
}

} // namespace
} // namespace pagora::epub
