// The two measurers: the fake's exact rules, and the Qt measurer's line boxes and line ranges.
#include "epub_v3/layout/page_typography.h"
#include "epub_v3/layout/text_measurer.h"

#include <QImage>
#include <QPaintDevice>
#include <QPainter>
#include <algorithm>
#include <gtest/gtest.h>
#include <tuple>

namespace pagora::epub {
namespace {

using Ranges = std::vector<std::pair<int, int>>;

Ranges rangesOf(const TextMetrics &metrics) {
    Ranges out;
    for (const TextLineMetrics &line : metrics.lines) {
        out.emplace_back(line.start, line.end);
    }
    return out;
}

TEST(FakeTextMeasurer, WrapsAtSpacesCutsLongWordsAndBreaksAtLineFeeds) {
    struct Case {
        QString text;
        double maxWidth; // characters are 10 wide at font size 20
        Ranges lines;
    };
    const std::vector<Case> cases = {
        {QStringLiteral("aaaa bbbb"), 60, {{0, 5}, {5, 9}}},
        {QStringLiteral("aaaa bbbb"), 90, {{0, 9}}},
        {QStringLiteral("abcdefgh"), 30, {{0, 3}, {3, 6}, {6, 8}}},
        {QStringLiteral("a\n\nb"), 300, {{0, 2}, {2, 3}, {3, 4}}},
        {QStringLiteral("ab\n"), 300, {{0, 3}, {3, 3}}},
        {QString(), 300, {{0, 0}}},
    };
    const FakeTextMeasurer measurer;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        const TextMetrics metrics = measurer.measure(c.text, 20, 1.5, c.maxWidth);
        EXPECT_EQ(rangesOf(metrics), c.lines);
        EXPECT_EQ(metrics.height, 30.0 * double(c.lines.size()));
    }
}

TEST(QtTextMeasurer, LinesSitInFixedBoxesAndTileTheText) {
    const QtTextMeasurer measurer;
    const QString text =
        QStringLiteral("Call me Ishmael. Some years ago, never mind how long precisely, having "
                       "little or no money in my purse,\nand nothing particular to interest me on "
                       "shore, I thought I would sail about a little.");
    const TextMetrics metrics = measurer.measure(text, 17, 1.75, 300);
    ASSERT_GT(metrics.lines.size(), 3u);
    EXPECT_DOUBLE_EQ(metrics.height, 29.75 * double(metrics.lines.size()));
    int expectedStart = 0;
    double previousBaseline = -1;
    for (const TextLineMetrics &line : metrics.lines) {
        EXPECT_EQ(line.height, 29.75);
        EXPECT_EQ(line.start, expectedStart);
        EXPECT_GT(line.end, line.start);
        EXPECT_LE(line.width, 300);
        if (previousBaseline < 0) {
            EXPECT_GT(line.baseline, 0);
            EXPECT_LT(line.baseline, 29.75);
        } else {
            EXPECT_NEAR(line.baseline - previousBaseline, 29.75, 1e-9);
        }
        previousBaseline = line.baseline;
        expectedStart = line.end;
    }
    EXPECT_EQ(expectedStart, text.size());
    // The line feed ends a line.
    const int feed = int(text.indexOf(u'\n'));
    EXPECT_TRUE(std::any_of(metrics.lines.begin(), metrics.lines.end(),
                            [&](const TextLineMetrics &line) { return line.end == feed + 1; }));
}

TEST(QtTextMeasurer, FractionalSizesAgainstAFixedDpi) {
    EXPECT_EQ(PageTypography::layoutScale(17), 11);
    EXPECT_EQ(PageTypography::device(11)->logicalDpiY(), 1056);
    const QtTextMeasurer measurer;
    const QString text = QStringLiteral("The quick brown fox jumps over the lazy dog");
    const double at10 = measurer.measure(text, 10, 1, 10000).lines.at(0).width;
    const double at17 = measurer.measure(text, 17, 1, 10000).lines.at(0).width;
    const double at17half = measurer.measure(text, 17.5, 1, 10000).lines.at(0).width;
    const double at17quarter = measurer.measure(text, 17.25, 1, 10000).lines.at(0).width;
    EXPECT_NEAR(at17 / at10, 1.7, 0.005);
    EXPECT_NEAR(at17half / at17, 17.5 / 17, 0.004);
    EXPECT_NEAR(at17quarter / at17, 17.25 / 17, 0.004);
}

// The renderer draws the measured lines: ink stays inside the measured boxes, and hit tests land on
// the measured line ranges.
TEST(PageTypography, DrawsWhatItMeasures) {
    const QString text = QStringLiteral("Loomings. Call me Ishmael. Some years ago, never mind how long");
    const TypesetText typeset = PageTypography::typeset(text, 17, 1.75, 200);
    ASSERT_GE(typeset.lineCount(), 2);
    QImage image(260, 200, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    {
        QPainter painter(&image);
        painter.setPen(Qt::black);
        typeset.draw(&painter, QPointF(20, 30));
    }
    int left = image.width(), right = -1, top = image.height(), bottom = -1;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (qGray(image.pixel(x, y)) < 160) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
        }
    }
    double widest = 0;
    for (int i = 0; i < typeset.lineCount(); ++i) {
        widest = std::max(widest, typeset.lineMetrics(i).width);
    }
    EXPECT_GE(left, 20 - 1);
    EXPECT_LE(right, 20 + widest + 1);
    EXPECT_GE(top, 30);
    EXPECT_LE(bottom, 30 + typeset.height());
    EXPECT_GT(right - left, widest * 0.8);

