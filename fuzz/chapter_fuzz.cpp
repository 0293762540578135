// Feeds arbitrary bytes to the chapter XHTML parser and to the chapter text indexer, which read the
// same chapter documents. Errors must be the documented exceptions; crashes, hangs, sanitizer reports
// and broken invariants of the result are findings.
#include "epub_v3/cfi/chapter_text_index.h"
#include "epub_v3/cfi/position_reanchor.h"
#include "epub_v3/parser/chapter_text.h"
#include "epub_v3/parser/chapter_xhtml_parser.h"
#include "epub_v3/parser/text_whitespace.h"
#include "epub_v3/parser/xml_document.h"

#include <QSet>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

using namespace pagora::epub;

// Aborts instead of throwing, so that no catch clause in the target can swallow a broken invariant
// and the fuzzer records the input as a crash.
void check(bool ok, const char *what) {
    if (!ok) {
        std::fprintf(stderr, "broken invariant: %s\n", what);
        std::abort();
    }
}

// Checks one list of runs. Table cells may have none; paragraphs, headings and list items may not.
void checkRuns(const RunList &runs, bool mayBeEmpty) {
    check(mayBeEmpty || !runs.empty(), "run list is empty");
    // Trimmed, so that page layout and the chapter's layout text count the same characters.
    const QString text = runsText(runs);
    // Only the joined text has to be trimmed. A single run may end in a space, as "Hello " does
    // before a bold "world".
    check(trimWhitespace(text) == text, "runs not trimmed");
    for (size_t i = 0; i < runs.size(); ++i) {
        check(!runs[i].text.isEmpty(), "run text is empty");
        // Neighbours of equal style should have been merged into one run. The test for i == 0
        // comes first so that runs[i - 1] is not read before the start.
        check(i == 0 || !runs[i - 1].hasSameStyle(runs[i]), "neighbouring runs share a style");
    }
}

// Walks the block tree, calling itself for the contents of quotes. A block of a type not named
// here is only checked for null.
void checkBlocks(const BlockList &blocks) {
    for (const ContentBlockPtr &block : blocks) {
        check(block != nullptr, "null block");
        if (const auto *p = blockAs<TextParagraph>(*block)) {
            checkRuns(p->runs, false);
        } else if (const auto *h = blockAs<HeadingBlock>(*block)) {
            checkRuns(h->runs, false);
        } else if (const auto *img = blockAs<ImageBlock>(*block)) {
            check(!img->src.isEmpty() && trimWhitespace(img->src) == img->src, "image source not trimmed");
        } else if (const auto *q = blockAs<BlockQuoteBlock>(*block)) {
            check(!q->blocks.empty(), "empty quote");
            checkBlocks(q->blocks);
        } else if (const auto *l = blockAs<ListBlock>(*block)) {
            check(!l->items.empty(), "empty list");
            for (const ListBlock::Item &item : l->items) {
                check(!item.empty(), "empty list item");
                for (const RunList &runs : item) {
                    checkRuns(runs, false);
                }
            }
        } else if (const auto *t = blockAs<SimpleTable>(*block)) {
            // The test for rows comes first because front() on an empty list is undefined.
            check(!t->rows.empty() && t->hasHeader == t->rows.front().isHeader, "table rows");
            for (const TableRowBlock &row : t->rows) {
                check(!row.cells.empty(), "row without cells");
                for (const TableCellBlock &cell : row.cells) {
                    checkRuns(cell.runs, true);
                }
            }
        }
    }
}

void checkChapter(const NormalizedChapter &chapter) {
    checkBlocks(chapter.blocks);
    check(chapter.plainText == chapterPlainText(chapter.blocks), "plain text");
    check(trimWhitespace(chapter.plainText) == chapter.plainText, "plain text not trimmed");
    // Links and anchors are measured against the layout text, not against plainText, so this is
    // the length that bounds them.
    const int length = int(chapterLayoutText(chapter.blocks).size());
    int previousStart = 0;
    for (const LinkRange &link : chapter.linkRanges) {
        // Links must cover at least one character and be ordered by start. Overlap is not tested,
        // since only the previous start is kept: 0 to 5 followed by 3 to 8 passes.
        check(link.start < link.end && link.start >= previousStart && link.end <= length, "link range");
        previousStart = link.start;
    }
    QSet<QString> ids;
    for (const AnchorRange &anchor : chapter.anchorRanges) {
        check(!anchor.anchorId.isEmpty() && !ids.contains(anchor.anchorId), "anchor id");
        // Unlike a link, an anchor may be empty (start == end), and anchors may come in any order.
        check(anchor.start <= anchor.end && anchor.start >= 0 && anchor.end <= length, "anchor range");
        ids.insert(anchor.anchorId);
    }
}

