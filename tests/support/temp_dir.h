#pragma once

#include <QString>
#include <gtest/gtest.h>

namespace pagora::test {

// Points HOME, XDG_DATA_HOME, XDG_CONFIG_HOME, XDG_CACHE_HOME and TMPDIR at a fresh folder of the
// process. Called by the test main before anything reads them.
void isolateProcessDirectories();

// Points HOME, the XDG folders and TMPDIR into `root` (folders made as needed), as a test's fresh
// folder does: a second process of a test uses it to work in the first one's folders.
void pointAt(const QString &root);

// The folder of shared sample books, or an empty text when it is absent.
QString sharedFixturesDir();
// A sample book from the shared folder, or an empty text when the folder is absent.
QString sharedFixturePath(const QString &relative);
// A sample book from the shared folder; the test skips when the folder is absent. Use it as the
// initialiser of a declaration: `const QString path = PAGORA_SHARED_FIXTURE("epub/x.epub");` (the skip
// has to return from the test body itself, so this cannot be an expression).
#define PAGORA_SHARED_FIXTURE(relative)                                                                  \
    ::pagora::test::sharedFixturePath(QStringLiteral(relative));                                          \
    if (::pagora::test::sharedFixturesDir().isEmpty())                                                     \
    GTEST_SKIP() << "shared fixtures folder is absent"

// Gives each test a fresh documents, config and temporary directory: every XDG folder and TMPDIR
// point into a new folder that is removed afterwards.
class TempDirTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // The folder of this test.
    QString root() const { return _root; }
    // Writes a file under the test's folder (parents created) and returns its absolute path.
    QString writeFile(const QString &relative, const QByteArray &bytes) const;

private:
    QString _root;
    QByteArray _savedEnv[5];
};

} // namespace pagora::test
