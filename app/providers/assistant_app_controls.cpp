/*
 * Carries out the assistant's app operations by changing shared objects read from the container,
 * so no screen is called directly. The two searches issue a numbered command and the home refresh
 * bumps a counter; watchers of those channels react later, from the event loop. The tab and the
 * theme style are set at once.
 */
#include "providers/assistant_app_controls.h"

#include "core/provider.h"
#include "providers/app_tab_index_provider.h"
#include "providers/app_theme_provider.h"
#include "repositories/data_repository_provider.h"
#include "core/platform_providers.h"
#include "providers/refresh_signals.h"
#include "providers/search_command_provider.h"

namespace pagora {

void ContainerAssistantAppControls::showTab(int index) {
    _container.read(appTabIndexProvider).setIndex(index);
}

void ContainerAssistantAppControls::searchBooks(const QString &query) {
    _container.read(librarySearchCommandProvider).issue(query);
}

void ContainerAssistantAppControls::searchNotes(const QString &query) {
    // The notes channel counts its own sequence, so the shelf's watcher does not see this command.
    _container.read(notesSearchCommandProvider).issue(query);
}

void ContainerAssistantAppControls::setThemeStyle(const QString &name) {
    _container.read(appThemeProvider).setStyleByName(name);
}

void ContainerAssistantAppControls::refreshAssistantHome() {
    notifyAssistantHomeRefresh(_container);
}

AssistantActionTargets ContainerAssistantAppControls::targets() {
    return {_container.read(dataRepositoryProvider), _container.read(preferencesProvider), *this};
}

} // namespace pagora
