/*
 * Builds the books that the parser tests read: opfXml, containerXml and xhtml return documents as
 * UTF-8 bytes, bookFiles puts them in archive order, and writeZip stores the list as a ZIP file.
 * The text passed in goes into the XML unescaped, so a caller can inject markup or broken XML on
 * purpose and must escape special characters itself.
 */
#pragma once

// Small EPUB archives written by the tests themselves.
#include <QByteArray>
#include <QFile>
#include <QString>
#include <stdexcept>
#include <utility>
#include <vector>
#include <zip.h>

namespace pagora::test {

using ArchiveFiles = std::vector<std::pair<QString, QByteArray>>;

// Writes a ZIP archive holding the files in this order (stored, no compression for "mimetype").
inline void writeZip(const QString &path, const ArchiveFiles &files) {
    int error = 0;
    // An existing file at this path is emptied first, so no member of an earlier book survives a
    // rewrite.
    zip_t *archive = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!archive) {
        throw std::runtime_error("cannot create test archive");
    }
    // libzip reads the buffers on close: they stay alive until then.
    std::vector<QByteArray> buffers;
    buffers.reserve(files.size());
    for (const auto &[name, content] : files) {
        const QByteArray &buffer = buffers.emplace_back(content);
        // The last argument, 0, tells libzip not to free the memory, which stays owned by the
        // buffers vector.
        zip_source_t *source = zip_source_buffer(archive, buffer.constData(), zip_uint64_t(buffer.size()), 0);
        const QByteArray utf8Name = name.toUtf8();
        const zip_int64_t index = zip_file_add(archive, utf8Name.constData(), source, ZIP_FL_ENC_UTF_8);
        if (index < 0) {
            // A successful add hands the source over to the archive. After a failed one it still
            // belongs to the caller and has to be freed here.
            zip_source_free(source);
            zip_discard(archive);
            throw std::runtime_error("cannot add a test archive member");
        }
        // The EPUB container format requires the mimetype member to be stored uncompressed.
        zip_set_file_compression(archive, zip_uint64_t(index),
                                 name == "mimetype" ? ZIP_CM_STORE : ZIP_CM_DEFLATE, 0);
    }
    if (zip_close(archive) != 0) {
        // A failed zip_close leaves the archive open, so it still has to be released.
        zip_discard(archive);
        throw std::runtime_error("cannot write test archive");
    }
}

inline QByteArray containerXml(const QString &opfPath = QStringLiteral("OEBPS/content.opf")) {
    return (QStringLiteral(
                "<?xml version=\"1.0\"?>\n"
                "<container version=\"1.0\" xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\">"
                "<rootfiles><rootfile full-path=\"%1\" media-type=\"application/oebps-package+xml\"/>"
                "</rootfiles></container>")
                .arg(opfPath))
        .toUtf8();
}

// A package document with the given metadata, manifest items and spine itemrefs (inner XML).
inline QByteArray opfXml(const QString &manifest, const QString &spine, const QString &metadata = QString(),
                         const QString &spineAttributes = QString()) {
    // All values go into one arg call, which fills the places in a single pass; with chained calls
    // a "%20" inside an href could be taken for a placeholder. The spine attributes follow the tag
    // name directly and need their own leading space.
    return (QStringLiteral("<?xml version=\"1.0\"?>\n"
                           "<package xmlns=\"http://www.idpf.org/2007/opf\" version=\"3.0\">"
                           "<metadata xmlns:dc=\"http://purl.org/dc/elements/1.1/\">%1</metadata>"
                           "<manifest>%2</manifest><spine%4>%3</spine></package>")
                .arg(metadata, manifest, spine, spineAttributes))
        .toUtf8();
}

inline QByteArray xhtml(const QString &body) {
    // The epub prefix is declared here so that bodies can use epub:type, which marks the table of
    // contents in a navigation document.
    return (QStringLiteral(
                "<html xmlns=\"http://www.w3.org/1999/xhtml\" xmlns:epub=\"http://www.idpf.org/2007/ops\">"
                "<head><title>t</title></head><body>%1</body></html>")
                .arg(body))
        .toUtf8();
}

// mimetype, container pointing at OEBPS/content.opf, the package document, then the other files.
inline ArchiveFiles bookFiles(const QByteArray &opf, const ArchiveFiles &others = {}) {
    // The order is relied on: mimetype comes first, as EPUB requires, and a parser test replaces
    // the container by its index, 1. Names in others are full archive paths.
    ArchiveFiles files = {{QStringLiteral("mimetype"), QByteArray("application/epub+zip")},
                          {QStringLiteral("META-INF/container.xml"), containerXml()},
                          {QStringLiteral("OEBPS/content.opf"), opf}};
    files.insert(files.end(), others.begin(), others.end());
    return files;
}

} // namespace pagora::test
