/*
 * Puts the library screen into the state named by an environment variable, for a picture. The tab
 * is switched at once, and a single timer then picks the state, using the first book or calling
 * the import code directly with no import or restore behind it.
 */
#include "shelf_review.h"

#include "core/provider.h"
#include "core/task.h"
#include "providers/app_tab_index_provider.h"
#include "review_support.h"
#include "screens/library/book_shelf_view.h"
#include "screens/library/controller/shelf_controller.h"
#include "screens/library/controller/shelf_import_flow.h"
#include "screens/library/library_screen.h"

#include <QPointer>
#include <QTimer>

namespace pagora {

void showReviewShelf(QWidget *root, ProviderContainer &container) {
    const QString what = qEnvironmentVariable("PAGORA_REVIEW_SHELF");
    if (what.isEmpty()) {
        return;
    }
    container.read(appTabIndexProvider).setIndex(1);
    QPointer<LibraryScreen> shelf = root->findChild<LibraryScreen *>();
    QTimer::singleShot(400, root, [shelf, what] {
        // This guards every state, even those that need no book: if the shelf is still empty after
        // 400 ms, nothing is opened.
        if (!shelf || shelf->bookView()->books()->rowCount() == 0) {
            return;
        }
        const Book first = shelf->bookView()->books()->bookAt(0);
        if (what == QLatin1String("list")) {
            // This is a toggle, so it reaches the list only when the shelf starts as a grid.
            shelf->shelf().toggleGridView();
        } else if (what == QLatin1String("manage")) {
            shelf->showBookManageSheet(first);
        } else if (what == QLatin1String("tags")) {
            detach(shelf->editBookTags(first));
        } else if (what == QLatin1String("import")) {
            shelf->showImportSheet();
        } else if (what == QLatin1String("overlay")) {
            const bool zh = shelf->importHost().isZh();
            // Progress is begun before it is updated, and nothing here ends it, so the overlay
            // stays up.
            shelf->imports().beginImportProgress(3);
            shelf->imports().updateImportProgress(
                zh ? QStringLiteral("正在导入…") : QStringLiteral("Importing…"),
                QStringLiteral("唐诗三百首（全本·注释版）tang300-gbk.txt"), 1);
        } else if (what == QLatin1String("mode")) {
            detach(awaitIgnoring(shelf->importHost().promptImageImportMode()));
        } else if (what == QLatin1String("restore")) {
            detach(awaitIgnoring(shelf->importHost().confirmRestore()));
        } else if (what == QLatin1String("password")) {
            detach(awaitIgnoring(shelf->importHost().promptRestorePassword(true)));
        }
    });
}

} // namespace pagora
