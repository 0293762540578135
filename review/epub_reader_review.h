#pragma once

#include <QString>

namespace pagora {

class EpubV3ReaderScreen;

// For review screenshots: once the EPUB reader shows its pages, puts it into a state worth a picture —
// "selection" (a passage selected, its capsule shown), "marks" (a highlight and two underlines on the
// page), "mark_sheet" (the sheet of a mark), "style_sheet" (the style sheet of a new mark), "search"
// (the search sheet listing the hits of "whale") or "search_capsule" (the first hit chosen, the
// controls shown).
void showEpubReaderReviewState(EpubV3ReaderScreen *reader, const QString &what);

} // namespace pagora
