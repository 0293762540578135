#include "services/unified_epub_compiler.h"

#include "core/app_exception.h"
#include "core/date_time.h"
#include "core/paths.h"
#include "core/staging.h"
#include "core/text.h"
#include "core/worker.h"
#include "services/ui_relay.h"
#include "utils/logger.h"
#include "utils/storage_helper.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringDecoder>
#include <cerrno>
#include <cstring>
#include <deque>
#include <iconv.h>
#include <stdlib.h>
#include <zip.h>

namespace pagora {

namespace {

const QString kTxtLogPrefix = QStringLiteral("[Compiler][TXT->EPUB]");
const QString kXhtmlNamespace = QStringLiteral("http://www.w3.org/1999/xhtml");
const QString kOpsNamespace = QStringLiteral("http://www.idpf.org/2007/ops");
const QString kOpfNamespace = QStringLiteral("http://www.idpf.org/2007/opf");
const QString kDcNamespace = QStringLiteral("http://purl.org/dc/elements/1.1/");
const QByteArray kMimetype = QByteArrayLiteral("application/epub+zip");
constexpr int kChaptersPerProgressLine = 50;

QString zipError(zip_t *archive) {
    return QString::fromUtf8(zip_strerror(archive));
}

// A ZIP package being written, into memory or into a file. "mimetype" is stored, everything else is
// deflated; entries keep the order they are added in.
class PackageZip {
public:
    PackageZip() {
        zip_error_t error;
        zip_error_init(&error);
        _buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
        if (_buffer) {
            _zip = zip_open_from_source(_buffer, ZIP_TRUNCATE, &error);
        }
        const QString text = QString::fromUtf8(zip_error_strerror(&error));
        zip_error_fini(&error);
        if (!_zip) {
            if (_buffer) {
                zip_source_free(_buffer);
            }
            throw AppException(QStringLiteral("Cannot create EPUB archive: ") + text);
        }
        // Kept past zip_close, which writes the archive into it.
        zip_source_keep(_buffer);
    }

    explicit PackageZip(const QString &filePath) {
        int code = 0;
        _zip = zip_open(QFile::encodeName(filePath).constData(), ZIP_CREATE | ZIP_EXCL, &code);
        if (!_zip) {
            zip_error_t error;
            zip_error_init_with_code(&error, code);
            const QString text = QString::fromUtf8(zip_error_strerror(&error));
            zip_error_fini(&error);
            throw AppException(QStringLiteral("Cannot create EPUB file %1: %2").arg(filePath, text));
        }
    }

    ~PackageZip() {
        if (_zip) {
            zip_discard(_zip);
        }
        if (_buffer) {
            zip_source_free(_buffer);
        }
    }

    PackageZip(const PackageZip &) = delete;
    PackageZip &operator=(const PackageZip &) = delete;

    void addMimetype() { add(QStringLiteral("mimetype"), bufferSource(kMimetype), ZIP_CM_STORE); }

    void addBytes(const QString &name, QByteArray bytes) {
        add(name, bufferSource(std::move(bytes)), ZIP_CM_DEFLATE);
    }

    void addFile(const QString &name, const QString &path) {
        zip_source_t *source = zip_source_file(_zip, QFile::encodeName(path).constData(), 0, -1);
        if (!source) {
            throw AppException(QStringLiteral("Cannot add %1 to the EPUB: %2").arg(path, zipError(_zip)));
        }
        add(name, source, ZIP_CM_DEFLATE);
    }

    // Finishes a file archive.
    void close() {
        if (zip_close(_zip) != 0) {
            throw AppException(QStringLiteral("Cannot write the EPUB: ") + zipError(_zip));
        }
        _zip = nullptr;
    }

