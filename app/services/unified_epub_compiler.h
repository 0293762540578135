#pragma once

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QString>
#include <QStringList>
#include <functional>
#include <utility>
#include <vector>

namespace pagora {

class DateTime;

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
    // Length of the pieces a text without usable headings is cut into, in UTF-16 code units.
    static constexpr qsizetype kTxtPieceLength = 4000;

    // Converts a plain-text file (UTF-8, else GB18030/GBK/GB2312, else Latin-1) into a book in the
    // library. All file work runs on a worker; status texts reach onProgress, and log lines the logger,
    // on the calling (UI) thread in order, all before the task completes. A failure leaves neither a
    // staging folder nor a library file behind.
    static QCoro::Task<CompiledPublication> compileTxt(QString path, QString title, QString author,
                                                       ProgressCallback onProgress = {});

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
    // Stages the package's files in `stagingDir` and streams them into "output.epub" there; answers its
    // path. With a reporter, logs its progress.
    static QString _buildReflowableEpubFile(const QString &stagingDir, const std::vector<Chapter> &chapters,
                                            const QString &title, const QString &author,
                                            const Reporter *reporter);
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
    static QString _decodeText(const QByteArray &bytes);
    static std::vector<Chapter> _splitTxtIntoChapters(const QString &text);
    static QString _chapterFileName(qsizetype number);
    // The whole conversion on the worker: read, decode, split, package, move into the library.
    static TxtBuild _compileTxtOnWorker(const QString &path, const QString &title, const QString &author,
                                        const QString &tempDir, QElapsedTimer stopwatch,
                                        const Reporter *reporter);
};

} // namespace pagora
