#pragma once

#include "epub_v3/parser/epub_test_book.h"
#include "support/temp_dir.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QString>
#include <vector>

namespace pagora::test {

// A file that looks like a book by its name but would not open in the reader, with the reason the
// import gives for it.
struct UnreadableBook {
    QString fileName;
    QString path;
    QString reasonZh;
    QString reasonEn;
    // Whether a folder scan picks the file up (it lists TXT, EPUB and PDF only).
    bool scanned = true;

    QString messageZh() const {
        return QStringLiteral("无法导入「") + fileName + QStringLiteral("」：") + reasonZh;
    }
    QString messageEn() const {
        return QStringLiteral("Cannot import “") + fileName + QStringLiteral("”: ") + reasonEn;
    }
};

// Writes one of each kind of broken book into `folder` (created): the first part of a real EPUB, an
// EPUB without its container, random bytes named .epub, a text named .pdf, an empty text and a DOCX
// that is not a ZIP. Needs the shared fixtures (the caller skips without them).
inline std::vector<UnreadableBook> writeUnreadableBooks(const QString &folder) {
    QDir().mkpath(folder);
    const auto write = [&folder](const QString &name, const QByteArray &bytes) {
        const QString path = QDir(folder).filePath(name);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
            throw std::runtime_error("cannot write test file");
        }
        return path;
    };
    const QString damagedEpubZh = QStringLiteral("文件已损坏，无法作为 EPUB 打开");
    const QString damagedEpubEn = QStringLiteral("the file is damaged and cannot be opened as an EPUB");

    QFile real(sharedFixturePath(QStringLiteral("epub/wasteland.epub")));
    if (!real.open(QIODevice::ReadOnly)) {
        throw std::runtime_error("shared fixture missing");
    }
    // Cut before the archive's central directory, as an interrupted download leaves it.
    const QByteArray whole = real.readAll();
    const QByteArray head = whole.left(whole.size() * 6 / 10);

    const QString noContainer = QDir(folder).filePath(QStringLiteral("no-container.epub"));
    writeZip(noContainer, {{QStringLiteral("mimetype"), QByteArray("application/epub+zip")},
                           {QStringLiteral("OEBPS/content.opf"),
                            opfXml(QStringLiteral("<item id=\"c1\" href=\"c1.xhtml\" "
                                                  "media-type=\"application/xhtml+xml\"/>"),
                                   QStringLiteral("<itemref idref=\"c1\"/>"))},
                           {QStringLiteral("OEBPS/c1.xhtml"), xhtml(QStringLiteral("<p>text</p>"))}});

    QByteArray noise(4096, Qt::Uninitialized);
    QRandomGenerator random(40);
    for (char &byte : noise) {
        byte = char(random.bounded(256));
    }

    return {
        {QStringLiteral("truncated.epub"), write(QStringLiteral("truncated.epub"), head), damagedEpubZh,
         damagedEpubEn},
        {QStringLiteral("no-container.epub"), noContainer,
         QStringLiteral("缺少 META-INF/container.xml，不是完整的 EPUB"),
         QStringLiteral("META-INF/container.xml is missing, so it is not a complete EPUB")},
        {QStringLiteral("x.epub"), write(QStringLiteral("x.epub"), noise), damagedEpubZh, damagedEpubEn},
        {QStringLiteral("notes.pdf"),
         write(QStringLiteral("notes.pdf"), "just a text file\nnamed like a PDF\n"),
         QStringLiteral("文件已损坏，无法作为 PDF 打开"),
         QStringLiteral("the file is damaged and cannot be opened as a PDF")},
        {QStringLiteral("empty.txt"), write(QStringLiteral("empty.txt"), QByteArray()),
         QStringLiteral("文件是空的"), QStringLiteral("the file is empty")},
        {QStringLiteral("report.docx"), write(QStringLiteral("report.docx"), "PK but not really a zip"),
         QStringLiteral("文件已损坏，无法作为 DOCX 打开"),
         QStringLiteral("the file is damaged and cannot be opened as a DOCX document"), false},
    };
}

} // namespace pagora::test
