#pragma once

#include <QByteArray>
#include <QString>

namespace pagora {

// Replaces the file's content as a whole: written beside it and renamed over it, so a crash never
// leaves a half-written file. Missing parent folders are created. Throws AppException on failure.
void writeFileAtomically(const QString &path, const QByteArray &bytes);

} // namespace pagora
