/*
 * Turns each catalogue call into a GET against one fixed origin, reads the answer under a size cap
 * and hands back either decoded records or a saved EPUB file. JSON calls run through _uri, _fetch
 * and _decodeJson, with _getWithBookCompat in between where a book may still be known by its old
 * name. Downloads go around _fetch: their handlers stream the body straight to disk through a
 * shared DownloadSink. The coroutines use the client's limits and HTTP client after they suspend,
 * so the client must outlive every task it has started.
 */
#include "repositories/remote_epub_catalog_client.h"

#include "core/app_exception.h"
#include "core/backend_config.h"
#include "core/date_time.h"
#include "core/paths.h"
#include "core/text.h"
#include "core/worker.h"
#include "utils/logger.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringDecoder>
#include <cctype>
#include <cstdlib>

namespace pagora {
namespace {

// Shared by downloadUrlFor and both download attempts, so the address shown and the address
// fetched stay the same.
const QString kDownloadPath = QStringLiteral("/ebook/download/epub");

QString originOf(const QString &address) {
    const QUrl url(address);
    if (!url.isValid() || url.host().isEmpty()) {
        return {};
    }
    QString origin = url.scheme() + QStringLiteral("://") + url.host();
    // port() is -1 when the address names no port, and the scheme's default then applies.
    if (url.port() != -1) {
        origin += QLatin1Char(':') + QString::number(url.port());
    }
    return origin;
}

bool isSuccess(int status) {
    return status >= 200 && status <= 299;
}

// The body as text in the charset its Content-Type names; JSON without a charset is UTF-8, anything
// else without a known charset Latin-1.
QString bodyText(const HttpResponse &response) {
    // Lowercasing the header first lets the pattern and the media type comparison below ignore
    // case.
    const QString contentType = QString::fromLatin1(response.header("content-type")).toLower();
    static const QRegularExpression charsetPattern(QStringLiteral("charset\\s*=\\s*\"?([^\";\\s]+)"));
    const QRegularExpressionMatch match = charsetPattern.match(contentType);
    // A charset that is named but not known to Qt skips the JSON branch and ends at Latin-1, even
    // for "application/json; charset=foo".
    if (match.hasMatch()) {
        QStringDecoder decoder(match.captured(1).toLatin1().constData());
        if (decoder.isValid()) {
            return decoder.decode(response.body);
        }
    } else if (contentType.section(QLatin1Char(';'), 0, 0).trimmed() == QLatin1String("application/json")) {
        return QString::fromUtf8(response.body);
    }
    return QString::fromLatin1(response.body);
}

// Hands back the reference it was given, so a temporary passed in lives only until the end of the
// caller's full expression. The callers here build their records within that same expression.
const Json &expectArray(const Json &value, const char *what) {
    if (!value.is_array()) {
        throw JsonTypeError(QStringLiteral("type '%1' is not a subtype of type 'List' in %2")
                                .arg(QString::fromLatin1(value.type_name()), QLatin1String(what)));
    }
    return value;
}

// Strict percent-decoding of UTF-8: a malformed escape or malformed UTF-8 throws.
QString percentDecode(const QString &text) {
    // Works on bytes rather than characters because one character can span several escapes:
    // "%C3%A9" gives the bytes C3 and A9, which only together decode to "é". A plus sign stays a
    // plus sign.
    const QByteArray bytes = text.toUtf8();
    QByteArray decoded;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        if (bytes[i] != '%') {
            decoded += bytes[i];
            continue;
        }
        // The bounds test makes an escape cut off at the end, as in "abc%4", fail like a wrong
        // digit. The digits are checked here because toInt would also accept a sign, as in "%+4".
        const auto hexDigit = [&](qsizetype at) {
            return at < bytes.size() && isxdigit(static_cast<unsigned char>(bytes[at]));
        };
        if (!hexDigit(i + 1) || !hexDigit(i + 2)) {
            throw AppException(QStringLiteral("Invalid percent escape in the download's file name"));
        }
        const int value = bytes.mid(i + 1, 2).toInt(nullptr, 16);
        decoded += static_cast<char>(value);
        // Skips the two digits; the loop's own increment moves past the percent sign's position.
        i += 2;
    }
    QStringDecoder utf8(QStringDecoder::Utf8);
    // decode() does its work only when converted to a QString, so hasError() has to be asked after
    // this line.
    const QString result = utf8.decode(decoded);
    if (utf8.hasError()) {
        throw AppException(QStringLiteral("Invalid UTF-8 in the download's file name"));
    }
    return result;
}

// One download in progress: the private folder and the file the body streams into.
struct DownloadSink {
    // Empty until mkdtemp has succeeded, which tells discard() whether there is a folder to
    // remove.
    QString folder;
    std::unique_ptr<QFile> file;
    qint64 written = 0;
    QByteArray prefix; // the first bytes, until the EPUB signature is checked

