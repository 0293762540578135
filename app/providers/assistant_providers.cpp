/*
 * Builds the assistant's parts on demand: reading one provider first reads those it depends on,
 * and the objects made are shared by later reads. The model store feeds both the native repository
 * and the model notifier, and the native repository is in turn handed to the assistant repository.
 * The conversation sits on top, joining that repository with the memory, the library data and the
 * persona. Dependencies must stay free of cycles, since they are read while the object is being
 * made.
 */
#include "providers/assistant_providers.h"

#include "assistant/assistant_notifier.h"
#include "assistant/memory/assistant_event_logger.h"
#include "assistant/memory/mippo_memory_facade.h"
#include "assistant/mippo_persona.h"
#include "assistant/reader_assistant.h"
#include "assistant/sources/assistant_repository.h"
#include "assistant/sources/mippo_model_provider.h"
#include "assistant/sources/mippo_model_store.h"
#include "assistant/sources/native_llm_repository.h"
#include "core/task.h"
#include "repositories/data_repository_provider.h"
#include "core/platform_providers.h"
#include "repositories/model_secret_store.h"
#include "repositories/access_token_source.h"
#include "epub_v3/parser/book_text_source.h"

namespace pagora {
namespace {

// The container's token source, which outlives every part that borrows it.
std::shared_ptr<AccessTokenSource> borrowedTokens(ProviderContainer &container) {
    // The container owns the object, so the deleter does nothing; a default deleter would destroy
    // it when the last borrower goes.
    return std::shared_ptr<AccessTokenSource>(&container.read(accessTokenSourceProvider), [](AccessTokenSource *) {});
}

} // namespace

const Provider<MippoModelStore> mippoModelStoreProvider{[](ProviderContainer &container) {
    // The key store wraps the secure store, apart from the preferences that are passed beside it.
    return std::make_shared<MippoModelStore>(container.read(preferencesProvider),
                                             std::make_shared<ModelSecretStore>(container.read(secureStoreProvider)));
}};

const Provider<NativeLlmRepository> nativeLlmRepositoryProvider{[](ProviderContainer &container) {
    return std::make_shared<NativeLlmRepository>(container.read(mippoModelStoreProvider),
                                                 container.read(dataRepositoryProvider),
                                                 container.read(bookTextSourceProvider));
}};

const Provider<MippoModelNotifier> mippoModelProvider{[](ProviderContainer &container) {
    return std::make_shared<MippoModelNotifier>(container.read(mippoModelStoreProvider),
                                                container.read(nativeLlmRepositoryProvider));
}};

const Provider<AssistantRepository> assistantRepositoryProvider{[](ProviderContainer &container) {
    // The native repository goes in as a plain pointer into the container, which keeps it alive.
    return std::make_shared<AssistantRepository>(borrowedTokens(container), backendBaseUrl(),
                                                 &container.read(nativeLlmRepositoryProvider));
}};

const Provider<MippoPersonaNotifier> mippoPersonaProvider{[](ProviderContainer &container) {
    return std::make_shared<MippoPersonaNotifier>(container.read(preferencesProvider));
}};

const Provider<MippoMemoryFacade> mippoMemoryFacadeProvider{[](ProviderContainer &container) {
    return std::make_shared<MippoMemoryFacade>(container.read(dataRepositoryProvider),
                                               container.read(preferencesProvider));
}};

const Provider<AssistantEventLogger> assistantEventLoggerProvider{[](ProviderContainer &container) {
    auto tokens = borrowedTokens(container);
    // The logger gets a way to make a repository rather than the shared one, so logging an event
    // does not by itself create the native model parts. The lambda holds its own copy of the
    // borrowed pointer, because the local one ends with this function.
    return std::make_shared<AssistantEventLogger>(container.read(preferencesProvider), [tokens] {
        return std::make_shared<AssistantRepository>(tokens);
    });
}};

const Provider<AssistantNotifier> assistantControllerProvider{[](ProviderContainer &container) {
    auto notifier = std::make_shared<AssistantNotifier>(
        container.read(assistantRepositoryProvider), container.read(mippoMemoryFacadeProvider),
        container.read(dataRepositoryProvider), container.read(mippoPersonaProvider));
    // Loading is started but not awaited, because a provider has to return its object at once. A
    // caller can therefore get the notifier before its first state has loaded.
    detach(notifier->build());
    return notifier;
}};

const Provider<ReaderAssistantRegistry> readerAssistantRegistryProvider{
    [](ProviderContainer &) { return std::make_shared<ReaderAssistantRegistry>(); }};

} // namespace pagora