    // Finishes an archive in memory and answers its bytes (empty when nothing came out).
    QByteArray closeToBytes() {
        close();
        QByteArray bytes;
        if (zip_source_open(_buffer) != 0) {
            return bytes;
        }
        zip_stat_t stat;
        zip_stat_init(&stat);
        if (zip_source_stat(_buffer, &stat) == 0 && (stat.valid & ZIP_STAT_SIZE)) {
            bytes.resize(qsizetype(stat.size));
            const zip_int64_t read = zip_source_read(_buffer, bytes.data(), stat.size);
            bytes.resize(read < 0 ? 0 : qsizetype(read));
        }
        zip_source_close(_buffer);
        return bytes;
    }

private:
    zip_source_t *bufferSource(QByteArray bytes) {
        // libzip reads the bytes only when the archive is closed: keep them alive until then.
        const QByteArray &kept = _kept.emplace_back(std::move(bytes));
        zip_source_t *source = zip_source_buffer(_zip, kept.constData(), zip_uint64_t(kept.size()), 0);
        if (!source) {
            throw AppException(QStringLiteral("Cannot write the EPUB: ") + zipError(_zip));
        }
        return source;
    }

    void add(const QString &name, zip_source_t *source, int32_t method) {
        const zip_int64_t index = zip_file_add(_zip, name.toUtf8().constData(), source, ZIP_FL_ENC_UTF_8);
        if (index < 0) {
            zip_source_free(source);
            throw AppException(QStringLiteral("Cannot add %1 to the EPUB: %2").arg(name, zipError(_zip)));
        }
        if (zip_set_file_compression(_zip, zip_uint64_t(index), method, 0) != 0) {
            throw AppException(QStringLiteral("Cannot add %1 to the EPUB: %2").arg(name, zipError(_zip)));
        }
    }

    zip_t *_zip = nullptr;
    zip_source_t *_buffer = nullptr;
    std::deque<QByteArray> _kept;
};

void writeStagedFile(const QString &path, const QByteArray &bytes) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly) || file.write(bytes) != bytes.size() ||
        !file.flush()) {
        throw AppException(QStringLiteral("Cannot write %1: %2").arg(path, file.errorString()));
    }
}

QString strictUtf8(const QByteArray &bytes, bool *ok) {
    const QByteArray bom = QByteArrayLiteral("\xEF\xBB\xBF");
    const QByteArrayView body =
        bytes.startsWith(bom) ? QByteArrayView(bytes).sliced(3) : QByteArrayView(bytes);
    // A second mark stays a character; the splitter trims it.
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::ConvertInitialBom);
    QString text = decoder.decode(body);
    *ok = !decoder.hasError();
    return text;
}

// GB18030 covers GBK and GB2312. glibc's iconv refuses invalid and truncated sequences, which is what
// tells a GBK file from one in another encoding (Qt's own GBK decoder accepts bad bytes).
QString strictGb18030(const QByteArray &bytes, bool *ok) {
    *ok = false;
    const char *target = QSysInfo::ByteOrder == QSysInfo::LittleEndian ? "UTF-16LE" : "UTF-16BE";
    iconv_t converter = iconv_open(target, "GB18030");
    if (converter == iconv_t(-1)) {
        return {};
    }
    // Every byte gives at most one UTF-16 unit (four-byte sequences give at most two).
    QString text(bytes.size(), Qt::Uninitialized);
    char *in = const_cast<char *>(bytes.constData());
    size_t inLeft = size_t(bytes.size());
    char *out = reinterpret_cast<char *>(text.data());
    size_t outLeft = size_t(text.size()) * sizeof(char16_t);
    const size_t result = iconv(converter, &in, &inLeft, &out, &outLeft);
    iconv_close(converter);
    if (result == size_t(-1) || inLeft != 0) {
        return {};
    }
    text.resize(qsizetype((reinterpret_cast<char16_t *>(out) - reinterpret_cast<char16_t *>(text.data()))));
    *ok = true;
    return text;
}

QString elapsedText(const QElapsedTimer &stopwatch) {
    return QString::number(stopwatch.elapsed()) + QStringLiteral("ms");
}

} // namespace

// --- text

QString UnifiedEpubCompiler::_escapeHtml(const QString &text) {
    QString escaped;
    escaped.reserve(text.size() + text.size() / 16);
    for (const QChar c : text) {
        switch (c.unicode()) {
        case u'&':
            escaped += QLatin1String("&amp;");
            break;
        case u'<':
            escaped += QLatin1String("&lt;");
            break;
        case u'>':
            escaped += QLatin1String("&gt;");
            break;
        default:
            escaped += c;
        }
    }
    return escaped;
}

