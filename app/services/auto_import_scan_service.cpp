/*
 * Scans the watched folders for txt, epub and pdf files and puts the new ones on the shelf.
 * scanAll takes the enabled folders one after another and turns each folder's progress into a
 * share of the whole; scanFolder lists a folder on a worker, then checks its files in path order.
 * A file is skipped if its path, an earlier successful scan record or its fingerprint is already
 * known, and otherwise imported. The outcome is written to a scan record under the fingerprint,
 * which the next scan consults. A failing file is noted and the scan goes on.
 */
#include "services/auto_import_scan_service.h"

#include "core/app_exception.h"
#include "core/date_time.h"
#include "core/worker.h"
#include "repositories/data_repository.h"
#include "services/remote_epub_import_service.h"
#include "utils/file_fingerprint.h"
#include "utils/logger.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QPointer>
#include <algorithm>
#include <system_error>

namespace pagora {
namespace {

namespace fs = std::filesystem;

// The counterpart of the QFile::encodeName used for the root, so a listed path can be handed back
// to Qt's file functions. It relies on native paths being byte strings.
QString fromPath(const fs::path &path) {
    return QFile::decodeName(QByteArray::fromStdString(path.native()));
}

// The lower-cased extension after the name's last dot, when that dot is not its first character.
QString extensionOf(const QString &name) {
    // "a.b.TXT" has its last dot at 3 and gives "txt"; ".txt" has it at 0 and "notes" has none, so
    // both give an empty string.
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot > 0 ? name.mid(dot + 1).toLower() : QString();
}

// Tries to open the folder instead of reading its permission bits. The error code overload reports
// a refusal here without throwing.
bool canOpenDirectory(const fs::path &path) {
    std::error_code error;
    fs::directory_iterator probe(path, error);
    return !error;
}

// Rethrows the stored exception to get its type back. Something not derived from std::exception
// has no text to read and gets the fixed one.
QString errorTextOf(std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception &error) {
        return errorText(error);
    } catch (...) {
        return QStringLiteral("Unknown error");
    }
}

// An id of 0 or below counts as no id, so records and events are not tied to a book that has none.
std::optional<int64_t> positiveId(int64_t id) {
    return id >= 1 ? std::optional<int64_t>(id) : std::nullopt;
}

QString idText(std::optional<int64_t> id) {
    return id ? QString::number(*id) : QStringLiteral("null");
}

} // namespace

// Counts are added and the failure lists joined, the left one first, so failures keep the order of
// the folders.
ScanResult ScanResult::operator+(const ScanResult &other) const {
    return {newImported + other.newImported, skippedDuplicate + other.skippedDuplicate,
            failedFiles + other.failedFiles};
}

// Listing and importing are held as replaceable functions. The default lister captures nothing, so
// running it on a worker does not touch this object.
AutoImportScanService::AutoImportScanService(EventRecorder recordEvent, QObject *parent)
    : QObject(parent), _recordEvent(std::move(recordEvent)), _lister([](const QString &folderPath) {
          return _collectSupportedCandidates(folderPath, canOpenDirectory);
      }),
      _importer(&BookImportService::buildImportedBook) {}

