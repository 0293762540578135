#pragma once

namespace pagora {

// What changed in one update of the reader; views refresh the parts named.
enum ReaderChange : unsigned {
    readerPrefsChanged = 1u << 0,
    readerLoadingChanged = 1u << 1,
    readerPagesChanged = 1u << 2,
    readerPositionChanged = 1u << 3,
    readerChromeChanged = 1u << 4,
    readerDebugChanged = 1u << 5,
    readerHintChanged = 1u << 6,
    readerRebuildingChanged = 1u << 7,
    readerFastTurnChanged = 1u << 8,
    // The scrolled mode's chapter switch started or ended.
    readerScrolledSwitchChanged = 1u << 9,
    // The reading mode changed (paginated or scrolled); comes with readerPrefsChanged.
    readerModeChanged = 1u << 10,
    // The marks, the active search hit or the unit read aloud changed: what is drawn over the text.
    readerHighlightsChanged = 1u << 11,
    // The recognised pages of an image book were read again.
    readerOcrPagesChanged = 1u << 12,
    // More of the book's chapters were read: the chapter lengths, the total and what search covers grew.
    readerBookTextsChanged = 1u << 13,
};

} // namespace pagora
