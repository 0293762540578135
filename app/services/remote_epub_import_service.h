#pragma once

#include "models/book.h"
#include "models/remote_epub_catalog.h"

#include <QCoro/QCoroTask>
#include <QString>

namespace pagora {

class DataRepository;
class RemoteEpubCatalogClient;

struct RemoteEpubImportResult {
    // The shelf book for the card, saved, with its id.
    Book book;
    // True when the book was already on the shelf and nothing was downloaded.
    bool duplicate = false;
};

// Saves a book that the import service just built; when the save fails, removes the library copy and
// the cover that the import made (a library file outside the library folder is never touched) and
// rethrows.
void saveImportedBook(DataRepository &repository, Book &book);

// Turns a catalogue card into a shelf book: a card downloaded before is recognised by the fingerprint
// stored in its book; any other is downloaded, imported and saved. Failures propagate unchanged; the
// downloaded file is removed once the import has copied it, or when anything fails.
class RemoteEpubImportService {
public:
    RemoteEpubImportService(DataRepository &repository, RemoteEpubCatalogClient &client)
        : _repository(repository), _client(client) {}

    // `fileNameHint` names the download when the server names none.
    QCoro::Task<RemoteEpubImportResult> downloadAndImport(RemoteEpubBookCard card, QString fileNameHint);

    // "vantor:" + id + ":" + the first of order, filename (even empty), chapter count, else "v1". Stored
    // in books: the form must never change.
    static QString _fingerprintFor(const RemoteEpubBookCard &card);

private:
    DataRepository &_repository;
    RemoteEpubCatalogClient &_client;
};

} // namespace pagora
