/*
 * Checks, from tables of inputs and expected results, which characters count as whitespace and how
 * trimming, collapsing, blank checks and number reading treat them. The first test settles two
 * character sets that disagree on U+0085 alone; the text tests then show where that difference
 * matters, at the ends of a text or inside it. The number tests accept whitespace around a number
 * but expect no value, rather than zero or a partial result, when the text as a whole is not one.
 */
#include "epub_v3/parser/text_whitespace.h"

#include <QRegularExpression>
#include <gtest/gtest.h>
#include <limits>

using namespace pagora::epub;

TEST(TextWhitespace, SetsDifferOnlyByNextLine) {
    struct Case {
        char16_t c;
        bool pattern;
        bool unicode;
    };
    // U+2000 and U+200A are the ends of a run of space characters, and U+200B lies just past it,
    // so a range that is one too long fails here.
    const Case cases[] = {
        {u' ', true, true},     {u'\t', true, true},    {u'\n', true, true},    {0x0B, true, true},
        {0x0C, true, true},     {u'\r', true, true},    {0x0085, false, true},  {0x00A0, true, true},
        {0x1680, true, true},   {0x2000, true, true},   {0x200A, true, true},   {0x200B, false, false},
        {0x2028, true, true},   {0x2029, true, true},   {0x202F, true, true},   {0x205F, true, true},
        {0x3000, true, true},   {0xFEFF, true, true},   {0x180E, false, false}, {u'a', false, false},
        {0x001C, false, false}, {0x00AD, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(int(c.c));
        EXPECT_EQ(isPatternWhitespace(c.c), c.pattern);
        EXPECT_EQ(isUnicodeWhitespace(c.c), c.unicode);
    }
    // The character class spells the same set as the predicate.
    const QRegularExpression cls(QString::fromUtf16(kPatternWhitespaceClass));
    ASSERT_TRUE(cls.isValid());
    // The counter is wider than the characters it walks: a char16_t would wrap from 0xFFFF to 0
    // and the loop would never end.
    for (char32_t c = 0; c < 0x10000; ++c) {
        // A lone surrogate is not valid UTF-16, so a string holding just one is no usable subject
        // for the regular expression.
        if (c >= 0xD800 && c <= 0xDFFF) {
            continue;
        }
        const QString s{QChar(char16_t(c))};
        // Stops at the first mismatch, since a wrong class could otherwise report tens of
        // thousands of failures.
        ASSERT_EQ(cls.match(s).hasMatch(), isPatternWhitespace(char16_t(c))) << int(c);
    }
}

TEST(TextWhitespace, TrimAndCollapse) {
    struct Case {
        QString in;
        QString trimmed;
        QString collapsed;
    };
    const Case cases[] = {
        {QString(), QString(), QString()},
        {u"  a  b  "_qs, u"a  b"_qs, u"a b"_qs},
        {u"\uFEFF\u00A0x\u3000"_qs, u"x"_qs, u"x"_qs},
        // U+0085 is trimmed but is not pattern whitespace, so a run inside the text keeps it.
        {u"\u0085a\u0085b\u0085"_qs, u"a\u0085b"_qs, u"a\u0085b"_qs},
        {u"one\n    two"_qs, u"one\n    two"_qs, u"one two"_qs},
        {u"\t\r\n "_qs, QString(), QString()},
        {u"a\u200Bb"_qs, u"a\u200Bb"_qs, u"a\u200Bb"_qs},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.in.toStdString());
        // QString compares null and empty as equal, so these rows do not tell which of the two
        // comes back.
        EXPECT_EQ(trimWhitespace(c.in), c.trimmed);
        EXPECT_EQ(collapseWhitespace(c.in), c.collapsed);
        EXPECT_EQ(isBlank(c.in), c.trimmed.isEmpty());
    }
}

TEST(TextWhitespace, ReadDecimal) {
    struct Case {
        QString in;
        std::optional<double> out;
    };
    // Too small and too large differ: 1e-400 underflows to an accepted 0.0, while 1e999 overflows
    // and gives no value. The accepted fractions, such as 0.25, are exact in binary, so they can
    // be compared without a tolerance.
    const Case cases[] = {
        {u"1.5"_qs, 1.5},
        {u" -2 "_qs, -2.0},
        {u"+.5"_qs, 0.5},
        {u"3."_qs, 3.0},
        {u"1e3"_qs, 1000.0},
        {u"2.5E-1"_qs, 0.25},
        {u"\u3000"
         "7\uFEFF"_qs,
         7.0},
        {u"0"_qs, 0.0},
        {u"1e-400"_qs, 0.0},
        {QString(), std::nullopt},
        {u"."_qs, std::nullopt},
        {u"-"_qs, std::nullopt},
        {u"1e"_qs, std::nullopt},
        {u"1e+"_qs, std::nullopt},
        {u"inf"_qs, std::nullopt},
        {u"nan"_qs, std::nullopt},
        {u"0x10"_qs, std::nullopt},
        {u"1e999"_qs, std::nullopt},
        {u"1,5"_qs, std::nullopt},
        {u"12px"_qs, std::nullopt},
        {u"1 2"_qs, std::nullopt},
        {u"\u0661"_qs, std::nullopt},
        {u"--1"_qs, std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.in.toStdString());
        EXPECT_EQ(readDecimal(c.in), c.out);
    }
}

TEST(TextWhitespace, ReadWholeNumber) {
    struct Case {
        QString in;
        std::optional<qint64> out;
    };
    // The limits are lopsided: 9223372036854775808 fits only with a minus sign, so reading the
    // digits as a positive qint64 and negating afterwards would lose the minimum.
    const Case cases[] = {
        {u"700"_qs, 700},
        {u" +12 "_qs, 12},
        {u"-3"_qs, -3},
        {u"007"_qs, 7},
        {u"9223372036854775807"_qs, std::numeric_limits<qint64>::max()},
        {u"-9223372036854775808"_qs, std::numeric_limits<qint64>::min()},
        {u"9223372036854775808"_qs, std::nullopt},
        {u"700.0"_qs, std::nullopt},
        {u"0x2BC"_qs, std::nullopt},
        {u"x"_qs, std::nullopt},
        {u"+"_qs, std::nullopt},
        {QString(), std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.in.toStdString());
        EXPECT_EQ(readWholeNumber(c.in), c.out);
    }
}
