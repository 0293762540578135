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
#include <optional>
#include <stdlib.h>
#include <utility>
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

// Decodes a text piece by piece in one encoding. UTF-8 and GB18030 are strict: bytes that are not
// valid (for GB18030, also a sequence cut off at the end) make the text not one in that encoding. A
// leading UTF-8 byte-order mark is dropped; a second one stays a character (the splitter trims it).
// GB18030 covers GBK and GB2312; glibc's iconv refuses invalid and truncated sequences, which is what
// tells a GBK file from one in another encoding (Qt's own GBK decoder accepts bad bytes).
class TxtDecoder {
public:
    enum class Encoding { utf8, gb18030, latin1 };

    explicit TxtDecoder(Encoding encoding) : _encoding(encoding) {
        if (encoding == Encoding::gb18030) {
            const char *target = QSysInfo::ByteOrder == QSysInfo::LittleEndian ? "UTF-16LE" : "UTF-16BE";
            _gb18030 = iconv_open(target, "GB18030");
        }
    }
    ~TxtDecoder() {
        if (_gb18030 != iconv_t(-1)) {
            iconv_close(_gb18030);
        }
    }
    TxtDecoder(const TxtDecoder &) = delete;
    TxtDecoder &operator=(const TxtDecoder &) = delete;

    // The text of the next bytes, in `text`; false when they are not valid in the encoding.
    bool decode(QByteArrayView bytes, QString &text) {
        switch (_encoding) {
        case Encoding::utf8:
            if (_first && bytes.startsWith(QByteArrayView("\xEF\xBB\xBF"))) {
                bytes = bytes.sliced(3);
            }
            _first = false;
            text = _utf8.decode(bytes);
            return !_utf8.hasError();
        case Encoding::gb18030:
            return decodeGb18030(bytes, text);
        case Encoding::latin1:
            text = QString::fromLatin1(bytes);
            return true;
        }
        return false;
    }

    // Whether the text ended where a sequence ends.
    bool finish() const { return _carry.isEmpty(); }

private:
    bool decodeGb18030(QByteArrayView bytes, QString &text) {
        if (_gb18030 == iconv_t(-1)) {
            return false;
        }
        QByteArray input = std::exchange(_carry, {});
        input.append(bytes);
        // Every byte gives at most one UTF-16 unit (four-byte sequences give at most two).
        text.resize(input.size());
        char *in = input.data();
        size_t inLeft = size_t(input.size());
        char *out = reinterpret_cast<char *>(text.data());
        size_t outLeft = size_t(text.size()) * sizeof(char16_t);
        const size_t result = iconv(_gb18030, &in, &inLeft, &out, &outLeft);
        const int error = errno;
        text.resize(qsizetype(reinterpret_cast<char16_t *>(out) - reinterpret_cast<char16_t *>(text.data())));
        if (result == size_t(-1)) {
            if (error != EINVAL) {
                return false;
            }
            // A sequence that goes on in the next piece.
            _carry = QByteArray(in, qsizetype(inLeft));
        }
        return true;
    }

    Encoding _encoding;
    bool _first = true;
    QStringDecoder _utf8{QStringConverter::Utf8, QStringConverter::Flag::ConvertInitialBom};
    iconv_t _gb18030 = iconv_t(-1);
    QByteArray _carry;
};

constexpr qint64 kTxtReadBytes = qint64(1) << 20;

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

// Stages a package's files in a folder, each chapter as it comes, and streams them into "output.epub"
// there; with a reporter, logs its progress.
class UnifiedEpubCompiler::EpubStager {
public:
    EpubStager(const QString &stagingDir, qsizetype chapterCount, const Reporter *reporter)
        : _dir(stagingDir), _oebps(stagingDir + QStringLiteral("/OEBPS/")), _count(chapterCount),
          _reporter(reporter) {
        _stopwatch.start();
        writeStagedFile(_dir + QStringLiteral("/mimetype"), kMimetype);
        writeStagedFile(_dir + QStringLiteral("/META-INF/container.xml"), _containerXml().toUtf8());
        writeStagedFile(_oebps + QStringLiteral("styles.css"), _stylesCss({}).toUtf8());
        _manifest = {
            QStringLiteral("<item id=\"nav\" href=\"nav.xhtml\" media-type=\"application/xhtml+xml\" "
                           "properties=\"nav\"/>"),
            QStringLiteral("<item id=\"css\" href=\"styles.css\" media-type=\"text/css\"/>")};
    }