    // Undoes whatever part of a download exists, and does nothing when called before the folder is
    // made or a second time. The file goes first because rmdir removes only an empty folder.
    void discard() {
        if (file) {
            file->close();
            file->remove();
            file.reset();
        }
        if (!folder.isEmpty()) {
            QDir().rmdir(folder);
            folder.clear();
        }
    }
};

// An EPUB is a ZIP archive, and these four bytes open its first entry.
const QByteArray kZipSignature("PK\x03\x04", 4);

} // namespace

// A given address is cut down to its origin just like the configured one, so a path in it has no
// effect on the requests.
RemoteEpubCatalogClient::RemoteEpubCatalogClient(std::optional<QString> baseAddress,
                                                 RemoteEpubCatalogLimits limits)
    : _baseAddress(baseAddress ? originOf(*baseAddress) : originOf(backendBaseUrl())), _limits(limits),
      _http(std::make_unique<HttpClient>()) {}

RemoteEpubCatalogClient::~RemoteEpubCatalogClient() = default;

QUrl RemoteEpubCatalogClient::_uri(const QString &path, const QueryParameters &parameters) const {
    QUrl url(_baseAddress);
    url.setPath(path);
    if (!parameters.isEmpty()) {
        // The parameters are already percent-encoded here. StrictMode makes QUrl take them as they
        // stand instead of trying to repair them.
        url.setQuery(QString::fromLatin1(formEncodeQuery(parameters)), QUrl::StrictMode);
    }
    return url;
}

// Sets a limit for connecting and one for silence, but none for the total time, so a large
// download may take as long as it needs while data keeps arriving.
HttpRequest RemoteEpubCatalogClient::_request(const QUrl &url) const {
    HttpRequest request;
    request.url = url;
    request.connectTimeoutMs = _limits.connectTimeoutMs;
    request.inactivityTimeoutMs = _limits.inactivityTimeoutMs;
    return request;
}

// Gives back error statuses like any other answer and leaves judging them to the caller, which
// _getWithBookCompat relies on to see a 404. The cap applies to error bodies too.
QCoro::Task<HttpResponse> RemoteEpubCatalogClient::_fetch(QUrl url, qint64 maxBytes) {
    auto body = std::make_shared<QByteArray>();
    // Named before the await (see QT-TRAPS: coroutine lambda temporaries).
    const HttpClient::HeadHandler onHead = [](const HttpResponse &) {};
    const HttpClient::ChunkHandler onChunk = [body, maxBytes](const QByteArray &chunk) {
        // Checked before appending, so the buffer never grows past the cap; a body of exactly
        // maxBytes still passes.
        if (body->size() + chunk.size() > maxBytes) {
            throw AppException(QStringLiteral("Remote EPUB answer is larger than %1 bytes").arg(maxBytes));
        }
        body->append(chunk);
    };
    const HttpRequest request = _request(url);
    HttpResponse response = co_await _http->sendChunked(request, onHead, onChunk);
    // The chunks were collected by the handler, so they are put where _decodeJson looks for the
    // body.
    response.body = *body;
    co_return response;
}

Json RemoteEpubCatalogClient::_decodeJson(const HttpResponse &response) {
    const QString text = bodyText(response);
    // The status is checked before parsing, so an error page that is not JSON is reported with its
    // text instead of as a parse error.
    if (!isSuccess(response.statusCode)) {
        throw AppException(QStringLiteral("Remote EPUB request failed (%1): ").arg(response.statusCode) +
                           text);
    }
    // The null made here is not an array, so expectArray turns an empty answer into a
    // JsonTypeError.
    if (response.body.isEmpty()) {
        return nullptr;
    }
    return json::parse(text.toUtf8());
}

// Only 400 and 404 count as "this id is not known here"; a 500 or 403 goes back to the caller
// without a second request. A blank legacy name leaves nothing to retry with.
bool RemoteEpubCatalogClient::_shouldFallbackToLegacy(int status, const QString &legacyName) {
    return (status == 400 || status == 404) && !trimUnicode(legacyName).isEmpty();
}

