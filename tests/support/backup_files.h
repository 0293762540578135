#pragma once

#include <QProcess>
#include <QString>

namespace pagora::test {

// Writes a ZIP archive with one unrelated entry and no "data.json" at `path` (with Python's zipfile, a
// writer of its own); false when it could not.
inline bool writeArchiveWithoutData(const QString &path) {
    return QProcess::execute(
               QStringLiteral(PAGORA_PYTHON3),
               {QStringLiteral("-c"),
                QStringLiteral("import sys,zipfile; zipfile.ZipFile(sys.argv[1],'w').writestr('a.txt','x')"),
                path}) == 0;
}

} // namespace pagora::test
