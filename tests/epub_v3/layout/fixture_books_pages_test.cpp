// The pages of the shared sample books, compared with a recorded snapshot chapter by chapter: what the
// parser reads (layout text and plain text with their white space as spaces, link and anchor ranges: the
// offsets that stored positions and CFIs stand on) and what layout makes of it (every item's kind, offsets, box height and text at a
// reader's page and at a narrow one). A change to parsing or layout shows here as the chapters it
// moved, each with the part that changed.
//
// To record the snapshot again after a deliberate change, run this test with
// PAGORA_RECORD_FIXTURE_PAGES=1 and review the difference of the file in the commit.
#include "epub_v3/layout/page_layout_engine.h"
#include "epub_v3/parser/chapter_text.h"
#include "epub_v3/parser/text_whitespace.h"
#include "fixture_chapters.h"
#include "layout_test_util.h"
#include "support/temp_dir.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <gtest/gtest.h>
#include <map>

namespace pagora::epub::test {
namespace {

const QString kSnapshot = QStringLiteral(PAGORA_TEST_FIXTURES "/epub_v3/fixture_book_pages.txt");

QString hashOf(const QString &text) {
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha1).toHex());
}

// The text with every white space as one space: where a block inside a list entry or a table cell
// puts the text after it on a new line, a space became a line feed and no position moved.
QString positionsOf(QString text) {
    for (QChar &c : text) {
        if (isUnicodeWhitespace(c.unicode())) {
            c = u' ';
        }
    }
    return text;
}

// Everything positions are counted in.
QString describeText(const NormalizedChapter &chapter) {
    QStringList out{positionsOf(chapterLayoutText(chapter.blocks)), positionsOf(chapter.plainText)};
    for (const LinkRange &link : chapter.linkRanges) {
        out << QStringLiteral("link %1-%2 ").arg(link.start).arg(link.end) + link.href;
    }
    for (const AnchorRange &anchor : chapter.anchorRanges) {
        out << QStringLiteral("anchor %1-%2 ").arg(anchor.start).arg(anchor.end) + anchor.anchorId;
    }
    return out.join(u'\n');
}

// Every page and item: offsets, kind, box height and the text drawn.
QString describePages(const std::vector<LayoutPage> &pages) {
    QStringList out;
    for (const LayoutPage &page : pages) {
        out << QStringLiteral("page %1-%2").arg(page.startOffset).arg(page.endOffset);
        for (const LayoutItemPtr &item : page.items) {
            QString text = ownText(*item);
            if (const auto *image = itemAs<LayoutImageItem>(*item)) {
                text = image->src;
            } else if (const auto *table = itemAs<LayoutTableItem>(*item)) {
                text = QString::number(table->rows.size()) + u' ' + text;
            }
            out << QStringLiteral("%1 %2-%3 h%4 ")
                       .arg(int(item->kind()))
                       .arg(item->startOffset)
                       .arg(item->endOffset)
                       .arg(item->height, 0, 'f', 2) +
                       text;
        }
    }
    return out.join(u'\n');
}

struct ChapterSnapshot {
    QString text;
    QString pages;
    bool operator==(const ChapterSnapshot &) const = default;
};

// "book chapter-href" to its two hashes.
using Snapshot = std::map<QString, ChapterSnapshot>;

Snapshot readSnapshot() {
    Snapshot snapshot;
    QFile file(kSnapshot);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        return snapshot;
    }
    while (!file.atEnd()) {
        const QStringList fields = QString::fromUtf8(file.readLine()).trimmed().split(u'\t');
        if (fields.size() == 3) {
            snapshot[fields[0]] = {fields[1], fields[2]};
        }
    }
    return snapshot;
}

TEST(FixtureBooksPages, MatchTheRecordedSnapshot) {
    const QString dir = PAGORA_SHARED_FIXTURE("epub");
    const PageLayoutEngine &engine = *PageLayoutEngine::shared();
    Snapshot now;
    forEachFixtureChapter(dir, [&](const QString &file, const SpineChapter &spine, const QByteArray &,
                                   const NormalizedChapter &chapter) {
        QString pages;
        for (const auto &[width, height] : {std::pair{584.0, 716.0}, std::pair{320.0, 480.0}}) {
            pages += describePages(engine.paginate(chapter.blocks, spine.index, 17, 1.75, height, width));
        }
        now[file + u' ' + spine.href] = {hashOf(describeText(chapter)), hashOf(pages)};
    });
    ASSERT_GT(now.size(), 100u);

    if (qEnvironmentVariableIsSet("PAGORA_RECORD_FIXTURE_PAGES")) {
        QDir().mkpath(QFileInfo(kSnapshot).path());
        QSaveFile out(kSnapshot);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Text));
        for (const auto &[key, hashes] : now) {
            out.write((key + u'\t' + hashes.text + u'\t' + hashes.pages + u'\n').toUtf8());
        }
        ASSERT_TRUE(out.commit());
        GTEST_SKIP() << "recorded " << now.size() << " chapters to " << kSnapshot.toStdString();
    }

    const Snapshot recorded = readSnapshot();
    ASSERT_FALSE(recorded.empty()) << "no snapshot at " << kSnapshot.toStdString();
    QStringList changed;
    for (const auto &[key, hashes] : now) {
        const auto before = recorded.find(key);
        if (before == recorded.end()) {
            changed << key + QStringLiteral(": new");
        } else if (before->second.text != hashes.text) {
            changed << key + QStringLiteral(": offsets");
        } else if (before->second.pages != hashes.pages) {
            changed << key + QStringLiteral(": pages");
        }
    }
    for (const auto &[key, hashes] : recorded) {
        if (!now.contains(key)) {
            changed << key + QStringLiteral(": gone");
        }
    }
    EXPECT_TRUE(changed.isEmpty()) << changed.size() << " chapters differ from the snapshot:\n"
                                   << changed.join(u'\n').toStdString();
}

} // namespace
} // namespace pagora::epub::test
