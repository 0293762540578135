#pragma once

#include "assistant/actions/assistant_action_executor.h"

namespace pagora {

class ProviderContainer;

// The app's controls that the assistant's operations use, reached through the container of the
// screen that runs them.
class ContainerAssistantAppControls final : public AssistantAppControls {
public:
    explicit ContainerAssistantAppControls(ProviderContainer &container) : _container(container) {}

    void showTab(int index) override;
    void searchBooks(const QString &query) override;
    void searchNotes(const QString &query) override;
    void setThemeStyle(const QString &name) override;
    void refreshAssistantHome() override;

    // The library, the preferences and these controls, for the executor.
    AssistantActionTargets targets();

private:
    ProviderContainer &_container;
};

} // namespace pagora
