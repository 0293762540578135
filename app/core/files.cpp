/*
 * Replaces files through QSaveFile, which writes to a temporary file and puts it in the target's
 * place only on commit. A throw before that leaves the temporary file to be discarded when the
 * QSaveFile is destroyed, so the old content survives.
 */
#include "core/files.h"

#include "core/app_exception.h"
#include "core/paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace pagora {

void writeFileAtomically(const QString &path, const QByteArray &bytes) {
    const QString dir = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(dir)) {
        throw AppException(QStringLiteral("Cannot create directory '%1'").arg(dir));
    }
    QSaveFile file(path);
    // The order counts: the chain stops at the first failed step, so a short write never reaches
    // commit.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        throw AppException(QStringLiteral("Cannot write file '%1': %2").arg(path, file.errorString()));
    }
    // Runs after commit, because only then does the path name the new file.
    makePrivate(path);
}

void copyFileAtomically(const QString &source, const QString &target) {
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly)) {
        throw AppException(QStringLiteral("Cannot read file '%1': %2").arg(source, in.errorString()));
    }
    QSaveFile out(target);
    if (!out.open(QIODevice::WriteOnly)) {
        throw AppException(QStringLiteral("Cannot write file '%1': %2").arg(target, out.errorString()));
    }
    constexpr qint64 kChunk = 1 << 20;
    while (!in.atEnd()) {
        const QByteArray chunk = in.read(kChunk);
        // An empty chunk alone does not prove a failure; the error state decides.
        if (chunk.isEmpty() && in.error() != QFileDevice::NoError) {
            throw AppException(QStringLiteral("Cannot read file '%1': %2").arg(source, in.errorString()));
        }
        if (out.write(chunk) != chunk.size()) {
            throw AppException(QStringLiteral("Cannot write file '%1': %2").arg(target, out.errorString()));
        }
    }
    if (!out.commit()) {
        throw AppException(QStringLiteral("Cannot write file '%1': %2").arg(target, out.errorString()));
    }
}

} // namespace pagora
