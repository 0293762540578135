/*
 * Sends each line to the front of a bounded session buffer, to the end of the launch's file and to
 * stderr. init names the file before it logs the opening lines; lines logged earlier reach only
 * the buffer and the console. The listing of old files relies on the launch time in the names that
 * init gives.
 */
#include "utils/logger.h"

#include "core/date_time.h"
#include "core/paths.h"
#include "utils/device_info.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cstdio>

namespace pagora {

std::deque<QString> Logger::_sessionLogs;
QString Logger::_logFile;

namespace {

void printConsole(const QString &text) {
    std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
    std::fflush(stderr);
}

// "2025-03-04 07:15:02.123", with three more digits when the microseconds are not zero.
QString launchDateTimeText(const DateTime &now) {
    QString iso = now.toIso8601String();
    iso[10] = QLatin1Char(' ');
    return iso;
}

} // namespace

QString Logger::logsDirectory() { return documentsDirectory() + QStringLiteral("/logs"); }

void Logger::init() {
    try {
        const QString dir = logsDirectory();
        const QDateTime launch = QDateTime::currentDateTime();
        const QString file = dir + QStringLiteral("/log_") +
                             launch.toString(QStringLiteral("yyyyMMdd_HHmmss")) + QStringLiteral(".txt");
        // Log lines name books and what the user did: the file and its folder are the user's alone.
        ensurePrivateFile(file);
        // Set only once the file has been prepared: if that throws, the path stays as it was and
        // log does not write to an unusable file.
        _logFile = file;
        log(QStringLiteral("=== App Started at ") + launchDateTimeText(DateTime::now()) + QStringLiteral(" ==="));
        const DeviceInfo device = DeviceInfo::current();
        log(QStringLiteral("[System][Environment] Brand: ") + device.brand + QStringLiteral(", Model: ") +
            device.model + QStringLiteral(", OS: ") + device.osName + QLatin1Char(' ') + device.osRelease);
        log(QStringLiteral("Platform: ") + device.platform + QLatin1Char(' ') + device.osVersionText);
    } catch (const std::exception &e) {
        printConsole(QStringLiteral("Logger init error: ") + QString::fromUtf8(e.what()));
    }
}

void Logger::log(const QString &message) {
    const QString line = QLatin1Char('[') + QTime::currentTime().toString(QStringLiteral("HH:mm:ss")) +
                         QStringLiteral("] ") + message;
    // The newest line goes in front, so the one dropped when the count reaches 501 is the oldest.
    _sessionLogs.push_front(line);
    if (_sessionLogs.size() > size_t(kSessionCapacity)) {
        _sessionLogs.pop_back();
    }
    if (!_logFile.isEmpty()) {
        // Opened anew for each line and closed on leaving the block, so no handle stays open
        // between calls.
        QFile file(_logFile);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Append) || file.write((line + '\n').toUtf8()) < 0 ||
            !file.flush()) {
            // Goes straight to the console, because calling log here would meet the same failure
            // and recurse.
            printConsole(QStringLiteral("Error writing to log file: ") + file.errorString());
        }
    }
    printConsole(QStringLiteral("[Pagora] ") + line);
}

QStringList Logger::getLogFiles() {
    QDir dir(logsDirectory());
    if (!dir.exists()) {
        return {};
    }
    QStringList files;
    for (const QFileInfo &info : dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot)) {
        if (info.isFile() && info.filePath().endsWith(QStringLiteral(".txt"))) {
            files << info.filePath();
        }
    }
    // The names carry the time as yyyyMMdd_HHmmss, so descending text order is newest first:
    // log_20250304_071502.txt comes before log_20250303_235959.txt.
    std::sort(files.begin(), files.end(), std::greater<QString>());
    return files;
}

void Logger::resetForTesting() {
    _sessionLogs.clear();
    _logFile.clear();
}

} // namespace pagora
