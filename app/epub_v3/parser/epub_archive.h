#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <cstdint>
#include <memory>
#include <vector>

struct zip;

namespace pagora::epub {

// An EPUB file decoded as a ZIP archive, the whole file held in memory. Members are decompressed
// when read; nothing is kept. Not thread-safe: use one archive from one thread at a time.
class EpubArchive {
public:
    // Most bytes read from one member: members given to the XML parser, and any member.
    static constexpr int64_t kMaxTextMemberBytes = int64_t(64) << 20;
    static constexpr int64_t kMaxMemberBytes = int64_t(512) << 20;

    struct Entry {
        // The name as stored.
        QString name;
        // The name normalised by the archive path rules.
        QString normalizedName;
        // Directory entries are not files.
        bool isFile = true;
        uint64_t zipIndex = 0;
    };

    // Reads the whole file and decodes it. Throws AppException with the underlying error when the file
    // cannot be read or is not a ZIP archive.
    static std::shared_ptr<EpubArchive> open(const QString &filePath);
    // Decodes an archive held in memory.
    static std::shared_ptr<EpubArchive> fromBytes(QByteArray bytes);

    ~EpubArchive();
    EpubArchive(const EpubArchive &) = delete;
    EpubArchive &operator=(const EpubArchive &) = delete;

    // Entries in archive order.
    const std::vector<Entry> &entries() const { return _entries; }

    // The first file entry whose normalised name equals the normalised path, exactly and
    // case-sensitively. When that misses and the path holds percent escapes, the decoded path is
    // tried as well (hrefs are often written percent-encoded while the archive stores the plain
    // name). nullptr when nothing matches.
    const Entry *findFile(const QString &path) const;

    // The member's content, decompressed. Throws AppException when it cannot be read or is larger
    // than the limit.
    QByteArray readBytes(const Entry &entry, int64_t limit = kMaxMemberBytes) const;
    // The content decoded as UTF-8, malformed sequences replaced by U+FFFD; at most
    // kMaxTextMemberBytes.
    QString readText(const Entry &entry) const;

private:
    EpubArchive() = default;
    const Entry *findExact(const QString &normalizedPath) const;

    QByteArray _data;
    zip *_zip = nullptr;
    std::vector<Entry> _entries;
    // Normalised name to the first file entry with that name.
    QHash<QString, size_t> _fileByName;
};

} // namespace pagora::epub