    void add(const Chapter &chapter) {
        writeStagedFile(_oebps + chapter.href, _chapterXhtml(chapter, {}).toUtf8());
        _hrefs << chapter.href;
        const qsizetype written = _hrefs.size();
        _manifest << _chapterManifestLine(written, chapter.href);
        _spine << _chapterSpineLine(written);
        _navEntries << _navEntry(chapter);
        if (_reporter && (written % kChaptersPerProgressLine == 0 || written == _count)) {
            _reporter->log(kTxtLogPrefix + QStringLiteral(" Prepared chapters ") + QString::number(written) +
                           u'/' + QString::number(_count) + QStringLiteral(" in ") + elapsedText(_stopwatch));
        }
    }

    // Writes the navigation and the package document and zips everything; answers the package's path.
    QString finish(const QString &title, const QString &author) {
        const DateTime now = DateTime::now();
        writeStagedFile(_oebps + QStringLiteral("nav.xhtml"), _buildNavXhtml(_navEntries).toUtf8());
        writeStagedFile(_oebps + QStringLiteral("content.opf"),
                        _buildContentOpf(author, title, _packageIdentifier(now), _formatEpubModified(now),
                                         _manifest, _spine)
                            .toUtf8());
        const QString output = _dir + QStringLiteral("/output.epub");
        PackageZip zip(output);
        zip.addMimetype();
        zip.addFile(QStringLiteral("META-INF/container.xml"),
                    _dir + QStringLiteral("/META-INF/container.xml"));
        zip.addFile(QStringLiteral("OEBPS/styles.css"), _oebps + QStringLiteral("styles.css"));
        for (const QString &href : std::as_const(_hrefs)) {
            zip.addFile(QStringLiteral("OEBPS/") + href, _oebps + href);
        }
        zip.addFile(QStringLiteral("OEBPS/nav.xhtml"), _oebps + QStringLiteral("nav.xhtml"));
        zip.addFile(QStringLiteral("OEBPS/content.opf"), _oebps + QStringLiteral("content.opf"));
        zip.close();
        if (_reporter) {
            _reporter->log(kTxtLogPrefix + QStringLiteral(" Stream-zipped EPUB in ") +
                           elapsedText(_stopwatch));
        }
        return output;
    }

private:
    QString _dir;
    QString _oebps;
    qsizetype _count;
    const Reporter *_reporter;
    QElapsedTimer _stopwatch;
    QStringList _hrefs;
    QStringList _manifest;
    QStringList _spine;
    QStringList _navEntries;
};

// --- TXT

// Splits a text into chapters as it streams in, holding at most one chapter. Lines end at "\n", "\r\n"
// or "\r"; white space at either end of the whole text does not count. A heading line met while the
// chapter being read has something in it (white space too) starts the next chapter, under the heading
// as its title ("正文" before the first); a chapter that is only white space is none. Runs of `group`
// consecutive chapters are merged into one, the later headings kept as subheadings. A text that gives
// fewer than two chapters is cut into pieces of kTxtPieceLength units instead, and an empty text gives
// one chapter saying so; a text too long for kMaxTxtChapters such pieces is cut into longer ones.
//
// A counting splitter reads the text first and keeps nothing but counts; a splitter made from it then
// writes the chapters, knowing from the count whether the text is split at headings or into pieces.
class UnifiedEpubCompiler::TxtSplitter {
public:
    using Sink = std::function<void(Chapter &&)>;

    // Only counts the chapters (no markup is made).
    TxtSplitter() = default;
    // Hands each chapter of a text that `counted` has read to `sink`, with its file name.
    TxtSplitter(const TxtSplitter &counted, Sink sink)
        : _counting(false), _byHeadings(counted.byHeadings()), _group(groupFor(counted)),
          _pieceLength(pieceLengthFor(counted)), _sink(std::move(sink)) {}

