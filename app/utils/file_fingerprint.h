#pragma once

#include <QString>

namespace pagora {

// The content identity of a file: SHA-256 over its decimal size, ":", its first 64 KiB, ":tail:" and,
// for files larger than 64 KiB, its last 16 KiB; 64 lower-case hex digits. Stored fingerprints depend
// on this exact layout.
class FileFingerprint {
public:
    // Throws AppException when the file is missing or cannot be read.
    static QString generate(const QString &path);
};

} // namespace pagora