void RemoteEpubCatalogClient::_logFallback(const QString &path, const QString &bookId, int status) {
    Logger::log(QStringLiteral("[RemoteEpub][Compat] Fallback to legacy book name for ") + path +
                QStringLiteral(", bookId=") + bookId + QStringLiteral(", status=") + QString::number(status));
}

// Asks by book_id first and, when _shouldFallbackToLegacy agrees, once more with the name under
// "b" in place of the id. The extra parameters go into both requests. The second answer is final
// whatever its status, and no status throws here: _decodeJson does that later.
QCoro::Task<HttpResponse>
RemoteEpubCatalogClient::_getWithBookCompat(QString path, QString bookId, QString legacyName,
                                            std::optional<QueryParameters> extraQuery) {
    const QueryParameters extra = extraQuery.value_or(QueryParameters{});
    QueryParameters first;
    first.append({QStringLiteral("book_id"), bookId});
    first += extra;
    HttpResponse response = co_await _fetch(_uri(path, first), _limits.maxJsonBytes);
    if (_shouldFallbackToLegacy(response.statusCode, legacyName)) {
        _logFallback(path, bookId, response.statusCode);
        QueryParameters legacy;
        legacy.append({QStringLiteral("b"), legacyName});
        legacy += extra;
        response = co_await _fetch(_uri(path, legacy), _limits.maxJsonBytes);
    }
    co_return response;
}

// Arguments are taken by value, as in the other coroutines here, because a reference could dangle
// once the task suspends and its caller moves on.
QCoro::Task<RemoteEpubCatalogPage> RemoteEpubCatalogClient::listBooks(RemoteEpubCatalogQuery query) {
    const QUrl url = _uri(QStringLiteral("/api/books"), query.toQueryParameters());
    const HttpResponse response = co_await _fetch(url, _limits.maxJsonBytes);
    co_return RemoteEpubCatalogPage::fromJson(json::expectObject(_decodeJson(response), "listBooks"));
}

QCoro::Task<RemoteEpubCatalogFacets> RemoteEpubCatalogClient::getFacets() {
    const QUrl url = _uri(QStringLiteral("/api/books/facets"));
    const HttpResponse response = co_await _fetch(url, _limits.maxJsonBytes);
    co_return RemoteEpubCatalogFacets::fromJson(json::expectObject(_decodeJson(response), "getFacets"));
}

// The trimmed text is what is sent, so " dune " and "dune" make the same request.
QCoro::Task<std::vector<RemoteEpubSuggestion>> RemoteEpubCatalogClient::suggest(QString text) {
    const QString trimmed = trimUnicode(text);
    if (trimmed.isEmpty()) {
        co_return std::vector<RemoteEpubSuggestion>{};
    }
    QueryParameters parameters;
    parameters.append({QStringLiteral("q"), trimmed});
    const QUrl url = _uri(QStringLiteral("/api/books/suggest"), parameters);
    const HttpResponse response = co_await _fetch(url, _limits.maxJsonBytes);
    co_return recordsOf<RemoteEpubSuggestion>(expectArray(_decodeJson(response), "suggest"));
}

QCoro::Task<std::vector<RemoteEpubTocNode>> RemoteEpubCatalogClient::getToc(QString bookId,
                                                                            QString legacyName) {
    const HttpResponse response =
        co_await _getWithBookCompat(QStringLiteral("/api/book/toc"), bookId, legacyName, std::nullopt);
    // A table of contents or a chapter can be large: it is read off the UI thread.
    auto decode = [response] { return recordsOf<RemoteEpubTocNode>(expectArray(_decodeJson(response), "getToc")); };
    // The closure owns a copy of the response and calls only static code, so the worker touches
    // neither the client nor this coroutine's locals.
    co_return co_await runOnWorker(std::move(decode));
}

QCoro::Task<RemoteEpubChapter> RemoteEpubCatalogClient::getChapter(QString bookId, QString legacyName) {
    const HttpResponse response = co_await _getWithBookCompat(QStringLiteral("/api/book/chapter"), bookId,
                                                              legacyName, QueryParameters{});
    auto decode = [response] {
        return RemoteEpubChapter::fromJson(json::expectObject(_decodeJson(response), "getChapter"));
    };
    co_return co_await runOnWorker(std::move(decode));
}