    // How many consecutive chapters of a text must be merged so that it gives no more than
    // kMaxTxtChapters, judged by a counting splitter that has finished.
    static size_t groupFor(const TxtSplitter &counted) {
        const auto count = size_t(counted._chapters);
        return counted.byHeadings() && count > kMaxTxtChapters ? (count + kMaxTxtChapters - 1) / kMaxTxtChapters
                                                               : 1;
    }
    // The length of the pieces of a counted text: long enough that it gives no more than kMaxTxtChapters
    // of them (a piece ends a unit early rather than between the halves of a surrogate pair).
    static qsizetype pieceLengthFor(const TxtSplitter &counted) {
        return std::max(kTxtPieceLength, (counted._textLength + qsizetype(kMaxTxtChapters) - 1) /
                                                 qsizetype(kMaxTxtChapters) + 1);
    }
    // The number of chapters a counted text gives (exact where its pieces are of kTxtPieceLength).
    static qsizetype chaptersFor(const TxtSplitter &counted) {
        const auto group = qsizetype(groupFor(counted));
        return counted.byHeadings() ? (counted._chapters + group - 1) / group : counted._pieces;
    }
    // The chapters handed on so far.
    qsizetype delivered() const { return _delivered; }

    void add(QStringView text) {
        qsizetype start = 0;
        if (std::exchange(_afterCr, false) && !text.isEmpty() && text.front() == u'\n') {
            start = 1;
        }
        while (start < text.size()) {
            qsizetype end = start;
            while (end < text.size() && text[end] != u'\n' && text[end] != u'\r') {
                ++end;
            }
            _line.append(text.sliced(start, end - start));
            if (end == text.size()) {
                return;
            }
            endLine();
            if (text[end] == u'\r') {
                if (end + 1 == text.size()) {
                    _afterCr = true;
                } else if (text[end + 1] == u'\n') {
                    ++end;
                }
            }
            start = end + 1;
        }
    }

    void finish() {
        endLine();
        if (_counting || _byHeadings) {
            close();
            flush();
        }
        if (_counting || !_byHeadings) {
            cutPieces(true);
        }
    }

private:
    // Counted: whether the text gives two chapters or more at its headings.
    bool byHeadings() const { return _chapters >= 2; }

    void endLine() {
        QString line = std::exchange(_line, {});
        if (!_started) {
            // White space before the text's first character does not count.
            qsizetype first = 0;
            while (first < line.size() && isUnicodeSpace(line.at(first))) {
                ++first;
            }
            if (first == line.size()) {
                return;
            }
            line.remove(0, first);
            _started = true;
        }
        if (_counting || !_byHeadings) {
            addToPieces(line);
        }
        if (!_counting && !_byHeadings) {
            return;
        }
        static const QRegularExpression heading(
            QStringLiteral(
                "^%1*(第[0-9一二三四五六七八九十百千零两〇]+[章节回卷部篇])|^%1*(chapter%1+[0-9]+)|^%"
                "1*(section%1+[0-9]+)")
                .arg(QString::fromUtf16(kUnicodeSpaceClass)),
            QRegularExpression::CaseInsensitiveOption);
        const QString trimmed = trimUnicode(line);
        // A heading met while the chapter is empty stays in it as an ordinary line.
        if (_inChapter && heading.match(trimmed).hasMatch()) {
            close();
            _title = trimmed;
            return;
        }
        _inChapter = true;
        _chapterHasText = _chapterHasText || !trimmed.isEmpty();
        if (!_counting) {
            _buffer += line;
            _buffer += u'\n';
        }
    }

    void close() {
        // A chapter of white space is none; its lines stay, so a heading right after still starts one.
        if (!_chapterHasText) {
            return;
        }
        _chapterHasText = false;
        _inChapter = false;
        ++_chapters;
        if (!_counting) {
            const QString body = trimUnicode(std::exchange(_buffer, {}));
            deliver(Chapter{_title, {}, _paragraphsToHtml(_textToParagraphs(body))});
        }
    }

