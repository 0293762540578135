/*
 * Checks the helpers that identify, name and place book files, and the arithmetic for reading
 * progress. Tests that touch the disk use a temporary documents folder, so the paths they compare
 * are built from documentsDirectory(). The storage calls are checked by what they return and by
 * what is then on disk, as most return a name to be resolved through getAbsolutePath.
 */
#include "core/app_exception.h"
#include "core/paths.h"
#include "support/temp_dir.h"
#include "utils/file_fingerprint.h"
#include "utils/progress_utils.h"
#include "utils/storage_helper.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cmath>
#include <limits>

using namespace pagora;

namespace {

QByteArray patternBytes(int size) {
    QByteArray bytes(size, Qt::Uninitialized);
    // Repeatable content starting 7, 38, 69. The digests below were computed over these bytes, so
    // changing the formula invalidates them.
    for (int i = 0; i < size; ++i) {
        bytes[i] = char((i * 31 + 7) % 256);
    }
    return bytes;
}

class StorageTest : public test::TempDirTest {};

} // namespace

// The sizes cover an empty file, a tiny one, both sides of 64 KiB (65536 and 65537) and 80 KiB,
// where the choice of head and tail bytes matters.
TEST_F(StorageTest, FingerprintsMatchAnIndependentSha256OfTheLayout) {
    // Digests computed with Python's hashlib over size ":" head ":tail:" tail.
    const struct {
        int size;
        const char *digest;
    } cases[] = {
        {0, "ac5809ee2ea736d91c94c2a876117aaf4e2a88ae9c952637b59fb7a7be23d457"},
        {3, "d369bd9574a31322e492334cf8a2289861dd06d3851247a8aeb1a4231412041c"},
        {65536, "11e870690ad8d4c63ee68649cc45db8a3d468eb48a905f835c3cbb532b3e6d14"},
        {65537, "3e79b5c6c1676a97c0a3fb37d0a4d58b475999920df5fe35af10051d8a2b4ea0"},
        {81920, "86e0398dab02c1f249e276d76a0815622486d0723517c14686a0fec21186a05f"},
    };
    for (const auto &c : cases) {
        const QString path = writeFile(QStringLiteral("f%1.bin").arg(c.size), patternBytes(c.size));
        EXPECT_EQ(FileFingerprint::generate(path).toStdString(), c.digest) << "size " << c.size;
    }
    const QString abc = writeFile("abc.txt", "abc");
    EXPECT_EQ(FileFingerprint::generate(abc), "75eeb02d8f022c8aae12b9107ce7da61f91fbfcb509a96b6bd396d6c41c60438");
    // A missing file throws rather than yielding a fingerprint that other missing files would
    // share.
    EXPECT_THROW(FileFingerprint::generate(root() + "/missing.bin"), AppException);
}

// Values up to 1 are fractions and larger ones percentages, so 1 means finished while 1.5 means
// 1.5%, or 0.015. Finite values outside the range are clamped, but both infinities and NaN become
// 0.
TEST(ProgressTest, NormalisesAndFormats) {
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        double in;
        double out;
    } cases[] = {{0, 0},       {1, 1},      {1.5, 0.015}, {55, 0.55}, {100, 1},   {100.5, 1},
                 {-0.1, 0},    {-inf, 0},   {inf, 0},     {0.25, 0.25}, {std::nan(""), 0}};
    for (const auto &c : cases) {
        EXPECT_DOUBLE_EQ(normalizeReadingProgress(c.in), c.out) << c.in;
    }
    // 12.5 lies exactly halfway and must round up; rounding half to even would give 12%.
    EXPECT_EQ(formatReadingProgressPercent(0.125), "13%");
    EXPECT_EQ(formatReadingProgressPercent(0.456), "46%");
    EXPECT_EQ(formatReadingProgressPercent(0.456, 1), "45.6%");
    EXPECT_EQ(formatReadingProgressPercent(250), "100%");
    EXPECT_EQ(formatReadingProgressPercent(0.9999), "100%");
    EXPECT_EQ(formatReadingProgressPercent(std::nan("")), "0%");
}

