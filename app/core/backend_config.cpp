/*
 * Picks the backend address afresh on each call, the environment variable winning over the address
 * compiled in.
 */
#include "core/backend_config.h"

#include "build_config.h"

#include <QtGlobal>

namespace pagora {

QString backendBaseUrl() {
    static constexpr const char *kOverride = "PAGORA_BACKEND_BASE_URL";
    if (qEnvironmentVariableIsSet(kOverride)) {
        return qEnvironmentVariable(kOverride);
    }
    return QString::fromUtf8(build::kBackendBaseUrl);
}

} // namespace pagora