    const TextLineMetrics second = typeset.lineMetrics(1);
    EXPECT_EQ(typeset.positionAt(QPointF(0, 1)), 0);
    EXPECT_EQ(typeset.positionAt(QPointF(0, second.baseline)), second.start);
}

// A first-line indent moves the first line right and makes it that much narrower; later lines start at
// the left edge and keep the whole width.
// Stretches of CJK text, which take the CJK face: script-neutral characters join the script before them
// (at the start, the first after them), characters outside the BMP count as one.
TEST(PageTypography, CjkStretches) {
    const struct {
        QString text;
        Ranges stretches;
    } cases[] = {
        {u"plain x\u2212y \u00E9t\u00E9 \u03B1"_qs, {}},
        {u"ab\u6F22\u5B57, cd"_qs, {{2, 6}}},
        {u"\u300C\u304B\u300D a \u30AB"_qs, {{0, 4}, {6, 7}}},
        {u"x \U00020000\U00020001 y"_qs, {{2, 7}}},
        {u"\u02EA"_qs, {{0, 1}}},
        // A katakana middle dot opening a Latin phrase is still CJK punctuation.
        {u"\u30FBlinear=no \u306F"_qs, {{0, 1}, {11, 12}}},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(PageTypography::cjkStretches(c.text), c.stretches) << c.text.toStdString();
    }
}

TEST(PageTypography, IndentsTheFirstLineOnly) {
    const QString text =
        QStringLiteral("Loomings. Call me Ishmael. Some years ago, never mind how long precisely");
    const TypesetText plain = PageTypography::typeset(text, 17, 1.75, 200);
    const TypesetText indented = PageTypography::typeset(text, 17, 1.75, 200, 60);
    EXPECT_NEAR(indented.lineMetrics(0).left, 60, 0.5);
    EXPECT_LE(indented.lineMetrics(0).width, 140 + 0.5);
    EXPECT_LT(indented.lineMetrics(0).end, plain.lineMetrics(0).end);
    EXPECT_NEAR(indented.lineMetrics(1).left, 0, 0.5);
    EXPECT_EQ(QtTextMeasurer().measure(text, 17, 1.75, 200, 60).lines.at(0).end, indented.lineMetrics(0).end);
}

