// Measuring paragraphs and headings into lines, splitting them into page-sized chunks, and fitting a
// quote's text into a height.
#include "epub_v3/layout/page_layout_engine.h"
#include "epub_v3/layout/page_typography.h"
#include "epub_v3/parser/text_whitespace.h"

#include <algorithm>

namespace pagora::epub {

namespace {

// Below this many characters other than whitespace a paragraph is never rebalanced.
constexpr int kRebalanceMinLength = 220;
// A tail of this many characters other than whitespace or fewer is too short to start a page.
constexpr int kShortTailLength = 8;
constexpr int kShortTextLength = 48;

int trailingTrimmedEnd(const QString &text, int start, int end) {
    while (end > start && isUnicodeWhitespace(text.at(end - 1).unicode())) {
        --end;
    }
    return end;
}

} // namespace

int PageLayoutEngine::_compactLength(QStringView text) {
    int count = 0;
    for (const QChar ch : text) {
        if (!isPatternWhitespace(ch.unicode())) {
            ++count;
        }
    }
    return count;
}

bool PageLayoutEngine::_isShortText(QStringView text) {
    return _compactLength(text) <= kShortTextLength;
}

std::optional<PageLayoutEngine::MeasuredParagraph>
PageLayoutEngine::_measureParagraphLines(const QString &text, double fontSize, double lineHeight,
                                         double maxWidth, double firstLineIndent) const {
    const QString trimmed = trimWhitespace(text);
    if (trimmed.isEmpty()) {
        return std::nullopt;
    }
    const double width = _checkedClamp(maxWidth, 0, maxWidth, "text width");
    const TextMetrics metrics =
        _measurer->measure(trimmed, fontSize, lineHeight, width, std::clamp(firstLineIndent, 0.0, width));
    const int length = int(trimmed.size());
    MeasuredParagraph paragraph;
    paragraph.lines.reserve(metrics.lines.size());
    for (const TextLineMetrics &line : metrics.lines) {
        const int start = std::clamp(line.start, 0, length);
        const int end = trailingTrimmedEnd(trimmed, start, std::clamp(line.end, 0, length));
        if (start < end) {
            paragraph.lines.push_back({start, end, line.height});
        }
    }
    if (paragraph.lines.empty()) {
        return std::nullopt;
    }
    paragraph.text = trimmed;
    return paragraph;
}

void PageLayoutEngine::_paginateTextBlock(PageBuilder &page, const TextBlock &block) const {
    const PageGeometry &geometry = page.geometry();
    const double fontSize =
        block.isHeading ? PageTypography::headingFontSize(geometry.fontSize) : geometry.fontSize;
    const double lineHeight = block.isHeading ? PageTypography::kHeadingLineHeight : geometry.lineHeight;
    // A paragraph is measured at the width its margins leave, its first line indented, as it is drawn.
    const PageTypography::ParagraphIndents indents =
        block.isHeading ? PageTypography::ParagraphIndents{}
                        : PageTypography::paragraphIndents(block.indents.text, block.indents.left,
                                                           block.indents.right, geometry.fontSize);
    const double width =
        std::max(0.0, PageTypography::paragraphWidth(geometry.pageWidth) - indents.left - indents.right);
    const std::optional<MeasuredParagraph> paragraph =
        _measureParagraphLines(block.text, fontSize, lineHeight, width, indents.firstLine);
    if (!paragraph) {
        return;
    }
    const int offset = page.offset();
    const std::vector<MeasuredLine> &lines = paragraph->lines;
    const int n = int(lines.size());
    const int compactLength = _compactLength(paragraph->text);
    const double gap = block.isHeading ? PageTypography::kHeadingGap : PageTypography::kParagraphGap;
    int first = 0;
    while (first < n) {
        // A page whose room is used up (a block before ended with less than its gap left) takes nothing
        // more.
        if (page.remaining() <= 0 && page.hasItems()) {
            page.flush();
        }
        const double available = page.remaining() > 0 ? page.remaining() : geometry.usable;
        // Whole lines that fit; a line that does not fit is taken only as the first of an empty page.
        int count = 0;
        double sum = 0;
        for (int k = first; k < n; ++k) {
            sum += lines[size_t(k)].height;
            if (sum > available && (k > first || page.hasItems())) {
                break;
            }
            ++count;
            if (sum >= available) {
                break;
            }
        }
        // Nothing fits, or a single line would stand alone at the bottom of the page with more than two
        // still to come: start the rest on a new page.
        if (count == 0 || (page.hasItems() && n - first > 2 && count < 2)) {
            page.flush();
            continue;
        }
        count = _rebalanceTextChunkLines(page.hasItems(), block.isHeading, *paragraph, compactLength, count,
                                         first);
        const FitResult chunk = _buildFitResultForLines(count, *paragraph, first);
        const MeasuredLine &firstLine = lines[size_t(first)];
        const MeasuredLine &lastLine = lines[size_t(first + count - 1)];
        // Only the paragraph's first chunk starts with its first line, which alone is indented.
        page.place(std::make_shared<LayoutTextItem>(
                       chunk.height, offset + firstLine.start, offset + lastLine.end,
                       first == 0 ? block.anchorId : std::nullopt, chunk.text, count, block.isHeading,
                       block.textAlign, first == 0 ? block.indents.text : std::nullopt, block.indents.left,
                       block.indents.right),
                   chunk.height + gap);
        first += count;
        if (first < n) {
            page.flush();
        }
    }
    page.advance(int(paragraph->text.size()));
}

int PageLayoutEngine::_rebalanceTextChunkLines(bool pageHasItems, bool isHeading,
                                               const MeasuredParagraph &paragraph, int compactLength,
                                               int count, int firstLine) {
    const int n = int(paragraph.lines.size());
    if (isHeading || count <= 1 || compactLength < kRebalanceMinLength || firstLine + count >= n) {
        return count;
    }
    const int minimum = pageHasItems ? 1 : 2;
    // Never leave a widow: one line alone at the top of the next page.
    if (n - (firstLine + count) == 1 && count > minimum) {
        --count;
    }
    const auto compactFrom = [&](int line) {
        return _compactLength(QStringView(paragraph.text).mid(paragraph.lines[size_t(line)].start));
    };
    const int tail = compactFrom(firstLine + count);
    if (tail > kShortTailLength) {
        return count;
    }
    // A tail of a few characters: move lines over until the next page starts with more than that.
    for (int i = count - 1; i >= minimum; --i) {
        if (compactFrom(firstLine + i) > tail) {
            return i;
        }
    }
    return count;
}

PageLayoutEngine::FitResult
PageLayoutEngine::_buildFitResultForLines(int count, const MeasuredParagraph &paragraph, int firstLine) {
    const MeasuredLine &first = paragraph.lines[size_t(firstLine)];
    const MeasuredLine &last = paragraph.lines[size_t(firstLine + count - 1)];
    FitResult result;
    result.text = paragraph.text.mid(first.start, last.end - first.start);
    for (int i = firstLine; i < firstLine + count; ++i) {
        result.height += paragraph.lines[size_t(i)].height;
    }
    result.lineCount = count;
    result.totalLineCount = int(paragraph.lines.size());
    return result;
}

PageLayoutEngine::FitResult PageLayoutEngine::_fitText(const QString &text, double fontSize, double maxHeight,
                                                       double lineHeight, double maxWidth) const {
    const QString trimmed = trimWhitespace(text);
    if (trimmed.isEmpty()) {
        return {};
    }
    const TextMetrics metrics = _measurer->measure(trimmed, fontSize, lineHeight, maxWidth);
    if (metrics.lines.empty()) {
        return {};
    }
    int count = 0;
    double height = 0;
    for (const TextLineMetrics &line : metrics.lines) {
        if (height + line.height > maxHeight) {
            break;
        }
        height += line.height;
        ++count;
    }
    if (count == 0) {
        count = 1;
        height = metrics.lines.front().height;
    }
    const int length = int(trimmed.size());
    const int cut = std::clamp(metrics.lines[size_t(count - 1)].end, 0, length);
    int end = trailingTrimmedEnd(trimmed, 0, cut);
    if (end == 0) {
        // A layout that places no text on its first lines must not stall the caller: take the first word.
        while (end < length && !isUnicodeWhitespace(trimmed.at(end).unicode())) {
            ++end;
        }
    }
    return {trimmed.left(end), height, count, int(metrics.lines.size())};
}

double PageLayoutEngine::_estimateTextHeight(const QString &text, double fontSize, double lineHeight,
                                             double width) const {
    return _measurer->measure(text, fontSize, lineHeight, std::max(width, 0.0)).height;
}

} // namespace pagora::epub
