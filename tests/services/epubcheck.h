#pragma once

// Checks a converter's book with Debian's epubcheck and reopens it with our own engine.
#include "epub_v3/parser/chapter_xhtml_parser.h"
#include "epub_v3/parser/epub_archive.h"
#include "epub_v3/parser/epub_parser.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <gtest/gtest.h>

namespace pagora::test {

inline const QString kEpubcheckJar = QStringLiteral("/usr/share/java/epubcheck.jar");

// The java program, or an empty text when java or epubcheck is not installed (the test then skips).
inline QString epubcheckJava() {
    const QString java = QStandardPaths::findExecutable(QStringLiteral("java"));
    return QFile::exists(kEpubcheckJar) ? java : QString();
}

// Expects epubcheck to report neither fatal errors nor errors.
inline void expectEpubcheckClean(const QString &java, const QString &path) {
    QProcess epubcheck;
    epubcheck.setProcessChannelMode(QProcess::MergedChannels);
    epubcheck.start(java, {"-jar", kEpubcheckJar, path});
    ASSERT_TRUE(epubcheck.waitForFinished(600000));
    const QString report = QString::fromUtf8(epubcheck.readAll());
    const QRegularExpressionMatch counts =
        QRegularExpression("Messages: (\\d+) fatals? / (\\d+) errors?").match(report);
    ASSERT_TRUE(counts.hasMatch()) << report.toStdString();
    EXPECT_EQ(counts.captured(1), "0") << report.toStdString();
    EXPECT_EQ(counts.captured(2), "0") << report.toStdString();
}

// The book as the engine reopens it: its table of contents and each spine chapter's plain text.
struct ReopenedBook {
    QStringList tocTitles;
    QStringList chapterTexts;
};

inline ReopenedBook reopenBook(const QString &path) {
    ReopenedBook book;
    const epub::ParsedEpub parsed = epub::EpubParser().parse("1", path, "fallback");
    const auto archive = epub::EpubArchive::open(path);
    for (const epub::TocEntry &entry : parsed.toc) {
        book.tocTitles << entry.title;
    }
    for (const epub::SpineChapter &chapter : parsed.spine) {
        const ZipArchive::Entry *entry = archive->findFile(chapter.fullPath);
        EXPECT_TRUE(entry) << chapter.fullPath.toStdString();
        book.chapterTexts
            << (entry ? epub::ChapterXhtmlParser().parse(chapter.href, archive->readBytes(*entry)).plainText
                      : QString());
    }
    return book;
}

} // namespace pagora::test
