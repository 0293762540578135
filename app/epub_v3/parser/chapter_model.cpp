/*
 * Helpers on the chapter model: a comparison of run styles, the one divider that all users share,
 * and a lookup of a block's anchor by its kind.
 */
#include "epub_v3/parser/chapter_model.h"

namespace pagora::epub {

// Leaves out only the text. A style field missing here would let the inline builder merge runs
// that differ in it.
bool TextRun::hasSameStyle(const TextRun &other) const {
    return bold == other.bold && italic == other.italic && underline == other.underline &&
           colorHex == other.colorHex && backgroundColorHex == other.backgroundColorHex &&
           fontScale == other.fontScale && isSuperscript == other.isSuperscript &&
           isSubscript == other.isSubscript && href == other.href && anchorId == other.anchorId;
}

const std::shared_ptr<const DividerBlock> &DividerBlock::shared() {
    // Created on the first call and shared from then on, which works because it is const.
    static const std::shared_ptr<const DividerBlock> instance = std::make_shared<const DividerBlock>();
    return instance;
}

std::optional<QString> blockAnchorId(const ContentBlock &block) {
    // Each cast relies on kind() naming the block's real type.
    switch (block.kind()) {
    case ContentBlockKind::TextParagraph:
        return static_cast<const TextParagraph &>(block).anchorId;
    case ContentBlockKind::Heading:
        return static_cast<const HeadingBlock &>(block).anchorId;
    case ContentBlockKind::Image:
        return static_cast<const ImageBlock &>(block).anchorId;
    case ContentBlockKind::Divider:
        return std::nullopt;
    case ContentBlockKind::BlockQuote:
        return static_cast<const BlockQuoteBlock &>(block).anchorId;
    case ContentBlockKind::List:
        return static_cast<const ListBlock &>(block).anchorId;
    case ContentBlockKind::Table:
        return static_cast<const SimpleTable &>(block).anchorId;
    }
    return std::nullopt;
}

} // namespace pagora::epub