// A stretch of the layout text, taken as a mark's quote and stored at other offsets, is found again
// with offsets inside the text that cover the same characters.
void checkReanchor(const NormalizedChapter &chapter, size_t seed) {
    const QString text = chapterLayoutText(chapter.blocks);
    const PositionReanchor reanchor(text);
    const int length = int(text.size());
    // An empty text has no valid start, and the remainder by zero would be undefined.
    const int start = length == 0 ? 0 : int(seed % size_t(length));
    // The quote is 0 to 16 characters long, cut at the end of the text. With seed 100 and 30
    // characters, start is 10 and end is 25; the range passed on below is then 8 to 28.
    const int end = std::min(length, start + int(seed % 17));
    const QString quote = text.mid(start, end - start);
    // The start moves by -2 to +2 and the end by 3, so the stored range may begin below zero or
    // end past the text. The result must lie inside the text all the same.
    const ReadingSelectionRange found = reanchor.range({0, start + int(seed % 5) - 2, end + 3}, quote);
    check(found.start >= 0 && found.start <= found.end && found.end <= length, "re-anchored range");
    // A quote of whitespace alone has no characters to compare, so only the bounds above apply to
    // it. Otherwise whitespace is removed from both sides, and the found range may differ from the
    // quote in that alone.
    if (!trimWhitespace(quote).isEmpty()) {
        QString a = text.mid(found.start, found.end - found.start);
        QString b = quote;
        a.removeIf([](QChar c) { return isUnicodeWhitespace(c.unicode()); });
        b.removeIf([](QChar c) { return isUnicodeWhitespace(c.unicode()); });
        check(a == b, "re-anchored range covers other text");
    }
    // Inputs shorter than 1000 bytes give a negative offset here, and long ones can give an offset
    // past the end.
    const ReadingPosition position = reanchor.position({0, int(seed) - 1000});
    check(position.charOffset >= 0 && position.charOffset <= length, "re-anchored position");
}

// Entries must join without gap or overlap from 0, each as long as its text: "Hello " is 0 to 6,
// so a following "bold" must be 6 to 10.
void checkIndex(const ChapterTextIndex &index) {
    int count = 0;
    for (const TextNodeEntry &entry : index.entries()) {
        check(entry.start == count && entry.end - entry.start == entry.text.size() && entry.end > entry.start,
              "index entry");
        count = entry.end;
    }
    if (!index.isEmpty()) {
        // Every node's own path leads back to the first node of that path.
        const TextNodeEntry &last = index.entries().back();
        // When several nodes share a path, the result can lie before last.end, so equality is not
        // required. It must still be above zero, because the offset looked up is at least 1.
        const int back = index.lookup(index.pathOf(last), last.end - last.start);
        check(back <= last.end && back > 0, "lookup of the last entry");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // Wraps the fuzzer's buffer without copying it, so bytes must not be used after this call
    // returns.
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    // Records whether the parser took the bytes as XML, for comparison with the indexer below. It
    // stays true after a ChapterParseError: such a chapter is well-formed, and the indexer is
    // expected to accept it.
    bool wellFormed = true;
    try {
        const NormalizedChapter chapter = ChapterXhtmlParser().parse(QStringLiteral("c.xhtml"), bytes);
        checkChapter(chapter);
        checkReanchor(chapter, size);
    } catch (const XmlParseError &) {
        wellFormed = false;
    } catch (const ChapterParseError &) {
        // blocks nested too deeply
    }
    try {
        // An exception of any other type leaves the function uncaught and so counts as a finding.
        checkIndex(ChapterTextIndexer().build(bytes));
        check(wellFormed, "the indexer accepted what the parser refused");
    } catch (const XmlParseError &) {
        check(!wellFormed, "the indexer refused what the parser accepted");
    }
    return 0;
}
