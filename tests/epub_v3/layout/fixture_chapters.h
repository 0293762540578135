#pragma once

#include "epub_v3/parser/chapter_xhtml_parser.h"
#include "epub_v3/parser/epub_asset_resolver.h"
#include "epub_v3/parser/epub_parser.h"

#include <QDir>
#include <QStringList>
#include <exception>
#include <gtest/gtest.h>
#include <optional>

namespace pagora::epub::test {

// Calls `visit(fileName, spine, bytes, chapter)` for every chapter of the sample books in `dir` that
// the chapter parser reads, in file and spine order. Chapters it refuses are left out: the reader
// shows nothing for them.
template <typename Visit> void forEachFixtureChapter(const QString &dir, Visit &&visit) {
    const QStringList files = QDir(dir).entryList({QStringLiteral("*.epub")}, QDir::Files, QDir::Name);
    ASSERT_FALSE(files.isEmpty());
    const EpubAssetResolver resolver;
    for (const QString &file : files) {
        const ParsedEpub book = EpubParser().parse(QString(), dir + u'/' + file, QStringLiteral("fallback"));
        for (const SpineChapter &spine : book.spine) {
            const std::optional<QByteArray> bytes = resolver.loadBytes(book, spine.href);
            if (!bytes) {
                continue;
            }
            NormalizedChapter chapter;
            try {
                chapter = ChapterXhtmlParser().parse(spine.href, *bytes);
            } catch (const std::exception &) {
                continue;
            }
            visit(file, spine, *bytes, chapter);
        }
        resolver.clearBook(book.filePath);
    }
}

} // namespace pagora::epub::test
