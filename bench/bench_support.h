#pragma once

// Small measuring helpers shared by the benchmarks.

#include "support/work_cost.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace pagora::bench {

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

} // namespace pagora::bench