QString UnifiedEpubCompiler::_sanitizeForXml(const QString &text) {
    const auto invalid = [](char16_t c) {
        return (c <= 0x08) || c == 0x0B || c == 0x0C || (c >= 0x0E && c <= 0x1F) || c == 0x7F ||
               c == 0xFFFE || c == 0xFFFF;
    };
    QString clean;
    clean.reserve(text.size());
    for (const QChar c : text) {
        if (!invalid(c.unicode())) {
            clean += c;
        }
    }
    return clean;
}

QString UnifiedEpubCompiler::_paragraphJoiner(const QString &nextLine, const QString &textSoFar) {
    if (nextLine.isEmpty() || textSoFar.isEmpty() || textSoFar.endsWith(u'-')) {
        return {};
    }
    const auto asciiWordChar = [](QChar c) { return c.unicode() < 0x80 && c.isLetterOrNumber(); };
    return asciiWordChar(textSoFar.back()) && asciiWordChar(nextLine.front()) ? QStringLiteral(" ")
                                                                              : QString();
}

QStringList UnifiedEpubCompiler::_textToParagraphs(const QString &text) {
    QString normalized = text;
    normalized.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(u'\r', u'\n');
    QStringList paragraphs;
    QString buffer;
    const auto close = [&] {
        const QString paragraph = trimUnicode(buffer);
        if (!paragraph.isEmpty()) {
            paragraphs << paragraph;
        }
        buffer.clear();
    };
    for (QStringView rawLine : QStringView(normalized).split(u'\n')) {
        const QString line = trimUnicode(rawLine.toString());
        if (line.isEmpty()) {
            close();
            continue;
        }
        if (!buffer.isEmpty()) {
            buffer += _paragraphJoiner(line, buffer);
        }
        buffer += line;
    }
    close();
    return paragraphs;
}

QString UnifiedEpubCompiler::_paragraphsToHtml(const QStringList &paragraphs) {
    QStringList html;
    html.reserve(paragraphs.size());
    for (const QString &paragraph : paragraphs) {
        const QString trimmed = trimUnicode(paragraph);
        if (!trimmed.isEmpty()) {
            html << QStringLiteral("<p>") + _escapeHtml(_sanitizeForXml(trimmed)) + QStringLiteral("</p>");
        }
    }
    return html.join(u'\n');
}

// --- package texts

QString UnifiedEpubCompiler::_containerXml() {
    return QStringLiteral(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<container version=\"1.0\" xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\">\n"
        "  <rootfiles>\n"
        "    <rootfile full-path=\"OEBPS/content.opf\" media-type=\"application/oebps-package+xml\"/>\n"
        "  </rootfiles>\n"
        "</container>");
}

QString UnifiedEpubCompiler::_stylesCss(const QString &extraCss) {
    return QStringLiteral(
               "body {\n"
               "  margin: 0;\n"
               "  padding: 1.25rem 1rem 4rem;\n"
               "  font-family: -apple-system, BlinkMacSystemFont, \"PingFang SC\", \"Hiragino Sans GB\", "
               "sans-serif;\n"
               "  line-height: 1.8;\n"
               "  color: #222;\n"
               "  background: #fff;\n"
               "}\n"
               "h1 {\n"
               "  font-size: 1.35rem;\n"
               "  margin: 0 0 1rem;\n"
               "}\n"
               "p {\n"
               "  margin: 0 0 1rem;\n"
               "  text-indent: 2em;\n"
               "  word-break: break-word;\n"
               "}\n"
               "figure {\n"
               "  margin: 1rem 0;\n"
               "  text-align: center;\n"
               "}\n"
               "img {\n"
               "  max-width: 100%;\n"
               "  height: auto;\n"
               "}\n") +
           extraCss + u'\n';
}