// Has three outcomes: nothing when the path is not a folder or cannot be examined, an exception
// when the folder itself cannot be opened, and otherwise a listing, which may be empty.
std::optional<ScanListing>
AutoImportScanService::_collectSupportedCandidates(const QString &folderPath,
                                                   const std::function<bool(const fs::path &)> &canOpen) {
    const fs::path root(QFile::encodeName(folderPath).toStdString());
    std::error_code error;
    if (!fs::is_directory(root, error)) {
        return std::nullopt;
    }
    ScanListing listing;
    fs::recursive_directory_iterator it(root, fs::directory_options::none, error);
    if (error) {
        throw AppException(QStringLiteral("Cannot list ") + folderPath + QStringLiteral(": ") +
                           QString::fromStdString(error.message()));
    }
    for (; it != fs::recursive_directory_iterator(); it.increment(error)) {
        if (error) {
            throw AppException(QStringLiteral("Cannot list ") + folderPath + QStringLiteral(": ") +
                               QString::fromStdString(error.message()));
        }
        const fs::directory_entry &entry = *it;
        // Looks at the entry itself, not at what a link points to. A link is therefore neither a
        // folder nor a regular file below and is passed over, even when it leads to a book.
        const fs::file_status status = entry.symlink_status(error);
        if (error) {
            error.clear();
            continue;
        }
        if (fs::is_directory(status)) {
            // Only real folders are entered (links are not followed); one that cannot be opened is
            // recorded and passed over, so the rest of the folder is still scanned.
            if (!canOpen(entry.path())) {
                // Kept relative to the root: under /books, the folder /books/a/b is noted as a/b.
                // Without the next call the iterator would try to enter the folder on its next
                // step.
                listing.unreadableFolders << fromPath(entry.path().lexically_relative(root));
                it.disable_recursion_pending();
            }
            continue;
        }
        if (!fs::is_regular_file(status)) {
            continue;
        }
        const QString name = fromPath(entry.path().filename());
        const QString extension = extensionOf(name);
        if (extension == QLatin1String("txt") || extension == QLatin1String("epub") ||
            extension == QLatin1String("pdf")) {
            listing.candidates.push_back({name, extension, fromPath(entry.path())});
        }
    }
    // Directory order is unspecified, so sorting makes scans repeatable. It also decides which of
    // two equal files wins: with the same content in a.epub and b.epub, a.epub is imported and
    // b.epub skipped.
    std::sort(listing.candidates.begin(), listing.candidates.end(),
              [](const ScanCandidate &a, const ScanCandidate &b) { return a.path < b.path; });
    listing.unreadableFolders.sort();
    return listing;
}

// Stored before the signal goes out, so a slot that reads the last progress finds this event.
void AutoImportScanService::_emitProgress(const ScanProgress &event) {
    _lastProgress = event;
    emit progress(event);
}

void AutoImportScanService::_emitDone() {
    _lastProgress.reset();
    emit finished();
}

// Only one scan runs at a time. A call during a scan returns an empty result at once and sends no
// signal. The flag is set before the first wait, so a second call cannot slip in between.
QCoro::Task<ScanResult> AutoImportScanService::scanAll(DataRepository &repository,
                                                       std::function<void()> onBookImported) {
    if (_isScanning) {
        co_return ScanResult{};
    }
    _isScanning = true;
    _lastResult.reset();
    QPointer<AutoImportScanService> self(this);
    try {
        const std::vector<ScanWatchFolder> folders = repository.getEnabledScanFolders();
        if (folders.empty()) {
            // The end signal still goes out, so a screen that shows the scan returns to idle.
            _isScanning = false;
            _emitDone();
            co_return ScanResult{};
        }
        _emitProgress({0, std::nullopt, std::nullopt, QStringLiteral("正在准备扫描目录…")});
        ScanResult sum;
        const double count = static_cast<double>(folders.size());
        for (size_t k = 0; k < folders.size(); ++k) {
            const ScanWatchFolder &folder = folders[k];
            const std::function<void(const ScanProgress &)> onProgress = [this, k, count,
                                                                          folder](const ScanProgress &event) {
                // Maps a folder's own 0 to 1 onto its slice of the whole: halfway through the
                // second of four folders is (1 + 0.5) / 4 = 0.375.
                _emitProgress({(static_cast<double>(k) + event.progress) / count,
                               event.folderName ? event.folderName : folder.displayName, event.fileName,
                               event.message});
            };
            const ScanResult folderResult =
                co_await scanFolder(folder, onBookImported, onProgress, repository);
            // The service may have been destroyed during the wait; from here on its members must
            // not be touched.
            if (!self) {
                co_return ScanResult{};
            }
            sum = sum + folderResult;
        }
        _emitProgress({1, std::nullopt, std::nullopt, QStringLiteral("扫描完成")});
        // The result is stored and the flag cleared before the end signal, so a slot on that
        // signal can read the result or start the next scan.
        _lastResult = sum;
        _isScanning = false;
        _emitDone();
        co_return sum;
    } catch (...) {
        // An exception that leaves scanFolder, such as a failed listing, ends the whole scan, and
        // the folders after it are not visited. The last result stays empty, as it was reset at
        // the start.
        if (self) {
            _isScanning = false;
            _emitDone();
        }
        throw;
    }
}

