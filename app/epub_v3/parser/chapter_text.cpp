/*
 * Turns blocks into plain text and layout text, and places links and ids in the layout text by
 * walking the blocks with a running offset. The offset functions do not search the finished text:
 * they recount it from the pieces layoutTextForBlock puts together. A change to what is trimmed,
 * skipped or joined there therefore has to be repeated in chapterLayoutBreaks, computeLinkRanges
 * and computeAnchorRanges, or their offsets drift. No state is kept between calls, so the
 * functions may run in any order on the same blocks.
 */
#include "epub_v3/parser/chapter_text.h"

#include "epub_v3/parser/text_whitespace.h"

#include <QSet>
#include <QStringList>
#include <map>
#include <unordered_map>

namespace pagora::epub {

namespace {

// Narrows Qt's 64-bit size to the int that LinkRange and AnchorRange store.
int length(const QString &text) {
    return int(text.size());
}

} // namespace

QString runsText(const RunList &runs) {
    QString text;
    for (const TextRun &run : runs) {
        text += run.text;
    }
    return text;
}

QString listItemText(const ListBlock::Item &item) {
    QStringList parts;
    parts.reserve(qsizetype(item.size()));
    for (const RunList &runs : item) {
        parts.append(runsText(runs));
    }
    // The one space between run lists is part of the layout text, so both range functions add 1
    // for it before the second and each later run list.
    return parts.join(u' ');
}

QStringList listEntryTexts(const ListBlock &list) {
    QStringList entries;
    for (const ListBlock::Item &item : list.items) {
        QString entry = listItemText(item);
        // Only the blank test trims; the entry itself keeps its outer spaces, so its length equals
        // the sum of its runs and joining spaces.
        if (!isBlank(entry)) {
            entries.append(std::move(entry));
        }
    }
    return entries;
}

QString quoteLayoutText(const BlockQuoteBlock &quote) {
    // Quote nesting is bounded by the parser, so this recursion is too.
    QStringList lines;
    for (const ContentBlockPtr &inner : quote.blocks) {
        QString line;
        switch (inner->kind()) {
        case ContentBlockKind::TextParagraph:
        case ContentBlockKind::Heading:
        case ContentBlockKind::Table:
            // A table inside a quote takes its plain text, with " | " between cells and a line
            // feed between rows, while a table outside one has its trimmed cells run together in
            // layoutTextForBlock.
            line = plainTextForBlock(*inner);
            break;
        case ContentBlockKind::List:
            // The entries need line feeds here because a quote is one drawn text, with no break
            // offsets inside it to tell them apart.
            line = listEntryTexts(static_cast<const ListBlock &>(*inner)).join(u'\n');
            break;
        case ContentBlockKind::BlockQuote:
            line = quoteLayoutText(static_cast<const BlockQuoteBlock &>(*inner));
            break;
        case ContentBlockKind::Image:
        case ContentBlockKind::Divider:
            break;
        }
        if (!line.isEmpty()) {
            lines.append(std::move(line));
        }
    }
    return trimWhitespace(lines.join(u'\n'));
}

QString plainTextForBlock(const ContentBlock &block) {
    switch (block.kind()) {
    case ContentBlockKind::TextParagraph:
        return runsText(static_cast<const TextParagraph &>(block).runs);
    case ContentBlockKind::Heading:
        return runsText(static_cast<const HeadingBlock &>(block).runs);
    case ContentBlockKind::Image:
        return static_cast<const ImageBlock &>(block).alt;
    case ContentBlockKind::Divider:
        return {};
    case ContentBlockKind::BlockQuote: {
        // Quote nesting is bounded by the parser, so this recursion is too.
        QStringList parts;
        for (const ContentBlockPtr &inner : static_cast<const BlockQuoteBlock &>(block).blocks) {
            // Empty parts stay in, unlike in quoteLayoutText: paragraphs "a" and "b" with a
            // divider between them give "a", "", "b" and so "a\n\nb".
            parts.append(plainTextForBlock(*inner));
        }
        return parts.join(u'\n');
    }
    case ContentBlockKind::List: {
        QStringList items;
        for (const ListBlock::Item &item : static_cast<const ListBlock &>(block).items) {
            QStringList lines;
            for (const RunList &runs : item) {
                lines.append(runsText(runs));
            }
            // Each run list of an item gets a line of its own and blank items are kept, so this
            // text can be longer than the list's layout text and its offsets cannot be used there.
            items.append(lines.join(u'\n'));
        }
        return items.join(u'\n');
    }
    case ContentBlockKind::Table: {
        QStringList rows;
        for (const TableRowBlock &row : static_cast<const SimpleTable &>(block).rows) {
            QStringList cells;
            for (const TableCellBlock &cell : row.cells) {
                cells.append(runsText(cell.runs));
            }
            // An empty cell keeps its separators, so the columns still count: "A", "" and "C"
            // become "A |  | C".
            rows.append(cells.join(QStringLiteral(" | ")));
        }
        return rows.join(u'\n');
    }
    }
    return {};
}

QString layoutTextForBlock(const ContentBlock &block) {
    switch (block.kind()) {
    case ContentBlockKind::TextParagraph:
        return runsText(static_cast<const TextParagraph &>(block).runs);
    case ContentBlockKind::Heading:
        return runsText(static_cast<const HeadingBlock &>(block).runs);
    case ContentBlockKind::Image:
    case ContentBlockKind::Divider:
        return {};
    case ContentBlockKind::BlockQuote:
        return quoteLayoutText(static_cast<const BlockQuoteBlock &>(block));
    case ContentBlockKind::List:
        // Entries touch each other here; chapterLayoutBreaks tells where one ends and the next
        // begins.
        return listEntryTexts(static_cast<const ListBlock &>(block)).join(QString());
    case ContentBlockKind::Table: {
        QString text;
        for (const TableRowBlock &row : static_cast<const SimpleTable &>(block).rows) {
            for (const TableCellBlock &cell : row.cells) {
                // Cells are trimmed one by one, and chapterLayoutBreaks trims them the same way,
                // so both count equal widths.
                text += trimWhitespace(runsText(cell.runs));
            }
        }
        return text;
    }
    }
    return {};
}

QString chapterPlainText(const BlockList &blocks) {
    QStringList parts;
    for (const ContentBlockPtr &block : blocks) {
        QString text = plainTextForBlock(*block);
        // A divider or a picture without a description would otherwise add a second blank line
        // between its neighbours.
        if (!text.isEmpty()) {
            parts.append(std::move(text));
        }
    }
    return trimWhitespace(parts.join(QStringLiteral("\n\n")));
}

QString chapterLayoutText(const BlockList &blocks) {
    QString text;
    for (const ContentBlockPtr &block : blocks) {
        text += layoutTextForBlock(*block);
    }
    return text;
}

// Adds up the widths of the drawn pieces and notes the offset before each piece but the first. A
// paragraph "abc" followed by a list of "de" and "f" gives 3 and 5; the total length, 6, is not a
// break.
std::vector<int> chapterLayoutBreaks(const BlockList &blocks) {
    std::vector<int> breaks;
    int offset = 0;
    const auto piece = [&](const QString &text) {
        // Skipping empty pieces keeps the offsets strictly ascending, since no two pieces can then
        // start at the same place.
        if (text.isEmpty()) {
            return;
        }
        if (offset > 0) {
            breaks.push_back(offset);
        }
        offset += length(text);
    };
    for (const ContentBlockPtr &block : blocks) {
        switch (block->kind()) {
        case ContentBlockKind::List:
            for (const QString &entry : listEntryTexts(static_cast<const ListBlock &>(*block))) {
                piece(entry);
            }
            break;
        case ContentBlockKind::Table:
            for (const TableRowBlock &row : static_cast<const SimpleTable &>(*block).rows) {
                for (const TableCellBlock &cell : row.cells) {
                    piece(trimWhitespace(runsText(cell.runs)));
                }
            }
            break;
        default:
            // A quote is one piece however many lines it has; pictures and dividers come through
            // as empty text and add nothing.
            piece(layoutTextForBlock(*block));
            break;
        }
    }
    return breaks;
}

std::vector<LinkRange> computeLinkRanges(const BlockList &blocks) {
    std::vector<LinkRange> ranges;
    int offset = 0;
    // Adds one range for each linked run and returns the position after the last run. Runs "See "
    // and a linked "here" starting at 10 give the range 14 to 18. A link split into several styles
    // gives several ranges, which are not merged.
    auto addRuns = [&ranges](const RunList &runs, int position) {
        for (const TextRun &run : runs) {
            if (run.href && !run.text.isEmpty()) {
                ranges.push_back({position, position + length(run.text), *run.href});
            }
            position += length(run.text);
        }
        return position;
    };
    for (const ContentBlockPtr &block : blocks) {
        switch (block->kind()) {
        case ContentBlockKind::TextParagraph:
            offset = addRuns(static_cast<const TextParagraph &>(*block).runs, offset);
            break;
        case ContentBlockKind::Heading:
            offset = addRuns(static_cast<const HeadingBlock &>(*block).runs, offset);
            break;
        case ContentBlockKind::List:
            for (const ListBlock::Item &item : static_cast<const ListBlock &>(*block).items) {
                const QString itemText = listItemText(item);
                // The same items must be skipped as in listEntryTexts, or each later range would
                // be shifted by the width of the blank item.
                if (isBlank(itemText)) {
                    continue;
                }
                int position = offset;
                for (size_t i = 0; i < item.size(); ++i) {
                    if (i > 0) {
                        position += 1; // the joining space
                    }
                    position = addRuns(item[i], position);
                }
                offset += length(itemText);
            }
            break;
        case ContentBlockKind::BlockQuote:
        case ContentBlockKind::Table:
            // Links in quotes and tables get no range, but the width still counts so that the
            // blocks after them keep their right offsets.
            offset += length(layoutTextForBlock(*block));
            break;
        case ContentBlockKind::Image:
        case ContentBlockKind::Divider:
            break;
        }
    }
    return ranges;
}

// Works in three steps: measure the blocks, turn the enclosing elements into offsets, then walk
// the blocks and merge both sources of ids by position. An id is placed once, so the order of the
// addRange calls decides which range it gets.
std::vector<AnchorRange> computeAnchorRanges(const BlockList &blocks,
                                             const std::vector<EnclosingAnchor> &enclosing) {
    std::vector<int> widths;
    widths.reserve(blocks.size());
    int total = 0;
    for (const ContentBlockPtr &block : blocks) {
        widths.push_back(length(layoutTextForBlock(*block)));
        total += widths.back();
    }
    // Where each block lies; a block inside a quote lies where its quote does.
    std::unordered_map<const ContentBlock *, std::pair<int, int>> spans;
    int start = 0;
    // The map is needed for enclosing elements only, so without them the loop does not run. The
    // start must move on before the index does, as it adds the width of the block just handled.
    for (size_t i = 0; i < blocks.size() && !enclosing.empty(); start += widths[i], ++i) {
        const std::pair<int, int> span{start, start + widths[i]};
        std::vector<const ContentBlock *> pending{blocks[i].get()};
        while (!pending.empty()) {
            const ContentBlock *inner = pending.back();
            pending.pop_back();
            // emplace keeps the first span of a pointer met twice, as happens with the shared
            // divider.
            spans.emplace(inner, span);
            if (const auto *quote = blockAs<BlockQuoteBlock>(*inner)) {
                for (const ContentBlockPtr &child : quote->blocks) {
                    pending.push_back(child.get());
                }
            }
        }
    }
    // The enclosing ids by the offset they start at, in the order given.
    std::multimap<int, AnchorRange> enclosingAt;
    for (const EnclosingAnchor &anchor : enclosing) {
        const auto first = spans.find(anchor.first);
        const auto last = spans.find(anchor.last);
        // A non-null first block that is not among these blocks gives no offset, so its id is
        // dropped; a null one means the chapter's end.
        if (anchor.first && first == spans.end()) {
            continue;
        }
        const int start = anchor.first ? first->second.first : total;
        // With blocks 5, 7 and 4 wide, an element over the last two lies from 5 to 16. With a null
        // last block it is the empty place 5 to 5, and with both null 16 to 16.
        const int end = last != spans.end() ? last->second.second : start;
        enclosingAt.emplace(start, AnchorRange{anchor.anchorId, start, end});
    }

    std::vector<AnchorRange> ranges;
    QSet<QString> placed;
    auto addRange = [&](const std::optional<QString> &anchorId, int start, int end) {
        // The first range of an id wins: an id carried by several runs covers only the first of
        // them. An empty range is accepted, since a picture has an id but no width.
        if (!anchorId || anchorId->isEmpty() || end < start || placed.contains(*anchorId)) {
            return;
        }
        placed.insert(*anchorId);
        ranges.push_back({*anchorId, start, end});
    };
    auto addEnclosing = [&](int upTo) {
        // Ids enclosing the block that starts here come before the block's own.
        while (!enclosingAt.empty() && enclosingAt.begin()->first <= upTo) {
            const AnchorRange &anchor = enclosingAt.begin()->second;
            addRange(anchor.anchorId, anchor.start, anchor.end);
            // The reference above points into this entry, so it may go only after addRange has
            // copied the id.
            enclosingAt.erase(enclosingAt.begin());
        }
    };
    auto addRuns = [&](const RunList &runs, int position) {
        for (const TextRun &run : runs) {
            addRange(run.anchorId, position, position + length(run.text));
            position += length(run.text);
        }
        return position;
    };
    int offset = 0;
    for (size_t b = 0; b < blocks.size(); ++b) {
        const ContentBlockPtr &block = blocks[b];
        addEnclosing(offset);
        const int width = widths[b];
        // The block's own id goes in before those of its runs, so a run repeating it cannot narrow
        // the range to its own text.
        addRange(blockAnchorId(*block), offset, offset + width);
        if (const auto *paragraph = blockAs<TextParagraph>(*block)) {
            addRuns(paragraph->runs, offset);
        } else if (const auto *heading = blockAs<HeadingBlock>(*block)) {
            addRuns(heading->runs, offset);
        } else if (const auto *list = blockAs<ListBlock>(*block)) {
            // An entry's ids (its li's own first) where the entry starts, as links count them.
            int position = offset;
            for (const ListBlock::Item &item : list->items) {
                const QString itemText = listItemText(item);
                if (isBlank(itemText)) {
                    continue;
                }
                int runPosition = position;
                for (size_t i = 0; i < item.size(); ++i) {
                    // For an item of run lists "ab" and "cd" at 10, the runs lie from 10 to 12 and
                    // from 13 to 15, and the next entry starts at 15.
                    runPosition = addRuns(item[i], runPosition + (i > 0 ? 1 : 0));
                }
                position += length(itemText);
            }
        }
        offset += width;
    }
    // The offset now equals the total width, so this places the ids that lie at the chapter's end
    // and leaves none over, even when there are no blocks at all.
    addEnclosing(offset);
    return ranges;
}

} // namespace pagora::epub
