/*
 * Opens the remote catalogue or the automatic scan settings over the library and puts the page
 * into the state the environment names. Both are pushed on the shelf's navigator once the library
 * tab has been selected and a short delay has passed. The catalogue is driven through its
 * controller and its own sheets after a further wait for its first page. The scan page is given an
 * edited copy of its state instead, so progress and results can be shown without a scan running.
 */
#include "remote_epub_review.h"

#include "core/task.h"
#include "providers/app_tab_index_provider.h"
#include "repositories/data_repository.h"
#include "repositories/data_repository_provider.h"
#include "screens/library/controller/shelf_controller.h"
#include "screens/library/library_screen.h"
#include "screens/library/remote_epub/remote_epub_catalog_screen.h"
#include "screens/settings/auto_scan_settings_screen.h"
#include "widgets/navigator.h"
#include "widgets/search_field.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QTimer>

namespace pagora {

namespace {

void showCatalogueState(LibraryScreen *shelf, ProviderContainer &container, const QString &what) {
    auto *screen = new RemoteEpubCatalogScreen(container, shelf->shelf().router(), {}, shelf);
    // The push is not awaited, and the empty continuation drops the page's result.
    detach(Navigator::of(shelf).push(screen).then([](const QVariant &) {}));
    QPointer<RemoteEpubCatalogScreen> catalogue(screen);
    // Once the first page (or its failure) is in.
    QTimer::singleShot(800, screen, [catalogue, what] {
        // The page may have been closed during the wait.
        if (!catalogue) {
            return;
        }
        RemoteEpubCatalogController &controller = catalogue->controller();
        const std::optional<RemoteEpubCatalogPage> &page = controller.state().page;
        if (what == QLatin1String("suggestions")) {
            // The field shows the word and the controller is told of it separately, as if it had
            // been typed.
            catalogue->searchField()->setText(QStringLiteral("moby"));
            controller.searchEdited(QStringLiteral("moby"));
        } else if (what == QLatin1String("filters")) {
            const std::optional<RemoteEpubCatalogFacets> facets = controller.filterSheetFacets();
            // Filters by the first category on offer and changes nothing else in the query.
            // Without facets or categories the page stays as it is.
            if (facets && !facets->categories.empty()) {
                RemoteEpubCatalogQuery::Changes category;
                category.category = facets->categories.front().name;
                detach(controller.applyFilterQuery(controller.state().query.copyWith(category)));
            }
        } else if (what == QLatin1String("empty")) {
            detach(controller.submitSearch(QStringLiteral("zzzz")));
        } else if (what == QLatin1String("sheet")) {
            detach(catalogue->openFilterSheet());
        } else if (what == QLatin1String("detail") && page && !page->items.empty()) {
            // Needs a loaded page with at least one item; after a failed load the catalogue stays
            // as it is.
            detach(catalogue->openDetail(page->items.front()));
        }
    });
}

void showAutoScanState(LibraryScreen *shelf, ProviderContainer &container, const QString &what) {
    DataRepository &store = container.read(dataRepositoryProvider);
    // Folders are separated by colons and empty parts are skipped, so
    // "/books/poems::/books/novels" gives two folders, shown as "poems" and "novels". A path that
    // contains a colon cannot be given.
    const QStringList folders =
        qEnvironmentVariable("PAGORA_REVIEW_SCAN_FOLDERS").split(u':', Qt::SkipEmptyParts);
    if (what != QLatin1String("empty")) {
        for (qsizetype i = 0; i < folders.size(); ++i) {
            ScanWatchFolder folder;
            folder.displayName = QFileInfo(folders[i]).fileName();
            folder.platformUri = QDir(folders[i]).absolutePath();
            // Only the first folder gets a scan time, so the list can show a scanned folder beside
            // ones without a time.
            if (i == 0) {
                folder.lastScannedAt = DateTime::local(2026, 12, 5, 8, 3);
            }
            store.saveScanFolder(folder);
        }
    }
    // Built after the folders are saved, so that they are in the store when the page and its
    // controller start.
    auto *screen = new AutoScanSettingsScreen(container, shelf);
    detach(Navigator::of(shelf).push(screen).then([](const QVariant &) {}));
    AutoScanSettingsController &controller = screen->controller();
    AutoScanSettingsState state = controller.state();
    if (what == QLatin1String("scanning")) {
        state.isScanning = true;
        // The folder name comes from the state's first folder, or is left out when there is none.
        state.progress = ScanProgress{
            .progress = 0.456,
            .folderName = state.folders.empty() ? std::nullopt : std::optional(state.folders[0].displayName),
            .fileName = QStringLiteral("唐诗三百首 tang300-gbk.txt"),
            .message = QStringLiteral("正在导入 唐诗三百首 tang300-gbk.txt")};
    } else if (what == QLatin1String("result")) {
        state.lastResult = ScanResult{
            .newImported = 3,
            .skippedDuplicate = 12,
            .failedFiles = {QStringLiteral("broken.pdf"), QStringLiteral("目录不可访问：private")}};
    }
    // Replaces the whole state at once. For the other scenes the copy goes back unaltered.
    controller.setState(std::move(state));
}

} // namespace

void showRemoteEpubReviewState(QWidget *root, ProviderContainer &container) {
    const QString catalogue = qEnvironmentVariable("PAGORA_REVIEW_CATALOG");
    const QString autoScan = qEnvironmentVariable("PAGORA_REVIEW_AUTOSCAN");
    if (catalogue.isEmpty() && autoScan.isEmpty()) {
        return;
    }
    container.read(appTabIndexProvider).setIndex(1);
    QPointer<LibraryScreen> shelf = root->findChild<LibraryScreen *>();
    // The root is the timer's context, so the handler is dropped if the root is destroyed first.
    QTimer::singleShot(300, root, [shelf, &container, catalogue, autoScan] {
        if (!shelf) {
            return;
        }
        // When both variables are set, the catalogue wins and the scan page is not opened.
        if (!catalogue.isEmpty()) {
            showCatalogueState(shelf, container, catalogue);
        } else {
            showAutoScanState(shelf, container, autoScan);
        }
    });
}

} // namespace pagora
