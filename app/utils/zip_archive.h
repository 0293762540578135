#pragma once

#include "core/app_exception.h"

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <memory>
#include <vector>

struct zip;
struct zip_source;

namespace pagora {

// A member refused because it is larger than the reader's cap.
class ZipMemberTooLargeError : public AppException {
public:
    using AppException::AppException;
};

// A ZIP file decoded with libzip: read from its file as members are asked for (only the central
// directory is read when it opens), or held whole in memory. Members are decompressed when read, never
// beyond a cap; nothing is kept. Not thread-safe: use one archive from one thread at a time.
// Readers with their own rules for looking up names (the EPUB engine, cover extraction) build them over
// entries().
class ZipArchive {
public:
    // Most bytes read from one member: members given to an XML parser (and other text), images (their
    // pixels have a budget of their own where they are decoded), and any member.
    static constexpr int64_t kMaxTextMemberBytes = int64_t(64) << 20;
    static constexpr int64_t kMaxImageMemberBytes = int64_t(32) << 20;
    static constexpr int64_t kMaxMemberBytes = int64_t(512) << 20;

    struct Entry {
        // The name as stored.
        QString name;
        // Directory entries are not files.
        bool isFile = true;
        uint64_t zipIndex = 0;
    };

    // Opens the file and lists its entries; members are read from the file when asked for, and the file
    // stays open while the archive lives. Throws AppException with the underlying error when the file
    // cannot be read or is not a ZIP archive.
    static std::shared_ptr<ZipArchive> open(const QString &filePath);
    // Decodes an archive held in memory.
    static std::shared_ptr<ZipArchive> fromBytes(QByteArray bytes);

    virtual ~ZipArchive();
    ZipArchive(const ZipArchive &) = delete;
    ZipArchive &operator=(const ZipArchive &) = delete;

    // Entries in archive order.
    const std::vector<Entry> &entries() const { return _entries; }

    // The member's content, decompressed. Throws AppException when it cannot be read or inflates to
    // more than its recorded size, and ZipMemberTooLargeError when its recorded size is larger than
    // the limit (before anything is decompressed) or it inflates beyond the limit: decompression stops
    // at whichever comes first, so a refused member costs at most what it claimed.
    QByteArray readBytes(const Entry &entry, int64_t limit = kMaxMemberBytes) const;
    // The content decoded as UTF-8, malformed sequences replaced by U+FFFD; at most
    // kMaxTextMemberBytes.
    QString readText(const Entry &entry) const;

protected:
    ZipArchive() = default;
    // Takes the bytes and lists the entries; throws AppException when they are not a ZIP archive.
    void decode(QByteArray bytes);
    // Opens the file and lists the entries; throws AppException when it cannot be read or is not a ZIP
    // archive.
    void openFile(const QString &filePath);

private:
    // Opens the archive over the source (taken in every case) and lists its entries.
    void _open(::zip_source *source);

    // The whole archive, when it was given in memory.
    QByteArray _data;
    zip *_zip = nullptr;
    std::vector<Entry> _entries;
};

} // namespace pagora
