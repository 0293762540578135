/*
 * Provides the container's speech service, constructed with openSystemSpeechEngine.
 */
#pragma once

#include "core/provider.h"
#include "services/tts_service.h"

namespace pagora {

inline const Provider<TtsService> ttsServiceProvider{
    [](ProviderContainer &) { return std::make_shared<TtsService>(openSystemSpeechEngine); }};

} // namespace pagora
