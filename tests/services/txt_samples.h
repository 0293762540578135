#pragma once

// Chinese text samples for the TXT conversion tests, made from Debian's fortunes-zh at test set-up.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <optional>

namespace pagora::test {

struct GbkSample {
    QByteArray gbk;
    // The same text in UTF-8.
    QByteArray utf8;
};

inline QByteArray runIconv(const QStringList &arguments) {
    QProcess process;
    process.start(QStringLiteral("/usr/bin/iconv"), arguments);
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit) {
        return {};
    }
    return process.readAllStandardOutput();
}

// More than 10 MiB of GBK: the fortunes-zh collections, colour escapes stripped, repeated, and
// converted with `iconv -c -t GBK` (characters GBK lacks are dropped). Built once per process; nothing
// when fortunes-zh is not installed.
inline const std::optional<GbkSample> &largeGbkSample() {
    static const std::optional<GbkSample> sample = []() -> std::optional<GbkSample> {
        const QString dir = QStringLiteral("/usr/share/games/fortunes/");
        QByteArray text;
        for (const char *name : {"chinese", "tang300", "song100"}) {
            QFile file(dir + QString::fromLatin1(name));
            if (!file.open(QIODevice::ReadOnly)) {
                return std::nullopt;
            }
            text += file.readAll();
        }
        text = QString::fromUtf8(text).remove(QRegularExpression(QStringLiteral("\x1b\\[[0-9;]*m"))).toUtf8();
        const qsizetype copies = (qsizetype(16) << 20) / text.size() + 1;
        QTemporaryDir scratch;
        const QString utf8Path = scratch.filePath(QStringLiteral("sample-utf8.txt"));
        const QString gbkPath = scratch.filePath(QStringLiteral("sample-gbk.txt"));
        QFile utf8File(utf8Path);
        if (!utf8File.open(QIODevice::WriteOnly) || utf8File.write(text.repeated(copies)) < 0) {
            return std::nullopt;
        }
        utf8File.close();
        GbkSample result;
        result.gbk = runIconv({QStringLiteral("-c"), QStringLiteral("-f"), QStringLiteral("UTF-8"),
                               QStringLiteral("-t"), QStringLiteral("GBK"), utf8Path});
        QFile gbkFile(gbkPath);
        if (result.gbk.size() <= (qsizetype(10) << 20) || !gbkFile.open(QIODevice::WriteOnly) ||
            gbkFile.write(result.gbk) < 0) {
            return std::nullopt;
        }
        gbkFile.close();
        result.utf8 = runIconv({QStringLiteral("-f"), QStringLiteral("GBK"), QStringLiteral("-t"),
                                QStringLiteral("UTF-8"), gbkPath});
        if (result.utf8.isEmpty()) {
            return std::nullopt;
        }
        return result;
    }();
    return sample;
}

} // namespace pagora::test
