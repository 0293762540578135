#pragma once

#include "models/book.h"

#include <QDateTime>
#include <QStringList>
#include <vector>

namespace pagora {

// Removes what work cut short by a crash or a kill left behind, once, at start-up:
// - the staging folders of conversions (temporary directory) and restores (documents directory), and
//   backups being written (their data document and archive in the private temporary folder, the
//   partial copy in the backup folder under HOME);
// - files in the library and covers folders that nothing refers to: a copy or conversion whose book
//   was never saved, a restore's files whose records were never committed, an atomic write's temporary.
// Only what was last changed before `startedAt` goes, so work running meanwhile (in this process or
// another one over the same folders) is left alone; only regular files and folders are removed, never
// links, and nothing outside those folders. A file is kept when a stored path names it, by the path it
// resolves to: any stored path of any book (`books`), or any other record that still names a file
// (`alsoInUse`: an OCR page's image, a PDF's converted EPUB named by the preferences). With no book at
// all, no library or cover file goes. Answers the removed paths.
QStringList sweepLeftovers(const std::vector<Book> &books, const QStringList &alsoInUse,
                           const QDateTime &startedAt);

} // namespace pagora
