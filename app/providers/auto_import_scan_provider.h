#pragma once

#include "assistant/memory/assistant_event_logger.h"
#include "core/provider.h"
#include "providers/assistant_providers.h"
#include "services/auto_import_scan_service.h"

#include <memory>

namespace pagora {

// The folder scanner, recording its events in the assistant's event log.
inline const Provider<AutoImportScanService> autoImportScanServiceProvider{[](ProviderContainer &container) {
    AssistantEventLogger &events = container.read(assistantEventLoggerProvider);
    return std::make_shared<AutoImportScanService>(
        [&events](const QString &type, const Json &metadata, std::optional<int64_t> bookId) {
            events.log(type, metadata, bookId);
        });
}};

} // namespace pagora
