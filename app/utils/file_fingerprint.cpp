/*
 * Identifies a file by hashing its size with a sample from its start and, for larger files, one
 * from its end, so the work stays bounded however large the file is.
 */
#include "utils/file_fingerprint.h"

#include "core/app_exception.h"

#include <QCryptographicHash>
#include <QFile>

namespace pagora {

QString FileFingerprint::generate(const QString &path) {
    constexpr qint64 kHead = 65536;
    constexpr qint64 kTail = 16384;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw AppException(QStringLiteral("Cannot open file %1: %2").arg(path, file.errorString()));
    }
    const qint64 size = file.size();
    const qint64 headLength = std::min(size, kHead);
    const QByteArray head = file.read(headLength);
    QByteArray tail;
    if (size > headLength) {
        // The size is above 65536 here, so the offset cannot be negative. At 70000 bytes the tail
        // starts at 53616 and overlaps the head.
        if (!file.seek(size - kTail)) {
            throw AppException(QStringLiteral("Cannot read file %1: %2").arg(path, file.errorString()));
        }
        tail = file.read(kTail);
    }
    // A short read is an error, since hashing partial data would give the file another identity.
    if (head.size() != headLength || (size > headLength && tail.size() != kTail)) {
        throw AppException(QStringLiteral("Cannot read file %1: %2").arg(path, file.errorString()));
    }
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(QByteArray::number(size) + ':');
    hash.addData(head);
    hash.addData(QByteArrayLiteral(":tail:"));
    hash.addData(tail);
    return QString::fromLatin1(hash.result().toHex());
}

} // namespace pagora
