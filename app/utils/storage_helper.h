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
    // Writes a new "crop_<ms>.png" into this run's private capture folder (mode 0700) in the temporary
    // directory and answers its absolute path.
    static QString saveScreenCrop(const QByteArray &bytes);

private:
    static QString _getLibraryDir();
    static QString _getCoversDir();
    static QString _getScreenCropDir();
};

} // namespace pagora