    void deliver(Chapter &&chapter) {
        if (_merged && _members < _group) {
            _merged->bodyHtml += QStringLiteral("\n    <h2>") + _escapeHtml(_sanitizeForXml(chapter.title)) +
                                 QStringLiteral("</h2>\n    ") + chapter.bodyHtml;
            ++_members;
            return;
        }
        flush();
        _merged = std::move(chapter);
        _members = 1;
    }

    void flush() {
        if (_merged) {
            _merged->href = _chapterFileName(++_delivered);
            _sink(std::move(*_merged));
            _merged.reset();
        }
    }

    // Pieces: the text not yet cut, as a line of it and its end.
    void addToPieces(const QString &line) {
        for (qsizetype i = line.size(); i > 0; --i) {
            if (!isUnicodeSpace(line.at(i - 1))) {
                _restTextEnd = _rest.size() + i;
                break;
            }
        }
        _rest += line;
        _rest += u'\n';
        cutPieces(false);
    }

    // Cuts the pieces that are whole: every piece length of units of the text (never between the halves
    // of a surrogate pair) while more text follows, and, at the end, the rest without its trailing
    // white space.
    void cutPieces(bool atEnd) {
        qsizetype start = 0;
        while (_restTextEnd - start > _pieceLength) {
            qsizetype end = start + _pieceLength;
            if (_rest.at(end - 1).isHighSurrogate() && _rest.at(end).isLowSurrogate()) {
                --end;
            }
            deliverPiece(QStringView(_rest).sliced(start, end - start));
            start = end;
        }
        if (atEnd) {
            if (_restTextEnd > start) {
                deliverPiece(QStringView(_rest).sliced(start, _restTextEnd - start));
            } else if (_pieces == 0) {
                ++_pieces;
                if (!_counting) {
                    _sink(Chapter{QStringLiteral("正文"), _chapterFileName(++_delivered), QStringLiteral("<p>内容为空</p>")});
                }
            }
            _textLength = _cut + _restTextEnd;
            _rest.clear();
            _restTextEnd = 0;
            return;
        }
        _rest.remove(0, start);
        _restTextEnd -= start;
        _cut += start;
    }

    void deliverPiece(QStringView piece) {
        ++_pieces;
        if (!_counting) {
            _sink(Chapter{QStringLiteral("第 %1 章").arg(_pieces), _chapterFileName(++_delivered),
                          _paragraphsToHtml(_textToParagraphs(piece.toString()))});
        }
    }

    bool _counting = true;
    bool _byHeadings = false;
    size_t _group = 1;
    // Pieces: their length.
    qsizetype _pieceLength = kTxtPieceLength;
    Sink _sink;
    QString _line;
    bool _afterCr = false;
    bool _started = false;
    // Chapters at headings: the one being read (only its lines when counting), and the merged one.
    QString _title = QStringLiteral("正文");
    QString _buffer;
    bool _inChapter = false;
    bool _chapterHasText = false;
    qsizetype _chapters = 0;
    std::optional<Chapter> _merged;
    size_t _members = 0;
    // Pieces: the text not yet cut and the end of its last character that is not white space, the units
    // cut off before it, and the length of the whole text.
    QString _rest;
    qsizetype _restTextEnd = 0;
    qsizetype _cut = 0;
    qsizetype _textLength = 0;
    qsizetype _pieces = 0;
    qsizetype _delivered = 0;
};

QString UnifiedEpubCompiler::_decodeText(const QByteArray &bytes) {
    for (const TxtDecoder::Encoding encoding : {TxtDecoder::Encoding::utf8, TxtDecoder::Encoding::gb18030}) {
        TxtDecoder decoder(encoding);
        QString text;
        if (decoder.decode(bytes, text) && decoder.finish()) {
            return text;
        }
    }
    return QString::fromLatin1(bytes);
}