// Absolute paths pass through, paths starting with "covers/" go under the documents folder, and
// the rest go into the library. The prefix is compared literally: "covers" without a slash and
// "./covers/x.png" both count as library names.
TEST_F(StorageTest, ResolvesStoredPaths) {
    const QString docs = documentsDirectory();
    EXPECT_EQ(StorageHelper::getAbsolutePath("/Users/a/b.epub"), "/Users/a/b.epub");
    EXPECT_EQ(StorageHelper::getAbsolutePath("covers/cover_1.png"), docs + "/covers/cover_1.png");
    EXPECT_EQ(StorageHelper::getAbsolutePath("1_Book.epub"), docs + "/solvane_library/1_Book.epub");
    EXPECT_EQ(StorageHelper::getAbsolutePath("covers"), docs + "/solvane_library/covers");
    EXPECT_EQ(StorageHelper::getAbsolutePath("./covers/x.png"), docs + "/solvane_library/./covers/x.png");
    // The test did not create this folder itself; resolving the paths did.
    EXPECT_TRUE(QFileInfo(docs + "/solvane_library").isDir());
}

TEST(StorageNames, SanitizesFileNames) {
    // Each forbidden character becomes its own underscore, so the five in "*?<>|" leave five.
    EXPECT_EQ(StorageHelper::sanitizeFileName("a/b:c*?<>|d"), "a_b_c_____d");
    EXPECT_EQ(StorageHelper::sanitizeFileName("say \"hi\"\\"), "say _hi__");
    // Runs of white space, the ideographic space included, shrink to one space and the ends are
    // trimmed.
    EXPECT_EQ(StorageHelper::sanitizeFileName("  Moby \t\t Dick\u3000 "), "Moby Dick");
    EXPECT_EQ(StorageHelper::sanitizeFileName(" \t "), "");
}

TEST_F(StorageTest, WritesFilesUnderTheirNames) {
    // A blank name falls back to "publication", behind a prefix that keeps names apart.
    const QString lib = StorageHelper::writeBytesToLibrary("epub", "  ");
    EXPECT_TRUE(lib.endsWith("_publication.epub")) << lib.toStdString();
    EXPECT_EQ(QFile(StorageHelper::getAbsolutePath(lib)).size(), 4);

    // Two writes with the same name in one millisecond do not overwrite each other.
    const QString a = StorageHelper::writeBytesToLibrary("a", "Same");
    const QString b = StorageHelper::writeBytesToLibrary("b", "Same");
    EXPECT_NE(a, b);

    const QString cover = StorageHelper::writeBytesToCovers("png", "");
    EXPECT_TRUE(cover.startsWith("covers/cover_") && cover.endsWith(".png")) << cover.toStdString();
    // A given cover name is used unchanged, without a prefix, and keeps its own extension.
    EXPECT_EQ(StorageHelper::writeBytesToCovers("x", "cover_5.jpg"), "covers/cover_5.jpg");

    const QString source = writeFile("in/My Book.v2.txt", "text");
    const QString copied = StorageHelper::copyToSandbox(source);
    EXPECT_TRUE(copied.endsWith("_My Book.v2.txt")) << copied.toStdString();
    EXPECT_TRUE(QFile::exists(source));
    // When the source is missing, the path comes back as given and nothing is thrown.
    EXPECT_EQ(StorageHelper::copyToSandbox(root() + "/nope.txt"), root() + "/nope.txt");

    // Must follow the copy checks, since it takes the source away. The name is sanitized and the
    // ending becomes .epub even though the source was a .txt.
    const QString moved = StorageHelper::moveFileToLibrary(source, "a:b");
    EXPECT_TRUE(moved.endsWith("_a_b.epub"));
    EXPECT_FALSE(QFile::exists(source));

    const QString crop = StorageHelper::saveScreenCrop("png");
    EXPECT_TRUE(QFileInfo(crop).fileName().startsWith("crop_"));
    // Unlike the library and cover names above, this path is usable without getAbsolutePath.
    EXPECT_TRUE(QFile::exists(crop));
}
