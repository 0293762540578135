#pragma once

#include <QString>
#include <QStringList>
#include <deque>

namespace pagora {

// The system's one log: a session buffer of the newest lines, one file per launch under
// "<documents>/logs", and the console.
class Logger {
public:
    static constexpr int kSessionCapacity = 500;

    // Names the launch's log file and writes the opening lines. Never fails.
    static void init();
    // "[HH:MM:SS] message" into the buffer, the file (once named) and the console. Never fails.
    static void log(const QString &message);
    // The ".txt" files of the logs directory, newest launch first; empty on any failure.
    static QStringList getLogFiles();

    // The session buffer, newest line first.
    static const std::deque<QString> &sessionLogs() { return _sessionLogs; }
    // The current log file's path; empty until init has named it.
    static QString currentLogFile() { return _logFile; }

    // Forgets the log file and the buffer (tests start each case from a fresh process state).
    static void resetForTesting();

private:
    static QString logsDirectory();

    static std::deque<QString> _sessionLogs;
    static QString _logFile;
};

} // namespace pagora
