/*
 * Moves a test run, and then each TempDirTest, onto throwaway folders by rewriting the environment
 * variables that name the home, data, config, cache and temporary directories. A fixture saves the
 * current values, makes its own folder under the current TMPDIR, and puts the values back before
 * deleting that folder.
 */
#include "support/temp_dir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>

namespace pagora::test {
namespace {

// SetUp and TearDown share these indexes with _savedEnv, so the order and the count of five must
// match there.
const char *const kVars[5] = {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "TMPDIR"};

} // namespace

void pointAt(const QString &root) {
    QDir().mkpath(root + "/home");
    QDir().mkpath(root + "/data");
    QDir().mkpath(root + "/config");
    QDir().mkpath(root + "/cache");
    QDir().mkpath(root + "/tmp");
    qputenv("HOME", (root + "/home").toUtf8());
    qputenv("XDG_DATA_HOME", (root + "/data").toUtf8());
    qputenv("XDG_CONFIG_HOME", (root + "/config").toUtf8());
    qputenv("XDG_CACHE_HOME", (root + "/cache").toUtf8());
    qputenv("TMPDIR", (root + "/tmp").toUtf8());
}

void isolateProcessDirectories() {
    // Static, so the folder lasts until the process exits and is deleted then.
    static QTemporaryDir processRoot;
    processRoot.setAutoRemove(true);
    pointAt(processRoot.path());
}

QString sharedFixturesDir() {
    const QString dir = QStringLiteral(PAGORA_SHARED_FIXTURES);
    return QFileInfo(dir).isDir() ? QDir(dir).absolutePath() : QString();
}

QString sharedFixturePath(const QString &relative) {
    const QString dir = sharedFixturesDir();
    return dir.isEmpty() ? QString() : dir + QStringLiteral("/") + relative;
}

void TempDirTest::SetUp() {
    for (int i = 0; i < 5; ++i) {
        _savedEnv[i] = qgetenv(kVars[i]);
    }
    QTemporaryDir dir(QDir::tempPath() + "/case-XXXXXX");
    // The local object would otherwise delete the folder when SetUp returns; TearDown removes it
    // instead.
    dir.setAutoRemove(false);
    _root = dir.path();
    pointAt(_root);
}

void TempDirTest::TearDown() {
    for (int i = 0; i < 5; ++i) {
        qputenv(kVars[i], _savedEnv[i]);
    }
    QDir(_root).removeRecursively();
}

QString TempDirTest::writeFile(const QString &relative, const QByteArray &bytes) const {
    const QString path = _root + "/" + relative;
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
        ADD_FAILURE() << "cannot write " << path.toStdString();
    }
    return path;
}

} // namespace pagora::test
