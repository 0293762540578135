#pragma once

class QWidget;

namespace pagora {

class ProviderContainer;

// For review screenshots (scripts/screenshot.sh). With PAGORA_REVIEW_CATALOG set, the catalogue is
// opened from the shelf over `root` and, once its first page is shown, put into a state: "list"
// (as it opens), "suggestions" (typed "moby"), "filters" (a category chosen), "empty" (a search that
// finds nothing), "error" (the catalogue unreachable: the script points it at a closed port),
// "sheet" (the filter sheet open), "detail" (the first book's page). With PAGORA_REVIEW_AUTOSCAN set,
// the auto-scan settings are opened: "empty", "folders" (the folders PAGORA_REVIEW_SCAN_FOLDERS lists,
// ":"-separated, the first marked scanned), "scanning" and "result" (a scan's progress and a result
// with failures, shown as the screen would show them).
void showRemoteEpubReviewState(QWidget *root, ProviderContainer &container);

} // namespace pagora
