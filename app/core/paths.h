#pragma once

#include <QString>

namespace pagora {

// The application's documents directory (the user's data), created on first use and kept private
// (mode 0700).
QString documentsDirectory();

// The platform's temporary directory (honours TMPDIR), created when missing.
QString temporaryDirectory();

// The application's own folder inside the temporary directory: created with mode 0700, and checked to
// be a real folder of this user that nobody else can enter. Throws AppException otherwise.
QString privateTemporaryDirectory();

// Creates the folder (and missing parents) and restricts it to its owner (mode 0700); folders above it
// are left as they are. Throws AppException when it cannot.
void ensurePrivateDirectory(const QString &dir);
// Creates the file empty when missing, with mode 0600, in a private folder (ensurePrivateDirectory),
// and restricts an existing file to 0600: for files holding the user's own data (preferences, the
// database, logs). Throws AppException when it cannot.
void ensurePrivateFile(const QString &path);

} // namespace pagora