// Builds the id form only; the fallback to a legacy name exists just in downloadEpubToTemp.
// toEncoded keeps special characters of the id percent-encoded in the text.
QString RemoteEpubCatalogClient::downloadUrlFor(const QString &bookId) const {
    return QString::fromUtf8(_uri(kDownloadPath, {{QStringLiteral("id"), bookId}}).toEncoded());
}

QCoro::Task<QString> RemoteEpubCatalogClient::downloadEpubToTemp(QString bookId, QString fileNameHint,
                                                                 QString legacyName) {
    // One sink serves both attempts and is held by their handlers as well, so the catch block
    // below can clean up whichever attempt had begun to write.
    auto sink = std::make_shared<DownloadSink>();
    const RemoteEpubCatalogLimits limits = _limits;
    // One attempt: a success streams into the sink, an error status keeps its (capped) body.
    const auto attempt = [this, sink, limits, fileNameHint](QUrl url) -> QCoro::Task<HttpResponse> {
        // Fresh for each attempt, so the text of a first 404 cannot mix with the second answer.
        auto errorBody = std::make_shared<QByteArray>();
        auto status = std::make_shared<int>(0);
        // Has to run before the first chunk: it records the status that onChunk branches on and
        // opens the file that onChunk writes to.
        const HttpClient::HeadHandler onHead = [sink, status, limits,
                                                fileNameHint](const HttpResponse &head) {
            *status = head.statusCode;
            // An error status creates no folder or file, which leaves the sink untouched for a
            // second attempt.
            if (!isSuccess(head.statusCode)) {
                return;
            }
            // Stays false when the length is missing or not a number; the running count in onChunk
            // then enforces the cap alone.
            bool announced = false;
            const qint64 length = head.header("content-length").toLongLong(&announced);
            if (announced && length > limits.maxDownloadBytes) {
                throw AppException(
                    QStringLiteral("Download failed: larger than %1 bytes").arg(limits.maxDownloadBytes));
            }
            // Worked out before anything is created, since a malformed escape in the header throws
            // here.
            const QString name =
                _downloadFileName(QString::fromUtf8(head.header("content-disposition")), fileNameHint);
            // mkdtemp overwrites the six X's in place with a unique ending, so it needs a writable
            // byte buffer in the file system's encoding.
            QByteArray pattern =
                QFile::encodeName(temporaryDirectory() + QStringLiteral("/remote_epub_XXXXXX"));
            if (!::mkdtemp(pattern.data())) {
                throw AppException(QStringLiteral("Download failed: cannot create a temporary folder"));
            }
            // Stored before the file is opened, so discard() can still remove the folder when
            // opening fails.
            sink->folder = QFile::decodeName(pattern);
            sink->file = std::make_unique<QFile>(sink->folder + QStringLiteral("/remote_epub_") +
                                                 QString::number(DateTime::now().millisecondsSinceEpoch()) +
                                                 QLatin1Char('_') + name);
            // NewOnly makes the open fail rather than overwrite a file that already exists.
            if (!sink->file->open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
                throw AppException(QStringLiteral("Download failed: ") + sink->file->errorString());
            }
        };
        const HttpClient::ChunkHandler onChunk = [sink, status, errorBody, limits](const QByteArray &chunk) {
            if (!isSuccess(*status)) {
                if (errorBody->size() + chunk.size() > limits.maxJsonBytes) {
                    throw AppException(QStringLiteral("Download failed (%1)").arg(*status));
                }
                errorBody->append(chunk);
                return;
            }
            // Counted before writing, so no byte beyond the cap reaches the disk even when the
            // server announced no length or a wrong one.
            sink->written += chunk.size();
            if (sink->written > limits.maxDownloadBytes) {
                throw AppException(
                    QStringLiteral("Download failed: larger than %1 bytes").arg(limits.maxDownloadBytes));
            }
            // The signature may be split over chunks, so what has arrived is compared with its
            // beginning: "P" and then "K" both pass, while "<htm" fails at once. A web page sent
            // with status 200 is thus refused before any of it is written.
            if (sink->prefix.size() < kZipSignature.size()) {
                sink->prefix += chunk.left(kZipSignature.size() - sink->prefix.size());
                if (!kZipSignature.startsWith(sink->prefix)) {
                    throw AppException(QStringLiteral("Download failed: not an EPUB file"));
                }
            }
            // A short count or -1, as on a full disk, ends the download.
            if (sink->file->write(chunk) != chunk.size()) {
                throw AppException(QStringLiteral("Download failed: ") + sink->file->errorString());
            }
        };
        const HttpRequest request = _request(url);
        HttpResponse response = co_await _http->sendChunked(request, onHead, onChunk);
        response.body = *errorBody;
        co_return response;
    };

    // Covers both attempts and the final checks, so each failure after this point passes through
    // discard().
    try {
        QueryParameters byId;
        byId.append({QStringLiteral("id"), bookId});
        HttpResponse response = co_await attempt(_uri(kDownloadPath, byId));
        if (_shouldFallbackToLegacy(response.statusCode, legacyName)) {
            _logFallback(kDownloadPath, bookId, response.statusCode);
            QueryParameters byName;
            byName.append({QStringLiteral("b"), legacyName});
            response = co_await attempt(_uri(kDownloadPath, byName));
        }
        if (!isSuccess(response.statusCode)) {
            throw AppException(QStringLiteral("Download failed (%1): ").arg(response.statusCode) +
                               QString::fromUtf8(response.body));
        }
        // Catches bodies that ended too early for the check in onChunk: an empty one, or just
        // "PK", never contradicts the signature but does not complete it either.
        if (sink->prefix != kZipSignature) {
            throw AppException(QStringLiteral("Download failed: not an EPUB file"));
        }
        // QFile buffers writes, so a full disk may show only now; close() returns nothing that
        // could report it.
        if (!sink->file->flush()) {
            throw AppException(QStringLiteral("Download failed: ") + sink->file->errorString());
        }
        sink->file->close();
    } catch (...) {
        sink->discard();
        throw;
    }
    // Destroying the sink's QFile leaves the file on disk, so from here on it belongs to the
    // caller.
    const QString path = sink->file->fileName();
    Logger::log(QStringLiteral("[RemoteEpub][Download] Saved ") + bookId + QStringLiteral(" -> ") + path);
    co_return path;
}

