#include "utils/progress_utils.h"

#include <cmath>
#include <cstdio>

namespace pagora {

double normalizeReadingProgress(double value) {
    if (std::isnan(value) || std::isinf(value) || value <= 0) {
        return 0;
    }
    if (value <= 1) {
        return value;
    }
    if (value > 100) {
        return 1;
    }
    return value / 100;
}

QString formatReadingProgressPercent(double value, int fractionDigits) {
    // printf rounds the exact binary value to nearest, as a fixed-point writer does.
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.*f", fractionDigits, normalizeReadingProgress(value) * 100);
    return QString::fromLatin1(buffer) + QLatin1Char('%');
}

} // namespace pagora
