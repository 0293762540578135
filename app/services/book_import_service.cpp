/*
 * Turns a source file into a filled-in Book: check that it opens, put a readable file in the
 * library, then obtain a cover. Text and DOCX sources are compiled to EPUB and recorded as such,
 * while EPUB and the remaining formats are copied unchanged. The steps are awaited one after
 * another, and a step that throws ends the build without a Book. The Book is only returned, so
 * storing it is left to the caller.
 */
#include "services/book_import_service.h"

#include "core/app_exception.h"
#include "core/worker.h"
#include "services/book_file_check.h"
#include "services/cover_generator.h"
#include "services/epub_cover_extractor.h"
#include "services/unified_epub_compiler.h"
#include "utils/storage_helper.h"

#include <QFileInfo>

namespace pagora {

namespace {

// Copies the source into the library on a worker. A missing source fails: a book must never point at a
// file outside the library that is not there.
QCoro::Task<QString> copyIntoLibrary(QString path) {
    auto work = [path] {
        // Tested again at copy time, because the file may have vanished since the opening check.
        if (!QFileInfo(path).isFile()) {
            throw AppException(QStringLiteral("File not found: ") + path);
        }
        return StorageHelper::copyToSandbox(path);
    };
    const QString fileName = co_await runOnWorker(std::move(work));
    co_return fileName;
}

} // namespace

QCoro::Task<Book> BookImportService::buildImportedBook(QString format, QString path, QString title,
                                                       BookImportOptions options) {
    // Taken once before any work, so the book's timestamps agree exactly and mark the start of the
    // import, not its end.
    const DateTime start = DateTime::now();
    const auto progress = [&options](const QString &text) {
        if (options.onProgress) {
            options.onProgress(text);
        }
    };
    const QString kind = format.toLower();
    // Nothing reaches the library before the file is known to open in the reader.
    co_await BookFileCheck::checkOnWorker(kind, path, QFileInfo(path).fileName());

    Book book;
    book.title = title;
    book.author = options.author;
    book.lastReadAt = start;
    book.createdAt = start;
    book.importSourceType = options.importSourceType;
    book.sourceFingerprint = options.sourceFingerprint;
    book.sourceOriginalPath = options.sourceOriginalPath;
    // Only scanned imports get importedAt; for other sources it keeps the default of Book.
    if (options.importSourceType == u"auto_scan") {
        book.importedAt = start;
    }

    if (kind == u"txt") {
        book.format = QStringLiteral("epub");
        progress(QStringLiteral("正在编译文本内容…"));
        const CompiledPublication publication =
            co_await UnifiedEpubCompiler::compileTxt(path, title, options.author, options.onProgress);
        book.filePath = publication.epubRelativePath;
        progress(QStringLiteral("正在生成封面…"));
        book.coverPath = co_await CoverGenerator::generateTypographyCover(title, QStringLiteral("txt"));
    } else if (kind == u"docx") {
        // The converter reports no status texts of its own.
        book.format = QStringLiteral("epub");
        progress(QStringLiteral("正在转换 DOCX…"));
        const CompiledPublication publication =
            co_await UnifiedEpubCompiler::compileDocx(path, title, options.author);
        book.filePath = publication.epubRelativePath;
        progress(QStringLiteral("正在生成封面…"));
        book.coverPath = co_await CoverGenerator::generateTypographyCover(title, QStringLiteral("docx"));
    } else if (kind == u"epub") {
        book.format = QStringLiteral("epub");
        progress(QStringLiteral("正在复制到书库…"));
        book.filePath = co_await copyIntoLibrary(path);
        progress(QStringLiteral("正在提取封面…"));
        // The stored filePath is the library's own name for the copy, so it is resolved to an
        // absolute path before the extractor opens it.
        std::optional<QString> cover =
            co_await EpubCoverExtractor::tryExtractEpubCover(StorageHelper::getAbsolutePath(book.filePath));
        // An EPUB without an extractable cover is no failure; it gets a generated one like the
        // other formats.
        if (!cover) {
            cover = co_await CoverGenerator::generateTypographyCover(title, QStringLiteral("epub"));
        }
        book.coverPath = cover;
    } else {
        // Stores the lower-case form, so "PDF" is recorded as "pdf".
        book.format = kind;
        progress(QStringLiteral("正在复制到书库…"));
        book.filePath = co_await copyIntoLibrary(path);
        progress(QStringLiteral("正在生成封面…"));
        book.coverPath = co_await CoverGenerator::generateTypographyCover(title, kind);
    }
    co_return book;
}

} // namespace pagora