QString UnifiedEpubCompiler::_chapterXhtml(const Chapter &chapter, const QString &bodyClass) {
    const QString title = _escapeHtml(_sanitizeForXml(chapter.title));
    const QString heading =
        bodyClass == u"image-book" ? QString() : QStringLiteral("<h1>") + title + QStringLiteral("</h1>");
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                          "<!DOCTYPE html>\n"
                          "<html xmlns=\"") +
           kXhtmlNamespace +
           QStringLiteral("\">\n"
                          "  <head>\n"
                          "    <title>") +
           title +
           QStringLiteral("</title>\n"
                          "    <link rel=\"stylesheet\" type=\"text/css\" href=\"styles.css\"/>\n"
                          "  </head>\n"
                          "  <body class=\"") +
           bodyClass + QStringLiteral("\">\n    ") + heading + QStringLiteral("\n    ") + chapter.bodyHtml +
           QStringLiteral("\n  </body>\n</html>");
}

QString UnifiedEpubCompiler::_chapterManifestLine(qsizetype position, const QString &href) {
    return QStringLiteral("<item id=\"item_%1\" href=\"%2\" media-type=\"application/xhtml+xml\"/>")
        .arg(position, 4, 10, QLatin1Char('0'))
        .arg(href);
}

QString UnifiedEpubCompiler::_chapterSpineLine(qsizetype position) {
    return QStringLiteral("<itemref idref=\"item_%1\"/>").arg(position, 4, 10, QLatin1Char('0'));
}

QString UnifiedEpubCompiler::_navEntry(const Chapter &chapter) {
    return QStringLiteral("<li><a href=\"") + chapter.href + QStringLiteral("\">") +
           _escapeHtml(_sanitizeForXml(chapter.title)) + QStringLiteral("</a></li>");
}

QString UnifiedEpubCompiler::_buildNavXhtml(const QStringList &entries) {
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                          "<!DOCTYPE html>\n"
                          "<html xmlns=\"") +
           kXhtmlNamespace + QStringLiteral("\" xmlns:epub=\"") + kOpsNamespace +
           QStringLiteral("\">\n"
                          "  <head>\n"
                          "    <title>目录</title>\n"
                          "  </head>\n"
                          "  <body>\n"
                          "    <nav epub:type=\"toc\" id=\"toc\">\n"
                          "      <h1>目录</h1>\n"
                          "      <ol>\n"
                          "        ") +
           entries.join(QStringLiteral("\n        ")) +
           QStringLiteral("\n      </ol>\n"
                          "    </nav>\n"
                          "  </body>\n"
                          "</html>");
}

QString UnifiedEpubCompiler::_buildContentOpf(const QString &author, const QString &title,
                                              const QString &identifier, const QString &modified,
                                              const QStringList &manifestLines,
                                              const QStringList &spineLines) {
    const QString cleanTitle = _sanitizeForXml(title);
    const QString cleanAuthor = _sanitizeForXml(author);
    const QString shownTitle = cleanTitle.isEmpty() ? QStringLiteral("Untitled") : _escapeHtml(cleanTitle);
    const QString shownAuthor = cleanAuthor.isEmpty() ? QStringLiteral("未知") : _escapeHtml(cleanAuthor);
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<package xmlns=\"") + kOpfNamespace +
           QStringLiteral("\" unique-identifier=\"pub-id\" version=\"3.0\">\n  <metadata xmlns:dc=\"") +
           kDcNamespace + QStringLiteral("\">\n    <dc:identifier id=\"pub-id\">") + identifier +
           QStringLiteral("</dc:identifier>\n    <dc:title>") + shownTitle +
           QStringLiteral("</dc:title>\n    <dc:creator>") + shownAuthor +
           QStringLiteral("</dc:creator>\n"
                          "    <dc:language>zh-CN</dc:language>\n"
                          "    <meta property=\"dcterms:modified\">") +
           modified +
           QStringLiteral("</meta>\n"
                          "  </metadata>\n"
                          "  <manifest>\n"
                          "    ") +
           manifestLines.join(QStringLiteral("\n    ")) +
           QStringLiteral("\n  </manifest>\n"
                          "  <spine>\n"
                          "    ") +
           spineLines.join(QStringLiteral("\n    ")) + QStringLiteral("\n  </spine>\n</package>");
}

QString UnifiedEpubCompiler::_packageIdentifier(const DateTime &now) {
    return QStringLiteral("urn:pagora:") + QString::number(now.microsecondsSinceEpoch());
}

