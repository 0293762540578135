#pragma once

#include <QString>
#include <memory>
#include <vector>

// What page layout needs of a text layout: a plain text in one style (a font size and a line-height
// multiplier, the default family), left to right, no line limit, laid out at a maximum width.
namespace pagora::epub {

struct TextLineMetrics {
    double ascent = 0;
    // From the top of the text.
    double baseline = 0;
    double left = 0;
    double width = 0;
    // The line's box: font size × line height.
    double height = 0;
    // The offsets of the text the line holds, end exclusive, trailing whitespace and the line break
    // included.
    int start = 0;
    int end = 0;
};

struct TextMetrics {
    // The painted height of the whole text.
    double height = 0;
    // Top to bottom.
    std::vector<TextLineMetrics> lines;
};

class TextMeasurer {
public:
    virtual ~TextMeasurer() = default;
    // Any text, blank or empty included; `maxWidth` is at least 0. The first line starts
    // `firstLineIndent` (at most maxWidth) to the right and is that much narrower.
    virtual TextMetrics measure(const QString &text, double fontSize, double lineHeight, double maxWidth,
                                double firstLineIndent = 0) const = 0;
};

// The measurer of the app: Qt's text layout through PageTypography, so pages measure exactly what the
// renderer draws.
class QtTextMeasurer final : public TextMeasurer {
public:
    TextMetrics measure(const QString &text, double fontSize, double lineHeight, double maxWidth,
                        double firstLineIndent = 0) const override;
    // The text laid out whole by Qt, never from widths of words measured before; measure() gives the
    // same lines.
    static TextMetrics measureWhole(const QString &text, double fontSize, double lineHeight, double maxWidth,
                                    double firstLineIndent = 0);
};

// A deterministic measurer for exact layout rules: every UTF-16 code unit is fontSize ÷ 2 wide, lines
// are fontSize × lineHeight tall, lines wrap greedily at spaces (a word wider than the line is cut
// between characters), a line feed ends a line, and whitespace at a line's end hangs past its edge.
class FakeTextMeasurer final : public TextMeasurer {
public:
    TextMetrics measure(const QString &text, double fontSize, double lineHeight, double maxWidth,
                        double firstLineIndent = 0) const override;
};

} // namespace pagora::epub