// Paragraphs of Devanagari words and of Latin words are broken from widths measured once per word; every
// line (where it breaks, its box, baseline, left edge and width) must be what laying the whole text out
// gives, at any width, indent and size, and texts the word widths cannot stand for must come out the same
// too.
TEST(QtTextMeasurer, WordByWordLinesAreTheWholeLayoutsLines) {
    const QString consonants = QStringLiteral("कखगघचछजझटठडढतथदधनपफबभमयरलवशसह");
    const QStringList signs = {QString(), QStringLiteral("ा"), QStringLiteral("ि"), QStringLiteral("ी"),
                               QStringLiteral("ु"), QStringLiteral("ू"), QStringLiteral("े"), QStringLiteral("ै"),
                               QStringLiteral("ो"), QStringLiteral("ौ"), QStringLiteral("ं"), QStringLiteral("्र"),
                               QStringLiteral("्")};
    uint32_t seed = 7;
    const auto below = [&](int n) {
        seed = seed * 1103515245u + 12345u;
        return int((seed >> 8) % uint32_t(n));
    };
    QStringList vocabulary;
    for (int w = 0; w < 120; ++w) {
        QString word;
        for (int s = 0, count = 1 + below(4); s < count; ++s) {
            word += consonants[below(int(consonants.size()))];
            word += signs[below(int(signs.size()))];
        }
        vocabulary << word;
    }
    QStringList texts;
    for (int p = 0; p < 24; ++p) {
        QStringList words;
        // One paragraph of some thousand words, as long ones in real books are.
        for (int w = 0, count = p == 0 ? 1200 : 1 + below(90); w < count; ++w) {
            words << vocabulary[below(int(vocabulary.size()))];
        }
        texts << words.join(p % 5 == 4 ? QStringLiteral("  ") : QStringLiteral(" ")) + QStringLiteral("।") +
                     QString(p % 4 == 1 ? 1 : 0, u' ');
    }
    // Verse: lines ended by line feeds, with dandas, Devanagari and Latin digits, bracketed speakers and
    // stanza numbers, an empty line between stanzas, a Latin line among Devanagari ones.
    const QStringList verseMarks = {QStringLiteral("।"),      QStringLiteral("॥"),    QStringLiteral("॥ १२ ॥"),
                                    QStringLiteral("॥१॥"),    QStringLiteral("॥ ३-४ ॥"), QStringLiteral("(१०)"),
                                    QStringLiteral("१२।"),    QStringLiteral("[7]")};
    for (int p = 0; p < 12; ++p) {
        QStringList lines;
        if (p % 3 == 0) {
            lines << QStringLiteral("[%1 %2]").arg(vocabulary[below(40)], vocabulary[below(40)]);
        }
        for (int l = 0, count = 1 + below(6); l < count; ++l) {
            QStringList words;
            for (int w = 0, wordCount = 2 + below(p == 0 ? 60 : 9); w < wordCount; ++w) {
                words << vocabulary[below(int(vocabulary.size()))];
            }
            lines << words.join(u' ') + u' ' + verseMarks[below(int(verseMarks.size()))] +
                         QString(p % 4 == 3 ? 1 : 0, u' ');
            if (p % 5 == 2 && l == 0) {
                lines << QString();
            }
        }
        if (p % 6 == 5) {
            lines << QStringLiteral("Canto %1, verse %2").arg(below(30)).arg(below(30));
        }
        texts << lines.join(u'\n');
    }
    // Latin words: letters whose ink reaches past their advance (f, j, y, T, V, italics' kin), accents, a
    // ligature character, digits and the punctuation that sits on words.
    const QStringList latinStems = {QStringLiteral("f"), QStringLiteral("of"), QStringLiteral("Tryst"),
                                    QStringLiteral("very"), QStringLiteral("jiffy"), QStringLiteral("V"),
                                    QStringLiteral("café"), QStringLiteral("Straße"), QStringLiteral("ﬁne"),
                                    QStringLiteral("Œuvre"), QStringLiteral("1999"), QStringLiteral("2024"),
                                    QStringLiteral("a"), QStringLiteral("W"), QStringLiteral("quay")};
    const QStringList latinMarks = {QString(), QString(), QString(), QStringLiteral(","), QStringLiteral("."),
                                    QStringLiteral(";"), QStringLiteral(":"), QStringLiteral("!"), QStringLiteral("?"),
                                    QStringLiteral("’s"), QStringLiteral("”"), QStringLiteral(")")};
    QStringList latinWords;
    for (int w = 0; w < 150; ++w) {
        QString word;
        for (int s = 0, count = 1 + below(3); s < count; ++s) {
            const QString stem = latinStems[below(int(latinStems.size()))];
            word += s == 0 || stem.front().isDigit() ? stem : stem.toLower();
            for (int letter = below(4); letter > 0; --letter) {
                word += QChar(u'a' + below(26));
            }
        }
        // Some joined to the next by a no-break space ("Theorem\u00A0A", "p.\u00A012").
        if (below(6) == 0) {
            word += QStringLiteral("\u00A0") + latinStems[below(int(latinStems.size()))];
        }
        word = (below(9) == 0 ? QStringLiteral("“") : below(9) == 0 ? QStringLiteral("(") : QString()) + word +
               latinMarks[below(int(latinMarks.size()))];
        latinWords << word;
    }
    for (int p = 0; p < 24; ++p) {
        QStringList words;
        for (int w = 0, count = p == 0 ? 450 : 1 + below(90); w < count; ++w) {
            words << latinWords[below(int(latinWords.size()))];
        }
        // Some end in spaces, as the first part of a text cut after a line does.
        texts << words.join(p % 5 == 4 ? QStringLiteral("  ") : QStringLiteral(" ")) +
                     QString(p % 3 == 1 ? 1 + p % 2 : 0, u' ');
    }
    // Words whose last letter reaches past its advance, often at a line's end.
    for (int p = 0; p < 4; ++p) {
        QStringList words;
        for (int w = 0; w < 120; ++w) {
            QString word = latinStems[below(8)];
            if (below(2) == 0) {
                word += QStringList{QStringLiteral("f"), QStringLiteral("ť"), QStringLiteral("ď"), QStringLiteral("ľ"),
                                    QStringLiteral("ĩ")}[below(5)];
            }
            words << word;
        }
        texts << words.join(u' ') + QString(p % 2, u' ');
    }
    // Words Qt may break inside, often, among words of letters: the lines must show where.
    for (const QString &breakable : {QStringLiteral("stop!go"), QStringLiteral("no?Yes"), QStringLiteral("fig.3"),
                                     QStringLiteral("well-known"), QStringLiteral("and/or"), QStringLiteral("f(x)"),
                                     QStringLiteral("to\u00A0"), QStringLiteral("a\u00A0\u00A0b"),
                                     QStringLiteral("x\u00A0=\u00A0y")}) {
        QStringList words;
        for (int w = 0; w < 90; ++w) {
            words << (w % 3 == 1 ? breakable : latinStems[below(8)]);
        }
        texts << words.join(u' ');
    }
    // Texts that only the whole layout measures: other scripts, quotes, hyphens, no-break spaces, a word
    // wider than the line, a line feed; in Latin text, breaks inside words (hyphens, dashes, slashes),
    // punctuation after a space, marks, symbols from fonts of other heights, CJK punctuation, right-to-left
    // letters and characters outside the BMP.
    texts << QStringLiteral("“किताब” पढ़ो और लिखो") << QStringLiteral("किताब book पढ़ो")
          << QStringLiteral("राम-श्याम आए। फिर गए") << QStringLiteral("कल\u00A0सुबह आना")
          << QString(QStringLiteral("क").repeated(80)) << QStringLiteral("पहला\nदूसरा")
          << QStringLiteral("क्\u200Dष ज्ञान 12 बजे, ठीक।") << QStringLiteral("汉字 और हिंदी")
          << QStringLiteral("बजे, फिर क12 और (कोष्ठक) तथा “उद्धरण” ठीक! सच? हाँ; नहीं: अब.")
          << QStringLiteral("शब्द \u0645\u0631\u062D\u0628\u0627 और \u05E9\u05DC\u05D5\u05DD")
          << QStringLiteral("कल\tसुबह और\u2009फिर")
          // As long as Qt shapes in one piece, and longer: that piece ends inside the conjunct of a word.
          << QStringLiteral("क्षमा ").repeated(682) + QStringLiteral("क्ष।")
          << QStringLiteral("क ") + QStringLiteral("क्षमा ").repeated(700) + QStringLiteral("क्षमा।")
          << QStringLiteral("A well-known and/or long—very long—word, 1990–1999.")
          << QStringLiteral("Bonjour ! Ça va ? Oui ; merci : « fin » ( voilà )")
          << QStringLiteral("Numbers 5 .5 and $ 100 or 100 % and # 1") << QStringLiteral("Pi is 3.14 and e is 2.72, more or less")
          << QStringLiteral("Cafe\u0301 and nai\u0308ve") << QStringLiteral("A star ★ and arrows → ⇒ and ∑ sums")
          << QStringLiteral("A watch ⌚ hangs lower than the letters")
          << QStringLiteral("Latin、with CJK。punctuation") << QStringLiteral("Latin 汉字 mixed")
          << QStringLiteral("Greek αβγ and Кириллица") << QStringLiteral("Hebrew \u05E9\u05DC\u05D5\u05DD here")
          << QStringLiteral("Emoji \U0001F600 here") << QStringLiteral("soft\u00ADhyphen and zero\u200Bwidth")
          << QStringLiteral(" leading space") << QStringLiteral("trailing space ")
          << QString(QStringLiteral("W").repeated(90)) + QStringLiteral(" end");
    const QtTextMeasurer measurer;
    const auto expectWholeLines = [&](const QString &text, double size, double width, double indent) {
        const TextMetrics fast = measurer.measure(text, size, 1.75, width, indent);
        const TextMetrics whole = QtTextMeasurer::measureWhole(text, size, 1.75, width, indent);
        EXPECT_EQ(fast.height, whole.height);
        EXPECT_EQ(fast.lines.size(), whole.lines.size());
        for (size_t i = 0; i < std::min(fast.lines.size(), whole.lines.size()); ++i) {
            const TextLineMetrics &a = fast.lines[i];
            const TextLineMetrics &b = whole.lines[i];
            EXPECT_EQ(std::tuple(a.start, a.end, a.height, a.ascent, a.baseline, a.left, a.width),
                      std::tuple(b.start, b.end, b.height, b.ascent, b.baseline, b.left, b.width))
                << "line " << i;
        }
        return whole;
    };
    for (const double size : {17.0, 22.1, 14.0}) {
        for (const double width : {583.0, 333.3, 120.0, 41.0}) {
            for (const double indent : {0.0, 25.5}) {
                for (const QString &text : texts) {
                    SCOPED_TRACE(QStringLiteral("size %1, width %2, indent %3: %4")
                                     .arg(size).arg(width).arg(indent).arg(text.left(40)).toStdString());
                    const TextMetrics whole = expectWholeLines(text, size, width, indent);
                    // A text cut after one of its lines (as a table cell split across pages is), measured
                    // right after it: the part before the cut and the rest, each with or without an indent.
                    for (const size_t cutLine : {size_t(1), whole.lines.size() / 2, whole.lines.size() - 1}) {
                        if (cutLine == 0 || cutLine >= whole.lines.size()) {
                            continue;
                        }
                        const int cut = whole.lines[cutLine].start;
                        for (const double partIndent : {indent, 25.5 - indent}) {
                            SCOPED_TRACE(QStringLiteral("cut at %1, indent %2").arg(cut).arg(partIndent).toStdString());
                            expectWholeLines(text.left(cut), size, width, partIndent);
                            expectWholeLines(text.mid(cut), size, width, partIndent);
                        }
                    }
                }
            }
        }
    }
}