QString UnifiedEpubCompiler::_formatEpubModified(const DateTime &time) {
    // "2024-03-05T07:08:09.123Z" without the fraction.
    const QString iso = time.toUtc().toIso8601String();
    return iso.left(19) + u'Z';
}

QString UnifiedEpubCompiler::_mimeTypeForExtension(const QString &extension) {
    const QString lower = extension.toLower();
    if (lower == u".jpg" || lower == u".jpeg") {
        return QStringLiteral("image/jpeg");
    }
    if (lower == u".png") {
        return QStringLiteral("image/png");
    }
    if (lower == u".gif") {
        return QStringLiteral("image/gif");
    }
    if (lower == u".svg") {
        return QStringLiteral("image/svg+xml");
    }
    return QStringLiteral("application/octet-stream");
}

// "a/b.c.txt" gives "b.c"; a name that only starts with a dot keeps it.
QString UnifiedEpubCompiler::_titleBaseName(const QString &title) {
    QString base = title.mid(title.lastIndexOf(u'/') + 1);
    const qsizetype dot = base.lastIndexOf(u'.');
    if (dot > 0) {
        base.truncate(dot);
    }
    return base;
}

QString UnifiedEpubCompiler::_safeAssetExtension(const QString &fileName) {
    const QString base = fileName.mid(fileName.lastIndexOf(u'/') + 1);
    const qsizetype dot = base.lastIndexOf(u'.');
    if (dot <= 0) {
        return {};
    }
    const QString extension = base.mid(dot + 1);
    if (extension.isEmpty() || extension.size() > 8) {
        return {};
    }
    for (const QChar c : extension) {
        if (c.unicode() >= 0x80 || !c.isLetterOrNumber()) {
            return {};
        }
    }
    return u'.' + extension.toLower();
}

// --- builders

QByteArray UnifiedEpubCompiler::_buildReflowableEpub(const std::vector<Chapter> &chapters,
                                                     const QString &title, const QString &author,
                                                     const QString &bodyClass, const Assets &extraAssets,
                                                     const QString &extraCss) {
    const DateTime now = DateTime::now();
    QStringList manifest = {
        QStringLiteral(
            "<item id=\"nav\" href=\"nav.xhtml\" media-type=\"application/xhtml+xml\" properties=\"nav\"/>"),
        QStringLiteral("<item id=\"css\" href=\"styles.css\" media-type=\"text/css\"/>")};
    QStringList spine;
    QStringList navEntries;

    PackageZip zip;
    zip.addMimetype();
    zip.addBytes(QStringLiteral("META-INF/container.xml"), _containerXml().toUtf8());
    zip.addBytes(QStringLiteral("OEBPS/styles.css"), _stylesCss(extraCss).toUtf8());
    for (size_t i = 0; i < chapters.size(); ++i) {
        const Chapter &chapter = chapters[i];
        zip.addBytes(QStringLiteral("OEBPS/") + chapter.href, _chapterXhtml(chapter, bodyClass).toUtf8());
        manifest << _chapterManifestLine(qsizetype(i) + 1, chapter.href);
        spine << _chapterSpineLine(qsizetype(i) + 1);
        navEntries << _navEntry(chapter);
    }
    for (size_t j = 0; j < extraAssets.size(); ++j) {
        const auto &[path, bytes] = extraAssets[j];
        zip.addBytes(QStringLiteral("OEBPS/") + path, bytes);
        const qsizetype dot = path.lastIndexOf(u'.');
        const QString extension = dot > path.lastIndexOf(u'/') ? path.mid(dot) : QString();
        manifest << QStringLiteral("<item id=\"asset_%1\" href=\"%2\" media-type=\"%3\"/>")
                        .arg(j)
                        .arg(path, _mimeTypeForExtension(extension));
    }
    zip.addBytes(QStringLiteral("OEBPS/nav.xhtml"), _buildNavXhtml(navEntries).toUtf8());
    zip.addBytes(
        QStringLiteral("OEBPS/content.opf"),
        _buildContentOpf(author, title, _packageIdentifier(now), _formatEpubModified(now), manifest, spine)
            .toUtf8());
    QByteArray bytes = zip.closeToBytes();
    if (bytes.isEmpty()) {
        throw AppException(QStringLiteral("生成 EPUB 失败"));
    }
    return bytes;
}

