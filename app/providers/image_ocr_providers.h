#pragma once

#include "core/provider.h"
#include "repositories/data_repository_provider.h"
#include "services/image_ocr_service.h"
#include "services/native_ocr_platform.h"

namespace pagora {

// The process's one client of the host's OCR channel.
inline const Provider<NativeOcrPlatform> nativeOcrPlatformProvider{
    [](ProviderContainer &) { return std::make_shared<NativeOcrPlatform>(); }};

// The process's one image OCR service; it keeps the host's availability for its life.
inline const Provider<ImageOcrService> imageOcrServiceProvider{[](ProviderContainer &container) {
    return std::make_shared<ImageOcrService>(container.read(dataRepositoryProvider),
                                             container.read(nativeOcrPlatformProvider));
}};

} // namespace pagora
