/*
 * Checks that copyFileAtomically puts the whole source in place of an existing target, and that a
 * failed copy leaves the target's old content readable.
 */
#include "core/app_exception.h"
#include "core/files.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace pagora {
namespace {

// The marker keeps a file that cannot be opened apart from an empty one.
QByteArray contentOf(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<none>");
}

TEST(FilesTest, ACopyReplacesTheTargetOnlyOnceItIsWhole) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString target = dir.filePath(QStringLiteral("poster.png"));
    writeFileAtomically(target, "the earlier poster");
    // Larger than one piece of the stream.
    const QByteArray large = QByteArray(3 * (1 << 20) + 17, 'x');
    const QString source = dir.filePath(QStringLiteral("new.png"));
    writeFileAtomically(source, large);

    copyFileAtomically(source, target);
    EXPECT_EQ(contentOf(target), large);

    // A copy that fails keeps what was there.
    writeFileAtomically(target, "the earlier poster");
    // The source was never written, so the copy throws, and the earlier content must survive it.
    EXPECT_THROW(copyFileAtomically(dir.filePath(QStringLiteral("gone.png")), target), AppException);
    EXPECT_EQ(contentOf(target), "the earlier poster");
}

} // namespace
} // namespace pagora
