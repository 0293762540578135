#pragma once

#include <QString>

namespace pagora {

// The backend's base address ("https://host/pagora/api/v1"): PAGORA_BACKEND_BASE_URL from the
// environment when it is set (even to an empty text), else the address the build was configured
// with. An empty address means that nothing is sent to the backend.
QString backendBaseUrl();

} // namespace pagora
