#pragma once

#include <QString>

namespace pagora {

// The application's documents directory (the user's data), created on first use and kept private
// (mode 0700).
QString documentsDirectory();

// Restricts the folder and everything below it to its owner: folders 0700, regular files 0600, through
// their paths (makePrivate); links are neither changed nor followed, nor is anything of another user.
// Best effort: an entry that cannot be changed is left as it is. For libraries made before their files
// were created private.
void makeTreePrivate(const QString &folder);

// The folder under the user's home that each backup is copied into ("$HOME/WPS Sync/solvane/backups");
// empty when HOME is not set. Not created here.
QString homeBackupFolder();
// Creates the backup folder under HOME with each of its folders ("WPS Sync", "WPS Sync/solvane" and
// "backups") private. Throws AppException when it cannot; nothing to do without HOME.
void ensureHomeBackupFolder();

// The platform's temporary directory (honours TMPDIR), created when missing.
QString temporaryDirectory();

// The application's own folder inside the temporary directory: created with mode 0700, and checked to
// be a real folder of this user that nobody else can enter. Throws AppException otherwise.
QString privateTemporaryDirectory();

// A short name of this library (its documents directory), the same in every process that opens it.
QString libraryKey();
// This library's own folder inside the private temporary folder: the temporaries of its conversions
// and backups, which only this library's process makes and the start-up sweep takes. Created with mode
// 0700; throws AppException when it cannot be.
QString libraryTemporaryDirectory();

// Creates the folder (and missing parents) and restricts it to its owner (mode 0700); folders above it
// are left as they are. Throws AppException when it cannot.
void ensurePrivateDirectory(const QString &dir);
// Creates the file empty when missing, with mode 0600, in a private folder (ensurePrivateDirectory),
// and restricts an existing file to 0600: for files holding the user's own data (preferences, logs).
// It opens the file: never use it on a database file (see makePrivate). Throws AppException when it
// cannot.
void ensurePrivateFile(const QString &path);
// Restricts an existing file (mode 0600) or folder (0700) to its owner through its path, never opening
// it: closing any descriptor of a database file would drop the locks a live connection of this process
// holds on it. A link or any other kind of entry at the path is refused, never followed; a missing path
// is left missing. Throws AppException when it cannot.
void makePrivate(const QString &path);

} // namespace pagora