TEST(PageTypography, AlignmentMovesGlyphsButNeverBreaks) {
    const QString text =
        QStringLiteral("Loomings. Call me Ishmael. Some years ago, never mind how long precisely");
    const TypesetText left = PageTypography::typeset(text, 17, 1.75, 200, 20);
    ASSERT_GE(left.lineCount(), 3);
    const TextLineMetrics lastLeft = left.lineMetrics(left.lineCount() - 1);
    struct Case {
        const char *name;
        Qt::Alignment alignment;
        // Where the last (short) line starts: its free room times this.
        double shareOfFreeRoom;
    };
    const Case cases[] = {{"left", Qt::AlignLeft, 0}, {"centre", Qt::AlignHCenter, 0.5}, {"right", Qt::AlignRight, 1},
                          {"justify: the last line stays left", Qt::AlignJustify, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const TypesetText aligned = PageTypography::typeset(text, 17, 1.75, 200, 20, c.alignment);
        ASSERT_EQ(aligned.lineCount(), left.lineCount());
        for (int i = 0; i < left.lineCount(); ++i) {
            EXPECT_EQ(aligned.lineMetrics(i).start, left.lineMetrics(i).start);
            EXPECT_EQ(aligned.lineMetrics(i).end, left.lineMetrics(i).end);
        }
        EXPECT_EQ(aligned.height(), left.height());
        const TextLineMetrics last = aligned.lineMetrics(aligned.lineCount() - 1);
        EXPECT_NEAR(last.left, (200 - lastLeft.width) * c.shareOfFreeRoom, 1.0);
    }
}

} // namespace
} // namespace pagora::epub
