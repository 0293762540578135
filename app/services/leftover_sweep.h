#pragma once

#include "models/book.h"

#include <QDateTime>
#include <QStringList>
#include <functional>
#include <memory>
#include <vector>

namespace pagora {

class DataRepository;

// Removes what work cut short by a crash or a kill left behind:
// - the staging folders of restores (documents directory) and this library's conversions and backups
//   being written (its own temporary folder), and this library's partial copies in the backup folder
//   under HOME; another library's temporaries are never looked at;
// - files in the library and covers folders that nothing refers to: a copy or conversion whose book
//   was never saved, a restore's files whose records were never committed, an atomic write's temporary.
// Only what was last changed before `startedAt` goes, so work running meanwhile is left alone; only
// regular files and folders are removed, never links, and nothing outside those folders. A file is kept
// when a stored path names it, by the path it resolves to: any stored path of any book (`books`), or any
// other record that still names a file (`alsoInUse`). With no book at all, no library or cover file
// goes.
//
// The work is done a batch at a time (sweepSome), on any one thread at a time.
class LeftoverSweep {
public:
    LeftoverSweep(std::vector<Book> books, QStringList alsoInUse, QDateTime startedAt);
    ~LeftoverSweep();
    LeftoverSweep(const LeftoverSweep &) = delete;
    LeftoverSweep &operator=(const LeftoverSweep &) = delete;

    // Looks at up to `count` more entries and removes the leftovers among them; false once every
    // entry has been looked at.
    bool sweepSome(int count);
    // The paths removed so far.
    const QStringList &removed() const;

private:
    struct State;
    std::unique_ptr<State> _state;
};

// The start-up's sweep: reads the books and the OCR pages' images from the store here, adds the files
// `alsoInUse` names for the books (a PDF's converted EPUB), then sweeps on a worker, a batch at a time,
// once the event loop runs (the window is shown first); the application quits without waiting for more
// than the batch at work. Logs how many leftovers went. A store that cannot be read names no book:
// nothing is swept then.
void startLeftoverSweep(DataRepository &repository,
                        const std::function<QStringList(const std::vector<Book> &)> &alsoInUse,
                        const QDateTime &startedAt);

} // namespace pagora
