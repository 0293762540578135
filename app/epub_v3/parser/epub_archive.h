#pragma once

#include "utils/zip_archive.h"

#include <QHash>
#include <QString>
#include <memory>

namespace pagora::epub {

// An EPUB file decoded as a ZIP archive (read from its file as members are asked for, or held in
// memory), with the engine's lookup of members by archive path. Not thread-safe: use one archive from one thread at a time.
class EpubArchive : public ZipArchive {
public:
    // Opens the file and lists its members (read when asked for). Throws AppException with the underlying error when the file
    // cannot be read or is not a ZIP archive.
    static std::shared_ptr<EpubArchive> open(const QString &filePath);
    // Decodes an archive held in memory.
    static std::shared_ptr<EpubArchive> fromBytes(QByteArray bytes);

    // The first file entry whose normalised name equals the normalised path, exactly and
    // case-sensitively. When that misses and the path holds percent escapes, the decoded path is
    // tried as well (hrefs are often written percent-encoded while the archive stores the plain
    // name). nullptr when nothing matches.
    const Entry *findFile(const QString &path) const;

private:
    EpubArchive() = default;
    const Entry *findExact(const QString &normalizedPath) const;
    void _indexNames();

    // Normalised name to the first file entry with that name.
    QHash<QString, size_t> _fileByName;
};

} // namespace pagora::epub
