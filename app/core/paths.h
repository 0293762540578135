#pragma once

#include <QString>

namespace pagora {

// The application's documents directory (the user's data), created on first use.
QString documentsDirectory();

// The platform's temporary directory (honours TMPDIR), created when missing.
QString temporaryDirectory();

} // namespace pagora
