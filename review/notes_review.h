#pragma once

class QWidget;

namespace pagora {

class ProviderContainer;

// With PAGORA_REVIEW_NOTES set, the Notes tab is shown, and once the notes have loaded: "grouped"
// opens every section, "flat" lists the notes without sections, "detail" opens the first note (sheet
// or pane), "capture" opens the capture sheet on the first note's picture, "preview:STYLE:LANGUAGE"
// the share preview, "comment" the first note's comment dialog, "share" the share dialog on the first
// note's poster, and "export:STYLE:LANGUAGE" writes the first note's exported poster to
// PAGORA_SCREENSHOT and quits.
void showReviewNotes(QWidget *root, ProviderContainer &container);

} // namespace pagora
