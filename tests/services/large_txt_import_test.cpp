// Imports of 200 MB texts. They take minutes on a loaded machine, so they run only when asked for:
//
//   PAGORA_LARGE_TXT=1 build/tests/test_services --gtest_filter='LargeTxtImport*'
#include "epub_v3/parser/epub_asset_resolver.h"
#include "epub_v3/parser/epub_parser.h"
#include "services/book_import_service.h"
#include "services/unified_epub_compiler.h"
#include "support/await.h"
#include "support/temp_dir.h"
#include "support/work_cost.h"
#include "utils/storage_helper.h"

#include <QFile>
#include <QFileInfo>
#include <functional>
#include <gtest/gtest.h>
#include <iostream>

using namespace pagora;

namespace {

constexpr qint64 kTextBytes = qint64(200) << 20;

class LargeTxtImport : public test::TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        if (qEnvironmentVariable("PAGORA_LARGE_TXT") != QLatin1String("1")) {
            GTEST_SKIP() << "set PAGORA_LARGE_TXT=1 to run the 200 MB imports";
        }
    }

    // Writes lines until the file holds 200 MB; `line` gives the n-th line (with its line break).
    QString writeText(const QString &name, const std::function<QByteArray(int)> &line) {
        const QString path = root() + '/' + name;
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        QByteArray block;
        for (int n = 1; file.size() + block.size() < kTextBytes; ++n) {
            block += line(n);
            if (block.size() > (1 << 20)) {
                file.write(block);
                block.clear();
            }
        }
        file.write(block);
        return path;
    }

    // Imports the text within the memory budget, and opens the book as the reader does: the package,
    // then its first and last chapters. Prints both peaks.
    void importAndOpen(const QString &path) {
        const test::PeakMemory memory;
        const Book book = test::await(
            BookImportService::buildImportedBook(QStringLiteral("txt"), path, QStringLiteral("大书")), 3600000);
        const int64_t rise = memory.riseMb();
        EXPECT_LT(rise, 300);

        const test::PeakMemory opening;
        const QString file = StorageHelper::getAbsolutePath(book.filePath);
        const epub::ParsedEpub parsed = epub::EpubParser().parse(QStringLiteral("b"), file, QStringLiteral("大书"));
        EXPECT_GE(parsed.spine.size(), 2u);
        EXPECT_LE(parsed.spine.size(), UnifiedEpubCompiler::kMaxTxtChapters);
        for (const epub::SpineChapter &chapter : {parsed.spine.front(), parsed.spine.back()}) {
            EXPECT_TRUE(epub::EpubAssetResolver().loadBytes(parsed, chapter.href).has_value());
        }
        std::cout << QFileInfo(path).fileName().toStdString() << ": import peak rise " << rise
                  << " MB, opening peak rise " << opening.riseMb() << " MB, " << parsed.spine.size()
                  << " chapters" << std::endl;
        epub::EpubAssetResolver().clearBook(file);
    }

    const QByteArray _paragraph = QByteArray("这是一段正文，讲述故事的经过。").repeated(20) + '\n';
};

TEST_F(LargeTxtImport, ChaptersOf20KB) {
    importAndOpen(writeText("normal.txt", [&](int n) {
        return n % 24 == 1 ? QStringLiteral("第%1章 标题\n").arg(n / 24 + 1).toUtf8() : _paragraph;
    }));
}

TEST_F(LargeTxtImport, AHeadingOnEveryLine) {
    importAndOpen(writeText("dense.txt", [](int n) { return QStringLiteral("第%1章 标题\n").arg(n).toUtf8(); }));
}

// Cut into pieces: longer than usual, so that there are no more than the most chapters a text gives.
TEST_F(LargeTxtImport, NoHeadings) {
    importAndOpen(writeText("plain.txt", [&](int) { return _paragraph; }));
}

} // namespace