void RemoteEpubCatalogClient::discardDownload(const QString &path) {
    const QFileInfo info(path);
    QFile::remove(path);
    // The parent folder is removed only if its name carries the download prefix, so a path from
    // elsewhere keeps its folder. rmdir also needs the folder empty, hence the file is deleted
    // first.
    if (info.dir().dirName().startsWith(QLatin1String("remote_epub_"))) {
        QDir().rmdir(info.absolutePath());
    }
}

QString RemoteEpubCatalogClient::_downloadFileName(const QString &contentDisposition, const QString &hint) {
    const QString fallback = _ensureEpubSuffix(_sanitizeFileName(hint));
    if (trimUnicode(contentDisposition).isEmpty()) {
        return fallback;
    }
    // Accepts the plain and the extended form: filename*=UTF-8''My%20Book.epub captures
    // "My%20Book.epub". When a header carries both, the one that comes first wins.
    static const QRegularExpression pattern(QStringLiteral("filename\\*?=(?:UTF-8''|\")?([^\";]+)"),
                                            QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = pattern.match(contentDisposition);
    if (!match.hasMatch()) {
        return fallback;
    }
    // Decoding comes before sanitizing, so an escaped separator is caught as well: "..%2Fx.epub"
    // becomes "../x.epub" and then ".._x.epub".
    const QString decoded = trimUnicode(percentDecode(match.captured(1)));
    return decoded.isEmpty() ? fallback : _ensureEpubSuffix(_sanitizeFileName(decoded));
}

// Replaces each character that is a separator or is reserved in file names, then shrinks runs of
// white space to one space: "A/B:  C?" becomes "A_B_ C_". A name with nothing left becomes
// "book.epub".
QString RemoteEpubCatalogClient::_sanitizeFileName(const QString &name) {
    static const QRegularExpression forbidden(QStringLiteral("[\\\\/:*?\"<>|]"));
    static const QRegularExpression spaces(QString::fromUtf16(kUnicodeSpaceClass) + QLatin1Char('+'));
    QString result = name;
    result.replace(forbidden, QStringLiteral("_"));
    result.replace(spaces, QStringLiteral(" "));
    result = trimUnicode(result);
    return result.isEmpty() ? QStringLiteral("book.epub") : result;
}

// Compares without case, so "X.EPUB" is kept, while "notes.pdf" becomes "notes.pdf.epub".
QString RemoteEpubCatalogClient::_ensureEpubSuffix(const QString &name) {
    return name.toLower().endsWith(QLatin1String(".epub")) ? name : name + QStringLiteral(".epub");
}

} // namespace pagora
