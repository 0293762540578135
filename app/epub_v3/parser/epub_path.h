#pragma once

#include <QString>
#include <optional>

// Paths inside an EPUB archive: POSIX style ("/" separators) on every host, compared after
// normalisation, exactly and case-sensitively.
namespace pagora::epub {

// Drops empty and "." segments and resolves ".." against the segment before it. A ".." with nothing
// left to remove stays at the front of a relative path and vanishes in an absolute one; a leading "/"
// stays; an empty relative result is ".". No percent-decoding, no case folding, "\" is an ordinary
// character.
QString normalizeArchivePath(const QString &path);

// b when it begins with "/", else a + "/" + b (an empty part is skipped); normalised.
QString joinArchivePath(const QString &a, const QString &b);

// The path without its last segment (a trailing "/" ignored); "." when it has a single segment.
QString archiveDirectory(const QString &path);

// The normalised target written relative to a directory (both archive paths): the segments they
// share are dropped, one ".." is put for each remaining segment of the directory; "." when nothing
// remains.
QString relativeArchivePath(const QString &target, const QString &directory);

// Decodes percent escapes as UTF-8 bytes ("+" stays "+"). Gives nothing when an escape is malformed.
std::optional<QString> percentDecode(const QString &text);

} // namespace pagora::epub
