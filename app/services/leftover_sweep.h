#pragma once

#include "models/book.h"

#include <QDateTime>
#include <QStringList>
#include <vector>

namespace pagora {

// Removes what work cut short by a crash or a kill left behind, once, at start-up:
// - the staging folders of conversions (temporary directory) and restores (documents directory), and
//   backup documents being written (private temporary folder);
// - files in the library and covers folders that no book names: a copy or conversion whose book was
//   never saved, a restore's files whose records were never committed, an atomic write's temporary.
// Only what was last changed before `startedAt` goes, so work running meanwhile (in this process or
// another one over the same folders) is left alone; only regular files and folders are removed, never
// links, and nothing outside those folders. A file is kept when any stored path of any book names it,
// by its resolved path or by its file name alone; with no book at all, no library or cover file goes.
// Answers the removed paths.
QStringList sweepLeftovers(const std::vector<Book> &books, const QDateTime &startedAt);

} // namespace pagora
