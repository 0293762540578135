#pragma once

#include <QString>

namespace pagora {

// The application's documents directory (the user's data), created on first use.
QString documentsDirectory();

// The platform's temporary directory (honours TMPDIR), created when missing.
QString temporaryDirectory();

// The application's own folder inside the temporary directory: created with mode 0700, and checked to
// be a real folder of this user that nobody else can enter. Throws AppException otherwise.
QString privateTemporaryDirectory();

} // namespace pagora
