#pragma once

class QWidget;

namespace pagora {

class ProviderContainer;

// With PAGORA_REVIEW_SHELF set, the Library tab is shown, and once the books have loaded: "list"
// switches to the list, "manage" opens the first book's management sheet, "tags" its tag picker
// ("grid" leaves the grid); "import" opens the import sheet, "overlay" shows the import progress,
// "mode" the image mode prompt, "restore" and "password" the restore's dialogs.
void showReviewShelf(QWidget *root, ProviderContainer &container);

} // namespace pagora