QString UnifiedEpubCompiler::_chapterFileName(qsizetype number) {
    return QStringLiteral("chapter_%1.xhtml").arg(number, 4, 10, QLatin1Char('0'));
}

std::vector<UnifiedEpubCompiler::Chapter> UnifiedEpubCompiler::_splitTxtIntoChapters(const QString &text) {
    TxtSplitter counter;
    counter.add(text);
    counter.finish();
    std::vector<Chapter> chapters;
    TxtSplitter splitter(counter, [&chapters](Chapter &&chapter) { chapters.push_back(std::move(chapter)); });
    splitter.add(text);
    splitter.finish();
    return chapters;
}

UnifiedEpubCompiler::TxtBuild
UnifiedEpubCompiler::_compileTxtOnWorker(const QString &path, const QString &title, const QString &author,
                                         const QString &tempDir, QElapsedTimer stopwatch,
                                         const Reporter *reporter) {
    // The file is read piece by piece, once per pass; nothing but one chapter is held.
    TxtDecoder::Encoding encoding = TxtDecoder::Encoding::utf8;
    qint64 bytes = 0;
    qsizetype chars = 0;
    const auto feed = [&](TxtSplitter &splitter) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            throw AppException(QStringLiteral("Cannot open file %1: %2").arg(path, file.errorString()));
        }
        bytes = 0;
        chars = 0;
        TxtDecoder decoder(encoding);
        QString text;
        for (;;) {
            const QByteArray piece = file.read(kTxtReadBytes);
            if (file.error() != QFileDevice::NoError) {
                throw AppException(QStringLiteral("Cannot read file %1: %2").arg(path, file.errorString()));
            }
            if (piece.isEmpty()) {
                return decoder.finish();
            }
            bytes += piece.size();
            if (!decoder.decode(piece, text)) {
                return false;
            }
            chars += text.size();
            splitter.add(text);
        }
    };
    {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            throw AppException(QStringLiteral("Cannot open file %1: %2").arg(path, file.errorString()));
        }
        if (reporter) {
            reporter->log(kTxtLogPrefix + QStringLiteral(" Read source bytes=") +
                          QString::number(file.size()) + QStringLiteral(" in ") + elapsedText(stopwatch));
            reporter->status(QStringLiteral("正在解析章节…"));
        }
    }
    // The first pass finds the encoding (UTF-8, else GB18030, else Latin-1) and counts the chapters.
    std::optional<TxtSplitter> counter;
    for (const TxtDecoder::Encoding candidate :
         {TxtDecoder::Encoding::utf8, TxtDecoder::Encoding::gb18030, TxtDecoder::Encoding::latin1}) {
        encoding = candidate;
        counter.emplace();
        if (feed(*counter)) {
            break;
        }
    }
    counter->finish();
    const qsizetype chapterCount = TxtSplitter::chaptersFor(*counter);
    if (reporter) {
        reporter->log(kTxtLogPrefix + QStringLiteral(" Decoded text chars=") + QString::number(chars) +
                      QStringLiteral(", chapters=") + QString::number(chapterCount) + QStringLiteral(" in ") +
                      elapsedText(stopwatch));
        reporter->status(QStringLiteral("正在生成 EPUB…"));
    }

    // The second pass writes each chapter into the staging folder as soon as it is complete.
    const QString stagingDir = _createStagingDirectory(tempDir);
    try {
        EpubStager stager(stagingDir, chapterCount, reporter);
        TxtSplitter splitter(*counter, [&stager](Chapter &&chapter) { stager.add(chapter); });
        if (!feed(splitter)) {
            throw AppException(QStringLiteral("The file changed while it was converted: ") + path);
        }
        splitter.finish();
        const QString output = stager.finish(title, author);
        const QString fileName = StorageHelper::moveFileToLibrary(output, _titleBaseName(title));
        QDir(stagingDir).removeRecursively();
        return {fileName, splitter.delivered()};
    } catch (const std::exception &e) {
        if (reporter) {
            reporter->log(kTxtLogPrefix + QStringLiteral(" Build failed: ") + errorText(e));
        }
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
    const QString tempDir = libraryTemporaryDirectory();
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
