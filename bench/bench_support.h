#pragma once

// Small measuring helpers shared by the benchmarks.

#include "core/paths.h"
#include "repositories/library_database.h"
#include "repositories/library_schema.h"
#include "repositories/sql_support.h"
#include "support/work_cost.h"
#include <QDir>
#include <QString>
#include <QtGlobal>
#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace pagora::bench {

// The EPUB the reader and engine benchmarks open: the file PAGORA_BENCH_BOOK names (the comparison
// scripts set it from their book argument), else moby-dick.epub from the shared sample books.
inline QString benchBook() {
    const QString given = qEnvironmentVariable("PAGORA_BENCH_BOOK");
    return given.isEmpty() ? QStringLiteral(PAGORA_SHARED_FIXTURES "/epub/moby-dick.epub") : given;
}

// CPU time of this thread in milliseconds: what a frame costs, apart from the time other processes of a
// busy machine take from it.
using test::threadCpuMs;

// The one-minute load average, or -1 when it cannot be read.
inline double loadAverage() {
    double load[1] = {0};
    return getloadavg(load, 1) == 1 ? load[0] : -1;
}

// The value below which `share` of the values lie (0.99: the 99th percentile); 0 for no values.
inline double percentile(std::vector<double> values, double share) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[std::min(values.size() - 1, size_t(double(values.size()) * share))];
}

// A memory figure of this process in MiB from /proc/self/status ("VmHWM" the peak resident memory,
// "VmRSS" the current one), or -1 when it cannot be read.
inline double statusMiB(const char *field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(field) + ":";
    while (std::getline(status, line)) {
        if (line.rfind(prefix, 0) == 0) {
            return std::stod(line.substr(prefix.size())) / 1024.0; // kB
        }
    }
    return -1;
}

// The rows of `table` in the library of this process's documents folder, counted (a list of every
// record would cost memory of its own).
inline double libraryRowCount(const char *table) {
    LibraryDatabase db(QDir(documentsDirectory()).filePath(QString::fromLatin1(libraryDatabaseFileName)));
    QSqlQuery query =
        sql::run(db.connection(), QStringLiteral("SELECT COUNT(*) FROM ") + QLatin1String(table));
    query.next();
    return double(sql::readInt(query, 0));
}

} // namespace pagora::bench
