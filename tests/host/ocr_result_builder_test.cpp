/*
 * Hands a builder made for one image size several recognised lines, each with a confidence and a
 * pixel box, then checks the map it returns. The tests cover how kept lines are joined, averaged
 * and counted as low, how boxes are scaled, and what a page without lines yields.
 */
#include "ocr_result_builder.h"

#include <gtest/gtest.h>

using minglan::OcrResultBuilder;

TEST(OcrResultBuilderTest, SkipsBlankLinesAndAveragesTheKeptOnes) {
    OcrResultBuilder builder(QSizeF(200, 100));
    // On a 200 by 100 image this box becomes x 20/200 = 0.1, y 0, width 100/200 = 0.5 and height
    // 10/100 = 0.1. The spaces and the newline around the word are trimmed.
    builder.addLine(QStringLiteral("  first \n"), 0.5f, QRectF(20, 0, 100, 10));
    // A line of spaces (ideographic and no-break ones too) counts nowhere, however low.
    builder.addLine(QStringLiteral(" \u3000\u00a0 "), 0.1f, QRectF(0, 20, 10, 10));
    builder.addLine(QStringLiteral("second"), 1.0f, QRectF(0, 50, 200, 50));
    // Exactly the threshold is not low.
    builder.addLine(QStringLiteral("third"), 0.55f, QRectF(0, 60, 10, 10));
    const QVariantMap result = builder.result();

    EXPECT_EQ(result["text"].toString(), QStringLiteral("first\nsecond\nthird"));
    // If the blank line counted, the mean would be 2.15/4 = 0.5375 instead of 2.05/3, about 0.683.
    EXPECT_FLOAT_EQ(result["averageConfidence"].toFloat(), (0.5f + 1.0f + 0.55f) / 3);
    EXPECT_EQ(result["lowConfidenceLineCount"].toInt(), 1);
    const QVariantList blocks = result["blocks"].toList();
    ASSERT_EQ(blocks.size(), 3);
    const QVariantMap first = blocks[0].toMap();
    EXPECT_EQ(first["text"].toString(), QStringLiteral("first"));
    EXPECT_DOUBLE_EQ(first["confidence"].toDouble(), 0.5);
    // A box touching the top edge has y 0; values are fractions of the image.
    const QVariantMap box{{"x", 0.1}, {"y", 0.0}, {"width", 0.5}, {"height", 0.1}};
    EXPECT_EQ(first["boundingBox"].toMap(), box);
    const QVariantList lines = first["lines"].toList();
    ASSERT_EQ(lines.size(), 1);
    // A block holds a single line that repeats the block's own entries, so the block without its
    // "lines" must equal it.
    QVariantMap expectedLine = first;
    expectedLine.remove("lines");
    EXPECT_EQ(lines[0].toMap(), expectedLine);
}

TEST(OcrResultBuilderTest, TwoLinesOfHalfAndFullConfidence) {
    OcrResultBuilder builder(QSizeF(10, 10));
    builder.addLine("a", 0.5f, QRectF(0, 0, 1, 1));
    builder.addLine("b", 1.0f, QRectF(0, 5, 1, 1));
    const QVariantMap result = builder.result();
    EXPECT_DOUBLE_EQ(result["averageConfidence"].toDouble(), 0.75);
    EXPECT_EQ(result["lowConfidenceLineCount"].toInt(), 1);
    EXPECT_EQ(result["text"].toString(), "a\nb");
}

TEST(OcrResultBuilderTest, NoLinesGiveAnEmptyPage) {
    const QVariantMap result = OcrResultBuilder(QSizeF(10, 10)).result();
    EXPECT_EQ(result["text"].toString(), "");
    EXPECT_TRUE(result["blocks"].toList().isEmpty());
    // The type is checked too, because a missing value would also convert to 0.0.
    EXPECT_EQ(result["averageConfidence"].typeId(), QMetaType::Double);
    EXPECT_EQ(result["averageConfidence"].toDouble(), 0.0);
    EXPECT_EQ(result["lowConfidenceLineCount"].toInt(), 0);
}
