#pragma once

#include "epub_v3/parser/chapter_model.h"

#include <QStringList>

// The texts a chapter's blocks stand for, and the link and anchor ranges placed in them.
//
// Two counts come out of here and they differ. The plain text separates blocks by blank lines and
// spells out tables, list items and image descriptions; its length is the chapter's size in
// book-wide totals. The layout text is the blocks' layout texts one after the other with nothing in
// between; positions in it ("range offsets") are what link and anchor ranges use and what page
// layout counts.
namespace pagora::epub {

// The runs' texts one after the other.
QString runsText(const RunList &runs);

// A list item's text: its run lists' texts joined by one space.
QString listItemText(const ListBlock::Item &item);

// The texts of a list's items that are not blank, as laid out, one entry each.
QStringList listEntryTexts(const ListBlock &list);

// A quote's text as laid out: one line for each paragraph, heading and table row, each list entry and
// the lines of quotes inside it, in order (pictures and rules have no text), trimmed.
QString quoteLayoutText(const BlockQuoteBlock &quote);

// The text a block adds to the chapter's plain text.
QString plainTextForBlock(const ContentBlock &block);

// The text of a block as page layout counts it.
QString layoutTextForBlock(const ContentBlock &block);

// The non-empty plain texts of the blocks joined by blank lines, trimmed.
QString chapterPlainText(const BlockList &blocks);

// The layout texts of the blocks concatenated.
QString chapterLayoutText(const BlockList &blocks);

// Where one drawn text ends and the next begins in the layout text, which runs them together: between
// blocks, list entries and table cells. Ascending offsets, each inside the text.
std::vector<int> chapterLayoutBreaks(const BlockList &blocks);

// The links of paragraphs, headings and list items, in range offsets, in order.
std::vector<LinkRange> computeLinkRanges(const BlockList &blocks);

// The id of an element that makes no block of its own (a div or section around other blocks, an empty
// one): it lies over its blocks, from the start of `first` to the end of `last`. With `last` null it is
// an empty place at the start of `first`, or at the chapter's end when `first` is null too. Both point
// into the chapter's blocks, at any depth (a block inside a quote stands for its quote).
struct EnclosingAnchor {
    QString anchorId;
    const ContentBlock *first = nullptr;
    const ContentBlock *last = nullptr;
};

// The first place of every id carried by a block, by a run of a paragraph, heading or list entry, or
// enclosing blocks, in document order.
std::vector<AnchorRange> computeAnchorRanges(const BlockList &blocks,
                                             const std::vector<EnclosingAnchor> &enclosing = {});

} // namespace pagora::epub
