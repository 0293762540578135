#pragma once

#include <QByteArray>
#include <QString>

namespace pagora {

// Where the library's files live and how stored paths resolve. A stored path that begins with "/" is
// absolute, one that begins with "covers/" is relative to the documents directory, any other is
// relative to the library directory "solvane_library".
class StorageHelper {
public:
    static QString getAbsolutePath(const QString &path);
    static QString getLibraryPath();
    static QString sanitizeFileName(const QString &name);

    // Each returns the stored path of the written file (see the class comment); file-system
    // failures throw AppException.
    static QString copyToSandbox(const QString &sourcePath);
    static QString writeBytesToLibrary(const QByteArray &bytes, const QString &name);
    static QString moveFileToLibrary(const QString &sourcePath, const QString &name);
    static QString writeBytesToCovers(const QByteArray &bytes, const QString &name);
    // The absolute path of "crop_<ms>.png" in the temporary directory.
    static QString saveScreenCrop(const QByteArray &bytes);

private:
    static QString _getLibraryDir();
    static QString _getCoversDir();
};

} // namespace pagora