QString UnifiedEpubCompiler::_createStagingDirectory(const QString &tempDir) {
    QByteArray pattern = QFile::encodeName(tempDir + QLatin1Char('/') + QLatin1String(kCompileStagingPrefix) +
                                           QString::number(DateTime::now().microsecondsSinceEpoch()) +
                                           QStringLiteral("_XXXXXX"));
    if (!::mkdtemp(pattern.data())) {
        throw AppException(QStringLiteral("Cannot create a staging folder in %1: %2")
                               .arg(tempDir, QString::fromLocal8Bit(strerror(errno))));
    }
    const QString dir = QFile::decodeName(pattern);
    if (!QDir(dir).mkdir(QStringLiteral("META-INF")) || !QDir(dir).mkdir(QStringLiteral("OEBPS"))) {
        QDir(dir).removeRecursively();
        throw AppException(QStringLiteral("Cannot create a staging folder in ") + tempDir);
    }
    return dir;
}

QString UnifiedEpubCompiler::_buildReflowableEpubFile(const QString &stagingDir,
                                                      const std::vector<Chapter> &chapters,
                                                      const QString &title, const QString &author,
                                                      const Reporter *reporter) {
    QElapsedTimer stopwatch;
    stopwatch.start();
    try {
        const DateTime now = DateTime::now();
        const QString oebps = stagingDir + QStringLiteral("/OEBPS/");
        writeStagedFile(stagingDir + QStringLiteral("/mimetype"), kMimetype);
        writeStagedFile(stagingDir + QStringLiteral("/META-INF/container.xml"), _containerXml().toUtf8());
        writeStagedFile(oebps + QStringLiteral("styles.css"), _stylesCss({}).toUtf8());
        QStringList manifest = {
            QStringLiteral("<item id=\"nav\" href=\"nav.xhtml\" media-type=\"application/xhtml+xml\" "
                           "properties=\"nav\"/>"),
            QStringLiteral("<item id=\"css\" href=\"styles.css\" media-type=\"text/css\"/>")};
        QStringList spine;
        QStringList navEntries;
        for (size_t i = 0; i < chapters.size(); ++i) {
            const Chapter &chapter = chapters[i];
            writeStagedFile(oebps + chapter.href, _chapterXhtml(chapter, {}).toUtf8());
            manifest << _chapterManifestLine(qsizetype(i) + 1, chapter.href);
            spine << _chapterSpineLine(qsizetype(i) + 1);
            navEntries << _navEntry(chapter);
            const size_t written = i + 1;
            if (reporter && (written % kChaptersPerProgressLine == 0 || written == chapters.size())) {
                reporter->log(kTxtLogPrefix + QStringLiteral(" Prepared chapters ") +
                              QString::number(written) + u'/' + QString::number(chapters.size()) +
                              QStringLiteral(" in ") + elapsedText(stopwatch));
            }
        }
        writeStagedFile(oebps + QStringLiteral("nav.xhtml"), _buildNavXhtml(navEntries).toUtf8());
        writeStagedFile(oebps + QStringLiteral("content.opf"),
                        _buildContentOpf(author, title, _packageIdentifier(now), _formatEpubModified(now),
                                         manifest, spine)
                            .toUtf8());

        const QString output = stagingDir + QStringLiteral("/output.epub");
        PackageZip zip(output);
        zip.addMimetype();
        zip.addFile(QStringLiteral("META-INF/container.xml"),
                    stagingDir + QStringLiteral("/META-INF/container.xml"));
        zip.addFile(QStringLiteral("OEBPS/styles.css"), oebps + QStringLiteral("styles.css"));
        for (const Chapter &chapter : chapters) {
            zip.addFile(QStringLiteral("OEBPS/") + chapter.href, oebps + chapter.href);
        }
        zip.addFile(QStringLiteral("OEBPS/nav.xhtml"), oebps + QStringLiteral("nav.xhtml"));
        zip.addFile(QStringLiteral("OEBPS/content.opf"), oebps + QStringLiteral("content.opf"));
        zip.close();
        if (reporter) {
            reporter->log(kTxtLogPrefix + QStringLiteral(" Stream-zipped EPUB in ") + elapsedText(stopwatch));
        }
        return output;
    } catch (const std::exception &e) {
        if (reporter) {
            reporter->log(kTxtLogPrefix + QStringLiteral(" Build failed: ") + errorText(e));
        }
        throw;
    }
}

