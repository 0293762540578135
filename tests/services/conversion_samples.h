#pragma once

// Sources for the PDF, DOCX and image-collection converters, made by the tests themselves, and a
// reader of the books they produce.
#include "epub_v3/parser/epub_test_book.h"
#include "services/unified_epub_compiler.h"
#include "utils/storage_helper.h"
#include "utils/zip_archive.h"

#include <QBuffer>
#include <QColor>
#include <QFile>
#include <QImage>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QProcess>
#include <QStandardPaths>
#include <map>
#include <stdexcept>
#include <utility>
#include <vector>

namespace pagora::test {

// One page of a drawn PDF: its size in whole points, its text (drawn as lines of 50 characters), and
// whether a picture is drawn instead of text.
struct PdfPage {
    QSizeF points;
    QString text;
    bool picture = false;
};

inline void writePdf(const QString &path, const std::vector<PdfPage> &pages) {
    QPdfWriter writer(path);
    writer.setResolution(72);
    writer.setPageMargins(QMarginsF(0, 0, 0, 0));
    QPainter painter;
    for (size_t i = 0; i < pages.size(); ++i) {
        const QPageSize size(pages[i].points, QPageSize::Point, QString(), QPageSize::ExactMatch);
        writer.setPageSize(size);
        if (i == 0) {
            painter.begin(&writer);
        } else {
            writer.newPage();
        }
        if (pages[i].picture) {
            QImage image(64, 64, QImage::Format_RGB32);
            image.fill(QColor(200, 30, 30));
            painter.drawImage(QRectF(20, 20, 200, 200), image);
        }
        QFont font(QStringLiteral("DejaVu Sans"));
        font.setPixelSize(6);
        painter.setFont(font);
        const QString &text = pages[i].text;
        for (qsizetype start = 0, line = 0; start < text.size(); start += 50, ++line) {
            painter.drawText(QPointF(10, 12 + 7 * line), text.mid(start, 50));
        }
    }
    painter.end();
}

// `count` characters of words made of letters, with a space after every ninth.
inline QString words(qsizetype count) {
    QString text;
    for (qsizetype i = 0; i < count; ++i) {
        text += i % 10 == 9 ? QChar(u' ') : QChar(char16_t(u'a' + i % 26));
    }
    return text;
}

inline QByteArray imageBytes(QSize size, const char *format, QColor color = QColor(40, 90, 160)) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, format)) {
        throw std::runtime_error(std::string("cannot encode ") + format);
    }
    return bytes;
}

// A DOCX main part whose body holds `body`.
inline QByteArray documentXml(const QString &body) {
    return (QStringLiteral(
                "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
                "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\" "
                "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\" "
                "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\"><w:body>") +
            body + QStringLiteral("</w:body></w:document>"))
        .toUtf8();
}

// A relationships part mapping each id to its target.
inline QByteArray relationshipsXml(const std::vector<std::pair<QString, QString>> &targets) {
    QString xml = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Relationships "
                                 "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">");
    for (const auto &[id, target] : targets) {
        xml += QStringLiteral("<Relationship Id=\"%1\" Type=\"image\" Target=\"%2\"/>")
                   .arg(id, target.toHtmlEscaped());
    }
    return (xml + QStringLiteral("</Relationships>")).toUtf8();
}

inline QString paragraphXml(const QString &text) {
    return QStringLiteral("<w:p><w:r><w:t>") + text + QStringLiteral("</w:t></w:r></w:p>");
}

inline QString pictureXml(const QString &relationshipId) {
    return QStringLiteral("<w:r><w:drawing><a:blip r:embed=\"") + relationshipId +
           QStringLiteral("\"/></w:drawing></w:r>");
}

// A DOCX made by pandoc from Markdown (with `pictures` beside it), or an empty text when pandoc is
// not installed.
inline QString pandocDocx(const QString &dir, const QString &markdown,
                          const std::vector<std::pair<QString, QByteArray>> &pictures) {
    const QString pandoc =
        QStandardPaths::findExecutable(QStringLiteral("pandoc"), {QStringLiteral("/usr/bin")});
    if (pandoc.isEmpty()) {
        return {};
    }
    for (const auto &[name, bytes] : pictures) {
        QFile file(dir + u'/' + name);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
            throw std::runtime_error("cannot write picture");
        }
    }
    QFile source(dir + QStringLiteral("/source.md"));
    if (!source.open(QIODevice::WriteOnly) || source.write(markdown.toUtf8()) < 0) {
        throw std::runtime_error("cannot write markdown");
    }
    source.close();
    QProcess process;
    process.setWorkingDirectory(dir);
    process.start(pandoc, {QStringLiteral("source.md"), QStringLiteral("-o"), QStringLiteral("source.docx")});
    if (!process.waitForFinished(120000) || process.exitCode() != 0) {
        throw std::runtime_error("pandoc failed: " + process.readAllStandardError().toStdString());
    }
    return dir + QStringLiteral("/source.docx");
}

// A converted book's entries, in archive order, with their bytes.
struct ConvertedBook {
    std::vector<QString> names;
    std::map<QString, QByteArray> content;

    QString text(const QString &name) const {
        const auto it = content.find(name);
        return it == content.end() ? QString() : QString::fromUtf8(it->second);
    }
};

inline ConvertedBook readConvertedBook(const CompiledPublication &publication) {
    ConvertedBook book;
    const auto archive = ZipArchive::open(StorageHelper::getAbsolutePath(publication.epubRelativePath));
    for (const ZipArchive::Entry &entry : archive->entries()) {
        book.names.push_back(entry.name);
        book.content[entry.name] = archive->readBytes(entry);
    }
    return book;
}

} // namespace pagora::test
