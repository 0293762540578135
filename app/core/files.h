#pragma once

#include <QByteArray>
#include <QString>

namespace pagora {

// Replaces the file's content as a whole: written beside it and renamed over it, so a crash never
// leaves a half-written file. Missing parent folders are created. The file holds the user's data: it
// is readable by its owner only (mode 0600). Throws AppException on failure.
void writeFileAtomically(const QString &path, const QByteArray &bytes);

// Copies a file over another the same way, streaming it: the target keeps its old content until the
// whole copy is in place, so a copy that fails part-way loses nothing. Throws AppException on failure.
void copyFileAtomically(const QString &source, const QString &target);

} // namespace pagora
