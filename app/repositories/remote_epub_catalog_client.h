#pragma once

#include "core/http.h"
#include "models/remote_epub_catalog.h"
#include "models/remote_epub_catalog_query.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QUrl>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace pagora {

// Limits of the catalogue's requests; tests shorten them.
struct RemoteEpubCatalogLimits {
    int connectTimeoutMs = 15000;
    // A silence this long fails the request (a stalled download included).
    int inactivityTimeoutMs = 60000;
    qint64 maxJsonBytes = 16ll * 1024 * 1024;
    qint64 maxDownloadBytes = 512ll * 1024 * 1024;
};

// The link to the remote EPUB catalogue: lists, searches, facets, suggestions, tables of contents,
// preview chapters and EPUB downloads, read into the catalogue records. Every failed request throws:
// AppException with the status and the server's text for an error status, JsonTypeError for an answer
// of the wrong shape, HttpException for transport failures and time-outs. It never writes to the
// library. The catalogue's paths hang off the origin of the backend host (scheme, host and port).
class RemoteEpubCatalogClient {
public:
    // `baseAddress` is an origin such as "https://host"; by default the origin of backendBaseUrl().
    explicit RemoteEpubCatalogClient(std::optional<QString> baseAddress = std::nullopt,
                                     RemoteEpubCatalogLimits limits = {});
    ~RemoteEpubCatalogClient();

    QCoro::Task<RemoteEpubCatalogPage> listBooks(RemoteEpubCatalogQuery query);
    QCoro::Task<RemoteEpubCatalogFacets> getFacets();
    // A text that is blank sends nothing and gives an empty list.
    QCoro::Task<std::vector<RemoteEpubSuggestion>> suggest(QString text);
    QCoro::Task<std::vector<RemoteEpubTocNode>> getToc(QString bookId, QString legacyName);
    QCoro::Task<RemoteEpubChapter> getChapter(QString bookId, QString legacyName);

    // Streams the book's EPUB into a file alone in a new private folder (mode 0700) of the temporary
    // directory and gives the file's absolute path; the caller removes it with discardDownload. A
    // download that fails for any reason (status, transport, stall, size, not an EPUB, disk) leaves
    // nothing behind.
    QCoro::Task<QString> downloadEpubToTemp(QString bookId, QString fileNameHint, QString legacyName);
    // Removes a file given by downloadEpubToTemp together with its private folder.
    static void discardDownload(const QString &path);

    // The download address of a book, as text.
    QString downloadUrlFor(const QString &bookId) const;

    // The name a download is saved under (after the "remote_epub_<ms>_" prefix): the Content-
    // Disposition's file name when it gives one, else the hint; made safe and ending in ".epub".
    // Throws AppException for a malformed percent escape in the header.
    static QString _downloadFileName(const QString &contentDisposition, const QString &hint);
    static QString _sanitizeFileName(const QString &name);
    static QString _ensureEpubSuffix(const QString &name);

private:
    QUrl _uri(const QString &path, const QueryParameters &parameters = {}) const;
    HttpRequest _request(const QUrl &url) const;
    // Sends a GET and reads the whole answer, failing beyond `maxBytes`.
    QCoro::Task<HttpResponse> _fetch(QUrl url, qint64 maxBytes);
    // The answer's JSON value (null for an empty body); an error status throws.
    static Json _decodeJson(const HttpResponse &response);
    QCoro::Task<HttpResponse> _getWithBookCompat(QString path, QString bookId, QString legacyName,
                                                 std::optional<QueryParameters> extraQuery);
    static QUrl _bookUri(const QUrl &base, const QString &bookId, const QueryParameters &extra);
    static bool _shouldFallbackToLegacy(int status, const QString &legacyName);
    static void _logFallback(const QString &path, const QString &bookId, int status);

    QString _baseAddress;
    RemoteEpubCatalogLimits _limits;
    std::unique_ptr<HttpClient> _http;
};

} // namespace pagora
