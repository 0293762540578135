#pragma once

#include "core/provider.h"

namespace pagora {

class AssistantEventLogger;
class AssistantNotifier;
class AssistantRepository;
class MippoMemoryFacade;
class MippoModelNotifier;
class MippoModelStore;
class MippoPersonaNotifier;
class NativeLlmRepository;
class ReaderAssistantRegistry;

// The assistant's parts, one each for the life of the process.

// The user's model service: its configuration and key, the requests to it, and the settings screen's
// view of it.
extern const Provider<MippoModelStore> mippoModelStoreProvider;
extern const Provider<NativeLlmRepository> nativeLlmRepositoryProvider;
extern const Provider<MippoModelNotifier> mippoModelProvider;
// Who answers a question, for the signed-in user's token.
extern const Provider<AssistantRepository> assistantRepositoryProvider;
extern const Provider<MippoPersonaNotifier> mippoPersonaProvider;
extern const Provider<MippoMemoryFacade> mippoMemoryFacadeProvider;
extern const Provider<AssistantEventLogger> assistantEventLoggerProvider;
// The conversation; its first state loads when it is first read.
extern const Provider<AssistantNotifier> assistantControllerProvider;
// Where readers find the assistant; empty unless the application (or a test) registers one.
extern const Provider<ReaderAssistantRegistry> readerAssistantRegistryProvider;

} // namespace pagora
