/*
 * Checks how a chapter's text becomes units of speech and how a list of units is played. The first
 * tests call static functions in the order the data takes: cutting sentences, the spoken text of a
 * block, placing units in the layout text, and finding the unit for a reading position. The later
 * ones run a controller over a speech service with a fake engine; the test mostly plays the
 * engine's part by calling its handlers, while callbacks write into a shared log that the test
 * waits on.
 */
#include "epub_v3/parser/chapter_text.h"
#include "epub_v3/parser/chapter_xhtml_parser.h"
#include "epub_v3/parser/epub_asset_resolver.h"
#include "epub_v3/parser/epub_parser.h"
#include "epub_v3/parser/text_whitespace.h"
#include "listen_fakes.h"
#include "listen/epub_tts_controller.h"
#include "support/temp_dir.h"
#include "utils/logger.h"

#include <QDir>
#include <QSignalSpy>
#include <QTimer>
#include <gtest/gtest.h>

using namespace pagora;
using namespace pagora::epub;
using namespace pagora::test;

namespace {

NormalizedChapter chapterOf(const QString &body) {
    const QString xhtml = QStringLiteral("<html xmlns=\"http://www.w3.org/1999/xhtml\"><body>") + body +
                          QStringLiteral("</body></html>");
    return ChapterXhtmlParser().parse(QStringLiteral("c.xhtml"), xhtml.toUtf8());
}

RunList runs(const QString &text) {
    TextRun run;
    run.text = text;
    return {run};
}

// Built without the parser, so the text reaches the controller exactly as given, with the
// whitespace at both ends still in place.
std::shared_ptr<const ContentBlock> paragraph(const QString &text) {
    return std::make_shared<TextParagraph>(runs(text), std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                           std::nullopt);
}

// A sentence too short to stand alone is joined to the one after it; the last has none after it
// and stays short. In every case here the units put together give back the text, spaces and line
// feeds included: "It was late. Was it? Yes!" gives 12 + 8 + 5 = 25 characters.
TEST(EpubTtsControllerTest, TextsAreCutIntoSentencesWithShortOnesJoinedForward) {
    struct Case {
        const char *name;
        QString text;
        QStringList units;
    };
    const Case cases[] = {
        {"no mark: the whole text", "没有句号的一段话", {"没有句号的一段话"}},
        // 3, 7 and 8 characters: the first is joined to the second (10), the third stays.
        {"short first sentence joined",
         "一二。一二三四五六！一二三四五六七？",
         {"一二。一二三四五六！", "一二三四五六七？"}},
        {"short last sentence kept", "这是一个很长的句子。好。", {"这是一个很长的句子。", "好。"}},
        {"short middle sentence joined to the next",
         "很长很长的第一个句子。短。很长很长的第三个句子。",
         {"很长很长的第一个句子。", "短。很长很长的第三个句子。"}},
        {"remainder keeps its leading space", "Twelve char. word", {"Twelve char.", " word"}},
        {"a run of marks ends one sentence",
         "真的是这样的吗？！……后来呢",
         {"真的是这样的吗？！……", "后来呢"}},
        {"Latin marks", "It was late. Was it? Yes!", {"It was late.", " Was it?", " Yes!"}},
        // Other scripts end their sentences with their own terminators.
        {"Devanagari danda and double danda",
         "पहली पंक्ति यहाँ लिखी है। दूसरी पंक्ति यहाँ लिखी है॥ तीसरी पंक्ति",
         {"पहली पंक्ति यहाँ लिखी है।", " दूसरी पंक्ति यहाँ लिखी है॥", " तीसरी पंक्ति"}},
        {"Arabic question mark and Urdu full stop", "هل قرأت الكتاب؟ نعم قرأته كله۔",
         {"هل قرأت الكتاب؟", " نعم قرأته كله۔"}},
        {"Armenian and Ethiopic full stops", "Սա առաջին նախադասությունն է։ ይህ ሁለተኛው ዓረፍተ ነገር ነው።",
         {"Սա առաջին նախադասությունն է։", " ይህ ሁለተኛው ዓረፍተ ነገር ነው።"}},
        {"a terminator outside the basic plane", "𑀧𑀞𑀫𑀸 𑀯𑀸𑀓𑁆𑀬𑀁𑁇𑀤𑀼𑀢𑀺𑀬𑀁 𑀯𑀸𑀓𑁆𑀬𑀁",
         {"𑀧𑀞𑀫𑀸 𑀯𑀸𑀓𑁆𑀬𑀁𑁇", "𑀤𑀼𑀢𑀺𑀬𑀁 𑀯𑀸𑀓𑁆𑀬𑀁"}},
        // A hard line break ends a unit too (verses, lines of a poem).
        {"hard line breaks", "The first line of the verse\nthe second line of it\nend",
         {"The first line of the verse\n", "the second line of it\n", "end"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(EpubTtsController::_splitSentences(c.text), c.units);
    }
}

TEST(EpubTtsControllerTest, SpokenTextsOfBlocks) {
    struct Case {
        const char *name;
        QString body;
        QString spoken;
    };
    const Case cases[] = {
        {"ideographic space and byte-order mark are trimmed",
         QString::fromUtf16(u"<p>\u3000\u3000开头。\uFEFF</p>"), "开头。"},
        {"list items by line feeds", "<ul><li>one</li><li> </li><li>two</li></ul>", "one\ntwo"},
        {"table cells by bars, rows by line feeds",
         "<table><tr><td> a </td><td></td><td>b</td></tr><tr><td>c</td></tr></table>", "a | b\nc"},
        {"quote lines", "<blockquote><p>First.</p><p>Second.</p></blockquote>", "First.\nSecond."},
        {"a picture says nothing", "<img src=\"a.png\" alt=\"a cat\"/>", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const NormalizedChapter chapter = chapterOf(c.body);
        QString spoken;
        for (const ContentBlockPtr &block : chapter.blocks) {
            // The texts are joined with nothing between them, so the line feeds and bars expected
            // above come from the function itself. A blank list item or cell leaves no separator
            // behind: "a", an empty cell and "b" give "a | b".
            spoken += EpubTtsController::_plainTextForBlock(*block);
        }
        EXPECT_EQ(spoken, c.spoken);
    }
    // Trimming covers U+3000 and U+FEFF also where the parser leaves them in the runs.
    EXPECT_EQ(EpubTtsController::_plainTextForBlock(*paragraph(QString::fromUtf16(u"\u3000第一句。\uFEFF"))),
              "第一句。");
}

TEST(EpubTtsControllerTest, UnitsArePlacedInTheLayoutText) {
    NormalizedChapter chapter;
    // The image adds no unit and no characters, so the table begins at 11, where the first
    // paragraph ends. Blocks follow each other in the layout text without a separator.
    chapter.blocks = {paragraph(QString::fromUtf16(u"\u3000\u3000第一句话很长很长。")),
                      std::make_shared<ImageBlock>("a.png", std::nullopt, "picture"),
                      std::make_shared<SimpleTable>(std::vector<TableRowBlock>{{{{runs(" ab ")}, {runs("cd")}}, false}},
                                                    false, std::nullopt),
                      paragraph("Twelve char. word"), paragraph("A verse line।\nThe next one")};
    // Layout text: "\u3000\u3000第一句话很长很长。" (11) + "" + "abcd" (cells trimmed, 4) + "Twelve char.
    // word" (17) + "A verse line।\nThe next one" (26). The line break closing a verse is spoken with it
    // but stands between the two on the page.
    const std::vector<TtsParagraph> expected = {
        {QString::fromUtf16(u"第一句话很长很长。"), 2, 11},
        {"ab | cd", 11, 15},
        {"Twelve char.", 15, 27},
        {" word", 27, 32},
        {"A verse line।\n", 32, 45},
        {"The next one", 46, 58},
    };
    // A unit's text and its range can differ in length. "ab | cd" has 7 characters but covers 15 -
    // 11 = 4, as the bar is not in the layout text. The verse has 14 with its line feed but covers
    // 45 - 32 = 13, so the next unit starts at 46. The first starts at 2, past the two ideographic
    // spaces.
    EXPECT_EQ(EpubTtsController::extractSentences(chapter), expected);
}

TEST(EpubTtsControllerTest, EveryUnitOfTheSampleBooksCoversItsOwnLayoutText) {
    const QString folder = PAGORA_SHARED_FIXTURE("epub");
    auto bare = [](QString text) {
        // The bar goes first, together with its spaces: once whitespace is dropped, this pattern
        // would no longer match. It stands between table cells in speech but not in the layout
        // text.
        text.remove(QStringLiteral(" | "));
        QString kept;
        for (QChar c : text) {
            if (!isUnicodeWhitespace(c.unicode())) {
                kept += c;
            }
        }
        return kept;
    };
    int units = 0;
    for (const QString &name : QDir(folder).entryList({"*.epub"}, QDir::Files)) {
        SCOPED_TRACE(name.toStdString());
        const QString path = folder + u'/' + name;
        const ParsedEpub book = EpubParser().parse(name, path, name);
        for (const SpineChapter &spine : book.spine) {
            const std::optional<QByteArray> bytes = EpubAssetResolver().loadBytes(book, spine.href);
            if (!bytes) {
                continue;
            }
            const NormalizedChapter chapter = ChapterXhtmlParser().parse(spine.href, *bytes);
            const QString layout = chapterLayoutText(chapter.blocks);
            int previousEnd = 0;
            for (const TtsParagraph &unit : EpubTtsController::extractSentences(chapter)) {
                // Units keep their order and do not overlap, but gaps between them are allowed,
                // such as whitespace or a line break. The range is checked before the layout text
                // is cut with it.
                ASSERT_LE(previousEnd, unit.offset) << spine.href.toStdString();
                ASSERT_LE(unit.offset, unit.end);
                ASSERT_LE(unit.end, layout.size());
                ASSERT_EQ(bare(unit.text), bare(layout.mid(unit.offset, unit.end - unit.offset)))
                    << spine.href.toStdString() << " at " << unit.offset;
                previousEnd = unit.end;
                ++units;
            }
        }
        EpubAssetResolver().clearBook(path);
    }
    // Guards against passing with nothing checked: an empty folder or chapters that do not load
    // would leave the loops above without a single unit.
    EXPECT_GT(units, 1000);
}

TEST(EpubTtsControllerTest, TheUnitOfAReadingPosition) {
    // Units at 0 (10 long) and 10 (8 long).
    const std::vector<TtsParagraph> units = {{"0123456789", 0, 10}, {"01234567", 10, 18}};
    // An end is exclusive: 9 still lies in the first unit, while 10 opens the second. A negative
    // position gives the first unit, and 18 or 500, at or past the last end, stays on the last one
    // instead of running off the list.
    const std::pair<int, int> cases[] = {{-5, 0}, {0, 0}, {9, 0}, {10, 1}, {17, 1}, {18, 1}, {500, 1}};
    for (const auto &[position, index] : cases) {
        SCOPED_TRACE(position);
        EXPECT_EQ(EpubTtsController::findNearestParagraphIndex(units, position), index);
    }
    // Without units the answer 0 is no usable index, so a caller has to look at the list first.
    EXPECT_EQ(EpubTtsController::findNearestParagraphIndex({}, 7), 0);
    // A position in a gap between units (a picture) starts at the unit after it.
    EXPECT_EQ(EpubTtsController::findNearestParagraphIndex({{"ab", 0, 2}, {"cd", 5, 7}}, 3), 1);
}

struct PlayLog {
    QStringList events;
    // Set when play() has returned, however it ended. A stop calls neither the complete nor the
    // error callback, so this flag is what a test can wait for.
    bool done = false;
};

std::shared_ptr<PlayLog> startPlaying(EpubTtsController &controller, std::vector<TtsParagraph> units,
                                      int from) {
    auto log = std::make_shared<PlayLog>();
    // The lambda captures nothing and gets everything as parameters: a coroutine keeps those in
    // its frame, but captures would live in the closure, which is gone when startPlaying returns.
    auto run = [](EpubTtsController *c, std::vector<TtsParagraph> u, int start,
                  std::shared_ptr<PlayLog> l) -> QCoro::Task<> {
        EpubTtsController::UnitStart onUnit = [l](int i) { l->events << QStringLiteral("unit %1").arg(i); };
        EpubTtsController::Complete onComplete = [l] { l->events << "complete"; };
        EpubTtsController::Error onError = [l](const QString &text) { l->events << "error " + text; };
        co_await c->play(std::move(u), start, std::move(onUnit), std::move(onComplete), std::move(onError));
        l->done = true;
    };
    // The sequence goes on after this returns and uses the controller through a plain pointer. The
    // controller has to outlive it, so the tests wait for done before they leave.
    detach(run(&controller, std::move(units), from, log));
    return log;
}

TEST(EpubTtsControllerTest, PlayingSpeaksFromTheStartUnitAndEndsOnce) {
    FakeTts tts;
    tts.speech->speaksByItself = true;
    EpubTtsController controller(*tts.service);
    controller.setSpeed(2.0);
    auto log = startPlaying(controller, {{"一。", 0, 2}, {"二。", 2, 4}, {"三。", 4, 6}}, 1);
    ASSERT_TRUE(waitUntil([&] { return log->done; }));
    EXPECT_EQ(log->events, QStringList({"unit 1", "unit 2", "complete"}));
    EXPECT_TRUE(tts.speech->calls.contains("rate 2"));
    EXPECT_FALSE(tts.speech->calls.contains("speak 一。"));
}

TEST(EpubTtsControllerTest, AStopEndsTheSequenceSilentlyAndAFailureIsReportedOnce) {
    FakeTts tts;
    EpubTtsController controller(*tts.service);
    auto stopped = startPlaying(controller, {{"一。", 0, 2}, {"二。", 2, 4}}, 0);
    tts.speech->handlers.started();
    controller.stop();
    ASSERT_TRUE(waitUntil([&] { return stopped->done; }));
    EXPECT_EQ(stopped->events, QStringList({"unit 0"}));

    // The fake returns this from speak(), and 0 counts as a refusal. The unit is announced before
    // it is spoken, so its start still comes ahead of the error, and the second unit is not tried.
    tts.speech->answer = 0;
    auto failed = startPlaying(controller, {{"一。", 0, 2}, {"二。", 2, 4}}, 0);
    ASSERT_TRUE(waitUntil([&] { return failed->done; }));
    EXPECT_EQ(failed->events, QStringList({"unit 0", "error speech refused (code 0)"}));

    auto empty = startPlaying(controller, {}, 0);
    ASSERT_TRUE(waitUntil([&] { return empty->done; }));
    EXPECT_EQ(empty->events, QStringList({"complete"}));
}

// Log lines holding the message (each line starts with its time stamp).
int logLinesWith(const QString &message) {
    // A line counts when it contains the text anywhere, so a search for a common beginning also
    // counts lines with a longer ending.
    return int(std::count_if(Logger::sessionLogs().begin(), Logger::sessionLogs().end(),
                             [&](const QString &line) { return line.contains(message); }));
}

const std::vector<TtsParagraph> kThreeUnits = {{"一。", 0, 2}, {"二。", 2, 4}, {"三。", 4, 6}};
// One day, 86,400,000 ms, which still fits an int: a cap long enough not to run out during a test.
constexpr int kNeverMs = 24 * 3600 * 1000;

TEST(EpubTtsControllerTest, AUnitThatIsNotHeardEndsTheSequenceThere) {
    struct Case {
        const char *name;
        int capMs;
        std::function<void(FakeTts &)> event;
        QString error;
    };
    const Case cases[] = {
        {"another user of the speech service stops it", kNeverMs,
         [](FakeTts &tts) { tts.service->stop(); }, "speech was stopped"},
        {"the engine reports an error", kNeverMs,
         [](FakeTts &tts) { tts.speech->handlers.error("audio device lost"); }, "audio device lost"},
        {"the engine never reports its end", 0, [](FakeTts &) {}, "speech did not end within 0.0 s"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Logger::resetForTesting();
        FakeTts tts([&](int, double) { return c.capMs; });
        EpubTtsController controller(*tts.service);
        auto log = startPlaying(controller, kThreeUnits, 0);
        tts.speech->handlers.started();
        c.event(tts);
        ASSERT_TRUE(waitUntil([&] { return log->done; }));
        EXPECT_EQ(log->events, QStringList({"unit 0", "error " + c.error}));
        EXPECT_EQ(tts.speech->calls.filter("speak"), QStringList({"speak 一。"}));
        EXPECT_EQ(logLinesWith("[TTS] Speak cycle finished"), 1);
        // The line about the missing end also contains the text counted just above, so that total
        // stays 1 in all three cases. A cap of 0 ms is what brings this ending about.
        EXPECT_EQ(logLinesWith("[TTS] Speak cycle finished (isSpeaking=false), no end within"),
                  c.capMs == 0 ? 1 : 0);
    }
}

TEST(EpubTtsControllerTest, WhileAUnitStallsNothingRunsAndASkipEndsItsWaitOnce) {
    Logger::resetForTesting();
    FakeTts tts([](int, double) { return kNeverMs; });
    EpubTtsController controller(*tts.service);
    auto first = startPlaying(controller, kThreeUnits, 0);
    tts.speech->handlers.started(); // and never an end
    // Made after the start is reported, so it counts changes during the stall and not one from the
    // start itself.
    QSignalSpy wakes(tts.service.get(), &TtsService::speakingChanged);
    for (int i = 0; i < 200; ++i) {
        QCoreApplication::processEvents();
    }
    // Idle while it waits: one deadline, nothing woken, nothing else spoken.
    EXPECT_EQ(wakes.count(), 0);
    EXPECT_EQ(tts.service->findChildren<QTimer *>().size(), 1);
    EXPECT_EQ(tts.speech->calls.filter("speak"), QStringList({"speak 一。"}));
    EXPECT_FALSE(first->done);

    // A skip starts a newer sequence: the stalled unit's wait ends once, silently, and only the unit
    // skipped to is spoken.
    auto second = startPlaying(controller, kThreeUnits, 1);
    // Both conditions are needed: the end of the old sequence does not show that the new one has
    // handed its unit to the engine.
    ASSERT_TRUE(waitUntil([&] { return first->done && tts.speech->calls.contains("speak 二。"); }));
    EXPECT_EQ(first->events, QStringList({"unit 0"}));
    EXPECT_EQ(logLinesWith("[TTS] Speak cycle finished"), 1);
    for (int i = 0; i < 200; ++i) {
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(tts.speech->calls.filter("speak"), QStringList({"speak 一。", "speak 二。"}));
    // The old unit's deadline is gone; the one left belongs to the new unit.
    EXPECT_EQ(tts.service->findChildren<QTimer *>().size(), 1);
    controller.stop();
    ASSERT_TRUE(waitUntil([&] { return second->done; }));
    EXPECT_EQ(second->events, QStringList({"unit 1"}));
    EXPECT_EQ(logLinesWith("[TTS] Speak cycle finished"), 2);
    EXPECT_TRUE(tts.service->findChildren<QTimer *>().isEmpty());
}

} // namespace