// Works through one folder and returns its counts. Parameters are taken by value where possible
// because a coroutine outlives the call that started it. The repository is only a reference and
// must live until the task ends.
QCoro::Task<ScanResult>
AutoImportScanService::scanFolder(ScanWatchFolder folder, std::function<void()> onBookImported,
                                  std::function<void(const ScanProgress &)> onProgress,
                                  DataRepository &repository) {
    const QString name = folder.displayName;
    // Captures by reference; the name and the callback live in the coroutine's frame, so they
    // remain valid across the waits below.
    const auto send = [&](double share, const QString &message, const std::optional<QString> &fileName) {
        if (onProgress) {
            onProgress({share, name, fileName, message});
        }
    };
    Logger::log(QStringLiteral("[AutoScan] 开始扫描目录: name=") + name + QStringLiteral(", uri=") +
                folder.platformUri + QStringLiteral(", force=true, lastScannedAt=") +
                (folder.lastScannedAt ? folder.lastScannedAt->toIso8601String() : QStringLiteral("null")));
    send(0, QStringLiteral("正在读取目录 ") + name, std::nullopt);

    // The worker gets its own copies of the lister and the path, so it does not reach into this
    // object or the frame.
    const Lister lister = _lister;
    const QString folderPath = folder.platformUri;
    auto list = [lister, folderPath] { return lister(folderPath); };
    const std::optional<ScanListing> listing = co_await runOnWorker(std::move(list));
    if (!listing) {
        Logger::log(QStringLiteral("[AutoScan][Warning] 目录不可访问：") + folder.platformUri);
        send(1, QStringLiteral("目录 ") + name + QStringLiteral(" 不可访问"), std::nullopt);
        // An unreachable folder still gets its scan time updated and counts as one failure in the
        // result.
        repository.updateScanFolderLastScanned(folder.id, DateTime::now());
        ScanResult missing;
        missing.failedFiles << QStringLiteral("目录不可访问：") + name;
        co_return missing;
    }
    const std::vector<ScanCandidate> &candidates = listing->candidates;
    ScanResult result;
    for (const QString &unreadable : listing->unreadableFolders) {
        Logger::log(QStringLiteral("[AutoScan][Warning] 目录不可访问：") +
                    QDir(folderPath).filePath(unreadable));
        // Unreadable subfolders share the list with failed files: two of them and one failed file
        // make a failedCount of 3.
        result.failedFiles << QStringLiteral("目录不可访问：") + unreadable;
    }
    Logger::log(QStringLiteral("[AutoScan] 目录扫描完成: name=") + name +
                QStringLiteral(", supportedFiles=") + QString::number(candidates.size()));

    // Built once per folder, so that each file costs a lookup and not a pass over the shelf. Empty
    // paths and fingerprints are left out because they identify no file.
    QHash<QString, int64_t> byOriginalPath;
    QHash<QString, int64_t> byFingerprint;
    for (const Book &book : repository.getAllBooks()) {
        if (book.sourceOriginalPath && !book.sourceOriginalPath->isEmpty()) {
            byOriginalPath.insert(*book.sourceOriginalPath, book.id);
        }
        if (book.sourceFingerprint && !book.sourceFingerprint->isEmpty()) {
            byFingerprint.insert(*book.sourceFingerprint, book.id);
        }
    }
    // No early return: the loop below has nothing to do, so its division by a count of 0 is never
    // reached, and the scan time and the closing message still follow.
    if (candidates.empty()) {
        Logger::log(QStringLiteral("[AutoScan][Warning] 未发现可导入文件: name=") + name +
                    QStringLiteral(", uri=") + folder.platformUri +
                    QStringLiteral(", supported={txt, epub, pdf}"));
        send(1, QStringLiteral("目录 ") + name + QStringLiteral(" 中未发现可导入文件"), std::nullopt);
    }

    const double count = static_cast<double>(candidates.size());
    for (size_t i = 0; i < candidates.size(); ++i) {
        const ScanCandidate &candidate = candidates[i];
        const QString &fileName = candidate.name;
        // Progress at the start and at the end of this file: the third of eight files runs from 2
        // / 8 = 0.25 to 3 / 8 = 0.375.
        const double before = static_cast<double>(i) / count;
        const double after = static_cast<double>(i + 1) / count;
        // Counts, reports and logs a skipped file. It does not leave the loop; each caller must
        // continue on its own.
        const auto skipped = [&](const QString &how, const QString &key, const QString &value,
                                 std::optional<int64_t> bookId) {
            ++result.skippedDuplicate;
            send(after, QStringLiteral("已跳过重复文件 ") + fileName, fileName);
            Logger::log(QStringLiteral("[AutoScan] 跳过重复文件（") + how + QStringLiteral("）: name=") +
                        fileName + QStringLiteral(", ") + key + QLatin1Char('=') + value +
                        QStringLiteral(", bookId=") + idText(bookId));
        };

        send(before, QStringLiteral("正在检查 ") + fileName, fileName);
        Logger::log(QStringLiteral("[AutoScan] 检查文件: path=") + candidate.path +
                    QStringLiteral(", name=") + fileName + QStringLiteral(", ext=") + candidate.extension);
        // The cheapest test comes first: a path already on the shelf is skipped without reading
        // the file, whatever it holds now.
        if (const auto hit = byOriginalPath.constFind(candidate.path); hit != byOriginalPath.constEnd()) {
            skipped(QStringLiteral("命中原始路径"), QStringLiteral("original"), candidate.path, *hit);
            continue;
        }

        std::optional<QString> fingerprint;
        std::optional<ScanImportRecord> record;
        // May be called only once the fingerprint is set. An earlier record is returned as it was
        // found, so a retry keeps its creation time; a fresh one is used only when there was none.
        const auto recordFor = [&] {
            ScanImportRecord fresh;
            fresh.sourceFingerprint = *fingerprint;
            fresh.sourceFileName = fileName;
            fresh.sourceExt = candidate.extension;
            fresh.createdAt = DateTime::now();
            return record.value_or(fresh);
        };
        // Whatever is thrown between hashing and the last record ends up here, so one bad file
        // does not stop the others.
        std::exception_ptr failure;
        try {
            const QString path = candidate.path;
            // Hashing reads the file, so it runs on a worker, with a copy of the path.
            auto hash = [path] { return FileFingerprint::generate(path); };
            fingerprint = co_await runOnWorker(std::move(hash));
            Logger::log(QStringLiteral("[AutoScan] 文件指纹生成成功: name=") + fileName +
                        QStringLiteral(", fingerprint=") + *fingerprint);

            record = repository.getScanRecordByFingerprint(*fingerprint);
            // A successful record is enough to skip the file without looking at the shelf, so
            // while the record stands, a book removed from the shelf is not brought back by a
            // scan. A record of a failure leads to a new attempt.
            if (record) {
                record->lastSeenAt = DateTime::now();
                if (record->importStatus == QLatin1String("success")) {
                    skipped(QStringLiteral("命中扫描记录"), QStringLiteral("fingerprint"), *fingerprint,
                            record->bookId);
                    repository.saveScanImportRecord(*record);
                    continue;
                }
                Logger::log(QStringLiteral("[AutoScan] 命中过往失败记录，准备重试: name=") + fileName +
                            QStringLiteral(", fingerprint=") + *fingerprint + QStringLiteral(", reason=") +
                            record->failReason.value_or(QStringLiteral("null")));
            }

            std::optional<int64_t> shelfId;
            // The table is asked first and the repository only when it has no match, which can
            // still find a book added while this scan was waiting.
            if (const auto hit = byFingerprint.constFind(*fingerprint); hit != byFingerprint.constEnd()) {
                shelfId = *hit;
            } else if (const std::optional<Book> book = repository.getBookByFingerprint(*fingerprint)) {
                shelfId = book->id;
            }
            if (shelfId) {
                skipped(QStringLiteral("命中书籍指纹"), QStringLiteral("fingerprint"), *fingerprint, shelfId);
                // The content is on the shelf under another path or without one. Writing a
                // successful record lets the next scan stop at the record check.
                ScanImportRecord done = recordFor();
                done.bookId = positiveId(*shelfId);
                done.importStatus = QStringLiteral("success");
                done.failReason.reset();
                done.lastSeenAt = DateTime::now();
                repository.saveScanImportRecord(done);
                continue;
            }

            // Cuts at the last dot only: "War.and.Peace.epub" becomes "War.and.Peace".
            const QString title = fileName.left(fileName.lastIndexOf(QLatin1Char('.')));
            Logger::log(QStringLiteral("[AutoScan] 开始导入文件: name=") + fileName +
                        QStringLiteral(", title=") + title + QStringLiteral(", ext=") + candidate.extension);
            send(before, QStringLiteral("正在导入 ") + fileName, fileName);
            BookImportOptions options;
            options.importSourceType = QStringLiteral("auto_scan");
            // The fingerprint and the path travel with the book; a later scan fills its two tables
            // from these fields.
            options.sourceFingerprint = *fingerprint;
            options.sourceOriginalPath = candidate.path;
            // Nothing is saved until the book has been built, so a file that cannot be parsed
            // leaves no book behind.
            Book book = co_await _importer(candidate.extension, candidate.path, title, options);
            saveImportedBook(repository, book);
            // Called after the save, so a listener that reads the repository can find the new
            // book.
            if (onBookImported) {
                onBookImported();
            }
            // Keeps the tables current within this folder, so a second copy further down the list
            // is recognised as a duplicate.
            byOriginalPath.insert(candidate.path, book.id);
            byFingerprint.insert(*fingerprint, book.id);
            Json metadata = Json::object();
            metadata["title"] = json::str(book.title);
            metadata["format"] = json::str(book.format);
            metadata["source"] = "auto_scan";
            if (_recordEvent) {
                _recordEvent(QStringLiteral("book.imported"), metadata, positiveId(book.id));
            }
            ScanImportRecord done = recordFor();
            done.bookId = positiveId(book.id);
            done.importStatus = QStringLiteral("success");
            // A retried record may still carry the reason of its last failure.
            done.failReason.reset();
            done.lastSeenAt = DateTime::now();
            repository.saveScanImportRecord(done);
            send(after, QStringLiteral("已导入 ") + fileName, fileName);
            Logger::log(QStringLiteral("[AutoScan] 导入成功：") + fileName);
            // Counted last: a file that threw in a step above is listed as failed and not as new.
            ++result.newImported;
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            const QString reason = errorTextOf(failure);
            Logger::log(QStringLiteral("[AutoScan][Error] 导入失败：") + fileName +
                        QStringLiteral("，原因：") + reason);
            result.failedFiles << fileName;
            send(after, QStringLiteral("导入失败：") + fileName, fileName);
            // When hashing itself failed there is no fingerprint to file a record under, so the
            // failure appears only in the result and the log.
            if (fingerprint) {
                ScanImportRecord failed = recordFor();
                failed.importStatus = QStringLiteral("failed");
                failed.failReason = reason;
                failed.lastSeenAt = DateTime::now();
                try {
                    repository.saveScanImportRecord(failed);
                } catch (...) {
                    // A record that cannot be written only means the file is tried again next time.
                }
            }
        }
    }

    // Reached with failed files as well as with none, so the time says when the folder was last
    // gone through, not that all went well.
    repository.updateScanFolderLastScanned(folder.id, DateTime::now());
    send(1,
         QStringLiteral("目录 ") + name + QStringLiteral(" 扫描完成，新增 ") +
             QString::number(result.newImported) + QStringLiteral("，本地跳过 ") +
             QString::number(result.skippedDuplicate),
         std::nullopt);
    Logger::log(QStringLiteral("[AutoScan] 目录扫描结束: name=") + name + QStringLiteral(", newImported=") +
                QString::number(result.newImported) + QStringLiteral(", skippedDuplicate=") +
                QString::number(result.skippedDuplicate) + QStringLiteral(", failedCount=") +
                QString::number(result.failedFiles.size()));
    co_return result;
}

} // namespace pagora
