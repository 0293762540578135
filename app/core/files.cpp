#include "core/files.h"

#include "core/app_exception.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>

namespace pagora {

void writeFileAtomically(const QString &path, const QByteArray &bytes) {
    const QString dir = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(dir)) {
        throw AppException(QStringLiteral("Cannot create directory '%1'").arg(dir));
    }
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        throw AppException(QStringLiteral("Cannot write file '%1': %2").arg(path, file.errorString()));
    }
}

} // namespace pagora
