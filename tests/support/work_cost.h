#pragma once

#include <QByteArray>
#include <QFile>
#include <QRegularExpression>
#include <cstdint>
#include <ctime>

namespace pagora::test {

// How far this process's resident memory rose above where it stood when the measure began: the
// kernel's high-water mark is reset at the start (clear_refs), so the peak is the work's own.
class PeakMemory {
public:
    PeakMemory() {
        QFile reset(QStringLiteral("/proc/self/clear_refs"));
        if (reset.open(QIODevice::WriteOnly)) {
            reset.write("5");
        }
        _start = status("VmRSS");
    }

    // Megabytes above the resident size at the start.
    int64_t riseMb() const { return (status("VmHWM") - _start) >> 10; }

private:
    // A "kB" field of /proc/self/status.
    static int64_t status(const char *field) {
        QFile file(QStringLiteral("/proc/self/status"));
        if (!file.open(QIODevice::ReadOnly)) {
            return 0;
        }
        const QRegularExpression line(QStringLiteral("^%1:\\s*(\\d+) kB$").arg(QLatin1String(field)),
                                      QRegularExpression::MultilineOption);
        return line.match(QString::fromLatin1(file.readAll())).captured(1).toLongLong();
    }

    int64_t _start = 0;
};

// CPU time of this thread in milliseconds. Work on the UI thread holds up its timers by at least this
// much, however idle the machine; unlike the wall clock it does not grow while a busy machine runs
// other processes.
inline double threadCpuMs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

} // namespace pagora::test
