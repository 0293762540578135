#include "epub_v3/layout/text_measurer.h"

#include "epub_v3/layout/page_typography.h"
#include "epub_v3/parser/text_whitespace.h"

#include <algorithm>
#include <cmath>

namespace pagora::epub {

TextMetrics QtTextMeasurer::measure(const QString &text, double fontSize, double lineHeight, double maxWidth,
                                    double firstLineIndent) const {
    const TypesetText typeset =
        PageTypography::typeset(text, fontSize, lineHeight, maxWidth, firstLineIndent);
    TextMetrics metrics;
    const int count = typeset.lineCount();
    metrics.lines.reserve(size_t(count));
    for (int i = 0; i < count; ++i) {
        metrics.lines.push_back(typeset.lineMetrics(i));
    }
    metrics.height = typeset.height();
    return metrics;
}

TextMetrics FakeTextMeasurer::measure(const QString &text, double fontSize, double lineHeight,
                                      double maxWidth, double firstLineIndent) const {
    const double advance = fontSize / 2;
    const double box = fontSize * lineHeight;
    const double ascent = fontSize * 0.8;
    // How many code units fit on a line; at least one, so that every line makes progress.
    const auto fitting = [&](double width) { return std::max(1, int(std::floor(width / advance + 1e-9))); };
    const int firstLine = fitting(maxWidth - std::clamp(firstLineIndent, 0.0, maxWidth));
    const int otherLines = fitting(maxWidth);
    TextMetrics metrics;
    const auto addLine = [&](int start, int end, int visibleEnd) {
        TextLineMetrics m;
        m.ascent = ascent;
        m.baseline = double(metrics.lines.size()) * box + (box - fontSize) / 2 + ascent;
        m.left = metrics.lines.empty() ? std::clamp(firstLineIndent, 0.0, maxWidth) : 0;
        m.width = (visibleEnd - start) * advance;
        m.height = box;
        m.start = start;
        m.end = end;
        metrics.lines.push_back(m);
    };
    const int n = int(text.size());
    int lineStart = 0;
    while (true) {
        // One hard line: up to and including the next line feed.
        int hardEnd = int(text.indexOf(u'\n', lineStart));
        const bool broken = hardEnd >= 0;
        if (!broken) {
            hardEnd = n;
        }
        int start = lineStart;
        do {
            int breakAt = -1; // where the next line starts after the last fitting word and its spaces
            int visibleEnd = start;
            int i = start;
            while (i < hardEnd) {
                if (isPatternWhitespace(text.at(i).unicode())) {
                    ++i;
                    continue;
                }
                if (i + 1 - start > (metrics.lines.empty() ? firstLine : otherLines)) {
                    break;
                }
                visibleEnd = i + 1;
                ++i;
                if (i < hardEnd && isPatternWhitespace(text.at(i).unicode())) {
                    int j = i;
                    while (j < hardEnd && isPatternWhitespace(text.at(j).unicode())) {
                        ++j;
                    }
                    breakAt = j;
                }
            }
            if (i >= hardEnd) {
                addLine(start, broken ? hardEnd + 1 : hardEnd, visibleEnd);
                start = hardEnd;
            } else if (breakAt > start) {
                // Wrap after the last word that fits; the spaces after it hang on this line.
                int end = breakAt;
                int visible = end;
                while (visible > start && isPatternWhitespace(text.at(visible - 1).unicode())) {
                    --visible;
                }
                addLine(start, end, visible);
                start = end;
            } else {
                // A word wider than the line: cut it.
                const int end = std::max(i, start + 1);
                addLine(start, end, end);
                start = end;
            }
        } while (start < hardEnd);
        if (!broken) {
            break;
        }
        lineStart = hardEnd + 1;
        if (lineStart == n) {
            addLine(n, n, n); // a text ending in a line feed has an empty last line
            break;
        }
    }
    metrics.height = box * double(metrics.lines.size());
    return metrics;
}

} // namespace pagora::epub
