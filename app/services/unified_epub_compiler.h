#pragma once

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QSize>
#include <QSizeF>
#include <QString>
#include <QStringList>
#include <functional>
#include <utility>
#include <vector>

namespace pagora {

class DateTime;

// How a PDF becomes a book: its text regrouped into chapters, or one page image per chapter.
enum class PdfToEpubMode { reflowableText, pageImages };

// The answer of every conversion: the new EPUB's file name inside the library directory (what
// `Book::filePath` stores) and, for image collections, the image paths it was made from.
struct CompiledPublication {
    QString epubRelativePath;
    QStringList sourceImagePaths;

    bool operator==(const CompiledPublication &) const = default;
};

// Turns outside documents into reflowable EPUB 3 books in the library. Every converter ends in the same
// package: "mimetype" (stored, first), "META-INF/container.xml", "OEBPS/styles.css", the chapters, the
// assets, "OEBPS/nav.xhtml" and "OEBPS/content.opf".
class UnifiedEpubCompiler {
public:
    using ProgressCallback = std::function<void(const QString &)>;

    // Files of this size or more are converted without their per-step status texts and log lines.
    static constexpr qint64 kLargeTxtBytes = qint64(1) << 20;
    // Length of the pieces a text without usable headings is cut into, in UTF-16 code units (longer for a
    // text that would give more than kMaxTxtChapters of them).
    static constexpr qsizetype kTxtPieceLength = 4000;
    // Most chapters a text gives: headings denser than that (one on every line) are merged, and pieces
    // made longer, so that the book's navigation stays of a size a reader opens.
    static constexpr size_t kMaxTxtChapters = 10000;

    // Converts a plain-text file (UTF-8, else GB18030/GBK/GB2312, else Latin-1) into a book in the
    // library. All file work runs on a worker; status texts reach onProgress, and log lines the logger,
    // on the calling (UI) thread in order, all before the task completes. A failure leaves neither a
    // staging folder nor a library file behind.
    static QCoro::Task<CompiledPublication> compileTxt(QString path, QString title, QString author,
                                                       ProgressCallback onProgress = {});

    // Most pixels a rendered PDF page is tall; taller pages are scaled down whole, keeping their shape.
    static constexpr int kMaxPdfPageImageHeight = 16384;

    // Converts a PDF in the given mode. The document is opened, read and closed on a worker; nothing
    // reaches the library before the package is complete.
    static QCoro::Task<CompiledPublication> compilePdf(QString path, QString title, QString author,
                                                       PdfToEpubMode mode);
    // Each page's text, regrouped into chapters of about 3200 characters that end at a page boundary.
    static QCoro::Task<CompiledPublication> compilePdfAsText(QString path, QString title, QString author);
    // Each page rendered onto white as a PNG, one page per chapter.
    static QCoro::Task<CompiledPublication> compilePdfAsImageBook(QString path, QString title,
                                                                  QString author);
    // A Word document's body paragraphs, flattened tables and embedded pictures as one chapter.
    static QCoro::Task<CompiledPublication> compileDocx(QString path, QString title, QString author);
    // One page per image file; missing files are skipped (their page numbers are not reused), and the
    // answer's sourceImagePaths is `imagePaths` unchanged.
    static QCoro::Task<CompiledPublication> compileImageCollection(QStringList imagePaths, QString title,
                                                                   QString author);

private:
    friend struct UnifiedEpubCompilerTestAccess;

    struct Chapter {
        QString title;
        // The file name inside "OEBPS".
        QString href;
        // Markup placed after the heading.
        QString bodyHtml;
    };
    // Paths relative to "OEBPS" (under "images/") with their bytes, in manifest order.
    using Assets = std::vector<std::pair<QString, QByteArray>>;
    // Receives a worker's status texts and log lines (already relayed to the UI thread).
    struct Reporter {
        std::function<void(const QString &)> status;
        std::function<void(const QString &)> log;
    };
    struct TxtBuild {
        QString fileName;
        qsizetype chapterCount = 0;
    };