// --- TXT

QString UnifiedEpubCompiler::_decodeText(const QByteArray &bytes) {
    bool ok = false;
    QString text = strictUtf8(bytes, &ok);
    if (ok) {
        return text;
    }
    text = strictGb18030(bytes, &ok);
    if (ok) {
        return text;
    }
    return QString::fromLatin1(bytes);
}

QString UnifiedEpubCompiler::_chapterFileName(qsizetype number) {
    return QStringLiteral("chapter_%1.xhtml").arg(number, 4, 10, QLatin1Char('0'));
}

std::vector<UnifiedEpubCompiler::Chapter> UnifiedEpubCompiler::_splitTxtIntoChapters(const QString &text) {
    QString normalized = text;
    normalized.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(u'\r', u'\n');
    normalized = trimUnicode(normalized);
    if (normalized.isEmpty()) {
        return {Chapter{QStringLiteral("正文"), _chapterFileName(1), QStringLiteral("<p>内容为空</p>")}};
    }

    const QString space = QString::fromUtf16(kUnicodeSpaceClass);
    static const QRegularExpression heading(
        QStringLiteral("^%1*(第[0-9一二三四五六七八九十百千零两〇]+[章节回卷部篇])|^%1*(chapter%1+[0-9]+)|^%"
                       "1*(section%1+[0-9]+)")
            .arg(space),
        QRegularExpression::CaseInsensitiveOption);

    std::vector<Chapter> chapters;
    QString title = QStringLiteral("正文");
    QString buffer;
    const auto close = [&] {
        const QString body = trimUnicode(buffer);
        if (body.isEmpty()) {
            return;
        }
        chapters.push_back({title, _chapterFileName(qsizetype(chapters.size()) + 1),
                            _paragraphsToHtml(_textToParagraphs(body))});
        buffer.clear();
    };
    for (QStringView line : QStringView(normalized).split(u'\n')) {
        const QString trimmed = trimUnicode(line.toString());
        // A heading met while the buffer is empty stays in the body as an ordinary line.
        if (!buffer.isEmpty() && heading.match(trimmed).hasMatch()) {
            close();
            title = trimmed;
            continue;
        }
        buffer += line;
        buffer += u'\n';
    }
    close();
    if (chapters.size() > kMaxTxtChapters) {
        // Runs of consecutive chapters become one each, the later headings kept as subheadings.
        const size_t group = (chapters.size() + kMaxTxtChapters - 1) / kMaxTxtChapters;
        std::vector<Chapter> merged;
        merged.reserve(chapters.size() / group + 1);
        for (size_t first = 0; first < chapters.size(); first += group) {
            Chapter chapter = std::move(chapters[first]);
            chapter.href = _chapterFileName(qsizetype(merged.size()) + 1);
            for (size_t i = first + 1; i < std::min(first + group, chapters.size()); ++i) {
                chapter.bodyHtml += QStringLiteral("\n    <h2>") +
                                    _escapeHtml(_sanitizeForXml(chapters[i].title)) +
                                    QStringLiteral("</h2>\n    ") + chapters[i].bodyHtml;
            }
            merged.push_back(std::move(chapter));
        }
        return merged;
    }
    if (chapters.size() >= 2) {
        return chapters;
    }

    // No usable headings: pieces of fixed length, never ending between the halves of a surrogate pair.
    chapters.clear();
    for (qsizetype start = 0; start < normalized.size();) {
        qsizetype end = std::min(start + kTxtPieceLength, normalized.size());
        if (end < normalized.size() && normalized.at(end - 1).isHighSurrogate() &&
            normalized.at(end).isLowSurrogate()) {
            --end;
        }
        const qsizetype number = qsizetype(chapters.size()) + 1;
        chapters.push_back({QStringLiteral("第 %1 章").arg(number), _chapterFileName(number),
                            _paragraphsToHtml(_textToParagraphs(normalized.mid(start, end - start)))});
        start = end;
    }
    return chapters;
}

