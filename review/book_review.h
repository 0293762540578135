#pragma once

class QWidget;

namespace pagora {

class ProviderContainer;

// With PAGORA_OPEN_BOOK naming an EPUB file, the book is copied into the library, saved as a shelf
// entry and opened through the reader router at PAGORA_OPEN_CFI, else at PAGORA_OPEN_PROGRESS (0..1);
// with PAGORA_OPEN_CHROME set, its controls are shown; with PAGORA_OPEN_SHEET set to "contents",
// "settings" or "debug", that sheet is opened once the book is parsed; with PAGORA_CURL_HOLD (0..1),
// the page curl is held that far through a turn; with PAGORA_OPEN_LISTEN set, the listen capsule is
// shown as if reading aloud at 1.5x ("speed": with the speed dialog open). A PDF opens as one
// (PAGORA_OPEN_PDF_MODE=pdf skips the first-open question), an image as a gallery of it and the images
// PAGORA_OPEN_IMAGES lists (":"-separated); PAGORA_REVIEW_READER names a state of that reader (see
// showReaderReviewState), PAGORA_REVIEW_EPUB one of the EPUB reader (see showEpubReaderReviewState).
void openReviewBook(QWidget *root, ProviderContainer &container);

} // namespace pagora