    // --- package
    static QByteArray _buildReflowableEpub(const std::vector<Chapter> &chapters, const QString &title,
                                           const QString &author, const QString &bodyClass = {},
                                           const Assets &extraAssets = {}, const QString &extraCss = {});
    // Writes a package's files into a staging folder chapter by chapter, then streams them into one file.
    class EpubStager;
    static QString _buildNavXhtml(const QStringList &entries);
    static QString _buildContentOpf(const QString &author, const QString &title, const QString &identifier,
                                    const QString &modified, const QStringList &manifestLines,
                                    const QStringList &spineLines);
    static QString _containerXml();
    static QString _stylesCss(const QString &extraCss);
    static QString _chapterXhtml(const Chapter &chapter, const QString &bodyClass);
    static QString _chapterManifestLine(qsizetype position, const QString &href);
    static QString _chapterSpineLine(qsizetype position);
    static QString _navEntry(const Chapter &chapter);
    static QString _packageIdentifier(const DateTime &now);
    static QString _formatEpubModified(const DateTime &time);
    static QString _mimeTypeForExtension(const QString &extension);
    // The title's last path segment without its extension: the name a library file is given.
    static QString _titleBaseName(const QString &title);
    // The lower-cased extension with its dot (".png") when it is one to eight ASCII letters or digits,
    // so it can stand in a generated asset name; otherwise empty.
    static QString _safeAssetExtension(const QString &fileName);
    // A private folder "epub_compile_<µs>_XXXXXX" (mode 0700, created exclusively) in `tempDir`, with
    // "META-INF" and "OEBPS" inside.
    static QString _createStagingDirectory(const QString &tempDir);

    // --- text
    static QString _escapeHtml(const QString &text);
    static QString _sanitizeForXml(const QString &text);
    static QStringList _textToParagraphs(const QString &text);
    static QString _paragraphJoiner(const QString &nextLine, const QString &textSoFar);
    static QString _paragraphsToHtml(const QStringList &paragraphs);

    // --- TXT
    // Splits a text into chapters as it streams in (see the class).
    class TxtSplitter;
    // The text of a whole file's bytes: UTF-8, else GB18030, else Latin-1 (as a conversion reads it).
    static QString _decodeText(const QByteArray &bytes);
    // The chapters of a whole text, as a conversion finds them.
    static std::vector<Chapter> _splitTxtIntoChapters(const QString &text);
    static QString _chapterFileName(qsizetype number);
    // The whole conversion on the worker: read, decode and split (one pass to count the chapters, one to
    // write them, the file read piece by piece each time), package, move into the library.
    static TxtBuild _compileTxtOnWorker(const QString &path, const QString &title, const QString &author,
                                        const QString &tempDir, QElapsedTimer stopwatch,
                                        const Reporter *reporter);

    // --- PDF, DOCX, image collections (each runs whole on a worker; answers the library file name
    // and the count its log line reports)
    struct LibraryBuild {
        QString fileName;
        qsizetype count = 0;
    };
    // Awaits a worker's build, logs "<logPrefix> Built <file> with <count> <unit>" and answers it.
    static QCoro::Task<CompiledPublication> _libraryBuildLogged(QCoro::Task<LibraryBuild> build,
                                                                QString logPrefix, QString unit,
                                                                QStringList sourceImagePaths = {});
    static QString _normalizePdfText(const QString &text);
    static QString _buildPdfTextChapterTitle(qsizetype chapter, int firstPage, int lastPage);
    // The rendered size of a page of `points`: twice its width, kept within 1200-1800 px wide and
    // kMaxPdfPageImageHeight px tall. Empty for a page without area.
    static QSize _pdfPageImageSize(const QSizeF &points);
    static LibraryBuild _compilePdfTextOnWorker(const QString &path, const QString &title,
                                                const QString &author);
    static LibraryBuild _compilePdfImagesOnWorker(const QString &path, const QString &title,
                                                  const QString &author);
    static LibraryBuild _compileDocxOnWorker(const QString &path, const QString &title,
                                             const QString &author);
    static LibraryBuild _compileImagesOnWorker(const QStringList &imagePaths, const QString &title,
                                               const QString &author);
};

} // namespace pagora
