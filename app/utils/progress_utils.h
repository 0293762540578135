#pragma once

#include <QString>

namespace pagora {

// Keeps reading progress a fraction from 0 to 1: values above 1 are percentages, above 100 count as 1;
// zero, negative, infinite and not-a-number values count as 0.
double normalizeReadingProgress(double value);

// "46%" (fractionDigits 0) or "45.6%" (fractionDigits 1), from a normalised value.
QString formatReadingProgressPercent(double value, int fractionDigits = 0);

} // namespace pagora