UnifiedEpubCompiler::TxtBuild
UnifiedEpubCompiler::_compileTxtOnWorker(const QString &path, const QString &title, const QString &author,
                                         const QString &tempDir, QElapsedTimer stopwatch,
                                         const Reporter *reporter) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw AppException(QStringLiteral("Cannot open file %1: %2").arg(path, file.errorString()));
    }
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        throw AppException(QStringLiteral("Cannot read file %1: %2").arg(path, file.errorString()));
    }
    file.close();
    if (reporter) {
        reporter->log(kTxtLogPrefix + QStringLiteral(" Read source bytes=") + QString::number(bytes.size()) +
                      QStringLiteral(" in ") + elapsedText(stopwatch));
        reporter->status(QStringLiteral("正在解析章节…"));
    }
    const QString text = _decodeText(bytes);
    const std::vector<Chapter> chapters = _splitTxtIntoChapters(text);
    if (reporter) {
        reporter->log(kTxtLogPrefix + QStringLiteral(" Decoded text chars=") + QString::number(text.size()) +
                      QStringLiteral(", chapters=") + QString::number(chapters.size()) +
                      QStringLiteral(" in ") + elapsedText(stopwatch));
        reporter->status(QStringLiteral("正在生成 EPUB…"));
    }

    const QString stagingDir = _createStagingDirectory(tempDir);
    try {
        const QString output = _buildReflowableEpubFile(stagingDir, chapters, title, author, reporter);
        const QString fileName = StorageHelper::moveFileToLibrary(output, _titleBaseName(title));
        QDir(stagingDir).removeRecursively();
        return {fileName, qsizetype(chapters.size())};
    } catch (...) {
        QDir(stagingDir).removeRecursively();
        throw;
    }
}

QCoro::Task<CompiledPublication> UnifiedEpubCompiler::compileTxt(QString path, QString title, QString author,
                                                                 ProgressCallback onProgress) {
    QElapsedTimer stopwatch;
    stopwatch.start();
    const auto progress = [onProgress](const QString &text) {
        if (onProgress) {
            onProgress(text);
        }
    };
    Logger::log(kTxtLogPrefix + QStringLiteral(" Start: path=") + path);
    const bool large = QFileInfo(path).size() >= kLargeTxtBytes;
    progress(QStringLiteral("正在读取文本…"));
    if (large) {
        progress(QStringLiteral("正在后台编译大文本，时间会稍长…"));
    }
    const QString tempDir = temporaryDirectory();
    // A large file is converted without per-step reports (one line when it is done).
    auto work = [=] {
        const Reporter reporter{
            [progress](const QString &text) { postToUi([progress, text] { progress(text); }); },
            [](const QString &line) { postToUi([line] { Logger::log(line); }); }};
        return _compileTxtOnWorker(path, title, author, tempDir, stopwatch, large ? nullptr : &reporter);
    };
    const TxtBuild build = co_await runOnWorker(std::move(work));
    co_await PostedStepsDelivered{};
    if (large) {
        Logger::log(kTxtLogPrefix + QStringLiteral(" Built ") + build.fileName +
                    QStringLiteral(" via background task in ") + elapsedText(stopwatch));
    } else {
        Logger::log(kTxtLogPrefix + QStringLiteral(" Built ") + build.fileName + QStringLiteral(" with ") +
                    QString::number(build.chapterCount) + QStringLiteral(" chapters in ") +
                    elapsedText(stopwatch));
    }
    co_return CompiledPublication{build.fileName, {}};
}

// --- PDF, DOCX, image collections

QCoro::Task<CompiledPublication> UnifiedEpubCompiler::_libraryBuildLogged(QCoro::Task<LibraryBuild> build,
                                                                          QString logPrefix, QString unit,
                                                                          QStringList sourceImagePaths) {
    const LibraryBuild built = co_await std::move(build);
    Logger::log(logPrefix + QStringLiteral(" Built ") + built.fileName + QStringLiteral(" with ") +
                QString::number(built.count) + u' ' + unit);
    co_return CompiledPublication{built.fileName, sourceImagePaths};
}

} // namespace pagora
